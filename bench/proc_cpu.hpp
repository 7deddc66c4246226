#pragma once

// The CPU time a process has used so far, read from /proc, for the
// benchmarks that measure a program's cost while it sits on one screen.

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillarn::bench {

// utime + stime of `pid` in seconds, or -1 when its stat can't be read.
inline double process_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from
  // its closing parenthesis.
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 > text.size()) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (char ch : text.substr(close_paren + 2)) {
    if (ch == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += ch;
    }
  }
  if (fields.size() < 13) return -1;
  // Fields 14 and 15 of stat(5), counted here from field 3.
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace quillarn::bench
