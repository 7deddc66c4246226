/*
 * Parses one protocol line into an nlohmann JSON DOM through a SAX handler that builds the tree
 * itself, caps nesting depth, records the path of every duplicate key and shortens the parser's
 * error text. The decoders then read that DOM through Path and ObjectReader. A Path names a
 * location as a chain of parent links, and report stores only the first error in the shared root.
 * Scalar read overloads convert JSON values into protocol types, and on a mismatch they describe
 * what was actually found.
 */
#include "json_reader.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quillarn::protocol::detail {
namespace {

// nlohmann's parse errors quote the token they stopped in, whole: for an
// unterminated string or number that is everything up to the end of the
// line, megabytes from a broken service, and the error ends up in a log
// line on every reconnection. The start of the token says what went wrong.
std::string shorten_last_read(std::string_view what) {
  // The token is cut to its first 40 bytes, followed by "..." and everything from its closing
  // quote on. A 1000-byte unterminated string becomes 40 bytes, "...", then "'" and any ";
  // expected ..." tail.
  constexpr std::string_view kLastRead = "; last read: '";
  constexpr std::size_t kKeep = 40;
  const auto at = what.find(kLastRead);
  if (at == std::string_view::npos) return std::string(what);
  const std::size_t token = at + kLastRead.size();
  std::size_t end = what.rfind("'; expected ");
  // Without a "; expected" tail, the token runs to the final quote at the end of the message. A
  // match found before the token is also ignored.
  if (end == std::string_view::npos || end < token) end = what.size() - 1;
  if (end < token || end - token <= kKeep) return std::string(what);
  std::size_t cut = token + kKeep;
  // Not inside a UTF-8 sequence.
  while (cut > token && (static_cast<unsigned char>(what[cut]) & 0xc0) == 0x80) --cut;
  return std::string(what.substr(0, cut)) + "..." + std::string(what.substr(end));
}

// Keys are joined with dots and indexes are bracketed without a dot, so ["payload", "entries", 2,
// "label"] renders as payload.entries[2].label.
void append_segment(std::string& out, const std::variant<std::string, std::size_t>& seg) {
  if (const auto* key = std::get_if<std::string>(&seg)) {
    if (!out.empty()) out += '.';
    out += *key;
  } else {
    out += fmt::format("[{}]", std::get<std::size_t>(seg));
  }
}

// Builds the DOM like nlohmann's own parser does, and also notes every key
// that an object already holds. Paths are kept as pointers to the keys in
// the DOM (stable in std::map) and indexes, so that nothing is copied unless
// a duplicate turns up.
class DomBuilder {
public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  // Strings and keys are copied, not moved, out of the lexer: it reuses its
  // token buffer, and taking it would make it grow a new one every time.
  bool string(string_t& v) { return put(Json(v)); }
  // Returning false from a SAX callback stops the parse.
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json(Json::value_t::object)); }
  bool start_array(std::size_t) { return open(Json(Json::value_t::array)); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // try_emplace either inserts a null slot or finds the existing one. For a duplicate, the path is
  // rebuilt from the key or index each open container sits under, plus this key:
  // {"a":{"b":1,"b":2}} records a.b, and a.b ends up as 2.
  bool key(string_t& k) {
    auto& object = stack_.back().value->get_ref<Json::object_t&>();
    auto [it, inserted] = object.try_emplace(k);
    if (!inserted) {
      DuplicateKey dup;
      for (const auto& level : stack_) {
        if (level.key != nullptr) {
          dup.path.emplace_back(*level.key);
        } else if (level.has_index) {
          dup.path.emplace_back(level.index);
        }
      }
      dup.path.emplace_back(it->first);
      duplicates_.push_back(std::move(dup));
      it->second = Json();  // the last occurrence counts
    }
    pending_key_ = &it->first;
    pending_value_ = &it->second;
    return true;
  }

  // The returned false aborts sax_parse, and parse_line then turns error_ into its failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto close = what.find("] "); !what.empty() && what.front() == '[' && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    error_ = shorten_last_read(what);
    return false;
  }

  // root is the parsed value that parse_line moves out, and duplicates_ keeps the duplicate keys
  // in the order the parser met them.
  Json root;
  std::vector<DuplicateKey> duplicates_;
  // error_ is set by parse_error or by the depth limit, and stays empty if nothing went wrong.
  std::optional<std::string> error_;

private:
  // A Level is one open container. Its key or index lets key() rebuild the path of a duplicate.
  struct Level {
    Json* value;
    const std::string* key;  // the key this container sits under, if in an object
    std::size_t index;       // its index, if in an array
    bool has_index;
  };

  // Places a value where the parser is: the root, the next array slot, or
  // under the key just read. Returns where it went.
  Json* place(Json&& v, const std::string*& key, std::size_t& index, bool& has_index) {
    // For the root and for object members, no index applies. index is only meaningful when
    // has_index is set.
    key = nullptr;
    has_index = false;
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    // A pointer to an array element stays on stack_ only while that element is the innermost open
    // container. The next push_back into the same array happens after it has closed, so a
    // reallocation never leaves a live Level dangling.
    Json* top = stack_.back().value;
    if (top->is_array()) {
      auto& array = top->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      index = array.size() - 1;
      has_index = true;
      return &array.back();
    }
    // For an object, key() has just run, so pending_value_ is the slot that key created or reset.
    key = pending_key_;
    *pending_value_ = std::move(v);
    return pending_value_;
  }

  // Scalars never become containers, so where they were placed is not kept.
  bool put(Json&& v) {
    const std::string* key;
    std::size_t index = 0;
    bool has_index;
    place(std::move(v), key, index, has_index);
    return true;
  }

  // The check runs before placing, so at most kMaxDepth containers are ever open at once, and the
  // one that would go past that fails the parse.
  bool open(Json&& container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = fmt::format("nesting deeper than {} levels", kMaxDepth);
      return false;
    }
    Level level{};
    level.value = place(std::move(container), level.key, level.index, level.has_index);
    stack_.push_back(level);
    return true;
  }

  // The parser only ends containers it has started, so stack_ is never empty here.
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Level> stack_;
  const std::string* pending_key_ = nullptr;
  Json* pending_value_ = nullptr;
};

}  // namespace

// Only the first report is kept, and later failures while unwinding leave it alone. It always
// returns false, so callers can write return p.report(...).
bool Path::report(std::string_view message) const {
  if (!root_->error_) {
    std::string where = render();
    root_->error_ = where.empty() ? std::string(message) : where + ": " + std::string(message);
  }
  return false;
}

// The walk stops at the node without a parent, which is the root and adds no segment. The
// collected chain is then reversed to render from the outside in.
std::string Path::render() const {
  std::vector<const Path*> chain;
  for (const Path* p = this; p != nullptr && p->parent_ != nullptr; p = p->parent_) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path* p = *it;
    if (p->is_key_) {
      append_segment(out, std::string(p->key_));
    } else {
      append_segment(out, p->index_);
    }
  }
  return out;
}

// Numbers and strings show their value, booleans show true or false, and anything else shows its
// type name, such as null, object or array.
std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
      return "number " + j.dump();
    case Json::value_t::string:
      return "string " + util::quoted(j.get_ref<const Json::string_t&>());
    case Json::value_t::boolean:
      return j.get<bool>() ? "true" : "false";
    default:
      return j.type_name();
  }
}

bool read(const Json& j, bool& out, Path p) {
  if (!j.is_boolean()) return p.report("expected a boolean, got " + describe(j));
  out = j.get<bool>();
  return true;
}

bool read(const Json& j, std::string& out, Path p) {
  const auto* s = j.get_ptr<const Json::string_t*>();
  if (s == nullptr) return p.report("expected a string, got " + describe(j));
  out = *s;
  return true;
}

// Integer JSON numbers are accepted too and converted to double.
bool read(const Json& j, double& out, Path p) {
  if (!j.is_number()) return p.report("expected a number, got " + describe(j));
  out = j.get<double>();
  return true;
}

bool read(const Json& j, util::EntryId& out, Path p) {
  std::string text;
  if (!read(j, text, p)) return false;
  out = util::EntryId(std::move(text));
  return true;
}

bool read(const Json& j, util::GroupId& out, Path p) {
  std::string text;
  if (!read(j, text, p)) return false;
  out = util::GroupId(std::move(text));
  return true;
}

// Two messages separate a value that is not a string from a string that is not a valid UUID.
bool read(const Json& j, util::SessionId& out, Path p) {
  const auto* s = j.get_ptr<const Json::string_t*>();
  if (s == nullptr) return p.report("expected a UUID string, got " + describe(j));
  auto id = util::SessionId::parse(*s);
  if (!id) return p.report("expected a UUID, got " + util::quoted(*s));
  out = *id;
  return true;
}

bool read(const Json& j, util::Timestamp& out, Path p) {
  const auto* s = j.get_ptr<const Json::string_t*>();
  if (s == nullptr) return p.report("expected an RFC 3339 timestamp string, got " + describe(j));
  auto ts = util::Timestamp::parse_rfc3339(*s);
  if (!ts) return p.report("expected an RFC 3339 timestamp, got " + util::quoted(*s));
  out = *ts;
  return true;
}

// Unknown keys are rejected before the required ones are read. So {"secs":1,"nanos":0,"x":1}
// reports at x, even if the required keys are fine.
bool read(const Json& j, util::Duration& out, Path p) {
  ObjectReader o(j, p);
  if (!o) return false;
  for (const auto& [key, value] : o.object()) {
    if (key != "secs" && key != "nanos") return p.field(key).report("unknown key in a duration");
  }
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  if (!o.required("secs", secs) || !o.required("nanos", nanos)) return false;
  auto d = util::Duration::from_parts(secs, nanos);
  if (!d) return p.report("duration overflows: the nanoseconds carry past the largest number of seconds");
  out = *d;
  return true;
}

bool read(const Json& j, util::CalendarDate& out, Path p) {
  const auto* s = j.get_ptr<const Json::string_t*>();
  if (s == nullptr) return p.report("expected a YYYY-MM-DD date string, got " + describe(j));
  auto d = util::parse_calendar_date(*s);
  if (!d) return p.report("expected a YYYY-MM-DD date, got " + util::quoted(*s));
  out = *d;
  return true;
}

// Copies the value unchanged, for fields that hold free-form JSON.
bool read(const Json& j, Json& out, Path) {
  out = j;
  return true;
}

// When the value is not an object, object_ stays null and the error is reported once here. Callers
// test the reader with o && before any other call.
ObjectReader::ObjectReader(const Json& j, Path p) : path_(p) {
  object_ = j.get_ptr<const Json::object_t*>();
  if (object_ == nullptr) p.report("expected an object, got " + describe(j));
}

// object_ is dereferenced without a check, so find may only be called on a reader that tested
// true.
const Json* ObjectReader::find(std::string_view key) const {
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

std::string DuplicateKey::render() const {
  std::string out;
  for (const auto& seg : path) append_segment(out, seg);
  return out + ": duplicate key";
}

// Only key segments can match, and the path must be strictly longer than the prefix. The path
// result.ok.x is inside {"result", "ok"}, but result.ok itself is not.
bool DuplicateKey::is_inside(std::initializer_list<std::string_view> prefix) const {
  if (path.size() <= prefix.size()) return false;
  std::size_t i = 0;
  for (std::string_view key : prefix) {
    const auto* seg = std::get_if<std::string>(&path[i++]);
    if (seg == nullptr || *seg != key) return false;
  }
  return true;
}

// strict is passed as true, so text after the first JSON value makes the parse fail. "invalid
// JSON" covers an abort that left no message in error_.
util::Result<ParsedLine> parse_line(std::string_view text) {
  DomBuilder builder;
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) return util::Unexpected{util::Error(builder.error_.value_or("invalid JSON"))};
  return ParsedLine{std::move(builder.root), std::move(builder.duplicates_)};
}

}  // namespace quillarn::protocol::detail
