#pragma once
// Multi-document signing URLs: one signing URL whose path ends in "sign" and that names each
// document in a query parameter "file-<id>" holding the document's URL (and no non-empty
// "file" parameter). Each expands into a single-document signing URL: the same URL whose query
// is "s&" (when the multi-document URL has "s") followed by every other parameter, sorted, with
// "file" set to that document's URL. The fragment, which carries keys, stays as it is.
//
// Pure text processing: no network, no state.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/url.hpp"

namespace tess::cli::urlschemas {

// The marker of a valid URL that is not a multi-document signing URL ("not a multidoc URL").
extern const Err ErrNotAMultidocURL;

// The error of such a URL: it carries the parsed URL, which callers use as a single document
// URL. Its text is "not a multidoc URL: " and the input, written without its fragment.
struct NotAMultidocURLError {
  net::URL URL;
  std::string Input;  // redacted
  std::string Text() const;
  const Err* Cause() const { return &ErrNotAMultidocURL; }
};

// The parsed URL that came with a ErrNotAMultidocURL failure, or nullptr.
const net::URL* ParsedURLOf(const Err& err);

class MultidocURL {
 public:
  const net::URL& Parsed() const { return url_; }

  // Document id to single-document URL.
  std::map<std::string, net::URL> ExtractSingleDocURLs() const;
  std::map<std::string, std::string> GetDAFileURLs() const;
  std::vector<std::string> GetFileIDs() const;
  // The first value of "signatureRequestID", or "".
  std::string GetSignatureRequestID() const;

 private:
  friend Result<MultidocURL> ParseMultidocURL(std::string_view text);
  explicit MultidocURL(net::URL url) : url_(std::move(url)) {}
  net::URL url_;
};

// The URL parser's error when the text or one of its document URLs does not parse; a
// NotAMultidocURLError (ErrNotAMultidocURL in its chain) when the URL does not follow the form.
Result<MultidocURL> ParseMultidocURL(std::string_view text);

}  // namespace tess::cli::urlschemas
