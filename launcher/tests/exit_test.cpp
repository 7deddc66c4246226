// The end of the real program in graphical mode. Its windows' connection
// threads are never joined: they are still running when the last window
// closes, and when the service closes its connections at that moment, a
// thread handles the end of its stream while the process ends. Nothing the
// thread touches may have been destroyed under it by then.
//
// In the sanitizer builds the program pauses once exit() has destroyed its
// static objects (QUILLARN_TEST_EXIT_PAUSE_MS), so that a program that still
// ends through exit() meets the fault in every round in which the service
// closes during that pause, not by rare chance.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/pointer_lock.hpp"
#include "quillarn/testsupport/private_bus.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "quillarn/testsupport/x11_windows.hpp"

namespace {

using namespace std::chrono_literals;
using quillarn::testsupport::ChildProcess;
using quillarn::testsupport::EnvChanges;
using quillarn::testsupport::FakeConnection;
using quillarn::testsupport::FakeService;
using quillarn::testsupport::Gate;
using quillarn::testsupport::OpenOnExit;
using quillarn::testsupport::PrivateBus;
using quillarn::testsupport::X11Windows;
namespace wire = quillarn::testsupport::wire;

constexpr auto kPatience = 30s;
// Longer than the run takes from the close request to exit(), so that the
// service's closing in most rounds lands in the pause.
constexpr auto kExitPause = 400ms;

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

EnvChanges launcher_env(const PrivateBus& bus) {
  // LeakSanitizer's check at the end of a process that has opened the GUI
  // module crashes in GCC 12's LeakSanitizer itself (see
  // window_process_test); the window's code is leak-checked in the
  // processes of launcher_window_test.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
          {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
          {"NO_COLOR", "1"},
          {"GDK_DEBUG", "gl-disable"},
          {"QUILLARN_SOCKET", std::nullopt},
          {"SPDLOG_LEVEL", std::nullopt},
          {"QUILLARN_TEST_EXIT_PAUSE_MS", std::to_string(kExitPause.count())}};
}

// Whether the service has answered a subscription, so that the launcher's
// connection thread is reading the event stream.
bool subscribed(const FakeService& service) {
  for (const auto& line : service.received()) {
    if (line.line.find(R"("method":"subscribe_events")") != std::string::npos) return true;
  }
  return false;
}

TEST(ProgramEndTest, TheLastWindowClosingWhileTheServiceClosesEveryConnectionEndsCleanly) {
  X11Windows x11;
  ASSERT_TRUE(x11.ok()) << "no display: run the tests under xvfb-run";
  PrivateBus bus;
  // The launcher's window covers the screen that other tests click on.
  quillarn::testsupport::PointerLock screen;

  // When the service closes, relative to the close request: before it, at
  // the same time, and across the time the program takes to end.
  const std::vector<int> service_closes_after_ms = {-40, -10, 0, 5, 10, 20, 40, 70, 100, 150, 220, 300};
  for (int offset : service_closes_after_ms) {
    SCOPED_TRACE("the service closes " + std::to_string(offset) + " ms after the close request");
    Gate close_connections;
    FakeService service([&](FakeConnection& conn) {
      if (wire::serve_until_subscribed(conn, wire::snapshot({"paint"}))) close_connections.wait(kPatience);
    });
    OpenOnExit release{close_connections};

    ChildProcess launcher(QUILLARN_LAUNCHER_EXE, {"--socket", service.socket_path().string()}, launcher_env(bus));
    std::vector<X11Windows::WindowId> windows;
    ASSERT_TRUE(eventually([&] {
      windows = x11.titled("Quillarn Launcher", launcher.pid());
      return windows.size() == 1 && subscribed(service);
    })) << launcher.stderr_text();

    if (offset < 0) {
      close_connections.open();
      std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
      x11.close(windows.front());
    } else {
      x11.close(windows.front());
      std::this_thread::sleep_for(std::chrono::milliseconds(offset));
      close_connections.open();
    }

    auto result = launcher.wait(kPatience);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << "signal " << result.term_signal << "\n" << result.err;
    // Sanitizer reports: "runtime error:" from UndefinedBehaviorSanitizer,
    // "ERROR: AddressSanitizer" and the like from the others.
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    if (HasFailure()) return;
  }
}

}  // namespace
