#pragma once
// Search and replace of visible text in a page's own content stream. The strings of the
// text-showing operators are decoded with their fonts into one running text; a match (also
// one spread over several operators or TJ elements) is rewritten in the chunk where it
// begins, in that chunk's font, and cut out of the chunks that follow. Tokens that no match
// touches keep their exact bytes. Text inside form XObjects is not changed (a form may be
// shared by other pages).

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/reader/font.hpp"

namespace tess::pdf::reader {

struct Replacement {
  std::string Placeholder;
  std::string Replacement;
};

// One string operand of the page content.
struct textChunk {
  std::shared_ptr<const Font> font;  // the font in effect, or none
  size_t token = 0;                  // the string's token in the content stream
  std::string val;                   // decoded text (UTF-8)
  size_t idx = 0;                    // offset of val in the running text as first collected
  bool changed = false;
};

struct textChunks {
  std::string text;
  std::vector<textChunk> chunks;
  // Rewrites the chunks for every non-overlapping occurrence of search.
  // Returns the number of occurrences replaced.
  int replace(std::string_view search, std::string_view replacement);
};

struct SearchReplaceResult {
  int occurrences = 0;       // occurrences replaced
  int unencodable = 0;       // characters the fonts could not encode (left out)
  int undecodable = 0;       // character codes that had no text
};

// Replaces every occurrence of search on the page and stores the page content again
// (Flate-compressed, as one stream). The page is left unchanged when this fails.
Result<SearchReplaceResult> SearchReplacePageText(const Context& ctx, QPDFPageObjectHelper page,
                                                  std::string_view search, std::string_view replacement);

}  // namespace tess::pdf::reader
