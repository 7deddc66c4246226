// The sanitizer passes can fail on faults of ours: each canary commits one
// and must be reported, run with this process's environment, which under
// scripts/test carries the sanitizer options and suppression files that
// every suite runs with. A suppression or an option that hides a canary's
// report fails its test here.

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillarn/testsupport/process.hpp"

namespace {

using quillarn::testsupport::run_process;
using ::testing::HasSubstr;

struct Canary {
  std::string name;
  std::string exe;
  // The variable that must name the project's suppression file for the
  // run to mean anything, or empty.
  std::string options_variable;
  // What its report must contain: the sanitizer's verdict and the canary's
  // own frames (or, for the widget, its type and test).
  std::vector<std::string> report_names;
};

void PrintTo(const Canary& canary, std::ostream* out) { *out << canary.name; }

class SanitizerCanaryTest : public ::testing::TestWithParam<Canary> {};

TEST_P(SanitizerCanaryTest, IsReportedWithTheProjectsOptions) {
  const Canary& canary = GetParam();
  if (!canary.options_variable.empty()) {
    const char* options = std::getenv(canary.options_variable.c_str());
    ASSERT_NE(options, nullptr) << canary.options_variable << " is not set: run the suite as scripts/test does";
    ASSERT_THAT(options, HasSubstr("suppressions=")) << "the suites run with the project's suppression files";
  }
  const auto result = run_process(canary.exe, {});
  EXPECT_NE(result.exit_status, 0) << "the fault went unreported";
  const std::string report = result.out + result.err;
  for (const auto& name : canary.report_names) EXPECT_THAT(report, HasSubstr(name));
}

const Canary kCanaries[] = {
#ifdef QUILLARN_CANARY_LEAK_IN_MAIN_LOOP
    {"LeakInMainLoop", QUILLARN_CANARY_LEAK_IN_MAIN_LOOP, "LSAN_OPTIONS",
     {"ERROR: LeakSanitizer: detected memory leaks", "in leak_from_idle_callback"}},
#endif
#ifdef QUILLARN_CANARY_LEAKED_WIDGET
    {"LeakedWidget", QUILLARN_CANARY_LEAKED_WIDGET, "",
     {"1 instance(s) of QuillarnLauncherTile still alive after the test",
      "[  FAILED  ] LeakedWidgetCanary.KeepsATileAlive"}},
#endif
#ifdef QUILLARN_CANARY_RACE_WITH_MAIN_LOOP
    {"RaceWithMainLoop", QUILLARN_CANARY_RACE_WITH_MAIN_LOOP, "TSAN_OPTIONS",
     {"WARNING: ThreadSanitizer: data race", "#0 bump_in_idle_callback ", "#0 write_from_thread "}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Canaries, SanitizerCanaryTest, ::testing::ValuesIn(kCanaries),
                         [](const auto& info) { return info.param.name; });

}  // namespace
