// Changing a request after its creation: the signer's name and e-mail, and documents added to an
// open request. Added documents are readied as at creation and their keys wrapped under the
// request key, which is unwrapped with the password and proven against the request's own items
// before anything new is stored.
#include "base/redact.hpp"
#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/links/links.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;
namespace crypt = tess::pdf::crypt;
namespace links = tess::pdf::links;

namespace {

constexpr std::string_view kWrongPassword =
    "Could not decode encrypted signature request key. Is your password correct?";

Err wrongPassword(const Context& ctx, std::optional<Err> cause = std::nullopt) {
  return errors::NewError(ctx, "decryption_failed", kWrongPassword, std::move(cause));
}

// Does the key open at least one of the request's items (each an encrypted document key)? A
// request without such items proves nothing and passes.
Result<bool> keyOpensAnItem(const Context& ctx, const api::SignatureRequestResponse& request,
                            const std::string& keyHex) {
  bool tried = false;
  for (const auto& item : request.EnvelopeItems) {
    if (item.DigitalArchiveLink.empty()) continue;
    auto file = links::ParseFileURLToFileURI(ctx, item.DigitalArchiveLink);
    if (!file || file->EncryptionScheme.Key.empty() || !file->EncryptionScheme.PasswordEncryptionScheme.empty())
      continue;
    auto encrypted = links::base64Decode(file->EncryptionScheme.Key);
    if (!encrypted || encrypted->size() <= crypt::kFileOverhead) continue;
    tried = true;
    if (crypt::DecryptFile(*encrypted, keyHex, "", "")) return true;
  }
  return !tried;
}

}  // namespace

Result<void> Service::EditRequest(const Context& ctx, const FileReference& file, const std::string& email,
                                  const api::IdentityData& identity) const {
  auto found = findSignatureRequest(ctx, file, email);
  if (!found) return fail(found.error());
  if (auto r = apiClient->EditSignatureRequest(ctx, found->Request.ID, identity); !r)
    return fail(errors::HandleAPIError(ctx, r.error()));
  return {};
}

Result<void> Service::AddFiles(const Context& ctx, bool noPrepare, std::string_view password,
                               std::string_view requestLink, PrepareParams params,
                               std::vector<AddFileParams> files) const {
  // 1. The request and its key scheme. A link without a key in its fragment is refused first:
  // resolving it would fail on the items' keys and read as a wrong password.
  auto given = links::ParseFileURLToFileURI(ctx, requestLink);
  if (!given) return fail(given.error());
  if (given->EncryptionScheme.Key.empty())
    return fail(errors::NewError(ctx, links::CodeFailedToParseSignatureRequestURL, links::MessageUnableToParseScheme,
                                 Err::text("the signature request URL carries no key in its fragment")));
  auto resolved = ResolveSignatureRequestURL(ctx, requestLink, password);
  if (!resolved) {
    // Unwrapping the items' keys with a wrong password fails inside the resolution.
    if (auto e = errors::GetError(resolved.error()); e && e->Message == "Unable decrypt encrypted file key") {
      log::Error(ctx, std::string(kWrongPassword), log::ErrorAttr(resolved.error()));
      return fail(wrongPassword(ctx, resolved.error()));
    }
    return fail(resolved.error());
  }
  const auto& scheme = resolved->EncryptionScheme;

  // 2.-3. The request key, unwrapped with the password.
  std::string requestKey = scheme.KeyInHex(ctx);
  const std::string& algorithm = scheme.PasswordEncryptionScheme;
  if (!algorithm.empty()) {
    if (password.empty())
      return fail(errors::NewError(ctx, links::CodeNoEncryptionKeyPasswordProvided, "No encryption key password provided"));
    Result<std::string> unwrapped = fail("unsupported");
    if (algorithm == crypt::PasswordEncryptionXORBase58) {
      unwrapped = crypt::XORBase58(requestKey, password);
    } else if (algorithm == "xor-argon") {
      auto text = crypt::HexDecode(requestKey);
      if (!text) return fail(text.error());
      auto key = crypt::DecryptXORArgon2(*text, password);
      if (key) unwrapped = crypt::HexEncode(*key);
      else unwrapped = fail(key.error());
    } else {
      return fail(errors::NewError(ctx, "unknown_error",
                                   fmt::format("Unsupported password encryption scheme: {}", algorithm)));
    }
    if (!unwrapped) {
      log::Error(ctx, std::string(kWrongPassword), log::ErrorAttr(unwrapped.error()));
      return fail(unwrapped.error());
    }
    requestKey = std::move(*unwrapped);
  }
  if (auto r = requireKey32(ctx, requestKey, "request"); !r) return fail(r.error());
  if (!algorithm.empty()) {
    // Neither wrapping authenticates the password: the key must open one of the request's items.
    auto request = apiClient->GetSignatureRequest(ctx, resolved->SignatureRequestID);
    if (!request) return fail(errors::HandleAPIError(ctx, request.error()));
    auto opens = keyOpensAnItem(ctx, *request, requestKey);
    if (!opens) return fail(opens.error());
    if (!*opens) {
      log::Error(ctx, std::string(kWrongPassword));
      return fail(wrongPassword(ctx));
    }
  }

  // 4. New local documents are archived under the request key.
  params.EncryptionHexKey = requestKey;
  params.PasswordEncryptionAlgorithm = "";

  // 5. Ready the files, in order.
  std::optional<api::User> user;
  for (auto& f : files) {
    if (f.HasURL()) continue;
    if (!f.HaveDocument()) {
      auto e = Err::text(fmt::format("URL and document are missing for file \"{}\"", f.ID));
      log::Error(ctx, "Failed to process files to add", log::ErrorAttr(e));
      return fail(e);
    }
    if (!user) {
      auto u = apiClient->User(ctx);
      if (!u) {
        log::Error(ctx, "Failed to process files to add", log::ErrorAttr(u.error()));
        return fail(u.error());
      }
      user = std::move(*u);
    }
    FileReference& ref = f;
    auto md = processForRequest(ctx, user->Features_.GetDocumentStore(), noPrepare, params, ref);
    if (!md) {
      log::Error(ctx, "Failed to process files to add", log::ErrorAttr(md.error()));
      return fail(md.error());
    }
    // The archive link with the document's key: the item link wraps that key.
    const auto& da = md->DocumentOptions.DigitalArchiveOptions;
    auto keyed = linkWithKey(da.Uri, da.EncryptionKey.empty() || !da.PasswordEncryptionAlgorithm.empty()
                                         ? std::string_view(requestKey)
                                         : std::string_view(da.EncryptionKey));
    if (!keyed) return fail(keyed.error());
    f.URL = std::move(*keyed);
  }

  // 6.-7. The item links and the new envelope items.
  EncryptionKeys requestKeys{.EncryptionKey = requestKey, .Password = "", .EncryptedEncryptionKey = "",
                             .EncryptionAlgorithm = ""};
  std::vector<api::NewSignatureRequestFile> added;
  for (auto& f : files) {
    auto itemLink = encryptEncryptionKeyFromFileURL(ctx, f.URL, requestKeys);
    if (!itemLink) {
      log::Error(ctx, "Failed to encrypt encryption key", log::ErrorAttr(itemLink.error()));
      return fail(itemLink.error());
    }
    const service::SignaturePosition& position = f;
    added.push_back(api::NewSignatureRequestFile{.CollectionID = std::nullopt,
                                                 .DocumentID = "",
                                                 .FileID = f.GetID(),
                                                 .Filename = f.Filename,
                                                 .FileURL = std::move(*itemLink),
                                                 .SignaturePosition = position.String()});
  }

  // 8. Hand them to the platform.
  if (auto r = apiClient->AddFiles(ctx, resolved->SignatureRequestID, added); !r) {
    log::Error(ctx, "Failed to add file to SR", log::ErrorAttr(r.error()));
    return fail(errors::HandleAPIError(ctx, r.error()));
  }
  return {};
}

}  // namespace tess::cli::service
