#pragma once

// The tables that tie the protocol's enumerations and tagged unions to their
// wire forms. An enumeration has one table from which its JSON spelling and
// its debug form are both read, so encoding, decoding and logging can't
// disagree; a tagged union has one row per tag naming the reader of its
// alternative. Both kinds of table are checked at compile time where they
// are defined (see one_row_per_enumerator and one_row_per_alternative).

#include <cassert>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json_reader.hpp"

namespace quillarn::protocol::detail {

// One row of an enumeration's table: the JSON spelling, which is also the
// text shown to users where one is shown, and the debug form.
template <class E>
struct EnumName {
  E value;
  std::string_view json;
  std::string_view debug;
};

// The rows stand in declaration order, so that a value finds its row by
// index, and no two rows share a spelling, so that decoding is unambiguous.
template <class E, std::size_t N>
constexpr bool one_row_per_enumerator(const EnumName<E> (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (table[i].json == table[j].json || table[i].debug == table[j].debug) return false;
    }
  }
  return true;
}

template <class E, std::size_t N>
const EnumName<E>& row_of(E v, const EnumName<E> (&table)[N]) {
  auto i = static_cast<std::size_t>(v);
  assert(i < N && "an enumerator without a row in its table");
  return table[i];
}

// An enumeration spelled as a JSON string.
template <class E, std::size_t N>
bool read_enum(const Json& j, E& out, Path p, const EnumName<E> (&table)[N]) {
  const auto* s = j.get_ptr<const Json::string_t*>();
  if (s == nullptr) return p.report("expected a string, got " + describe(j));
  for (const auto& row : table) {
    if (*s == row.json) {
      out = row.value;
      return true;
    }
  }
  std::string message = "unknown value " + util::quoted(*s) + ", expected one of ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) message += ", ";
    message += util::quoted(table[i].json);
  }
  return p.report(message);
}

// Where T stands among the alternatives of a std::variant.
template <class T, class Variant>
struct AlternativeIndex;
template <class T, class... Ts>
struct AlternativeIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    std::size_t i = 0;
    while (i < sizeof...(Ts) && !same[i]) ++i;
    return i;
  }();
  static_assert(value < sizeof...(Ts), "not an alternative of this variant");
};

// One row of a tagged union's table: the tag, and the reader that fills the
// alternative from the rest of the object. `alternative` is there for the
// compile-time check alone.
template <class Variant>
struct TagReader {
  std::string_view tag;
  bool (*read)(const ObjectReader& o, Variant& out);
  std::size_t alternative;
};

// Reads an alternative whose fields `read_fields(o, T&)` fills; one without
// fields reads as itself, whatever else the object holds. read_fields is
// found through ObjectReader's namespace, so it must be declared in detail,
// not in an unnamed namespace.
template <class Variant, class T>
bool read_alternative(const ObjectReader& o, Variant& out) {
  T value;
  if constexpr (!std::is_empty_v<T>) {
    if (!read_fields(o, value)) return false;
  }
  out = std::move(value);
  return true;
}

template <class T, class Variant>
constexpr TagReader<Variant> tagged(std::string_view tag) {
  return {tag, &read_alternative<Variant, T>, AlternativeIndex<T, Variant>::value};
}

// A row whose reader is written out, for an alternative that can't be built
// empty and filled afterwards.
template <class T, class Variant>
constexpr TagReader<Variant> tagged(std::string_view tag, bool (*read)(const ObjectReader&, Variant&)) {
  return {tag, read, AlternativeIndex<T, Variant>::value};
}

// Every alternative has exactly one row, and no tag is used twice.
template <class Variant, std::size_t N>
constexpr bool one_row_per_alternative(const TagReader<Variant> (&table)[N]) {
  if (N != std::variant_size_v<Variant>) return false;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (table[i].alternative == table[j].alternative || table[i].tag == table[j].tag) return false;
    }
  }
  return true;
}

// Reads the object into the alternative its `key` names, wherever the key
// stands in the object.
template <class Variant, std::size_t N>
bool read_tagged(const ObjectReader& o, std::string_view key, const TagReader<Variant> (&table)[N], Variant& out) {
  const Json* tag = o.find(key);
  Path where = o.path().field(key);
  if (tag == nullptr) return where.report("missing required key");
  const auto* name = tag->get_ptr<const Json::string_t*>();
  if (name == nullptr) return where.report("expected a string, got " + describe(*tag));
  for (const auto& row : table) {
    if (*name == row.tag) return row.read(o, out);
  }
  return where.report("unknown value " + util::quoted(*name));
}

}  // namespace quillarn::protocol::detail
