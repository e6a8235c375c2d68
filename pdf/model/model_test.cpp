/*
 * Pins down how the model records are written to and read from JSON, and how hash lookup and
 * signature rectangles are computed. The writing tests compare exact text, so a renamed key, a
 * changed key order or a changed rule for leaving a key out fails here. The reading tests go the
 * other way through json::Unmarshal and check single fields, and one record makes the full round
 * trip. The geometry tests use no JSON: they pass page boxes and rotations to the rectangle
 * functions and compare corners. The tests share no state, so their order does not matter.
 */
#include "pdf/model/model.hpp"

#include <gtest/gtest.h>

namespace tess::pdf::model {
namespace {

// Gives the one-line form without a trailing line break, so an expected value can be a plain raw
// string.
template <typename T>
std::string compact(const T& v) {
  return json::Marshal(json::ToJson(v));
}

// Whole seconds in UTC: at(60) is written as 1970-01-01T00:01:00Z.
Time at(std::int64_t unix) { return Time::FromUnix(unix); }

// ---- written JSON: zero values show what is always written, full values the key order ----

TEST(ModelJson, ZeroRecordsWriteOnlyTheirAlwaysWrittenKeys) {
  EXPECT_EQ(compact(AdditionalFileHash{}), R"({"source":"","algorithm":"","value":""})");
  EXPECT_EQ(compact(DigitalTwinQROptions{}), R"({"llx":0,"lly":0,"page":0,"height":0})");
  EXPECT_EQ(compact(DigitalArchiveOptions{}), R"({"uri":""})");
  // The nested archive object stays, with its own uri key, even when nothing in it is set; the
  // signature counts and page keys disappear at zero.
  EXPECT_EQ(compact(DocumentOptions{}), R"({"digitalArchive":{"uri":""}})");
  EXPECT_EQ(compact(PlaceholderInfo{}), R"({"pageNumber":0,"rectangle":[]})");
  EXPECT_EQ(compact(SignaturePosition{}), R"({"pageNo":0,"llx":0,"lly":0,"height":0,"rotate":0,"positioning":""})");
  EXPECT_EQ(compact(SignatureBytesPosition{}), R"({"start":0,"end":0})");
  EXPECT_EQ(compact(FidentityRedirectURLs{}), R"({})");
  // The two flags differ: addDate is written when false, hideBottomLineOne is not. An unset time
  // is not left out either but appears as the first second of year 1.
  EXPECT_EQ(compact(SignatureOptions{}),
            R"({"legalWeight":"","jurisdiction":"","addDate":false,"signedAt":"0001-01-01T00:00:00Z"})");
  // An unset txHash is written as null, while the other unset optional fields, such as contract,
  // lose their key.
  EXPECT_EQ(compact(File{}), R"({"hash":"","name":"","txHash":null})");
  EXPECT_EQ(compact(RegisterResponse{}), R"({"request_id":""})");
  EXPECT_EQ(compact(SolicitationResponse{}), R"({"status":"","signatures":[]})");
  EXPECT_EQ(compact(SolicitationResponseSignature{}), R"({"file_hash":"","signature_value":""})");
  EXPECT_EQ(compact(FileSignRequest{}),
            R"({"id":"","hash":"","name":"","document_id":"","signed_at":"0001-01-01T00:00:00Z"})");
  // Empty lists here become [], neither null nor left out. That is not a general rule: the empty
  // hashes list of File above has no key at all.
  EXPECT_EQ(compact(FileSignResponse{}), R"({"request_id":"","status":"","signatures":[],"crls":[],"ocsps":[]})");
  EXPECT_EQ(compact(SignatureRepresentation{}),
            R"({"id":"","signed_at":"0001-01-01T00:00:00Z","signer_uid":"","file_hash":"","file_id":"",)"
            R"("signature_value":"","crls":[],"ocsps":[]})");
  EXPECT_EQ(compact(GetSignaturesResponse{}), R"({"signatures":[]})");
  EXPECT_EQ(compact(AcquireLockResponse{}), R"({"access_token":"","expires_at":0,"issued_at":0})");
  EXPECT_EQ(compact(ShortenerRequest{}), R"({"identifier":"","fileURL":""})");
  EXPECT_EQ(compact(User{}), R"({})");
  EXPECT_EQ(compact(EnvelopeItem{}), R"({"filename":""})");
  EXPECT_EQ(compact(SignatureRequestResponse{}), R"({"id":"","requester":{},"signer":{}})");
  EXPECT_EQ(compact(ErrorRepresentation{}), R"({"message":""})");
}

TEST(ModelJson, FullRecordsWriteEveryKeyInOrder) {
  // Designated initialisers have to follow the member order of the struct, so moving a member
  // there means moving it here too.
  DocumentOptions opts{
      .Locale = "de",
      .Branding = "acme",
      .DigitalArchiveOptions = {.Uri = "https://da.example/abc#k",
                                .AddQrCode = true,
                                .QrCodeUri = "https://q.example/x?a=1&b=<2>",
                                .QrCodePlacement = DigitalTwinQROptions{.LLx = 10.5, .LLy = 20, .Page = 2,
                                                                        .Positioning = "relative", .Height = 0.25},
                                .EncryptionKey = "00ff",
                                .EncryptionKeyPassword = "pw",
                                .PasswordEncryptionAlgorithm = "xor-b58",
                                .EncryptedEncryptionKey = "enc"},
      .SignaturePlacement = "placeholder",
      .SignatureCount = 2,
      .SignatureCountMax = 5,
      .SignaturePageStart = 1,
      .SignaturePageEnd = 3,
      .SignaturePageColumns = 2,
      .PlaceholderPositions = {{"sig1", PlaceholderInfo{.PageNumber = 1, .Rectangle = {1, 2, 3.5, 4}}}}};
  EXPECT_EQ(compact(opts),
            R"({"locale":"de","branding":"acme","digitalArchive":{"uri":"https://da.example/abc#k","addQrCode":true,)"
            R"("qrCodeUri":"https://q.example/x?a=1\u0026b=\u003c2\u003e","qrCodePlacement":{"llx":10.5,"lly":20,)"
            R"("page":2,"positioning":"relative","height":0.25},"encryptionKey":"00ff","encryptionKeyPassword":"pw",)"
            R"("passwordEncryptionAlgorithm":"xor-b58","encryptedEncryptionKey":"enc"},)"
            R"("signaturePlacement":"placeholder","signatureCount":2,"signatureCountMax":5,"signaturePageStart":1,)"
            R"("signaturePageEnd":3,"signaturePageColumns":2,)"
            R"("placeholderPositions":{"sig1":{"pageNumber":1,"rectangle":[1,2,3.5,4]}}})");

  SignatureOptions sig{.Name = "A",
                       .Username = "u",
                       .Email = "e@x",
                       .MobileNumber = "+41",
                       .SignatureImage = "img",
                       .LegalWeight = "qes",
                       .Jurisdiction = "zertes",
                       .IdentityProof = "ip",
                       .OPTReference = "otp",
                       .FreeTextLineOne = "l1",
                       .FreeTextLineTwo = "l2",
                       .AddDate = true,
                       .HideBottomLineOne = true,
                       .SignedAt = Time::FromUnix(1709296205, 500'000'000, 3600),
                       .Branding = "b",
                       .BrandConfig = {{"color", "#fff"}},
                       .Reason = "r",
                       .FidentityRedirectURLs = {.SuccessRedirect = "", .FailureRedirect = "f"}};
  // 1709296205 is 12:30:05 UTC; with the offset of 3600 seconds it is written as 13:30:05 with
  // +01:00, and the 500,000,000 nanoseconds shrink to .5 without trailing zeros. The empty success
  // redirect is left out, but its object stays because the failure redirect is set.
  EXPECT_EQ(compact(sig),
            R"({"name":"A","username":"u","email":"e@x","mobileNumber":"+41","signatureImage":"img",)"
            R"("legalWeight":"qes","jurisdiction":"zertes","identityProof":"ip","otpReference":"otp",)"
            R"("freeTextLineOne":"l1","freeTextLineTwo":"l2","addDate":true,"hideBottomLineOne":true,)"
            R"("signedAt":"2024-03-01T13:30:05.5+01:00","branding":"b","brandConfig":{"color":"#fff"},"reason":"r",)"
            R"("fidentity_redirect_urls":{"failure_redirect":"f"}})");

  // CollectionName is set to an empty string and DigitalTwin to false on purpose: both keys must
  // still be written, since for these fields being set counts, not the value.
  File file{.CollectionId = 7,
            .CollectionName = "",
            .Hash = "0xab",
            .Hashes = {{"whole_document", "SHA-512", "0xcd"}},
            .Status = "registered",
            .PublicClaimEncKey = "04aa",
            .Name = "a.pdf",
            .Priority = "high",
            .TxHash = std::nullopt,
            .CreatedAt = at(0),
            .RegisteredAt = at(60),
            .TxHashRevoke = "0x1",
            .RevokedAt = at(120),
            .Contract = "0xc",
            .DigitalTwin = false,
            .DocumentID = "d"};
  // Key styles are mixed, with txHash beside created_at, and PublicClaimEncKey goes out as
  // claim_key, so keys cannot be derived from member names.
  EXPECT_EQ(compact(file),
            R"({"collection_id":7,"collection_name":"","hash":"0xab",)"
            R"("hashes":[{"source":"whole_document","algorithm":"SHA-512","value":"0xcd"}],"status":"registered",)"
            R"("claim_key":"04aa","name":"a.pdf","priority":"high","txHash":null,"created_at":"1970-01-01T00:00:00Z",)"
            R"("registered_at":"1970-01-01T00:01:00Z","txHashRevoke":"0x1","revoked_at":"1970-01-01T00:02:00Z",)"
            R"("contract":"0xc","digital_twin":false,"document_id":"d"})");
  // The same key carries a string once a value is set, in place of the null above.
  file.TxHash = "0xt";
  EXPECT_NE(compact(file).find(R"("txHash":"0xt")"), std::string::npos);

  FileSignRequest req{.ID = "1", .CollectionID = 3, .Hash = "h", .Hashes = {{"pades", "SHA-256", "v"}},
                      .Name = "n", .URL = "u", .DocumentID = "d", .SignedAt = at(1)};
  EXPECT_EQ(compact(req),
            R"({"id":"1","collection_id":3,"hash":"h","hashes":[{"source":"pades","algorithm":"SHA-256","value":"v"}],)"
            R"("name":"n","url":"u","document_id":"d","signed_at":"1970-01-01T00:00:01Z"})");

  FileSignResponse resp{.RequestID = "r", .Status = "s", .Signatures = {{"fh", "sv"}}, .ConsentURL = "c",
                        .SignURL = "su", .CRLs = {"crl"}, .OCSPs = {"ocsp"}};
  EXPECT_EQ(compact(resp),
            R"({"request_id":"r","status":"s","signatures":[{"file_hash":"fh","signature_value":"sv"}],)"
            R"("consent_url":"c","sign_url":"su","crls":["crl"],"ocsps":["ocsp"]})");

  // The second item has an empty link and file id, so only its filename is written; the first
  // shows all three keys in order.
  SignatureRequestResponse sr{.ID = "sr", .EnvelopeItems = {{"https://l", "f.pdf", "id1"}, {"", "g.pdf", ""}},
                              .Requester = {"req"}, .Signer = {"sig"}};
  EXPECT_EQ(compact(sr),
            R"({"id":"sr","envelope_items":[{"link":"https://l","filename":"f.pdf","file_id":"id1"},)"
            R"({"filename":"g.pdf"}],"requester":{"uid":"req"},"signer":{"uid":"sig"}})");

  // The negative rotation must be written as given, not turned into 270.
  SignaturePosition pos{.PageNo = 1, .Llx = 1.5, .Lly = 2, .Height = 3, .Rotate = -90, .Positioning = "relative",
                        .Placeholder = "p"};
  EXPECT_EQ(compact(pos),
            R"({"pageNo":1,"llx":1.5,"lly":2,"height":3,"rotate":-90,"positioning":"relative","placeholder":"p"})");
}

TEST(ModelJson, IndentedFormEndsWithLineBreak) {
  // Write indents by two spaces and ends with exactly one line break, unlike the compact form.
  EXPECT_EQ(json::Write(json::ToJson(RegisterResponse{"r-1"})), "{\n  \"request_id\": \"r-1\"\n}\n");
}

// ---- reading: unknown members ignored, keys matched without regard to case ----

TEST(ModelJson, ReadersAreLenient) {
  // Mixes upper, lower and mixed case keys, a null, a nested list and an unknown member holding an
  // object, all in one input that must still parse.
  auto file = json::Unmarshal<File>(
      R"({"HASH":"0x1","Collection_Id":9,"hashes":[{"SOURCE":"pades","Algorithm":"SHA-512","value":"0x2"}],)"
      R"("txhash":null,"created_at":"2024-03-01T12:30:05Z","digital_twin":true,"extra":{"a":[1]}})");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->Hash, "0x1");
  EXPECT_EQ(file->CollectionId, 9);
  ASSERT_EQ(file->Hashes.size(), 1u);
  EXPECT_EQ(file->Hashes[0], (AdditionalFileHash{"pades", "SHA-512", "0x2"}));
  // Null on input leaves the optional empty, the same state a missing key gives RegisteredAt
  // below.
  EXPECT_FALSE(file->TxHash.has_value());
  ASSERT_TRUE(file->CreatedAt.has_value());
  EXPECT_EQ(file->CreatedAt->Unix(), 1709296205);
  EXPECT_EQ(file->DigitalTwin, true);
  EXPECT_FALSE(file->RegisteredAt.has_value());

  // Case is ignored at each nesting level, not just at the top: digitalArchive, its uri and the
  // placement inside it are all spelled differently from the written form.
  auto opts = json::Unmarshal<DocumentOptions>(
      R"({"DigitalArchive":{"URI":"u","qrcodeplacement":{"LLX":1,"page":3}},"placeholderpositions":)"
      R"({"p":{"pagenumber":2,"rectangle":[1,2,3,4]}},"signatureCount":4})");
  ASSERT_TRUE(opts) << opts.error().text();
  EXPECT_EQ(opts->DigitalArchiveOptions.Uri, "u");
  ASSERT_TRUE(opts->DigitalArchiveOptions.QrCodePlacement.has_value());
  EXPECT_EQ(opts->DigitalArchiveOptions.QrCodePlacement->LLx, 1);
  EXPECT_EQ(opts->DigitalArchiveOptions.QrCodePlacement->Page, 3u);
  // The map key "p" is data, not a member name, and is looked up exactly as it was given.
  EXPECT_EQ(opts->PlaceholderPositions.at("p").PageNumber, 2);
  EXPECT_EQ(opts->SignatureCount, 4);

  // A null list reads as an empty one, and keys that are absent, such as status, do not make the
  // read fail.
  auto resp = json::Unmarshal<FileSignResponse>(R"({"Request_ID":"r","crls":null,"Signatures":[{"FILE_HASH":"h"}]})");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->RequestID, "r");
  EXPECT_TRUE(resp->CRLs.empty());
  EXPECT_EQ(resp->Signatures.at(0).FileHash, "h");

  auto sig = json::Unmarshal<SignatureOptions>(R"({"signedat":"2024-03-01T13:30:05.5+01:00","otpreference":"o",)"
                                               R"("FIDENTITY_REDIRECT_URLS":{"success_redirect":"s"}})");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->SignedAt, Time::FromUnix(1709296205, 500'000'000, 3600));
  EXPECT_EQ(sig->OPTReference, "o");
  EXPECT_EQ(sig->FidentityRedirectURLs.SuccessRedirect, "s");

  // A round trip gives the same record back.
  auto again = json::Unmarshal<SignatureOptions>(compact(*sig));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *sig);
}

// Leniency stops at value types: a number is not turned into a string, a quoted number not into a
// number, an object not into a list, and text that is no time is an error.
TEST(ModelJson, ReadersRejectWrongTypes) {
  EXPECT_FALSE(json::Unmarshal<File>(R"({"hash":1})"));
  EXPECT_FALSE(json::Unmarshal<SignatureOptions>(R"({"signedAt":"not a time"})"));
  EXPECT_FALSE(json::Unmarshal<SignaturePosition>(R"({"rotate":"90"})"));
  EXPECT_FALSE(json::Unmarshal<GetSignaturesResponse>(R"({"signatures":{}})"));
}

// ---- operations ----

TEST(Hashes, GetHash) {
  EXPECT_EQ(Hashes{}.GetHash("SHA-512", "whole_document"), "");
  Hashes hs{{"pades", "SHA-512", "0xp"}};
  // The algorithm matches but the source does not, so the entry is passed over.
  EXPECT_EQ(hs.GetHash("SHA-512", "whole_document"), "");
  EXPECT_EQ(hs.GetHash("SHA-512", "pades"), "0xp");
  // Two entries share algorithm and source; the first in list order wins.
  hs = {{"whole_document", "Keccak256", "0x1"}, {"whole_document", "Keccak256", "0x2"}};
  EXPECT_EQ(hs.GetHash("Keccak256", "whole_document"), "0x1");
  // Algorithm names are compared with case, unlike JSON keys.
  EXPECT_EQ(hs.GetHash("keccak256", "whole_document"), "");
}

TEST(SignaturePosition, GetRectangle) {
  const PageBox a4{0, 0, 600, 800};
  // Relative values are fractions of the page. Unrotated: x is 0.5 * 600 = 300, y is 0.25 * 800 =
  // 200, the height is 0.1 * 800 = 80 and the width 80 * 2.5 = 200, giving {300, 200, 500, 280}.
  SignaturePosition rel{.Llx = 0.5, .Lly = 0.25, .Height = 0.1, .Positioning = "relative"};
  struct Case {
    double rotation;
    Rectangle want;
  };
  // At 90 or 270 degrees the page sides swap before the fractions apply: x is 0.5 * 800 = 400 and
  // y is 0.25 * 600 = 150. The height, 0.1 * 600 = 60, then runs along x and the width, 60 * 2.5 =
  // 150, along y. Negative angles and 360 must match their counterparts.
  for (const Case& c : {Case{0, {300, 200, 500, 280}}, Case{180, {300, 200, 500, 280}}, Case{-180, {300, 200, 500, 280}},
                        Case{360, {300, 200, 500, 280}}, Case{90, {400, 150, 460, 300}}, Case{-90, {400, 150, 460, 300}},
                        Case{270, {400, 150, 460, 300}}}) {
    Rectangle got = rel.GetRectangle(c.rotation, 2.5, a4);
    // Fractions such as 0.1 have no exact binary form, so corners are compared with a tolerance of
    // a few units in the last place.
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << "rotation " << c.rotation << " index " << i;
  }

  // Only the exact lower-case word selects fractions; a capital letter or an empty string means
  // page units.
  for (const char* absolute : {"Relative", ""}) {
    SignaturePosition abs{.Llx = 50, .Lly = 60, .Height = 40, .Positioning = absolute};
    // The width follows from the height and the aspect ratio: 40 * 2.5 = 100, so the right edge is
    // 50 + 100 = 150.
    EXPECT_EQ(abs.GetRectangle(0, 2.5, a4), (Rectangle{50, 60, 150, 100})) << absolute;
    // The lower-left corner of the box is added to the position: 50 + 10 = 60 and 60 + 20 = 80.
    // The size is unchanged.
    EXPECT_EQ(abs.GetRectangle(0, 2.5, PageBox{10, 20, 610, 820}), (Rectangle{60, 80, 160, 120})) << absolute;
    // The position stays put and only the extents swap: 40 along x and 100 along y.
    EXPECT_EQ(abs.GetRectangle(90, 2.5, a4), (Rectangle{50, 60, 90, 160})) << absolute;
  }
  // A box given from its upper-right corner still has a positive width and height.
  EXPECT_EQ(rel.GetRectangle(0, 2.5, PageBox{600, 800, 0, 0}), (Rectangle{900, 1000, 1100, 1080}));
}

TEST(SignaturePosition, TranslateToBottomLeft) {
  const PageBox a4{0, 0, 600, 800};
  // This rectangle is 100 wide and 40 high, and each expected result keeps that size; only its
  // position moves.
  const Rectangle r{50, 60, 150, 100};
  struct Case {
    std::int64_t rotation;
    Rectangle want;
  };
  // For 90 the right edge is 600 - 60 = 540 and the bottom is the old left edge, 50. For 180 both
  // axes mirror: left is 600 - 150 = 450 and bottom is 800 - 100 = 700. For 270 the left edge is
  // the old bottom, 60, and the top is 800 - 50 = 750. Angles that are not quarter turns, like 45,
  // and full turns return the input unchanged.
  for (const Case& c : {Case{90, {440, 50, 540, 90}}, Case{-270, {440, 50, 540, 90}}, Case{180, {450, 700, 550, 740}},
                        Case{-180, {450, 700, 550, 740}}, Case{270, {60, 710, 160, 750}}, Case{-90, {60, 710, 160, 750}},
                        Case{45, {50, 60, 150, 100}}, Case{0, {50, 60, 150, 100}}, Case{360, {50, 60, 150, 100}}})
    EXPECT_EQ(TranslateToBottomLeft(r, c.rotation, a4), c.want) << c.rotation;
}

}  // namespace
}  // namespace tess::pdf::model
