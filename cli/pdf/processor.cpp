#include "cli/pdf/processor.hpp"

#include <regex>

#include <qpdf/QPDFObjectHandle.hh>

#include "cli/ghostscript/ghostscript.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/reader/text_replace.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/watermark.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::pdf {

namespace log = tess::servicekit::log;
namespace reader = tess::pdf::reader;
namespace writer = tess::pdf::writer;

// ---- MemoryDocument ----

MemoryDocument::Buf::Buf(std::string d) : data(std::move(d)) {
  char* p = data.data();
  setg(p, p, p + data.size());
}

MemoryDocument::Buf::pos_type MemoryDocument::Buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                           std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? off_type(gptr() - eback()) : off_type(data.size());
  off_type to = base + off;
  if (to < 0 || to > off_type(data.size())) return pos_type(off_type(-1));
  setg(eback(), eback() + to, egptr());
  return pos_type(to);
}

MemoryDocument::Buf::pos_type MemoryDocument::Buf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryDocument::MemoryDocument(std::string bytes) : std::istream(nullptr), buf_(std::move(bytes)) { rdbuf(&buf_); }

namespace {

Document newDocument(std::string bytes) { return std::make_unique<MemoryDocument>(std::move(bytes)); }

Result<void> rewind(std::istream& s) {
  s.clear();
  s.seekg(0, std::ios_base::beg);
  if (!s) return fail("unable to rewind document");
  return {};
}

constexpr const char* kUnprocessable = "unable to process pdf. Please make sure the pdf is correctly set and try again";

// A PDF has its version header ("%PDF-") within its first kilobyte.
bool hasVersionHeader(std::string_view bytes) {
  return bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024 + 5)).find("%PDF-") != std::string_view::npos;
}

}  // namespace

// ---- representations ----

MetadataRepresentation MetadataRepresentation::From(const model::PdfMetadata& md) {
  MetadataRepresentation r;
  r.ClaimPublicKey = md.ClaimEncryptionPublicKey;
  r.ClaimPrivateKey = md.ClaimEncryptionPrivateKey;
  r.Hash = md.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  for (const auto& h : md.Hashes) r.Hashes.push_back({h.Source, h.Algorithm, h.Value});
  r.DigitalArchiveURI = md.DocumentOptions.DigitalArchiveOptions.Uri;
  r.Salt = md.Salt;
  return r;
}

bool DeclaresPdfA3B(std::string_view xmp) {
  // Either attribute form (pdfaid:part="3") or element form (<pdfaid:part>3</pdfaid:part>).
  static const std::regex part(R"(pdfaid:part\s*(=\s*["']\s*3\s*["']|>\s*3\s*<))");
  static const std::regex conf(R"(pdfaid:conformance\s*(=\s*["']\s*B\s*["']|>\s*B\s*<))", std::regex::icase);
  std::string s(xmp);
  return std::regex_search(s, part) && std::regex_search(s, conf);
}

// ---- defaultProcessor ----

Result<std::shared_ptr<const Processor>> NewProcessor() {
  return std::shared_ptr<const Processor>(std::make_shared<const defaultProcessor>());
}

Result<Document> defaultProcessor::AddMetadata(std::istream& document, std::string_view link,
                                               std::string_view keyHex) const {
  auto out = writer::AddMetadata(Context::Background(), document, link, keyHex);
  if (!out) return fail(out.error());
  return newDocument(std::move(out->data));
}

Result<Document> defaultProcessor::Decrypt(std::istream& document, std::string_view keyHex, std::string_view password,
                                           tess::pdf::crypt::PasswordEncryptionAlgorithm algorithm) const {
  auto out = tess::pdf::crypt::DecryptFile(document, keyHex, password, algorithm);
  if (!out) return fail(out.error());
  return newDocument(std::move(*out));
}

Result<Document> defaultProcessor::Encrypt(std::istream& document, std::string_view keyHex) const {
  auto out = tess::pdf::crypt::EncryptFile(document, keyHex);
  if (!out) return fail(out.error());
  return newDocument(std::move(*out));
}

Result<model::Hashes> defaultProcessor::Hash(std::istream& document) const { return reader::Hash(document); }

Result<model::PdfMetadata> defaultProcessor::GetMetadata(std::istream& document) const {
  auto md = reader::ExtractTessellariumMetadataFromDocument(document);
  if (!md) return fail(md.error());
  if (auto r = rewind(document); !r) return fail(r.error());
  return md;
}

Result<bool> defaultProcessor::WasProcessed(std::istream& document) const {
  // The whole document is read (a PDF is found from its start, wherever the stream stands);
  // the stream is left at its end.
  if (auto r = rewind(document); !r) return fail(r.error());
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  if (!hasVersionHeader(*bytes)) {
    log::Error(Context::Background(),
               fmt::format("[processor][WasProcessed] {} | Pdf Library err: {}", kUnprocessable, "version not found"));
    return fail(kUnprocessable);
  }
  auto read = reader::ReadPdf(std::make_shared<const std::string>(std::move(*bytes)));
  if (!read) return fail(read.error());
  return reader::HasTessellariumSalt(read->info);
}

Result<Document> defaultProcessor::PrepareForPAdES(const Context& ctx, const api::User& user, std::istream& document,
                                                   std::string_view link, const PrepareParams& params) const {
  model::SignaturePlacement placement;
  std::optional<model::DigitalTwinQROptions> qrPlacement;
  if (params.SignaturePage) {
    placement = model::SignaturePlacementAdditionalPage;
  } else {
    if (params.Placeholder) {
      placement = model::SignaturePlacementPlaceholder;
      log::Debug(ctx, "Set signature placement to placeholder", log::String("signaturePlacement", placement),
                 log::Bool("placeholder", params.Placeholder));
    } else {
      placement = model::SignaturePlacementManual;
      log::Debug(ctx, "Set signature placement to manual", log::String("signaturePlacement", placement),
                 log::Bool("signaturePage", params.SignaturePage));
    }
    qrPlacement = params.DigitalTwinOptions;
  }
  model::DocumentOptions opts;
  opts.Locale = params.Lang.String();
  if (user.Theme_) opts.Branding = user.Theme_->Name;
  opts.SignaturePlacement = placement;
  opts.SignatureCount = 1;
  auto& da = opts.DigitalArchiveOptions;
  da.Uri = std::string(link);
  da.QrCodeUri = std::string(link);
  da.AddQrCode = params.DigitalArchive;
  da.QrCodePlacement = qrPlacement;
  da.EncryptionKey = params.EncryptionHexKey;
  da.PasswordEncryptionAlgorithm = params.PasswordEncryptionAlgorithm;
  auto prepared = writer::PrepareForSigning(ctx, document, opts);
  if (!prepared) return fail(prepared.error());
  Document out = newDocument(std::move(prepared->data));
  if (!params.PdfA) return out;
  return ConvertToPDFA(ctx, *out, params.UseGS);
}

Result<Document> defaultProcessor::Process(const Context& ctx, std::istream& document, std::istream* templ,
                                           const std::map<std::string, std::string>& replacements,
                                           std::string_view link, bool addQR, bool pdfA, std::string_view keyHex,
                                           bool useGS) const {
  Result<writer::PreparedDocument> processed = fail("not processed");
  if (templ != nullptr) {
    std::vector<reader::Replacement> list;
    for (const auto& [placeholder, replacement] : replacements) list.push_back({placeholder, replacement});
    processed = writer::AddMetadataAndWatermark(ctx, document, *templ, list, link, addQR, keyHex);
  } else {
    processed = writer::AddMetadata(ctx, document, link, keyHex);
  }
  if (!processed) return fail(errorf("unable to process document: {}", processed.error().text()));
  Document out = newDocument(std::move(processed->data));
  if (!pdfA) return out;
  return ConvertToPDFA(ctx, *out, useGS);
}

Result<Document> defaultProcessor::ConvertToPDFA(const Context& ctx, std::istream& document, bool useGS) const {
  if (useGS) {
    auto out = ghostscript::MakePDFA(ctx, document);
    if (!out) return fail(out.error());
    return newDocument(std::move(*out));
  }
  auto start = document.tellg();
  auto opened = reader::CreatePdfReader(document);
  if (!opened) return fail(errorf("failed to create pdf reader: {}", opened.error()));
  std::string xmp;
  try {
    QPDFObjectHandle md = opened->qpdf().getRoot().getKey("/Metadata");
    if (md.isStream()) {
      auto buf = md.getStreamData(qpdf_dl_generalized);
      xmp.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    }
  } catch (const std::exception&) {
    xmp.clear();  // unreadable metadata: not compliant
  }
  if (DeclaresPdfA3B(xmp)) {
    log::Info(ctx, "Document is already compliant with PDF/A-3B");
    document.clear();
    document.seekg(start == std::streampos(-1) ? std::streampos(0) : start);
    if (!document) return fail(errorf("failed to rewind pdf reader: {}", Err::text("unable to seek")));
    return newDocument(*opened->bytes());
  }
  auto converted = ghostscript::MakePDFA3B(ctx, *opened->bytes());
  if (!converted) return fail(errorf("failed to write converted pdf document: {}", converted.error()));
  log::Info(ctx, "Document converted to PDF/A-3B");
  return newDocument(std::move(*converted));
}

Result<void> ValidatePlaceholderExists(const Context& ctx, std::istream& document, std::string_view name) {
  if (name.empty()) return {};
  struct Rewind {
    const Context& ctx;
    std::istream& s;
    ~Rewind() {
      if (auto r = rewind(s); !r) log::Warn(ctx, "failed to reset document position", log::ErrorAttr(r.error()));
    }
  } rewindAtEnd{ctx, document};

  defaultProcessor p;
  auto processed = p.WasProcessed(document);
  if (!processed) return fail(errorf("failed to check document status: {}", processed.error()));
  if (auto r = rewind(document); !r) return fail(r.error());
  if (*processed) {
    auto md = p.GetMetadata(document);
    if (!md) return fail(errorf("failed to get document metadata: {}", md.error()));
    log::Debug(ctx, "Validating placeholder in prepared document", log::String("requestedPlaceholder", name));
    const auto& positions = md->DocumentOptions.PlaceholderPositions;
    if (positions.contains(std::string(name))) return {};
    std::string names;
    for (const auto& [n, _] : positions) names += (names.empty() ? "" : " ") + n;
    return fail(fmt::format("placeholder field '{}' not found in prepared document (available: [{}])", name, names));
  }
  auto opened = reader::CreatePdfReader(document);
  if (!opened) return fail(errorf("failed to read PDF: {}", opened.error()));
  auto found = reader::FindSignaturePlaceholders(Context::Background(), *opened);
  if (!found) return fail(errorf("failed to find empty signature fields: {}", found.error()));
  if (found->contains(std::string(name))) return {};
  return fail(fmt::format("placeholder field '{}' not found as empty signature field in PDF", name));
}

}  // namespace tess::cli::pdf
