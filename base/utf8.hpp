#pragma once
// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

namespace tess::utf8 {

// Length of the UTF-8 sequence that starts at s[i], or 0 when none starts there.
std::size_t SequenceLength(std::string_view s, std::size_t i);

// The offset of the first byte that does not begin a valid sequence, or s.size() when all are.
std::size_t FirstInvalid(std::string_view s);

inline bool Valid(std::string_view s) { return FirstInvalid(s) == s.size(); }

}  // namespace tess::utf8
