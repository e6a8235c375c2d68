/*
 * Builds and encodes CBOR items through libcbor, and reads CBOR with a decoder of its own that
 * does not need the library. On the writing side, the Item factories wrap libcbor objects; a
 * failure at any depth makes the outer item null, and Encode turns that into an error at the end.
 * On the reading side, Decode runs a recursive Reader over the bytes and returns a tree of Value,
 * which Member and IsInt query and ToJSON converts.
 */
#include "covidcert/cose/cbor.hpp"

#include <cbor.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "base/shared_library.hpp"

namespace tess::covidcert::cose {
namespace {

// libcbor, opened when the first item is built rather than when the program starts.
struct CborLib {
  // The types are taken from the functions declared in cbor.h, so each pointer has the signature
  // of the header that the code is compiled against.
  decltype(&::cbor_decref) decref;
  decltype(&::cbor_build_uint8) build_uint8;
  decltype(&::cbor_build_uint16) build_uint16;
  decltype(&::cbor_build_uint32) build_uint32;
  decltype(&::cbor_build_uint64) build_uint64;
  decltype(&::cbor_build_negint8) build_negint8;
  decltype(&::cbor_build_negint16) build_negint16;
  decltype(&::cbor_build_negint32) build_negint32;
  decltype(&::cbor_build_negint64) build_negint64;
  decltype(&::cbor_build_stringn) build_stringn;
  decltype(&::cbor_build_bytestring) build_bytestring;
  decltype(&::cbor_build_float8) build_float8;
  decltype(&::cbor_build_bool) build_bool;
  decltype(&::cbor_build_tag) build_tag;
  decltype(&::cbor_new_null) new_null;
  decltype(&::cbor_new_definite_array) new_definite_array;
  decltype(&::cbor_new_definite_map) new_definite_map;
  decltype(&::cbor_array_push) array_push;
  decltype(&::cbor_map_add) map_add;
  decltype(&::cbor_serialize_alloc) serialize_alloc;
};

Result<CborLib> loadCbor() {
  // Each field of CborLib needs its own Bind here; a new function has to be added in both places
  // before it can be called.
  return LoadTable<CborLib>("libcbor.so.0.8", "libcbor", [](SharedLibrary& so, CborLib& l) {
    so.Bind(l.decref, "cbor_decref");
    so.Bind(l.build_uint8, "cbor_build_uint8");
    so.Bind(l.build_uint16, "cbor_build_uint16");
    so.Bind(l.build_uint32, "cbor_build_uint32");
    so.Bind(l.build_uint64, "cbor_build_uint64");
    so.Bind(l.build_negint8, "cbor_build_negint8");
    so.Bind(l.build_negint16, "cbor_build_negint16");
    so.Bind(l.build_negint32, "cbor_build_negint32");
    so.Bind(l.build_negint64, "cbor_build_negint64");
    so.Bind(l.build_stringn, "cbor_build_stringn");
    so.Bind(l.build_bytestring, "cbor_build_bytestring");
    so.Bind(l.build_float8, "cbor_build_float8");
    so.Bind(l.build_bool, "cbor_build_bool");
    so.Bind(l.build_tag, "cbor_build_tag");
    so.Bind(l.new_null, "cbor_new_null");
    so.Bind(l.new_definite_array, "cbor_new_definite_array");
    so.Bind(l.new_definite_map, "cbor_new_definite_map");
    so.Bind(l.array_push, "cbor_array_push");
    so.Bind(l.map_add, "cbor_map_add");
    so.Bind(l.serialize_alloc, "cbor_serialize_alloc");
  });
}

const Result<CborLib>& cborLib() {
  // The static is initialised once, also when several threads arrive together. A failed load is
  // kept as well, so later calls report the same error without trying again.
  static const Result<CborLib> lib = loadCbor();
  return lib;
}

// The loaded library; an item built without it is null, and Encode reports why.
const CborLib* cbor() { return cborLib() ? &*cborLib() : nullptr; }

}  // namespace

void Item::Release::operator()(cbor_item_t* p) const {
  // A non-null item can only have been made with the library loaded, so cbor() needs no check.
  // decref takes the address of the pointer because it clears it when the last reference goes;
  // here that is the local copy.
  if (p != nullptr) cbor()->decref(&p);
}

namespace {

// Unsigned integers in their shortest form (libcbor's builders take the width from the type).
cbor_item_t* buildUint(std::uint64_t v) {
  const CborLib* c = cbor();
  if (c == nullptr) return nullptr;
  // The narrowest type that holds the value is chosen: 255 is built as 8 bits, 256 as 16 bits.
  if (v <= 0xff) return c->build_uint8(std::uint8_t(v));
  if (v <= 0xffff) return c->build_uint16(std::uint16_t(v));
  if (v <= 0xffffffff) return c->build_uint32(std::uint32_t(v));
  return c->build_uint64(v);
}

// Takes the encoded argument and not the value: CBOR stores a negative number as -1 - v, so v = 6
// stands for -7.
cbor_item_t* buildNegint(std::uint64_t v) {
  const CborLib* c = cbor();
  if (c == nullptr) return nullptr;
  if (v <= 0xff) return c->build_negint8(std::uint8_t(v));
  if (v <= 0xffff) return c->build_negint16(std::uint16_t(v));
  if (v <= 0xffffffff) return c->build_negint32(std::uint32_t(v));
  return c->build_negint64(v);
}

}  // namespace

Item Item::Int(std::int64_t v) {
  if (v >= 0) return Item(buildUint(std::uint64_t(v)));
  // Adding 1 before negating keeps the smallest int64 in range: it becomes the largest int64,
  // whereas negating it directly would overflow. For -7 the argument is 6.
  return Item(buildNegint(std::uint64_t(-(v + 1))));
}

Item Item::Text(std::string_view v) {
  const CborLib* c = cbor();
  return Item(c != nullptr ? c->build_stringn(v.data(), v.size()) : nullptr);
}

Item Item::Bytes(std::string_view v) {
  const CborLib* c = cbor();
  return Item(c != nullptr ? c->build_bytestring(reinterpret_cast<cbor_data>(v.data()), v.size()) : nullptr);
}

Item Item::Float64(double v) {
  const CborLib* c = cbor();
  return Item(c != nullptr ? c->build_float8(v) : nullptr);
}

Item Item::Bool(bool v) {
  const CborLib* c = cbor();
  return Item(c != nullptr ? c->build_bool(v) : nullptr);
}

Item Item::Null() {
  const CborLib* c = cbor();
  return Item(c != nullptr ? c->new_null() : nullptr);
}

// array_push takes a reference of its own, so the elements stay alive in the array after the
// vector has released its references at the end of the call.
Item Item::Array(std::vector<Item> items) {
  const CborLib* c = cbor();
  if (c == nullptr) return Item(nullptr);
  cbor_item_t* a = c->new_definite_array(items.size());
  if (a == nullptr) return Item(nullptr);
  for (const Item& it : items) {
    // One null element makes the whole array null, so a failure deep inside reaches Encode. The
    // decref frees the unfinished array together with its references to the elements already
    // added.
    if (it.raw() == nullptr || !c->array_push(a, it.raw())) {
      c->decref(&a);
      return Item(nullptr);
    }
  }
  return Item(a);
}

Item Item::Map(std::vector<std::pair<Item, Item>> entries) {
  const CborLib* c = cbor();
  if (c == nullptr) return Item(nullptr);
  cbor_item_t* m = c->new_definite_map(entries.size());
  if (m == nullptr) return Item(nullptr);
  // Entries are added in the order given, without sorting and without a check for repeated keys,
  // so the caller decides the order of the encoded map.
  for (const auto& [k, v] : entries) {
    if (k.raw() == nullptr || v.raw() == nullptr || !c->map_add(m, cbor_pair{k.raw(), v.raw()})) {
      c->decref(&m);
      return Item(nullptr);
    }
  }
  return Item(m);
}

Item Item::Tag(std::uint64_t tag, Item item) {
  // This check comes first because a non-null item also proves that the library is loaded, which
  // the unchecked cbor() call in the next line needs.
  if (item.raw() == nullptr) return Item(nullptr);
  return Item(cbor()->build_tag(tag, item.raw()));
}

// Converts depth first: the children become items before their container is built. Null items need
// no check here, as Map and Array pass them on.
Item Item::FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<Item, Item>> entries;
      for (const auto& [k, v] : j.items()) entries.emplace_back(Text(k), FromJSON(v));
      return Map(std::move(entries));
    }
    case nlohmann::json::value_t::array: {
      std::vector<Item> items;
      for (const auto& v : j) items.push_back(FromJSON(v));
      return Array(std::move(items));
    }
    case nlohmann::json::value_t::string:
      return Text(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Integers are written as 64-bit floats too, so the JSON number 1 takes nine bytes and
      // decodes as a Float, not as an Unsigned. Integers beyond 2^53 may be rounded.
      return Float64(j.get<double>());
    default:
      return Null();
  }
}

Result<std::string> Item::Encode() const {
  // Has to come before the null check: without the library items are null as well, and the real
  // cause would be reported as lack of memory.
  if (!cborLib()) return fail(cborLib().error());
  if (raw() == nullptr) return fail("cbor: out of memory");
  unsigned char* buf = nullptr;
  std::size_t cap = 0;
  // libcbor allocates the buffer and hands it over, so both ways out below free it. n is the
  // length written, while cap is only the size of the allocation.
  std::size_t n = cbor()->serialize_alloc(raw(), &buf, &cap);
  if (n == 0 || buf == nullptr) {
    std::free(buf);
    return fail("cbor: encoding failed");
  }
  std::string out(reinterpret_cast<const char*>(buf), n);
  std::free(buf);
  return out;
}

// ---- reading ----

const Value* Value::Member(std::int64_t key) const {
  // A linear search in the order of the data: with repeated keys the first one wins. The pointer
  // leads into this Value and is valid only as long as its entries are unchanged.
  for (const auto& [k, v] : entries) {
    if (k.IsInt(key)) return &v;
  }
  return nullptr;
}

bool Value::IsInt(std::int64_t v) const {
  if (v >= 0) return kind == Kind::Unsigned && number == std::uint64_t(v);
  // number holds the encoded argument, so -7 is compared as 6, with the same overflow-free step as
  // in Item::Int.
  return kind == Kind::Negative && number == std::uint64_t(-(v + 1));
}

namespace {

// Bounds the recursion of Reader::item, so that deeply nested input ends in an error instead of
// exhausting the stack. The outermost item has depth 0.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::size_t pos() const { return pos_; }

  // Reads one complete item, with its children, and leaves pos_ just behind it. After an error
  // pos_ may be anywhere, so the reader must not be used further.
  Result<Value> item(int depth) {
    if (depth > kMaxDepth) return fail("cbor: nesting too deep");
    if (pos_ >= b_.size()) return fail("cbor: unexpected end of data");
    std::uint8_t ib = std::uint8_t(b_[pos_++]);
    // The top three bits are the major type, the low five the additional information: 0x82 is
    // major type 4 with 2, an array of two items.
    int major = ib >> 5;
    int info = ib & 0x1f;
    // 31 and the reserved values have to be dealt with before argument(), which would turn them
    // into shift counts for a length.
    if (info == 31) return indefinite(major, depth);
    if (info >= 28) return fail(fmt::format("cbor: reserved additional information {}", info));
    Value v;
    // Floats are handled apart because the width, which info gives, decides how the bits are read.
    // Other items of major type 7 are simple values and use the common path.
    if (major == 7 && (info == 25 || info == 26 || info == 27)) {
      auto bits = argument(info);
      if (!bits) return fail(bits.error());
      v.kind = Value::Kind::Float;
      v.real = toDouble(info, *bits);
      return v;
    }
    auto arg = argument(info);
    if (!arg) return fail(arg.error());
    switch (major) {
      case 0:
        v.kind = Value::Kind::Unsigned;
        v.number = *arg;
        return v;
      case 1:
        v.kind = Value::Kind::Negative;
        v.number = *arg;
        return v;
      case 2:
      case 3: {
        // The length is compared with what is left instead of being added to pos_, since a 64-bit
        // length could make the sum wrap around.
        if (*arg > b_.size() - pos_) return fail("cbor: string runs past the end of data");
        v.kind = major == 2 ? Value::Kind::Bytes : Value::Kind::Text;
        v.bytes = std::string(b_.substr(pos_, std::size_t(*arg)));
        // A text string is UTF-8 (each chunk of an indefinite one on its own, RFC 8949 3.2.3).
        if (major == 3 && !utf8::Valid(v.bytes)) return fail("cbor: invalid UTF-8 in text string");
        pos_ += std::size_t(*arg);
        return v;
      }
      case 4: {
        // An item takes at least one byte, so a count above the number of bytes left cannot be
        // met. A false huge count is thus refused before the loop starts.
        if (*arg > b_.size() - pos_) return fail("cbor: array runs past the end of data");
        v.kind = Value::Kind::Array;
        for (std::uint64_t i = 0; i < *arg; ++i) {
          auto it = item(depth + 1);
          if (!it) return fail(it.error());
          v.items.push_back(std::move(*it));
        }
        return v;
      }
      case 5: {
        // A key and a value take at least two bytes together, hence the half.
        if (*arg > (b_.size() - pos_) / 2) return fail("cbor: map runs past the end of data");
        v.kind = Value::Kind::Map;
        for (std::uint64_t i = 0; i < *arg; ++i) {
          auto k = item(depth + 1);
          if (!k) return fail(k.error());
          auto val = item(depth + 1);
          if (!val) return fail(val.error());
          v.entries.emplace_back(std::move(*k), std::move(*val));
        }
        return v;
      }
      case 6: {
        v.kind = Value::Kind::Tag;
        v.number = *arg;
        auto it = item(depth + 1);
        if (!it) return fail(it.error());
        v.items.push_back(std::move(*it));
        return v;
      }
      // Major type 7 without a float: the bytes 0xf4, 0xf5 and 0xf6 give 20, 21 and 22, which
      // ToJSON reads as false, true and null.
      default:
        v.kind = Value::Kind::Simple;
        v.number = *arg;
        return v;
    }
  }

 private:
  // False at the end of the data as well, so the loops below go on to an explicit check or to
  // item(), which report the missing break.
  bool atBreak() const { return pos_ < b_.size() && std::uint8_t(b_[pos_]) == 0xff; }

  // Strings made of definite chunks, arrays and maps closed by the break byte 0xff.
  Result<Value> indefinite(int major, int depth) {
    Value v;
    if (major == 2 || major == 3) {
      v.kind = major == 2 ? Value::Kind::Bytes : Value::Kind::Text;
      while (!atBreak()) {
        if (pos_ >= b_.size()) return fail("cbor: unexpected end of data");
        // A chunk must be a definite string of the same major type, so text and bytes cannot be
        // mixed and chunked strings cannot be nested.
        if ((std::uint8_t(b_[pos_]) >> 5) != major || (b_[pos_] & 0x1f) == 31) return fail("cbor: malformed string chunk");
        auto chunk = item(depth + 1);
        if (!chunk) return chunk;
        v.bytes += chunk->bytes;
      }
    } else if (major == 4) {
      v.kind = Value::Kind::Array;
      while (!atBreak()) {
        auto it = item(depth + 1);
        if (!it) return it;
        v.items.push_back(std::move(*it));
      }
    } else if (major == 5) {
      v.kind = Value::Kind::Map;
      // The break is looked for only before a key. One in the place of a value goes to item(),
      // which fails with "unexpected break", so a key without a value is an error.
      while (!atBreak()) {
        auto k = item(depth + 1);
        if (!k) return k;
        auto val = item(depth + 1);
        if (!val) return val;
        v.entries.emplace_back(std::move(*k), std::move(*val));
      }
    } else {
      // Reached for a 0xff byte where an item should start, and for integers and tags, which have
      // no indefinite form.
      return fail("cbor: unexpected break");
    }
    ++pos_;  // the break
    return v;
  }

  Result<std::uint64_t> argument(int info) {
    if (info < 24) return std::uint64_t(info);
    // 24, 25, 26 and 27 mean 1, 2, 4 and 8 bytes, most significant first: 25 followed by 0x01 0x2c
    // is 300. Callers have already excluded larger values. Longer forms than necessary are
    // accepted, such as 24 followed by 5.
    std::size_t n = std::size_t(1) << (info - 24);
    if (n > b_.size() - pos_) return fail("cbor: unexpected end of data");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | std::uint8_t(b_[pos_++]);
    return v;
  }

  static double toDouble(int info, std::uint64_t bits) {
    if (info == 27) {
      double d;
      // Copies the bit pattern; a cast would convert the integer's value instead.
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    if (info == 26) {
      std::uint32_t b32 = std::uint32_t(bits);
      float f;
      std::memcpy(&f, &b32, sizeof f);
      return f;
    }
    // Half precision (RFC 8949, Appendix D).
    int exp = int(bits >> 10) & 0x1f;
    // One sign bit, five exponent bits and ten mantissa bits. 0x3c00 has exponent 15 and mantissa
    // 0, so it is 1024 * 2^-10 = 1. Exponent 0 has no implied leading bit, and 31 marks infinity
    // or NaN.
    int mant = int(bits) & 0x3ff;
    double val = exp == 0 ? std::ldexp(mant, -24) : exp != 31 ? std::ldexp(mant + 1024, exp - 25)
                                                              : (mant == 0 ? INFINITY : NAN);
    return (bits & 0x8000) ? -val : val;
  }

  std::string_view b_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Value> Decode(std::string_view bytes) {
  Reader r(bytes);
  auto v = r.item(0);
  if (!v) return v;
  // The input has to be exactly one item. Bytes left behind it are an error, so a caller cannot
  // overlook appended data.
  if (r.pos() != bytes.size()) return fail("cbor: extra data after the item");
  return v;
}

Result<nlohmann::json> ToJSON(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Unsigned:
      return nlohmann::json(v.number);
    case Value::Kind::Negative:
      // The value is -1 - number, so the largest int64 gives the smallest one. Anything above has
      // no signed 64-bit form and would overflow in the next line.
      if (v.number > std::uint64_t(INT64_MAX)) return fail("cbor: negative integer out of range");
      return nlohmann::json(-1 - std::int64_t(v.number));
    case Value::Kind::Float:
      return nlohmann::json(v.real);
    case Value::Kind::Text:
      return nlohmann::json(v.bytes);
    // JSON has no byte strings, so they become lower-case hex text: the bytes 0x01 0xff give
    // "01ff". The result can no longer be told from a text string.
    case Value::Kind::Bytes: {
      static const char* d = "0123456789abcdef";
      std::string h;
      for (unsigned char c : v.bytes) {
        h += d[c >> 4];
        h += d[c & 15];
      }
      return nlohmann::json(h);
    }
    case Value::Kind::Array: {
      auto a = nlohmann::json::array();
      for (const auto& it : v.items) {
        auto j = ToJSON(it);
        if (!j) return j;
        a.push_back(std::move(*j));
      }
      return a;
    }
    case Value::Kind::Map: {
      auto o = nlohmann::json::object();
      for (const auto& [k, val] : v.entries) {
        // JSON object keys are strings, so a map with integer keys cannot be converted; its
        // members have to be read with Member.
        if (k.kind != Value::Kind::Text) return fail("cbor: map key is not a text");
        auto j = ToJSON(val);
        if (!j) return j;
        // With a repeated key the later value replaces the earlier one, whereas Member finds the
        // first.
        o[k.bytes] = std::move(*j);
      }
      return o;
    }
    case Value::Kind::Tag:
      return fail(fmt::format("cbor: tag {} has no JSON form", v.number));
    case Value::Kind::Simple:
      if (v.number == 20) return nlohmann::json(false);
      if (v.number == 21) return nlohmann::json(true);
      if (v.number == 22) return nlohmann::json(nullptr);
      // Includes 23, the CBOR value undefined, which is not treated as null.
      return fail(fmt::format("cbor: simple value {} has no JSON form", v.number));
  }
  // The cases above all return, so this is reached only if kind holds none of the listed values.
  return fail("cbor: unknown item");
}

}  // namespace tess::covidcert::cose
