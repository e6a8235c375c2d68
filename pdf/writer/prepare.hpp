#pragma once
// The document preparation writer: metadata only (forms flattened, re-written with owner-
// password protection), and preparation for signing (a manually placed digital-twin card, the
// positions of named placeholders, or appended signature pages). Every entry point reads the
// whole document and returns a new one; the input is never changed.

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/writer/signature_pages.hpp"

namespace tess::pdf::writer {

// The permissions of prepared documents: print (bits 3 and 12), copy and extract (bit 5),
// extract for accessibility (bit 10); no modifying, annotating, form filling or assembling.
inline constexpr int kOwnerPermissions = 2580;

// Clock and randomness of a preparation (tests replace them).
struct PrepareEnv {
  const Clock* clock = &RealClock();
  const Random* random = &SecureRandom();
};

// Metadata only: the Info entries (with the archive link completed when one is given), forms
// flattened, the whole document re-written with owner-password protection. A document that
// holds signatures is only appended to (addMetadataKeepingSignatures), so they stay valid.
// Without a link no key is needed; with a link and no key: "no digital archive encryption key".
Result<PreparedDocument> AddMetadata(const Context& ctx, std::shared_ptr<const std::string> document,
                                     std::string_view link, std::string_view keyHex, PrepareEnv env = {});
Result<PreparedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view link,
                                     std::string_view keyHex, PrepareEnv env = {});

// The metadata of AddMetadata as an incremental update of `doc`: no flattening, no re-writing,
// no protection; existing signatures keep covering what they covered.
Result<PreparedDocument> addMetadataKeepingSignatures(reader::Document& doc, std::string_view link,
                                                      std::string_view keyHex, const PrepareEnv& env);

// Metadata plus the placement of future signatures, by options.SignaturePlacement.
Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::shared_ptr<const std::string> document,
                                           const model::DocumentOptions& options, PrepareEnv env = {});
Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::istream& document,
                                           const model::DocumentOptions& options, PrepareEnv env = {});

// Fresh options for `link`; with a link, its key and the completed link; then the metadata.
struct AddedMetadata {
  crypt::ClaimEncryptionKeys keys;
  std::string link;  // the completed archive link ("" without one)
};
Result<AddedMetadata> addMetadata(QPDFObjectHandle info, std::string_view link, std::string_view keyHex,
                                  PrepareEnv env = {});

// Flattens every form widget into its page's content (appearances are generated only for
// widgets that have none), removes the widgets and the form; other annotations stay.
Result<void> flattenForms(QPDF& qpdf);

// RC4 128-bit owner-password protection: empty user password, a fresh random owner password
// (the 16 bytes of a version-4 UUID, drawn again while they hold a zero byte), kOwnerPermissions.
Result<void> addEncryption(QPDFWriter& writer, const Random& random = SecureRandom());
// The same in two steps: the owner password drawn once, then set on a writer (on each of
// several writers of one document, which then encrypt it alike).
Result<std::string> newOwnerPassword(const Random& random);
Result<void> addEncryption(QPDFWriter& writer, const std::string& owner);

// Drops the "signature_field" placeholders from the form and their widgets from the pages.
Result<void> removeSignatureFieldPlaceholdersIfNeeded(
    reader::Document& doc, const std::map<std::string, model::SignaturePlaceholder>& placeholders);

// Keeps only the catalog entries named (besides /Type and /Pages): what a new document takes over.
void keepCatalogEntries(QPDF& qpdf, std::initializer_list<const char*> keep);

// Draws `img` on page `page` (a page of qpdf) into the box (x, y, w, h) in PDF coordinates.
Result<void> drawImageOnPage(QPDF& qpdf, QPDFObjectHandle page, const Image& img, double x, double y, double w,
                             double h);

}  // namespace tess::pdf::writer
