/*
 * Builds in a temporary directory a speech-dispatcher configuration whose single generic module
 * appends each utterance to a file "said". `start` runs the daemon as a child on that directory's
 * socket, and `stop`, `pause` and `resume` control it by signals. `said` parses the file back line
 * by line. The constructor only writes files, so `start` may be called, and called again, at any
 * later point.
 */
#include "speech_service.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "quillarn/testsupport/process.hpp"

#ifndef QUILLARN_SPEECH_DISPATCHER_EXE
// Fallback paths, used only when the build defines no other programs.
#define QUILLARN_SPEECH_DISPATCHER_EXE "/usr/bin/speech-dispatcher"
#endif
#ifndef QUILLARN_SPD_SAY_EXE
#define QUILLARN_SPD_SAY_EXE "/usr/bin/spd-say"
#endif

namespace quillarn::launcher::test_support {
namespace {

// Creates the parent directories first, so the nested conf, module and xdg files can be written;
// an existing file is overwritten.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that is not there yet reads as an empty string, which both the wait in `start` and `said`
// rely on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SpeechService::SpeechService(bool stamped) : stamped_(stamped) {
  // Languages the tests use; the module has a voice for each, and says the
  // language the client asked for.
  write_file(dir_ / "conf/speechd.conf",
             "LogLevel 3\n"
             "LogDir \"" + (dir_ / "log").string() + "\"\n"
             "AudioOutputMethod \"alsa\"\n"
             "AddModule \"words\" \"sd_generic\" \"words.conf\"\n"
             "DefaultModule words\n"
             "DefaultLanguage \"en\"\n");
  // One line per utterance: the module splits at none of the texts'
  // characters (its delimiters are single characters, "~" alone here) and
  // writes the language, a space and the text.
  write_file(dir_ / "conf/modules/words.conf",
             "GenericExecuteSynth \"echo " + std::string(stamped ? "$(date +%s%N) " : "") +
                 "\\'$LANGUAGE\\' \\'$DATA\\' >> " + (dir_ / "said").string() + "\"\n"
             "GenericDelimiters \"~\"\n"
             "GenericMaxChunkLength 100000\n"
             "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
             "GenericLanguage \"de\" \"de\" \"utf-8\"\n"
             "AddVoice \"en\" \"MALE1\" \"en\"\n"
             "AddVoice \"de\" \"MALE1\" \"de\"\n");
  // ALSA's null device, so playback needs no sound card.
  write_file(dir_ / "asoundrc", "pcm.!default { type null }\n");
  // Stops clients that read this config home from spawning a daemon of their own.
  write_file(dir_ / "xdg/speech-dispatcher/speechd.conf", "DisableAutoSpawn\n");
  // Created up front because the daemon is given this directory with --log-dir.
  std::filesystem::create_directories(dir_ / "log");
}

SpeechService::~SpeechService() { stop(); }

std::string SpeechService::address() const { return "unix_socket:" + (dir_ / "speechd.sock").string(); }

std::filesystem::path SpeechService::config_home() const { return dir_ / "xdg"; }

::testing::AssertionResult SpeechService::start() {
  // Removing the old log keeps the wait below from matching the previous run's "waiting for
  // clients" line, and removing "said" starts the record empty.
  stop();
  std::filesystem::remove(dir_ / "log/speech-dispatcher.log");
  std::filesystem::remove(dir_ / "said");
  process_ = std::make_unique<testsupport::ChildProcess>(
      QUILLARN_SPEECH_DISPATCHER_EXE,
      std::vector<std::string>{"--run-single", "--timeout", "0", "--config-dir", (dir_ / "conf").string(),
                               "--communication-method", "unix_socket", "--socket-path",
                               (dir_ / "speechd.sock").string(), "--pid-file", (dir_ / "speechd.pid").string(),
                               "--log-dir", (dir_ / "log").string()},
      testsupport::EnvChanges{{"ALSA_CONFIG_PATH", (dir_ / "asoundrc").string()},
                              {"XDG_CONFIG_HOME", config_home().string()}});
  // Loading its module takes a while on a busy machine.
  const bool started = testsupport::wait_until(
      [&] { return read_file(dir_ / "log/speech-dispatcher.log").find("waiting for clients") != std::string::npos; },
      std::chrono::seconds(60));
  // On failure the message carries the daemon's stderr and its whole log.
  if (started) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "speech-dispatcher did not start: " << process_->stderr_text()
                                       << read_file(dir_ / "log/speech-dispatcher.log");
}

void SpeechService::stop() {
  // Does nothing when not running, so the destructor after an explicit `stop` is harmless.
  if (!process_) return;
  // Asked to end, it ends its output modules too; a stopped one first has
  // to run again to hear it.
  ::kill(process_->pid(), SIGCONT);
  ::kill(process_->pid(), SIGTERM);
  // Reaps the child before dropping it, so a later `start` never overlaps the old daemon.
  process_->wait();
  process_.reset();
}

void SpeechService::pause() {
  if (process_) ::kill(process_->pid(), SIGSTOP);
}

void SpeechService::resume() {
  if (process_) ::kill(process_->pid(), SIGCONT);
}

// -1 while no daemon runs.
pid_t SpeechService::pid() const { return process_ ? process_->pid() : -1; }

// With `stamped`, the first space-separated token is the time: "123 de Hallo" gives at_ns 123,
// language "de", text "Hallo". A line that is not stamped, such as "en hi there", gives "en" and
// "hi there", while one with no space gives the whole line as language and empty text.
std::vector<SpeechService::Said> SpeechService::said() const {
  std::vector<Said> out;
  std::istringstream lines(read_file(dir_ / "said"));
  for (std::string line; std::getline(lines, line);) {
    std::int64_t at_ns = 0;
    if (stamped_) {
      const auto end = line.find(' ');
      // A stamped line that does not begin with digits makes stoll throw.
      at_ns = std::stoll(line.substr(0, end));
      line = end == std::string::npos ? "" : line.substr(end + 1);
    }
    const auto space = line.find(' ');
    if (space == std::string::npos) {
      out.push_back({line, "", at_ns});
    } else {
      out.push_back({line.substr(0, space), line.substr(space + 1), at_ns});
    }
  }
  return out;
}

// Points spd-say at this daemon and its config home; --wait makes it return only after the daemon
// has taken the text.
bool SpeechService::say_as_another_client(const std::string& text) const {
  auto r = testsupport::run_process(QUILLARN_SPD_SAY_EXE, {"--wait", "--language", "en", text},
                                    {{"SPEECHD_ADDRESS", address()}, {"XDG_CONFIG_HOME", config_home().string()}});
  return r.exit_status == 0;
}

}  // namespace quillarn::launcher::test_support
