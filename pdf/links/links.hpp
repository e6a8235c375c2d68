#pragma once
// Document links and the key schemes of their fragments.
//
// Archived documents are reached through links whose fragment carries the key of the
// encrypted document file, so the key never reaches the platform. Two fragment forms exist:
//
//   versioned: "key=<k>&pass_enc=<p>&type=<t>&v=1"  (form-encoded; pass_enc only when set)
//   legacy:    "<k>", "<k>&<pass_enc>" or "<k>#xor-b58" (read with a default type by context)
//
// Key texts are hex (either case), else padded URL-safe base64, else padded standard base64.
// Keys written back are padded URL-safe base64. A link's fragment is held decoded; written as
// link text it is escaped once more, so every "%" of a versioned fragment becomes "%25".
//
// Failures are coded errors (platform/errors) carrying the context's trace; no error text or log
// line carries a key, a password or a fragment.

#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "net/url.hpp"

namespace tess::pdf::links {

// What a fragment's key is.
using EncryptionKeyType = std::string;
// The key of the document file itself (password-wrapped when pass_enc is set).
inline constexpr const char* DocEncKey = "doc_enc_key";
// A request-level key that encrypts the documents' keys (password-wrapped when pass_enc is set).
inline constexpr const char* KeyEncKey = "key_enc_key";
// A document key encrypted under the request's key_enc_key as an encrypted document file whose
// plaintext is the key as lowercase hex; carried as base64.
inline constexpr const char* EncDocEncKey = "enc_doc_enc_key";

// Error codes and messages of link parsing and key unlocking.
inline constexpr std::string_view CodeFailedToParseSignatureRequestURL = "failed_to_parse_signature_request_URL";
inline constexpr std::string_view CodeNoEncryptionKeyPasswordProvided = "no_encryption_key_password_provided";
inline constexpr std::string_view MessageUnableToParseFileURL = "Unable to url.parse file URL";
inline constexpr std::string_view MessageUnableToParseScheme = "Unable to parse encryption scheme from fragment";
inline constexpr std::string_view MessageUnableToParseFragment = "Unable to fragment as query params";

// The key scheme of one fragment.
struct EncryptionSchemeV1 {
  std::string Key;                       // as written in the fragment
  std::string PasswordEncryptionScheme;  // "", "xor-b58" or "xor-argon"
  EncryptionKeyType Type;

  bool IsZero() const { return Key.empty() && PasswordEncryptionScheme.empty() && Type.empty(); }
  // The versioned fragment, or "" for a zero scheme.
  std::string ToFragment() const;
  // The key's bytes as lowercase hex, or "" (logged at ERROR) when the key does not decode.
  std::string KeyInHex(const Context& ctx) const;

  friend bool operator==(const EncryptionSchemeV1&, const EncryptionSchemeV1&) = default;
};

// One document link.
struct FileURI {
  net::URL URL;  // its fragment held decoded
  EncryptionSchemeV1 EncryptionScheme;
  std::string ID;        // the platform's file id, may be empty
  std::string Filename;  // may be empty
  friend bool operator==(const FileURI&, const FileURI&) = default;
};

// A resolved signature-request link.
struct SignatureRequestURI {
  net::URL URL;
  std::string SignatureRequestID;
  std::string SignerToken;
  EncryptionSchemeV1 EncryptionScheme;  // the request link's scheme
  std::vector<FileURI> Files;
  friend bool operator==(const SignatureRequestURI&, const SignatureRequestURI&) = default;
};

// Reads a fragment (decoded text) in the versioned or the legacy form; a legacy fragment gets
// `defaultType`.
Result<EncryptionSchemeV1> parseEncScheme(const Context& ctx, std::string_view fragment,
                                          std::string_view defaultType);

// The default type of a request link's legacy fragment: "doc_enc_key" when its first file link
// has no fragment or the same one, else "key_enc_key".
EncryptionKeyType DefaultRequestKeyType(std::string_view requestFragment, std::string_view firstFileFragment);
// The default type of a file link's legacy fragment in a request of `requestType`:
// "enc_doc_enc_key" under a "key_enc_key" request, else "doc_enc_key".
EncryptionKeyType DefaultFileKeyType(std::string_view requestType);

// Parses a link read alone (legacy fragments are "doc_enc_key"); no id and no file name.
Result<FileURI> ParseFileURLToFileURI(const Context& ctx, std::string_view link);

// Unlocks a password-protected key: the returned link carries the plain key in padded URL-safe
// base64, with pass_enc and type as they were. Without pass_enc the link is returned as it is
// (once its key decodes).
Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                      std::string_view password);

// The bytes of a key text: hex, else padded URL-safe base64, else padded standard base64. An
// empty text is an empty key.
Result<std::string> decodeEncryptionKey(const Context& ctx, std::string_view key);

// Padded URL-safe base64, else padded standard base64 (the reading of "enc_doc_enc_key" keys).
Result<std::string> base64Decode(std::string_view text);

}  // namespace tess::pdf::links
