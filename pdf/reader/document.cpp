#include "pdf/reader/document.hpp"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/crypt/buffer.hpp"

namespace tess::pdf::reader {

const Err ErrWrongPassword = Err::marker("wrong password");

Result<std::string> ReadAll(std::istream& stream) {
  std::string out;
  if (!stream) return fail("reading document: read error");
  // A seekable stream says how much is left: the buffer is sized once and read into directly,
  // so a large document is held once (a growing buffer held up to twice its size and copied it
  // on every growth).
  std::size_t filled = 0;
  if (const auto start = stream.tellg(); start != std::streampos(-1)) {
    stream.seekg(0, std::ios::end);
    const auto end = stream.tellg();
    stream.clear();
    stream.seekg(start);
    if (!stream) return fail("reading document: read error");
    if (end != std::streampos(-1) && end > start) {
      // Read straight into the fresh buffer: zero-filling it first would write it twice.
      const auto want = static_cast<std::size_t>(end - start);
      out.resize_and_overwrite(want, [&](char* p, std::size_t) {
        crypt::detail::adviseHugePages(p, want);
        crypt::PagesAhead ahead(p, want);
        stream.read(p, static_cast<std::streamsize>(want));
        return static_cast<std::size_t>(stream.gcount());
      });
      filled = out.size();
      if (filled == want) (void)stream.peek();  // sets eofbit when nothing follows
    }
  }
  // A stream that cannot seek, or one that grew meanwhile: read on into a growing buffer.
  constexpr std::size_t kChunk = 1 << 16;
  while (stream.good()) {
    if (out.size() - filled < kChunk) out.resize(std::max(out.size() * 2, filled + kChunk));
    stream.read(out.data() + filled, static_cast<std::streamsize>(out.size() - filled));
    filled += static_cast<std::size_t>(stream.gcount());
  }
  if (stream.bad()) return fail("reading document: read error");
  out.resize(filled);
  stream.clear();  // at the end, ready to be moved again
  return out;
}

namespace {

// The deleter that marks handed-over bytes.
struct HandedOverBytes {
  void operator()(const std::string* s) const { delete s; }
};

}  // namespace

std::shared_ptr<const std::string> HandedOver(std::string bytes) {
  return std::shared_ptr<const std::string>(new std::string(std::move(bytes)), HandedOverBytes{});
}

// The library's reading of bytes in memory, which can let go of the pages it has read.
class Document::Source final : public BufferInputSource {
 public:
  Source(const std::string& bytes, bool handedOver)
      : BufferInputSource("document",
                          new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
                          /*own_memory: the Buffer object, not the bytes*/ true),
        base_(reinterpret_cast<std::uintptr_t>(bytes.data())),
        handedOver_(handedOver) {}

  size_t read(char* buffer, size_t length) override {
    const auto at = static_cast<std::size_t>(tell());
    const size_t n = BufferInputSource::read(buffer, length);
    if (lettingGo_ && n > 0) {
      if (at != end_) begin_ = at;
      end_ = at + n;
      if (end_ - begin_ >= kStep) letGo();
    }
    return n;
  }

  void lettingGo(bool on) {
    if (!handedOver_) return;
    if (!on && lettingGo_) letGo();
    lettingGo_ = on;
    begin_ = end_ = 0;
  }

 private:
  // Whole huge pages, so that each goes as a whole.
  static constexpr std::uintptr_t kPage = std::uintptr_t{2} << 20;
  static constexpr std::size_t kStep = 4 * kPage;

  // The pages wholly inside what was read since the last time.
  void letGo() {
    const std::uintptr_t from = (base_ + begin_ + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (base_ + end_) & ~(kPage - 1);
    if (to > from) {
      madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      begin_ = to - base_;
    }
  }

  std::uintptr_t base_;
  bool handedOver_;
  bool lettingGo_ = false;
  std::size_t begin_ = 0, end_ = 0;  // the run of bytes read one after the other
};

void Document::LetGoOfReads(bool on) {
  if (source_ != nullptr) source_->lettingGo(on);
}

Result<Document> CreatePdfReader(std::shared_ptr<const std::string> bytes) {
  if (!bytes) bytes = std::make_shared<const std::string>();
  Document doc;
  doc.bytes_ = bytes;
  doc.qpdf_ = std::make_unique<QPDF>();
  // The version header within the first kilobyte, as readers look for it; qpdf would go on
  // without one and read almost anything as an empty document.
  if (std::string_view(*bytes).substr(0, 1024 + 5).find("%PDF-") == std::string_view::npos)
    return fail("not a PDF: no version header");
  try {
    doc.qpdf_->setSuppressWarnings(true);
    auto source = std::make_shared<Document::Source>(*bytes, std::get_deleter<HandedOverBytes>(bytes) != nullptr);
    doc.source_ = source.get();
    doc.qpdf_->processInputSource(source, "");
    // A document is its catalog and page tree; without them there is nothing to prepare.
    auto root = doc.qpdf_->getTrailer().getKey("/Root");
    if (!root.isDictionary()) return fail("not a PDF: no document catalog");
    if (!root.getKey("/Pages").isDictionary()) return fail("not a PDF: no page tree");
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return fail(ErrWrongPassword);
    return fail(std::string(e.what()));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return doc;
}

Result<Document> CreatePdfReader(std::string bytes) {
  return CreatePdfReader(std::make_shared<const std::string>(std::move(bytes)));
}

Result<Document> CreatePdfReader(std::istream& stream) {
  // The reader reads the whole document, wherever the stream stands.
  stream.clear();
  stream.seekg(0);
  if (!stream) return fail("reading document: cannot move to the start");
  auto bytes = ReadAll(stream);
  if (!bytes) return fail(bytes.error());
  return CreatePdfReader(std::move(*bytes));
}

QPDFObjectHandle Document::info() {
  try {
    auto trailer = qpdf_->getTrailer();
    auto info = trailer.getKey("/Info");
    if (info.isDictionary()) return info;
    auto fresh = qpdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", fresh);
    return fresh;
  } catch (const std::exception&) {
    return QPDFObjectHandle::newDictionary();
  }
}

Result<int> Document::pageCount() {
  try {
    return static_cast<int>(qpdf_->getAllPages().size());
  } catch (const std::exception& e) {
    return fail(errorf("reading the page tree: {}", e.what()));
  }
}

Result<ReadResult> ReadPdf(std::shared_ptr<const std::string> bytes) {
  auto doc = CreatePdfReader(std::move(bytes));
  if (!doc) return fail(doc.error());
  InfoDictionary info;
  try {
    info = InfoDictionary::From(doc->info());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return ReadResult{std::move(*doc), info};
}

Result<ReadResult> ReadPdf(std::istream& stream) {
  stream.clear();
  stream.seekg(0);
  if (!stream) return fail("reading document: cannot move to the start");
  auto bytes = ReadAll(stream);
  if (!bytes) return fail(bytes.error());
  return ReadPdf(std::make_shared<const std::string>(std::move(*bytes)));
}

InfoDictionary InfoDictionary::From(QPDFObjectHandle info) {
  InfoDictionary d;
  if (!info.isDictionary()) return d;
  for (const auto& k : info.getKeys()) {
    if (d.entries.size() >= 4096) break;
    auto v = info.getKey(k);
    std::optional<std::string> value;
    if (v.isString()) value = v.getStringValue();
    d.entries[k.size() > 0 && k[0] == '/' ? k.substr(1) : k] = std::move(value);
  }
  return d;
}

const std::string* InfoDictionary::raw(const std::string& key) const {
  auto it = entries.find(key);
  if (it == entries.end() || !it->second) return nullptr;
  return &*it->second;
}

Result<InfoDictionary> ExtractMetadata(std::istream& stream) {
  auto r = ReadPdf(stream);
  if (!r) return fail(r.error());
  return r->info;
}

}  // namespace tess::pdf::reader
