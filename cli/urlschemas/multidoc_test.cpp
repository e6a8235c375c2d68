/*
 * Checks the expansion of multi-document signing URLs and the two ways parsing can fail. Valid
 * URLs are compared with the expected single-document URLs through each accessor. URLs of another
 * form must come back parsed inside an error with the marker, while text that does not parse must
 * give an error without it.
 */
#include "cli/urlschemas/multidoc.hpp"

#include <gtest/gtest.h>

#include "net/url.hpp"

namespace tess::cli::urlschemas {
namespace {

using net::QueryEscape;

const std::string docA = "https://archive.example/d/aaa";
// Has a query of its own, so its "?" and "=" must be escaped when it is placed inside another URL.
const std::string docB = "https://archive.example/d/b?v=1";

TEST(MultidocURL, ExpandsIntoSingleDocumentLinks) {
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> expected;
    std::string requestID;
  };
  const std::string base = "https://app.example/x/sign";
  // Repeated parameters keep their values in order (a=1, a=0) while names are sorted. With two
  // "file-" values only the first is used. The last case shows that a document URL is rewritten by
  // parsing: the scheme becomes lower case and %61 becomes "a".
  const Case cases[] = {
      {"two documents",
       base + "?file-a=" + QueryEscape(docA) + "&file-b=" + QueryEscape(docB),
       {{"a", base + "?file=" + QueryEscape(docA)}, {"b", base + "?file=" + QueryEscape(docB)}},
       ""},
      {"flag s without value, other parameters sorted, fragment kept",
       base + "?z=2&s&file-a=" + QueryEscape(docA) + "&signatureRequestID=42&a=1&a=0#key1;key2",
       {{"a", base + "?s&a=1&a=0&file=" + QueryEscape(docA) + "&signatureRequestID=42&z=2#key1;key2"}},
       "42"},
      {"flag s with a value",
       base + "?s=1&file-a=" + QueryEscape(docA),
       {{"a", base + "?s&file=" + QueryEscape(docA)}},
       ""},
      {"trailing slash, empty file, empty id, first value only",
       base + "/?file=&file-=" + QueryEscape(docA) + "&file-=" + QueryEscape(docB),
       {{"", base + "/?file=" + QueryEscape(docA)}},
       ""},
      {"document URL normalised, blanks as plus",
       base + "?note=a+b&file-x=HTTPS://archive.example/d/%61",
       {{"x", base + "?file=" + QueryEscape("https://archive.example/d/a") + "&note=a+b"}},
       ""},
  };
  for (const auto& c : cases) {
    auto m = ParseMultidocURL(c.url);
    ASSERT_TRUE(m) << c.name << ": " << m.error().text();
    EXPECT_EQ(m->GetDAFileURLs(), c.expected) << c.name;
    std::vector<std::string> ids;
    for (const auto& [id, u] : c.expected) ids.push_back(id);
    EXPECT_EQ(m->GetFileIDs(), ids) << c.name;
    EXPECT_EQ(m->GetSignatureRequestID(), c.requestID) << c.name;
    // The URL objects must agree with the strings of GetDAFileURLs, which are made from them.
    for (const auto& [id, u] : m->ExtractSingleDocURLs()) {
      EXPECT_EQ(u.Host, "app.example");
      EXPECT_EQ(u.String(), c.expected.at(id));
    }
  }
}

TEST(MultidocURL, OtherURLsComeBackParsedWithTheMarker) {
  const std::string doc = "file-a=" + QueryEscape(docA);
  // In order: a non-empty "file", a last path element other than "sign", no document parameter,
  // and a name without the dash. "plainword" parses as a relative URL, so it belongs here and not
  // with the parser's errors.
  const std::vector<std::string> urls = {"https://app.example/sign?file=" + QueryEscape(docB) + "&" + doc,
                                         "https://app.example/signing?" + doc, "https://app.example/sign?x=1",
                                         "https://app.example/sign?filea=1#secret-key", "plainword"};
  for (const std::string& url : urls) {
    auto m = ParseMultidocURL(url);
    ASSERT_FALSE(m) << url;
    EXPECT_TRUE(Is(m.error(), ErrNotAMultidocURL)) << url;
    const auto* parsed = ParsedURLOf(m.error());
    ASSERT_NE(parsed, nullptr) << url;
    // The parsed URL keeps the fragment, which callers need; only the error text leaves it out.
    EXPECT_EQ(parsed->String(), url);
    EXPECT_TRUE(m.error().text().starts_with("not a multidoc URL: ")) << m.error().text();
    EXPECT_EQ(m.error().text().find("secret-key"), std::string::npos) << "fragments hold keys";
  }
  auto exact = ParseMultidocURL("https://app.example/sign?x=1");
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().text(), "not a multidoc URL: https://app.example/sign?x=1");
}

TEST(MultidocURL, UnparsableTextOrDocumentIsTheParsersError) {
  // The first URL is well formed itself; its bad "%zz" appears only once the query value has been
  // decoded and parsed as a document URL. The other two fail as a whole, before the query is
  // looked at.
  const std::vector<std::string> urls = {"https://app.example/sign?file-a=" + QueryEscape("http://h/%zz"),
                                         "https://app.example/%zz/sign?file-a=x", ":nope"};
  for (const std::string& url : urls) {
    auto m = ParseMultidocURL(url);
    ASSERT_FALSE(m) << url;
    EXPECT_FALSE(Is(m.error(), ErrNotAMultidocURL)) << url;
    EXPECT_EQ(ParsedURLOf(m.error()), nullptr);
  }
}

}  // namespace
}  // namespace tess::cli::urlschemas
