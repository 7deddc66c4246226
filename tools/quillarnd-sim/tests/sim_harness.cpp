/*
 * Runs the sim binary as a child process and drives it the way tests need: control commands go to
 * its standard input and replies come back from its standard output, both through pipes, while its
 * standard error goes to a file beside the policy. LineReader turns a descriptor into lines with a
 * deadline, and serves both the sim's output and each Client socket. A Client sends JSON request
 * lines with increasing ids and parses each JSON line back. TempDir gives a test a scratch
 * directory that is removed with it. SimProcess records the exit status once it has reaped the
 * child, so wait_exit and the destructor never reap it twice.
 */
#include "sim_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "quillarn/testsupport/process.hpp"

extern char** environ;

namespace quillarnd_sim::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable string.
  std::string pattern = (fs::temp_directory_path() / "quillarnd-sim-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const std::string& name, const std::string& text) const {
  fs::path p = path_ / name;
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  return p;
}

// A complete buffered line is always returned before any more is read. At end of input, a trailing
// unterminated line is returned once, and Eof after that. For example, with "a\nb" buffered and
// then end of input, the calls give "a", then "b", then Eof.
LineReader::Status LineReader::read(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return Status::Line;
    }
    if (eof_) {
      if (buffer_.empty()) return Status::Eof;
      line = std::move(buffer_);
      buffer_.clear();
      return Status::Line;
    }
    // The time left is worked out again on each pass, so one deadline covers every poll and
    // partial read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return Status::Timeout;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A failed or timed-out poll goes back to the deadline check, which then returns Timeout.
    if (ready <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes or a read error both end the stream, but text already buffered is still
    // handed out.
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

SimProcess::SimProcess(Options options, bool wait_listening) {
  // Beside the policy file, which always sits in the test's own directory.
  static std::atomic<int> started{0};
  // The counter is shared by every SimProcess in the test process, so each one gets its own file:
  // sim-1.stderr, sim-2.stderr, and so on.
  stderr_path_ = options.policy.parent_path() / ("sim-" + std::to_string(++started) + ".stderr");

  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  if (!options.stdin_null && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> args = options.runner;
  args.insert(args.end(), {QUILLARND_SIM_PATH, "--socket", options.socket.string(), "--policy",
                           options.policy.string()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& var : options.extra_env) {
    // The name keeps its '=', so "HOME=/x" replaces only HOME and not HOMEDIR.
    const std::string name = var.substr(0, var.find('=') + 1);
    std::erase_if(env, [&](const std::string& each) { return each.rfind(name, 0) == 0; });
    env.push_back(var);
  }
  std::vector<quillarn::testsupport::ChildFd> fds;
  if (options.stdin_null) {
    fds.push_back({0, -1, "/dev/null", O_RDONLY});
  } else {
    fds.push_back({0, in_pipe[0]});
  }
  fds.push_back({1, out_pipe[1]});
  fds.push_back({2, -1, stderr_path_.string(), O_WRONLY | O_CREAT | O_TRUNC});
  // Started so that it dies with the test process, however that ends.
  std::optional<std::system_error> failed;
  try {
    pid_ = quillarn::testsupport::spawn_child(args, env, fds);
  } catch (const std::system_error& e) {
    failed = e;
  }
  // The parent closes the child's ends of the pipes, so a read on stdout sees end of input once
  // the sim exits.
  if (!options.stdin_null) close(in_pipe[0]);
  close(out_pipe[1]);
  if (failed) {
    if (!options.stdin_null) close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error(std::string("cannot start the sim: ") + failed->what());
  }
  // With stdin_null this stays -1, so the destructor skips closing it.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  out_.emplace(stdout_fd_);

  if (wait_listening) {
    auto line = stdout_line();
    if (!line || *line != "quillarnd-sim: listening on " + options.socket.string()) {
      ADD_FAILURE() << "the sim did not report listening; got: " << line.value_or("(nothing)")
                    << "\nstderr:\n" << stderr_text();
      throw std::runtime_error("sim did not start");
    }
  }
}

SimProcess::~SimProcess() {
  // Asked to stop first, so that it ends the programs of its sessions as
  // it does for a user; killed, it would leave them running.
  if (!status_) {
    // wait_exit also returns nullopt for a child that was reaped after dying by a signal. status_
    // tells that case apart, so SIGKILL is sent only to a child that was not reaped.
    kill(pid_, SIGTERM);
    if (!wait_exit() && !status_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string SimProcess::control(const std::string& command, std::vector<std::string>* printed) {
  std::string line = command + "\n";
  // A single write is made, and a short write counts as a failure.
  if (write(stdin_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot write control command " << command;
    return {};
  }
  while (auto reply = stdout_line()) {
    // Only a line starting "ok" or "error" ends the wait; every other line is passed on as printed
    // output.
    if (reply->rfind("ok", 0) == 0 || reply->rfind("error", 0) == 0) return *reply;
    if (printed != nullptr) printed->push_back(*reply);
  }
  ADD_FAILURE() << "no reply to control command " << command << "\nstderr:\n" << stderr_text();
  return {};
}

std::optional<std::string> SimProcess::stdout_line() {
  std::string line;
  if (out_->read(line) != LineReader::Status::Line) return std::nullopt;
  return line;
}

void SimProcess::signal(int sig) { kill(pid_, sig); }

std::optional<int> SimProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // waitpid is polled every 10 ms. Once the child is reaped, its status is cached, so later calls
  // return at once.
  while (!status_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

std::string SimProcess::stderr_text() const {
  // The file is read again on each call, so the text includes everything written up to now.
  std::ifstream in(stderr_path_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Client::Client(const fs::path& socket) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and at most size-1 bytes are copied, so the path stays terminated even when it
  // is truncated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect to " << socket << ": " << std::strerror(errno);
  }
  reader_ = LineReader(fd_);
}

Client::~Client() { close(fd_); }

void Client::send_raw(const std::string& bytes) {
  if (!try_send_raw(bytes)) ADD_FAILURE() << "send failed: " << std::strerror(errno);
}

bool Client::try_send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer give an error rather than a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Json Client::call(const std::string& method, const Json& params) {
  // Ids count up from 1 on each connection: the first call sends 1, the next sends 2.
  Json request{{"request_id", next_id_++}, {"api_version", 1}, {"method", method}, {"params", params}};
  send_raw(request.dump() + "\n");
  return next_json();
}

Json Client::next_json() {
  std::string line;
  auto status = reader_.read(line);
  if (status != LineReader::Status::Line) {
    ADD_FAILURE() << (status == LineReader::Status::Eof ? "connection closed" : "timed out") << " waiting for a line";
    return nullptr;
  }
  // Parsing does not throw; on bad input the discarded value is returned after the failure is
  // reported.
  Json value = Json::parse(line, nullptr, false);
  if (value.is_discarded()) ADD_FAILURE() << "not JSON: " << line;
  return value;
}

void Client::subscribe() {
  Json answer = call("subscribe_events", nullptr);
  // The answer passes only when its result is exactly {"ok": null}.
  EXPECT_EQ(answer.value("/result"_json_pointer, Json()), Json({{"ok", nullptr}})) << answer;
}

// This closes only the sending side, so the sim sees end of input while its replies can still be
// read.
void Client::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

}  // namespace quillarnd_sim::test
