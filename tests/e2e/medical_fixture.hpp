#pragma once
// The common ground of the ePrescription and COVID certificate tests, of the commands and of the
// server routes alike: the fake platform with the medical routes and the prescription storage,
// a fresh folder with a sample prescription, a sample certificate, an event of a prescription's
// log and its storage, and the decoders the checks use.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "erx/chmed.hpp"
#include "pdf/client/packets.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/medical_routes.hpp"

namespace tess::e2e {

// The defaults, the prescription storage under "/erx" in the configuration, and the medical
// routes; `fake` is already started.
inline void installMedicalPlatform(fakeplatform::FakePlatform& fake, fakeplatform::MedicalRoutes& routes) {
  fake.InstallDefaults();
  fakeplatform::Json cfg = fakeplatform::FakePlatform::DefaultConfig();
  cfg["eprescription_storage"] = fake.URL() + "/erx";
  fake.On("GET", "/config", fakeplatform::Answer::JSON(cfg));
  routes.Install(fake);
}

class MedicalFixture : public ::testing::Test {
 protected:
  // Starts the platform (installMedicalPlatform) and makes the folder (named after `prefix`) with
  // the prescription rx-1 in "rx.txt", ended by a line break as an editor leaves it.
  void setUpPlatform(std::string_view prefix) {
    ASSERT_TRUE(fake.Start());
    installMedicalPlatform(fake, medical);
    dir = FreshTestDir(prefix);
    auto text = erx::EncodeCHMED16A1(fakeplatform::Json::object({{"Id", "rx-1"}, {"Patient", {{"FName", "Hans"}}}}));
    ASSERT_TRUE(text.has_value());
    chmed = *text;
    WriteFile(dir / "rx.txt", chmed + "\n");
  }
  void TearDown() override {
    fake.Stop();
    std::filesystem::remove_all(dir);
  }
  std::string path(std::string_view name) const { return (dir / std::string(name)).string(); }

  fakeplatform::FakePlatform fake;
  fakeplatform::MedicalRoutes medical;
  std::filesystem::path dir;
  std::string chmed;  // the text of rx.txt without its line break
};

// Stores the log of rx-1 with these events (JSON objects) at storage version `version`, on the
// running platform that serves `routes`.
inline void storeRxLog(fakeplatform::FakePlatform& fake, fakeplatform::MedicalRoutes& routes,
                       const std::vector<fakeplatform::Json>& events, const std::string& version) {
  std::vector<std::string> packets;
  for (const auto& e : events) packets.push_back(e.dump());
  auto body = pdf::client::EncodeChunks(packets);
  ASSERT_TRUE(body.has_value());
  fake.Update([&] { routes.logs["rx-1"] = {*body, version}; });
}

// An event of a prescription's log.
inline fakeplatform::Json rxEvent(std::string id, std::string type, std::string timestamp) {
  return {{"id", id}, {"type", type}, {"reference", ""}, {"event_data", fakeplatform::Json::object()}, {"timestamp", timestamp},
          {"actor", "actor-1"}, {"actor_name", "Dr. Doe"}, {"cancellable", false}};
}

// The width of a PNG (IHDR).
inline std::uint32_t pngWidth(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
  return (b(16) << 24) | (b(17) << 16) | (b(18) << 8) | b(19);
}

// zlib-inflated `z` (up to 256 KiB); "" when it does not inflate.
inline std::string inflate(const std::string& z) {
  std::string out(256 * 1024, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
    return "";
  out.resize(n);
  return out;
}

// A vaccination certificate's payload.
inline fakeplatform::Json vaccination() {
  return {{"ver", "1.0.0"},
          {"nam", {{"fn", "Muster"}, {"gn", "Hans"}, {"fnt", "MUSTER"}, {"gnt", "HANS"}}},
          {"dob", "1979-04-14"},
          {"v",
           {{{"tg", "840539006"}, {"vp", "1119349007"}, {"mp", "EU/1/20/1528"}, {"ma", "ORG-100030215"},
             {"dn", 1}, {"sd", 2}, {"dt", "2021-04-21"}, {"co", "CH"}, {"is", "Bundesamt fur Gesundheit (BAG)"},
             {"ci", "urn:uvci:01:CH:2987CC9617DD5593806D4285"}}}},
          {"exp", "2022-05-01T10:00:00Z"}};
}

// Certificate data with a value of another shape than the schema's, and a text the error must
// hold. A list or an object where the schema expects a date (the first one found by fuzzing)
// cannot be checked at all; a number where it expects a text is a finding; a value nested past
// any reader's depth bound is unreadable.
struct MisshapenCertificate {
  const char* name;
  fakeplatform::Json data;
  const char* error;
};
inline std::vector<MisshapenCertificate> misshapenCertificates() {
  const char* cannotCheck = "unable to validate the certificate data: JSON value cannot be cast to a string.";
  auto with = [](const char* key, fakeplatform::Json value) {
    fakeplatform::Json c = vaccination();
    c[key] = std::move(value);
    return c;
  };
  fakeplatform::Json listDate = vaccination();
  listDate["v"][0]["dt"] = fakeplatform::Json::array({"2021-04-21"});
  return {
      {"dob a list of an object", with("dob", fakeplatform::Json::parse("[{}]")), cannotCheck},
      {"dob a list of texts", with("dob", fakeplatform::Json::array({"1979-04-14", "1980-01-01"})), cannotCheck},
      {"dob an object", with("dob", {{"year", 1979}}), cannotCheck},
      {"a vaccination date a list", listDate, cannotCheck},
      {"dob a number", with("dob", 1979), "- dob: "},
  };
}

// Certificate data as text with one more member nested `depth` arrays deep.
inline std::string deeplyNestedCertificate(int depth) {
  std::string text = vaccination().dump();
  text.pop_back();
  return text + ",\"x\":" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
}

}  // namespace tess::e2e
