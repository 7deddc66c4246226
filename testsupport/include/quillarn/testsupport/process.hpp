#pragma once

// Running a program as a child process with its own arguments and
// environment, for end-to-end tests of an executable:
//
//   auto r = run_process(exe, {"--is-idle-allowed"}, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
//   EXPECT_EQ(r.exit_status, 0);
//
// or, for a long-running one such as a stand-in service:
//
//   ChildProcess sim(sim_exe, {"--socket", path});
//   ASSERT_TRUE(sim.wait_for_stdout("listening"));
//   sim.write_stdin("shutdown\n");
//   auto r = sim.wait();

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillarn::testsupport {

// Changes to the test's own environment for the child: a value sets the
// variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// What one of the child's descriptors is when it starts: a copy of one of
// ours (`copy_of`), or else the file at `path` opened with `flags`.
struct ChildFd {
  int fd = -1;
  int copy_of = -1;
  std::string path;
  int flags = 0;
};

// Starts argv[0] (a path) with `argv` and `env` and the descriptors `fds`,
// and returns its pid. The child dies with the test process however that
// ends (a sanitizer's abort, a crash, CTest's time limit), since it runs no
// destructor then: it gets SIGKILL when the thread that started it ends,
// so start children from a thread that outlives them (every test here
// starts them from its main thread). `default_sigpipe` gives the child the
// default action for SIGPIPE whatever the test's is. Throws
// std::system_error when the program can't be started.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::vector<ChildFd>& fds, bool default_sigpipe = false);

struct ProcessResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  int term_signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;  // killed by wait() when the time ran out
  std::string out;
  std::string err;
};

class ChildProcess {
public:
  // Starts `exe` with `args` (argv[0] is the path of exe), through
  // spawn_child, so it dies with the test. Standard input, output and error
  // are pipes. Throws std::system_error when the program can't be started.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args, const EnvChanges& env = {});
  // Kills the child (SIGKILL) if it is still running, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // Writes to the child's standard input; ignored once it is closed.
  void write_stdin(std::string_view text);
  void close_stdin();

  // Waits until the child's standard output contains `text`; false when the
  // time ran out or the output ended without it.
  bool wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  [[nodiscard]] std::string stdout_text() const;
  [[nodiscard]] std::string stderr_text() const;

  // Closes standard input, waits for the child to end (killing it when
  // `timeout` passes) and for its output to end, and returns what it did.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
  void read_output();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<ProcessResult> result_;

  mutable std::mutex mutex_;
  std::condition_variable output_changed_;
  std::string out_;
  std::string err_;
  bool output_ended_ = false;
  std::thread reader_;
};

// Starts the program, closes its standard input, and waits for it.
ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quillarn::testsupport
