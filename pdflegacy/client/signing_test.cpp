// The legacy signing flow against the fake platform: one sign request for every document, the
// poll on the injected clock, the signatures pdfsig accepts, and the failures.
#include "pdflegacy/client/tslm_client.hpp"

#include <gtest/gtest.h>

#include "pdf/writer/testutil_test.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "pdflegacy/writer/testutil_test.hpp"
#include "pdflegacy/client/platform_test.hpp"

namespace tess::pdflegacy::client {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;
using fakeplatform::LegacyRoutes;
namespace wt = pdf::writer::testing;

class LegacySigning : public LegacyPlatformTest {
 protected:
  // The fatal-failure guard ends the setup when the platform does not start, so no facade is built
  // on a client that was not set up.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlatform("Legacy Signer"));
    facade = NewTslmClient(api, clock);
  }

  // Each document gets a different page count (3, 4, 5 for n = 3), so the contents differ and so
  // must the digests that the flow sends.
  std::vector<AddSignatureFile> files(int n) const {
    std::vector<AddSignatureFile> out;
    for (int i = 0; i < n; ++i) {
      AddSignatureFile f;
      f.ID = "file-" + std::to_string(i + 1);
      f.FileName = "doc" + std::to_string(i + 1) + ".pdf";
      f.Content = testutil::MakePdf(testutil::PdfSpec{.pages = 3 + i});
      out.push_back(std::move(f));
    }
    return out;
  }

  // Counts how often pdfsig reports a valid signature. The counter gives each call its own file
  // name, so a document checked in a loop does not overwrite the one before it; output without the
  // phrase counts as 0.
  int validSignatures(const std::string& pdf) {
    auto path = dir / ("signed-" + std::to_string(++written) + ".pdf");
    wt::writeFile(path, pdf);
    auto out = wt::run("pdfsig " + wt::q(path)).out;
    int n = 0;
    for (auto at = out.find("Signature is Valid."); at != std::string::npos; at = out.find("Signature is Valid.", at + 1))
      ++n;
    return n;
  }
  // An error that carries no code gives "", so a comparison fails with a readable message instead
  // of a null dereference.
  static std::string codeOf(const Err& e) {
    const auto* coded = Top<errors::Error>(e);
    return coded != nullptr ? coded->Code : "";
  }

  // Slept() is a running total over the whole test, so a test that signs more than once has to
  // compare differences.
  FakeClock clock{Clock::Time(std::chrono::seconds(1900000000))};
  TslmClientPtr facade;
  wt::TempDir dir;
  int written = 0;
};

TEST_F(LegacySigning, ThreeFilesOneRequestPolledEverySecond) {
  // The first argument is the status in the answer to the sign request itself, the list holds the
  // answers to the status calls that follow.
  routes->SetSignScript("pending", {"pending", "pending", "success"});
  auto got = facade->AddSignature(ctx, "Alice Example", "zertes", "", "", {}, files(3));
  ASSERT_TRUE(got) << got.error().text();

  auto requests = routes->Sign().SignRequests();
  ASSERT_EQ(requests.size(), 1u);
  const Json& body = requests[0];
  ASSERT_EQ(body.size(), 3u);
  auto sent = fake.Requests("POST", "/file/sign");
  ASSERT_EQ(sent.size(), 1u);
  // The empty legal weight passed above is sent as "standard".
  EXPECT_EQ(sent[0].query, "jurisdiction=zertes&legal_weight=standard");
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = (*got)[i];
    EXPECT_EQ(body[i]["id"], f.ID);
    EXPECT_EQ(body[i]["name"], f.FileName);
    EXPECT_EQ(body[i]["hash"], f.metadata.Hashes.GetHash("Keccak256", "whole_document"));
    ASSERT_EQ(body[i]["hashes"].size(), 1u);
    const std::string pades = f.metadata.Hashes.GetHash("SHA-512", "pades");
    // A SHA-512 digest is 64 bytes, so 128 hex digits, plus the two characters of "0x".
    EXPECT_EQ(pades.size(), 130u);
    EXPECT_EQ(body[i]["hashes"][0], Json({{"source", "pades"}, {"algorithm", "SHA-512"}, {"value", pades}}));
    // The signature has to be appended: the prepared bytes stay unchanged at the front.
    EXPECT_TRUE(f.SignedContent.starts_with(f.Content));
    EXPECT_EQ(validSignatures(f.SignedContent), 1) << i;
  }
  EXPECT_NE(body[0]["hashes"][0]["value"], body[1]["hashes"][0]["value"]);
  // Three status calls, one second apart on the clock.
  EXPECT_EQ(routes->Sign().StatusCalls(), 3);
  // The first status call goes out without a wait, so three calls take two sleeps of one second.
  EXPECT_EQ(clock.Slept(), std::chrono::seconds(2));
}

TEST_F(LegacySigning, ImmediateSuccessAndIncompleteAnswers) {
  routes->SetSignScript("success", {});
  auto once = AddSignature(ctx, api, nullptr, "Bob", "", "qes", "", {}, files(1), {.clock = &clock});
  ASSERT_TRUE(once) << once.error().text();
  // A complete answer to the sign request itself skips the polling.
  EXPECT_EQ(routes->Sign().StatusCalls(), 0);
  EXPECT_EQ(validSignatures((*once)[0].SignedContent), 1);

  // "success" with a value still missing keeps polling.
  routes->SetSignScript("pending", {"incomplete", "incomplete", "success"});
  auto two = AddSignature(ctx, api, nullptr, "Bob", "", "aes", "", {}, files(2), {.clock = &clock});
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(routes->Sign().StatusCalls(), 3);
}

TEST_F(LegacySigning, PollEndsOnFailureOrAfter120Seconds) {
  // "failed" ends the poll at once, on the second status call and long before the deadline.
  routes->SetSignScript("pending", {"pending", "failed"});
  auto failed = AddSignature(ctx, api, nullptr, "Bob", "", "", "", {}, files(1), {.clock = &clock});
  ASSERT_FALSE(failed);
  EXPECT_EQ(codeOf(failed.error()), "solicitation_failed");
  EXPECT_NE(failed.error().text().find("unsucessfull solicitation with status failed"), std::string::npos);

  // The last entry of a script repeats, so this one stays pending until the deadline.
  routes->SetSignScript("pending", {"pending"});
  // The failed poll above already slept between its two calls, which must not count towards the
  // 120 seconds.
  const auto before = clock.Slept();
  auto timeout = AddSignature(ctx, api, nullptr, "Bob", "", "", "", {}, files(2), {.clock = &clock});
  ASSERT_FALSE(timeout);
  EXPECT_EQ(codeOf(timeout.error()), "solicitation_failed");
  EXPECT_NE(timeout.error().text().find("timeout when soliciting request req-"), std::string::npos);
  EXPECT_EQ(clock.Slept() - before, std::chrono::seconds(120));
}

TEST_F(LegacySigning, RefusalsAndMappedErrors) {
  auto weight = AddSignature(ctx, api, nullptr, "Bob", "", "QES", "", {}, files(1), {.clock = &clock});
  ASSERT_FALSE(weight);
  EXPECT_EQ(codeOf(weight.error()), "invalid_legal_weight");
  EXPECT_NE(weight.error().text().find(
                "legal weight 'QES' is not supported.  Available: standard, pes, aes and qes (lower case)"),
            std::string::npos);
  // The weight is checked before anything is sent, so the platform has seen no request yet.
  EXPECT_EQ(fake.Requests().size(), 0u);

  std::vector<AddSignatureFile> notPdf(1);
  notPdf[0].Content = "no pdf";
  auto unreadable = AddSignature(ctx, api, nullptr, "Bob", "", "", "", {}, notPdf, {.clock = &clock});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(codeOf(unreadable.error()), "unable_to_process_input_file");

  struct Case {
    Answer answer;
    std::string code;
  } cases[] = {
      {Answer::JSON({{"message", "invalid jurisdiction"}}, 400), "invalid_jurisdiction"},
      {Answer::JSON({{"message", "nope"}}, 401), "unauthorized"},
      {Answer::JSON({{"message", "nope"}}, 403), "forbidden"},
      {Answer::JSON({{"message", "nope"}}, 500), "unknown_error"},
      // No signature for this document's digest.
      {Answer::JSON({{"request_id", "r"}, {"status", "success"},
                     {"signatures", {{{"file_hash", "0xother"}, {"signature_value", "AA=="}}}}}),
       "unknown_error"},
      {Answer::JSON({{"status", "pending"}}), "unknown_error"},
  };
  // Each pass replaces the route's answer. With two files the request is sent from inside the
  // first signing, so the error has to keep its code on the way out through both levels.
  for (const auto& c : cases) {
    fake.On("POST", "/file/sign", c.answer);
    auto r = AddSignature(ctx, api, nullptr, "Bob", "eidas", "", "", {}, files(2), {.clock = &clock});
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(codeOf(r.error()), c.code) << r.error().text();
  }
  // The last case's answer is still in place, a pending status without a request ID, which leaves
  // nothing to poll for.
  auto last = AddSignature(ctx, api, nullptr, "Bob", "", "", "", {}, files(1), {.clock = &clock});
  ASSERT_FALSE(last);
  EXPECT_NE(last.error().text().find("missing request ID"), std::string::npos) << last.error().text();
}

}  // namespace
}  // namespace tess::pdflegacy::client
