#pragma once

// Runs the real quillarnd-sim binary and talks to it the way a client
// does: plain lines over its Unix socket and its control channel. Every
// wait has a generous deadline, so a loaded machine slows the tests down
// rather than failing them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillarnd_sim::test {

using Json = nlohmann::json;

inline constexpr std::chrono::seconds kPatience{15};

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
  std::filesystem::path path_;
};

// Reads lines from a descriptor through a buffer, with a deadline.
class LineReader {
public:
  enum class Status { Line, Eof, Timeout };
  explicit LineReader(int fd) : fd_(fd) {}
  Status read(std::string& line, std::chrono::milliseconds timeout = kPatience);

private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

class SimProcess {
public:
  struct Options {
    std::filesystem::path socket;
    std::filesystem::path policy;
    bool stdin_null = false;  // give it /dev/null instead of a control pipe
    std::vector<std::string> extra_args;
    std::vector<std::string> extra_env;  // "NAME=value", in place of the test's own
    // A program that runs the sim, and its arguments before the sim's
    // path: {"/usr/bin/setpriv", "--bounding-set=-kill", ...}.
    std::vector<std::string> runner;
  };

  // Starts the sim; with `wait_listening`, also waits for its "listening" line.
  explicit SimProcess(Options options, bool wait_listening = true);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Sends one control command and returns the reply line ("ok ..." or
  // "error ..."); lines printed before it are left in `printed`.
  std::string control(const std::string& command, std::vector<std::string>* printed = nullptr);

  // The next line on standard output, or nullopt at end or timeout.
  std::optional<std::string> stdout_line();

  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int sig);
  // The exit status, or nullopt when it did not exit in time (or died by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience);
  // Everything written to standard error so far.
  [[nodiscard]] std::string stderr_text() const;

private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path stderr_path_;
  std::optional<LineReader> out_;
  std::optional<int> status_;
};

// One client connection to the sim's socket.
class Client {
public:
  explicit Client(const std::filesystem::path& socket);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send_raw(const std::string& bytes);
  // Sends what the peer will take; false when it closed before taking all.
  bool try_send_raw(const std::string& bytes);
  // Sends a request line with the next request id and returns the parsed
  // response line (a failed test assertion when none comes).
  Json call(const std::string& method, const Json& params);
  // The next line as JSON; null JSON (after failing the test) if none.
  Json next_json();
  LineReader::Status read_line(std::string& line, std::chrono::milliseconds timeout = kPatience) {
    return reader_.read(line, timeout);
  }
  // Sends "subscribe_events" and checks the answer.
  void subscribe();
  void shutdown_sending();

private:
  int fd_ = -1;
  LineReader reader_{-1};
  std::uint64_t next_id_ = 1;
};

}  // namespace quillarnd_sim::test
