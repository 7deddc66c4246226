#pragma once

// A service that misbehaves on cue, on a real Unix socket: every connection
// meets the chosen misbehaviour until the test calls behave(), which drops
// the connections held so far (as a restarting service does) and serves
// every later one well.
//
//   HostileService service(Misbehaviour::EndlessLine);
//   ... open the window on service.socket_path(), watch it ...
//   service.behave(wire::snapshot({"paint", "music"}));
//   ... the window shows paint and music ...
//
// Nothing large is ever held in memory here: long answers are written from
// one small block, over and over, so that the memory a test measures in
// its own process is the client's.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "quillarn/testsupport/fake_service.hpp"
#include "quillarn/testsupport/gate.hpp"

namespace quillarn::testsupport {

enum class Misbehaviour {
  // Reads the state request and never answers.
  Silent,
  // Answers the state request with a line of 100 MB that never ends.
  EndlessLine,
  // Answers with 64 KiB of random bytes, line feeds and bytes that are not
  // UTF-8 among them, then closes.
  Garbage,
  // Answers well, then sends one event nested 100,000 levels deep (an
  // audit entry, whose details may be any JSON value) and holds the
  // connection.
  DeepNesting,
  // Accepts and closes at once, every connection, as fast as it comes.
  AcceptThenClose,
  // Answers well, then sends "state_changed" events at 10,000 a second for
  // a second, and holds the connection. Event k offers the entries
  // "round-k", "paint" and "music", so the last one shown tells how far
  // the client got.
  EventFlood,
  // Answers with a snapshot of 5,000 entries ("entry-0".."entry-4999"),
  // then holds the connection.
  BigSnapshot,
};

std::string_view name_of(Misbehaviour misbehaviour);

class HostileService {
public:
  struct Flood {
    std::size_t events = 10'000;
    std::size_t per_second = 10'000;
  };
  // When the misbehaviour starts: with each connection, or only once
  // start() is called, so that a test can take the measure of the client
  // connected and waiting, before anything hostile has reached it. Until
  // then every connection is accepted and left unread.
  enum class Start { AtOnce, OnCue };

  explicit HostileService(Misbehaviour misbehaviour, Start start = Start::AtOnce);
  // On `socket_path` when given, else in a temporary folder of its own.
  HostileService(Misbehaviour misbehaviour, Flood flood, std::filesystem::path socket_path = {},
                 Start start = Start::AtOnce);
  ~HostileService();
  HostileService(const HostileService&) = delete;
  HostileService& operator=(const HostileService&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const noexcept { return fake_.socket_path(); }

  // Lets the connections held by Start::OnCue, and every later one, meet
  // the misbehaviour.
  void start();

  // Closes every connection held so far; every later connection gets
  // `snapshot` for its state request, "ok" for its subscription, and is
  // then held open until the service ends.
  void behave(std::string snapshot);

  // Connections accepted so far.
  [[nodiscard]] std::size_t connection_count() const { return fake_.connection_count(); }
  // Requests read so far by the misbehaviours that read one (Silent,
  // EndlessLine, Garbage): for Silent, each is a request left unanswered.
  [[nodiscard]] std::size_t requests_read() const noexcept { return requests_read_.load(); }
  // Events written so far (the flood's, the nested one).
  [[nodiscard]] std::size_t events_sent() const noexcept { return events_sent_.load(); }
  // Bytes of misbehaviour written so far.
  [[nodiscard]] std::size_t bytes_sent() const noexcept { return bytes_sent_.load(); }
  // True once the flood has written its last event.
  [[nodiscard]] bool flood_done() const noexcept { return flood_done_.load(); }
  // The entry list of the flood's k-th event.
  static std::string flood_snapshot(std::size_t k);

private:
  void misbehave(FakeConnection& conn);
  void serve_well(FakeConnection& conn);
  // Holds the connection until behave() or the end of the service.
  void hold();

  const Misbehaviour misbehaviour_;
  const Flood flood_;
  std::atomic<std::size_t> requests_read_{0};
  std::atomic<std::size_t> events_sent_{0};
  std::atomic<std::size_t> bytes_sent_{0};
  std::atomic<bool> flood_done_{false};

  mutable std::mutex mutex_;
  bool behaving_ = false;
  std::string good_snapshot_;

  Gate started_;    // opened by start(), behave() and the destructor
  Gate restarted_;  // opened by behave(): drops the hostile connections
  Gate ending_;     // opened by the destructor: drops the well-served ones
  // Last, so that it is torn down (and its threads joined) first.
  FakeService fake_;
};

}  // namespace quillarn::testsupport
