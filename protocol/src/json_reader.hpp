#pragma once

// The machinery behind the strict decoders: a path that names where in a
// message a value sits (built on the stack, rendered only when something
// fails), readers for the scalar forms, an object reader with explicit
// presence rules, and a parser that records keys given twice.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillarn/util/error.hpp"
#include "quillarn/util/ids.hpp"
#include "quillarn/util/result.hpp"
#include "quillarn/util/time.hpp"

namespace quillarn::protocol::detail {

using Json = nlohmann::json;

// Where a value sits: a chain of keys and indexes from the message's root.
// Segments live on the stack of the decoding functions; the first error
// reported is rendered into text and kept by the root.
class Path {
public:
  class Root {
  public:
    [[nodiscard]] Path path() { return Path(this); }
    [[nodiscard]] bool failed() const { return error_.has_value(); }
    [[nodiscard]] util::Error error() const { return util::Error(error_.value_or("unknown error")); }

  private:
    friend class Path;
    std::optional<std::string> error_;
  };

  [[nodiscard]] Path field(std::string_view key) const { return Path(this, key); }
  [[nodiscard]] Path index(std::size_t i) const { return Path(this, i); }

  // Records the failure here, unless one was recorded already. Returns
  // false so that readers can `return p.report(...)`.
  bool report(std::string_view message) const;
  // "entries[2].reasons[0].code", or "" at the root.
  [[nodiscard]] std::string render() const;

private:
  explicit Path(Root* root) : root_(root) {}
  Path(const Path* parent, std::string_view key) : parent_(parent), root_(parent->root_), key_(key), is_key_(true) {}
  Path(const Path* parent, std::size_t index) : parent_(parent), root_(parent->root_), index_(index) {}

  const Path* parent_ = nullptr;
  Root* root_;
  std::string_view key_;
  std::size_t index_ = 0;
  bool is_key_ = false;
};

// "string", "null", "number 256", ... for "expected X, got Y" messages.
std::string describe(const Json& j);

bool read(const Json& j, bool& out, Path p);
bool read(const Json& j, std::string& out, Path p);
bool read(const Json& j, double& out, Path p);
bool read(const Json& j, util::EntryId& out, Path p);
bool read(const Json& j, util::GroupId& out, Path p);
bool read(const Json& j, util::SessionId& out, Path p);
bool read(const Json& j, util::Timestamp& out, Path p);
bool read(const Json& j, util::Duration& out, Path p);
bool read(const Json& j, util::CalendarDate& out, Path p);
// Any JSON value, kept as it is.
bool read(const Json& j, Json& out, Path p);

// Integers within the range of T only: no fractions, no numbers in strings.
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
bool read(const Json& j, T& out, Path p) {
  static constexpr const char* kName = std::is_same_v<T, std::uint8_t>    ? "an unsigned 8-bit integer"
                                       : std::is_same_v<T, std::uint32_t> ? "an unsigned 32-bit integer"
                                       : std::is_same_v<T, std::uint64_t> ? "an unsigned 64-bit integer"
                                       : std::is_same_v<T, std::int32_t>  ? "a signed 32-bit integer"
                                                                          : "an integer";
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(v);
      return true;
    }
  } else if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(v);
        return true;
      }
    }
  }
  return p.report(std::string("expected ") + kName + ", got " + describe(j));
}

template <class T>
bool read(const Json& j, std::vector<T>& out, Path p) {
  const auto* array = j.get_ptr<const Json::array_t*>();
  if (array == nullptr) return p.report("expected an array, got " + describe(j));
  out.clear();
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    T item{};
    if (!read((*array)[i], item, p.index(i))) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Reads the keys of one object, each with its presence rule. Unknown keys
// are ignored. Calls chain with &&: the first failure stops the rest.
class ObjectReader {
public:
  ObjectReader(const Json& j, Path p);
  explicit operator bool() const { return object_ != nullptr; }

  // A missing key is an error.
  template <class T>
  bool required(std::string_view key, T& out) const {
    const Json* v = find(key);
    if (v == nullptr) return path_.field(key).report("missing required key");
    return read(*v, out, path_.field(key));
  }
  // A missing key and null both mean none.
  template <class T>
  bool optional(std::string_view key, std::optional<T>& out) const {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!read(*v, value, path_.field(key))) return false;
    out = std::move(value);
    return true;
  }
  // A missing key keeps the default already in `out`; null is an error.
  template <class T>
  bool defaulted(std::string_view key, T& out) const {
    const Json* v = find(key);
    if (v == nullptr) return true;
    return read(*v, out, path_.field(key));
  }

  [[nodiscard]] const Json* find(std::string_view key) const;
  [[nodiscard]] const Json::object_t& object() const { return *object_; }
  [[nodiscard]] const Path& path() const { return path_; }

private:
  const Json::object_t* object_ = nullptr;
  Path path_;
};

// A key given twice, by the path of the second occurrence.
struct DuplicateKey {
  std::vector<std::variant<std::string, std::size_t>> path;
  [[nodiscard]] std::string render() const;
  // Whether the path starts with these keys and goes deeper.
  [[nodiscard]] bool is_inside(std::initializer_list<std::string_view> prefix) const;
};

struct ParsedLine {
  Json value;
  std::vector<DuplicateKey> duplicates;
};

// Parses exactly one JSON value. Where a key is given twice the last
// occurrence is kept and the place is recorded, for the caller to judge.
// Nesting deeper than kMaxDepth is refused, so that nothing downstream
// recurses without bound on what a peer sent.
inline constexpr std::size_t kMaxDepth = 128;
util::Result<ParsedLine> parse_line(std::string_view text);

}  // namespace quillarn::protocol::detail
