/*
 * Checks how a document link carries its decryption key in the URL fragment: reading and writing
 * the fragment, turning key text into bytes, parsing whole links and unlocking a password-wrapped
 * key. Most tests run a table through one loop, with expected schemes built by scheme() and coded
 * failures compared by expectError(). Later groups build on earlier ones: a link's scheme comes
 * from its fragment, and unlocking starts by decoding the key text. The log test replaces the
 * process-wide logger through LogCapture for the length of its scope. Several tests also require
 * that key text stays out of errors and logs.
 */
#include "pdf/links/links.hpp"

#include <gtest/gtest.h>

#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/test_vectors.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::links {
namespace {

namespace log = servicekit::log;
using crypt::testing::projectVectors;
using crypt::testing::str;
using crypt::testing::unhex;

const Context ctx;

// The order is key, password scheme, type. All three are strings, so swapped arguments still
// compile and only show up as a failed comparison.
EncryptionSchemeV1 scheme(std::string key, std::string pass, std::string type) {
  return {.Key = std::move(key), .PasswordEncryptionScheme = std::move(pass), .Type = std::move(type)};
}

// Expects a coded Error with this code and message on top of the chain.
void expectError(const Err& err, std::string_view code, std::string_view message) {
  auto e = platform::errors::GetError(err);
  // Protects the dereferences below. A fatal assertion leaves only this helper, so the calling
  // test carries on after it fails.
  ASSERT_TRUE(e.has_value()) << err.text();
  EXPECT_EQ(e->Code, code);
  EXPECT_EQ(e->Message, message);
}

// Captures the default logger's records at every level.
class LogCapture {
 public:
  // The writer is shared with the handler, so Text() reads the same buffer the logger fills.
  LogCapture() : out_(std::make_shared<log::StringWriter>()) {
    log::SetDefault(log::Logger(log::NewTextHandler(out_, {.level = log::LevelDebug})));
  }
  // Runs even when a failed ASSERT leaves the test early, so later tests do not keep logging into
  // this capture.
  ~LogCapture() { log::ResetDefault(); }
  std::string Text() const { return out_->Str(); }

 private:
  std::shared_ptr<log::StringWriter> out_;
};

// ---- fragments ----

TEST(Fragment, ParsesEveryForm) {
  struct Case {
    const char* fragment;
    // The type a legacy fragment receives, since it has no place for one; a versioned fragment
    // without a type must not pick it up.
    const char* defaultType;
    EncryptionSchemeV1 want;
  };
  // Versioned text is decoded as a query: "%2B" becomes a plus, a bare plus becomes a blank, and
  // the first of repeated names wins, so v=1&v=2 counts as version 1. Legacy text is kept
  // literally, so "ab%41" stays as it is. Its password scheme must match a whole known name:
  // "KEY#xor-b58" splits, while "KEY#xor-b5" remains one key.
  const Case cases[] = {
      // Versioned.
      {"key=abc&pass_enc=xor-b58&type=doc_enc_key&v=1", "doc_enc_key", scheme("abc", "xor-b58", "doc_enc_key")},
      {"v=1&type=key_enc_key&key=abc", "doc_enc_key", scheme("abc", "", "key_enc_key")},
      {"key=a%2Bb%2F%3D&type=enc_doc_enc_key&v=1", "doc_enc_key", scheme("a+b/=", "", "enc_doc_enc_key")},
      {"key=a+b&type=&v=1", "doc_enc_key", scheme("a b", "", "")},
      {"key=abc&v=1", "key_enc_key", scheme("abc", "", "")},  // no type: empty, not the default
      {"key=k1&key=k2&v=1&v=2&extra=x", "doc_enc_key", scheme("k1", "", "")},
      {"v=1", "doc_enc_key", scheme("", "", "")},
      // Legacy, with the default type of the context.
      {"KEY", "doc_enc_key", scheme("KEY", "", "doc_enc_key")},
      {"KEY", "key_enc_key", scheme("KEY", "", "key_enc_key")},
      {"KEY&xor-argon", "doc_enc_key", scheme("KEY", "xor-argon", "doc_enc_key")},
      {"KEY#xor-b58", "enc_doc_enc_key", scheme("KEY", "xor-b58", "enc_doc_enc_key")},
      {"#xor-b58", "doc_enc_key", scheme("", "xor-b58", "doc_enc_key")},
      {"K#x#xor-b58", "doc_enc_key", scheme("K", "", "doc_enc_key")},
      {"a&b&c", "doc_enc_key", scheme("a", "", "doc_enc_key")},
      {"KEY#xor-b5", "doc_enc_key", scheme("KEY#xor-b5", "", "doc_enc_key")},
      {"ab+c/d==", "doc_enc_key", scheme("ab+c/d==", "", "doc_enc_key")},  // taken as written
      {"ab%41", "doc_enc_key", scheme("ab%41", "", "doc_enc_key")},
      {"", "doc_enc_key", scheme("", "", "doc_enc_key")},
  };
  for (const Case& c : cases) {
    auto got = parseEncScheme(ctx, c.fragment, c.defaultType);
    // Dereferencing got needs a value, so the first row that fails to parse ends the whole loop;
    // the fragment in the output tells which row it was.
    ASSERT_TRUE(got) << c.fragment << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.fragment;
  }
}

// The version is compared as text, so "01" and an empty value are refused although a missing v
// means a legacy fragment. Legacy keys must still be valid query text: "abc%" and "a;b" carry no v
// and fail all the same.
TEST(Fragment, MalformedFragments) {
  struct Case {
    const char* fragment;
    const char* message;
  };
  for (const Case& c : {Case{"key=abc&v=2", "Unssuported version in fragment, got 2 expected 1"},
                        Case{"key=abc&v=", "Unssuported version in fragment, got  expected 1"},
                        Case{"key=abc&v=01", "Unssuported version in fragment, got 01 expected 1"},
                        Case{"key=%zz&v=1", "Unable to fragment as query params"},
                        Case{"abc%", "Unable to fragment as query params"},
                        Case{"key=abc;v=1", "Unable to fragment as query params"},
                        Case{"a;b", "Unable to fragment as query params"}}) {
    auto got = parseEncScheme(ctx, c.fragment, "doc_enc_key");
    ASSERT_FALSE(got) << c.fragment;
    expectError(got.error(), "failed_to_parse_signature_request_URL", c.message);
  }
  // The query failure is kept as the cause.
  auto bad = parseEncScheme(ctx, "a;b", "doc_enc_key");
  // The coded message is the same for every query failure, so only the cause tells a bad escape
  // from a semicolon.
  ASSERT_NE(bad.error().cause(), nullptr);
  EXPECT_EQ(bad.error().cause()->text(), "invalid semicolon separator in query");
}

TEST(Fragment, WritesVersionedForm) {
  // A wholly empty scheme writes nothing at all, not even the version. Once one field is set, key,
  // type and v are written even when blank, and only pass_enc is left out when empty.
  EXPECT_EQ(EncryptionSchemeV1{}.ToFragment(), "");
  EXPECT_EQ(scheme("k", "", "").ToFragment(), "key=k&type=&v=1");
  EXPECT_EQ(scheme("", "", "doc_enc_key").ToFragment(), "key=&type=doc_enc_key&v=1");
  // The plus has to be written as %2B, because a bare plus would be read back as a blank and
  // change the key.
  EXPECT_EQ(scheme("a+b/c=", "xor-b58", "doc_enc_key").ToFragment(),
            "key=a%2Bb%2Fc%3D&pass_enc=xor-b58&type=doc_enc_key&v=1");
  EXPECT_EQ(scheme("x y~*'", "", "t").ToFragment(), "key=x+y~%2A%27&type=t&v=1");
  // Reading the written form gives the scheme back.
  for (const auto& s : {scheme("a+b/c=", "xor-b58", "doc_enc_key"), scheme("x y&z=", "", "key_enc_key")})
    EXPECT_EQ(parseEncScheme(ctx, s.ToFragment(), "doc_enc_key").value(), s);
}

TEST(Fragment, DefaultTypesByContext) {
  // The second argument matters only when it is non-empty and differs from the first; an equal or
  // empty one means the key opens the document directly.
  EXPECT_EQ(DefaultRequestKeyType("K", ""), "doc_enc_key");
  EXPECT_EQ(DefaultRequestKeyType("K", "K"), "doc_enc_key");
  EXPECT_EQ(DefaultRequestKeyType("K", "F"), "key_enc_key");
  // Only key_enc_key changes the file's default; the other types tried, including the empty one,
  // give doc_enc_key.
  EXPECT_EQ(DefaultFileKeyType("key_enc_key"), "enc_doc_enc_key");
  EXPECT_EQ(DefaultFileKeyType("doc_enc_key"), "doc_enc_key");
  EXPECT_EQ(DefaultFileKeyType(""), "doc_enc_key");
}

// ---- key texts ----

TEST(KeyDecoding, HexThenURLSafeThenStandardBase64) {
  struct Case {
    const char* key;
    std::string bytes;
  };
  // As base64, "abcd" would give three bytes instead of two, so the order of attempts decides the
  // key. "-_-_" and "+/+/" are the same bits in the two alphabets. "zz==" gives the single byte
  // cf, its four leftover bits being ignored although they are not zero. Expected bytes come from
  // C strings, so a row cannot contain a zero byte.
  for (const Case& c : {Case{"abcd", "\xab\xcd"},  // valid base64 too, but hex comes first
                        Case{"ABCD", "\xab\xcd"}, Case{"", ""}, Case{"-_-_", "\xfb\xff\xbf"},
                        Case{"+/+/", "\xfb\xff\xbf"}, Case{"zz==", "\xcf"}, Case{"q83vEjRWeJA=", "\xab\xcd\xef\x12\x34\x56\x78\x90"}}) {
    auto got = decodeEncryptionKey(ctx, c.key);
    ASSERT_TRUE(got) << c.key << ": " << got.error().text();
    EXPECT_EQ(*got, c.bytes) << c.key;
  }
  // Each text fails as hex and in both base64 alphabets: "abc" has an odd length and no padding,
  // "-_+/" mixes the alphabets, "zz=" is one padding sign short, and blanks belong to neither.
  for (const char* bad : {"abc", "-_+/", "zz=", "key with blanks"}) {
    auto got = decodeEncryptionKey(ctx, bad);
    ASSERT_FALSE(got) << bad;
    expectError(got.error(), "unknown_error", "Unable to decode encryption key");
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().text().find(bad), std::string::npos) << "key text in the error";
  }
  EXPECT_EQ(base64Decode("-_-_").value(), "\xfb\xff\xbf");
  EXPECT_EQ(base64Decode("+/+/").value(), "\xfb\xff\xbf");
  // The fifth character starts a new group and holds only six bits, too few for a byte.
  EXPECT_FALSE(base64Decode("abcd1"));
}

TEST(KeyDecoding, KeyInHexAndItsLogLines) {
  LogCapture capture;
  // The result is encoded again from the decoded bytes, so it is lowercase hex whatever the
  // spelling of the key.
  EXPECT_EQ(scheme("ABCD", "", "").KeyInHex(ctx), "abcd");
  EXPECT_EQ(scheme("-_-_", "", "").KeyInHex(ctx), "fbffbf");
  // This call has no error result: a bad key gives an empty string, and the log is the only place
  // that tells it from an empty key.
  EXPECT_EQ(scheme("not a key", "", "").KeyInHex(ctx), "");
  const std::string text = capture.Text();
  EXPECT_NE(text.find("decoded hex encryption key"), std::string::npos) << text;
  EXPECT_NE(text.find("decoded base64 encryption key"), std::string::npos) << text;
  EXPECT_NE(text.find("unable to decode encryption key"), std::string::npos) << text;
  EXPECT_NE(text.find("failed to decode encryption key"), std::string::npos) << text;
  // "abcd" is the hex result of the first key, so the decoded form is barred from the log as well
  // as the text given.
  for (const char* secret : {"ABCD", "-_-_", "not a key", "abcd"}) EXPECT_EQ(text.find(secret), std::string::npos);
}

// ---- file links ----

TEST(FileLink, ParsesLinksWithEachFragmentForm) {
  struct Case {
    const char* link;
    EncryptionSchemeV1 want;
  };
  // Link parsing removes one level of escaping before the fragment is read. "a%252Bb" becomes
  // "a%2Bb" and then, as a versioned value, "a+b"; the legacy "a%2Bb" reaches "a+b" in the first
  // step alone. Only the first hash sign starts the fragment, so "KEY#xor-b58" arrives whole. A
  // link without a fragment is no error and yields an empty key.
  for (const Case& c : {
           Case{"https://da.example/abc#key=a%252Bb&pass_enc=xor-b58&type=doc_enc_key&v=1",
                scheme("a+b", "xor-b58", "doc_enc_key")},
           Case{"https://da.example/abc#KEY#xor-b58", scheme("KEY", "xor-b58", "doc_enc_key")},
           Case{"https://da.example/abc#KEY&xor-argon", scheme("KEY", "xor-argon", "doc_enc_key")},
           Case{"https://da.example/abc#a%2Bb", scheme("a+b", "", "doc_enc_key")},
           Case{"https://da.example/abc", scheme("", "", "doc_enc_key")},
           Case{"/relative/path#k", scheme("k", "", "doc_enc_key")},
       }) {
    auto got = ParseFileURLToFileURI(ctx, c.link);
    ASSERT_TRUE(got) << c.link << ": " << got.error().text();
    EXPECT_EQ(got->EncryptionScheme, c.want) << c.link;
    // A link carries neither an id nor a file name, so both stay empty after parsing.
    EXPECT_EQ(got->ID, "");
    EXPECT_EQ(got->Filename, "");
  }
  auto u = ParseFileURLToFileURI(ctx, "https://da.example/abc?x=1#k");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->URL.Host, "da.example");
  EXPECT_EQ(u->URL.Path, "/abc");
  // The link's query stays with the URL and is not mixed into the key parameters of the fragment.
  EXPECT_EQ(u->URL.RawQuery, "x=1");
  EXPECT_EQ(u->URL.String(), "https://da.example/abc?x=1#k");
}

TEST(FileLink, FragmentIsEscapedOnceMoreInLinkText) {
  const auto s = scheme("a+b/c=", "xor-argon", "doc_enc_key");
  auto url = net::URL::Parse("https://da.example/abc#old").value();
  // SetFragment takes unescaped text and String() escapes it, so the percent sign of "%2B" is
  // written as "%25" and the plus ends up as "%252B".
  url.SetFragment(s.ToFragment());
  const std::string text = url.String();
  EXPECT_EQ(text, "https://da.example/abc#key=a%252Bb%252Fc%253D&pass_enc=xor-argon&type=doc_enc_key&v=1");
  auto back = ParseFileURLToFileURI(ctx, text);
  ASSERT_TRUE(back);
  // Fragment() removes just the outer escaping, which leaves exactly what ToFragment() wrote.
  EXPECT_EQ(back->URL.Fragment(), s.ToFragment());
  EXPECT_EQ(back->EncryptionScheme, s);
  EXPECT_EQ(back->URL.String(), text);
}

TEST(FileLink, Failures) {
  struct Case {
    const char* link;
    const char* message;
  };
  // The outer message tells the stage. A bad port, a bad escape in path or fragment and a missing
  // URL scheme stop the link parse; the semicolon and version 2 pass it and fail in the fragment.
  for (const Case& c : {Case{"https://da.example:port/abc#SECRETKEY", "Unable to url.parse file URL"},
                        Case{"https://da.example/%zz#SECRETKEY", "Unable to url.parse file URL"},
                        Case{"https://da.example/abc#SECRET%zz", "Unable to url.parse file URL"},
                        Case{"://da.example#SECRETKEY", "Unable to url.parse file URL"},
                        Case{"https://da.example/abc#SECRETKEY;x", "Unable to parse encryption scheme from fragment"},
                        Case{"https://da.example/abc#key=SECRETKEY&v=2",
                             "Unable to parse encryption scheme from fragment"}}) {
    auto got = ParseFileURLToFileURI(ctx, c.link);
    ASSERT_FALSE(got) << c.link;
    expectError(got.error(), "failed_to_parse_signature_request_URL", c.message);
    EXPECT_NE(got.error().cause(), nullptr);
    // The link itself contains the key, so an error that quoted its input would leak it. "SECRET"
    // is the part common to the keys of all rows.
    EXPECT_EQ(got.error().text().find("SECRET"), std::string::npos) << got.error().text();
  }
}

// ---- unlocking ----

TEST(Unlock, XORBase58AndXORArgon) {
  const auto v = projectVectors("crypt.json");
  const auto& b58 = v["xorBase58"][0];
  const auto& argon = v["xorArgon"][0];
  // An unlocked key is expected as URL-safe base64, whichever encoding the wrapped key had.
  const std::string plainKey = crypt::Base64URLEncode(unhex(b58["keyHex"]));
  // Every row is compared with the one plainKey, which holds only if both vectors wrap the same
  // key.
  ASSERT_EQ(unhex(argon["keyHex"]), unhex(b58["keyHex"]));

  struct Case {
    std::string name, key, pass, password;
  };
  // The xor-b58 vector is raw bytes stored as hex, whereas the xor-argon one is already text, so
  // that text is itself encoded once more to serve as a key.
  for (const Case& c : std::vector<Case>{
           {"xor-b58, hex key", str(b58["wrappedHex"]), "xor-b58", str(b58["password"])},
           {"xor-b58, base64 key", crypt::Base64URLEncode(unhex(b58["wrappedHex"])), "xor-b58", str(b58["password"])},
           {"xor-argon, hex text", crypt::HexEncode(str(argon["wrapped"])), "xor-argon", str(argon["password"])},
           {"xor-argon, base64 text", crypt::Base64StdEncode(str(argon["wrapped"])), "xor-argon",
            str(argon["password"])},
       }) {
    FileURI file{.URL = net::URL::Parse("https://da.example/abc").value(),
                 .EncryptionScheme = scheme(c.key, c.pass, "doc_enc_key"),
                 .ID = "id-1",
                 .Filename = "a.pdf"};
    auto got = DecryptPasswordProtectedEncryptionKey(ctx, file, c.password);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // The returned scheme still names the password scheme, so it does not show by itself that the
    // key has been unlocked.
    EXPECT_EQ(got->EncryptionScheme, scheme(plainKey, c.pass, "doc_enc_key")) << c.name;
    EXPECT_EQ(got->ID, "id-1");
    EXPECT_EQ(got->Filename, "a.pdf");
    // The unlocked key opens a document encrypted under the original key.
    const std::string doc = crypt::EncryptFile("doc", str(b58["keyHex"])).value();
    // The document was encrypted with a hex key while the unlocked one is base64, so KeyInHex
    // brings it to the same form.
    EXPECT_EQ(crypt::DecryptFile(doc, got->EncryptionScheme.KeyInHex(ctx), "", "").value(), "doc");
  }
}

TEST(Unlock, Failures) {
  const FileURI base{.URL = net::URL::Parse("https://da.example/abc").value(), .EncryptionScheme = {}, .ID = "", .Filename = ""};
  // Works on a copy of base, so no case sees the scheme of another.
  auto with = [&](EncryptionSchemeV1 s) {
    FileURI f = base;
    f.EncryptionScheme = std::move(s);
    return f;
  };
  // The key itself decodes; a named password scheme is what makes the empty password an error.
  auto noPassword = DecryptPasswordProtectedEncryptionKey(ctx, with(scheme("abcd", "xor-b58", "doc_enc_key")), "");
  ASSERT_FALSE(noPassword);
  expectError(noPassword.error(), "no_encryption_key_password_provided", "No encryption key password provided");

  auto unknown = DecryptPasswordProtectedEncryptionKey(ctx, with(scheme("abcd", "rot13", "doc_enc_key")), "pw");
  ASSERT_FALSE(unknown);
  expectError(unknown.error(), "unknown_error", "Unsupported password encryption scheme: rot13");

  // No password scheme is set here, yet the call fails: the key text must decode even when there
  // is nothing to unwrap.
  auto undecodable = DecryptPasswordProtectedEncryptionKey(ctx, with(scheme("not a key", "", "doc_enc_key")), "pw");
  ASSERT_FALSE(undecodable);
  expectError(undecodable.error(), "unknown_error", "Unable to decode encryption key");

  // Failures of the unwrapping pass unchanged.
  auto badArgon = DecryptPasswordProtectedEncryptionKey(
      ctx, with(scheme(crypt::HexEncode("no colon"), "xor-argon", "doc_enc_key")), "pw");
  ASSERT_FALSE(badArgon);
  // "no colon" survives the hex decoding and fails only when split into salt and key, and the
  // inner text arrives without a coded message around it.
  EXPECT_EQ(badArgon.error().text(), "invalid encrypted data format: expected 'salt:encryptedKey'");
  auto emptyKey = DecryptPasswordProtectedEncryptionKey(ctx, with(scheme("", "xor-b58", "doc_enc_key")), "3yQ");
  ASSERT_FALSE(emptyKey);
  // Empty key text decodes to zero bytes without error, so the refusal comes from the unwrapping
  // and is recognised by its identity.
  EXPECT_TRUE(Is(emptyKey.error(), crypt::ErrEmptyKey));

  // Without pass_enc a password changes nothing, once the key decodes.
  const FileURI plain = with(scheme("abcd", "", "doc_enc_key"));
  // The whole record is compared, so the key must keep its hex spelling and not be rewritten as
  // base64.
  EXPECT_EQ(DecryptPasswordProtectedEncryptionKey(ctx, plain, "pw").value(), plain);
  EXPECT_EQ(DecryptPasswordProtectedEncryptionKey(ctx, plain, "").value(), plain);
}

}  // namespace
}  // namespace tess::pdf::links
