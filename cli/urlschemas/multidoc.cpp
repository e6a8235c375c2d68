/*
 * Recognises signing URLs that name several documents and turns each into one URL per document.
 * ParseMultidocURL checks the form and the document URLs once and keeps the parsed URL in a
 * MultidocURL; the accessors read its query again on each call. ExtractSingleDocURLs does the
 * expansion, and GetDAFileURLs and GetFileIDs build on it. A URL of another form is returned
 * inside the error, where ParsedURLOf finds it.
 */
#include "cli/urlschemas/multidoc.hpp"

#include <fmt/format.h>

#include "net/url.hpp"

namespace tess::cli::urlschemas {

using net::URL;
using net::Values;

const Err ErrNotAMultidocURL = Err::marker("not a multidoc URL");

std::string NotAMultidocURLError::Text() const { return fmt::format("{}: {}", ErrNotAMultidocURL, Input); }

// The pointer leads into the error, so it must not outlive it. Any other error, such as one from
// the URL parser, gives nullptr.
const URL* ParsedURLOf(const Err& err) {
  const auto* e = As<NotAMultidocURLError>(err);
  return e != nullptr ? &e->URL : nullptr;
}

namespace {

constexpr std::string_view kFilePrefix = "file-";

bool isDocumentParam(std::string_view name) { return name.starts_with(kFilePrefix); }

// The last element of a path, trailing slashes ignored.
std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/x/sign/" has become "/x/sign" here and yields "sign". A lone "/" is kept by the loop and
  // yields an empty element.
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string firstValue(const Values& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

// The standard encoding of a parameter set: names in ascending byte order, each with all its
// values in order, both escaped as query values.
std::string encode(const Values& values) {
  std::string out;
  // The sorted output relies on Values being iterated in the order of its names.
  for (const auto& [name, vs] : values) {
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += net::QueryEscape(name);
      out += '=';
      out += net::QueryEscape(v);
    }
  }
  return out;
}

}  // namespace

Result<MultidocURL> ParseMultidocURL(std::string_view text) {
  auto u = URL::Parse(text);
  if (!u) return fail(u.error());
  const Values values = net::ParseQuery(u->RawQuery).values;
  bool hasDocument = false;
  for (const auto& [name, vs] : values) hasDocument = hasDocument || isDocumentParam(name);
  // An empty "file" parameter counts as absent, so "?file=&file-a=..." is still accepted.
  if (lastElement(u->Path) == "sign" && firstValue(values, "file").empty() && hasDocument) {
    for (const auto& [name, vs] : values) {
      if (!isDocumentParam(name) || vs.empty()) continue;
      // Only the first value is checked, because it is the only one the expansion uses.
      if (auto doc = URL::Parse(vs.front()); !doc) return fail(doc.error());
    }
    return MultidocURL(std::move(*u));
  }
  return fail(Err::of(NotAMultidocURLError{std::move(*u), net::RedactURL(text)}));
}

std::map<std::string, URL> MultidocURL::ExtractSingleDocURLs() const {
  const Values values = net::ParseQuery(url_.RawQuery).values;
  Values common;
  std::map<std::string, URL> documents;
  for (const auto& [name, vs] : values) {
    if (isDocumentParam(name)) {
      if (vs.empty()) continue;
      // Cuts "file-" off the name to get the id, so the bare name "file-" gives an empty id.
      // ParseMultidocURL has already refused document URLs that do not parse.
      if (auto doc = URL::Parse(vs.front())) documents.emplace(name.substr(kFilePrefix.size()), std::move(*doc));
    } else if (name != "s") {
      common.emplace(name, vs);
    }
  }
  // "s" is reduced to a bare flag at the front, whatever its value: "s=1" becomes "s&". The "&" is
  // never left dangling, since "file" always follows.
  const std::string prefix = values.contains("s") ? "s&" : "";
  std::map<std::string, URL> out;
  for (const auto& [id, doc] : documents) {
    Values params = common;
    // An empty "file" may have come along among the common parameters; the assignment replaces it.
    params["file"] = {doc.String()};
    URL single = url_;
    single.RawQuery = prefix + encode(params);
    single.ForceQuery = false;
    out.emplace(id, std::move(single));
  }
  return out;
}

std::map<std::string, std::string> MultidocURL::GetDAFileURLs() const {
  std::map<std::string, std::string> out;
  for (const auto& [id, u] : ExtractSingleDocURLs()) out.emplace(id, u.String());
  return out;
}

// The ids come out in ascending byte order, as the map's keys, not in the order of the query.
std::vector<std::string> MultidocURL::GetFileIDs() const {
  std::vector<std::string> out;
  for (const auto& [id, u] : GetDAFileURLs()) out.push_back(id);
  return out;
}

std::string MultidocURL::GetSignatureRequestID() const {
  return firstValue(net::ParseQuery(url_.RawQuery).values, "signatureRequestID");
}

}  // namespace tess::cli::urlschemas
