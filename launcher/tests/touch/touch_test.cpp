// Touch, through GTK's own gesture recognition: the launcher window in this
// process runs on GTK's Broadway backend, whose daemon (gtk4-broadwayd)
// shows it in a web page; a headless Chromium loads that page and is sent
// real touch events over its DevTools pipe (Input.dispatchTouchEvent). The
// page hands them to the daemon, and the daemon to GTK, as the touch events
// of a touch screen. A fake service on a real socket sees the launches.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../log_capture.hpp"
#include "app/launcher_app.hpp"
#include "app/pointer_hiding.hpp"
#include "grid/launcher_grid_private.hpp"
#include "log/logging.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"
#include "tile/launcher_tile_private.hpp"

extern char** environ;

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace wire = testsupport::wire;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A TCP port nobody listens on now, for the daemon's web page.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// A descriptor numbered above the ones the child is given (3 and 4), so
// that handing out one never overwrites the other.
int high(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// A headless Chromium, driven over its DevTools pipe: commands go in on its
// descriptor 3, answers and events come out on its descriptor 4, each a
// JSON text ended by a NUL. The main loop runs while an answer is awaited,
// so that the window keeps taking what the browser sends it.
class Browser {
public:
  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser() { close(); }

  ::testing::AssertionResult start(const std::filesystem::path& profile, const std::filesystem::path& log) {
    int to_browser[2];
    int from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) {
      return ::testing::AssertionFailure() << "no pipes";
    }
    const int commands_read = high(to_browser[0]);
    to_ = high(to_browser[1]);
    from_ = high(from_browser[0]);
    const int answers_write = high(from_browser[1]);
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
    std::vector<std::string> env;
    // Off the session bus: the browser would start the accessibility bus
    // there, a process that outlives it.
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env.emplace_back(*e);
    }
    // What Chromium needs to run as root in a container, and to do nothing
    // but show the page: no sandbox, no GPU, no network of its own, no
    // crash reporter left running.
    const std::vector<std::string> argv{"/usr/bin/chromium",
                                        "--headless",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--disable-crash-reporter",
                                        "--user-data-dir=" + profile.string(),
                                        "--remote-debugging-pipe",
                                        "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
                                        "about:blank"};
    try {
      pid_ = testsupport::spawn_child(argv, env,
                                      {{.fd = 0, .path = "/dev/null", .flags = O_RDONLY},
                                       {.fd = 1, .path = log.string(), .flags = O_WRONLY | O_CREAT | O_TRUNC},
                                       {.fd = 2, .copy_of = 1},
                                       {.fd = 3, .copy_of = commands_read},
                                       {.fd = 4, .copy_of = answers_write}});
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << "chromium did not start: " << e.what();
    }
    ::close(commands_read);
    ::close(answers_write);
    auto targets = call("Target.getTargets", json::object(), false);
    if (!targets) return ::testing::AssertionFailure() << "chromium did not answer";
    for (const auto& target : (*targets)["targetInfos"]) {
      if (target["type"] == "page") {
        auto attached = call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
        if (attached) session_ = (*attached)["sessionId"].get<std::string>();
        break;
      }
    }
    if (session_.empty()) return ::testing::AssertionFailure() << "chromium has no page";
    // The page exactly the screen's size, whatever room the headless
    // browser keeps for its own bars: Broadway's screen is the page.
    if (!call("Emulation.setDeviceMetricsOverride",
              {{"width", kWidth}, {"height", kHeight}, {"deviceScaleFactor", 1}, {"mobile", false}})) {
      return ::testing::AssertionFailure() << "no page size";
    }
    return ::testing::AssertionSuccess();
  }

  // Sends `method`, to the page or to the browser, and waits for its answer;
  // nullopt when it failed or never came.
  std::optional<json> call(const std::string& method, const json& params = json::object(), bool to_page = true) {
    if (to_ < 0) return std::nullopt;
    const int id = ++last_id_;
    json message{{"id", id}, {"method", method}, {"params", params}};
    if (to_page) message["sessionId"] = session_;
    const std::string text = message.dump() + '\0';
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    std::optional<json> answer;
    bool ended = false;
    testsupport::gtk::wait_until([&] {
      char chunk[65536];
      ssize_t n;
      while ((n = ::read(from_, chunk, sizeof chunk)) > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      if (n == 0) ended = true;
      for (std::size_t end; (end = buffer_.find('\0')) != std::string::npos;) {
        json got = json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (got.is_object() && got.contains("id") && got["id"] == id) {
          if (got.contains("result")) answer = got["result"];
          else ADD_FAILURE() << method << ": " << got.dump();
          return true;
        }
      }
      return ended;
    });
    return answer;
  }

  // Closes the browser, and kills it if it won't go.
  void close() {
    if (pid_ < 0) return;
    call("Browser.close", json::object(), false);
    int status = 0;
    const bool gone = testsupport::gtk::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    ::close(to_);
    ::close(from_);
    to_ = from_ = -1;
  }

private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int last_id_ = 0;
  std::string session_;
  std::string buffer_;
};

// The Broadway daemon and the browser showing its page, once for all the
// tests: GTK opens its display once per process.
class BroadwayScreen : public ::testing::Environment {
public:
  void SetUp() override {
    // The daemon's socket and GTK's search for it meet in a runtime folder
    // of the test's own, so that runs side by side never meet.
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("GDK_BACKEND", "broadway", 1);
    setenv("BROADWAY_DISPLAY", ":0", 1);
    port_ = free_port();
    ASSERT_GT(port_, 0);
    daemon_ = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/gtk4-broadwayd",
        std::vector<std::string>{"--port", std::to_string(port_), "--address", "127.0.0.1", ":0"});
    ASSERT_TRUE(daemon_->wait_for_stdout("Listening on")) << daemon_->stderr_text();
    // It says so a moment before its socket is there.
    ASSERT_TRUE(testsupport::gtk::wait_until([&] { return std::filesystem::exists(runtime_ / "broadway1.socket"); }))
        << daemon_->stdout_text() << daemon_->stderr_text();
    ASSERT_TRUE(testsupport::gtk::init()) << "GTK could not open the Broadway display";
    ASSERT_TRUE(browser_.start(runtime_ / "profile", runtime_ / "chromium.log"));
    ASSERT_TRUE(browser_.call("Page.navigate", {{"url", "http://127.0.0.1:" + std::to_string(port_) + "/"}}));
    // A finger's touches are sent to the page element it first came down
    // on, and the page passes them on to GTK from the document. GTK redraws
    // a pressed button, and the page then swaps that element for a new one;
    // the browser sends the rest of the touch to the old element, out of
    // the document, where the page's script never hears of it: the lift
    // never reaches GTK, and the browser makes a mouse click of the touch
    // instead. A finger on a real touch screen meets the same in this page.
    // It is the page's fault, not GTK's, and the tests are about GTK's
    // gestures: so here the element a finger came down on passes the touch
    // on itself once it is out of the document, and the window it belongs
    // to is looked up again where the finger is.
    const std::string found_again = R"js(
      typeof getSurfaceId !== 'function' ? false : (() => {
        getSurfaceId = function (ev) {
          let target = ev.target;
          if (!target.isConnected) target = document.elementFromPoint(ev.clientX, ev.clientY) || document;
          while (target && target.surface === undefined) {
            if (target === document) return 0;
            target = target.parentNode;
          }
          return target ? target.surface.id : 0;
        };
        document.addEventListener('touchstart', (start) => {
          for (const touch of start.changedTouches) {
            const element = touch.target;
            if (element.passesTouchesOn) continue;
            element.passesTouchesOn = true;
            element.addEventListener('touchmove', (ev) => { if (!element.isConnected) onTouchMove(ev); });
            element.addEventListener('touchend', (ev) => { if (!element.isConnected) onTouchEnd(ev); });
          }
        }, true);
        window.scriptErrors = [];
        window.addEventListener('error', (e) => window.scriptErrors.push(e.message + ' at ' + e.lineno));
        return true;
      })()
    )js";
    ASSERT_TRUE(testsupport::gtk::wait_until([&] {
      auto answer = browser_.call("Runtime.evaluate", {{"expression", found_again}});
      return answer && (*answer)["result"]["value"] == true;
    })) << "the page never loaded";
  }

  void TearDown() override {
    browser_.close();
    // The browser's profile is large; the process ends without the
    // environment's destructor.
    std::filesystem::remove_all(runtime_ / "profile");
  }

  static Browser& browser() { return browser_; }

private:
  testsupport::TempDir runtime_;
  int port_ = -1;
  std::unique_ptr<testsupport::ChildProcess> daemon_;
  static inline Browser browser_;
};

const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new BroadwayScreen);

std::string launch_line(const std::string& entry_id) {
  return R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":")" + entry_id + R"("}})";
}

std::vector<std::string> entries_named(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("game" + std::to_string(i));
  return out;
}

// A service that denies every launch, with one reason.
void deny_launch(testsupport::FakeConnection& conn) {
  conn.write(wire::ok_line(R"({"reasons":[{"code":"quota_exhausted","used":{"secs":5,"nanos":0},)"
                           R"("quota":{"secs":5,"nanos":0}}]})"));
}

struct Point {
  double x;
  double y;
};

class TouchTest : public ::testing::Test {
protected:
  void SetUp() override { logger(kAppTarget)->set_level(spdlog::level::debug); }
  void TearDown() override { close_window(); }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.touchtest");
  }

  // Opens the window on the service at `socket` and waits until it shows
  // the `page` named, settled.
  void open_window(const std::filesystem::path& socket, const char* page) {
    LauncherApp::build_ui(application(), socket);
    GList* windows = gtk_application_get_windows(application());
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
    surface_ = -1;
    // Every touch event the window takes, counted before any widget sees
    // it: a touch's end has been handled once the count shows it.
    GtkEventController* probe = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(probe, GTK_PHASE_CAPTURE);
    g_signal_connect(probe, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
                       const GdkEventType type = gdk_event_get_event_type(event);
                       if (type == GDK_TOUCH_END || type == GDK_TOUCH_CANCEL) ++*static_cast<int*>(data);
                       return gboolean{GDK_EVENT_PROPAGATE};
                     }),
                     &touch_ends_);
    gtk_widget_add_controller(GTK_WIDGET(window_), probe);
    ASSERT_TRUE(wait_for_page(page)) << "shows " << page_shown();
  }

  void close_window() {
    if (window_ == nullptr) return;
    gtk_window_destroy(window_);
    window_ = nullptr;
    testsupport::gtk::drain_main_loop();
  }

  bool wait_for_page(const char* page) {
    return testsupport::gtk::wait_until([&] {
      if (page_shown() != page || gtk_stack_get_transition_running(stack_)) return false;
      GtkWidget* child = gtk_stack_get_visible_child(stack_);
      if (!gtk_widget_get_mapped(child)) return false;
      if (std::string(page) != "grid") return true;
      auto tiles = launcher_grid_tiles(grid());
      return !tiles.empty() && std::all_of(tiles.begin(), tiles.end(), [](LauncherTile* t) {
        return gtk_widget_get_width(GTK_WIDGET(t)) > 0;
      });
    });
  }

  std::string page_shown() const {
    const char* name = gtk_stack_get_visible_child_name(stack_);
    return name != nullptr ? name : "";
  }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  LauncherTile* tile(std::size_t index) const { return launcher_grid_tiles(grid()).at(index); }
  static std::string label_of(LauncherTile* tile) { return gtk_label_get_text(launcher_tile_label(tile)); }

  // Where `widget`'s card lies in the window, which is the page: the window
  // fills Broadway's screen from its top left corner. The card is the
  // border box: a tile's own width and height leave out its padding.
  graphene_rect_t bounds_of(GtkWidget* widget) const {
    graphene_rect_t bounds;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(window_), &bounds));
    return bounds;
  }
  Point middle_of(GtkWidget* widget) const {
    const graphene_rect_t b = bounds_of(widget);
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }

  GtkAdjustment* scroll() const {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(
        gtk_widget_get_ancestor(GTK_WIDGET(launcher_grid_flow_box(grid())), GTK_TYPE_SCROLLED_WINDOW)));
  }

  // Whether the page shows this test's window under `at`: the page draws
  // what GTK sends it a little later, and a touch where it has nothing yet,
  // or still has the window of the test before, goes to no window of ours.
  // Surfaces are numbered in the order they are made.
  bool page_shows_window_at(Point at) {
    const std::string look = "(() => { let e = document.elementFromPoint(" + std::to_string(at.x) + ", " +
                             std::to_string(at.y) +
                             "); while (e && e.surface === undefined) e = e.parentNode; return e ? e.surface.id : -1; })()";
    return testsupport::gtk::wait_until([&] {
      auto answer = BroadwayScreen::browser().call("Runtime.evaluate", {{"expression", look}});
      if (!answer || !(*answer)["result"]["value"].is_number_integer()) return false;
      const int id = (*answer)["result"]["value"].get<int>();
      if (surface_ < 0 && id > newest_surface_) surface_ = newest_surface_ = id;
      return surface_ >= 0 && id == surface_;
    });
  }

  static void touch(const char* type, std::optional<Point> at) {
    json points = json::array();
    if (at) points.push_back({{"x", at->x}, {"y", at->y}, {"id", 1}});
    ASSERT_TRUE(BroadwayScreen::browser().call("Input.dispatchTouchEvent", {{"type", type}, {"touchPoints", points}}))
        << type;
  }

  // A finger put down at `from`, held there for `hold`, moved through `path`
  // a step at a time and lifted; returns once the window has handled the
  // lift.
  void finger(Point from, const std::vector<Point>& path = {}, std::chrono::milliseconds hold = 0ms) {
    ASSERT_TRUE(page_shows_window_at(from)) << "the page never showed the window";
    const int ends_before = touch_ends_;
    touch("touchStart", from);
    if (hold > 0ms) testsupport::gtk::run_main_loop_for(hold);
    for (const Point& p : path) {
      touch("touchMove", p);
      testsupport::gtk::run_main_loop_for(16ms);
    }
    touch("touchEnd", std::nullopt);
    if (!testsupport::gtk::wait_until([&] { return touch_ends_ > ends_before; })) {
      auto errors = BroadwayScreen::browser().call("Runtime.evaluate",
                                                   {{"expression", "JSON.stringify(window.scriptErrors)"}});
      FAIL() << "the window never saw the finger lifted; the page's script errors: "
             << (errors ? (*errors)["result"]["value"].dump() : "unknown");
    }
    testsupport::gtk::drain_main_loop();
  }

  void tap(Point at) { finger(at); }

  int launch_requests() const {
    auto messages = logs_.messages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.rfind("Launch requested", 0) == 0;
    }));
  }

  // The finger launched `entry` once: the window asked once, and the
  // service saw that one request.
  void expect_launched_once(const test_support::ScriptedService& service, const std::string& entry) {
    EXPECT_EQ(launch_requests(), 1);
    EXPECT_TRUE(testsupport::gtk::wait_until([&] { return !service.launches().empty(); }));
    EXPECT_TRUE(wait_for_page("session")) << page_shown();
    EXPECT_EQ(service.launches(), std::vector<std::string>{launch_line(entry)});
  }

  void expect_nothing_launched(const test_support::ScriptedService& service) {
    EXPECT_EQ(launch_requests(), 0);
    EXPECT_EQ(page_shown(), "grid");
    EXPECT_TRUE(service.launches().empty());
  }

  test_logs::LogCapture logs_{std::string(kAppTarget)};
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  int touch_ends_ = 0;
  // The page's number of this test's window, once seen, and the newest yet.
  int surface_ = -1;
  static inline int newest_surface_ = -1;
};

TEST_F(TouchTest, ATapOnATileLaunchesItOnceAndATapBetweenTilesNothing) {
  const auto entries = entries_named(8);
  {
    test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
    open_window(service.socket_path(), "grid");
    ASSERT_FALSE(HasFatalFailure());
    tap(middle_of(GTK_WIDGET(tile(2))));
    ASSERT_FALSE(HasFatalFailure());
    expect_launched_once(service, label_of(tile(2)));
    close_window();
  }
  {
    logs_.clear();
    test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
    open_window(service.socket_path(), "grid");
    ASSERT_FALSE(HasFatalFailure());
    // Halfway across the gap between the first two tiles of the first row.
    const graphene_rect_t left = bounds_of(GTK_WIDGET(tile(0)));
    const graphene_rect_t right = bounds_of(GTK_WIDGET(tile(1)));
    ASSERT_EQ(left.origin.y, right.origin.y) << "the first two tiles are not side by side";
    const double left_edge = left.origin.x + left.size.width;
    ASSERT_GE(right.origin.x - left_edge, 4) << "no gap between the tiles";
    const Point gap{(left_edge + right.origin.x) / 2, left.origin.y + left.size.height / 2};
    tap(gap);
    ASSERT_FALSE(HasFatalFailure());
    expect_nothing_launched(service);
  }
}

TEST_F(TouchTest, ASwipeThatStartsOnATileScrollsTheGridAndLaunchesNothing) {
  const auto entries = entries_named(40);
  test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
  open_window(service.socket_path(), "grid");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(gtk_adjustment_get_upper(scroll()), gtk_adjustment_get_page_size(scroll())) << "nothing to scroll";
  ASSERT_EQ(gtk_adjustment_get_value(scroll()), 0.0);

  // Upwards from the middle of a tile in the second row, by 300 pixels.
  const Point from = middle_of(GTK_WIDGET(tile(launcher_grid_tiles(grid()).size() > 12 ? 8 : 4)));
  std::vector<Point> path;
  for (int step = 1; step <= 15; ++step) path.push_back({from.x, from.y - 20.0 * step});
  finger(from, path);
  ASSERT_FALSE(HasFatalFailure());
  // The grid follows the finger, most of the way at least (the first
  // pixels decide that the finger drags rather than taps), and no less
  // than what bringing another row into view would scroll.
  EXPECT_GE(gtk_adjustment_get_value(scroll()), 150.0) << "the grid did not follow the finger";
  expect_nothing_launched(service);
}

TEST_F(TouchTest, APressHeldTwoSecondsLaunchesOnlyWhenReleasedOnTheTile) {
  const auto entries = entries_named(8);
  {
    test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
    open_window(service.socket_path(), "grid");
    ASSERT_FALSE(HasFatalFailure());
    finger(middle_of(GTK_WIDGET(tile(1))), {}, 2s);
    ASSERT_FALSE(HasFatalFailure());
    expect_launched_once(service, label_of(tile(1)));
    close_window();
  }
  {
    logs_.clear();
    test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
    open_window(service.socket_path(), "grid");
    ASSERT_FALSE(HasFatalFailure());
    // Held, then slid off the tile, downwards past its card's bottom edge
    // into the gap below, and lifted there.
    const graphene_rect_t held = bounds_of(GTK_WIDGET(tile(1)));
    const Point from = middle_of(GTK_WIDGET(tile(1)));
    const double below = held.origin.y + held.size.height + 8;
    std::vector<Point> path;
    for (double y = from.y + 10; y < below; y += 10) path.push_back({from.x, y});
    path.push_back({from.x, below});
    for (auto* other : launcher_grid_tiles(grid())) {
      const graphene_rect_t b = bounds_of(GTK_WIDGET(other));
      const graphene_point_t end = GRAPHENE_POINT_INIT(static_cast<float>(from.x), static_cast<float>(below));
      ASSERT_FALSE(graphene_rect_contains_point(&b, &end)) << "the finger would end on " << label_of(other);
    }
    finger(from, path, 2s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(launch_requests(), 0) << ::testing::PrintToString(logs_.messages());
  }
}

// The buttons of the error page and of the page shown without the service
// answer a tap as a click.
TEST_F(TouchTest, TheErrorPagesOkAndTheDisconnectedPagesRetryAnswerATap) {
  {
    const auto entries = entries_named(4);
    test_support::ScriptedService service(wire::snapshot(entries), deny_launch);
    open_window(service.socket_path(), "grid");
    ASSERT_FALSE(HasFatalFailure());
    tap(middle_of(GTK_WIDGET(tile(0))));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_for_page("error")) << page_shown();
    GtkWidget* ok = testsupport::gtk::find_widget(gtk_stack_get_visible_child(stack_),
                                                  [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(ok, nullptr);
    logs_.clear();
    tap(middle_of(ok));
    ASSERT_FALSE(HasFatalFailure());
    // The page would go back by itself too, but only seconds later; the
    // tap's handling is over by now.
    auto messages = logs_.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Back from the error page requested"), messages.end())
        << ::testing::PrintToString(messages);
    EXPECT_TRUE(wait_for_page("grid")) << page_shown();
    close_window();
  }
  {
    // No service: the window shows the disconnected page between attempts,
    // every two seconds. A tap that the next attempt's page took from the
    // Retry button is tried again.
    testsupport::TempDir nowhere;
    open_window(nowhere / "quillarnd.sock", "disconnected");
    ASSERT_FALSE(HasFatalFailure());
    GtkWidget* retry = testsupport::gtk::find_widget(gtk_stack_get_visible_child(stack_),
                                                     [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(retry, nullptr);
    bool retried = false;
    for (int attempt = 0; attempt < 5 && !retried; ++attempt) {
      ASSERT_TRUE(wait_for_page("disconnected"));
      logs_.clear();
      tap(middle_of(retry));
      ASSERT_FALSE(HasFatalFailure());
      auto messages = logs_.messages();
      retried = std::find(messages.begin(), messages.end(), "Retry connection requested") != messages.end();
      const bool page_stayed =
          std::find(messages.begin(), messages.end(), "Rendering state state=Connecting") == messages.end();
      if (!retried) ASSERT_FALSE(page_stayed) << "a tap on Retry did nothing" << ::testing::PrintToString(messages);
    }
    EXPECT_TRUE(retried);
  }
}

// A key press hides the pointer, which hides nothing a finger needs.
TEST_F(TouchTest, ATapAfterAKeyPressStillLaunches) {
  const auto entries = entries_named(8);
  test_support::ScriptedService service(wire::snapshot(entries), test_support::approve_launch);
  open_window(service.socket_path(), "grid");
  ASSERT_FALSE(HasFatalFailure());
  LauncherTile* second = tile(1);
  for (const char* type : {"keyDown", "keyUp"}) {
    ASSERT_TRUE(BroadwayScreen::browser().call("Input.dispatchKeyEvent", {{"type", type},
                                                                          {"key", "ArrowRight"},
                                                                          {"code", "ArrowRight"},
                                                                          {"windowsVirtualKeyCode", 39},
                                                                          {"nativeVirtualKeyCode", 39}}));
  }
  ASSERT_TRUE(testsupport::gtk::wait_until([&] { return launcher_grid_selected_tile(grid()) == second; }))
      << "the key never reached the grid";
  ASSERT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(window_), kPointerHiddenClass)) << "the key left the pointer";
  tap(middle_of(GTK_WIDGET(tile(3))));
  ASSERT_FALSE(HasFatalFailure());
  expect_launched_once(service, label_of(tile(3)));
}

}  // namespace
}  // namespace quillarn::launcher
