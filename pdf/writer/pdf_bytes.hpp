/*
 * Appends names and strings to a caller's buffer in PDF syntax, escaping bytes that would end a
 * token early or be misread. The two character tests follow the PDF grammar's classes; appendName
 * uses the delimiter test, and appendString hands mostly binary input on to appendHexString.
 */
#pragma once
// Small helpers for writing PDF syntax by hand.

#include <string>
#include <string_view>

namespace tess::pdf::writer {

inline bool isPdfSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

inline bool isPdfDelimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// A name as qpdf holds it (with its leading "/"), escaped with #xx where needed.
inline void appendName(std::string& out, std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '/';
  // One slash is already written, so a leading "/" is skipped: "/A" and "A" both give "/A", and an
  // empty name gives a lone "/".
  for (std::size_t i = name.empty() || name[0] != '/' ? 0 : 1; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 33 || c > 126 || c == '#' || isPdfDelimiter(char(c))) {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
}

inline void appendHexString(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '<';
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  out += '>';
}

// A literal string when the bytes are mostly text, else a hexadecimal string.
inline void appendString(std::string& out, std::string_view bytes) {
  std::size_t binary = 0;
  for (unsigned char c : bytes) {
    if ((c < 32 && c != '\n' && c != '\r' && c != '\t') || c > 126) ++binary;
  }
  // More than a quarter must be binary: 1 byte of 4 stays literal, 2 of 4 go to hex. Empty input
  // gives "()".
  if (binary * 4 > bytes.size()) {
    appendHexString(out, bytes);
    return;
  }
  out += '(';
  for (unsigned char c : bytes) {
    switch (c) {
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 32 || c > 126) {
          // Three octal digits every time, so a digit that follows can't join the escape: byte
          // 0x80 becomes \200.
          char buf[5] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7)), 0};
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += ')';
}

}  // namespace tess::pdf::writer
