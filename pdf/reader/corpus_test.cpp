// Every PDF of the public corpus (valid and deliberately broken files) goes through opening,
// metadata, placeholders, page text and search and replace: each returns a document or a
// clean error, within a time limit.
#include <chrono>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/log.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/reader/testutil_test.hpp"
#include "pdf/reader/text.hpp"
#include "pdf/reader/text_replace.hpp"

namespace tess::pdf::reader {
namespace {

// An environment variable that is unset or empty falls back to the folder set at build time.
std::filesystem::path vectorsDir() {
  const char* env = std::getenv("TESS_VECTORS_DIR");
  return std::filesystem::path(env && *env ? env : TESS_VECTORS_DIR);
}

TEST(Corpus, EveryFileReadsOrFailsCleanly) {
  std::vector<std::filesystem::path> files;
  for (const char* corpus : {"verapdf", "qpdf"}) {
    const auto dir = vectorsDir() / corpus;
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::is_directory(dir, ec)) << "missing corpus folder " << dir;
    // Only files directly in the folder are taken, not those in subfolders.
    for (auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    ASSERT_FALSE(ec) << dir << ": " << ec.message();
  }
  // Directory order is unspecified; sorting makes runs comparable.
  std::sort(files.begin(), files.end());
  // Stops a nearly empty corpus from passing unnoticed.
  ASSERT_GT(files.size(), 400u);
  // Broken files log their trouble page by page; keep the test output readable.
  SetLogSink([](const Context&, LogLevel, std::string_view, const LogAttrs&) {});
  int opened = 0, failed = 0, markers = 0;
  for (const auto& f : files) {
    // Adds the file name to each failure reported in this round.
    SCOPED_TRACE(f.filename().string());
    auto start = std::chrono::steady_clock::now();
    std::string bytes = testing::readFile(f);
    std::istringstream in(bytes);
    // Runs on the raw stream before the file is opened, so files the reader refuses go through it
    // too.
    auto meta = ExtractTessellariumMetadataFromDocument(in);
    (void)meta;
    auto doc = CreatePdfReader(bytes);
    if (!doc) {
      failed++;
      // A refusal is acceptable, but it has to say why.
      EXPECT_FALSE(doc.error().text().empty());
      continue;
    }
    opened++;
    (void)HasPadesSignatures(*doc);
    (void)GetCurrentSignaturePageNoAndCount(*doc);
    auto found = FindSignaturePlaceholders(Context::Background(), *doc);
    if (found) markers += int(found->size());
    std::vector<QPDFObjectHandle> pages;
    try {
      // A damaged page tree can throw here; the list then stays empty and the page loop does
      // nothing.
      pages = doc->qpdf().getAllPages();
    } catch (const std::exception&) {
    }
    // At most 20 pages per file, which bounds the work on long documents.
    for (size_t i = 0; i < pages.size() && i < 20; i++) {
      QPDFPageObjectHelper page(pages[i]);
      (void)ExtractPageText(page);
      (void)SearchReplacePageText(Context::Background(), page, "e", "\xE2\x82\xAC");
    }
    // Covers reading the file and every step on it; a steady clock is immune to system time
    // changes.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 20000) << "took " << ms << " ms";
  }
  // The loop uses only EXPECT checks, which do not return early, so a failed check cannot skip
  // this.
  SetLogSink(nullptr);
  RecordProperty("opened", opened);
  RecordProperty("failed", failed);
  // Without a minimum, a reader that refused every file with a message would pass.
  EXPECT_GT(opened, 300);
  std::cout << "corpus: " << opened << " opened, " << failed << " refused, " << markers << " placeholders\n";
}

}  // namespace
}  // namespace tess::pdf::reader
