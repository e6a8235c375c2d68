#pragma once
// CBOR for COVID certificates. Writing goes through libcbor: definite lengths, integers in
// their shortest form, JSON numbers as 64-bit floats, maps in the order their members are
// added. Reading is our own small decoder (libcbor 0.8 refuses the one-byte tags 6 to 20, and
// COSE_Sign1 is tag 18).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

struct cbor_item_t;

namespace tess::covidcert::cose {

// An item being written; owns its libcbor tree.
class Item {
 public:
  static Item Int(std::int64_t v);
  static Item Text(std::string_view v);
  static Item Bytes(std::string_view v);
  static Item Float64(double v);
  static Item Bool(bool v);
  static Item Null();
  static Item Array(std::vector<Item> items);
  static Item Map(std::vector<std::pair<Item, Item>> entries);
  static Item Tag(std::uint64_t tag, Item item);
  // A JSON value: objects as text-keyed maps, every number as a 64-bit float.
  static Item FromJSON(const nlohmann::json& j);

  // The encoded bytes; fails when an allocation failed while the item was built.
  Result<std::string> Encode() const;

  cbor_item_t* raw() const { return p_.get(); }

 private:
  struct Release {
    void operator()(cbor_item_t* p) const;
  };
  explicit Item(cbor_item_t* p) : p_(p, Release{}) {}
  std::shared_ptr<cbor_item_t> p_;
};

// A decoded item.
struct Value {
  enum class Kind { Unsigned, Negative, Bytes, Text, Array, Map, Tag, Simple, Float };
  Kind kind = Kind::Simple;
  std::uint64_t number = 0;  // Unsigned: the value; Negative: -1 - value; Tag: the tag; Simple: the value
  double real = 0;           // Float
  std::string bytes;         // Bytes and Text
  std::vector<Value> items;  // Array items; Tag: its one item
  std::vector<std::pair<Value, Value>> entries;  // Map

  // The map member under an integer key, or nullptr.
  const Value* Member(std::int64_t key) const;
  bool IsInt(std::int64_t v) const;
};

// Decodes exactly one item that fills `bytes`.
Result<Value> Decode(std::string_view bytes);

// A decoded item as JSON (maps need text keys; byte strings become lowercase hex; simple
// values 20, 21, 22 are false, true, null).
Result<nlohmann::json> ToJSON(const Value& v);

}  // namespace tess::covidcert::cose
