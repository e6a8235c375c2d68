#pragma once
// What the archive transfer needs of the PDF processing: the document file cipher, the product
// metadata of a PDF and the whole-document hashes. Documents are held whole in memory.

#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::client {

class digitalArchivePdfProcessor {
 public:
  virtual ~digitalArchivePdfProcessor() = default;
  // Decrypts an encrypted document file (key text, password and wrapping as DecryptFile takes them).
  virtual Result<std::string> Decrypt(std::string_view file, std::string_view key, std::string_view password,
                                      std::string_view algorithm) const = 0;
  // Whether the encrypted document file decrypts (without password) to exactly `expected`;
  // false for every failure. This default decrypts and compares.
  virtual bool DecryptsTo(std::string_view file, std::string_view key, std::string_view expected) const {
    auto plain = Decrypt(file, key, "", "");
    return plain && *plain == expected;
  }
  // Encrypts the whole content into an encrypted document file under the hex key.
  virtual Result<std::string> Encrypt(std::string_view content, std::string_view keyHex) const = 0;
  // The same encrypted file, made as it is read; `content` must stay as it is until the last
  // read. This default encrypts the whole first.
  virtual Result<std::unique_ptr<crypt::SealedFile>> EncryptAsRead(std::string_view content,
                                                                   std::string_view keyHex) const {
    auto whole = Encrypt(content, keyHex);
    if (!whole) return fail(whole.error());
    return crypt::SealedBytes(std::move(*whole));
  }
  // The product metadata of a PDF.
  virtual Result<model::PdfMetadata> GetMetadata(std::string_view pdf) const = 0;
  // The whole-content hashes (Keccak-256 and SHA-512, source "whole_document").
  virtual Result<model::Hashes> Hash(std::string_view content) const = 0;
};

// The default: pdf/crypt's document file cipher and pdf/reader's metadata and hashes. Stateless,
// shared by every caller.
std::shared_ptr<const digitalArchivePdfProcessor> defaultDigitalArchivePdfProcessor();

// The given processor, or the default one when none is given.
const digitalArchivePdfProcessor& processorOrDefault(const digitalArchivePdfProcessor* processor);

inline constexpr std::string_view MessageFailedToHashEncryptionKey = "failed to hash encryption key";

// The archive key hash by which the document store recognises the holder of a key: "0x" and the
// lowercase hex Keccak-256 of the key written as lowercase hex text, taken from the processor's
// "Keccak256"/"whole_document" hash. Without that entry: "unknown_error", "failed to hash
// encryption key".
Result<std::string> archiveKeyHash(const Context& ctx, const digitalArchivePdfProcessor& processor,
                                   std::string_view keyHex);

}  // namespace tess::pdf::client
