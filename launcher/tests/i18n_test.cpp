// The launcher window in the user's language, in this process on a real X
// server, with the build tree's catalogues. The language is the process's:
// CTest runs this program once in the C locale, once in German and once in
// Arabic (LC_ALL), and each test takes the expected texts of that language
// from one table. Texts are checked where the user meets them: the pages'
// labels, the window's title, a tile's tooltip; in Arabic, the grid is
// mirrored and the arrow keys follow what is on screen.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"
#include "tile/launcher_tile_private.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeConnection;
using test_support::approve_launch;
using test_support::ScriptedService;
namespace wire = testsupport::wire;

// What the user reads, in one language.
struct Texts {
  const char* title;
  std::vector<std::string> disconnected;
  const char* retry;
  std::vector<std::string> loading;
  std::vector<std::string> session;  // the session "Paint"
  std::vector<std::string> error;    // a denial: no quota left, not enough tokens; then the first one's note
  const char* tooltip;               // group "Games", needing a mouse and a gamepad
  const char* launch_failed;         // no socket at the launch: the system's words stay English
  bool mirrored;
  const char* back;                  // the error page's way back
};

const std::map<std::string, Texts> kTexts{
    {"C",
     {"Quillarn Launcher", {"System not ready"}, "Retry", {"Loading..."},
      {"Loading: Paint", "Please wait while the application starts"},
      {"Daily quota exhausted, Not enough time earned yet", "Today's time for this is used up"},
      "Games: Requires: mouse, gamepad",
      "Launch failed: IO error: No such file or directory", false, "OK"}},
    {"de",
     {"Quillarn-Starter", {"Der Computer ist noch nicht bereit"}, "Nochmal versuchen", {"Wird geladen …"},
      {"Paint wird geladen …", "Einen Moment bitte, es geht gleich los"},
      {"Die Zeit für heute ist aufgebraucht, Du hast noch nicht genug Zeit gesammelt",
       "Die Zeit dafür ist für heute aufgebraucht"},
      "Games: Dafür brauchst du: Maus, Controller",
      "Das Starten hat nicht geklappt: IO error: No such file or directory", false, "OK"}},
    {"ar",
     {"مشغّل Quillarn", {"الجهاز ليس جاهزًا بعد"}, "حاول مرة أخرى", {"جارٍ التحميل…"},
      {"جارٍ تحميل Paint…", "انتظر قليلًا حتى يبدأ التطبيق"},
      {"انتهى وقتك لهذا اليوم، لم تجمع وقتًا كافيًا بعد", "انتهى وقت هذا اليوم"},
      "Games: يحتاج إلى: الفأرة، ذراع التحكم",
      "تعذّر التشغيل: IO error: No such file or directory", true, "حسنًا"}},
};

// The language the process runs in, as the catalogues name it: "C" when no
// catalogue applies.
std::string language() {
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  const std::string locale = messages != nullptr ? messages : "C";
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return "C";
  return locale.substr(0, locale.find('_'));
}

bool is_button(GtkWidget* widget) { return GTK_IS_BUTTON(widget); }

GtkButton* find_button(GtkWidget* widget) { return GTK_BUTTON(testsupport::gtk::find_widget(widget, is_button)); }

// An enabled entry `id` that carries `reasons` (a JSON array).
std::string entry_with_reasons(const std::string& id, const std::string& reasons) {
  return R"({"entry_id":")" + id + R"(","label":")" + id + R"(","kind_tag":"process","enabled":true,"reasons":)" +
         reasons + "}";
}

std::string snapshot_of(const std::vector<std::string>& entries) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"api_version":1,"policy_loaded":true,"entry_count":)" + std::to_string(entries.size()) +
         R"(,"entries":[)" + list + "]}";
}

class TranslatedWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    const auto found = kTexts.find(language());
    ASSERT_NE(found, kTexts.end()) << "no texts for the locale " << std::setlocale(LC_MESSAGES, nullptr)
                                   << "; is it installed (scripts/setup)?";
    texts_ = &found->second;
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    testsupport::gtk::drain_main_loop();
  }

  static GtkApplication* application() { return testsupport::gtk::registered_application("org.quillarn.launcher.i18ntest"); }

  void open_window(const std::filesystem::path& socket) {
    LauncherApp::build_ui(application(), socket);
    GList* windows = gtk_application_get_windows(application());
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
  }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }
  static bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, 20s); }
  bool wait_for_page(const std::string& name) {
    return wait_for([&] { return page() == name; });
  }

  // The texts of the labels on a page, in tree order; a button's label is
  // left out, since the button is looked at by its own.
  [[nodiscard]] std::vector<std::string> texts_on(const char* page_name) const {
    // What the user reads: a hidden label says nothing.
    return testsupport::gtk::label_texts(gtk_stack_get_child_by_name(stack_, page_name), [](GtkWidget* w) {
      return is_button(w) || !gtk_widget_get_visible(w);
    });
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }

  // Every test here covers the screen with a full-screen window, and one
  // types on the X server's keyboard: clicks and keys of other CTest runs
  // must not land here, nor ours there.
  testsupport::gtk::PointerLock lock_;
  const Texts* texts_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
};

TEST_F(TranslatedWindowTest, TheDisconnectedAndLoadingPagesAndTheTitleSpeakTheLanguage) {
  testsupport::TempDir dir;
  open_window(dir.path() / "nobody-listens.sock");
  ASSERT_TRUE(wait_for_page("disconnected"));
  EXPECT_EQ(gtk_window_get_title(window_), std::string(texts_->title));
  EXPECT_EQ(texts_on("disconnected"), texts_->disconnected);
  GtkButton* retry = find_button(gtk_stack_get_child_by_name(stack_, "disconnected"));
  ASSERT_NE(retry, nullptr);
  EXPECT_STREQ(gtk_button_get_label(retry), texts_->retry);
  EXPECT_EQ(texts_on("loading"), texts_->loading);
}

TEST_F(TranslatedWindowTest, TheSessionPagePutsTheLabelWhereTheLanguageWantsIt) {
  ScriptedService service(wire::snapshot({"paint"}, "Paint"), approve_launch);
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for_page("session"));
  EXPECT_EQ(texts_on("session"), texts_->session);
}

TEST_F(TranslatedWindowTest, ADenialShowsEachReasonInTheLanguage) {
  ScriptedService service(wire::snapshot({"paint"}), [](FakeConnection& conn) {
    conn.write(wire::ok_line(R"({"reasons":[{"code":"quota_exhausted","used":{"secs":5,"nanos":0},)"
                             R"("quota":{"secs":5,"nanos":0}},{"code":"tokens_insufficient",)"
                             R"("balance":{"secs":1,"nanos":0},"required":{"secs":9,"nanos":0}}]})"));
  });
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && launcher_grid_tiles(grid()).size() == 1; }));
  g_signal_emit_by_name(launcher_grid_tiles(grid()).at(0), "clicked");
  ASSERT_TRUE(wait_for_page("error"));
  EXPECT_EQ(texts_on("error"), texts_->error);
  GtkButton* back = find_button(gtk_stack_get_child_by_name(stack_, "error"));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(gtk_button_get_label(back), texts_->back);
}

TEST_F(TranslatedWindowTest, ATileSaysInTheLanguageWhatItNeeds) {
  ScriptedService service(
      snapshot_of({entry_with_reasons("paint", R"([{"code":"group_restricted","group":"g","label":"Games",)"
                                               R"("reason":{"code":"required_input_unavailable",)"
                                               R"("devices":["mouse","gamepad"]}}])")}),
      approve_launch);
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && launcher_grid_tiles(grid()).size() == 1; }));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(launcher_grid_tiles(grid()).at(0))), texts_->tooltip);
}

// The page after a failed launch says so in the language, followed by the
// system's own error text, which the window's request threads keep English
// (the same text goes into the logs).
TEST_F(TranslatedWindowTest, AFailedLaunchKeepsTheSystemsErrorInEnglish) {
  ScriptedService service(wire::snapshot({"paint"}), approve_launch);
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] { return page() == "grid" && launcher_grid_tiles(grid()).size() == 1; }));
  // The launch and the state request after it find no socket.
  ASSERT_TRUE(std::filesystem::remove(service.socket_path()));
  g_signal_emit_by_name(launcher_grid_tiles(grid()).at(0), "clicked");
  ASSERT_TRUE(wait_for_page("error"));
  EXPECT_EQ(texts_on("error"), std::vector<std::string>{texts_->launch_failed});
}

// The error page's words for each kind of message the window's actions
// publish: a failure keeps the error's own English text after its
// translated beginning, and anything the catalogue doesn't know stays as it
// is.
TEST_F(TranslatedWindowTest, ErrorPageTextsTranslateTheirPartsOnly) {
  struct Case {
    const char* message;
    std::map<std::string, std::string> shown;
  };
  const Case cases[] = {
      {"Launch failed: Connection refused",
       {{"C", "Launch failed: Connection refused"},
        {"de", "Das Starten hat nicht geklappt: Connection refused"},
        {"ar", "تعذّر التشغيل: Connection refused"}}},
      {"Failed to stop current activity: Broken pipe",
       {{"C", "Failed to stop current activity: Broken pipe"},
        {"de", "Das Beenden hat nicht geklappt: Broken pipe"},
        {"ar", "تعذّر إيقاف النشاط: Broken pipe"}}},
      {"Disabled by parent for today",
       {{"C", "Disabled by parent for today"},
        {"de", "Für heute von deinen Eltern ausgeschaltet"},
        {"ar", "أوقفه والداك لهذا اليوم"}}},
      {"", {{"C", ""}, {"de", ""}, {"ar", ""}}},
      {"Something new, Entry disabled",
       {{"C", "Something new, Entry disabled"},
        {"de", "Something new, Das ist gerade ausgeschaltet"},
        {"ar", "Something new، هذا متوقف الآن"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_page_text(c.message), c.shown.at(language()));
  }
}

// Mirrored in Arabic: the first tile stands at the right of the first row,
// and the arrow key towards the second tile on screen moves there; the
// other way there is nothing, and the selection stays.
TEST_F(TranslatedWindowTest, TheArrowKeysFollowTheTilesOnScreen) {
  ScriptedService service(wire::snapshot({"paint", "music", "story"}), approve_launch);
  open_window(service.socket_path());
  ASSERT_TRUE(wait_for([&] {
    auto tiles = launcher_grid_tiles(grid());
    return page() == "grid" && tiles.size() == 3 && gtk_widget_get_width(GTK_WIDGET(tiles.at(2))) > 0 &&
           !gtk_stack_get_transition_running(stack_);
  }));
  auto tiles = launcher_grid_tiles(grid());
  graphene_rect_t first{}, second{};
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(tiles.at(0)), GTK_WIDGET(window_), &first));
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(tiles.at(1)), GTK_WIDGET(window_), &second));
  EXPECT_EQ(first.origin.y, second.origin.y) << "the first two tiles share the first row";
  EXPECT_EQ(first.origin.x > second.origin.x, texts_->mirrored) << "first tile at x " << first.origin.x
                                                                << ", second at x " << second.origin.x;

  // Keys go through the X server to the focused window, as the child types
  // them.
  const std::string xid = std::to_string(testsupport::gtk::x11_window_of(window_));
  ASSERT_NE(xid, "0") << "the key tests need GTK's X11 backend";
  ASSERT_TRUE(testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid}));
  ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); })) << "the window never got the focus";
  ASSERT_EQ(launcher_grid_selected_tile(grid()), tiles.at(0));

  // The window's own handler takes the presses; their releases tell when
  // GTK has handled each key.
  int released = 0;
  GtkEventController* releases = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(releases, GTK_PHASE_CAPTURE);
  g_signal_connect(releases, "key-released",
                   G_CALLBACK(+[](GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &released);
  gtk_widget_add_controller(GTK_WIDGET(window_), releases);
  auto type = [&](const char* key) {
    const int before = released;
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", key}));
    ASSERT_TRUE(wait_for([&] { return released > before; })) << key << " never arrived";
  };

  const char* towards_second = texts_->mirrored ? "Left" : "Right";
  const char* away = texts_->mirrored ? "Right" : "Left";
  type(away);
  EXPECT_EQ(launcher_grid_selected_tile(grid()), tiles.at(0)) << away << " moved off the first tile";
  type(towards_second);
  EXPECT_EQ(launcher_grid_selected_tile(grid()), tiles.at(1)) << towards_second << " did not reach the second tile";
}

}  // namespace
}  // namespace quillarn::launcher

// The build tree's catalogues, as the GUI module would find them beside
// itself; GTK sets the locale from the environment when it starts.
int main(int argc, char** argv) {
  quillarn::launcher::bind_translations(QUILLARN_BUILD_LOCALE_DIR);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
