// The multipart/form-data reader: the forms that clients send (curl -F, browsers), quoting in
// the boundary and the disposition, and bodies that do not hold a whole form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/server/decode.hpp"

namespace tess::cli::server {
namespace {

// Parts as "name|filename|content type|content", one per line.
std::string describe(const std::vector<FormPart>& parts) {
  // Content is copied unescaped, so a part whose content has line breaks covers several lines of
  // the result. The tests compare the whole string, which makes part order and every content byte
  // count.
  std::string out;
  for (const auto& p : parts) out += p.name + "|" + p.filename + "|" + p.contentType + "|" + std::string(p.content) + "\n";
  return out;
}

// The first case puts a blank line and a line starting with "--" inside the file, and ends the
// file with its own line break: only the break directly before the boundary may be dropped. The
// browser case has an empty file, so its content is "". The failing cases each break one rule of
// the reader.
TEST(MultipartForm, ReadsTheFormsClientsSend) {
  struct Case {
    std::string name, contentType, body, parts;  // parts "" with `ok` false: the read fails
    bool ok = true;
  } cases[] = {
      {"curl -F with a file and a field", "multipart/form-data; boundary=------------------------d74496d66958873e",
       "--------------------------d74496d66958873e\r\n"
       "Content-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n"
       "Content-Type: application/pdf\r\n\r\n"
       "%PDF-1.7\r\n\r\n--not the boundary\r\n"
       "\r\n--------------------------d74496d66958873e\r\n"
       "Content-Disposition: form-data; name=\"url\"\r\n\r\n"
       "https://x.example/d?a=1\r\n"
       "--------------------------d74496d66958873e--\r\n",
       "files|a.pdf|application/pdf|%PDF-1.7\r\n\r\n--not the boundary\r\n\n"
       "url|||https://x.example/d?a=1\n"},
      {"browser form, quoted boundary, preamble and epilogue", "multipart/form-data; boundary=\"----WebKit 12\"",
       "preamble\r\n------WebKit 12\r\n"
       "content-disposition: form-data; filename=\"q\\\"uote.pdf\"; name=file\r\n\r\n"
       "\r\n"
       "------WebKit 12--\r\nepilogue",
       "file|q\"uote.pdf||\n"},
      {"empty form", "multipart/form-data; boundary=b", "--b--", ""},
      {"boundary parameter among others", "multipart/form-data; charset=utf-8; BOUNDARY=b", "--b\r\n"
       "Content-Disposition: form-data; name=a\r\n\r\nx\r\n--b--", "a|||x\n"},
      {"no boundary", "multipart/form-data", "--b--", "", false},
      {"no closing boundary", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx", "", false},
      {"part without a disposition", "multipart/form-data; boundary=b",
       "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--", "", false},
      {"disposition without a name", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; filename=x\r\n\r\nx\r\n--b--", "", false},
      {"not form-data", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--b--", "", false},
      {"boundary never in the body", "multipart/form-data; boundary=b", "just text", "", false},
      {"head without its end", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=a", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parts hold views into c.body, which outlives them here because the table lives until the
    // end of the test.
    auto parts = ReadMultipartForm(c.contentType, c.body);
    // An ASSERT rather than an EXPECT, since parts is dereferenced below and must hold a value
    // there. A mismatch ends the whole test, so later cases do not run; the message shows the
    // parts read or the error text.
    ASSERT_EQ(parts.has_value(), c.ok) << (parts ? describe(*parts) : parts.error().text());
    if (c.ok) {
      EXPECT_EQ(describe(*parts), c.parts);
    }
  }
}

// Another multipart subtype must be refused too, so a check for "multipart/" alone would not pass.
TEST(MultipartForm, ContentTypeNamesAForm) {
  EXPECT_TRUE(IsMultipartFormData("multipart/form-data; boundary=x"));
  EXPECT_FALSE(IsMultipartFormData("multipart/mixed; boundary=x"));
  EXPECT_FALSE(IsMultipartFormData("application/pdf"));
}

}  // namespace
}  // namespace tess::cli::server
