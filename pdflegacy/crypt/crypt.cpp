/*
 * Narrows the current cipher to the one password method known here and leaves the encryption
 * itself to pdf::crypt. The stream overloads read the whole input into memory and then call the
 * text overloads, so the password check sits in one place for both.
 */
#include "pdflegacy/crypt/crypt.hpp"

#include <iterator>

#include "pdf/crypt/crypt.hpp"

namespace tess::pdflegacy::crypt {

namespace current = pdf::crypt;

const Err ErrPasswordMethodUnknown = Err::marker("password encryption method unknown");
// This reference and the two below name the current cipher's own markers, so an error it raises
// matches under either name.
const Err& ErrMethodNotSupported = current::ErrMethodNotSupported;
const Err& ErrDecryption = current::ErrDecryption;
const Err& ErrEmptyKey = current::ErrEmptyKey;

namespace {
// Starts at the stream's current position without rewinding, and copies raw bytes, so whitespace
// and zero bytes are kept.
Result<std::string> readAll(std::istream& in) {
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("reading the file failed");
  return out;
}
}  // namespace

Result<std::string> EncryptFile(std::string_view content, std::string_view keyHex, const Random& random) {
  return current::EncryptFile(content, keyHex, random);
}

Result<std::string> EncryptFile(std::istream& in, std::string_view keyHex, const Random& random) {
  auto content = readAll(in);
  if (!content) return fail(content.error());
  return EncryptFile(*content, keyHex, random);
}

Result<std::string> DecryptFile(std::string_view file, std::string_view keyHex, std::string_view password,
                                std::string_view algorithm) {
  // Checked before the file is looked at: password "pw" with "xor-argon" fails here, whatever the
  // file holds.
  if (!password.empty() && algorithm != kXORBase58) return fail(ErrPasswordMethodUnknown);
  // With an empty password the caller's algorithm is replaced by an empty one, so an unknown name
  // cannot cause a failure.
  return current::DecryptFile(file, keyHex, password, password.empty() ? std::string_view() : kXORBase58);
}

Result<std::string> DecryptFile(std::istream& in, std::string_view keyHex, std::string_view password,
                                std::string_view algorithm) {
  auto file = readAll(in);
  if (!file) return fail(file.error());
  return DecryptFile(*file, keyHex, password, algorithm);
}

Result<std::string> XORBase58(std::string_view keyHex, std::string_view password) {
  return current::XORBase58(keyHex, password);
}

}  // namespace tess::pdflegacy::crypt
