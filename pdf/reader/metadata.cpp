/*
 * Turns the Info dictionary of a PDF into the metadata model, and tells whether a document carries
 * form signatures. Entries are decoded to UTF-8 text, except the document options, which are
 * parsed as JSON from their raw bytes; if that entry is missing, separate legacy entries supply
 * the options. The document-level functions parse the file, extract from its Info dictionary and
 * then hash the same bytes.
 */
#include "pdf/reader/metadata.hpp"

#include <cerrno>
#include <cstdlib>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include "base/json.hpp"
#include "pdf/reader/font.hpp"
#include "pdf/reader/hash.hpp"

namespace tess::pdf::reader {

const Err ErrNoDocumentOptions = Err::marker("no document options metadata found");

std::string DecodeTextString(const std::string& bytes) {
  // The casts matter where char is signed, since 0xFE would then compare as a negative number. The
  // mark is cut off before decoding: FE FF 00 61 gives "a".
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return Utf16BeToUtf8(std::string_view(bytes).substr(2));
  return QUtil::pdf_doc_to_utf8(bytes);
}

std::string getMetadataString(const InfoDictionary& info, const std::string& key) {
  const std::string* raw = info.raw(key);
  return raw ? DecodeTextString(*raw) : std::string();
}

std::string getTessellariumSalt(const InfoDictionary& info) {
  std::string salt = getMetadataString(info, InfoSalt);
  // The fallback depends on empty text, not on absence, so an empty current entry still gives way
  // to the legacy one.
  if (salt.empty()) salt = getMetadataString(info, InfoLegacySalt);
  return salt;
}

std::string FixClaimEncryptionKeyLength(std::string key) {
  // A key of 63 digits gets one zero. An empty key stays empty, so that a missing key does not
  // become one made of padding, and a longer key is returned unchanged.
  if (!key.empty() && key.size() < 64) key.insert(0, 64 - key.size(), '0');
  return key;
}

// Tests presence only: an entry with empty text counts, although getTessellariumSalt then returns
// "".
bool HasTessellariumSalt(const InfoDictionary& info) { return info.has(InfoSalt) || info.has(InfoLegacySalt); }

Result<model::DocumentOptions> ExtractDocumentOptions(const InfoDictionary& info) {
  if (!info.has(InfoDocumentOptions)) return fail(ErrNoDocumentOptions);
  const std::string* raw = info.raw(InfoDocumentOptions);
  auto opts = json::Unmarshal<model::DocumentOptions>(raw ? *raw : std::string());
  if (!opts) return fail(opts.error());
  return *opts;
}

namespace {

// A decimal whole number with an optional sign, with the number parser's error text.
Result<int> atoi(const std::string& s) {
  auto syntax = [&] { return errorf("strconv.Atoi: parsing {}: invalid syntax", json::MarshalNoEscape(s)); };
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  if (i == s.size()) return fail(syntax());
  // Checked before the conversion because strtoll skips leading spaces and stops at the first
  // stray character, so it would read "12x" as 12.
  for (size_t j = i; j < s.size(); j++)
    if (s[j] < '0' || s[j] > '9') return fail(syntax());
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  // Both tests are needed: 3000000000 fits a long long but not an int, while a number beyond 64
  // bits is clamped and shows up as ERANGE.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return fail(errorf("strconv.Atoi: parsing {}: value out of range", json::MarshalNoEscape(s)));
  return static_cast<int>(v);
}

}  // namespace

Result<model::DocumentOptions> ExtractLegacyDocumentOptions(const InfoDictionary& info) {
  model::DocumentOptions o;
  o.Locale = getMetadataString(info, "TessellariumLocale");
  o.SignaturePlacement = getMetadataString(info, "TessellariumSignaturePlacement");
  if (auto uri = getMetadataString(info, "TessellariumDigitalArchiveUri"); !uri.empty())
    o.DigitalArchiveOptions.Uri = uri;
  const std::pair<const char*, int model::DocumentOptions::*> numbers[] = {
      {"TessellariumSignaturePageStart", &model::DocumentOptions::SignaturePageStart},
      {"TessellariumSignaturePageEnd", &model::DocumentOptions::SignaturePageEnd},
      {"TessellariumSignatureColumns", &model::DocumentOptions::SignaturePageColumns},
      {"TessellariumSignatureMax", &model::DocumentOptions::SignatureCountMax},
  };
  for (const auto& [key, member] : numbers) {
    std::string text = getMetadataString(info, key);
    // An absent or empty entry keeps the model's default, whereas text that is no number fails the
    // whole extraction.
    if (text.empty()) continue;
    auto v = atoi(text);
    if (!v) return fail(v.error());
    o.*member = *v;
  }
  return o;
}

Result<model::PdfMetadata> ExtractTessellariumMetadata(const InfoDictionary& info) {
  model::PdfMetadata m;
  m.Salt = getTessellariumSalt(info);
  m.ClaimEncryptionPublicKey = getMetadataString(info, InfoPublicKey);
  m.ClaimEncryptionPrivateKey = FixClaimEncryptionKeyLength(getMetadataString(info, InfoPrivateKey));
  m.FileUID = getMetadataString(info, InfoFileUID);
  auto opts = ExtractDocumentOptions(info);
  // Only the marker for a missing entry leads to the legacy entries. Options that are present but
  // malformed keep their error, so damage is not hidden behind defaults.
  if (!opts && Is(opts.error(), ErrNoDocumentOptions)) opts = ExtractLegacyDocumentOptions(info);
  if (!opts) return fail(opts.error());
  m.DocumentOptions = std::move(*opts);
  return m;
}

Result<model::PdfMetadata> ExtractTessellariumMetadataFromDocument(std::istream& stream) {
  // The document is read once, from its start; the metadata comes from the parsed copy and
  // the hashes from the same bytes. The stream is left at its end.
  stream.clear();
  stream.seekg(0);
  if (!stream) return fail("reading document: cannot move to the start");
  auto bytes = ReadAll(stream);
  if (!bytes) return fail(bytes.error());
  return ExtractTessellariumMetadataFromDocument(std::make_shared<const std::string>(std::move(*bytes)));
}

Result<model::PdfMetadata> ExtractTessellariumMetadataFromDocument(std::shared_ptr<const std::string> bytes) {
  // A null pointer is treated as an empty document, which also keeps the dereference below valid.
  if (!bytes) bytes = std::make_shared<const std::string>();
  auto r = ReadPdf(bytes);
  if (!r) return fail(r.error());
  auto m = ExtractTessellariumMetadata(r->info);
  if (!m) return fail(m.error());
  m->Hashes = Hash(std::string_view(*bytes));
  return m;
}

bool HasPadesSignatures(Document& doc) {
  try {
    QPDFAcroFormDocumentHelper af(doc.qpdf());
    if (!af.hasAcroForm()) return false;
    for (auto& field : af.getFormFields()) {
      // getFormFields lists terminal fields, nested ones included.
      if (field.getFieldType() != "/Sig") continue;
      // A signature field may be there unsigned; only a dictionary as its value counts. The
      // signature itself is not verified.
      auto v = field.getValue();
      if (v.isDictionary()) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

Result<bool> HasPadesSignatures(std::istream& stream) {
  auto doc = CreatePdfReader(stream);
  // A document that cannot be opened is an error, kept apart from the answer false.
  if (!doc) return fail(doc.error());
  return HasPadesSignatures(*doc);
}

}  // namespace tess::pdf::reader
