/*
 * Reads the key scheme out of a document link's fragment, writes it back, and turns its key text
 * into bytes. ParseFileURLToFileURI hands the fragment to parseEncScheme, and the link it returns
 * can go on to DecryptPasswordProtectedEncryptionKey, which replaces a wrapped key with the plain
 * one. Parsing stores the key text unchecked: a malformed key first fails in decodeEncryptionKey,
 * which both unlocking and KeyInHex go through. The functions share no state, so each depends only
 * on its arguments.
 */
#include "pdf/links/links.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::links {
namespace log = servicekit::log;

namespace {

// Parsing failures share one code; the message tells the stage and the cause keeps the inner
// error.
Err parseError(const Context& ctx, std::string_view message, std::optional<Err> cause = std::nullopt) {
  return platform::errors::NewError(ctx, CodeFailedToParseSignatureRequestURL, message, std::move(cause));
}

// An absent parameter reads as empty, so a missing pass_enc means no password, and a missing key
// or type is not an error here. Of a repeated parameter the first value counts.
std::string first(const net::Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

// Values are escaped because base64 padding would otherwise put a bare '=' into the query text: a
// key "YWI=" is written as "YWI%3D".
std::string EncryptionSchemeV1::ToFragment() const {
  if (IsZero()) return "";
  std::string out = "key=" + net::QueryEscape(Key);
  if (!PasswordEncryptionScheme.empty()) out += "&pass_enc=" + net::QueryEscape(PasswordEncryptionScheme);
  out += "&type=" + net::QueryEscape(Type);
  out += "&v=1";
  return out;
}

std::string EncryptionSchemeV1::KeyInHex(const Context& ctx) const {
  auto key = decodeEncryptionKey(ctx, Key);
  if (!key) {
    log::Error(ctx, "failed to decode encryption key");
    return "";
  }
  return crypt::HexEncode(*key);
}

Result<EncryptionSchemeV1> parseEncScheme(const Context& ctx, std::string_view fragment,
                                          std::string_view defaultType) {
  net::ParsedQuery query = net::ParseQuery(fragment);
  if (query.error) return fail(parseError(ctx, MessageUnableToParseFragment, *query.error));
  net::Values& values = query.values;
  // The raw text is split instead of the parsed values, because form decoding turns a '+' of a
  // standard base64 key into a space.
  if (!values.contains("v")) {
    // Legacy: "<key>", "<key>&<pass_enc>" or "<key>#xor-b58", taken as written.
    std::string legacy(fragment);
    // "ab12#xor-b58" becomes "ab12&xor-b58", so the split below yields the key "ab12" and the
    // pass_enc "xor-b58".
    if (legacy.size() >= 8 && legacy.ends_with("#xor-b58")) std::replace(legacy.begin(), legacy.end(), '#', '&');
    std::vector<std::string> parts;
    // Pushes a part before testing for the end, so parts[0] exists even for an empty fragment.
    for (size_t start = 0;;) {
      const size_t amp = legacy.find('&', start);
      parts.push_back(legacy.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    // Recast as version 1 values, so the version check and the return below serve both forms.
    values = net::Values{{"v", {"1"}}, {"key", {parts[0]}}, {"type", {std::string(defaultType)}}};
    if (parts.size() == 2) values["pass_enc"] = {parts[1]};
  }
  const std::string version = first(values, "v");
  if (version != "1")
    return fail(parseError(ctx, fmt::format("Unssuported version in fragment, got {} expected {}", version, 1)));
  return EncryptionSchemeV1{
      .Key = first(values, "key"), .PasswordEncryptionScheme = first(values, "pass_enc"), .Type = first(values, "type")};
}

EncryptionKeyType DefaultRequestKeyType(std::string_view requestFragment, std::string_view firstFileFragment) {
  if (firstFileFragment.empty() || firstFileFragment == requestFragment) return DocEncKey;
  return KeyEncKey;
}

// Types are not validated: anything but "key_enc_key", an empty text included, gives
// "doc_enc_key".
EncryptionKeyType DefaultFileKeyType(std::string_view requestType) {
  return requestType == KeyEncKey ? EncDocEncKey : DocEncKey;
}

Result<FileURI> ParseFileURLToFileURI(const Context& ctx, std::string_view link) {
  auto url = net::URL::Parse(link);
  if (!url) return fail(parseError(ctx, MessageUnableToParseFileURL, url.error()));
  auto scheme = parseEncScheme(ctx, url->Fragment(), DocEncKey);
  if (!scheme) return fail(parseError(ctx, MessageUnableToParseScheme, scheme.error()));
  return FileURI{.URL = std::move(*url), .EncryptionScheme = std::move(*scheme), .ID = "", .Filename = ""};
}

Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                      std::string_view password) {
  const std::string& algorithm = file.EncryptionScheme.PasswordEncryptionScheme;
  // Tested before the key is decoded, so a missing password is reported as such even when the key
  // text is malformed too.
  if (password.empty() && !algorithm.empty())
    return fail(platform::errors::NewError(ctx, CodeNoEncryptionKeyPasswordProvided, "No encryption key password provided"));
  auto key = decodeEncryptionKey(ctx, file.EncryptionScheme.Key);
  if (!key) return fail(key.error());
  log::Debug(ctx, "Decoded and hex-encoded encryption key", log::String("algorithm", algorithm));
  if (algorithm.empty()) return file;

  std::string plain;
  // This scheme works on hex text: the key is encoded again, whichever form the link used, and the
  // unwrapped hex is decoded. The Argon2 branch takes raw bytes; both leave raw key bytes in
  // plain.
  if (algorithm == crypt::PasswordEncryptionXORBase58) {
    auto unwrapped = crypt::XORBase58(crypt::HexEncode(*key), password);
    if (!unwrapped) return fail(unwrapped.error());
    auto bytes = crypt::HexDecode(*unwrapped);
    if (!bytes) return fail(bytes.error());
    plain = std::move(*bytes);
  } else if (algorithm == crypt::PasswordEncryptionXORArgon) {
    auto unwrapped = crypt::DecryptXORArgon2(*key, password);
    if (!unwrapped) return fail(unwrapped.error());
    plain = std::move(*unwrapped);
  } else {
    return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError,
                                 fmt::format("Unsupported password encryption scheme: {}", algorithm)));
  }
  // The copy keeps its pass_enc although its key is now plain, so passing the result in again
  // would unwrap the key a second time.
  FileURI out = file;
  out.EncryptionScheme.Key = crypt::Base64URLEncode(plain);
  return out;
}

// Hex must be tried first, since hex digits are also base64 characters: "deadbeef" is 4 bytes as
// hex but would be 6 as base64. If all three readings fail, the error carries the cause from the
// standard base64 attempt.
Result<std::string> decodeEncryptionKey(const Context& ctx, std::string_view key) {
  if (auto hex = crypt::HexDecode(key)) {
    log::Info(ctx, "decoded hex encryption key");
    return hex;
  }
  if (auto url = crypt::Base64URLDecode(key)) {
    log::Info(ctx, "decoded base64 encryption key");
    return url;
  }
  auto standard = crypt::Base64StdDecode(key);
  if (standard) {
    log::Info(ctx, "decoded base64 encryption key");
    return standard;
  }
  log::Error(ctx, "unable to decode encryption key");
  return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError, "Unable to decode encryption key", standard.error()));
}

// Leaves out the hex reading, so a base64 text that happens to hold only hex digits is still read
// as base64.
Result<std::string> base64Decode(std::string_view text) {
  if (auto url = crypt::Base64URLDecode(text)) return url;
  return crypt::Base64StdDecode(text);
}

}  // namespace tess::pdf::links
