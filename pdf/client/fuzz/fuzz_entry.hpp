#pragma once
// The fuzzing entry of the packet stream reader and the signature-request link parser, shared by
// the libFuzzer target (client_fuzz.cpp) and the corpus test that runs the committed seeds.
//
// The first byte picks the mode: 'P' feeds the rest to the packet stream reader, anything else
// feeds the whole input as a link to the resolution (with a platform that answers nothing) and
// to the file-link parser. Nothing may crash, leak or allocate beyond the input's size, and what
// is read must write back to the same thing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/client/packets.hpp"
#include "pdf/client/signature_request.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/links/links.hpp"

namespace tess::pdf::client::fuzz {

// A platform that is never reached: every call fails.
class UnreachableClient final : public api::Client {
 public:
  Result<model::AcquireLockResponse> AcquireDocumentLock(const Context&, const std::string&, const std::string&,
                                                         bool) const override {
    return fail("unreachable");
  }
  Result<api::FetchedDocument> FetchDocument(const Context&, const std::string&, const std::string&) const override {
    return fail("unreachable");
  }
  Result<model::FileSignResponse> FileSignRequest(const Context&, const std::vector<model::FileSignRequest>&,
                                                  const api::FileSignRequestOptions&) const override {
    return fail("unreachable");
  }
  std::string GetApiBase() const override { return "http://127.0.0.1:9"; }
  Result<model::GetSignaturesResponse> GetFilesSignatures(const Context&, const std::vector<std::string>&) const override {
    return fail("unreachable");
  }
  Result<model::SignatureRequestResponse> GetSignatureRequest(const Context& ctx, const std::string&) const override {
    // Unknown request: the resolution goes on with the link's own files.
    return fail(platform::errors::NewApiError(ctx, 404, "not found", "not_found"));
  }
  Result<std::vector<model::SignatureRequestResponse>> ListFileSignatureRequests(const Context&,
                                                                                 const std::string&) const override {
    return std::vector<model::SignatureRequestResponse>{};
  }
  Result<model::FileSignResponse> PollSignatureResponse(const Context&, const model::FileSignResponse&,
                                                        const model::FileStatusHandler&) const override {
    return fail("unreachable");
  }
  Result<void> ShortenerPut(const Context&, const std::string&, const std::string&) const override {
    return fail("unreachable");
  }
  Result<std::string> StoragePut(const Context&, net::BodyReader, std::optional<std::int64_t>) const override {
    return fail("unreachable");
  }
  Result<std::string> TryResolveShortenedDocumentURL(const Context&, const std::string& url) const override { return url; }
  Result<std::string> TryResolveShortenedURL(const Context&, const std::string& url) const override { return url; }
  Result<model::User> User(const Context&) const override { return model::User{.UID = "fuzz"}; }
  std::shared_ptr<const api::Client> WithAuthToken(const std::string&) const override {
    return std::make_shared<UnreachableClient>();
  }
};

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline int OneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Context ctx;
  if (!input.empty() && input.front() == 'P') {
    const std::string_view stream = input.substr(1);
    auto packets = DecodeChunks(ctx, stream);
    if (packets) {
      std::size_t total = 0;
      for (const auto& p : *packets) total += PacketHeaderSize + p.size();
      check(total == stream.size());
      auto again = EncodeChunks(*packets);
      check(again && *again == stream);
    }
    return 0;
  }

  if (auto file = links::ParseFileURLToFileURI(ctx, input)) {
    // A file link written back reads as the same scheme.
    const std::string fragment = file->EncryptionScheme.ToFragment();
    if (auto scheme = links::parseEncScheme(ctx, fragment, links::DocEncKey)) check(fragment.empty() || *scheme == file->EncryptionScheme);
  }
  static const auto client = std::make_shared<UnreachableClient>();
  for (bool siblings : {false, true}) {
    auto sr = ResolveSignatureRequestURL(ctx, client, nullptr, input, "fuzz-password",
                                         {.ResolveSiblingFiles = siblings});
    if (!sr) continue;
    check(sr->URL.Fragment() == sr->EncryptionScheme.ToFragment());
    for (const auto& f : sr->Files) {
      check(f.EncryptionScheme.Type == links::DocEncKey);
      auto back = links::ParseFileURLToFileURI(ctx, f.URL.String());
      check(back && back->EncryptionScheme == f.EncryptionScheme);
    }
  }
  return 0;
}

}  // namespace tess::pdf::client::fuzz
