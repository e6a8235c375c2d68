#pragma once
// The PDF processor: the one interface through which the commands, the document service and the
// server prepare, hash, read, encrypt and decrypt documents. `NewProcessor` gives the stateless
// default implementation; one value may serve any number of concurrent calls, each on its own
// streams. Every returned document is a new in-memory stream positioned at its start.

#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/api/records.hpp"
#include "cli/language/language.hpp"
#include "pdf/crypt/password_algorithm.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/hash.hpp"

class QPDF;

namespace tess::cli::pdf {

namespace model = tess::pdf::model;

// A seekable input stream over bytes it holds and never changes. The bytes may be shared with
// readers of the document, and their whole-document hashes are computed once.
class MemoryDocument : public std::istream {
 public:
  explicit MemoryDocument(std::string bytes);
  explicit MemoryDocument(std::shared_ptr<const std::string> bytes);
  // Bytes whose hashes are being taken (as they were written).
  MemoryDocument(std::string bytes, std::shared_ptr<tess::pdf::reader::PendingHashes> hashes);
  MemoryDocument(const MemoryDocument&) = delete;
  MemoryDocument& operator=(const MemoryDocument&) = delete;
  ~MemoryDocument() override;
  const std::string& bytes() const { return *buf_.data; }
  const std::shared_ptr<const std::string>& shared() const { return buf_.data; }
  // The whole-document hashes of the bytes, computed on first use.
  const model::Hashes& hashes() const;
  // Begins computing the hashes on a thread of their own (once); hashes() waits for them.
  void HashAhead() const;

 private:
  struct Buf : std::streambuf {
    std::shared_ptr<const std::string> data;
    explicit Buf(std::shared_ptr<const std::string> d);
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  };
  Buf buf_;
  mutable std::once_flag hashed_;
  mutable model::Hashes hashes_;
  mutable std::shared_ptr<tess::pdf::reader::PendingHashes> pending_;  // over buf_'s bytes
  mutable std::once_flag aheadStarted_;
  mutable std::thread ahead_;
};
using Document = std::unique_ptr<MemoryDocument>;

// The registration scope ("register", "sign", "certify", "retract"); read by the document service.
using Scope = std::string;

// The preparation options the commands and the server fill.
struct PrepareParams {
  language::Tag Lang{};  // language of added pages and cards; undetermined for none
  pdf::Scope Scope{};
  bool DigitalArchive = false;  // add the digital-twin QR code
  model::DigitalTwinQROptions DigitalTwinOptions{};
  bool PdfA = false;
  bool UseGS = false;
  bool SignaturePage = false;
  std::string EncryptionHexKey{};
  tess::pdf::crypt::PasswordEncryptionAlgorithm PasswordEncryptionAlgorithm{};
  bool Upload = false;
  bool Placeholder = false;
  bool Form = false;
};

// The JSON that `info` prints.
struct HashRepresentation {
  std::string Source, Algorithm, Value;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = HashRepresentation;
    return std::tuple{field("source", &T::Source), field("algorithm", &T::Algorithm), field("value", &T::Value)};
  }
};
struct MetadataRepresentation {
  std::string ClaimPublicKey, ClaimPrivateKey, Hash;
  std::vector<HashRepresentation> Hashes;
  std::string DigitalArchiveURI, Salt;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = MetadataRepresentation;
    return std::tuple{field("claim_public_key", &T::ClaimPublicKey), field("claim_private_key", &T::ClaimPrivateKey),
                      field("hash", &T::Hash),
                      field("hashes", &T::Hashes),
                      field("digital_archive_uri", &T::DigitalArchiveURI),
                      field("salt", &T::Salt)};
  }
  // The view of a document's metadata: the Keccak256 whole-document hash as "hash".
  static MetadataRepresentation From(const model::PdfMetadata& md);
};

class Processor {
 public:
  virtual ~Processor() = default;
  // The metadata only (forms flattened, owner-password protection); the key pair is dropped.
  virtual Result<Document> AddMetadata(std::istream& document, std::string_view link, std::string_view keyHex) const = 0;
  virtual Result<Document> Decrypt(std::istream& document, std::string_view keyHex, std::string_view password,
                                   tess::pdf::crypt::PasswordEncryptionAlgorithm algorithm) const = 0;
  virtual Result<Document> Encrypt(std::istream& document, std::string_view keyHex) const = 0;
  // The product metadata with the whole-document hashes; the stream is rewound afterwards.
  virtual Result<model::PdfMetadata> GetMetadata(std::istream& document) const = 0;
  // The same, but the hashes of a document in memory are left out and computed meanwhile on
  // other threads, for a caller that needs them only later (Hash then waits for them). By
  // default the metadata with its hashes.
  virtual Result<model::PdfMetadata> GetMetadataHashingAhead(std::istream& document) const {
    return GetMetadata(document);
  }
  virtual Result<model::Hashes> Hash(std::istream& document) const = 0;
  virtual Result<Document> PrepareForPAdES(const Context& ctx, const api::User& user, std::istream& document,
                                           std::string_view link, const PrepareParams& params) const = 0;
  // With a template: the watermark frame (the replacements applied in the map's order, which is
  // sorted by placeholder); without: the metadata. Then PDF/A when asked for.
  virtual Result<Document> Process(const Context& ctx, std::istream& document, std::istream* templ,
                                   const std::map<std::string, std::string>& replacements, std::string_view link,
                                   bool addQR, bool pdfA, std::string_view keyHex, bool useGS) const = 0;
  // Does the document carry a preparation salt?
  virtual Result<bool> WasProcessed(std::istream& document) const = 0;
};

class defaultProcessor : public Processor {
 public:
  Result<Document> AddMetadata(std::istream& document, std::string_view link, std::string_view keyHex) const override;
  Result<Document> Decrypt(std::istream& document, std::string_view keyHex, std::string_view password,
                           tess::pdf::crypt::PasswordEncryptionAlgorithm algorithm) const override;
  Result<Document> Encrypt(std::istream& document, std::string_view keyHex) const override;
  Result<model::PdfMetadata> GetMetadata(std::istream& document) const override;
  Result<model::PdfMetadata> GetMetadataHashingAhead(std::istream& document) const override;
  Result<model::Hashes> Hash(std::istream& document) const override;
  Result<Document> PrepareForPAdES(const Context& ctx, const api::User& user, std::istream& document,
                                   std::string_view link, const PrepareParams& params) const override;
  Result<Document> Process(const Context& ctx, std::istream& document, std::istream* templ,
                           const std::map<std::string, std::string>& replacements, std::string_view link, bool addQR,
                           bool pdfA, std::string_view keyHex, bool useGS) const override;
  Result<bool> WasProcessed(std::istream& document) const override;

  // PDF/A: through Ghostscript's PDF/A-2 conversion with `useGS`; otherwise the document is
  // returned as it is when its XMP already declares PDF/A-3B, else converted to PDF/A-3B.
  Result<Document> ConvertToPDFA(const Context& ctx, std::istream& document, bool useGS) const;
};

// The default processor; its construction does not fail.
Result<std::shared_ptr<const Processor>> NewProcessor();

// Opens the document as preparation reads it (a text that is no PDF is refused with the
// reader's reason) and answers its number of pages. The document is rewound afterwards.
Result<int> PdfPageCount(std::istream& document);

// Passes when `name` is empty or names a placeholder of the document (a stored placeholder
// position of a prepared document; an unsigned signature field or a "##SIG" marker otherwise).
// The document is rewound afterwards unless the name is empty.
Result<void> ValidatePlaceholderExists(const Context& ctx, std::istream& document, std::string_view name);

// Does the XMP metadata packet declare PDF/A-3B (pdfaid:part 3, pdfaid:conformance B)?
bool DeclaresPdfA3B(std::string_view xmp);

// May the document be taken as PDF/A-3B without converting it? Its own claim is not enough: its
// XMP must declare part 3, conformance B and agree with its Info dictionary (title, author,
// subject, keywords, producer, creator tool, creation and modification dates), and it must
// carry an output intent with a profile, embed every font it uses and not be encrypted.
bool PdfA3BShortcutHolds(QPDF& document);

}  // namespace tess::cli::pdf
