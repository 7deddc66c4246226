#include "programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

extern char** environ;

namespace quillarnd_sim {
namespace {

using Clock = std::chrono::steady_clock;
using quillarn::util::Unexpected;

// The descriptor on which the keeper tells the sim whether the program
// started: "started PID" or "failed ERRNO", one line, then end of file.
constexpr int kReportFd = 3;

// How long the sim waits for that line. The keeper answers as soon as
// posix_spawn returns; this only bounds a keeper that never does.
constexpr int kReportTimeoutMs = 10'000;

// After SIGKILL a process is gone at once, unless it sleeps in the kernel
// where no signal reaches it (a hung network file system): the keeper
// waits this long for what it killed, then leaves it.
constexpr auto kKilledWait = std::chrono::seconds(1);

// While the keeper kills, it looks again this often for what is left.
constexpr auto kKillingTick = std::chrono::milliseconds(20);

// The signals the sim and the keeper change; a program starts with none of
// that.
constexpr int kChangedSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT};

// What a spawned process starts with: every signal above at its default,
// and none blocked (the caller sets POSIX_SPAWN_SETSIGDEF and
// POSIX_SPAWN_SETSIGMASK among its flags).
void start_with_default_signals(posix_spawnattr_t* attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kChangedSignals) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &none);
}

std::optional<long long> parse_number(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- the sim's side ----

// The keeper's line, or what stands in for it when there is none.
std::string read_report(int fd) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    int n = ::poll(&ready, 1, kReportTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    char buf[128];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buf, static_cast<std::size_t>(got));
    if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
  }
}

// ---- the keeper's side ----

struct ProcessInfo {
  std::string name;  // /proc/PID/comm
  std::string uid;   // the real user id
};

ProcessInfo info_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  ProcessInfo info;
  std::ifstream comm(dir + "/comm");
  std::getline(comm, info.name);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::size_t start = line.find_first_not_of(" \t", 4);
      std::size_t end = line.find_first_of(" \t", start);
      if (start != std::string::npos) info.uid = line.substr(start, end - start);
      break;
    }
  }
  return info;
}

// Every process below `root`, through the parent ids in /proc. Processes
// come and go while it reads; the keeper looks again whenever it matters.
std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_number(it->path().filename().native());
    if (!pid) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "PID (NAME) STATE PPID ...", where NAME may hold anything, ")" too.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    std::string_view rest = std::string_view(text).substr(close + 4);
    auto parent = parse_number(rest.substr(0, rest.find(' ')));
    if (parent) children.emplace(static_cast<pid_t>(*parent), static_cast<pid_t>(*pid));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

std::string joined(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t pid : pids) out += (out.empty() ? "" : ",") + std::to_string(pid);
  return out;
}

// Exits as the program did: with its exit code, or by its signal (without
// a core dump: the program's crash is not the keeper's).
[[noreturn]] void exit_as(int status) {
  if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  prctl(PR_SET_DUMPABLE, 0);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::raise(SIGKILL);
  std::_Exit(128 + sig);
}

class Keeper {
public:
  explicit Keeper(std::chrono::milliseconds grace) : grace_(grace) {}

  // Starts the program and tells the sim; false when it could not start.
  bool start(char** argv) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    start_with_default_signals(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Standard input, output and error are the keeper's, which the sim set
    // up for the program; the report descriptor closes on exec.
    // glibc reports a failed exec (no such program, not executable) here,
    // not as a child that exits with 127.
    const int failed = posix_spawnp(&program_, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (failed == 0) {
      log(LogLevel::Info, "Program started pid=" + std::to_string(program_) + " keeper=" + std::to_string(::getpid()));
    }
    const std::string line = failed == 0 ? "started " + std::to_string(program_) + "\n"
                                         : "failed " + std::to_string(failed) + "\n";
    // The sim gone already (the write fails): end what was started.
    const bool told = ::write(kReportFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(kReportFd);
    if (failed != 0) return false;
    if (!told) begin_ending();
    return true;
  }

  // Runs until no process of the session is left, or only ones it can't
  // signal once the grace is over; then exits as the program did.
  [[noreturn]] void run() {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    for (;;) {
      if (!reap()) finish({});
      if (ending_) {
        if (auto left = step_ending(); left) finish(*left);
      }
      siginfo_t info;
      int sig;
      if (!ending_) {
        sig = sigwaitinfo(&watched, &info);
      } else {
        auto wait = killed_ ? std::min<Clock::duration>(kKillingTick, give_up_at_ - Clock::now())
                            : kill_at_ - Clock::now();
        wait = std::max<Clock::duration>(wait, Clock::duration::zero());
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(secs.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - secs).count())};
        sig = sigtimedwait(&watched, &info, &timeout);
      }
      if (sig == SIGTERM) begin_ending();
    }
  }

private:
  // Reaps every child that has ended; false once none is left at all.
  bool reap() {
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid == 0) return true;
      if (pid < 0) {
        if (errno == EINTR) continue;
        return false;  // ECHILD: nothing of the session is left
      }
      const bool exited = WIFEXITED(status);
      log(LogLevel::Info, "Process ended pid=" + std::to_string(pid) +
                              (exited ? " exit_code=" + std::to_string(WEXITSTATUS(status))
                                      : " signal=" + std::to_string(WTERMSIG(status))));
      if (pid == program_) program_status_ = status;
      refused_.erase(pid);
    }
  }

  // SIGTERM to every process of the session; SIGKILL after the grace.
  void begin_ending() {
    if (ending_) return;
    ending_ = true;
    kill_at_ = Clock::now() + grace_;
    const auto pids = descendants_of(::getpid());
    log(LogLevel::Info, "Ending the session's processes pids=" + joined(pids));
    signal_all(pids, SIGTERM);
  }

  // While ending: kills at the grace and then whatever shows up; returns
  // what is to be left running once only processes that can't be
  // signalled remain, or once the killed ones had their time.
  std::optional<std::vector<pid_t>> step_ending() {
    const auto now = Clock::now();
    if (!killed_ && now < kill_at_) return std::nullopt;
    auto pids = descendants_of(::getpid());
    if (!killed_) {
      killed_ = true;
      give_up_at_ = now + kKilledWait;
      log(LogLevel::Warn, "Session processes outlived their grace, killing pids=" + joined(pids));
    }
    // Also what was started meanwhile, and what a killed process left.
    signal_all(pids, SIGKILL);
    const bool only_refused = std::all_of(pids.begin(), pids.end(), [&](pid_t p) { return refused_.count(p) != 0; });
    if (only_refused || now >= give_up_at_) return pids;
    return std::nullopt;
  }

  void signal_all(const std::vector<pid_t>& pids, int sig) {
    for (pid_t pid : pids) {
      if (::kill(pid, sig) == 0) continue;
      if (errno == EPERM) refused_.insert(pid);
    }
  }

  // Leaves `left` running, naming each, and exits as the program did.
  [[noreturn]] void finish(const std::vector<pid_t>& left) {
    for (pid_t pid : left) {
      const ProcessInfo info = info_of(pid);
      log(LogLevel::Warn, std::string(refused_.count(pid) != 0 ? "Cannot signal a process of the session"
                                                               : "A process of the session did not die") +
                              ", leaving it running pid=" + std::to_string(pid) + " name=" + printable(info.name) +
                              " uid=" + info.uid +
                              (refused_.count(pid) != 0 ? " error=" + std::string(std::strerror(EPERM)) : ""));
    }
    if (left.empty()) log(LogLevel::Info, "Every process of the session has ended program=" + std::to_string(program_));
    // A program left running has no exit status: the session ends for the
    // reason it was being ended for.
    exit_as(program_status_.value_or(W_EXITCODE(0, SIGKILL)));
  }

  std::chrono::milliseconds grace_;
  pid_t program_ = -1;
  std::optional<int> program_status_;
  bool ending_ = false;
  bool killed_ = false;
  Clock::time_point kill_at_;
  Clock::time_point give_up_at_;
  std::set<pid_t> refused_;  // refused a signal (EPERM)
};

}  // namespace

quillarn::util::Result<pid_t, std::string> start_program(const std::vector<std::string>& argv,
                                                         const KeeperSettings& settings) {
  const std::string cannot = "Cannot start " + argv.front() + ": ";
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Unexpected{cannot + std::strerror(errno)};
  // Above the report's number in the keeper, so that the dup2 below is a
  // real one, which clears close-on-exec.
  if (report[1] <= kReportFd) {
    const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, kReportFd + 1);
    const int error = errno;
    ::close(report[1]);
    if (moved < 0) {
      ::close(report[0]);
      return Unexpected{cannot + std::strerror(error)};
    }
    report[1] = moved;
  }

  std::vector<std::string> words = {"quillarnd-sim", kKeeperMode, std::to_string(settings.grace.count()),
                                    std::string(log_level_text(settings.log_level))};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Standard input is the sim's control channel and standard output the
  // lines its tests and scripts read: neither is the program's to take.
  // Nor are the sockets of the sim's clients, which asio opens without
  // close-on-exec: a program holding one would keep a connection the sim
  // closed open for its peer.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
  // The keeper sets up its own signals; it starts with none of the sim's.
  start_with_default_signals(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The sim's own executable, whatever its name or wherever it was copied.
  pid_t keeper = -1;
  const int failed = posix_spawn(&keeper, "/proc/self/exe", &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(report[1]);
  if (failed != 0) {
    ::close(report[0]);
    return Unexpected{cannot + "the session keeper failed: " + std::strerror(failed)};
  }
  const std::string line = read_report(report[0]);
  ::close(report[0]);

  if (line.rfind("started ", 0) == 0) return keeper;
  if (auto error = line.rfind("failed ", 0) == 0 ? parse_number(std::string_view(line).substr(7)) : std::nullopt) {
    return Unexpected{cannot + std::strerror(static_cast<int>(*error))};
  }
  // The sim reaps the keeper, as every child, when it ends.
  ::kill(keeper, SIGKILL);
  return Unexpected{cannot + "the session keeper did not answer"};
}

int run_session_keeper(int argc, char** argv) {
  auto grace = argc > 4 ? parse_number(argv[2]) : std::nullopt;
  auto level = argc > 4 ? parse_log_level(argv[3]) : std::nullopt;
  if (!grace || *grace < 0 || !level) {
    std::fprintf(stderr, "usage: quillarnd-sim %s GRACE_MS LEVEL PROGRAM [ARG...] (started by the sim)\n",
                 kKeeperMode);
    return 2;
  }
  set_log_level(*level);
  // Its name in ps and /proc, instead of "exe".
  prctl(PR_SET_NAME, "session-keeper");
  // Every orphan of the session comes here, and nowhere else.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    log(LogLevel::Warn, "Cannot become a subreaper error=" + std::string(std::strerror(errno)));
  }
  // The sim gone, however it went, the session ends as at a stop.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  // Only the sim ends a session: not Ctrl+C on its terminal, which reaches
  // the sim's process group, nor a hang-up; and the log may go nowhere.
  for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  Keeper keeper{std::chrono::milliseconds(*grace)};
  if (!keeper.start(argv + 4)) return 127;
  keeper.run();
}

}  // namespace quillarnd_sim
