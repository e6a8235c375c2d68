#pragma once
// The watermark frame: the first page of a document, slightly reduced, placed on a page of the
// user's template (page 1 frames portrait pages, page 2 landscape and square ones), whose QR
// placeholder images become QR codes of the archive link and whose placeholder texts are
// replaced; the annotations of both pages are carried over into the framed page.

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/reader/text_replace.hpp"
#include "pdf/writer/prepare.hpp"

namespace tess::pdf::writer {

// Metadata (as AddMetadata writes it), the first page framed by the template, forms flattened,
// the result re-written with owner-password protection.
Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::shared_ptr<const std::string> document,
                                                 std::shared_ptr<const std::string> templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env = {});
Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::istream& document, std::istream& templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env = {});

// Replaces every QR placeholder image of the template page by the QR code of `link` (nothing
// with an empty link); "no digital archive QR-Codes added" when the page has none.
Result<void> addDigitalArchiveQrCode(QPDF& qpdf, QPDFPageObjectHelper page, std::string_view link);

// A new link annotation with the link's action and destination: "link is nil", "link.A is not a
// PdfObjectDictionary", "URI is nil" (an action without its URI).
Result<QPDFObjectHandle> copyLinkAnnotation(QPDFObjectHandle link);

}  // namespace tess::pdf::writer
