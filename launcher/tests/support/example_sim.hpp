#pragma once

// quillarnd-sim with the example policy, for the window tests that meet the
// real stand-in service, driven through its control input. Its sessions run
// no program: on the shared X server an activity's window would take the
// focus from the window under test. The test's target names the programs
// (QUILLARN_SIM_EXE, QUILLARN_SIM_POLICY).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quillarn/testsupport/process.hpp"

namespace quillarn::launcher::test_support {

class ExampleSim {
public:
  explicit ExampleSim(const std::filesystem::path& socket)
      : process_(QUILLARN_SIM_EXE,
                 {"--socket", socket.string(), "--policy", QUILLARN_SIM_POLICY, "--pretend-sessions"}) {
    EXPECT_TRUE(process_.wait_for_stdout("listening"));
  }

  // Sends a control command and waits for its "ok".
  void control(const std::string& command) {
    process_.write_stdin(command + "\n");
    const std::string word = command.substr(0, command.find(' '));
    EXPECT_TRUE(process_.wait_for_stdout("ok " + word)) << process_.stdout_text();
  }

private:
  testsupport::ChildProcess process_;
};

}  // namespace quillarn::launcher::test_support
