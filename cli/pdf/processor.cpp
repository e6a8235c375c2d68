/*
 * Adds metadata to PDFs and reads it back, and hashes, encrypts, prepares and converts them,
 * leaving the PDF work itself to the reader, writer, crypt and ghostscript modules. Documents
 * travel as std::istream; a MemoryDocument is recognised by dynamic_cast, so that its bytes and
 * hashes can be shared instead of read and computed again. Methods that produce a document return
 * a new MemoryDocument. The stream position is part of the contract: some calls read from where
 * the stream stands, some leave it at its end and others rewind it.
 */
#include "cli/pdf/processor.hpp"

#include <cctype>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <system_error>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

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

MemoryDocument::Buf::Buf(std::shared_ptr<const std::string> d) : data(d ? std::move(d) : std::make_shared<const std::string>()) {
  // The get area is only read from.
  char* p = const_cast<char*>(data->data());
  // The stream reads straight from the string, without a copy. A null pointer was replaced by an
  // empty string above, so p is valid and such a document is simply at its end.
  setg(p, p, p + data->size());
}

// The default seekoff of std::streambuf fails, so tellg and seekg depend on this override. A
// target equal to the size is allowed, being the end position. With 10 bytes, -3 from the end
// gives 7, while 11 from the start gives -1 and moves nothing.
MemoryDocument::Buf::pos_type MemoryDocument::Buf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                           std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? off_type(gptr() - eback()) : off_type(data->size());
  off_type to = base + off;
  if (to < 0 || to > off_type(data->size())) return pos_type(off_type(-1));
  setg(eback(), eback() + to, egptr());
  return pos_type(to);
}

MemoryDocument::Buf::pos_type MemoryDocument::Buf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryDocument::MemoryDocument(std::string bytes)
    : MemoryDocument(std::make_shared<const std::string>(std::move(bytes))) {}

MemoryDocument::MemoryDocument(std::shared_ptr<const std::string> bytes) : std::istream(nullptr), buf_(std::move(bytes)) {
  // The istream base was built with a null buffer, because buf_ did not exist yet, and that left
  // badbit set. Attaching the real buffer here also clears the state.
  rdbuf(&buf_);
}

MemoryDocument::MemoryDocument(std::string bytes, std::shared_ptr<reader::PendingHashes> hashes)
    : MemoryDocument(std::move(bytes)) {
  // Hashes already under way for these bytes are taken over, so hashes() collects them instead of
  // starting again.
  pending_ = std::move(hashes);
}

MemoryDocument::~MemoryDocument() {
  // Joined first, because that thread runs hashes() and uses the other members. Destroying a
  // thread that is still joinable would also terminate the program.
  if (ahead_.joinable()) ahead_.join();
  // The hashers read the bytes: they finish before the bytes go.
  pending_.reset();
}

const model::Hashes& MemoryDocument::hashes() const {
  // The thread of HashAhead and ordinary callers meet here: one of them does the work, the others
  // wait for it, and later calls return the stored result.
  std::call_once(hashed_, [this] {
    if (pending_) {
      hashes_ = pending_->Get();
      pending_.reset();
    } else {
      hashes_ = reader::Hash(std::string_view(*buf_.data));
    }
  });
  return hashes_;
}

void MemoryDocument::HashAhead() const {
  // A second call does nothing, even when the first could not start a thread, since the exception
  // is caught inside the call_once.
  std::call_once(aheadStarted_, [this] {
    try {
      ahead_ = std::thread([this] { (void)hashes(); });
    } catch (const std::system_error&) {
      // No thread to be had: the hashes are computed when first asked for.
    }
  });
}

namespace {

Document newDocument(std::string bytes) { return std::make_unique<MemoryDocument>(std::move(bytes)); }

Document newDocument(writer::PreparedDocument&& prepared) {
  if (prepared.hashes) return std::make_unique<MemoryDocument>(std::move(prepared.data), std::move(prepared.hashes));
  return newDocument(std::move(prepared.data));
}

// The bytes of a document from its current position to its end, leaving it at its end. Those of
// an in-memory document read from its start are shared with it, not copied.
Result<std::shared_ptr<const std::string>> restOf(std::istream& document) {
  // A stream in a failed state is not shared but falls through to ReadAll, like a stream of
  // another kind.
  if (auto* mem = dynamic_cast<MemoryDocument*>(&document); mem != nullptr && document) {
    const auto pos = document.tellg();
    // From a later position only the tail is wanted, which the shared string cannot stand for.
    if (pos == std::streampos(0)) {
      document.seekg(0, std::ios::end);
      return mem->shared();
    }
  }
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  return std::make_shared<const std::string>(std::move(*bytes));
}

// The whole document, read from its start; it is left at its end.
Result<std::shared_ptr<const std::string>> wholeOf(std::istream& document) {
  // Clearing comes first because seekg does nothing while failbit is set, as it can be after a
  // read to the end.
  document.clear();
  document.seekg(0, std::ios::beg);
  if (!document) return fail("reading document: cannot move to the start");
  return restOf(document);
}

Result<void> rewind(std::istream& s) {
  s.clear();
  s.seekg(0, std::ios_base::beg);
  if (!s) return fail("unable to rewind document");
  return {};
}

constexpr const char* kUnprocessable = "unable to process pdf. Please make sure the pdf is correctly set and try again";

// A PDF has its version header ("%PDF-") within its first kilobyte.
bool hasVersionHeader(std::string_view bytes) {
  // The 5 extra bytes are the length of the marker: one that starts at offset 1024 fills 1024 to
  // 1028 and is still found, one at 1025 is not.
  return bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024 + 5)).find("%PDF-") != std::string_view::npos;
}

// ---- the PDF/A-3B shortcut ----

std::string xmlUnescape(std::string v) {
  // "&amp;" must stay last: "&amp;lt;" then becomes the text "&lt;" and is not unescaped a second
  // time to "<".
  static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search resumes behind the replacement, so "&amp;amp;" gives "&amp;" and is not reduced
    // further.
    for (auto at = v.find(from); at != std::string::npos; at = v.find(from, at + std::strlen(to))) {
      v.replace(at, std::strlen(from), to);
    }
  }
  return v;
}

// The value of an XMP property, in attribute form (name="v"), simple element form
// (<name>v</name>) or as the first item of a language alternative or list; none when absent.
std::optional<std::string> xmpProperty(const std::string& xmp, const std::string& name) {
  std::smatch m;
  // The name goes into the patterns unescaped, so it must hold no regex metacharacters; those
  // passed here have only letters and a colon.
  const std::regex attribute("\\b" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
  // Group 2 is the double-quoted value and group 3 the single-quoted one.
  if (std::regex_search(xmp, m, attribute)) return xmlUnescape(m[2].matched ? m[2].str() : m[3].str());
  // The text may hold no "<", so a property whose value is a nested list fails here and reaches
  // the list pattern.
  const std::regex element("<" + name + "(\\s[^>]*)?>([^<]*)</" + name + ">");
  if (std::regex_search(xmp, m, element)) return xmlUnescape(m[2].str());
  // Group 4 is the first rdf:li; a list of "A" and "B" gives "A".
  const std::regex list("<" + name + "(\\s[^>]*)?>\\s*<rdf:(Alt|Seq|Bag)>\\s*<rdf:li(\\s[^>]*)?>([^<]*)</rdf:li>");
  if (std::regex_search(xmp, m, list)) return xmlUnescape(m[4].str());
  return std::nullopt;
}

// A PDF date (D:YYYYMMDDHHmmSSOHH'mm') or an XMP date (YYYY-MM-DDThh:mm:ssTZD) as seconds since
// the epoch in UTC, so that the two forms of one instant compare equal; none when unreadable.
std::optional<std::int64_t> dateInstant(std::string_view text, bool pdfForm) {
  std::string digits, zone;
  std::string t(text);
  if (pdfForm) {
    if (t.starts_with("D:")) t = t.substr(2);
  }
  std::size_t i = 0;
  for (; i < t.size() && digits.size() < 14; ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i]))) {
      digits += t[i];
    } else if (pdfForm || (t[i] != '-' && t[i] != 'T' && t[i] != ':')) {
      break;
    }
  }
  // A year is the least that counts as a date: "D:2024" passes and "D:202" does not.
  if (digits.size() < 4) return std::nullopt;
  while (i < t.size() && (t[i] == '.' || std::isdigit(static_cast<unsigned char>(t[i])))) ++i;  // fractions
  // A part that is missing or cut short takes its default, so "D:2024" reads as 1 January 2024,
  // 00:00:00.
  auto part = [&](std::size_t at, std::size_t n, int dflt) {
    return digits.size() >= at + n ? std::stoi(digits.substr(at, n)) : dflt;
  };
  int y = part(0, 4, 0), mo = part(4, 2, 1), d = part(6, 2, 1), h = part(8, 2, 0), mi = part(10, 2, 0),
      se = part(12, 2, 0);
  // Stays 0, meaning UTC, when the text has no zone or ends in "Z". A zone of "+02'00'" yields the
  // digits 0200 and so 7200 seconds.
  std::int64_t offset = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    std::string z;
    for (std::size_t k = i + 1; k < t.size() && z.size() < 4; ++k) {
      if (std::isdigit(static_cast<unsigned char>(t[k]))) z += t[k];
    }
    if (z.size() >= 2) offset = std::stoi(z.substr(0, 2)) * 3600 + (z.size() >= 4 ? std::stoi(z.substr(2, 2)) * 60 : 0);
    if (t[i] == '-') offset = -offset;
  }
  // Days from the civil date (proleptic Gregorian calendar).
  y -= mo <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1
  // falls in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Years start in March here, which puts the leap day last. January is then month 10, with (153 *
  // 10 + 2) / 5 = 306 days before it.
  const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1 January 1970 is day 0: that date has era 4 and doe 135080, and
  // 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + doe - 719468;
  // Local time minus its offset is UTC, so "D:20240501120000+02'00'" and "2024-05-01T10:00:00Z"
  // give the same number.
  return days * 86400 + h * 3600 + mi * 60 + se - offset;
}

// Does every Info entry that PDF/A pairs with an XMP property say what the XMP says?
bool xmpAgreesWithInfo(const std::string& xmp, QPDFObjectHandle info) {
  // Without an Info dictionary there is nothing for the XMP to contradict.
  if (!info.isDictionary()) return true;
  static const struct {
    const char* info;
    const char* xmp;
    bool date;
  } pairs[] = {{"/Title", "dc:title", false},         {"/Author", "dc:creator", false},
               {"/Subject", "dc:description", false}, {"/Keywords", "pdf:Keywords", false},
               {"/Producer", "pdf:Producer", false},  {"/Creator", "xmp:CreatorTool", false},
               {"/CreationDate", "xmp:CreateDate", true}, {"/ModDate", "xmp:ModifyDate", true}};
  for (const auto& p : pairs) {
    QPDFObjectHandle v = info.getKey(p.info);
    // The comparison runs from Info to XMP: an XMP property without its Info entry is no
    // disagreement, but an Info entry without its XMP property is.
    if (v.isNull()) continue;
    if (!v.isString()) return false;
    auto x = xmpProperty(xmp, p.xmp);
    if (!x) return false;
    if (p.date) {
      // Dates are compared as instants, because the two notations differ even for the same moment.
      // One that cannot be read counts as a disagreement.
      auto a = dateInstant(v.getStringValue(), true);
      auto b = dateInstant(*x, false);
      if (!a || !b || *a != *b) return false;
    } else if (v.getUTF8Value() != *x) {
      return false;
    }
  }
  return true;
}

bool fontEmbedded(QPDFObjectHandle font) {
  if (!font.isDictionary()) return false;
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  if (subtype.isName() && subtype.getName() == "/Type3") return true;  // glyphs are content streams
  if (subtype.isName() && subtype.getName() == "/Type0") {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() != 1) return false;
    // A composite font has its font program on its single descendant, so the descendant decides.
    return fontEmbedded(descendants.getArrayItem(0));
  }
  QPDFObjectHandle fd = font.getKey("/FontDescriptor");
  // The font program hangs on the descriptor, so a font without one, such as a standard font left
  // to the viewer, is not embedded.
  if (!fd.isDictionary()) return false;
  // The three keys hold different font formats; one stream among them is enough.
  return fd.getKey("/FontFile").isStream() || fd.getKey("/FontFile2").isStream() || fd.getKey("/FontFile3").isStream();
}

// Every font that the resources (and the forms and patterns drawn with them, to any depth) use is
// embedded.
bool resourcesEmbedFonts(QPDFObjectHandle resources, std::set<QPDFObjGen>& seen, int depth) {
  // Absent resources use no fonts and pass. Beyond depth 32 the answer is false, so nesting too
  // deep to follow leads to a conversion, not to a pass.
  if (!resources.isDictionary() || depth > 32) return depth <= 32;
  QPDFObjectHandle fonts = resources.getKey("/Font");
  if (fonts.isDictionary()) {
    for (auto& [name, font] : fonts.ditems()) {
      if (!fontEmbedded(font)) return false;
      // A Type 3 font draws its glyphs with resources of its own, which may name further fonts.
      if (font.isDictionary() && !resourcesEmbedFonts(font.getKey("/Resources"), seen, depth + 1)) return false;
    }
  }
  for (const char* kind : {"/XObject", "/Pattern"}) {
    QPDFObjectHandle dict = resources.getKey(kind);
    if (!dict.isDictionary()) continue;
    for (auto& [name, obj] : dict.ditems()) {
      // An object met before can be skipped, because the first failure ends the whole walk. This
      // also keeps forms that refer to each other from being followed in a circle.
      if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second) continue;
      // A tiling pattern is a stream and a shading pattern a plain dictionary, so both shapes are
      // accepted.
      QPDFObjectHandle d = obj.isStream() ? obj.getDict() : obj;
      if (d.isDictionary() && !resourcesEmbedFonts(d.getKey("/Resources"), seen, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

// Decides whether ConvertToPDFA may keep the document as it is. The PDF/A-3B declaration alone
// does not suffice: the output profile, the agreement of XMP and Info, and the fonts of pages and
// annotation appearances are checked as well. The first failed check gives false, which costs only
// a conversion.
bool PdfA3BShortcutHolds(QPDF& q) {
  try {
    if (q.isEncrypted()) return false;
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle md = root.getKey("/Metadata");
    if (!md.isStream()) return false;
    // Asks for the data with its filters undone; a stream that qpdf cannot decode throws and ends
    // in the catch below.
    auto buf = md.getStreamData(qpdf_dl_generalized);
    std::string xmp(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    if (!DeclaresPdfA3B(xmp)) return false;
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0) return false;
    bool withProfile = false;
    // One intent with an embedded profile is enough; others may lack it.
    for (auto intent : intents.aitems()) {
      if (intent.isDictionary() && intent.getKey("/DestOutputProfile").isStream()) withProfile = true;
    }
    if (!withProfile) return false;
    if (!xmpAgreesWithInfo(xmp, q.getTrailer().getKey("/Info"))) return false;
    // One set serves all pages, so a form that many pages share is walked once.
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle page : q.getAllPages()) {
      // getAttribute also finds resources that a page inherits from the page tree; the false asks
      // it not to copy shared ones into the page.
      if (!resourcesEmbedFonts(QPDFPageObjectHelper(page).getAttribute("/Resources", false), seen, 0)) return false;
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      for (auto annot : annots.aitems()) {
        QPDFObjectHandle ap = annot.isDictionary() ? annot.getKey("/AP") : QPDFObjectHandle::newNull();
        if (!ap.isDictionary()) continue;
        for (auto& [key, stream] : ap.ditems()) {
          if (stream.isStream() && !resourcesEmbedFonts(stream.getDict().getKey("/Resources"), seen, 1)) return false;
        }
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;  // what cannot be read is converted
  }
}

// ---- representations ----

MetadataRepresentation MetadataRepresentation::From(const model::PdfMetadata& md) {
  MetadataRepresentation r;
  r.ClaimPublicKey = md.ClaimEncryptionPublicKey;
  r.ClaimPrivateKey = md.ClaimEncryptionPrivateKey;
  // The single Hash is the Keccak-256 value of the whole document, while the loop below carries
  // over the complete list with source and algorithm.
  r.Hash = md.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  for (const auto& h : md.Hashes) r.Hashes.push_back({h.Source, h.Algorithm, h.Value});
  r.DigitalArchiveURI = md.DocumentOptions.DigitalArchiveOptions.Uri;
  r.Salt = md.Salt;
  return r;
}

bool DeclaresPdfA3B(std::string_view xmp) {
  // Either attribute form (pdfaid:part="3") or element form (<pdfaid:part>3</pdfaid:part>).
  static const std::regex part(R"(pdfaid:part\s*(=\s*["']\s*3\s*["']|>\s*3\s*<))");
  // Case is ignored here, so a conformance of "b" passes as "B".
  static const std::regex conf(R"(pdfaid:conformance\s*(=\s*["']\s*B\s*["']|>\s*B\s*<))", std::regex::icase);
  std::string s(xmp);
  // The two properties are searched for separately, so they may come in either order and in
  // different forms. Part 3 with conformance "A" is rejected.
  return std::regex_search(s, part) && std::regex_search(s, conf);
}

// ---- defaultProcessor ----

Result<std::shared_ptr<const Processor>> NewProcessor() {
  return std::shared_ptr<const Processor>(std::make_shared<const defaultProcessor>());
}

Result<Document> defaultProcessor::AddMetadata(std::istream& document, std::string_view link,
                                               std::string_view keyHex) const {
  auto bytes = restOf(document);
  if (!bytes) return fail(bytes.error());
  // What moves is the shared pointer, so the bytes of an in-memory input reach the writer without
  // a copy.
  auto out = writer::AddMetadata(Context::Background(), std::move(*bytes), link, keyHex);
  if (!out) return fail(out.error());
  return newDocument(std::move(*out));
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

Result<model::Hashes> defaultProcessor::Hash(std::istream& document) const {
  // The stored hashes cover all the bytes, so they answer only for a good stream standing at its
  // start.
  if (auto* mem = dynamic_cast<MemoryDocument*>(&document); mem != nullptr && document &&
                                                           document.tellg() == std::streampos(0)) {
    // Read to its end, as a stream that is hashed is.
    document.seekg(0, std::ios::end);
    // A caller must clear these bits before reading again, as rewind() does.
    document.setstate(std::ios::eofbit | std::ios::failbit);
    return mem->hashes();
  }
  return reader::Hash(document);
}

namespace {
// The metadata of a document in memory, parsed in place; without its hashes.
Result<model::PdfMetadata> metadataInPlace(const MemoryDocument& mem) {
  // Parsing uses the shared bytes, so the position of the stream neither matters nor changes.
  auto read = reader::ReadPdf(mem.shared());
  if (!read) return fail(read.error());
  return reader::ExtractTessellariumMetadata(read->info);
}
}  // namespace

Result<model::PdfMetadata> defaultProcessor::GetMetadata(std::istream& document) const {
  // Just an initial value; both branches below replace it.
  Result<model::PdfMetadata> md = fail("no metadata");
  if (auto* mem = dynamic_cast<MemoryDocument*>(&document)) {
    // The hashes of its bytes are computed once however often it is asked.
    md = metadataInPlace(*mem);
    if (!md) return fail(md.error());
    md->Hashes = mem->hashes();
  } else {
    md = reader::ExtractTessellariumMetadataFromDocument(document);
  }
  if (!md) return fail(md.error());
  // The rewind happens on success only. After a failed read the stream stays where that read left
  // it.
  if (auto r = rewind(document); !r) return fail(r.error());
  return md;
}

Result<model::PdfMetadata> defaultProcessor::GetMetadataHashingAhead(std::istream& document) const {
  auto* mem = dynamic_cast<MemoryDocument*>(&document);
  if (mem == nullptr) return GetMetadata(document);
  // Started before the parsing so that both run at once. The metadata comes back without the
  // hashes; a later call of hashes() waits for this thread if it is still busy.
  mem->HashAhead();
  auto md = metadataInPlace(*mem);
  if (!md) return fail(md.error());
  if (auto r = rewind(document); !r) return fail(r.error());
  return md;
}

Result<bool> defaultProcessor::WasProcessed(std::istream& document) const {
  // The whole document is read (a PDF is found from its start, wherever the stream stands);
  // the stream is left at its end.
  auto bytes = wholeOf(document);
  if (!bytes) return fail(bytes.error());
  // Tested before parsing, so that input without a header gets the fixed message instead of a
  // parser error.
  if (!hasVersionHeader(**bytes)) {
    log::Error(Context::Background(),
               fmt::format("[processor][WasProcessed] {} | Pdf Library err: {}", kUnprocessable, "version not found"));
    return fail(kUnprocessable);
  }
  auto read = reader::ReadPdf(std::move(*bytes));
  if (!read) return fail(read.error());
  return reader::HasTessellariumSalt(read->info);
}

Result<Document> defaultProcessor::PrepareForPAdES(const Context& ctx, const api::User& user, std::istream& document,
                                                   std::string_view link, const PrepareParams& params) const {
  model::SignaturePlacement placement;
  std::optional<model::DigitalTwinQROptions> qrPlacement;
  // A signature page takes precedence over Placeholder, and it leaves qrPlacement empty; the other
  // two placements pass on DigitalTwinOptions.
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
  auto bytes = restOf(document);
  if (!bytes) return fail(bytes.error());
  auto prepared = writer::PrepareForSigning(ctx, std::move(*bytes), opts);
  if (!prepared) return fail(prepared.error());
  Document out = newDocument(std::move(*prepared));
  // Conversion comes after preparation and takes the prepared document as its input.
  if (!params.PdfA) return out;
  return ConvertToPDFA(ctx, *out, params.UseGS);
}

Result<Document> defaultProcessor::Process(const Context& ctx, std::istream& document, std::istream* templ,
                                           const std::map<std::string, std::string>& replacements,
                                           std::string_view link, bool addQR, bool pdfA, std::string_view keyHex,
                                           bool useGS) const {
  // Errors from reading either stream and from the writer are all collected here, so that they get
  // the same prefix below.
  Result<writer::PreparedDocument> processed = fail("not processed");
  if (auto bytes = restOf(document); !bytes) {
    processed = fail(bytes.error());
  } else if (templ != nullptr) {
    std::vector<reader::Replacement> list;
    // A std::map is walked in key order, so the list is sorted by placeholder whatever order the
    // caller inserted them in.
    for (const auto& [placeholder, replacement] : replacements) list.push_back({placeholder, replacement});
    auto t = restOf(*templ);
    processed = t ? writer::AddMetadataAndWatermark(ctx, std::move(*bytes), std::move(*t), list, link, addQR, keyHex)
                  : Result<writer::PreparedDocument>(fail(t.error()));
  } else {
    // Without a template, replacements and addQR are not used.
    processed = writer::AddMetadata(ctx, std::move(*bytes), link, keyHex);
  }
  if (!processed) return fail(errorf("unable to process document: {}", processed.error().text()));
  Document out = newDocument(std::move(*processed));
  if (!pdfA) return out;
  return ConvertToPDFA(ctx, *out, useGS);
}

Result<Document> defaultProcessor::ConvertToPDFA(const Context& ctx, std::istream& document, bool useGS) const {
  // This path converts unconditionally, without looking at whether the document already complies.
  if (useGS) {
    auto out = ghostscript::MakePDFA(ctx, document);
    if (!out) return fail(out.error());
    return newDocument(std::move(*out));
  }
  // Noted before the reader moves the stream. A failed stream gives -1, and the start of the
  // document is then used in its place.
  auto start = document.tellg();
  auto opened = reader::CreatePdfReader(document);
  if (!opened) return fail(errorf("failed to create pdf reader: {}", opened.error()));
  if (PdfA3BShortcutHolds(opened->qpdf())) {
    log::Info(ctx, "Document is already compliant with PDF/A-3B");
    document.clear();
    document.seekg(start == std::streampos(-1) ? std::streampos(0) : start);
    if (!document) return fail(errorf("failed to rewind pdf reader: {}", Err::text("unable to seek")));
    // The caller gets a new document even when nothing was converted, so it owns the result on
    // every successful path.
    return newDocument(*opened->bytes());
  }
  auto converted = ghostscript::MakePDFA3B(ctx, *opened->bytes());
  if (!converted) return fail(errorf("failed to write converted pdf document: {}", converted.error()));
  log::Info(ctx, "Document converted to PDF/A-3B");
  return newDocument(std::move(*converted));
}

Result<int> PdfPageCount(std::istream& document) {
  auto opened = reader::CreatePdfReader(document);
  // The count or the read error is held while the stream goes back; a failed rewind is returned in
  // place of either.
  Result<int> pages = opened ? opened->pageCount() : Result<int>(fail(opened.error()));
  if (auto r = rewind(document); !r) return fail(r.error());
  return pages;
}

Result<void> ValidatePlaceholderExists(const Context& ctx, std::istream& document, std::string_view name) {
  // An empty name asks for no placeholder, so the stream is not touched.
  if (name.empty()) return {};
  struct Rewind {
    const Context& ctx;
    std::istream& s;
    // Runs on every return from here on. The result is already settled by then, so a failed rewind
    // can only be logged.
    ~Rewind() {
      if (auto r = rewind(s); !r) log::Warn(ctx, "failed to reset document position", log::ErrorAttr(r.error()));
    }
  } rewindAtEnd{ctx, document};

  defaultProcessor p;
  auto processed = p.WasProcessed(document);
  if (!processed) return fail(errorf("failed to check document status: {}", processed.error()));
  // WasProcessed left the stream at its end, so it goes back before it is read again.
  if (auto r = rewind(document); !r) return fail(r.error());
  if (*processed) {
    auto md = p.GetMetadata(document);
    if (!md) return fail(errorf("failed to get document metadata: {}", md.error()));
    log::Debug(ctx, "Validating placeholder in prepared document", log::String("requestedPlaceholder", name));
    // In a prepared document the placeholders are looked up in the stored metadata; otherwise the
    // empty signature fields of the PDF are searched below.
    const auto& positions = md->DocumentOptions.PlaceholderPositions;
    if (positions.contains(std::string(name))) return {};
    std::string names;
    // Names are joined by single spaces, so two of them appear as "[a b]" in the error.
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
