#pragma once
// The readers of the HTTP layer that turn request bytes into what routes see: the request
// target's decoded path and query parameters, and the parts of a multipart/form-data body.
//
// Target decoding keeps the rules clients of this server have always had: percent escapes
// ("%2F", also "%uXXXX" as UTF-8) are decoded in the path and the query, "+" reads as a blank
// in the query only, empty pieces between separators are skipped, blanks and tabs around a piece
// are dropped, and a pair that repeats exactly ("a=1&a=1") counts once.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tess::cli::server {

// Percent escapes decoded; "+" as a blank when `plusAsSpace`. A malformed escape stays as it is.
std::string DecodeURL(std::string_view s, bool plusAsSpace);

// The decoded query parameters of a query string (the text after "?"), repeated names in order.
using QueryParams = std::multimap<std::string, std::string>;
QueryParams ParseQueryText(std::string_view query);

// The target up to its fragment ("#..."), which clients do not send but some do.
std::string_view WithoutFragment(std::string_view target);

struct DecodedTarget {
  std::string path;
  QueryParams params;
};
// The decoded path and query of a request target; fails for a target with more than one "?"
// between non-empty pieces.
Result<DecodedTarget> DecodeTarget(std::string_view target);

// One part of a multipart/form-data body. `content` points into the body it was read from.
struct FormPart {
  std::string name;
  std::string filename;  // "" for a plain field
  std::string contentType;
  std::string_view content;
};

// Does the Content-Type name a multipart/form-data body (its start, as sent)?
bool IsMultipartFormData(std::string_view contentType);

// The parts of a multipart/form-data body with the boundary of `contentType`, in body order.
// Fails for a missing boundary, a body that does not hold a complete multipart structure, or a
// part without a form-data disposition and name. The parts point into `body`.
Result<std::vector<FormPart>> ReadMultipartForm(std::string_view contentType, std::string_view body);

}  // namespace tess::cli::server
