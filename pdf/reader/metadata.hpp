#pragma once
// The product metadata of a prepared document, read from its Info dictionary.

#include <istream>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/document.hpp"

namespace tess::pdf::reader {

// Info entry names (case-sensitive).
inline constexpr const char* InfoSalt = "TessellariumSalt";
inline constexpr const char* InfoLegacySalt = "tessellarium_salt";
inline constexpr const char* InfoPublicKey = "TessellariumEncryptionPublicKey";
inline constexpr const char* InfoPrivateKey = "TessellariumEncryptionPrivateKey";
inline constexpr const char* InfoFileUID = "TessellariumFileUID";
inline constexpr const char* InfoDocumentOptions = "TessellariumDocumentOptions";

// "no document options metadata found"
extern const Err ErrNoDocumentOptions;

// A PDF text string (UTF-16BE after a byte-order mark, else PDFDocEncoding) as UTF-8.
std::string DecodeTextString(const std::string& bytes);
// The text of one entry, "" when absent or not a string.
std::string getMetadataString(const InfoDictionary& info, const std::string& key);
std::string getTessellariumSalt(const InfoDictionary& info);

Result<model::PdfMetadata> ExtractTessellariumMetadata(const InfoDictionary& info);
Result<model::DocumentOptions> ExtractDocumentOptions(const InfoDictionary& info);
Result<model::DocumentOptions> ExtractLegacyDocumentOptions(const InfoDictionary& info);
// Reads the metadata and hashes the whole stream (from its start); the stream is left at its end.
Result<model::PdfMetadata> ExtractTessellariumMetadataFromDocument(std::istream& stream);
// The same for a document held in memory, parsed in place (the bytes are not copied).
Result<model::PdfMetadata> ExtractTessellariumMetadataFromDocument(std::shared_ptr<const std::string> bytes);
bool HasTessellariumSalt(const InfoDictionary& info);
// Does the document's form hold a signature field with a value?
Result<bool> HasPadesSignatures(std::istream& stream);
bool HasPadesSignatures(Document& doc);

// A non-empty key shorter than 64 digits gets leading "0" characters up to 64.
std::string FixClaimEncryptionKeyLength(std::string key);

}  // namespace tess::pdf::reader
