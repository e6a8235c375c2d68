#pragma once
// Content streams as tokens and operations. Every token keeps its exact source bytes, so a
// stream whose operands were not touched serialises back byte for byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tess::pdf::reader {

struct ContentToken {
  std::string raw;  // the bytes as they stand in the stream
};

// One operand: numbers, names and strings are decoded; arrays hold their elements;
// dictionaries, booleans and the rest are kept only as "Other".
struct Operand {
  enum class Kind { Number, Name, String, Array, Other };
  Kind kind = Kind::Other;
  double number = 0;
  std::string value;  // a name without "/" (escapes resolved), or a string's bytes
  size_t token = 0;   // for strings: index of the string's token
  std::vector<Operand> items;
};

struct Operation {
  std::string op;
  std::vector<Operand> operands;
};

struct ContentLimits {
  size_t maxTokens = 2u << 20;      // per stream
  size_t maxOperands = 4096;        // operands waiting for one operator
  size_t maxArrayDepth = 32;
};

class ContentStream {
 public:
  // Tokenises and groups content bytes into operations. Malformed tokens are kept as they
  // stand and ignored as operands; only exceeding a limit fails.
  static Result<ContentStream> Parse(std::string_view data, const ContentLimits& limits = {});

  const std::vector<Operation>& operations() const { return ops_; }
  std::vector<ContentToken>& tokens() { return tokens_; }
  const std::vector<ContentToken>& tokens() const { return tokens_; }
  // The tokens' bytes concatenated.
  std::string Serialize() const;

 private:
  std::vector<ContentToken> tokens_;
  std::vector<Operation> ops_;
};

// A PDF literal string "(...)" for the given bytes, escaping what needs it.
std::string LiteralString(std::string_view bytes);

}  // namespace tess::pdf::reader
