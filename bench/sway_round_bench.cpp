// The hand-back on headless sway, as the Wayland tests run it (the shipped
// snippet, the stand-in service with the example policy, the demo activity):
// a launcher with debug logging launches the first tile with Return, the
// activity ends by itself (Escape), and the bench times
//
//   exit -> grid frame   from the activity's exit (its pidfd turning
//                        readable) to the launcher's first frame drawn after
//                        the grid is back ("Grid frame drawn" in its log);
//   grid frame -> key    from that frame to the first arrow key the grid
//                        handles ("Selection key handled"), the key typed
//                        with wtype as soon as the frame is logged; and
//   key typed -> handled the part of that spent from starting wtype.
//
//   sway_round_bench [ROUNDS]        (default 20)
//
// Run it as root or as a user who may run sway; as root the session runs as
// the user "quillarn-test" (see launcher/tests/wayland/wayland_session.hpp).

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wayland_session.hpp"

namespace {

using namespace std::chrono_literals;
using quillarn::wayland_test::Compositor;
using quillarn::wayland_test::WaylandSession;
using Micros = long long;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto limit = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Micros realtime_us() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Micros{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

// The UTC time stamp that starts the launcher's log lines
// ("2026-12-13T16:42:38.838633Z"), in microseconds since the epoch.
Micros stamp_of(const std::string& line) {
  std::tm tm{};
  int micros = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &micros) != 7) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return Micros{timegm(&tm)} * 1'000'000 + micros;
}

// The lines of `log` that hold `text`.
std::vector<std::string> lines_with(const std::string& log, const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = log.substr(start, end - start);
    if (line.find(text) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

void report(const char* name, std::vector<Micros> values) {
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2 == 1
                            ? static_cast<double>(values[values.size() / 2])
                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
  std::printf("%-22s median %7.1f ms  worst %7.1f ms  best %7.1f ms\n", name, median / 1000.0,
              values.back() / 1000.0, values.front() / 1000.0);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "sway_round_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 20;
  WaylandSession session(Compositor::Sway);
  if (!session.ready()) return fail("no sway session: " + session.why_not());

  // The snippet's launcher logs at info; one with the debug lines the bench
  // reads takes its place.
  if (!wait_for([&] { return !session.processes("quillarn-launch").empty(); }, 30s)) {
    return fail("the launcher never started");
  }
  for (pid_t pid : session.processes("quillarn-launch")) ::kill(pid, SIGTERM);
  if (!wait_for([&] { return session.processes("quillarn-launch").empty(); }, 30s)) {
    return fail("the snippet's launcher did not end");
  }
  auto launcher = session.start({"quillarn-launcher", "--log-level", "quillarn_launcher::app=debug"});
  if (!launcher->wait_for_stdout("Grid frame drawn", 30s)) return fail("no grid: " + launcher->stdout_text());
  std::this_thread::sleep_for(1s);

  auto type = [&](const char* key) { return session.tool({"wtype", "-k", key, "-s", "200"}).exit_status == 0; };
  std::vector<Micros> to_frame;
  std::vector<Micros> to_key;
  std::vector<Micros> key_latency;
  for (int round = 0; round < rounds; ++round) {
    if (!type("Return")) return fail("wtype failed");
    std::vector<pid_t> activity;
    if (!wait_for([&] { return (activity = session.processes("quillarn-demo-a")).size() == 1; }, 30s)) {
      return fail("no activity started in round " + std::to_string(round));
    }
    // Shown and with the keyboard before it is ended.
    std::this_thread::sleep_for(500ms);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, activity[0], 0));
    if (pidfd < 0) return fail("pidfd_open failed");
    const std::size_t frames = lines_with(launcher->stdout_text(), "Grid frame drawn").size();
    const std::size_t keys = lines_with(launcher->stdout_text(), "Selection key handled").size();
    // Not waited for: wtype holds its keyboard a moment after the key, and
    // the exit is timed as it happens.
    auto escape = session.start({"wtype", "-k", "Escape", "-s", "200"});
    pollfd exited{pidfd, POLLIN, 0};
    if (::poll(&exited, 1, 30000) != 1) return fail("the activity did not end");
    const Micros exit_at = realtime_us();
    ::close(pidfd);

    std::vector<std::string> drawn;
    if (!wait_for([&] { return (drawn = lines_with(launcher->stdout_text(), "Grid frame drawn")).size() > frames; },
                  30s)) {
      return fail("the grid never came back in round " + std::to_string(round));
    }
    const Micros frame_at = stamp_of(drawn[frames]);
    const Micros typed_at = realtime_us();
    if (!type("Right")) return fail("wtype failed");
    std::vector<std::string> handled;
    const bool key_handled = wait_for(
        [&] { return (handled = lines_with(launcher->stdout_text(), "Selection key handled")).size() > keys; }, 30s);
    if (!key_handled) {
      return fail("the key was never handled in round " + std::to_string(round));
    }
    const Micros key_at = stamp_of(handled[keys]);
    escape->wait();
    to_frame.push_back(frame_at - exit_at);
    to_key.push_back(key_at - frame_at);
    key_latency.push_back(key_at - typed_at);
    std::printf("round %2d: exit -> grid frame %6.1f ms, grid frame -> key handled %6.1f ms\n", round + 1,
                (frame_at - exit_at) / 1000.0, (key_at - frame_at) / 1000.0);
    std::fflush(stdout);
    // The grid's cross-fade and the tile's transition, before the next round.
    std::this_thread::sleep_for(700ms);
  }
  std::printf("%d rounds on headless sway (pixman):\n", rounds);
  report("exit -> grid frame", to_frame);
  report("grid frame -> key", to_key);
  report("key typed -> handled", key_latency);
  return 0;
}
