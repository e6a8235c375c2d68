#pragma once
// Opening a PDF for reading. A Document owns the qpdf reader together with the bytes it
// reads from, so the two cannot part.

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.hpp"

namespace tess::pdf::reader {

// "wrong password": an encrypted document that does not open with the empty user password.
extern const Err ErrWrongPassword;

class Document {
 public:
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  QPDF& qpdf() { return *qpdf_; }
  const QPDF& qpdf() const { return *qpdf_; }
  // The bytes the document was read from.
  const std::shared_ptr<const std::string>& bytes() const { return bytes_; }
  // The trailer's Info dictionary, created empty (in memory) when the document has none.
  QPDFObjectHandle info();
  // The number of pages; a page tree that cannot be read is an error.
  Result<int> pageCount();
  // While on, and when the bytes were handed over (HandedOver), the pages of the bytes read
  // through the reader are let go of as they are read: for the last reading of data that nothing
  // reads again. Does nothing for other bytes.
  void LetGoOfReads(bool on);

 private:
  class Source;
  friend Result<Document> CreatePdfReader(std::shared_ptr<const std::string> bytes);
  Document() = default;
  std::shared_ptr<const std::string> bytes_;
  Source* source_ = nullptr;  // owned by the reader
  std::unique_ptr<QPDF> qpdf_;
};

// Bytes given to the reader for good: once the document read from them is written, nothing reads
// them again, so that the writing may let go of their pages as it reads them (see LetGoOfReads).
std::shared_ptr<const std::string> HandedOver(std::string bytes);

// Opens a PDF held in memory: bytes without a version header ("%PDF-" in the first kilobyte)
// or without a catalog and page tree are refused. Encrypted documents are opened with the empty user password;
// one that needs another password fails with ErrWrongPassword.
Result<Document> CreatePdfReader(std::shared_ptr<const std::string> bytes);
Result<Document> CreatePdfReader(std::string bytes);
// Reads the whole stream (from its start; it is left at its end), then opens it.
Result<Document> CreatePdfReader(std::istream& stream);

// Reads a stream from its current position to its end.
Result<std::string> ReadAll(std::istream& stream);

// The entries of an Info dictionary, detached from the document: every key (without "/")
// with its string's bytes, or none when the value is not a string.
struct InfoDictionary {
  std::map<std::string, std::optional<std::string>> entries;
  static InfoDictionary From(QPDFObjectHandle info);
  bool has(const std::string& key) const { return entries.count(key) != 0; }
  // The string's bytes; nullptr when absent or not a string.
  const std::string* raw(const std::string& key) const;
};

// CreatePdfReader plus the Info dictionary.
struct ReadResult {
  Document document;
  InfoDictionary info;
};
Result<ReadResult> ReadPdf(std::istream& stream);
Result<ReadResult> ReadPdf(std::shared_ptr<const std::string> bytes);
Result<InfoDictionary> ExtractMetadata(std::istream& stream);

}  // namespace tess::pdf::reader
