#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillarn::util {

// A 128-bit UUID.
class Uuid {
public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random (version 4) UUID.
  static Uuid random_v4();
  // Accepts the usual text forms: hyphenated (8-4-4-4-12), 32 plain hex
  // digits, either of those in braces, or a "urn:uuid:" URN. Digits of
  // either case.
  static std::optional<Uuid> parse(std::string_view text);

  [[nodiscard]] const Bytes& bytes() const noexcept { return bytes_; }
  // 36 characters, hyphenated, lower case.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
  Bytes bytes_{};
};

// The text form of a string inside a debug rendering: double quotes, with
// quotation marks, reverse solidus and control characters escaped.
std::string quoted(std::string_view text);

// An identifier holding a text the service chose. The Tag keeps the kinds
// apart, so an entry's identifier can't be passed as a group's.
template <class Tag>
class TextId {
public:
  TextId() = default;
  explicit TextId(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& str() const noexcept { return text_; }
  [[nodiscard]] const std::string& to_string() const noexcept { return text_; }
  [[nodiscard]] std::string debug() const { return std::string(Tag::name) + "(" + util::quoted(text_) + ")"; }

  friend bool operator==(const TextId&, const TextId&) = default;
  friend auto operator<=>(const TextId&, const TextId&) = default;

private:
  std::string text_;
};

// An identifier holding a UUID.
template <class Tag>
class UuidId {
public:
  UuidId() = default;
  explicit UuidId(Uuid uuid) : uuid_(uuid) {}

  // A new identifier holding a random (version 4) UUID.
  static UuidId new_random() { return UuidId(Uuid::random_v4()); }
  static std::optional<UuidId> parse(std::string_view text) {
    auto uuid = Uuid::parse(text);
    if (!uuid) return std::nullopt;
    return UuidId(*uuid);
  }

  [[nodiscard]] const Uuid& uuid() const noexcept { return uuid_; }
  [[nodiscard]] std::string to_string() const { return uuid_.to_string(); }
  [[nodiscard]] std::string debug() const { return std::string(Tag::name) + "(" + uuid_.to_string() + ")"; }

  friend bool operator==(const UuidId&, const UuidId&) = default;
  friend auto operator<=>(const UuidId&, const UuidId&) = default;

private:
  Uuid uuid_;
};

struct EntryIdTag { static constexpr const char* name = "EntryId"; };
struct GroupIdTag { static constexpr const char* name = "GroupId"; };
struct SessionIdTag { static constexpr const char* name = "SessionId"; };
struct ClientIdTag { static constexpr const char* name = "ClientId"; };

using EntryId = TextId<EntryIdTag>;
using GroupId = TextId<GroupIdTag>;
using SessionId = UuidId<SessionIdTag>;
using ClientId = UuidId<ClientIdTag>;

}  // namespace quillarn::util
