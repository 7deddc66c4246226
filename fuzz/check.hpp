#pragma once

// What the fuzz targets share: the libFuzzer entry point's declaration, the
// input as text, and a check that stops the run with a message when a
// property fails (a trap, so that libFuzzer keeps the input as a crash).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quillarn::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace quillarn::fuzz

#define FUZZ_REQUIRE(cond) ((cond) ? (void)0 : ::quillarn::fuzz::fail(#cond, __FILE__, __LINE__))
