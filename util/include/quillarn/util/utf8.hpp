#pragma once

#include <string_view>

namespace quillarn::util {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The text without leading and trailing Unicode white space (the White_Space
// property: ASCII space and controls \t\n\v\f\r, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Expects valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

}  // namespace quillarn::util
