// The real program in graphical mode, as a session starts it: one instance
// per session bus, a window per start, and an end when the last window
// closes. Windows are found and closed the way a window manager does, over
// X11.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillarn/testsupport/glib_warnings.hpp"
#include "quillarn/testsupport/private_bus.hpp"
#include "quillarn/testsupport/pointer_lock.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
using quillarn::testsupport::ChildProcess;
using quillarn::testsupport::EnvChanges;
using quillarn::testsupport::no_glib_warnings;
using quillarn::testsupport::PrivateBus;

constexpr auto kPatience = 30s;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The top-level X windows of the launcher process `pid`.
class X11 {
public:
  [[nodiscard]] bool ok() const { return windows_.ok(); }
  std::vector<quillarn::testsupport::X11Windows::WindowId> launcher_windows(pid_t pid) {
    return windows_.titled("Quillarn Launcher", pid);
  }
  void close(quillarn::testsupport::X11Windows::WindowId window) { windows_.close(window); }

private:
  quillarn::testsupport::X11Windows windows_;
};

class LauncherProcessTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(x11_.ok()) << "no display: run the tests under xvfb-run"; }

  [[nodiscard]] EnvChanges env() const {
    // Under AddressSanitizer, the leak check at exit of a process that has
    // opened the GUI module crashes in GCC 12's LeakSanitizer itself, while
    // it reads the module's thread-local storage ("Tracer caught signal
    // 11"). The window's code is leak-checked in launcher_window_test, in a
    // process that links it instead of opening it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return {{"ASAN_OPTIONS", asan_options},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"NO_COLOR", "1"},
            {"GDK_DEBUG", "gl-disable"},
            {"QUILLARN_SOCKET", std::nullopt},
            {"SPDLOG_LEVEL", std::nullopt}};
  }
  [[nodiscard]] std::vector<std::string> args() const { return {"--socket", (dir_.path() / "none.sock").string()}; }

  quillarn::testsupport::TempDir dir_;
  PrivateBus bus_;
  X11 x11_;
  // The launcher's windows cover the screen that other tests click on.
  quillarn::testsupport::PointerLock screen_;
};

TEST_F(LauncherProcessTest, ASecondStartOpensAnotherWindowInTheRunningInstanceAndExits) {
  ChildProcess first(QUILLARN_LAUNCHER_EXE, args(), env());
  ASSERT_TRUE(eventually([&] { return x11_.launcher_windows(first.pid()).size() == 1; })) << first.stderr_text();

  auto second = quillarn::testsupport::run_process(QUILLARN_LAUNCHER_EXE, args(), env(), kPatience);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_TRUE(no_glib_warnings(second.out + second.err));
  ASSERT_TRUE(eventually([&] { return x11_.launcher_windows(first.pid()).size() == 2; }));

  // Closing one leaves the other, and the process, running.
  x11_.close(x11_.launcher_windows(first.pid()).at(0));
  ASSERT_TRUE(eventually([&] { return x11_.launcher_windows(first.pid()).size() == 1; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(x11_.launcher_windows(first.pid()).size(), 1u);

  // Closing the last one ends it.
  x11_.close(x11_.launcher_windows(first.pid()).at(0));
  auto result = first.wait(kPatience);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("Starting Quillarn Launcher UI"), std::string::npos) << result.out;
  EXPECT_TRUE(no_glib_warnings(result.out + result.err));
}

// The window starts SDL for game controllers, and SDL would turn these
// signals into quit events of its own that nobody reads, leaving the
// launcher running.
TEST_F(LauncherProcessTest, SigtermAndSigintEndItAtOnceWhileGamepadsArePolled) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    ChildProcess launcher(QUILLARN_LAUNCHER_EXE, args(), env());
    ASSERT_TRUE(eventually([&] { return x11_.launcher_windows(launcher.pid()).size() == 1; }))
        << launcher.stderr_text();
    // The window is shown only after the gamepad poller is set up.
    ASSERT_EQ(launcher.stdout_text().find("Gamepad input unavailable"), std::string::npos) << launcher.stdout_text();
    ASSERT_EQ(::kill(launcher.pid(), signal), 0);
    auto result = launcher.wait(1s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.term_signal, signal);
    EXPECT_TRUE(no_glib_warnings(result.out + result.err));
  }
}

}  // namespace
