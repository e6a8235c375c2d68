#pragma once
// Command-line flags in the platform's usual conventions: "--name value", "--name=value",
// "-n value", "-nvalue", combined short booleans ("-vvv"), booleans and counters without a
// value, list flags that may be repeated and split each value at commas (or, as string arrays,
// take each value whole), Go-style durations.
// Every flag writes into a variable (the caller's, or one the flag owns); the default is stored
// in the variable when the flag is registered.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tess::cli::shell {

// StringSlice splits each value at commas; StringArray takes each value whole (repeat the flag
// for more), for values that hold commas themselves such as JSON objects.
enum class FlagKind { Bool, String, Int, Uint, Float, Duration, Count, StringSlice, StringArray };

class Flag {
 public:
  using Target = std::variant<bool*, std::string*, std::int64_t*, std::uint64_t*, double*, std::chrono::nanoseconds*,
                              std::vector<std::string>*>;

  Flag(std::string name, std::string shorthand, std::string usage, FlagKind kind, Target target);
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  // The type name shown in help ("string", "int", "duration", ...; "" for booleans).
  std::string TypeName() const;
  // The value a flag takes when given without one ("true" for booleans, "+1" for counters), or "".
  std::string NoOptDefVal() const;
  // The default in text form, as help shows it.
  const std::string& DefValue() const { return defValue_; }
  bool DefaultIsZero() const;
  // The current value in text form.
  std::string ValueString() const;

  bool Hidden() const { return hidden_; }
  Flag& SetHidden(bool h = true) {
    hidden_ = h;
    return *this;
  }
  bool Required() const { return required_; }
  Flag& SetRequired(bool r = true) {
    required_ = r;
    return *this;
  }
  // Whether the command line gave the flag.
  bool Changed() const { return changed_; }

  // Parses and stores one occurrence. The error is the parser's own text, e.g.
  // `strconv.ParseInt: parsing "x": invalid syntax`.
  Result<void> Set(std::string_view value);
  // "--name", or "-s, --name" with a shorthand, as error messages name the flag.
  std::string DisplayName() const;

  const Target& target() const { return target_; }

 private:
  std::string name_, shorthand_, usage_;
  FlagKind kind_;
  Target target_;
  std::string defValue_;
  bool hidden_ = false;
  bool required_ = false;
  bool changed_ = false;
  // Storage for flags registered without a variable of the caller.
  std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, double, std::chrono::nanoseconds,
               std::vector<std::string>>
      owned_;
  friend class FlagSet;
};

// An ordered set of flags (registration order; help sorts by name).
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration: stores `def` into *target (or into storage of the flag's own when target is
  // nullptr) and returns the flag. A name or shorthand already in the set is a programming error
  // and throws std::logic_error at start-up.
  Flag& Bool(std::string name, std::string shorthand, bool* target, bool def, std::string usage);
  Flag& String(std::string name, std::string shorthand, std::string* target, std::string def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, std::int64_t* target, std::int64_t def, std::string usage);
  Flag& Uint(std::string name, std::string shorthand, std::uint64_t* target, std::uint64_t def, std::string usage);
  Flag& Float(std::string name, std::string shorthand, double* target, double def, std::string usage);
  Flag& Duration(std::string name, std::string shorthand, std::chrono::nanoseconds* target,
                 std::chrono::nanoseconds def, std::string usage);
  Flag& Count(std::string name, std::string shorthand, std::int64_t* target, std::string usage);
  Flag& StringSlice(std::string name, std::string shorthand, std::vector<std::string>* target,
                    std::vector<std::string> def, std::string usage);
  Flag& StringArray(std::string name, std::string shorthand, std::vector<std::string>* target,
                    std::vector<std::string> def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(std::string_view shorthand) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  // The flags sorted by name.
  std::vector<const Flag*> Sorted() const;
  bool Empty() const { return flags_.empty(); }

  // Typed reads by name: "flag accessed but not defined: <name>" when absent,
  // "trying to get <type> value of flag of type <other>" when of another kind.
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<std::int64_t> GetInt(std::string_view name) const;
  Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;

 private:
  template <typename T>
  Flag& reg(FlagKind kind, std::string name, std::string shorthand, std::string usage, T* target, T def);
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Go's strconv.ParseBool: "1", "t", "T", "TRUE", "true", "True" and the matching false forms.
// Failure text: `strconv.ParseBool: parsing "<value>": invalid syntax` (value quoted as GoQuote does).
Result<bool> ParseBool(std::string_view s);
// Go's strconv.ParseInt / ParseUint with base 0 (decimal, 0x, 0o, 0b, leading-0 octal; "_" between digits).
Result<std::int64_t> ParseInt(std::string_view s);
Result<std::uint64_t> ParseUint(std::string_view s);
// Go's strconv.ParseFloat for 64 bits.
Result<double> ParseFloat(std::string_view s);
// Go's strconv.Quote (%q), as the logger quotes values: double quotes, with \", \\, \n, \t, ..., \xNN for
// bytes that are not valid UTF-8 and \uNNNN for characters that do not show as themselves.
std::string GoQuote(std::string_view s);

}  // namespace tess::cli::shell
