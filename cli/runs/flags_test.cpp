/*
 * Checks how the option readers treat fallbacks, decoding, key drawing and placeholder mode. The
 * tests set fields in the process-wide options, call a reader, and look at both the result and the
 * options, since the readers may write back. Several tests call a reader repeatedly without a
 * reset, so later steps build on what earlier ones left behind.
 */
#include "cli/runs/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/options.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::runs {
namespace {

using commands::Opts;
using ::testing::HasSubstr;

// Resets the options on both sides of a test: they are shared by the process, so a key drawn in
// one test would otherwise count as given in the next.
class SharedFlags : public ::testing::Test {
 protected:
  void SetUp() override { Opts() = commands::Options{}; }
  void TearDown() override { Opts() = commands::Options{}; }
  Context ctx;
};

TEST_F(SharedFlags, PositioningOutsideTheListFallsBackToAbsolute) {
  // "absolute" is not in the list, although absolute placement is what "" stands for; the value is
  // replaced and the other fields pass through.
  Opts().position.positioning = "absolute";
  Opts().position.page = 2;
  Opts().position.placeholderId = "sig1";
  auto p = GetSignaturePosition(ctx);
  EXPECT_EQ(p.Positioning, "");
  EXPECT_EQ(Opts().position.positioning, "");
  EXPECT_EQ(p.PageNo, 2);
  EXPECT_EQ(p.Placeholder, "sig1");

  Opts().position.positioning = "relative";
  EXPECT_EQ(GetSignaturePosition(ctx).Positioning, "relative");
}

TEST_F(SharedFlags, SignaturePositionsAreDecodedInOrder) {
  // The second object shows three tolerances: a key in another letter case still matches, an
  // unknown key is ignored, and an unlisted positioning becomes "" without failing the list.
  Opts().position.signaturePositions = {
      R"({"pageNo":1,"llx":100,"lly":100,"height":50,"rotate":0,"positioning":"relative","legalWeight":"SES"})",
      R"({"PAGENO":2,"positioning":"sideways","unknown":true})"};
  auto r = GetSignaturePositions(ctx);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Llx, 100);
  EXPECT_EQ((*r)[0].Positioning, "relative");
  EXPECT_EQ((*r)[0].LegalWeight, "SES");
  EXPECT_EQ((*r)[1].PageNo, 2);
  EXPECT_EQ((*r)[1].Positioning, "");

  // The valid first entry does not save the call; the error names entry 2 and keeps the parser's
  // error as its cause.
  Opts().position.signaturePositions = {R"({"pageNo":1})", "pageNo:2"};
  auto bad = GetSignaturePositions(ctx);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), HasSubstr("invalid JSON in signature position 2: "));
  EXPECT_NE(bad.error().cause(), nullptr);

  Opts().position.signaturePositions = {};
  EXPECT_TRUE(GetSignaturePositions(ctx)->empty());
}

TEST_F(SharedFlags, PrepareParams) {
  // No key given: a fresh 32-byte key, the algorithm forced to "", and later readers see it.
  Opts().prepare.passwordAlgorithm = "xor-b58";
  auto p = GetPrepareParams(ctx, "sign");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Scope, "sign");
  // 32 bytes make 64 hex digits, in lower case as the next check requires.
  EXPECT_EQ(p->EncryptionHexKey.size(), 64u);
  EXPECT_EQ(p->EncryptionHexKey.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p->PasswordEncryptionAlgorithm, "");
  EXPECT_EQ(Opts().prepare.encryptionKey, p->EncryptionHexKey);
  EXPECT_TRUE(p->SignaturePage);
  EXPECT_TRUE(p->UseGS);
  EXPECT_FALSE(p->PdfA);

  // A given key and algorithm pass through; no-gs alone turns Ghostscript off only.
  Opts().prepare.encryptionKey = std::string(64, 'a');
  // Has to be set again, because the first call cleared it in the options.
  Opts().prepare.passwordAlgorithm = "xor-b58";
  Opts().prepare.noGs = true;
  Opts().prepare.qrPage = 3;
  Opts().prepare.qrHeight = 40;
  p = GetPrepareParams(ctx, "register");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->EncryptionHexKey, std::string(64, 'a'));
  EXPECT_EQ(p->PasswordEncryptionAlgorithm, "xor-b58");
  EXPECT_FALSE(p->UseGS);
  EXPECT_FALSE(p->PdfA);
  EXPECT_EQ(p->DigitalTwinOptions.Page, 3u);
  EXPECT_EQ(p->DigitalTwinOptions.Height, 40);

  // A placeholder id turns placeholder mode on and the signature page off.
  Opts().position.placeholderId = "sig";
  // Only the id is set, not the placeholder flag, so this covers the second way into placeholder
  // mode.
  p = GetPrepareParams(ctx, "register");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Placeholder);
  EXPECT_FALSE(p->SignaturePage);
}

TEST_F(SharedFlags, InvalidLanguageFailsBeforeAKeyIsDrawn) {
  Opts().prepare.language = "not a language!";
  auto p = GetPrepareParams(ctx, "register");
  ASSERT_FALSE(p);
  EXPECT_EQ(platform::errors::GetErrorCode(p.error()), "invalid_language");
  // Still empty, which proves that the language is parsed before the key is drawn and stored.
  EXPECT_EQ(Opts().prepare.encryptionKey, "");

  Opts().prepare.language = "de";
  p = GetPrepareParams(ctx, "register");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Lang.String(), "de");
}

}  // namespace
}  // namespace tess::cli::runs
