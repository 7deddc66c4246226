#include "speech/speaker.hpp"

#include <libspeechd.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "log/logging.hpp"

namespace quillarn::launcher {

namespace {

using Clock = std::chrono::steady_clock;

// How long after a failed connection the next one may be tried. Each try
// may start the service through libspeechd's autospawn, a process of its
// own; a child moving through the grid with no service there costs at most
// one such try a second, all of it on the speech thread.
constexpr auto kRetryPause = std::chrono::seconds(1);

// An empty text is a request for silence.
struct Utterance {
  std::string text;
};

}  // namespace

struct Speaker::Mailbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Utterance> slot;
  bool ending = false;
};

namespace {

class Voice {
public:
  Voice(std::shared_ptr<Speaker::Mailbox> mailbox, std::string language)
      : mailbox_(std::move(mailbox)), language_(std::move(language)) {}

  void run() {
    // A service that died under us must cost a failed write, not the
    // process: SIGPIPE is a signal of the thread that writes, and this one
    // never lets it through.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    while (auto utterance = next()) {
      if (utterance->text.empty()) {
        if (connection_ != nullptr && spd_cancel(connection_) != 0) lose_connection();
        continue;
      }
      speak(utterance->text);
    }
    if (connection_ != nullptr) spd_close(connection_);
  }

private:
  // The newest utterance, once it can be acted on: at once while connected;
  // while not, when the pause after the last failed try is over (an
  // utterance replaced meanwhile is never said). Nothing when the speaker
  // is gone.
  std::optional<Utterance> next() {
    std::unique_lock lock(mailbox_->mutex);
    for (;;) {
      if (mailbox_->ending) return std::nullopt;
      auto& slot = mailbox_->slot;
      if (slot && connection_ == nullptr && slot->text.empty()) {
        slot.reset();  // nothing is being said
      } else if (slot && (connection_ != nullptr || Clock::now() >= next_try_)) {
        return std::exchange(slot, std::nullopt);
      } else if (slot) {
        mailbox_->wake.wait_until(lock, next_try_);
      } else {
        mailbox_->wake.wait(lock);
      }
    }
  }

  void speak(const std::string& text) {
    if (connection_ == nullptr && !connect()) return;
    if (say_on_connection(text)) return;
    // A service that was restarted since the last words: one fresh
    // connection at once.
    lose_connection();
    if (!connect()) return;
    if (say_on_connection(text)) return;
    lose_connection();
    give_up("the speech service stopped answering");
  }

  bool say_on_connection(const std::string& text) {
    // Text messages of one client wait for each other; only the newest
    // matters, so whatever is still being said stops first.
    return spd_cancel(connection_) == 0 && spd_say(connection_, SPD_TEXT, text.c_str()) >= 0;
  }

  bool connect() {
    char* error = nullptr;
    // No address: libspeechd's own choice, with its autospawn.
    connection_ = spd_open2("quillarn-launcher", "read-aloud", nullptr, SPD_MODE_SINGLE, nullptr, 1, &error);
    if (connection_ == nullptr) {
      const std::string reason = error != nullptr ? error : "unknown error";
      std::free(error);
      give_up(reason);
      return false;
    }
    std::free(error);
    spd_set_data_mode(connection_, SPD_DATA_TEXT);
    if (spd_set_language(connection_, language_.c_str()) != 0) {
      logger(kSpeechTarget)->debug("Speech service refused the language language={}", language_);
    }
    logger(kSpeechTarget)->info("Reading aloud through the speech service language={}", language_);
    silent_ = false;
    return true;
  }

  void lose_connection() {
    if (connection_ == nullptr) return;
    spd_close(connection_);
    connection_ = nullptr;
  }

  // One log line for a whole outage, however many moves it lasts.
  void give_up(const std::string& reason) {
    if (!silent_) {
      logger(kSpeechTarget)->warn("Speech service unavailable, reading aloud is silent error={}",
                                  escape_control_characters(reason));
    }
    silent_ = true;
    next_try_ = Clock::now() + kRetryPause;
  }

  std::shared_ptr<Speaker::Mailbox> mailbox_;
  const std::string language_;
  SPDConnection* connection_ = nullptr;
  bool silent_ = false;
  Clock::time_point next_try_{};
};

}  // namespace

Speaker::Speaker(std::string language) : mailbox_(std::make_shared<Mailbox>()) {
  // The thread owns a share of the mailbox: it may still be inside a call to
  // a hung service when the speaker goes, and ends on its own once that
  // call returns.
  std::thread([voice = std::make_unique<Voice>(mailbox_, std::move(language))] { voice->run(); }).detach();
}

Speaker::~Speaker() {
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->ending = true;
  }
  mailbox_->wake.notify_one();
}

void Speaker::say(std::string text) {
  std::string words = words_only(text);
  if (words.empty()) return;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->slot = Utterance{std::move(words)};
  }
  mailbox_->wake.notify_one();
}

void Speaker::silence() {
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->slot = Utterance{};
  }
  mailbox_->wake.notify_one();
}

std::string words_only(std::string_view text) {
  static constexpr std::string_view kSoftHyphen = "\xC2\xAD";
  std::string words;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kSoftHyphen.size()) == kSoftHyphen) {
      i += kSoftHyphen.size() - 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) {
      space = true;
      continue;
    }
    if (space && !words.empty()) words += ' ';
    space = false;
    words += static_cast<char>(c);
  }
  return words;
}

}  // namespace quillarn::launcher
