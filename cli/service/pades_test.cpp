// The signer's name, the signature options and the brand configuration of PAdES signing.
#include <gtest/gtest.h>

#include "cli/service/internal.hpp"

namespace tess::cli::service {
namespace {

// All six parameters are plain strings, so swapped arguments still compile. The order is uid,
// status, level, jurisdiction, given name, family name.
api::Identity identity(std::string uid, std::string status, std::string level, std::string jurisdiction,
                       std::string given, std::string family) {
  api::Identity i;
  i.UID = std::move(uid);
  i.Status = std::move(status);
  i.SignatureLevel = std::move(level);
  i.SignatureJurisdiction = std::move(jurisdiction);
  i.GivenName = std::move(given);
  i.FamilyName = std::move(family);
  return i;
}

// The e-mail is fixed, so a case that expects this address shows that the name came from the
// e-mail and not from a name field or an identity.
api::User user(std::string first, std::string middle, std::string last, std::vector<api::Identity> ids = {}) {
  api::User u;
  u.Email = "erika@example.com";
  u.FirstName = std::move(first);
  u.MiddleNames = std::move(middle);
  u.LastName = std::move(last);
  u.Identities = std::move(ids);
  return u;
}

// Each row sends the requested weight through padesLegalWeight first and gives the result to
// buildFullName, so the table covers both the spelling of the weight and the choice of the name.
TEST(PadesSigner, NameRules) {
  const auto qesId = identity("id-q", "verified", "QES", "ZertES", "Erika", "Mustermann");
  const auto readyId = identity("id-r", "ready-to-sign", "qes", "zertes", "Ready", "Signer");
  // The next three identities each miss exactly one condition: this one the status, wrongLevel the
  // level and wrongPlace the jurisdiction. A row that skips them therefore tests each condition
  // separately.
  const auto pending = identity("id-p", "pending", "qes", "zertes", "Pending", "Signer");
  const auto wrongLevel = identity("id-l", "verified", "aes", "zertes", "Level", "Signer");
  const auto wrongPlace = identity("id-j", "verified", "qes", "eidas", "Place", "Signer");
  // Matches on status, level and jurisdiction, so it is chosen although its names are empty.
  // Joining two empty names with a blank gives the single blank that its row expects.
  const auto emptyNames = identity("id-e", "verified", "qes", "zertes", "", "");
  struct Case {
    const char* what;
    std::string requested;  // the registration's legal weight
    std::string jurisdiction;
    api::User user;
    std::string want;
  };
  // The order of the identities matters in the second row: readyId stands last, so the search has
  // to pass three misses before it gives "Ready Signer". An empty middle name must not leave a
  // double blank, hence "Own Name" in the ses row.
  const std::vector<Case> cases = {
      {"qes picks a verified identity of its level and jurisdiction, case ignored", "QES", "zertes",
       user("Own", "", "Name", {qesId}), "Erika Mustermann"},
      {"qes skips wrong status, level and jurisdiction, then takes ready-to-sign", "qes", "ZertES",
       user("Own", "", "Name", {pending, wrongLevel, wrongPlace, readyId}), "Ready Signer"},
      {"qes without a matching identity falls back to the user's names", "QES", "ZertES",
       user("Own", "Middle", "Name", {pending, wrongPlace}), "Own Middle Name"},
      {"qes never falls back to the e-mail: empty names give one blank", "QES", "ZertES",
       user("Own", "", "Name", {emptyNames}), " "},
      {"ses uses the user's names, never an identity", "", "ZertES", user("Own", "", "Name", {qesId}), "Own Name"},
      {"ses with blank names takes the e-mail", "Standard", "", user("", "", ""), "erika@example.com"},
      {"SES is ses", "SES", "", user("", "", ""), "erika@example.com"},
      {"aes takes the e-mail", "AES", "", user("Own", "", "Name"), "erika@example.com"},
  };
  for (const auto& c : cases) {
    // Adds the row's description to a failure message; without it all rows would report the same
    // line.
    SCOPED_TRACE(c.what);
    const std::string weight = padesLegalWeight(c.requested);
    EXPECT_EQ(buildFullName(Context{}, weight, c.jurisdiction, c.user), c.want);
  }
  EXPECT_EQ(padesLegalWeight(""), "ses");
  EXPECT_EQ(padesLegalWeight("Standard"), "ses");
  EXPECT_EQ(padesLegalWeight("QES"), "qes");
}

// One user and one parameter set are changed step by step, so each block undoes its own trigger
// before the next begins. A trigger left in place could decide the name in a later block. The
// title "Dr." stays set throughout, which shows that the first call leaves it out of the name.
TEST(PadesSigner, SignatureOptions) {
  api::User u = user("Erika", "", "Mustermann");
  u.Title = "Dr.";
  u.ExternalAccountId = "ext-7";
  u.Affiliation = "Clinic";
  u.Location = "Bern";

  RegisterParams p;
  p.Metadata.Jurisdiction = "ZertES";
  p.Reason = "approval";
  auto o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {{"k", "v"}}, "https://img");
  // A fatal check, because the lines below dereference the result, which holds no options after a
  // failure.
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->Name, "Erika Mustermann");
  EXPECT_EQ(o->Email, "erika@example.com");
  EXPECT_EQ(o->Jurisdiction, "zertes");
  EXPECT_EQ(o->LegalWeight, "ses");
  EXPECT_TRUE(o->AddDate);
  EXPECT_EQ(o->SignatureImage, "https://img");
  EXPECT_EQ(o->Reason, "approval");
  EXPECT_EQ(o->BrandConfig.at("k"), "v");

  // A partner-verified user signs with title, account id and the address lines.
  u.VerifiedBy = "ZUV";
  // The same name argument as before now comes out with the title in front. The e-mail gives way
  // to the account id as user name.
  o = padesSignatureOptions(Context{}, u, p, "qes", "Erika Mustermann", {}, "");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Name, "Dr. Erika Mustermann");
  EXPECT_EQ(o->Username, "ext-7");
  EXPECT_EQ(o->Email, "");
  EXPECT_EQ(o->FreeTextLineOne, "Clinic");
  EXPECT_EQ(o->FreeTextLineTwo, "Bern");

  // A guest theme drops the e-mail and joins title and name.
  u.VerifiedBy = "";
  // VerifiedBy was emptied just above, so only the theme can cause the title and the missing
  // e-mail here.
  u.Theme_ = api::Theme{.Name = "zuv-pro-guest"};
  o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {}, "");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Name, "Dr. Erika Mustermann");
  EXPECT_EQ(o->Email, "");
  u.Theme_.reset();

  // A name overwrite clears what would name someone else.
  p.NameOverwrite = "Team A";
  // Passes the same image as the first call, which kept it. The empty image below is therefore the
  // work of the overwrite.
  o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {}, "https://img");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Name, "Team A");
  EXPECT_EQ(o->Username, "Team A");
  EXPECT_EQ(o->Email, "");
  EXPECT_EQ(o->SignatureImage, "");
  p.NameOverwrite.clear();

  // The signature card wins, with every member, also empty ones; a missing addDate turns the
  // date off.
  p.SignatureCard = R"({"name":""})";
  // The card holds only an empty name, and that still replaces "Erika Mustermann": a member that
  // is present counts even when it is empty.
  o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {}, "");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Name, "");
  EXPECT_FALSE(o->AddDate);
  p.SignatureCard = R"({"name":"N","freeText1":"a","freeText2":"b","addDate":true,"hideBottomLineOne":true})";
  o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {}, "");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->Name, "N");
  EXPECT_EQ(o->FreeTextLineOne, "a");
  EXPECT_EQ(o->FreeTextLineTwo, "b");
  EXPECT_TRUE(o->AddDate);
  EXPECT_TRUE(o->HideBottomLineOne);
  // A card that cannot be parsed fails the whole call; it does not fall back to the options made
  // without a card.
  p.SignatureCard = "{not json";
  o = padesSignatureOptions(Context{}, u, p, "ses", "Erika Mustermann", {}, "");
  ASSERT_FALSE(o);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(o.error().text().rfind("failed to parse signature-card JSON: ", 0), 0u) << o.error().text();
}

TEST(PadesSigner, BrandConfiguration) {
  const api::EntitySettings settings = {
      {.ID = "brand.color.primary", .Value = "112233", .Default = ""},
      {.ID = "custom_theme", .Value = R"({"signature_card":{"font":"Inter","size":12}})", .Default = ""},
  };
  // The whole map is compared, so an extra key fails too. "brand.color.primary" loses its "brand."
  // prefix, the font comes out of the theme's signature_card, and the numeric size 12 does not
  // appear.
  auto plain = BrandConfigFromEntitySettings(Context{}, "ses", "", settings);
  EXPECT_EQ(plain, (BrandConfig{{"color.primary", "112233"}, {"font", "Inter"}}));

  // The "ZUV" additions depend on the weight: with "qes" they appear, while "ses" with the same
  // settings must equal the plain map.
  auto zuvQes = BrandConfigFromEntitySettings(Context{}, "qes", "ZUV", settings);
  EXPECT_EQ(zuvQes.at("signatureCard.badge.image"), "_remove_");
  EXPECT_EQ(zuvQes.at("color.brandPrimary600"), "000000");
  EXPECT_EQ(zuvQes.at("i18n.fr.pdfSignature.signedVia"), "%s a signé - Powered by Tessellarium");
  EXPECT_EQ(zuvQes.at("i18n.it.signatureCard.signedVia"), "%s - Powered by Tessellarium");
  EXPECT_EQ(BrandConfigFromEntitySettings(Context{}, "ses", "ZUV", settings), plain);

  auto guest = BrandConfigFromEntitySettings(Context{}, "ses", "zuv-pro-guest", settings);
  EXPECT_EQ(guest.at("signatureCard.badge.image"), "_remove_");
  // The English card text has no "%s" in front, unlike the PDF text on the next line, so the two
  // texts cannot share one value.
  EXPECT_EQ(guest.at("i18n.en.signatureCard.signedVia"), " - Powered by Tessellarium");
  EXPECT_EQ(guest.at("i18n.en.pdfSignature.signedVia"), "%s has signed - Powered by Tessellarium");
  // A badge the entity set is kept by the pro theme.
  api::EntitySettings withIcon = settings;
  // The entity's icon setting arrives under the key signatureCard.badge.image, the same key that
  // the guest theme above sets to "_remove_".
  withIcon.push_back({.ID = "brand.icon.url", .Value = "https://icon", .Default = ""});
  EXPECT_EQ(BrandConfigFromEntitySettings(Context{}, "ses", "zuv-pro", withIcon).at("signatureCard.badge.image"),
            "https://icon");

  // A custom theme that is not JSON contributes nothing; the other values still apply; a later
  // setting with the same id wins.
  const api::EntitySettings broken = {{.ID = "custom_theme", .Value = "{oops", .Default = ""},
                                      {.ID = "brand.color.primary", .Value = "aaaaaa", .Default = ""},
                                      {.ID = "brand.color.primary", .Value = "bbbbbb", .Default = ""}};
  // The result has exactly one entry: the unreadable theme adds no font, and "bbbbbb" has replaced
  // "aaaaaa".
  EXPECT_EQ(BrandConfigFromEntitySettings(Context{}, "ses", "", broken), (BrandConfig{{"color.primary", "bbbbbb"}}));
}

}  // namespace
}  // namespace tess::cli::service
