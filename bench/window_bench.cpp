// The launcher's window against a plain GTK program with the same widget
// tree (plain_gtk_grid), watched from outside through the X server's root
// window, so that both are timed the same way whatever they do inside.
//
//   window_bench cold --launcher EXE --sim EXE --plain EXE [--rounds 10] [--tiles 24]
//   window_bench idle --launcher EXE --sim EXE --plain EXE [--rounds 3] [--tiles 200] [--seconds 60]
//
// Run it under a D-Bus session (the launcher's application id needs one);
// it starts its own Xvfb servers, 1280x720x24, and its own quillarnd-sim.
// Any NAME=VALUE after "--" is set for both programs (e.g. GSK_RENDERER=cairo).
//
// cold: from fork() to the frame on screen that shows the grid, the two
// programs alternating on one Xvfb, one warm-up round each first. Three
// moments are read off the frames:
//   window   a fifth of the screen has the window's background colour
//   first    half of the places where the settled grid has a tile show a
//            tile's colour or a blend towards it (the launcher cross-fades
//            its grid page in)
//   shown    the screen is as it stays: the first frame equal to the one
//            seen unchanged for a second at the end
// idle: each program on a fresh Xvfb of its own, both at once; once the grid
// has settled, the CPU time (utime+stime) of the program and of its X server
// over the given seconds, and the program's VmRSS after them. The launcher
// is then sent into a session (a click on a tile, through xdotool) and
// measured again while its session page and its spinner show.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <SDL.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_app.hpp"
#include "app/style.hpp"
#include "proc_cpu.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Frames are kept at a quarter of the size in each direction: enough to
// find the tiles, small enough to keep a few seconds of them.
constexpr int kStep = 4;

constexpr std::uint32_t kWindowBackground = 0x1a1a2e;
constexpr std::uint32_t kTileBackground = 0x16213e;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "window_bench: %s\n", message.c_str());
  std::exit(1);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// --- processes -------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log, int keep_fd = -1) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // Nothing started here outlives a benchmark that stops half-way.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct XServer {
  pid_t pid = -1;
  std::string display;
};

XServer start_xvfb(const fs::path& log) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  XServer server;
  server.pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                     {}, log, fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) die("Xvfb did not start; see " + log.string());
  server.display = ":" + number;
  return server;
}

struct CpuSample {
  double cpu_seconds = 0;
  long rss_kib = 0;
};

CpuSample sample(pid_t pid) {
  CpuSample s;
  s.cpu_seconds = quillarn::bench::process_cpu_seconds(pid);
  if (s.cpu_seconds < 0) die("cannot read /proc/" + std::to_string(pid) + "/stat");

  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
  }
  return s;
}

// --- the screen --------------------------------------------------------------

// A rectangle of the screen in full-size pixels, [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Frame {
  Clock::time_point at;
  std::uint64_t hash = 0;
  std::vector<std::uint32_t> small;  // every kStep-th pixel of every kStep-th row, 0xRRGGBB
};

class Screen {
 public:
  explicit Screen(const std::string& display) {
    for (int attempt = 0; attempt < 200 && dpy_ == nullptr; ++attempt) {
      dpy_ = XOpenDisplay(display.c_str());
      if (dpy_ == nullptr) std::this_thread::sleep_for(10ms);
    }
    if (dpy_ == nullptr) die("cannot open display " + display);
    if (!XShmQueryExtension(dpy_)) die("the X server has no MIT-SHM");
    int xtest_event, xtest_error, xtest_major, xtest_minor;
    if (!XTestQueryExtension(dpy_, &xtest_event, &xtest_error, &xtest_major, &xtest_minor)) {
      die("the X server has no XTEST");
    }
    const int screen = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr, &shm_,
                             kWidth, kHeight);
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(dpy_, &shm_);
    XSync(dpy_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    // The pointer goes to a corner where no tile is, so no tile is drawn
    // hovered in one program and not in the other.
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, 0, 0);
    XSync(dpy_, False);
  }
  ~Screen() {
    XShmDetach(dpy_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(dpy_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  Frame grab() {
    XShmGetImage(dpy_, root_, image_, 0, 0, AllPlanes);
    Frame frame;
    frame.at = Clock::now();
    std::uint64_t hash = 1469598103934665603ull;
    frame.small.reserve((kWidth / kStep) * (kHeight / kStep));
    for (int y = 0; y < kHeight; ++y) {
      const char* line = image_->data + y * image_->bytes_per_line;
      // Two pixels at a time: the padding byte of each is always zero.
      for (int x = 0; x < kWidth; x += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, line + 4 * x, sizeof pair);
        hash = (hash ^ pair) * 1099511628211ull;
      }
      if (y % kStep != 0) continue;
      const auto* row = reinterpret_cast<const std::uint32_t*>(line);
      for (int x = 0; x < kWidth; x += kStep) frame.small.push_back(row[x] & 0xffffff);
    }
    frame.hash = hash;
    ++grabs_;
    return frame;
  }

  // How many frames were grabbed so far, to tell how finely they were timed.
  long grabs() const { return grabs_; }

  // A hash of what `box` shows now, at full size: a focus outline one pixel
  // wide changes it. Returns the moment the frame was read, too.
  std::pair<std::uint64_t, Clock::time_point> box_hash(const Box& box) {
    XShmGetImage(dpy_, root_, image_, 0, 0, AllPlanes);
    const auto at = Clock::now();
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = box.y0; y < box.y1; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = box.x0; x < box.x1; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    return {hash, at};
  }

  // A key as the keyboard sends it, through XTest, to whichever window has
  // the focus.
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, keysym), down ? True : False, CurrentTime);
    XFlush(dpy_);
  }

  // Puts the pointer in the screen's bottom left corner, below the grid,
  // through XTest.
  void park_pointer() {
    XTestFakeMotionEvent(dpy_, -1, 0, kHeight - 1, CurrentTime);
    XFlush(dpy_);
  }

  void save_ppm(const fs::path& path) {
    XShmGetImage(dpy_, root_, image_, 0, 0, AllPlanes);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = 0; x < kWidth; ++x) {
        const char rgb[3] = {static_cast<char>(row[x] >> 16), static_cast<char>(row[x] >> 8),
                             static_cast<char>(row[x])};
        out.write(rgb, 3);
      }
    }
  }

 private:
  Display* dpy_ = nullptr;
  Window root_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  long grabs_ = 0;
};

void save_small_ppm(const Frame& frame, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth / kStep << " " << kHeight / kStep << "\n255\n";
  for (std::uint32_t pixel : frame.small) {
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
}

int count_of(const Frame& frame, std::uint32_t colour) {
  return static_cast<int>(std::count(frame.small.begin(), frame.small.end(), colour));
}

// The grid leaves about half of the screen in the window's background;
// the X server's own root pattern has none of it.
bool window_shows(const Frame& frame) {
  return count_of(frame, kWindowBackground) * 5 > static_cast<int>(frame.small.size());
}

// A tile's colour, or a mix of the window's background and a tile's as the
// cross-fade paints it on the way, but not the background itself.
bool towards_tile(std::uint32_t pixel) {
  auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  if (pixel == kWindowBackground) return false;
  for (int shift : {16, 8, 0}) {
    const int lo = std::min(channel(kWindowBackground, shift), channel(kTileBackground, shift)) - 1;
    const int hi = std::max(channel(kWindowBackground, shift), channel(kTileBackground, shift)) + 1;
    if (channel(pixel, shift) < lo || channel(pixel, shift) > hi) return false;
  }
  return true;
}

// Grabs frames until the screen has shown a grid and then stayed the same
// for `quiet`, or until `limit`.
std::vector<Frame> watch_until_settled(Screen& screen, Clock::time_point limit, std::chrono::milliseconds quiet) {
  std::vector<Frame> frames;
  while (Clock::now() < limit) {
    frames.push_back(screen.grab());
    // Only the frames where something changed are kept, and the last one.
    const std::size_t n = frames.size();
    if (n >= 3 && frames[n - 2].hash == frames[n - 1].hash && frames[n - 3].hash == frames[n - 1].hash) {
      frames.erase(frames.end() - 2);
    }
    const Frame& last = frames.back();
    std::size_t first_same = frames.size() - 1;
    while (first_same > 0 && frames[first_same - 1].hash == last.hash) --first_same;
    if (count_of(last, kTileBackground) > 0 && last.at - frames[first_same].at >= quiet) return frames;
    std::this_thread::sleep_for(2ms);
  }
  return {};
}

void wait_for_root(Screen& screen) {
  const auto limit = Clock::now() + 3s;
  while (Clock::now() < limit && window_shows(screen.grab())) std::this_thread::sleep_for(10ms);
}

struct ColdResult {
  double window_ms = 0;
  double first_ms = 0;
  double shown_ms = 0;
  std::size_t first_frame = 0;  // index of the frame with the first grid pixels
};

std::optional<ColdResult> read_times(const std::vector<Frame>& frames, Clock::time_point start) {
  if (frames.empty()) return std::nullopt;
  const Frame& settled = frames.back();
  std::vector<std::size_t> tile_places;
  for (std::size_t i = 0; i < settled.small.size(); ++i) {
    if (settled.small[i] == kTileBackground) tile_places.push_back(i);
  }
  ColdResult result{-1, -1, -1};
  for (const Frame& frame : frames) {
    if (result.window_ms < 0 && window_shows(frame)) result.window_ms = ms_between(start, frame.at);
    if (result.first_ms < 0) {
      std::size_t showing = 0;
      for (std::size_t i : tile_places) showing += towards_tile(frame.small[i]) ? 1 : 0;
      if (showing * 2 >= tile_places.size()) {
        result.first_ms = ms_between(start, frame.at);
        result.first_frame = static_cast<std::size_t>(&frame - frames.data());
      }
    }
  }
  std::size_t first_same = frames.size() - 1;
  while (first_same > 0 && frames[first_same - 1].hash == settled.hash) --first_same;
  result.shown_ms = ms_between(start, frames[first_same].at);
  return result;
}

// --- what runs -------------------------------------------------------------

struct Setup {
  fs::path launcher, sim, plain;
  int rounds = 0;
  int tiles = 0;
  int seconds = 60;
  std::map<std::string, std::string> env;
  fs::path work;
};

void write_policy(const fs::path& path, int tiles) {
  std::ofstream out(path);
  out << "{\"entries\": [\n";
  for (int i = 1; i <= tiles; ++i) {
    out << "  {\"entry_id\": \"entry-" << i << "\", \"label\": \"Entry " << i
        << "\", \"icon_ref\": \"applications-games\", \"kind_tag\": \"process\", \"enabled\": true, \"reasons\": []}"
        << (i < tiles ? ",\n" : "\n");
  }
  out << "]}\n";
}

pid_t start_sim(const Setup& setup, const fs::path& policy, const fs::path& socket) {
  fs::remove(socket);
  pid_t pid = spawn({setup.sim.string(), "--socket", socket.string(), "--policy", policy.string()}, {},
                    setup.work / "sim.log");
  const auto limit = Clock::now() + 10s;
  while (!fs::exists(socket)) {
    if (Clock::now() > limit) die("quillarnd-sim did not open its socket; see " + (setup.work / "sim.log").string());
    std::this_thread::sleep_for(10ms);
  }
  return pid;
}

std::vector<std::string> launcher_argv(const Setup& setup, const fs::path& socket) {
  return {setup.launcher.string(), "--socket", socket.string()};
}

std::vector<std::string> plain_argv(const Setup& setup, int tiles) {
  return {setup.plain.string(), std::to_string(tiles), (setup.work / "style.css").string()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char* what, const std::vector<double>& values, const char* unit) {
  if (values.empty()) return;
  std::printf("  %-34s median %9.2f %s  mean %9.2f  min %9.2f  max %9.2f  (n=%zu)\n", what, median(values), unit,
              std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size()),
              *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
              values.size());
}

int run_cold(const Setup& setup) {
  const fs::path policy = setup.work / "policy.json";
  const fs::path socket = setup.work / "sim.sock";
  write_policy(policy, setup.tiles);
  XServer x = start_xvfb(setup.work / "xvfb.log");
  pid_t sim = start_sim(setup, policy, socket);
  auto screen_owner = std::make_unique<Screen>(x.display);
  Screen& screen = *screen_owner;

  std::map<std::string, std::string> env = setup.env;
  env["DISPLAY"] = x.display;
  std::map<std::string, std::vector<ColdResult>> results;
  const std::vector<std::string> names = {"launcher", "plain"};

  for (int round = -1; round < setup.rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // Alternating which goes first evens out whatever the machine's load
      // does over time.
      const std::string& name = names[(k + (round < 0 ? 0 : round)) % 2];
      const auto argv = name == "launcher" ? launcher_argv(setup, socket) : plain_argv(setup, setup.tiles);
      wait_for_root(screen);
      const long grabs_before = screen.grabs();
      const auto start = Clock::now();
      pid_t pid = spawn(argv, env, setup.work / (name + ".log"));
      auto frames = watch_until_settled(screen, start + 20s, 1000ms);
      const double grab_ms = frames.empty() ? 0 : ms_between(start, frames.back().at) / (screen.grabs() - grabs_before);
      if (round == 0) screen.save_ppm(setup.work / (name + ".ppm"));
      stop(pid);
      auto times = read_times(frames, start);
      if (!times) die(name + " never showed a settled grid; see " + (setup.work / (name + ".log")).string());
      if (round == 0) save_small_ppm(frames[times->first_frame], setup.work / (name + "-first.ppm"));
      if (round >= 0) results[name].push_back(*times);
      std::printf("round %2d %-8s window %7.1f ms  first grid pixels %7.1f ms  grid fully shown %7.1f ms"
                  "  (a frame every %.1f ms)\n",
                  round, name.c_str(), times->window_ms, times->first_ms, times->shown_ms, grab_ms);
      std::fflush(stdout);
    }
  }
  screen_owner.reset();
  stop(sim);
  stop(x.pid);

  std::printf("\ncold start, %d tiles, %d rounds (after one warm-up round each)\n", setup.tiles, setup.rounds);
  std::map<std::string, std::vector<double>> first, shown;
  for (const auto& name : names) {
    std::vector<double> window;
    for (const auto& r : results[name]) {
      window.push_back(r.window_ms);
      first[name].push_back(r.first_ms);
      shown[name].push_back(r.shown_ms);
    }
    std::printf(" %s\n", name.c_str());
    print_row("window on screen", window, "ms");
    print_row("first grid pixels", first[name], "ms");
    print_row("grid fully shown", shown[name], "ms");
  }
  std::vector<double> first_ratio, shown_ratio;
  for (int i = 0; i < setup.rounds; ++i) {
    first_ratio.push_back(first["launcher"][i] / first["plain"][i]);
    shown_ratio.push_back(shown["launcher"][i] / shown["plain"][i]);
  }
  std::printf(" launcher/plain, ratio of medians: first grid pixels %.2f, grid fully shown %.2f\n",
              median(first["launcher"]) / median(first["plain"]), median(shown["launcher"]) / median(shown["plain"]));
  print_row("per-round ratio, first grid pixels", first_ratio, "x ");
  print_row("per-round ratio, grid fully shown", shown_ratio, "x ");
  std::printf(" frames of round 0: %s/{launcher,plain}{,-first}.ppm (settled, first grid pixels)\n",
              setup.work.c_str());
  return 0;
}

struct Watched {
  std::string name;
  XServer x;
  pid_t pid = -1;
  pid_t sim = -1;
  std::unique_ptr<Screen> screen;
  CpuSample program_before, server_before;
};

struct IdleResult {
  double program_pct = 0;
  double server_pct = 0;
  double rss_mib = 0;
};

IdleResult measure(const Watched& w, const CpuSample& program_before, const CpuSample& server_before, double seconds) {
  const CpuSample program_after = sample(w.pid);
  const CpuSample server_after = sample(w.x.pid);
  return IdleResult{100.0 * (program_after.cpu_seconds - program_before.cpu_seconds) / seconds,
                    100.0 * (server_after.cpu_seconds - server_before.cpu_seconds) / seconds,
                    program_after.rss_kib / 1024.0};
}

// The top left corner of the first unfocused tile met reading the screen
// from the top; which one does not matter, any starts a session.
std::optional<std::pair<int, int>> first_tile(const Frame& frame) {
  for (std::size_t i = 0; i < frame.small.size(); ++i) {
    const std::uint32_t p = frame.small[i];
    if (p == kTileBackground) {
      return std::pair<int, int>(static_cast<int>(i % (kWidth / kStep)) * kStep,
                                 static_cast<int>(i / (kWidth / kStep)) * kStep);
    }
  }
  return std::nullopt;
}

// Into a session: a click on a tile; the sim approves any entry. Returns
// once the session page has shown for two seconds.
void enter_session(const Setup& setup, Watched& l) {
  auto corner = first_tile(l.screen->grab());
  if (!corner) die("no tile to click on the launcher's screen");
  const pid_t click = spawn({"xdotool", "mousemove", std::to_string(corner->first + 40),
                             std::to_string(corner->second + 40), "click", "1", "mousemove", "0", "0"},
                            {{"DISPLAY", l.x.display}}, setup.work / "xdotool.log");
  waitpid(click, nullptr, 0);
  const auto limit = Clock::now() + 10s;
  while (count_of(l.screen->grab(), kTileBackground) > 0) {
    if (Clock::now() > limit) die("the launcher did not leave its grid after the click");
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(2s);
}

int run_idle(const Setup& setup) {
  const fs::path policy = setup.work / "policy.json";
  write_policy(policy, setup.tiles);
  std::map<std::string, std::vector<IdleResult>> results;
  const double seconds = setup.seconds;

  for (int round = 0; round < setup.rounds; ++round) {
    std::vector<Watched> watched(2);
    for (int k = 0; k < 2; ++k) {
      Watched& w = watched[k];
      w.name = k == 0 ? "launcher" : "plain";
      w.x = start_xvfb(setup.work / ("xvfb-" + w.name + ".log"));
      w.screen = std::make_unique<Screen>(w.x.display);
      auto env = setup.env;
      env["DISPLAY"] = w.x.display;
      if (k == 0) {
        const fs::path socket = setup.work / "sim.sock";
        w.sim = start_sim(setup, policy, socket);
        w.pid = spawn(launcher_argv(setup, socket), env, setup.work / "launcher.log");
      } else {
        w.pid = spawn(plain_argv(setup, setup.tiles), env, setup.work / "plain.log");
      }
    }
    for (auto& w : watched) {
      if (watch_until_settled(*w.screen, Clock::now() + 30s, 2000ms).empty()) die(w.name + " never settled");
      w.program_before = sample(w.pid);
      w.server_before = sample(w.x.pid);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    for (auto& w : watched) {
      results[w.name + " grid"].push_back(measure(w, w.program_before, w.server_before, seconds));
    }
    stop(watched[1].pid);
    watched[1].screen.reset();
    stop(watched[1].x.pid);

    Watched& l = watched[0];
    enter_session(setup, l);
    if (round == 0) l.screen->save_ppm(setup.work / "launcher-session.ppm");
    const CpuSample program_before = sample(l.pid);
    const CpuSample server_before = sample(l.x.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    results["launcher session"].push_back(measure(l, program_before, server_before, seconds));
    stop(l.pid);
    stop(l.sim);
    l.screen.reset();
    stop(l.x.pid);
    for (const auto& [name, list] : results) {
      const auto& r = list.back();
      std::printf("round %d %-17s program %6.3f %% of a core  X server %6.3f %%  VmRSS %7.1f MiB\n", round,
                  name.c_str(), r.program_pct, r.server_pct, r.rss_mib);
    }
    std::fflush(stdout);
  }

  std::printf("\nidle over %.0f s, %d tiles, %d rounds (CPU in %% of one core)\n", seconds, setup.tiles, setup.rounds);
  for (const auto& [name, list] : results) {
    std::vector<double> program, server, rss;
    for (const auto& r : list) {
      program.push_back(r.program_pct);
      server.push_back(r.server_pct);
      rss.push_back(r.rss_mib);
    }
    std::printf(" %s\n", name.c_str());
    print_row("program CPU", program, "% ");
    print_row("X server CPU", server, "% ");
    print_row("program VmRSS", rss, "MiB");
  }
  std::vector<double> launcher_rss, plain_rss;
  for (const auto& r : results["launcher grid"]) launcher_rss.push_back(r.rss_mib);
  for (const auto& r : results["plain grid"]) plain_rss.push_back(r.rss_mib);
  std::printf(" VmRSS launcher/plain on the grid page, ratio of medians: %.2f\n",
              median(launcher_rss) / median(plain_rss));
  return 0;
}

// covered: one launcher on a fresh Xvfb, clicked into a session; the CPU
// time of the launcher and of its X server with the session page shown,
// then with a full-screen window of another program over it that has the
// focus, as the activity's window has; and before that, the X server's own
// with nothing on it.
int run_covered(const Setup& setup) {
  const fs::path policy = setup.work / "policy.json";
  write_policy(policy, setup.tiles);
  const double seconds = setup.seconds;
  std::map<std::string, std::vector<double>> program, server;
  const std::vector<std::string> phases = {"session page shown", "session page covered"};

  for (int round = 0; round < setup.rounds; ++round) {
    Watched l;
    l.name = "launcher";
    l.x = start_xvfb(setup.work / "xvfb-covered.log");
    l.screen = std::make_unique<Screen>(l.x.display);
    std::this_thread::sleep_for(1s);
    const CpuSample alone_before = sample(l.x.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double alone = 100.0 * (sample(l.x.pid).cpu_seconds - alone_before.cpu_seconds) / seconds;
    server["X server alone"].push_back(alone);
    std::printf("round %d %-21s X server %6.3f %%\n", round, "nothing shown", alone);

    auto env = setup.env;
    env["DISPLAY"] = l.x.display;
    l.sim = start_sim(setup, policy, setup.work / "sim.sock");
    l.pid = spawn(launcher_argv(setup, setup.work / "sim.sock"), env, setup.work / "launcher.log");
    if (watch_until_settled(*l.screen, Clock::now() + 30s, 2000ms).empty()) die("the launcher never settled");
    enter_session(setup, l);

    pid_t cover = -1;
    for (const auto& phase : phases) {
      if (phase == "session page covered") {
        // The activity: a GTK window as large as the screen, on top, and
        // given the focus as a window manager gives it to a new window.
        cover = spawn(plain_argv(setup, 0), env, setup.work / "cover.log");
        const pid_t focus = spawn({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(cover),
                                   "windowfocus", "--sync"},
                                  {{"DISPLAY", l.x.display}}, setup.work / "xdotool.log");
        waitpid(focus, nullptr, 0);
        std::this_thread::sleep_for(2s);
        if (round == 0) l.screen->save_ppm(setup.work / "launcher-covered.ppm");
      }
      const CpuSample program_before = sample(l.pid);
      const CpuSample server_before = sample(l.x.pid);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      const IdleResult r = measure(l, program_before, server_before, seconds);
      program[phase].push_back(r.program_pct);
      server[phase].push_back(r.server_pct);
      std::printf("round %d %-21s launcher %6.3f %% of a core  X server %6.3f %%\n", round, phase.c_str(),
                  r.program_pct, r.server_pct);
      std::fflush(stdout);
    }
    stop(cover);
    stop(l.pid);
    stop(l.sim);
    l.screen.reset();
    stop(l.x.pid);
  }

  std::printf("\nsession page over %.0f s, %d rounds (CPU in %% of one core)\n", seconds, setup.rounds);
  print_row("X server alone", server["X server alone"], "% ");
  const double alone = median(server["X server alone"]);
  for (const auto& phase : phases) {
    std::vector<double> above;
    for (std::size_t i = 0; i < program[phase].size(); ++i) {
      above.push_back(program[phase][i] + server[phase][i] - server["X server alone"][i]);
    }
    std::printf(" %s\n", phase.c_str());
    print_row("launcher CPU", program[phase], "% ");
    print_row("X server CPU", server[phase], "% ");
    print_row("launcher + X server above alone", above, "% ");
  }
  std::printf(" (median of the X server alone: %.3f %%)\n", alone);
  return 0;
}

// --- latency -----------------------------------------------------------------

// Presses and releases one of the two directions that move the selection.
struct Mover {
  std::string name;
  Screen* screen;
  std::function<void(bool right, bool down)> set;
  // A key is let go of at once, as a tap does; a pad's button is held until
  // the frame shows, as a child's thumb is.
  bool tap = true;
};

// Waits until the screen has not changed for `quiet`; returns that frame.
Frame settle(Screen& screen, std::chrono::milliseconds quiet) {
  const auto limit = Clock::now() + 10s;
  Frame last = screen.grab();
  auto same_since = last.at;
  while (Clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
    Frame next = screen.grab();
    if (next.hash != last.hash) same_since = next.at;
    last = std::move(next);
    if (last.at - same_since >= quiet) return last;
  }
  die("the screen never settled");
}

// The first two tiles of the top row, each with half the gap to its
// neighbours around it, so that a focus outline drawn around a tile is in
// its box. A right press moves the selection from the first to the second,
// a left press back.
struct Targets {
  Box left, right;
};

Targets find_targets(Mover& m, std::chrono::milliseconds pause) {
  // Held a tenth of a second, as a child's press is.
  auto press = [&](bool right) {
    m.set(right, true);
    std::this_thread::sleep_for(100ms);
    m.set(right, false);
    std::this_thread::sleep_for(pause);
  };
  // Once each way first: the first key press also brings the focus ring.
  press(true);
  press(false);
  const Frame settled = settle(*m.screen, 300ms);

  const int w = kWidth / kStep;
  const int h = kHeight / kStep;
  auto at = [&](int x, int y) { return settled.small[static_cast<std::size_t>(y * w + x)]; };
  // The top row of tiles: the rows of the small frame where unselected
  // tiles show their colour.
  int top = -1, bottom = h;
  for (int y = 0; y < h; ++y) {
    bool any = false;
    for (int x = 0; x < w && !any; ++x) any = at(x, y) == kTileBackground;
    if (any && top < 0) top = y;
    if (!any && top >= 0) {
      bottom = y;
      break;
    }
  }
  if (top < 0) die(m.name + ": no tiles on the screen");
  // The tiles across a line a little below their top edge, past the
  // rounded corners: whatever is not the window's background.
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = 0; x <= w; ++x) {
    const bool tile = x < w && at(x, std::min(top + 2, h - 1)) != kWindowBackground;
    if (tile && start < 0) start = x;
    if (!tile && start >= 0) {
      runs.emplace_back(start, x);
      start = -1;
    }
  }
  if (runs.size() < 2) die(m.name + ": fewer than two tiles in the top row");
  const int half_gap = (runs[1].first - runs[0].second) / 2;
  auto box_of = [&](const std::pair<int, int>& run) {
    return Box{std::max(0, (run.first - half_gap) * kStep), std::max(0, (top - half_gap) * kStep),
               std::min(kWidth, (run.second + half_gap) * kStep), std::min(kHeight, (bottom + half_gap) * kStep)};
  };
  const Targets targets{box_of(runs[0]), box_of(runs[1])};
  std::printf("%s: tiles at x %d-%d and %d-%d, y %d-%d\n", m.name.c_str(), targets.left.x0, targets.left.x1,
              targets.right.x0, targets.right.x1, targets.left.y0, targets.left.y1);
  return targets;
}

// From the press to the first frame where the tile the selection moves to
// looks different; -1 when none came within two seconds.
double time_one_press(Mover& m, const Targets& targets, bool right) {
  const Box& box = right ? targets.right : targets.left;
  const std::uint64_t before = m.screen->box_hash(box).first;
  const auto start = Clock::now();
  m.set(right, true);
  if (m.tap) m.set(right, false);
  double ms = -1;
  while (Clock::now() - start < 2s) {
    const auto [hash, at] = m.screen->box_hash(box);
    if (hash != before) {
      ms = ms_between(start, at);
      break;
    }
    // A short nap between looks: on two cores, a watcher that never
    // sleeps takes one from the program and the X server it times.
    std::this_thread::sleep_for(500us);
  }
  if (!m.tap) m.set(right, false);
  return ms;
}

// Runs in the watcher's thread while the main thread runs GTK's main loop
// for the launcher window in this process.
int measure_latency(const Setup& setup, std::vector<Mover>& movers) {
  // Longer than the frames a move draws (the tiles' 200 ms transition
  // keeps GTK drawing for some 330 ms), so that each press starts from a
  // window at rest. Plus up to a frame more, drawn at random: GTK
  // times the start of a tile's transition by the frame clock, rounded to
  // whole frames, so a change made just before a frame often shows only in
  // the one after. A fixed pause, a whole number of frames, would meet the
  // frame clock at the same point every time, and give one way of pressing
  // that extra frame far more often than the other.
  constexpr auto kPause = 500ms;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> jitter_us(0, 16667);
  // The pointer rests below the grid. Over it, GTK fades the scrolled
  // window's overlay scroll bar in and out after every move, drawing for
  // some three seconds, and a press made meanwhile waits for the pace of
  // those frames instead of being drawn at once.
  for (auto& m : movers) m.screen->park_pointer();
  std::vector<Targets> targets;
  for (auto& m : movers) targets.push_back(find_targets(m, kPause));
  std::map<std::string, std::vector<double>> results;
  std::map<std::string, int> missed;
  // The key and the pad of the window in this process move one selection:
  // each press there goes back the way the one before went, and every other
  // round they take their turns the other way round, so that each of them
  // presses right and left alike.
  std::map<Screen*, bool> on_first_tile;
  for (const auto& m : movers) on_first_tile[m.screen] = true;
  for (int press = 0; press < setup.rounds; ++press) {
    for (std::size_t turn = 0; turn < movers.size(); ++turn) {
      const std::size_t k = press % 2 == 0 ? turn : movers.size() - 1 - turn;
      const bool right = on_first_tile[movers[k].screen];
      on_first_tile[movers[k].screen] = !right;
      const double ms = time_one_press(movers[k], targets[k], right);
      if (ms < 0) ++missed[movers[k].name];
      else results[movers[k].name].push_back(ms);
      std::this_thread::sleep_for(kPause + std::chrono::microseconds(jitter_us(random)));
    }
  }
  std::printf("\npress to the first frame that shows the selection on its new tile, %d presses each, right and "
              "left alternating\n",
              setup.rounds);
  for (const auto& m : movers) {
    std::printf(" %s%s\n", m.name.c_str(),
                missed[m.name] > 0 ? (" (" + std::to_string(missed[m.name]) + " presses showed nothing)").c_str() : "");
    print_row("latency", results[m.name], "ms");
  }
  auto median_of = [&](const std::string& name) { return results[name].empty() ? -1.0 : median(results[name]); };
  auto mean_of = [&](const std::string& name) {
    const auto& values = results[name];
    return values.empty() ? -1.0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  };
  std::printf(" key, launcher/plain, ratio of medians: %.2f\n",
              median_of("launcher, key") / median_of("plain, key"));
  std::printf(" launcher in this process, pad - key, difference of medians: %.1f ms, of means: %.1f ms\n",
              median_of("launcher in this process, pad") - median_of("launcher in this process, key"),
              mean_of("launcher in this process, pad") - mean_of("launcher in this process, key"));
  std::fflush(stdout);
  return 0;
}

// latency: plain GTK and the launcher, each on an Xvfb of its own, moved by
// the arrow keys through XTest; and a launcher window built in this process
// on a third Xvfb, moved by the keys and by the D-pad of an SDL virtual
// controller, which only a pad in the same process can be. A virtual pad
// has no device file for the launcher to wait on, so each change has SDL
// read it at once, as the launcher's own thread does when a real pad's file
// has input; the wake-up of that thread is the one step not timed.
int run_latency(const Setup& setup) {
  const fs::path policy = setup.work / "policy.json";
  const fs::path socket = setup.work / "sim.sock";
  write_policy(policy, setup.tiles);
  pid_t sim = start_sim(setup, policy, socket);

  struct Program {
    XServer x;
    pid_t pid = -1;
    std::unique_ptr<Screen> screen;
  };
  Program plain, launcher, own;
  for (Program* p : {&plain, &launcher, &own}) {
    p->x = start_xvfb(setup.work / "xvfb-latency.log");
    p->screen = std::make_unique<Screen>(p->x.display);
  }
  auto env_for = [&](const Program& p) {
    auto env = setup.env;
    env["DISPLAY"] = p.x.display;
    return env;
  };
  plain.pid = spawn(plain_argv(setup, setup.tiles), env_for(plain), setup.work / "plain.log");
  launcher.pid = spawn(launcher_argv(setup, socket), env_for(launcher), setup.work / "launcher.log");

  // The window in this process, with what the programs get.
  for (const auto& [name, value] : env_for(own)) setenv(name.c_str(), value.c_str(), 1);
  // As the launcher does: SDL would otherwise turn SIGTERM into an event
  // nobody reads, and the bench could not be stopped.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) die(std::string("SDL: ") + SDL_GetError());
  const int pad_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                  SDL_CONTROLLER_BUTTON_MAX, 0);
  SDL_Joystick* pad = pad_index >= 0 ? SDL_JoystickOpen(pad_index) : nullptr;
  if (pad == nullptr) die(std::string("no virtual pad: ") + SDL_GetError());
  gtk_init();
  GtkApplication* app = gtk_application_new("org.quillarn.launcher.bench", G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(G_APPLICATION(app), nullptr, nullptr)) die("cannot register on the session bus");
  quillarn::launcher::LauncherApp::build_ui(app, socket);

  std::vector<Mover> movers;
  auto keys = [](Screen* screen) {
    return [screen](bool right, bool down) { screen->key(right ? XK_Right : XK_Left, down); };
  };
  movers.push_back({"plain, key", plain.screen.get(), keys(plain.screen.get())});
  movers.push_back({"launcher, key", launcher.screen.get(), keys(launcher.screen.get())});
  movers.push_back({"launcher in this process, key", own.screen.get(), keys(own.screen.get())});
  movers.push_back({"launcher in this process, pad", own.screen.get(), [pad](bool right, bool down) {
                      SDL_JoystickSetVirtualButton(pad, right ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT
                                                              : SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                                                   down ? 1 : 0);
                      SDL_JoystickUpdate();
                    }, false});

  std::atomic<bool> done{false};
  int status = 0;
  std::thread watcher([&] {
    for (Program* p : {&plain, &launcher, &own}) {
      if (watch_until_settled(*p->screen, Clock::now() + 30s, 1000ms).empty()) die("a grid never settled");
    }
    status = measure_latency(setup, movers);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  watcher.join();

  // Nothing of the window is torn down: the process ends here, and its
  // connection thread with it.
  std::fflush(stdout);
  for (Program* p : {&plain, &launcher}) stop(p->pid);
  stop(sim);
  for (Program* p : {&plain, &launcher, &own}) {
    p->screen.reset();
    stop(p->x.pid);
  }
  std::_Exit(status);
}

// pad: what a pad attached costs a launcher window built in this process
// (SDL's virtual controllers attach only to their own process), on an Xvfb
// of its own: the CPU time of this process and of its X server, each over
// --seconds, with the grid shown and no pad, with the grid shown and a pad
// attached, with the session page shown and the pad attached (its A button
// launched the first tile) and with that page covered by a full-screen
// window of another program that has the focus, as an activity's has.
// Once through; --rounds is not used.
int run_pad(const Setup& setup) {
  const fs::path policy = setup.work / "policy.json";
  const fs::path socket = setup.work / "sim.sock";
  write_policy(policy, setup.tiles);
  const pid_t sim = start_sim(setup, policy, socket);
  const XServer x = start_xvfb(setup.work / "xvfb-pad.log");
  Screen screen(x.display);
  auto env = setup.env;
  env["DISPLAY"] = x.display;
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) die(std::string("SDL: ") + SDL_GetError());
  gtk_init();
  GtkApplication* app = gtk_application_new("org.quillarn.launcher.bench", G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(G_APPLICATION(app), nullptr, nullptr)) die("cannot register on the session bus");
  quillarn::launcher::LauncherApp::build_ui(app, socket);

  const std::vector<std::string> phases = {"grid, no pad", "grid, pad attached", "session page, pad attached",
                                           "session page covered, pad attached"};
  std::map<std::string, double> program, server;
  std::atomic<bool> done{false};
  pid_t cover = -1;
  std::thread watcher([&] {
    if (watch_until_settled(screen, Clock::now() + 30s, 2000ms).empty()) die("the grid never settled");
    SDL_Joystick* pad = nullptr;
    for (const auto& phase : phases) {
      if (phase == "grid, pad attached") {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (pad == nullptr) die(std::string("no virtual pad: ") + SDL_GetError());
        std::this_thread::sleep_for(1s);
      } else if (phase == "session page, pad attached") {
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
        SDL_JoystickUpdate();
        std::this_thread::sleep_for(200ms);
        SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 0);
        SDL_JoystickUpdate();
        const auto limit = Clock::now() + 10s;
        while (count_of(screen.grab(), kTileBackground) > 0) {
          if (Clock::now() > limit) die("the pad's A button did not start a session");
          std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(2s);
      } else if (phase == "session page covered, pad attached") {
        cover = spawn(plain_argv(setup, 0), env, setup.work / "cover.log");
        const pid_t focus = spawn({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(cover),
                                   "windowfocus", "--sync"},
                                  {{"DISPLAY", x.display}}, setup.work / "xdotool.log");
        waitpid(focus, nullptr, 0);
        std::this_thread::sleep_for(2s);
      }
      const CpuSample program_before = sample(getpid());
      const CpuSample server_before = sample(x.pid);
      std::this_thread::sleep_for(std::chrono::duration<double>(setup.seconds));
      program[phase] = 100.0 * (sample(getpid()).cpu_seconds - program_before.cpu_seconds) / setup.seconds;
      server[phase] = 100.0 * (sample(x.pid).cpu_seconds - server_before.cpu_seconds) / setup.seconds;
      std::printf("%-36s launcher %6.3f %% of a core  X server %6.3f %%\n", phase.c_str(), program[phase],
                  server[phase]);
      std::fflush(stdout);
    }
    stop(cover);
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  watcher.join();
  stop(sim);
  stop(x.pid);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  if (argc < 2) {
    die("usage: window_bench cold|idle|covered|latency|pad --launcher EXE --sim EXE --plain EXE [options] "
        "[-- NAME=VALUE...]");
  }
  const std::string mode = argv[1];
  if (mode != "cold" && mode != "idle" && mode != "covered" && mode != "latency" && mode != "pad") {
    die("the mode is cold, idle, covered, latency or pad");
  }
  Setup setup;
  setup.rounds = mode == "cold" ? 10 : mode == "latency" ? 40 : 3;
  setup.tiles = mode == "idle" ? 200 : 24;
  if (mode == "covered" || mode == "pad") setup.seconds = 20;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto eq = pair.find('=');
        if (eq == std::string::npos) die("expected NAME=VALUE after --, got " + pair);
        setup.env[pair.substr(0, eq)] = pair.substr(eq + 1);
      }
      break;
    }
    if (i + 1 >= argc) die(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--launcher") setup.launcher = value;
    else if (arg == "--sim") setup.sim = value;
    else if (arg == "--plain") setup.plain = value;
    else if (arg == "--rounds") setup.rounds = std::stoi(value);
    else if (arg == "--tiles") setup.tiles = std::stoi(value);
    else if (arg == "--seconds") setup.seconds = std::stoi(value);
    else die("unknown option " + arg);
  }
  for (const auto& exe : {setup.launcher, setup.sim, setup.plain}) {
    if (exe.empty() || !fs::exists(exe)) die("--launcher, --sim and --plain must name built programs");
  }
  if (setup.rounds < 1 || setup.tiles < 1 || setup.seconds < 1) die("rounds, tiles and seconds must be positive");
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) die("run me under dbus-run-session");

  char work_template[] = "/tmp/window-bench.XXXXXX";
  if (mkdtemp(work_template) == nullptr) die("cannot make a work folder");
  setup.work = work_template;
  {
    std::ofstream css(setup.work / "style.css");
    css << quillarn::launcher::kStyleSheet;
  }
  std::printf("work folder (logs, frames): %s\n", setup.work.c_str());
  for (const auto& [name, value] : setup.env) std::printf("both programs run with %s=%s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
  signal(SIGPIPE, SIG_IGN);
  if (mode == "cold") return run_cold(setup);
  if (mode == "idle") return run_idle(setup);
  if (mode == "covered") return run_covered(setup);
  if (mode == "pad") return run_pad(setup);
  return run_latency(setup);
}
