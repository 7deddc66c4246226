#include "quillarn/testsupport/glib_warnings.hpp"

#include <regex>

namespace quillarn::testsupport {
namespace {

// GLib's own writer: "<domain>-WARNING **: ", "<domain>-CRITICAL **: ", and
// the same without a domain. ERROR aborts the process, which the tests see
// anyway.
const std::regex kGlibWritten(R"((^|[ -])(WARNING|CRITICAL) \*\*)");
// The launcher's log line: UTC time, the level padded to five, the target.
const std::regex kLauncherLine(R"(^\d{4}-\d\d-\d\dT[0-9:.]+Z +([A-Z]+) ([^ ]+): )");

}  // namespace

std::vector<std::string> glib_warnings(std::string_view output) {
  std::vector<std::string> out;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string line(output.substr(0, end));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    std::smatch launcher;
    if (std::regex_search(line, launcher, kLauncherLine)) {
      const bool warning = launcher[1] == "WARN" || launcher[1] == "ERROR";
      if (warning && !launcher[2].str().starts_with("quillarn_launcher")) out.push_back(line);
    } else if (std::regex_search(line, kGlibWritten)) {
      out.push_back(line);
    }
  }
  return out;
}

::testing::AssertionResult no_glib_warnings(std::string_view output) {
  const auto found = glib_warnings(output);
  if (found.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << found.size() << " GLib or GTK warning(s):";
  for (const auto& line : found) failure << "\n  " << line;
  return failure;
}

}  // namespace quillarn::testsupport
