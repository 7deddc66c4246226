/*
 * Builds a headless Wayland session for end-to-end tests and tears it down again. The constructor
 * runs five steps in a fixed order (user, folder, bus, service, compositor), and each later step
 * relies on state an earlier one set: `user_`, the folder paths, `bus_address_`,
 * `wayland_display_` and `swaysock_`. Every program is launched through `as_user` and `env`, so it
 * runs as the session's user with `XDG_RUNTIME_DIR` pointing into the session's folder. `end_all`
 * relies on that variable: it finds the session's processes by scanning `/proc` for it, signals
 * them, then drops the handles.
 */
#include "wayland_session.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "quillarn/testsupport/temp_dir.hpp"

// `environment(pid)` walks the test's own environment so it can mark each of those variables for
// removal before overlaying the target's.
extern char** environ;

namespace quillarn::wayland_test {
namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::EnvChanges;
using testsupport::ProcessResult;
using testsupport::run_process;
using testsupport::wait_until;

namespace {

// The account used when the test runs as root. `prepare_user` makes it with `useradd` if it is
// missing, and `env` sets `USER` to it.
constexpr const char* kUser = "quillarn-test";

// On a missing or unreadable file the stream fails and the result is empty, for example when a
// `/proc` entry has vanished.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on NUL bytes. A trailing NUL adds no empty element, because the loop stops when `start`
// reaches the end: "a\0b\0" gives {"a","b"}, while "a\0\0b" gives {"a","","b"}. Empty input gives
// an empty vector.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Counts non-overlapping matches, since each search resumes past the previous match: "aaaa" with
// "aa" gives 2, not 3.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// The first entry of the runtime directory whose name starts with `prefix`
// and doesn't end with `unwanted`: the compositor's sockets.
std::optional<fs::path> find_socket(const fs::path& dir, const std::string& prefix, const std::string& unwanted) {
  // Errors go into `ec`, so a missing directory yields no entries and `nullopt` instead of
  // throwing.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // `rfind` anchored at position 0 is a starts-with test.
    if (name.rfind(prefix, 0) != 0) continue;
    // An ends-with test. It skips "wayland-1.lock", for example, which lies beside the socket
    // "wayland-1".
    if (name.size() >= unwanted.size() && name.compare(name.size() - unwanted.size(), unwanted.size(), unwanted) == 0) {
      continue;
    }
    // A regular file whose name only matches the prefix is passed over, and the loop goes on.
    if (entry.is_socket()) return entry.path();
  }
  return std::nullopt;
}

}  // namespace

// `name_` is set before any step runs, so `name()` works even when setup fails. The `&&` chain
// stops at the first failing step, and `ready()` then sees a non-empty `why_not_`.
WaylandSession::WaylandSession(Compositor compositor)
    : name_(compositor == Compositor::Sway ? "sway" : "cage") {
  // Each step leaves its reason in why_not_ when it fails.
  (void)(prepare_user() && prepare_folder() && start_bus() && start_service() && start_compositor(compositor));
}

// Processes are ended before the folder goes, since they run from and listen in it. The `empty()`
// check skips removal when `mkdtemp` never succeeded.
WaylandSession::~WaylandSession() {
  end_all();
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool WaylandSession::prepare_user() {
  // When not root, `user_` stays empty, and `as_user` and `env` leave the test's own user in
  // place.
  if (::geteuid() != 0) return true;
  if (::getpwnam(kUser) == nullptr) {
    // Only `useradd`'s error text is kept. Success is judged by the second `getpwnam`.
    auto made = run_process("/usr/sbin/useradd", {"--system", "--no-create-home", "--home-dir", "/nonexistent",
                                                  "--shell", "/usr/sbin/nologin", kUser});
    // Another test process may have made it meanwhile: look again.
    if (::getpwnam(kUser) == nullptr) {
      why_not_ = std::string("the compositors refuse to run as root, and the user ") + kUser +
                 " can't be made: " + made.err;
      return false;
    }
  }
  // The ids are copied out at once, because `getpwnam` returns storage that later lookups reuse.
  const passwd* user = ::getpwnam(kUser);
  user_ = std::pair{user->pw_uid, user->pw_gid};
  return true;
}

bool WaylandSession::prepare_folder() {
  // `mkdtemp` replaces the six X's in place, so `templ` then holds the created directory, made
  // with mode 0700.
  std::string templ = "/tmp/qwl-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  folder_ = templ;
  runtime_dir_ = folder_ / "run";
  bin_ = folder_ / "bin";
  try {
    fs::create_directory(runtime_dir_);
    fs::create_directory(folder_ / "home");
    fs::create_directory(bin_);
    // `copy_file` throws if a target exists; the folder was just made, so none do.
    const fs::path gui_module = QUILLARN_GUI_MODULE;
    fs::copy_file(QUILLARN_LAUNCHER_EXE, bin_ / "quillarn-launcher");
    fs::copy_file(gui_module, bin_ / gui_module.filename());
    fs::copy_file(QUILLARN_SIM_EXE, bin_ / "quillarnd-sim");
    fs::copy_file(QUILLARN_INPUT_INHIBITOR_EXE, bin_ / "input-inhibitor");
    fs::copy_file(QUILLARN_DEMO_ACTIVITY_EXE, bin_ / "quillarn-demo-activity");
    fs::copy_file(QUILLARN_SIM_POLICY, folder_ / "policy.json");
    fs::copy_file(QUILLARN_SWAY_SNIPPET, folder_ / "quillarn-launcher.conf");
    // The runtime directory is made owner-only (0700), like a login session's runtime directory.
    fs::permissions(runtime_dir_, fs::perms::owner_all);
  } catch (const fs::filesystem_error& e) {
    why_not_ = std::string("preparing the session's folder: ") + e.what();
    return false;
  }
  // The recursive iterator yields only what lies below `folder_`, so the folder itself is chowned
  // separately after the loop.
  if (user_) {
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (::chown(entry.path().c_str(), user_->first, user_->second) != 0) {
        why_not_ = "chown " + entry.path().string() + ": " + std::strerror(errno);
        return false;
      }
    }
    if (::chown(folder_.c_str(), user_->first, user_->second) != 0) {
      why_not_ = "chown " + folder_.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::vector<std::string> WaylandSession::as_user(const std::vector<std::string>& command) const {
  // Both start the program through the PATH of the environment given.
  // Changing the user clears the signal that kills the child with the test
  // (ChildProcess sets it): setpriv keeps it.
  std::vector<std::string> out;
  // For uid 999, {"wtype","-k","Right"} becomes
  // {"/usr/bin/setpriv","--reuid=999","--regid=…","--init-groups","--pdeathsig=keep","--","wtype","-k","Right"}.
  if (user_) {
    out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user_->first), "--regid=" + std::to_string(user_->second),
           "--init-groups", "--pdeathsig=keep", "--"};
  } else {
    out = {"/usr/bin/env", "--"};
  }
  // The command follows "--", so its own options are never taken as options of `setpriv` or `env`.
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

EnvChanges WaylandSession::env() const {
  // Under AddressSanitizer, no leak check in the processes of the session:
  // one that opens the GUI module crashes GCC 12's LeakSanitizer at exit
  // (see launcher_process_test), and the suppressions file may lie where
  // the session's user can't read it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Before `start_bus` and `start_compositor` have run, these values are empty and the variables
  // are left out. The service therefore starts with no `WAYLAND_DISPLAY`, which `start_compositor`
  // later supplies through "setenv".
  auto optional_text = [](const std::string& text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return text;
  };
  // `detect_leaks=0` is appended, so it comes after any setting the test had; with no
  // `ASAN_OPTIONS` at all the value is ":detect_leaks=0". The variables given `nullopt` are
  // removed, keeping the runner's X display, sway socket and XDG folders out of the session.
  EnvChanges changes{{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
                     {"LSAN_OPTIONS", std::nullopt},
                     {"XDG_RUNTIME_DIR", runtime_dir_.string()},
                     {"HOME", (folder_ / "home").string()},
                     {"PATH", bin_.string() + ":/usr/local/bin:/usr/bin:/bin"},
                     {"QUILLARN_SOCKET", (runtime_dir_ / "quillarnd.sock").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", optional_text(bus_address_)},
                     {"WAYLAND_DISPLAY", optional_text(wayland_display_)},
                     {"SWAYSOCK", optional_text(swaysock_)},
                     {"WLR_BACKENDS", "headless"},
                     {"WLR_LIBINPUT_NO_DEVICES", "1"},
                     {"WLR_RENDERER", "pixman"},
                     {"GDK_BACKEND", "wayland"},
                     {"GDK_DEBUG", "gl-disable"},
                     {"NO_COLOR", "1"},
                     {"DISPLAY", std::nullopt},
                     {"XAUTHORITY", std::nullopt},
                     {"I3SOCK", std::nullopt},
                     {"SPDLOG_LEVEL", std::nullopt},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"XDG_CACHE_HOME", std::nullopt},
                     {"XDG_DATA_HOME", std::nullopt}};
  // `USER` is changed only when the session runs as its own user.
  if (user_) changes["USER"] = kUser;
  return changes;
}

bool WaylandSession::start_bus() {
  // `--print-address=1` prints the bus address on standard output, and its first newline marks the
  // bus as ready.
  bus_ = start({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1"});
  if (!bus_->wait_for_stdout("\n")) {
    why_not_ = "the session bus did not start: " + bus_->stderr_text();
    return false;
  }
  bus_address_ = bus_->stdout_text();
  while (!bus_address_.empty() && (bus_address_.back() == '\n' || bus_address_.back() == ' ')) bus_address_.pop_back();
  return true;
}

bool WaylandSession::start_service() {
  // The same socket path that `env` exports as `QUILLARN_SOCKET` and that `call_service` connects
  // to.
  service_ = start({"quillarnd-sim", "--socket", (runtime_dir_ / "quillarnd.sock").string(), "--policy",
                    (folder_ / "policy.json").string()});
  if (!service_->wait_for_stdout("listening")) {
    why_not_ = "the stand-in service did not start: " + service_->stderr_text();
    return false;
  }
  return true;
}

bool WaylandSession::start_compositor(Compositor compositor) {
  const char* name = compositor == Compositor::Sway ? "sway" : "cage";
  // Only `/usr/bin` is checked; `PATH` is not consulted.
  if (::access((std::string("/usr/bin/") + name).c_str(), X_OK) != 0) {
    why_not_ = std::string(name) + " is not installed (scripts/setup installs it)";
    return false;
  }
  if (compositor == Compositor::Sway) {
    // The shipped snippet, included as a session's configuration would.
    const fs::path config = write_file(
        "sway.conf", "xwayland disable\ninclude " + (folder_ / "quillarn-launcher.conf").string() + "\n",
        fs::perms::owner_read | fs::perms::owner_write);
    compositor_ = start({"sway", "--config", config.string()});
  } else {
    // Turned upside down (-r -r), which grim undoes: upright, cage hands
    // the full-screen client's buffer straight to the output, and grim's
    // copies of that output come out black (cage 0.1.4, wlroots 0.15).
    compositor_ = start({"cage", "-r", "-r", "--", "quillarn-launcher"});
  }
  // Polled until the sockets appear or `kPatience` runs out. Sway needs both its display and its
  // IPC socket; cage needs only the display.
  std::optional<fs::path> display;
  std::optional<fs::path> ipc;
  const bool up = wait_until(
      [&] {
        display = find_socket(runtime_dir_, "wayland-", ".lock");
        if (compositor == Compositor::Sway) ipc = find_socket(runtime_dir_, "sway-ipc.", ".lock");
        return display && (compositor != Compositor::Sway || ipc);
      },
      kPatience);
  if (!up) {
    // Waits up to a second for the compositor to finish, so its error output is as complete as
    // possible before being quoted.
    compositor_->wait(1s);
    why_not_ = std::string(name) + " did not start headless: " + compositor_->stderr_text();
    return false;
  }
  // `WAYLAND_DISPLAY` takes only the socket's name, such as "wayland-1", which clients resolve
  // against `XDG_RUNTIME_DIR`. `SWAYSOCK` keeps the full path.
  wayland_display_ = display->filename().string();
  if (ipc) swaysock_ = ipc->string();
  // The service started before the compositor, which names its display
  // only once it runs; the activities the service starts belong on it.
  if (control_service("setenv WAYLAND_DISPLAY " + wayland_display_) != "ok setenv WAYLAND_DISPLAY") {
    why_not_ = "the stand-in service took no display: " + service_->stderr_text();
    return false;
  }
  // A keyboard plugged in for the whole session, as on a real machine:
  // with none, a window has no keyboard focus and GTK shows none, and the
  // keyboard of each short wtype run comes and goes before GTK has handled
  // its keys. cage offers no virtual keyboards, and this one ends at once.
  keyboard_ = start({"wtype", "-s", "86400000"});
  return true;
}

void WaylandSession::unplug_keyboard() { keyboard_.reset(); }

void WaylandSession::plug_keyboard() {
  // A new wtype starts only while `keyboard_` is empty, so calling this while a keyboard is
  // plugged starts nothing.
  if (!keyboard_) keyboard_ = start({"wtype", "-s", "86400000"});
}

// Parent folders are made as needed. The file and every folder up to, but not including, `folder_`
// are then chowned, with failures ignored: "a/b.txt" chowns folder_/a/b.txt, then folder_/a.
fs::path WaylandSession::write_file(const fs::path& name, const std::string& text, fs::perms mode) const {
  const fs::path path = folder_ / name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
  if (user_) {
    for (fs::path p = path; p != folder_; p = p.parent_path()) (void)::chown(p.c_str(), user_->first, user_->second);
  }
  return path;
}

// The first element of `as_user`'s result is the program, and the rest become its arguments.
ProcessResult WaylandSession::tool(const std::vector<std::string>& command, std::chrono::milliseconds timeout) const {
  auto full = as_user(command);
  const std::string exe = full.front();
  full.erase(full.begin());
  return run_process(exe, full, env(), timeout);
}

std::unique_ptr<ChildProcess> WaylandSession::start(const std::vector<std::string>& command) const {
  auto full = as_user(command);
  const std::string exe = full.front();
  full.erase(full.begin());
  return std::make_unique<ChildProcess>(exe, full, env());
}

// Each log reads as empty when setup stopped before that process started.
std::string WaylandSession::service_log() const { return service_ ? service_->stderr_text() : std::string(); }

std::string WaylandSession::compositor_log() const {
  return compositor_ ? compositor_->stdout_text() + compositor_->stderr_text() : std::string();
}

std::string WaylandSession::compositor_stdout() const { return compositor_ ? compositor_->stdout_text() : std::string(); }

std::string WaylandSession::compositor_stderr() const { return compositor_ ? compositor_->stderr_text() : std::string(); }

std::size_t WaylandSession::service_log_count(const std::string& text) const { return count_of(service_log(), text); }

std::string WaylandSession::control_service(const std::string& command) const {
  // Newlines are counted first, so that only a line arriving after the write counts as the answer.
  // If none comes within `kPatience`, the last earlier line is returned.
  const std::size_t before = count_of(service_->stdout_text(), "\n");
  service_->write_stdin(command + "\n");
  wait_until([&] { return count_of(service_->stdout_text(), "\n") > before; }, kPatience);
  std::string out = service_->stdout_text();
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  return last;
}

std::string WaylandSession::call_service(const std::string& request_line) const {
  // `SOCK_CLOEXEC` keeps the descriptor out of children started meanwhile. Each call opens its own
  // connection.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (runtime_dir_ / "quillarnd.sock").string();
  // The zeroed address keeps the last byte as the terminator; a longer path would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  // On a failed connect or short write the answer stays empty. Reading stops at a newline, which
  // is dropped, or at end of stream.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = request_line + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    }
  }
  ::close(fd);
  return answer;
}

std::vector<pid_t> WaylandSession::processes(const std::string& comm) const {
  std::vector<pid_t> out;
  // Matches the exact entry that `env` sets, so processes of other sessions or of the runner don't
  // match.
  const std::string marker = "XDG_RUNTIME_DIR=" + runtime_dir_.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names under `/proc` are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string own = read_all(entry.path() / "comm");
    // `comm` ends with a newline, removed before comparing. An empty `comm` argument matches every
    // process.
    if (!own.empty() && own.back() == '\n') own.pop_back();
    if (!comm.empty() && own != comm) continue;
    // An environ that is unreadable or already gone reads as empty and is skipped.
    const auto vars = split_nul(read_all(entry.path() / "environ"));
    if (std::find(vars.begin(), vars.end(), marker) == vars.end()) continue;
    out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::vector<std::string> WaylandSession::arguments(pid_t pid) {
  return split_nul(read_all(fs::path("/proc") / std::to_string(pid) / "cmdline"));
}

// Every variable of the test starts as `nullopt`, and the process's values then overwrite them.
// Applying the result therefore also removes whatever the process lacks.
EnvChanges WaylandSession::environment(pid_t pid) {
  EnvChanges out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    out[std::string(entry.substr(0, entry.find('=')))] = std::nullopt;
  }
  for (const auto& var : split_nul(read_all(fs::path("/proc") / std::to_string(pid) / "environ"))) {
    const auto eq = var.find('=');
    if (eq != std::string::npos) out[var.substr(0, eq)] = var.substr(eq + 1);
  }
  return out;
}

std::optional<Image> WaylandSession::screenshot(std::string* failure) const {
  const fs::path file = runtime_dir_ / "screenshot.png";
  std::error_code ignored;
  // Any earlier shot is removed, so it cannot be read in place of a new one.
  fs::remove(file, ignored);
  auto grim = tool({"grim", file.string()});
  if (grim.exit_status != 0) {
    if (failure != nullptr) *failure = "grim: " + grim.err;
    return std::nullopt;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (pixbuf == nullptr) {
    if (failure != nullptr) *failure = std::string("reading the screenshot: ") + error->message;
    g_error_free(error);
    return std::nullopt;
  }
  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  // `width*height` pixels, one per element, row by row, as `Image::at` indexes them.
  image.pixels.reserve(static_cast<std::size_t>(image.width * image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Rows are addressed by `stride`, which can exceed width×channels. Only the first three
      // channels are read, so alpha is ignored: bytes 0x12,0x34,0x56 give 0x123456.
      const guchar* p = data + y * stride + x * channels;
      image.pixels.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return image;
}

void WaylandSession::end_all() {
  // Everything the compositor started (the launcher, swayidle, the shells
  // of its key bindings) has left it behind, so the session's processes
  // are found by their environment, asked to end, and then made to.
  for (int signal : {SIGTERM, SIGKILL}) {
    // An empty name matches every process of the session, including the bus, the service and the
    // compositor.
    for (pid_t pid : processes("")) ::kill(pid, signal);
    if (wait_until([&] { return processes("").empty(); }, 5s)) break;
  }
  // Handles are released in the reverse of their starting order.
  keyboard_.reset();
  compositor_.reset();
  service_.reset();
  bus_.reset();
}

}  // namespace quillarn::wayland_test
