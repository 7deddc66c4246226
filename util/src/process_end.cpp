#include "quillarn/util/process_end.hpp"

#include <unistd.h>

#include <cstdio>

// GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLARN_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLARN_LEAK_CHECK_AT_END 1
#endif
#endif

#ifdef QUILLARN_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace quillarn::util {

void end_process(int status) noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef QUILLARN_LEAK_CHECK_AT_END
  // Reports and ends the process with LeakSanitizer's own status when
  // something leaked; does nothing when leak detection is off.
  __lsan_do_leak_check();
#endif
  _exit(status);
}

}  // namespace quillarn::util
