// The program as `cmake --install` lays it out below a DESTDIR: the
// installed executable's help and manual page, its one-shot commands against
// quillarnd-sim, and its window, which must open the GUI module installed
// beside it rather than the one in the build tree.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/command_client.hpp"
#include "quillarn/testsupport/glib_warnings.hpp"
#include "quillarn/testsupport/private_bus.hpp"
#include "quillarn/testsupport/pointer_lock.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/run_task.hpp"
#include "quillarn/testsupport/temp_dir.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::EnvChanges;
using testsupport::ProcessResult;
using testsupport::TempDir;
using ::testing::HasSubstr;

// The install's prefix below the DESTDIR, e.g. <build>/install-root/usr/local.
const std::filesystem::path kPrefix = QUILLARN_INSTALLED_PREFIX;
const std::filesystem::path kExe = kPrefix / "bin/quillarn-launcher";

EnvChanges launcher_env() {
  // As in launcher_process_test: GCC 12's LeakSanitizer crashes at the exit
  // of a process that opened the GUI module.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
          {"NO_COLOR", "1"},
          {"GDK_DEBUG", "gl-disable"},
          {"QUILLARN_SOCKET", std::nullopt},
          {"SPDLOG_LEVEL", std::nullopt}};
}

ProcessResult run_installed(const std::vector<std::string>& args) {
  auto result = testsupport::run_process(kExe, args, launcher_env());
  EXPECT_TRUE(testsupport::no_glib_warnings(result.out + result.err));
  return result;
}

// Every option a help screen or a manual page names, short and long.
std::set<std::string> options_in(const std::string& text) {
  static const std::regex option(R"((^|[\s,\[])(--?[a-z][a-z-]*))");
  std::set<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) out.insert((*it)[2]);
  return out;
}

TEST(InstallTest, ManualPageListsEveryOptionOfTheHelp) {
  auto help = run_installed({"--help"});
  ASSERT_EQ(help.exit_status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Usage: quillarn-launcher"));
  const auto help_options = options_in(help.out);
  // The parse found the options, so that the comparison below means something.
  ASSERT_THAT(help_options, ::testing::IsSupersetOf({"-h", "--help", "-s", "--socket", "--is-idle-allowed",
                                                     "--brightness-down"}));

  auto page = testsupport::run_process("/usr/bin/gzip", {"-dc", (kPrefix / "share/man/man1/quillarn-launcher.1.gz").string()});
  ASSERT_EQ(page.exit_status, 0) << page.err;
  // roff writes a dash as "\-" and switches fonts with "\fB", "\fR", ...
  std::string text = std::regex_replace(page.out, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\f[A-Z]|\\[,/])"), "");
  EXPECT_THAT(text, HasSubstr(".TH QUILLARN-LAUNCHER \"1\""));
  const auto page_options = options_in(text);
  for (const auto& option : help_options) EXPECT_TRUE(page_options.contains(option)) << option;
}

class InstalledWithSimTest : public ::testing::Test {
protected:
  void SetUp() override {
    sim_.emplace(QUILLARN_SIM_EXE, std::vector<std::string>{"--socket", socket_.string(), "--policy",
                                                            QUILLARN_SIM_POLICY, "--pretend-sessions"});
    ASSERT_TRUE(sim_->wait_for_stdout("listening")) << sim_->stderr_text();
  }
  void TearDown() override {
    if (!sim_) return;
    sim_->write_stdin("shutdown\n");
    sim_->wait(20s);
  }

  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.end(), {"--socket", socket_.string()});
    return run_installed(args);
  }

  TempDir dir_;
  std::filesystem::path socket_ = dir_ / "sim.sock";
  std::optional<ChildProcess> sim_;
};

TEST_F(InstalledWithSimTest, OneShotCommandsFollowTheSession) {
  EXPECT_EQ(run({"--is-idle-allowed"}).exit_status, 0);

  CommandClient client(socket_);
  auto launched = testsupport::run_task<util::Result<LaunchOutcomeOwned>>(
      [&] { return client.launch(util::EntryId("drawing-pad")); });
  ASSERT_TRUE(launched.has_value()) << launched.error().what();
  ASSERT_TRUE(std::holds_alternative<launch_owned::Approved>(*launched));
  EXPECT_EQ(run({"--is-idle-allowed"}).exit_status, 1);

  auto stopped = run({"--stop-current"});
  EXPECT_EQ(stopped.exit_status, 0) << stopped.err;
  EXPECT_THAT(stopped.out, HasSubstr("INFO quillarn_launcher: stop_current succeeded"));
  EXPECT_TRUE(testsupport::wait_until([&] { return run({"--is-idle-allowed"}).exit_status == 0; }));
}

// The files named `name` that a process has mapped.
std::vector<std::filesystem::path> mapped_files_named(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::filesystem::path> out;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::filesystem::path file = line.substr(slash);
    if (file.filename() == name) out.insert(file);
  }
  return {out.begin(), out.end()};
}

bool has_visible_window(pid_t pid) {
  auto r = testsupport::run_process("/usr/bin/xdotool",
                                    {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quillarn Launcher$"});
  return r.exit_status == 0 && !r.out.empty();
}

TEST_F(InstalledWithSimTest, WindowOpensTheInstalledModule) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run the tests under xvfb-run";
  // The module the build tree would use exists, and is not the one loaded.
  ASSERT_TRUE(std::filesystem::exists(QUILLARN_BUILD_GUI_MODULE));

  // The launcher's window covers the screen that other tests click on.
  testsupport::PointerLock screen;
  testsupport::PrivateBus bus;
  EnvChanges env = launcher_env();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ChildProcess launcher(kExe, {"--socket", socket_.string()}, env);
  ASSERT_TRUE(launcher.wait_for_stdout("Subscribed to events", 30s)) << launcher.stdout_text() << launcher.stderr_text();
  ASSERT_TRUE(testsupport::wait_until([&] { return has_visible_window(launcher.pid()); }, 30s));

  const auto installed = std::filesystem::canonical(kPrefix / "lib/quillarn-launcher/quillarn-launcher-gui.so");
  EXPECT_THAT(mapped_files_named(launcher.pid(), "quillarn-launcher-gui.so"), ::testing::ElementsAre(installed));
  EXPECT_NE(installed, std::filesystem::canonical(QUILLARN_BUILD_GUI_MODULE));

  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  auto ended = launcher.wait(10s);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.term_signal, SIGTERM);
  EXPECT_THAT(ended.out, HasSubstr("Starting Quillarn Launcher UI"));
  EXPECT_TRUE(testsupport::no_glib_warnings(ended.out + ended.err));
}

// Every language's catalogue is installed, and the desktop entry and the
// metadata carry the translations that gettext's tools put in them.
TEST(InstallTest, TranslationsAreInstalled) {
  std::istringstream languages(QUILLARN_LANGUAGES);
  std::vector<std::string> installed;
  for (std::string lang; std::getline(languages, lang, ',');) {
    if (std::filesystem::is_regular_file(kPrefix / "share/locale" / lang / "LC_MESSAGES/quillarn-launcher.mo")) {
      installed.push_back(lang);
    }
  }
  EXPECT_THAT(installed, ::testing::ElementsAre("ar", "de", "es", "fr", "it", "nl", "pl", "pt_BR", "zh_CN"));

  auto text_of = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string desktop = text_of(kPrefix / "share/applications/org.quillarn.launcher.desktop");
  EXPECT_THAT(desktop, HasSubstr("\nName=Quillarn Launcher\n"));
  EXPECT_THAT(desktop, HasSubstr("\nName[de]=Quillarn-Starter\n"));
  EXPECT_THAT(desktop, HasSubstr("\nComment[ar]=اختر نشاطًا من مربعات كبيرة"));
  EXPECT_THAT(desktop, HasSubstr("\nKeywords[zh_CN]=kiosk;儿童;孩子;启动器;\n"));
  const std::string metainfo = text_of(kPrefix / "share/metainfo/org.quillarn.launcher.metainfo.xml");
  EXPECT_THAT(metainfo, HasSubstr("<summary xml:lang=\"de\">Vollbild-Starter für Aktivitäten"));
  EXPECT_THAT(metainfo, HasSubstr("<p xml:lang=\"fr\">Un lanceur kiosque en plein écran"));
}

// The units run the launcher (and, in the kiosk, cage) with the journal as
// standard output, which shows a line with colour escapes in it as
// "[N blob data]": they set NO_COLOR=1 for what they start.
TEST(InstallTest, UnitsWriteNoColourToTheJournal) {
  for (const char* unit : {"lib/systemd/user/quillarn-launcher.service",
                           "share/doc/quillarn-launcher/examples/kiosk/quillarn-kiosk.service"}) {
    SCOPED_TRACE(unit);
    std::ifstream in(kPrefix / unit);
    ASSERT_TRUE(in) << "not installed";
    std::string section;
    std::vector<std::string> environment;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind('[', 0) == 0) section = line;
      if (section != "[Service]" || line.rfind("Environment=", 0) != 0) continue;
      std::istringstream assignments(line.substr(12));
      for (std::string each; assignments >> each;) environment.push_back(each);
    }
    EXPECT_THAT(environment, ::testing::Contains("NO_COLOR=1"));
  }
}

// In German, the installed window's title is German, from the catalogue
// installed beside the module, not the build tree's.
TEST_F(InstalledWithSimTest, WindowSpeaksTheLanguageWithTheInstalledCatalogue) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run the tests under xvfb-run";
  testsupport::PointerLock screen;
  testsupport::PrivateBus bus;
  EnvChanges env = launcher_env();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  env["LC_ALL"] = "de_DE.UTF-8";
  env["LANGUAGE"] = std::nullopt;
  ChildProcess launcher(kExe, {"--socket", socket_.string()}, env);
  ASSERT_TRUE(launcher.wait_for_stdout("Subscribed to events", 30s)) << launcher.stdout_text() << launcher.stderr_text();
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        auto r = testsupport::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid",
                                                               std::to_string(launcher.pid()), "--name",
                                                               "^Quillarn-Starter$"});
        return r.exit_status == 0 && !r.out.empty();
      },
      30s))
      << "no window titled Quillarn-Starter; is the locale de_DE.UTF-8 installed (scripts/setup)?";
  // gettext maps the catalogue it reads.
  EXPECT_THAT(mapped_files_named(launcher.pid(), "quillarn-launcher.mo"),
              ::testing::ElementsAre(std::filesystem::canonical(kPrefix / "share/locale/de/LC_MESSAGES/quillarn-launcher.mo")));

  ASSERT_EQ(::kill(launcher.pid(), SIGTERM), 0);
  EXPECT_FALSE(launcher.wait(10s).timed_out);
}

}  // namespace
}  // namespace quillarn::launcher
