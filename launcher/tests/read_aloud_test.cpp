// Read aloud, heard through a real speech-dispatcher that writes what it
// would say to a file: the window in this process on a real X server,
// against a fake service, with keys typed through the X server and a
// virtual pad; and the real program, turned on by its variable, in English
// and in German. CTest runs these tests alone: they type on the X server's
// keyboard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "log_capture.hpp"
#include "quillarn/testsupport/gate.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "launcher_window.hpp"
#include "scripted_service.hpp"
#include "speech/read_aloud.hpp"
#include "speech/speaker.hpp"
#include "speech_service.hpp"
#include "virtual_pad.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using test_support::SpeechService;
using test_support::VirtualPad;
using Said = SpeechService::Said;
namespace wire = testsupport::wire;

const std::string& kSnapshot = test_support::kThreeTiles;

const Said kPaint{"en", "Paint. You can play for 25 minutes"};
const Said kMusic{"en", "Music. Today's time for this is used up"};
const Said kStory{"en", "Story"};

void deny_launch(testsupport::FakeConnection& conn) {
  conn.write(wire::ok_line(R"({"reasons":[{"code":"quota_exhausted","used":{"secs":5,)"
                           R"("nanos":0},"quota":{"secs":5,"nanos":0}}]})"));
}

class ReadAloudTest : public ::testing::Test {
protected:
  // One speech service for the whole run: its address is in the
  // environment before any voice's thread could read it, and stays there.
  static void SetUpTestSuite() {
    speech_ = new SpeechService;
    ::setenv("SPEECHD_ADDRESS", speech_->address().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", speech_->config_home().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete speech_;
    speech_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run"; }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    window_ = nullptr;
    testsupport::gtk::drain_main_loop();
    speech_->stop();
  }

  static GtkApplication* application() {
    return testsupport::gtk::registered_application("org.quillarn.launcher.readaloudtest");
  }
  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }

  // Opens the window against a fake service with the three tiles, waits
  // for the grid and gives the window the X server's focus.
  void open(bool read_aloud, test_support::ScriptedService::LaunchHandler on_launch = {}) {
    if (!on_launch) on_launch = [this](testsupport::FakeConnection&) { never_.wait(5min); };
    service_.emplace(kSnapshot, std::move(on_launch));
    window_ = test_support::open_launcher_window(application(), service_->socket_path(), read_aloud);
    ASSERT_NE(window_, nullptr);
    stack_ = test_support::page_stack(window_);
    ASSERT_TRUE(test_support::grid_shows(window_, 3));
    ASSERT_TRUE(test_support::raise_and_focus(window_, xid_));
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  std::string page() const {
    const char* name = gtk_stack_get_visible_child_name(stack_);
    return name != nullptr ? name : "";
  }
  std::vector<std::string> caption() const {
    return testsupport::gtk::label_texts(launcher_grid_caption(grid()));
  }
  void type(const char* keys) { ASSERT_TRUE(testsupport::gtk::xdotool({"key", keys})); }

  static std::optional<Said> last_said() {
    auto said = speech_->said();
    if (said.empty()) return std::nullopt;
    return said.back();
  }
  // Waits until the newest utterance is `expected`, with the main loop
  // running.
  static bool heard(const Said& expected) { return wait_for([&] { return last_said() == expected; }); }

  static SpeechService* speech_;
  testsupport::gtk::PointerLock lock_;
  testsupport::Gate never_;
  std::optional<test_support::ScriptedService> service_;
  testsupport::OpenOnExit release_{never_};
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  std::string xid_;
};

SpeechService* ReadAloudTest::speech_ = nullptr;

TEST_F(ReadAloudTest, TheFirstTileAndEveryMoveAreSaidByNameThenWhyNot) {
  ASSERT_TRUE(speech_->start());
  open(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(heard(kPaint)) << ::testing::PrintToString(speech_->said());

  VirtualPad pad;
  struct Step {
    const char* what;
    std::function<void()> move;
    Said expected;
  };
  const std::vector<Step> steps{
      {"Right", [&] { type("Right"); }, kMusic},
      {"pad right", [&] { pad.press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT); }, kStory},
      {"Left", [&] { type("Left"); }, kMusic},
      {"Shift+Tab", [&] { type("shift+Tab"); }, kPaint},
      {"Tab", [&] { type("Tab"); }, kMusic},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.move();
    EXPECT_TRUE(heard(step.expected)) << ::testing::PrintToString(speech_->said());
  }
  // Words only: each of them said once, as the caption shows them.
  EXPECT_EQ(speech_->said(), (std::vector<Said>{kPaint, kMusic, kStory, kMusic, kPaint, kMusic}));
}

TEST_F(ReadAloudTest, AFlickThroughTheTilesIsHeardOnlyWhereItStops) {
  ASSERT_TRUE(speech_->start());
  open(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(heard(kPaint));
  const auto before = speech_->said().size();

  int moves = 0;
  g_signal_connect(launcher_grid_flow_box(grid()), "selected-children-changed",
                   G_CALLBACK(+[](GtkFlowBox*, gpointer n) { ++*static_cast<int*>(n); }), &moves);

  // A service that hangs for the length of the flick holds the voice on the
  // first move; every later move waits behind it, and only the newest may
  // be said.
  speech_->pause();
  for (const char* key : {"Right", "Right", "Left", "Left"}) type(key);
  EXPECT_TRUE(wait_for([&] { return moves == 4; })) << moves;
  EXPECT_EQ(caption().front(), "Paint");
  speech_->resume();
  g_signal_handlers_disconnect_by_data(launcher_grid_flow_box(grid()), &moves);

  EXPECT_TRUE(wait_for([&] { return speech_->said().size() > before && last_said() == kPaint; }))
      << ::testing::PrintToString(speech_->said());
  ASSERT_TRUE(speech_->say_as_another_client("that is all"));
  ASSERT_TRUE(wait_for([&] { return last_said() == Said{"en", "that is all"}; }));
  auto said = speech_->said();
  const std::vector<Said> flick(said.begin() + static_cast<std::ptrdiff_t>(before), said.end() - 1);
  // At most the move the service hung on, then where the flick stopped.
  EXPECT_THAT(flick, ::testing::AnyOf(::testing::ElementsAre(kPaint), ::testing::ElementsAre(kMusic, kPaint)));
}

TEST_F(ReadAloudTest, NothingIsSaidWithReadAloudOff) {
  ASSERT_TRUE(speech_->start());
  open(false);
  ASSERT_FALSE(HasFatalFailure());
  type("Right");
  ASSERT_TRUE(wait_for([&] { return caption().front() == "Music"; }));
  // Another client's words: whatever the window had said would be there
  // before them.
  ASSERT_TRUE(speech_->say_as_another_client("that is all"));
  ASSERT_TRUE(wait_for([&] { return last_said() == Said{"en", "that is all"}; }));
  EXPECT_EQ(speech_->said(), (std::vector<Said>{{"en", "that is all"}}));
}

TEST_F(ReadAloudTest, WithoutASpeechServiceTheWindowWorksAndSpeechBeginsOnceItComes) {
  test_logs::LogCapture logs(kSpeechTarget);
  open(true);
  ASSERT_FALSE(HasFatalFailure());
  const auto warnings = [&] {
    auto levels = logs.levels();
    return std::count(levels.begin(), levels.end(), spdlog::level::warn);
  };
  ASSERT_TRUE(wait_for([&] { return warnings() >= 1; })) << "no word of the missing service";
  const std::pair<const char*, const char*> moves[] = {{"Right", "Music"}, {"Right", "Story"}, {"Left", "Music"}};
  for (const auto& [key, tile] : moves) {
    type(key);
    ASSERT_TRUE(wait_for([&] { return caption().front() == tile; })) << key << ": " << caption().front();
  }

  ASSERT_TRUE(speech_->start());
  type("Right");
  EXPECT_TRUE(heard(kStory)) << ::testing::PrintToString(speech_->said());
  // One line for the whole time without it, not one per move.
  EXPECT_EQ(warnings(), 1) << ::testing::PrintToString(logs.messages());
}

TEST_F(ReadAloudTest, ASpeechServiceThatDiesIsPickedUpAgainWhenItIsBack) {
  test_logs::LogCapture logs(kSpeechTarget);
  ASSERT_TRUE(speech_->start());
  open(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(heard(kPaint));
  const auto warnings = [&] {
    auto levels = logs.levels();
    return std::count(levels.begin(), levels.end(), spdlog::level::warn);
  };

  speech_->stop();
  type("Right");
  ASSERT_TRUE(wait_for([&] { return caption().front() == "Music"; }));
  ASSERT_TRUE(wait_for([&] { return warnings() >= 1; })) << "no word of the lost service";

  // A new service on the same socket, as a restarted one comes back.
  ASSERT_TRUE(speech_->start());
  type("Right");
  EXPECT_TRUE(heard(kStory)) << ::testing::PrintToString(speech_->said());
  EXPECT_EQ(warnings(), 1) << ::testing::PrintToString(logs.messages());
}

TEST_F(ReadAloudTest, AHungSpeechServiceHoldsUpNoMoveAndNoLaunch) {
  ASSERT_TRUE(speech_->start());
  open(true, test_support::approve_launch);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(heard(kPaint));
  speech_->pause();

  type("Right");
  EXPECT_TRUE(wait_for([&] { return caption().front() == "Music"; })) << ::testing::PrintToString(caption());
  type("Right");
  EXPECT_TRUE(wait_for([&] { return caption().front() == "Story"; })) << ::testing::PrintToString(caption());
  type("Return");
  EXPECT_TRUE(wait_for([&] { return service_->launches().size() == 1 && page() == "session"; }))
      << "page " << page();
  speech_->resume();
}

TEST_F(ReadAloudTest, TheErrorPagesWordsAreSaidAfterADeniedLaunch) {
  ASSERT_TRUE(speech_->start());
  open(true, deny_launch);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(heard(kPaint));
  type("Return");
  ASSERT_TRUE(wait_for([&] { return page() == "error"; }));
  GtkWidget* error_page = gtk_stack_get_child_by_name(stack_, "error");
  const auto shown = [&](const char* css_class) -> std::string {
    GtkWidget* label = testsupport::gtk::find_widget(
        error_page, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, css_class); });
    return label != nullptr && gtk_widget_get_visible(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
  };
  const std::string heading = shown("error-label");
  ASSERT_EQ(heading, "Daily quota exhausted");
  EXPECT_TRUE(wait_for([&] {
    auto said = last_said();
    return said && said->text.starts_with(heading) && said->text.find(shown("error-sentence")) != std::string::npos;
  })) << ::testing::PrintToString(speech_->said());
}

// Back from the error page the grid comes back on the tile the child
// chose, and only that tile is said: not the first one on the way there.
TEST_F(ReadAloudTest, BackFromTheErrorPageOnlyTheChosenTileIsSaid) {
  ASSERT_TRUE(speech_->start());
  open(true, deny_launch);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(heard(kPaint));
  type("Right");
  ASSERT_TRUE(heard(kMusic));
  type("Return");
  ASSERT_TRUE(wait_for([&] { return page() == "error"; }));
  ASSERT_TRUE(wait_for([&] {
    auto said = last_said();
    return said && said->text.starts_with("Daily quota exhausted");
  })) << ::testing::PrintToString(speech_->said());
  const std::size_t before = speech_->said().size();
  type("Return");
  ASSERT_TRUE(wait_for([&] { return page() == "grid"; }));
  EXPECT_TRUE(wait_for([&] { return speech_->said().size() > before && last_said() == kMusic; }))
      << ::testing::PrintToString(speech_->said());
  const auto said = speech_->said();
  EXPECT_EQ(std::vector<Said>(said.begin() + static_cast<std::ptrdiff_t>(before), said.end()),
            std::vector<Said>{kMusic});
}

TEST_F(ReadAloudTest, SystemNotReadyIsSaidOnceWhileTheServiceStaysAway) {
  ASSERT_TRUE(speech_->start());
  // A service that answers every state request with nonsense, a moment
  // late, so that each try shows the loading page and then "System not
  // ready" again.
  test_support::ScriptedService broken(
      [] {
        std::this_thread::sleep_for(200ms);
        return std::string("not a snapshot");
      },
      [](testsupport::FakeConnection&) {});
  LauncherApp::build_ui(application(), broken.socket_path(), true);
  window_ = GTK_WINDOW(gtk_application_get_windows(application())->data);
  stack_ = GTK_STACK(gtk_window_get_child(window_));
  int shown = 0;
  g_signal_connect(stack_, "notify::visible-child-name", G_CALLBACK(+[](GtkStack* stack, GParamSpec*, gpointer n) {
                     if (g_strcmp0(gtk_stack_get_visible_child_name(stack), "disconnected") == 0) {
                       ++*static_cast<int*>(n);
                     }
                   }),
                   &shown);
  // Three tries to reach the service, each one through the loading page.
  ASSERT_TRUE(testsupport::gtk::wait_until([&] { return shown >= 3; }, 30s)) << shown;
  ASSERT_TRUE(speech_->say_as_another_client("that is all"));
  ASSERT_TRUE(wait_for([&] { return last_said() == Said{"en", "that is all"}; }));
  EXPECT_EQ(speech_->said(), (std::vector<Said>{{"en", "System not ready"}, {"en", "that is all"}}));
  g_signal_handlers_disconnect_by_data(stack_, &shown);
}

// What the voice gets of what the window shows: words only, a pause
// between the name and its note.
TEST(ReadAloudWordsTest, OnlyWordsReachTheVoice) {
  struct Case {
    std::string name;
    std::string note;
    std::string said;
  };
  const Case cases[] = {
      {"Paint", "You can play for 25 minutes", "Paint. You can play for 25 minutes"},
      {"Story", "", "Story"},
      {"", "Daily quota exhausted", "Daily quota exhausted"},
      {"Go!", "Now", "Go! Now"},
      // Soft hyphens, line breaks and tabs are for the eye.
      {"Mal\u00ADbuch", "", "Malbuch"},
      {"  Two\nlines\t", "a \t b", "Two lines. a b"},
      {"\u00AD", "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.note);
    EXPECT_EQ(spoken_sentences(c.name, c.note), c.said);
  }
}

// The real program, in the language of its environment.
TEST_F(ReadAloudTest, TheProgramReadsAloudWhenItsVariableSaysSoInItsLanguage) {
  ASSERT_TRUE(speech_->start());
  struct Case {
    std::vector<std::string> args;
    testsupport::EnvChanges env;
    Said expected;
  };
  const Case cases[] = {
      {{"--read-aloud"}, {{"LC_ALL", "C.UTF-8"}}, kPaint},
      {{}, {{"QUILLARN_READ_ALOUD", "1"}, {"LC_ALL", "de_DE.UTF-8"}}, {"de", "Paint. Du kannst 25 Minuten spielen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.text);
    test_support::ScriptedService service(kSnapshot, test_support::approve_launch);
    auto env = c.env;
    env.emplace("QUILLARN_READ_ALOUD", std::nullopt);
    env.emplace("LANGUAGE", std::nullopt);
    env.emplace("QUILLARN_SOCKET", service.socket_path().string());
    const auto before = speech_->said().size();
    testsupport::ChildProcess launcher(QUILLARN_LAUNCHER_EXE, c.args, env);
    EXPECT_TRUE(testsupport::wait_until([&] { return speech_->said().size() > before; }))
        << launcher.stdout_text() << launcher.stderr_text();
    auto said = speech_->said();
    ASSERT_GT(said.size(), before);
    EXPECT_EQ(said.at(before), c.expected);
  }
}

}  // namespace
}  // namespace quillarn::launcher
