#pragma once

// A real speech-dispatcher for tests and benchmarks of read aloud, on a
// socket of its own, whose only output module writes what it would say,
// with its language, to a file instead of playing it. Sound goes to ALSA's
// null device, so it needs no sound card.
//
//   SpeechService speech;          // configured, not started
//   setenv("SPEECHD_ADDRESS", speech.address().c_str(), 1);
//   setenv("XDG_CONFIG_HOME", speech.config_home().c_str(), 1);
//   ASSERT_TRUE(speech.start());
//   ... speech.said() ...

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillarn/testsupport/temp_dir.hpp"

namespace quillarn::testsupport {
class ChildProcess;
}

namespace quillarn::launcher::test_support {

class SpeechService {
public:
  struct Said {
    std::string language;
    std::string text;
    // With `stamped`: when the output module took it, in nanoseconds of
    // the system clock; 0 otherwise.
    std::int64_t at_ns = 0;
    friend bool operator==(const Said&, const Said&) = default;
    friend void PrintTo(const Said& said, std::ostream* out) {
      *out << said.language << " \"" << said.text << "\"";
    }
  };

  // `stamped`: each utterance is written with the time it reached the
  // output module, for benchmarks.
  explicit SpeechService(bool stamped = false);
  // Stops the service, and every module it started, if it runs.
  ~SpeechService();
  SpeechService(const SpeechService&) = delete;
  SpeechService& operator=(const SpeechService&) = delete;

  // The value of SPEECHD_ADDRESS that reaches it.
  [[nodiscard]] std::string address() const;
  // A value for XDG_CONFIG_HOME whose speech-dispatcher settings forbid
  // autospawn, so that a client finds no service while this one is not
  // started instead of starting the user's own.
  [[nodiscard]] std::filesystem::path config_home() const;

  // Starts it, with nothing said yet, and waits until it takes clients;
  // false when it did not.
  [[nodiscard]] ::testing::AssertionResult start();
  // Ends it (a stopped one too) and waits until it has.
  void stop();
  // SIGSTOP and SIGCONT: a service that hangs, and comes back.
  void pause();
  void resume();
  [[nodiscard]] pid_t pid() const;

  // Everything said so far, in order, one entry per utterance.
  [[nodiscard]] std::vector<Said> said() const;
  // Says `text` as a client of its own would, through spd-say, and returns
  // once the service has taken it; false when spd-say failed.
  [[nodiscard]] bool say_as_another_client(const std::string& text) const;

private:
  testsupport::TempDir dir_;
  bool stamped_ = false;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

}  // namespace quillarn::launcher::test_support
