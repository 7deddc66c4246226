#pragma once

// Ending a process that still has threads running, which may use static
// objects at any moment: exit() would destroy those objects under them.

namespace quillarn::util {

// Writes out standard output and standard error, runs LeakSanitizer's check
// in a build with AddressSanitizer (the check exit() would have run), and
// ends the process with `status` without destroying static objects or
// running exit handlers. Whatever else holds buffered output (a log sink)
// must be flushed first.
[[noreturn]] void end_process(int status) noexcept;

}  // namespace quillarn::util
