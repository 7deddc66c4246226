/*
 * Checks UTF-8 byte by byte against the ranges of well-formed sequences. White space is trimmed by
 * decoding whole code points from the front and, after stepping back over continuation bytes, from
 * the back.
 */
#include "quillarn/util/utf8.hpp"

#include <cstdint>

namespace quillarn::util {
namespace {

// Decodes one code point of valid UTF-8 at the front of `s`; returns its
// length in bytes through `len`.
char32_t decode_front(std::string_view s, std::size_t& len) {
  // The input must be valid UTF-8; the lead byte alone decides how many following bytes are read.
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = b(0);
  if (c < 0x80) { len = 1; return c; }
  if (c < 0xE0) { len = 2; return ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu); }
  if (c < 0xF0) { len = 3; return ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu); }
  len = 4;
  return ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::uint8_t c = *p;
    if (c < 0x80) { ++p; continue; }
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms; continuation bytes and 0xF5 up fall to the
    // else branch and fail.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // E0 needs a second byte from A0 to reject overlong forms; ED up to 9F excludes the
      // surrogates D800..DFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      // F4 up to 8F keeps code points at or below U+10FFFF.
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // n continuation bytes must follow the lead, so fewer than n+1 remaining bytes is a truncated
    // sequence.
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += n + 1;
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  while (!text.empty()) {
    std::size_t len;
    if (!is_white_space(decode_front(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    // E.g. a trailing U+3000 is E3 80 80: start steps back over the two 80 bytes to E3.
    if (!is_white_space(decode_front(text.substr(start), len))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace quillarn::util
