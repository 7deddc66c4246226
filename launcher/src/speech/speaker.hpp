#pragma once

// The voice of read aloud: a thread of its own that holds the connection to
// the desktop's speech service (speech-dispatcher), so that nothing the
// window does ever waits on it. The window only leaves the newest words in a
// one-slot mailbox; words not yet taken when newer ones come are dropped, so
// a child flicking through ten tiles hears only where they stop, and a
// service that hangs leaves one text waiting, never a queue that grows.

#include <memory>
#include <string>
#include <string_view>

namespace quillarn::launcher {

inline constexpr const char* kSpeechTarget = "quillarn_launcher::speech";

class Speaker {
public:
  // Starts the thread; it connects when there is first something to say,
  // where libspeechd's own rules say (SPEECHD_ADDRESS, else the user's
  // socket, with its autospawn). `language` is a language code such as "de"
  // for the voice. Throws std::system_error when no thread can be started.
  explicit Speaker(std::string language);
  // Tells the thread to end and returns at once: a hung service may hold it
  // in a call that only ends when the service does.
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Says `text` (words_only of it) in place of whatever is still being said
  // or waiting. Never blocks on the service; an empty text says nothing.
  void say(std::string text);

  // Stops what is being said and drops what is waiting.
  void silence();

  // What the window and the thread share: the slot, its lock, and the word
  // that the speaker is gone. Defined beside the thread, in speaker.cpp.
  struct Mailbox;

private:
  std::shared_ptr<Mailbox> mailbox_;
};

// What the voice should get of a text meant for the eye: soft hyphens
// dropped, line breaks, tabs and other control characters made spaces, runs
// of spaces made one, no space at either end.
std::string words_only(std::string_view text);

}  // namespace quillarn::launcher
