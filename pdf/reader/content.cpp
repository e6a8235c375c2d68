/*
 * Splits a PDF content stream into tokens that keep their source bytes and, in the same pass,
 * groups them into operators with decoded operands. String operands carry the index of their
 * token, so a caller can find an operand, replace that token's bytes and write the stream out
 * again with all else unchanged. Operands are a read-only view in effect: serialising looks at the
 * tokens alone. A separate helper encodes bytes as a literal string.
 */
#include "pdf/reader/content.hpp"

#include <memory>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace tess::pdf::reader {

namespace {

// An input source over bytes the caller keeps alive.
std::shared_ptr<InputSource> sourceOver(std::string_view data) {
  // BufferInputSource copies when given a std::string; the copy is bounded by the stream size.
  return std::make_shared<BufferInputSource>("content stream", std::string(data));
}

}  // namespace

Result<ContentStream> ContentStream::Parse(std::string_view data, const ContentLimits& limits) {
  ContentStream cs;
  try {
    auto input = sourceOver(data);
    QPDFTokenizer tok;
    // End of input then arrives as an ordinary token that ends the loop.
    tok.allowEOF();
    // Spaces and comments must be returned too, or they would be lost when the stream is written
    // back.
    tok.includeIgnorable();

    std::vector<Operand> stack;
    // Arrays under construction (innermost last).
    std::vector<Operand> arrays;
    int dictDepth = 0;
    bool inInlineImage = false;  // between BI and ID
    // Adds a value to the innermost open array, or to the waiting operands if none is open.
    auto push = [&](Operand o) -> Result<void> {
      if (!arrays.empty()) {
        arrays.back().items.push_back(std::move(o));
        if (arrays.back().items.size() > limits.maxTokens) return fail("content array too large");
        return {};
      }
      if (stack.size() >= limits.maxOperands) {
        // Runaway operands (garbage data): drop the oldest ones, as a reader would.
        stack.erase(stack.begin());
      }
      stack.push_back(std::move(o));
      return {};
    };

    while (true) {
      // Spaces and comments count towards this limit as well.
      if (cs.tokens_.size() >= limits.maxTokens) return fail("content stream has too many tokens");
      auto start = static_cast<size_t>(input->tell());
      // The last argument allows bad tokens, so malformed input is returned as a token instead of
      // thrown.
      QPDFTokenizer::Token t = tok.readToken(input, "content", true);
      auto end = static_cast<size_t>(input->tell());
      auto type = t.getType();
      if (type == QPDFTokenizer::tt_eof) break;
      // Keeps the range inside the data, so the length below cannot wrap around.
      if (end < start || end > data.size()) break;
      if (end == start) {
        // No progress: should not happen; stop instead of spinning.
        break;
      }
      // Taken before the token is stored, so it is that token's own position.
      size_t index = cs.tokens_.size();
      cs.tokens_.push_back({std::string(data.substr(start, end - start))});

      switch (type) {
        case QPDFTokenizer::tt_space:
        case QPDFTokenizer::tt_comment:
          continue;
        case QPDFTokenizer::tt_inline_image:
          continue;
        case QPDFTokenizer::tt_dict_open:
          dictDepth++;
          continue;
        case QPDFTokenizer::tt_dict_close:
          if (dictDepth > 0) dictDepth--;
          // A whole dictionary becomes one operand of kind Other, which keeps positions right:
          // /Span <</MCID 0>> BDC has two operands.
          if (dictDepth == 0 && arrays.empty()) {
            Operand o;
            (void)push(std::move(o));
          }
          continue;
        default:
          break;
      }
      if (dictDepth > 0) continue;  // dictionary contents are not needed
      if (inInlineImage) {
        if (type == QPDFTokenizer::tt_word && t.getValue() == "ID") {
          inInlineImage = false;
          // The single white-space byte after ID belongs to the operator, not the data.
          char ch = 0;
          // This byte is read past the tokenizer, so it is stored as its own token to keep the
          // output complete. It must be consumed before expectInlineImage, which starts the image
          // data at the current position.
          auto at = static_cast<size_t>(input->tell());
          if (input->read(&ch, 1) == 1) cs.tokens_.push_back({std::string(data.substr(at, 1))});
          tok.expectInlineImage(input);
          // An inline image is recorded once, here, as BI without operands; its EI adds nothing.
          cs.ops_.push_back({"BI", {}});
          stack.clear();
        }
        continue;
      }

      Operand o;
      switch (type) {
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real:
          o.kind = Operand::Kind::Number;
          // Text that cannot be converted or is out of range for a double counts as 0.
          try {
            o.number = std::stod(t.getValue());
          } catch (const std::exception&) {
            o.number = 0;
          }
          (void)push(std::move(o));
          break;
        case QPDFTokenizer::tt_name:
          o.kind = Operand::Kind::Name;
          o.value = t.getValue().size() > 0 && t.getValue()[0] == '/' ? t.getValue().substr(1) : t.getValue();
          (void)push(std::move(o));
          break;
        case QPDFTokenizer::tt_string:
          o.kind = Operand::Kind::String;
          o.value = t.getValue();
          // Lets a caller replace this string through tokens().
          o.token = index;
          (void)push(std::move(o));
          break;
        case QPDFTokenizer::tt_array_open:
          // With the default of 32, the 33rd nested opening bracket fails.
          if (arrays.size() >= limits.maxArrayDepth) return fail("content arrays nested too deeply");
          arrays.push_back(Operand{Operand::Kind::Array, 0, {}, 0, {}});
          break;
        case QPDFTokenizer::tt_array_close:
          if (!arrays.empty()) {
            // Taken off first, so the finished array lands in its parent or the operand list. [(A)
            // -120 (B)] TJ yields one array of three items; a stray closing bracket is ignored.
            Operand a = std::move(arrays.back());
            arrays.pop_back();
            (void)push(std::move(a));
          }
          break;
        case QPDFTokenizer::tt_word: {
          const std::string& w = t.getValue();
          if (!arrays.empty()) {
            // An operator inside an array: the array was never closed. Drop it.
            arrays.clear();
          }
          if (w == "BI") {
            inInlineImage = true;
            stack.clear();
            break;
          }
          if (w == "EI") {
            stack.clear();
            break;
          }
          cs.ops_.push_back({w, std::move(stack)});
          // A moved-from vector has no guaranteed content, so it is emptied explicitly.
          stack.clear();
          break;
        }
        case QPDFTokenizer::tt_bool:
        case QPDFTokenizer::tt_null:
        case QPDFTokenizer::tt_brace_open:
        case QPDFTokenizer::tt_brace_close:
        case QPDFTokenizer::tt_bad:
        default:
          (void)push(std::move(o));
          break;
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("parsing content stream: ") + e.what());
  }
  return cs;
}

std::string ContentStream::Serialize() const {
  // Adding up the sizes first lets the output be allocated once.
  size_t n = 0;
  for (const auto& t : tokens_) n += t.raw.size();
  std::string out;
  out.reserve(n);
  for (const auto& t : tokens_) out += t.raw;
  return out;
}

// Parentheses are escaped even when balanced, so the result does not depend on pairing.
std::string LiteralString(std::string_view bytes) {
  std::string out = "(";
  // Unsigned, so bytes from 0x80 up compare and shift as positive values.
  for (unsigned char c : bytes) {
    switch (c) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // Always three octal digits, so a digit that follows cannot be taken as part of the
        // escape: 0xE9 becomes \351.
        if (c < 0x20 || c >= 0x7f) {
          char buf[5];
          buf[0] = '\\';
          buf[1] = char('0' + ((c >> 6) & 7));
          buf[2] = char('0' + ((c >> 3) & 7));
          buf[3] = char('0' + (c & 7));
          buf[4] = 0;
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += ")";
  return out;
}

}  // namespace tess::pdf::reader
