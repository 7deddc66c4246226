#pragma once

// A headless wlroots compositor (sway or cage) with the launcher in it, the
// way a child's computer runs them, for the end-to-end tests on Wayland:
//
//   WaylandSession session(Compositor::Sway);
//   ASSERT_TRUE(session.ready()) << session.why_not();
//   session.tool({"wtype", "-k", "Right"});
//   auto tree = session.tool({"swaymsg", "-t", "get_tree"});
//
// Both compositors refuse to run as root. When the tests run as root (as in
// CI), the session runs as the unprivileged user "quillarn-test", made on
// first use, in a folder of its own under /tmp: its runtime directory (mode
// 0700), a home, and copies of the launcher, its GUI module, the stand-in
// service, its policy, the demo activity (which the service runs for most of
// the policy's entries, on the session's display) and the sway snippet,
// since the build tree may lie where that user can't reach (a clone under
// /root). Run as anyone else, the session runs as that user.
//
// Every process of the session (the session bus, the stand-in service, the
// compositor and whatever it starts) has the session's runtime directory in
// its environment, which is how the session finds and ends them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillarn/testsupport/process.hpp"

namespace quillarn::wayland_test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kPatience = 30s;

enum class Compositor { Sway, Cage };

// A screenshot, as 0xRRGGBB values.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  [[nodiscard]] std::uint32_t at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y * width + x)); }
};

class WaylandSession {
public:
  explicit WaylandSession(Compositor compositor);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // False when the session could not be set up; why_not() says why.
  [[nodiscard]] bool ready() const { return why_not_.empty(); }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

  // Runs a program of the session's user in the session's environment
  // (WAYLAND_DISPLAY, SWAYSOCK, the session bus, QUILLARN_SOCKET, a PATH on
  // which quillarn-launcher is the build's), and waits for it.
  testsupport::ProcessResult tool(const std::vector<std::string>& command,
                                  std::chrono::milliseconds timeout = kPatience) const;
  // The same, left running.
  std::unique_ptr<testsupport::ChildProcess> start(const std::vector<std::string>& command) const;

  // The stand-in service's diagnostics so far: one line per request
  // ("Request conn=3 request_id=1 method=volume_up params={"step":5} ok")
  // and per event ("Event type=session_started subscribers=1").
  [[nodiscard]] std::string service_log() const;
  // How often `text` occurs in the service's diagnostics.
  [[nodiscard]] std::size_t service_log_count(const std::string& text) const;
  // Sends a control command to the stand-in service ("end-session") and
  // waits for its answer line ("ok end-session admin_stop").
  std::string control_service(const std::string& command) const;
  // Sends one request line to the service's socket, as a client does, and
  // returns the answer line.
  [[nodiscard]] std::string call_service(const std::string& request_line) const;

  // What the compositor and the programs it started (the launcher among
  // them) wrote on their standard output and error.
  [[nodiscard]] std::string compositor_log() const;
  // The same, each stream on its own: both grow, so that what came since a
  // moment is what lies past their sizes then.
  [[nodiscard]] std::string compositor_stdout() const;
  [[nodiscard]] std::string compositor_stderr() const;

  // Processes of the session whose command name (/proc/PID/comm, at most 15
  // characters) is `comm`.
  [[nodiscard]] std::vector<pid_t> processes(const std::string& comm) const;
  // A process's arguments, argv[0] first.
  [[nodiscard]] static std::vector<std::string> arguments(pid_t pid);
  // A process's environment, for running something exactly as it would.
  [[nodiscard]] static testsupport::EnvChanges environment(pid_t pid);

  // The keyboard plugged in for the whole session, unplugged: the seat then
  // has none, as a kiosk driven by a pad whose keyboard went, and sway
  // makes no window the active one. Each wtype run still brings a keyboard
  // of its own, which goes with it. plug_keyboard() puts it back.
  void unplug_keyboard();
  void plug_keyboard();

  // A screenshot of the whole output, taken with grim; nullopt when grim
  // failed (its error is in `failure`).
  std::optional<Image> screenshot(std::string* failure = nullptr) const;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  // "sway" or "cage".
  [[nodiscard]] const std::string& name() const { return name_; }
  // Writes a file of the session's user into the session's folder.
  std::filesystem::path write_file(const std::filesystem::path& name, const std::string& text,
                                   std::filesystem::perms mode) const;
  [[nodiscard]] testsupport::EnvChanges env() const;
  // The command prefix that runs a program as the session's user.
  [[nodiscard]] std::vector<std::string> as_user(const std::vector<std::string>& command) const;

private:
  bool prepare_user();
  bool prepare_folder();
  bool start_bus();
  bool start_service();
  bool start_compositor(Compositor compositor);
  void end_all();

  std::string name_;
  std::string why_not_;
  std::optional<std::pair<uid_t, gid_t>> user_;  // empty: the test's own user
  std::filesystem::path folder_;
  std::filesystem::path runtime_dir_;
  std::filesystem::path bin_;
  std::string bus_address_;
  std::string wayland_display_;
  std::string swaysock_;
  std::unique_ptr<testsupport::ChildProcess> bus_;
  std::unique_ptr<testsupport::ChildProcess> service_;
  std::unique_ptr<testsupport::ChildProcess> compositor_;
  std::unique_ptr<testsupport::ChildProcess> keyboard_;
};

}  // namespace quillarn::wayland_test
