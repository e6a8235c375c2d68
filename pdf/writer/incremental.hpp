#pragma once
// Incremental updates of a PDF: changed and new objects are appended after the original
// bytes with their own cross-reference section and trailer, so the original stays an exact
// prefix of the result and existing signatures keep covering what they covered.
//
//   QPDF q; q.processMemoryFile("doc", bytes.data(), bytes.size());
//   auto upd = IncrementalUpdate::New(q, bytes);         // before changing anything
//   info.replaceKey("/Title", ...); upd->Put(info);       // changed original objects
//   auto out = upd->Write();                               // new objects are found by reference
//
// New objects (not in the original's cross-reference table) that are reachable from a written
// object or from the trailer are written too. In encrypted documents strings and streams are
// encrypted with the per-object keys of the document's security handler; the /Contents of
// signature dictionaries never are. Raw objects (PutRaw) are written byte for byte, which is
// how a signature reservation keeps its placeholder at a known offset.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.hpp"

namespace tess::pdf::writer {

// Where one object landed in the written file.
struct WrittenObject {
  std::size_t offset = 0;      // of "N G obj"
  std::size_t bodyOffset = 0;  // of the first byte after "N G obj\n"
  std::size_t bodySize = 0;    // up to (not including) "\nendobj"
};

struct IncrementalResult {
  std::string data;  // the original bytes followed by the update
  std::map<QPDFObjGen, WrittenObject> objects;
  std::size_t xrefOffset = 0;  // of the new cross-reference section

  // Offset in `data` of the first occurrence of `token` inside object og's body, or npos.
  std::size_t find(QPDFObjGen og, std::string_view token) const;
};

class IncrementalUpdate {
 public:
  // `qpdf` must have been opened from exactly `original`; both must outlive Write.
  static Result<IncrementalUpdate> New(QPDF& qpdf, std::string_view original);

  // Writes the current state of `obj` (an indirect object of the document).
  void Put(QPDFObjectHandle obj);
  // Writes `body` verbatim as object og (no encryption, no rewriting).
  void PutRaw(QPDFObjGen og, std::string body);
  // Writes `bytes` verbatim as the value of dictionary key `key` of object og (which must also be
  // put). The rest of the object is serialised (and encrypted) as usual; this is how a signature
  // reservation writes /ByteRange and /Contents placeholders of a fixed width.
  void SetVerbatimValue(QPDFObjGen og, std::string key, std::string bytes);
  // The serialised string token for `bytes` inside object og: encrypted as the document requires.
  Result<std::string> StringToken(QPDFObjGen og, std::string_view bytes) const;
  // A fresh object number for a raw object; references to it may be used at once.
  QPDFObjectHandle Reserve();

  // Serialises the update. May be called once.
  Result<IncrementalResult> Write();

  bool encrypted() const;
  bool usesXRefStream() const;

  IncrementalUpdate(IncrementalUpdate&&) noexcept;
  IncrementalUpdate& operator=(IncrementalUpdate&&) noexcept;
  ~IncrementalUpdate();

 private:
  struct State;
  explicit IncrementalUpdate(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Appends `page` (a new page dictionary of qpdf) as the last page without flattening the page
// tree: only the root /Pages node (and its /Kids array when that is an indirect object) change.
// Those changed objects are put into `upd`.
Result<void> AppendPage(QPDF& qpdf, IncrementalUpdate& upd, QPDFObjectHandle page);

// The trailer's Info dictionary as an indirect object: one is made (and set in the trailer) when
// the document has none or holds it directly in the trailer, so its strings can be encrypted.
Result<QPDFObjectHandle> IndirectInfo(QPDF& qpdf);

}  // namespace tess::pdf::writer
