/*
 * Starts child processes for tests and collects their output. spawn_child forks and execs with a
 * chosen environment and descriptor layout, and the child writes its errno back through a
 * close-on-exec pipe when it cannot start. ChildProcess connects the child's standard streams to
 * pipes. A reader thread appends stdout and stderr to buffers under mutex_ and notifies
 * output_changed_, which wait_for_stdout waits on. wait reaps the child, killing it at the
 * deadline, then joins the reader and caches the result; run_process is construction followed by
 * wait.
 */
#include "quillarn/testsupport/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace quillarn::testsupport {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

// Keeps each inherited variable whose name is not a key of changes, then appends each change that
// has a value, so a change without a value removes the variable: with {"HOME": nullopt} the child
// gets no HOME. An entry without '=' counts as a name in full.
std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (changes.find(name) == changes.end()) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers point into texts, which must stay alive and unresized until execve; the trailing
// null ends the array as execve requires.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child, between fork and exec: only async-signal-safe calls, since
// another thread of the test may have held a lock at the fork.
[[noreturn]] void become_child(pid_t parent, int report_fd, const std::vector<ChildFd>& fds,
                               bool default_sigpipe, char* const* argv, char* const* envp) {
  // The parent reads this errno from the pipe; exit status 127 marks a child that never ran the
  // program.
  auto give_up = [report_fd](int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  // The child is killed when the parent dies.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
  // The parent may have ended before the line above, and then no signal
  // comes: we were handed to another process.
  if (::getppid() != parent) ::_exit(127);
  // An entry with copy_of >= 0 duplicates that descriptor onto fd; otherwise path is opened with
  // flags and moved there. The opened descriptor itself is close-on-exec and goes away at exec.
  for (const ChildFd& f : fds) {
    int from = f.copy_of;
    if (from < 0) {
      from = ::open(f.path.c_str(), f.flags | O_CLOEXEC, 0600);
      if (from < 0) give_up(errno);
    }
    if (from == f.fd) {
      // dup2 onto itself keeps close-on-exec; clear it by hand.
      if (::fcntl(from, F_SETFD, 0) != 0) give_up(errno);
    } else if (::dup2(from, f.fd) < 0) {
      give_up(errno);
    }
  }
  if (default_sigpipe) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    if (::sigaction(SIGPIPE, &action, nullptr) != 0) give_up(errno);
  }
  ::execve(argv[0], argv, envp);
  // execve returns only on failure.
  give_up(errno);
}

}  // namespace

// Returns the pid once the exec has happened; the caller must reap it. When the child cannot
// start, it is reaped here and a system_error carrying the child's errno is thrown.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::vector<ChildFd>& fds, bool default_sigpipe) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> argv_texts = argv;
  // Copies, because c_strings needs mutable character data.
  std::vector<std::string> env_texts = env;
  auto argv_c = c_strings(argv_texts);
  auto env_c = c_strings(env_texts);
  // The child reports here why it could not start; the exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) fail(errno, "pipe2");
  // Taken before the fork so the child can compare it with getppid.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    fail(error, "fork");
  }
  if (pid == 0) become_child(parent, report[1], fds, default_sigpipe, argv_c.data(), env_c.data());
  ::close(report[1]);
  int error = 0;
  ssize_t n;
  // read returns 0 when the exec closed the last write end, which means success, and returns the
  // errno's bytes when give_up ran.
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    // Reaps the child that exited with 127, so it is not left as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fail(error, "cannot start the child process");
  }
  return pid;
}

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const EnvChanges& env) {
  // A child that exits while we write to it must not take the test with it.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  // The child gets the read end of in and the write ends of out and err; the parent keeps the
  // other ends.
  int in[2], out[2], err[2];
  // Close-on-exec, so that a child started by another test thread at the
  // same moment does not keep these pipes open.
  if (::pipe2(in, O_CLOEXEC) != 0) fail(errno, "pipe2");
  if (::pipe2(out, O_CLOEXEC) != 0) fail(errno, "pipe2");
  if (::pipe2(err, O_CLOEXEC) != 0) fail(errno, "pipe2");

  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    pid_ = spawn_child(argv, child_environment(env),
                       {{STDIN_FILENO, in[0]}, {STDOUT_FILENO, out[1]}, {STDERR_FILENO, err[1]}});
  } catch (...) {
    // If spawning fails, all six ends are closed before the exception goes on.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  // Started last, once the descriptors are set; it uses this, so wait must join it before the
  // object goes away.
  reader_ = std::thread([this] { read_output(); });
}

// A child never waited for is killed and then reaped.
ChildProcess::~ChildProcess() {
  if (!result_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(60));
  }
  close_fd(stdin_fd_);
}

// Reads until both pipes reach end of file or fail. A pipe reaches end of file only when every
// process holding its write end has closed it. output_ended_ then releases any wait_for_stdout
// still waiting.
void ChildProcess::read_output() {
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
      output_changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  output_ended_ = true;
  output_changed_.notify_all();
}

// Loops over partial writes and stops silently on an error, such as EPIPE from a child that has
// exited, since SIGPIPE is ignored. It does nothing after close_stdin.
void ChildProcess::write_stdin(std::string_view text) {
  while (stdin_fd_ >= 0 && !text.empty()) {
    ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// True only if text has appeared on stdout within the timeout. It returns false early when output
// ends without the text.
bool ChildProcess::wait_for_stdout(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return output_changed_.wait_for(lock, timeout, [&] {
    return out_.find(text) != std::string::npos || output_ended_;
  }) && out_.find(text) != std::string::npos;
}

std::string ChildProcess::stdout_text() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Later calls return the cached result. Stdin is closed first, so a child that reads to end of
// file can finish. waitpid is polled every 2 ms; at the deadline SIGKILL is sent once, timed_out
// is set, and the wait goes on until the child is reaped.
ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (result_) return *result_;
  close_stdin();
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) fail(errno, "waitpid");
    if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  // Joined before copying the buffers, so the result holds all of the output.
  reader_.join();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  {
    std::lock_guard lock(mutex_);
    result.out = out_;
    result.err = err_;
  }
  result_ = result;
  return result;
}

ProcessResult run_process(const std::filesystem::path& exe, const std::vector<std::string>& args,
                          const EnvChanges& env, std::chrono::milliseconds timeout) {
  ChildProcess child(exe, args, env);
  return child.wait(timeout);
}

}  // namespace quillarn::testsupport
