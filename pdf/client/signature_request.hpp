#pragma once
// Signature-request links: resolution into the request's files with usable document keys.
//
// A signature-request link is an absolute URL whose query may hold "signatureRequestID",
// "signerToken" and, in an older form, "file" or "file-<file id>" parameters (each a file
// link), and whose fragment holds the request's key scheme. Resolution follows short links,
// loads the request's files from the platform (or from the link itself, or from the other
// requests of its one file), reads the key schemes of all fragments, unwraps
// "enc_doc_enc_key" keys under the request's "key_enc_key", and writes every fragment back in
// the versioned form.
//
// Log lines carry links as scheme, host and path only; the signer token, keys and fragments
// are never logged nor put into error texts.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/api/client.hpp"
#include "pdf/client/processor.hpp"
#include "pdf/links/links.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::client {

using links::FileURI;
using links::SignatureRequestURI;

struct ResolveSignatureRequestURLOptions {
  // With no request id and exactly one file, take the files of that file's signature request.
  bool ResolveSiblingFiles = false;
};

inline constexpr std::string_view CodeDigitalArchiveURLMissing = "digital_archive_url_missing";

// The host prefix (one label and a point) and the domain under which the platform issues its
// short links (build settings).
std::string_view shortLinkHostPrefix();
std::string_view shortLinkDomain();

// Resolves a signature-request link. The REST client is replaced, for this resolution only, by
// one carrying "Bearer <signer token>" when the link has a signer token. Failures are coded
// "failed_to_parse_signature_request_URL" (or "digital_archive_url_missing"), or pass from the
// REST client, the archive download and the key unwrapping unchanged.
Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, const api::ClientPtr& client,
                                                       const digitalArchivePdfProcessor* processor,
                                                       std::string_view link, std::string_view password,
                                                       const ResolveSignatureRequestURLOptions& options = {});

// ---- steps, exposed for tests ----

// A short link: the host begins with the short-link host prefix or ends with the short-link
// domain, or the path holds exactly one "/" and is 10 to 23 characters long.
bool isShortenedURL(const net::URL& url);

// One FileURI per envelope item (link parsed, ID and file name taken); an item without a link
// fails with "digital_archive_url_missing".
Result<std::vector<FileURI>> filesFromEnvelopeItems(const Context& ctx,
                                                    const std::vector<model::EnvelopeItem>& items);

// The files of the "file" and "file-<id>" query parameters.
Result<std::vector<FileURI>> loadFilesFromLegacyFileQueryParams(const Context& ctx, std::string_view rawQuery);

// The request whose signer is the user, else whose requester is, else the first.
const model::SignatureRequestResponse& findMatchingSR(const Context& ctx,
                                                      const std::vector<model::SignatureRequestResponse>& requests,
                                                      const model::User& user);

// Unwraps an "enc_doc_enc_key" file key under the request's "key_enc_key" (itself unlocked
// with the password and the request's pass_enc; without pass_enc the password is not used): the
// file's key becomes the plain document key in padded URL-safe base64 and its type "doc_enc_key".
Result<links::EncryptionSchemeV1> decryptFileURL(const Context& ctx, const links::EncryptionSchemeV1& file,
                                                 const links::EncryptionSchemeV1& request, std::string_view password);

}  // namespace tess::pdf::client
