// libFuzzer target: opening, metadata, slots, placeholders, page text and search and replace
// on arbitrary bytes. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/content.hpp"
#include "pdf/reader/images.hpp"
#include "pdf/reader/log.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/reader/text.hpp"
#include "pdf/reader/text_replace.hpp"

using namespace tess::pdf::reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The sink is replaced once, on the first call; the comma expression only gives the static a
  // value. Logging each damaged input would slow the run.
  static const bool quiet = (SetLogSink([](const tess::Context&, LogLevel, std::string_view, const LogAttrs&) {}), true);
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Content streams on their own (the first byte picks the mode).
  if (size > 0 && data[0] == 'C') {
    auto cs = ContentStream::Parse(std::string_view(bytes).substr(1));
    // What parses must serialise to the very same bytes. A difference would not crash by itself,
    // so the trap reports it.
    if (cs && cs->Serialize() != bytes.substr(1)) __builtin_trap();
    (void)CMap::Parse(bytes);
    return 0;
  }
  std::istringstream in(bytes);
  (void)ExtractTessellariumMetadataFromDocument(in);
  auto doc = CreatePdfReader(bytes);
  if (!doc) return 0;
  (void)HasPadesSignatures(*doc);
  (void)GetCurrentSignaturePageNoAndCount(*doc);
  (void)FindSignaturePlaceholders(tess::Context::Background(), *doc);
  // qpdf throws on damaged objects. That is an accepted result; only crashes, hangs and memory
  // growth count.
  try {
    auto pages = doc->qpdf().getAllPages();
    // Four pages at most keep one input from taking too long.
    for (size_t i = 0; i < pages.size() && i < 4; i++) {
      QPDFPageObjectHelper page(pages[i]);
      (void)ExtractPageText(page);
      if (auto images = ExtractXImages(page))
        for (auto& [name, image] : *images) {
          (void)IsQrCodePlaceholderImage(image);
          (void)ExtractBgColorFromPlaceholderImage(image);
        }
      (void)SearchReplacePageText(tess::Context::Background(), page, "{{a}}", "b");
    }
  } catch (const std::exception&) {
  }
  return 0;
}
