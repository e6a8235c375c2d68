/*
 * Tests the certificate PDF from outside: bodies built by person() and dose() go through
 * NewCertificate and Generate, and the resulting bytes are examined. Encryption and syntax are
 * read with the qpdf command, word positions with pdftotext, and the document information through
 * the QPDF library. The two command line tools must therefore be on the path. Files for them live
 * in a Scratch directory that goes away with the test.
 */
#include "covidcert/pdf/certificate.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/chrono.h>

#include "covidcert/dgcschema/dgcschema.hpp"
#include "covidcert/testutil_test.hpp"
#include "pdf/writer/qr.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::covidcert::pdf {
namespace {

namespace fs = std::filesystem;

// Dose numbers go in as floating point, so the tests also cover their conversion to the whole
// numbers printed in the title.
nlohmann::json dose(int dn, int sd, std::string dt = "2021-04-21") {
  return {{"tg", "840539006"}, {"vp", "1119349007"}, {"mp", "EU/1/20/1528"}, {"ma", "ORG-100030215"},
          {"dn", double(dn)},  {"sd", double(sd)},   {"dt", dt},             {"co", "CH"},
          {"is", "Bundesamt fur Gesundheit (BAG)"}, {"ci", "urn:uvci:01:CH:2987CC9617DD5593806D4285"}};
}

// A valid body with the given number of doses. The total is at least 2, so a single dose is titled
// 1/2, and three doses run from 1/3 to 3/3.
nlohmann::json person(int doses) {
  nlohmann::json d = {{"ver", "1.0.0"},
                      {"nam", {{"fn", "Muster"}, {"gn", "Hans"}, {"fnt", "MUSTER"}, {"gnt", "HANS"}}},
                      {"dob", "1979-04-14"}};
  d["v"] = nlohmann::json::array();
  for (int i = 1; i <= doses; ++i) d["v"].push_back(dose(i, std::max(doses, 2)));
  return d;
}

// Makes a real PNG, because NewCertificate decodes it. The text inside the code isn't compared
// with the data, so a short one will do.
std::string qrPNG(std::string_view text) {
  auto img = tess::pdf::writer::QRCodeImage(text, 300, {0, 0, 0, 255});
  EXPECT_TRUE(img.has_value());
  auto png = tess::pdf::writer::EncodePNG(*img);
  EXPECT_TRUE(png.has_value());
  return *png;
}

// A directory for one test, named after the process and the test so that parallel runs don't share
// files. Create it inside a running test: current_test_info() is null elsewhere.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / fs::path("covidcert-pdf-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  // Runs on a failed ASSERT too, as that just returns from the test body.
  ~Scratch() { fs::remove_all(dir); }
  fs::path write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool opens it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
};

// Gives the command's standard output only; its error output and exit status are not reported.
// When the command can't be run the result is empty and the callers' expectations fail. The
// command passes through the shell, so callers put paths in single quotes.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A word of pdftotext -bbox output: page number (1-based), its text and its top edge.
struct Word {
  int page;
  double xMin, yMin;
  std::string text;
};

// Reads the words in the order pdftotext prints them. Coordinates are in points from the top left
// corner, so they compare directly with the layout's numbers.
std::vector<Word> words(const fs::path& pdf) {
  std::string html = run("pdftotext -bbox '" + pdf.string() + "' -");
  std::vector<Word> out;
  int page = 0;
  std::regex pageRe("<page ");
  std::regex wordRe(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="[0-9.]+">([^<]*)</word>)re");
  std::istringstream in(html);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // A page element comes before its words, so counting it first gives them the right 1-based
    // number.
    if (std::regex_search(line, pageRe)) ++page;
    if (std::regex_search(line, m, wordRe)) out.push_back({page, std::stod(m[1]), std::stod(m[2]), m[3]});
  }
  return out;
}

// The first word `text` at or after index `from`.
const Word* find(const std::vector<Word>& ws, const std::string& text, std::size_t from = 0) {
  for (std::size_t i = from; i < ws.size(); ++i) {
    // Points into ws, which lets the Layout test turn a hit back into an index by subtracting
    // ws.data().
    if (ws[i].text == text) return &ws[i];
  }
  return nullptr;
}

TEST(CertificatePDF, RefusesWhatHasNoLayoutOrCannotBeShown) {
  auto png = qrPNG("HC1:X");
  // A body without the member "v", so no layout exists for it.
  auto test = nlohmann::json::parse(testutil::readFile(testutil::dataDir() / "dcc-schema" / "test-naa.json"));
  auto r = NewCertificate(test, png);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCertificateTypeNotSupported));
  EXPECT_EQ(r.error().text(), "certificate type not supported");
  EXPECT_FALSE(CheckCertificate(test).has_value());

  // Each change spoils one member of an otherwise valid body with two doses. NewCertificate and
  // CheckCertificate must both refuse it with the same text, so that the early check agrees with
  // the real one. Changing the second dose in one case shows that reading goes past the first.
  struct Case {
    std::string what;
    std::function<void(nlohmann::json&)> change;
    std::string error;
  } cases[] = {
      {"tg unknown", [](auto& d) { d["v"][0]["tg"] = "1"; }, "value not found"},
      {"ma unknown", [](auto& d) { d["v"][1]["ma"] = "ORG-0"; }, "value not found"},
      {"dt no date", [](auto& d) { d["v"][0]["dt"] = "2021-02-30"; },
       "parsing time \"2021-02-30\" as \"YYYY-MM-DD\": not a valid date"},
      {"dob no date", [](auto& d) { d["dob"] = "14.04.1979"; },
       "parsing time \"14.04.1979\" as \"YYYY-MM-DD\": not a valid date"},
      {"dn missing", [](auto& d) { d["v"][0].erase("dn"); }, "'dn' is not a number"},
      {"dn huge", [](auto& d) { d["v"][0]["dn"] = 1e300; }, "'dn' is out of range"},
      {"ci no text", [](auto& d) { d["v"][0]["ci"] = 7; }, "'ci' is not a text"},
      {"nam no object", [](auto& d) { d["nam"] = "Hans"; }, "'nam' is not an object"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so changes don't add up.
    auto d = person(2);
    c.change(d);
    auto cert = NewCertificate(d, png);
    ASSERT_FALSE(cert.has_value()) << c.what;
    EXPECT_EQ(cert.error().text(), c.error) << c.what;
    auto check = CheckCertificate(d);
    ASSERT_FALSE(check.has_value()) << c.what;
    EXPECT_EQ(check.error().text(), c.error) << c.what;
  }
  // The data is good here, so the refusal comes from decoding the image.
  EXPECT_FALSE(NewCertificate(person(1), "not a png").has_value());
}

TEST(CertificatePDF, ProtectedPrintableNotModifiable) {
  Scratch s;
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  // The random source is left at its default; only the creator and the clock are fixed, as they
  // appear in the expectations below.
  auto cert = NewCertificate(person(1), qrPNG("HC1:X"), Options{"Example Org (https://org.example)", &clock});
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  auto doc = (*cert)->Generate();
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  auto file = s.write("c.pdf", *doc);
  std::string enc = run("qpdf --show-encryption '" + file.string() + "'");
  EXPECT_NE(enc.find("R = 3"), std::string::npos) << enc;
  // The permissions are a signed bit mask, -1 with the refused bits cleared: 8 for changes, 32 for
  // annotations, 256 for forms, 1024 for assembly, and the two lowest bits, 1 and 2, which are
  // reserved. That is -1 - 1323 = -1324.
  EXPECT_NE(enc.find("P = -1324"), std::string::npos) << enc;
  for (const char* line : {"extract for accessibility: allowed", "extract for any purpose: allowed",
                           "print low resolution: allowed", "print high resolution: allowed",
                           "modify document assembly: not allowed", "modify forms: not allowed",
                           "modify annotations: not allowed", "modify other: not allowed",
                           "modify anything: not allowed", "User password = "}) {
    EXPECT_NE(enc.find(line), std::string::npos) << line << "\n" << enc;
  }
  EXPECT_NE(run("qpdf --check '" + file.string() + "'").find("No syntax or stream encoding errors"), std::string::npos);

  // The document information is this document's own.
  QPDF q;
  // No password is given, so this also shows that the file opens without one. QPDF reads from the
  // buffer as needed, so doc must outlive q.
  q.processMemoryFile("c.pdf", doc->data(), doc->size());
  auto info = q.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "COVID-19 Vaccination Certificate");
  EXPECT_EQ(info.getKey("/Author").getUTF8Value(), "Test");
  EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), "D:20231114221320Z");
  EXPECT_EQ(info.getKey("/Creator").getUTF8Value(), "Example Org (https://org.example)");
  EXPECT_EQ(info.getKey("/Producer").getUTF8Value(),
            "Example Org (https://org.example) - PDF library v" + QPDF::QPDFVersion());
  // Base-14 fonts, not embedded.
  QPDFObjectHandle page = q.getAllPages()[0];
  auto fonts = page.getKey("/Resources").getKey("/Font");
  for (const auto& k : fonts.getKeys()) EXPECT_FALSE(fonts.getKey(k).hasKey("/FontDescriptor"));
}

// Certificates made at the same time each carry their own creation date.
TEST(CertificatePDF, ConcurrentDocumentsKeepTheirOwnInformation) {
  auto png = qrPNG("HC1:X");
  std::vector<std::unique_ptr<FakeClock>> clocks;
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed
  // and the vector never moves.
  std::vector<std::string> docs(8);
  for (int i = 0; i < 8; ++i) {
    // Whole days after the epoch, 365 apart for each clock, so the expected time of day is 000000.
    // The first is day 10950, 1999-12-25.
    clocks.push_back(std::make_unique<FakeClock>(std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * (30 + i)))));
  }
  {
    // The jthreads join when this vector leaves the enclosing scope, so all documents are finished
    // before the checks below read them.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto cert = NewCertificate(person(2), png, Options{"Org " + std::to_string(i), clocks[std::size_t(i)].get()});
        // A failure leaves the text empty, and the main thread reports it.
        if (cert) docs[std::size_t(i)] = (*cert)->Generate().value_or("");
      });
    }
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(docs[std::size_t(i)].empty()) << i;
    QPDF q;
    q.processMemoryFile("c.pdf", docs[std::size_t(i)].data(), docs[std::size_t(i)].size());
    auto info = q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Creator").getUTF8Value(), "Org " + std::to_string(i));
    auto day = std::chrono::floor<std::chrono::days>(clocks[std::size_t(i)]->Now());
    EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), fmt::format("D:{:%Y%m%d}000000Z", day)) << i;
  }
}

// Block positions for one, two and three doses: the third dose's certificate block does not
// fit below it and moves to a second page.
TEST(CertificatePDF, Layout) {
  Scratch s;
  // Tops follow from the layout: personal data ends at 150, so the first dose starts at 190. Each
  // dose's last row is 170 lower and the next starts 30 after that: 390, then 590. The certificate
  // block follows 40 after the last row: 360 + 40 = 400, 560 + 40 = 600, and 760 + 40 = 800, which
  // is too low and becomes 40 on page 2.
  struct Case {
    int doses;
    std::vector<double> blocks;
    double certificate;
    int certificatePage;
  } cases[] = {
      {1, {190}, 400, 1},
      {2, {190, 390}, 600, 1},
      {3, {190, 390, 590}, 40, 2},
  };
  for (const auto& c : cases) {
    auto cert = NewCertificate(person(c.doses), qrPNG("HC1:X"));
    ASSERT_TRUE(cert.has_value()) << cert.error().text();
    auto doc = (*cert)->Generate();
    ASSERT_TRUE(doc.has_value());
    auto file = s.write(fmt::format("doses{}.pdf", c.doses), *doc);
    auto ws = words(file);
    ASSERT_FALSE(ws.empty());
    // A missing word ends only this lambda, not the test, so the remaining positions are still
    // checked.
    auto at = [&](const Word* w, double x, double y, int page = 1) {
      ASSERT_NE(w, nullptr);
      EXPECT_NEAR(w->xMin, x, 0.5) << w->text;
      EXPECT_NEAR(w->yMin, y, 3.5) << w->text;  // the glyphs' top lies a little below the line's top
      EXPECT_EQ(w->page, page) << w->text;
    };
    at(find(ws, "Swiss"), 40, 40);
    at(find(ws, "Personal"), 40, 100);
    at(find(ws, "Name,"), 40, 130);
    at(find(ws, "Muster,"), 200, 130);
    at(find(ws, "Date"), 40, 150);
    at(find(ws, "14.04.1979"), 200, 150);
    // Searching from the date of birth on skips the document title, which also contains
    // "COVID-19", "Vaccination" and "Certificate".
    std::size_t from = std::size_t(find(ws, "14.04.1979") - ws.data());
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      double y = c.blocks[i];
      // The block title "Vaccination i/n" (the label "Vaccination date:" shares its first word).
      std::string count = fmt::format("{}/{}", i + 1, std::max(c.doses, 2));
      const Word* title = nullptr;
      for (std::size_t k = from; k + 1 < ws.size() && title == nullptr; ++k) {
        if (ws[k].text == "Vaccination" && ws[k + 1].text == count) title = &ws[k];
      }
      ASSERT_NE(title, nullptr) << count;
      // Moves past this title, so the searches below find this dose's values and not those of the
      // one before; all doses carry the same texts.
      from = std::size_t(title - ws.data()) + 1;
      at(title, 40, y);
      at(find(ws, "COVID-19", from), 200, y + 30);
      at(find(ws, "Comirnaty", from), 200, y + 70);
      at(find(ws, "Biontech", from), 200, y + 90);
      at(find(ws, "21.04.2021", from), 200, y + 110);
      // Whole words are compared, so the "CH" inside the certificate ID doesn't match.
      at(find(ws, "CH", from), 200, y + 130);
      at(find(ws, "urn:uvci:01:CH:2987CC9617DD5593806D4285", from), 200, y + 170);
    }
    const Word* block = nullptr;  // "Certificate", not the label "Certificate ID:"
    // Runs to the end without stopping, so the last match counts.
    for (std::size_t k = from; k < ws.size(); ++k) {
      if (ws[k].text == "Certificate" && (k + 1 == ws.size() || ws[k + 1].text != "ID:")) block = &ws[k];
    }
    at(block, 40, c.certificate, c.certificatePage);
  }
}

}  // namespace
}  // namespace tess::covidcert::pdf
