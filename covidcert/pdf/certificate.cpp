/*
 * Turns the JSON body of a vaccination certificate and a QR code PNG into an encrypted PDF.
 * NewCertificate picks the kind by the member "v"; readVaccination then checks the data and copies
 * it into fields ready for display, and the PNG is decoded last. CheckCertificate runs the same
 * reading without an image. Generate works from what was read: it first lays out the blocks on
 * page builders, then builds these into a new QPDF, adds the document information, sets the
 * encryption and writes to memory. Failures travel as Result, and exceptions raised while writing
 * are turned into one.
 */
#include "covidcert/pdf/certificate.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "covidcert/dgcschema/dgcschema.hpp"
#include "pdf/writer/page.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::covidcert::pdf {

const Err ErrCertificateTypeNotSupported = Err::marker("certificate type not supported");

namespace writer = tess::pdf::writer;

namespace {

// Keyed by locale, then by text key. The keys must match those used in Generate, because tr()
// prints the key itself when it finds no text.
constexpr std::string_view kTranslation = R"({
  "en": {
    "document_title": "Swiss COVID-19 Vaccination Certificate",
    "personal_data_title": "Personal data",
    "personal_data_name_label": "Name, firstname:",
    "personal_data_date_of_birth_label": "Date of birth:",
    "vaccination_title": "Vaccination",
    "vaccination_disease_targeted_label": "Disease targeted:",
    "vaccination_vaccine_label": "Vaccine:",
    "vaccination_vaccine_medical_product_label": "Vaccine medical product:",
    "vaccination_manufacturer_label": "Manufacturer:",
    "vaccination_date_label": "Vaccination date:",
    "vaccination_country_label": "Vaccination country:",
    "vaccination_issuer_label": "Issuer:",
    "vaccination_certificate_id": "Certificate ID:",
    "certificate_title": "Certificate"
  }
})";

// A4 portrait in points; margins of a tenth of the width.
constexpr double kPageWidth = 210.0 / 25.4 * 72.0;
constexpr double kPageHeight = 297.0 / 25.4 * 72.0;
// About 59.5 points. Only the bottom edge uses it: blocks must end by 841.9 - 59.5 = 782.4. The
// left edge of the text is a fixed 40.
constexpr double kMargin = kPageWidth / 10;
// Where a block moved to a further page starts.
constexpr double kContinuationTop = 40;

constexpr double kTitleSize = 20;
constexpr double kBlockTitleSize = 16;
constexpr double kRowSize = 12;
// Distance from the labels to the values, so values start at x = 40 + 160 = 200.
constexpr double kValueOffset = 160;
constexpr double kQRWidth = 150;

const writer::Rgba kBlack{0, 0, 0, 255};

// A plain calendar day with no time zone, so the printed day can't shift. 1979-04-14 is shown as
// 14.04.1979.
struct Date {
  int year = 0, month = 0, day = 0;
  std::string Display() const { return fmt::format("{:02}.{:02}.{:04}", day, month, year); }
};

// YYYY-MM-DD with a day that the month has.
Result<Date> parseDate(const nlohmann::json& v, std::string_view field) {
  // An absent member arrives here as JSON null and gets this error too.
  if (!v.is_string()) return fail(fmt::format("'{}' is not a date text", field));
  const std::string& s = v.get_ref<const std::string&>();
  auto bad = [&] { return fail(fmt::format("parsing time \"{}\" as \"YYYY-MM-DD\": not a valid date", s)); };
  // The length comes first: it makes the fixed indexes and the substr calls below valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return bad();
  // Digits are checked by hand because std::stoi would accept a sign or leading blanks and would
  // throw on letters.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return bad();
  }
  Date d{std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2))};
  if (d.month < 1 || d.month > 12 || d.day < 1) return bad();
  // ok() knows the month lengths and leap years: 2021-02-30 is refused, 2024-02-29 passes.
  auto ymd = std::chrono::year(d.year) / std::chrono::month(unsigned(d.month)) / std::chrono::day(unsigned(d.day));
  if (!ymd.ok()) return bad();
  return d;
}

// A missing member and one of another type give the same error. An empty text is accepted.
Result<std::string> text(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return fail(fmt::format("'{}' is not a text", key));
  return it->get<std::string>();
}

// A whole number of doses, the fraction dropped.
Result<int> count(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return fail(fmt::format("'{}' is not a number", key));
  double v = std::trunc(it->get<double>());
  // Tested before the cast, since converting a double that doesn't fit an int is undefined.
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(v >= -1e6 && v <= 1e6)) return fail(fmt::format("'{}' is out of range", key));
  return int(v);
}

// One dose as it is printed: the first four members hold display texts, not the codes from the
// data.
struct vaccinationData {
  std::string diseaseTargeted, vaccine, vaccineMedicalProduct, manufacturer;
  int doseNumber = 0, totalDoseNumber = 0;
  Date vaccinationDate;
  std::string vaccinationCountry, issuer, certificateId;
};

struct baseCertificate {
  CertificateType type;
  nlohmann::json data;
  std::string qrPNG;
  std::map<std::string, std::string> translation;
  writer::StdFont titleFont = writer::StdFont::HelveticaBold;
  writer::StdFont labelFont = writer::StdFont::HelveticaBold;
  writer::StdFont regularFont = writer::StdFont::Helvetica;
  std::string familyName, givenName;
  Date dateOfBirth;
  // Holds plain pointers to the clock and the random source, which Generate uses, so both must
  // outlive the certificate's last Generate call.
  Options opts;

  std::string tr(const std::string& key) const {
    auto it = translation.find(key);
    return it == translation.end() ? key : it->second;
  }

  Result<void> loadTranslation(std::string_view json, const std::string& locale) {
    // With exceptions switched off, a syntax error gives a discarded value, which the next line
    // turns into an error.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("translation is not a JSON object");
    auto it = j.find(locale);
    if (it == j.end() || !it->is_object()) {
      return fail(fmt::format("locale '{}' doesn't exist in given translation json", locale));
    }
    // Cleared only after the checks, so a failed load leaves the earlier table in place.
    translation.clear();
    for (const auto& [k, v] : it->items()) {
      // Entries that aren't text are skipped; tr() then falls back to their key.
      if (v.is_string()) translation[k] = v.get<std::string>();
    }
    return {};
  }

  // The document information of this document (nothing shared between documents).
  void addMetadata(QPDF& q) const {
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    // Cut to whole seconds, because %S would otherwise print fractions and spoil the date format
    // below.
    auto now = std::chrono::floor<std::chrono::seconds>(opts.clock->Now());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("COVID-19 Vaccination Certificate"));
    info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString("Test"));
    // UTC, marked by the Z: 1700000000 seconds after the epoch becomes D:20231114221320Z.
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(fmt::format("D:{:%Y%m%d%H%M%S}Z", now)));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(opts.creator));
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(
                                     fmt::format("{} - PDF library v{}", opts.creator, QPDF::QPDFVersion())));
    // The trailer refers to the information dictionary as an indirect object, as the PDF format
    // requires.
    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
  }
};

// Reads what doesn't depend on the kind of certificate: the name and the date of birth. The
// translation is still empty afterwards and must be loaded before anything is drawn.
Result<baseCertificate> newBaseCertificate(CertificateType type, const nlohmann::json& data, Options opts) {
  baseCertificate b;
  b.type = std::move(type);
  b.data = data;
  b.opts = std::move(opts);
  auto nam = data.find("nam");
  if (nam == data.end() || !nam->is_object()) return fail("'nam' is not an object");
  // Either name part may be absent; it is shown empty then.
  if (auto fn = nam->find("fn"); fn != nam->end() && fn->is_string()) b.familyName = fn->get<std::string>();
  // A name part that isn't text counts as absent and raises no error.
  if (auto gn = nam->find("gn"); gn != nam->end() && gn->is_string()) b.givenName = gn->get<std::string>();
  auto dob = data.find("dob");
  // Null stands in for a missing member, so parseDate reports it and the end iterator is never
  // dereferenced.
  auto d = parseDate(dob == data.end() ? nlohmann::json() : *dob, "dob");
  if (!d) return fail(d.error());
  b.dateOfBirth = *d;
  return b;
}

// Filled by readVaccination and NewVaccinationCertificate. Generate is const and makes its own
// pages and QPDF on each call, so no drawing state is left behind in the certificate.
class vaccinationCertificate final : public Certificate {
 public:
  baseCertificate base;
  std::vector<vaccinationData> vaccinations;
  writer::Image qr;

  Result<std::string> Generate() const override;

 private:
  // The pages drawn so far; the last one is current. It needs a first page before page() may be
  // called.
  struct Layout {
    std::vector<writer::PageBuilder> pages;
    // Good only until place() adds a page, since the vector may then move its elements. Callers
    // therefore ask again for each drawing.
    writer::PageBuilder& page() { return pages.back(); }
    // Starts a block of `height` at y, or at the top of a further page when it would run past
    // the bottom margin; returns where it starts.
    double place(double y, double height) {
      // With the limit of 782.4, a block of 180 at 600 ends at 780 and stays, while one at 800
      // moves. A block already at the top isn't moved, since a further page would give it no more
      // room.
      if (y + height > kPageHeight - kMargin && y > kContinuationTop) {
        pages.emplace_back(kPageWidth, kPageHeight);
        return kContinuationTop;
      }
      return y;
    }
  };
  // Takes finished text, unlike row(), which takes a label key and translates it: the vaccination
  // title has the dose numbers appended.
  void blockTitle(Layout& l, double y, const std::string& t) const {
    l.page().Text(40, y, t, base.titleFont, kBlockTitleSize, kBlack);
  }
  void row(Layout& l, double y, const std::string& labelKey, const std::string& value) const {
    l.page().Text(40, y, base.tr(labelKey), base.labelFont, kRowSize, kBlack);
    l.page().Text(40 + kValueOffset, y, value, base.regularFont, kRowSize, kBlack);
  }
};

Result<std::string> vaccinationCertificate::Generate() const {
  Layout l;
  l.pages.emplace_back(kPageWidth, kPageHeight);
  l.page().Text(40, 40, base.tr("document_title"), base.titleFont, kTitleSize, kBlack);

  blockTitle(l, 100, base.tr("personal_data_title"));
  row(l, 130, "personal_data_name_label", base.familyName + ", " + base.givenName);
  row(l, 150, "personal_data_date_of_birth_label", base.dateOfBirth.Display());
  // Top of the last row drawn so far; the next block's position is counted from here.
  double end = 150;

  for (const auto& v : vaccinations) {
    // place() must run before the block is drawn, because it may change the current page. The
    // height is the offset of the last row, 170, plus its text size, so a dose is never split over
    // two pages. The first dose gets a gap of 40, later ones 30: doses start at 190, 390 and 590.
    double y = l.place(end + (&v == &vaccinations.front() ? 40 : 30), 170 + kRowSize);
    blockTitle(l, y, fmt::format("{} {}/{}", base.tr("vaccination_title"), v.doseNumber, v.totalDoseNumber));
    row(l, y + 30, "vaccination_disease_targeted_label", v.diseaseTargeted);
    row(l, y + 50, "vaccination_vaccine_label", v.vaccine);
    row(l, y + 70, "vaccination_vaccine_medical_product_label", v.vaccineMedicalProduct);
    row(l, y + 90, "vaccination_manufacturer_label", v.manufacturer);
    row(l, y + 110, "vaccination_date_label", v.vaccinationDate.Display());
    row(l, y + 130, "vaccination_country_label", v.vaccinationCountry);
    row(l, y + 150, "vaccination_issuer_label", v.issuer);
    row(l, y + 170, "vaccination_certificate_id", v.certificateId);
    end = y + 170;
  }

  // Keeps the image's proportions at the fixed width; a square code is 150 high.
  double qrHeight = kQRWidth * double(qr.height) / double(qr.width);
  // Title and code move together: the image starts 30 below the title, hence the 30 in the height.
  double y = l.place(end + 40, 30 + qrHeight);
  blockTitle(l, y, base.tr("certificate_title"));
  // The image's right edge lies 190 - 150 = 40 from the page edge, matching the 40 on the left.
  l.page().DrawImage(qr, kPageWidth - 190, y + 30, kQRWidth, qrHeight, "qr");

  try {
    QPDF q;
    q.emptyPDF();
    writer::ResourcePool pool(q);
    QPDFPageDocumentHelper pages(q);
    for (const auto& p : l.pages) {
      auto built = p.Build(pool);
      if (!built) return fail(built.error());
      // False appends the page at the end, which keeps the layout's order.
      pages.addPage(QPDFPageObjectHelper(*built), false);
    }
    base.addMetadata(q);
    QPDFWriter w(q);
    // Output target and encryption have to be set before write(), and the buffer can be fetched
    // only after it.
    w.setOutputMemory();
    if (auto r = writer::addEncryption(w, *base.opts.random); !r) return fail(r.error());
    w.write();
    auto buf = w.getBufferSharedPointer();
    // Built with an explicit length, as PDF bytes may contain zeros.
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    return fail(fmt::format("writing certificate PDF: {}", e.what()));
  }
}

}  // namespace

std::string_view TranslationJSON() { return kTranslation; }

Result<std::unique_ptr<Certificate>> NewCertificate(const nlohmann::json& data, std::string qrPNG, Options opts) {
  // Only the presence of "v" decides here; whether it is a list of valid entries is checked in
  // readVaccination.
  if (data.is_object() && data.contains("v")) return NewVaccinationCertificate(data, std::move(qrPNG), std::move(opts));
  return fail(ErrCertificateTypeNotSupported);
}

namespace {

// Everything of a vaccination certificate but its QR code.
Result<std::unique_ptr<vaccinationCertificate>> readVaccination(const nlohmann::json& data, Options opts) {
  if (!data.is_object()) return fail("certificate data is not an object");
  auto base = newBaseCertificate(kVaccination, data, std::move(opts));
  if (!base) return fail(base.error());
  auto c = std::make_unique<vaccinationCertificate>();
  c->base = std::move(*base);
  if (auto r = c->base.loadTranslation(kTranslation, "en"); !r) return fail(r.error());

  const nlohmann::json& group = data["v"];
  if (!group.is_array()) return fail("'v' is not a list");
  // The first bad entry ends the reading with its error. An empty list passes and gives a PDF
  // without dose blocks, the QR code block then starting at 190.
  for (const auto& e : group) {
    if (!e.is_object()) return fail("vaccination entry is not an object");
    vaccinationData v;
    auto dt = parseDate(e.contains("dt") ? e["dt"] : nlohmann::json(), "dt");
    if (!dt) return fail(dt.error());
    v.vaccinationDate = *dt;
    // Pairs each coded member with its value set and the field that receives the display text. A
    // code that doesn't resolve refuses the whole certificate. The pointers lead into v, so v is
    // moved into the list only after they have been used.
    struct Coded {
      const char* key;
      dgcschema::ValueSetName set;
      std::string* out;
    } coded[] = {{"tg", dgcschema::kDiseaseAgentTargeted, &v.diseaseTargeted},
                 {"vp", dgcschema::kVaccineProphylaxis, &v.vaccine},
                 {"mp", dgcschema::kVaccineMedicinalProduct, &v.vaccineMedicalProduct},
                 {"ma", dgcschema::kVaccineMahManf, &v.manufacturer}};
    for (const auto& c2 : coded) {
      auto code = text(e, c2.key);
      if (!code) return fail(code.error());
      auto display = dgcschema::ResolveValue(*code, c2.set);
      if (!display) return fail(display.error());
      *c2.out = std::move(*display);
    }
    auto dn = count(e, "dn");
    if (!dn) return fail(dn.error());
    auto sd = count(e, "sd");
    if (!sd) return fail(sd.error());
    v.doseNumber = *dn;
    v.totalDoseNumber = *sd;
    // These are printed as they stand, without a value set. The first element spells out
    // std::pair, which fixes the type for the other two.
    for (auto [key, out] : {std::pair{"co", &v.vaccinationCountry}, {"is", &v.issuer}, {"ci", &v.certificateId}}) {
      auto t = text(e, key);
      if (!t) return fail(t.error());
      *out = std::move(*t);
    }
    c->vaccinations.push_back(std::move(v));
  }
  return c;
}

}  // namespace

Result<std::unique_ptr<Certificate>> NewVaccinationCertificate(const nlohmann::json& data, std::string qrPNG,
                                                               Options opts) {
  // The data is checked before the image, so with both bad the caller gets the data's error.
  auto c = readVaccination(data, std::move(opts));
  if (!c) return fail(c.error());
  auto img = writer::DecodeImage(qrPNG);
  if (!img) return fail(img.error());
  (*c)->qr = std::move(*img);
  (*c)->base.qrPNG = std::move(qrPNG);
  return std::unique_ptr<Certificate>(std::move(*c));
}

Result<void> CheckCertificate(const nlohmann::json& data) {
  if (!data.is_object() || !data.contains("v")) return fail(ErrCertificateTypeNotSupported);
  // Default options are enough, since reading only stores the clock and random source and never
  // calls them.
  auto c = readVaccination(data, Options{});
  if (!c) return fail(c.error());
  return {};
}

}  // namespace tess::covidcert::pdf
