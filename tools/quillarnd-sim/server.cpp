/*
 * Runs the sim's service on a Unix socket: each connection's newline-ended requests go to the
 * Model, and answers and events queue on that connection's outbox. Each connection has a reader
 * and a writer coroutine sharing one Connection. The writer sleeps on a timer set to never, and
 * send and close wake it by cancelling that timer. A session clock, SIGCHLD reaping and the
 * standard-input control channel drive the same model; after each change they publish its events,
 * SIGTERM the keepers it hands back and reschedule the clock. listen opens the acceptor that
 * start's accept loop uses, so it comes first.
 */
#include "server.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <system_error>

#include <asio/experimental/as_tuple.hpp>

#include "log.hpp"
#include "wire.hpp"

namespace quillarnd_sim {

using asio::awaitable;
using asio::local::stream_protocol;

namespace {

// Errors come back as the first element of each co_await's tuple instead of being thrown, so every
// await below tests its error_code itself.
constexpr auto use_nothrow = asio::experimental::as_tuple(asio::use_awaitable);

// No request the protocol defines comes near this; a peer that sends a
// longer line without a line feed is answered and dropped instead of
// being buffered without end.
constexpr std::size_t kMaxRequestLine = 1 << 20;

// How long a stop waits for slow readers to take their last lines.
constexpr auto kStopGrace = std::chrono::seconds(2);

// For co_spawn: a task that ends by an exception logs it rather than
// taking the process down or vanishing silently.
auto log_if_failed(std::string task) {
  // The handler co_spawn calls when a task ends; a null exception_ptr means the task returned
  // normally.
  return [task = std::move(task)](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log(LogLevel::Error, "Task failed task=" + task + " error=" + printable(e.what()));
    } catch (...) {
      log(LogLevel::Error, "Task failed task=" + task);
    }
  };
}

// Splits on any run of whitespace, so "  set-enabled   paint true " gives three words; a blank
// line gives none, which control ignores.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

// Owned through shared_ptr by connections_ and by each of its two coroutines, so it outlives its
// removal from the set until both have returned.
struct Connection {
  // wake is built from socket's executor, which works because socket is declared, and so
  // constructed, before wake.
  Connection(stream_protocol::socket s, std::uint64_t n) : socket(std::move(s)), id(n), wake(socket.get_executor()) {}

  stream_protocol::socket socket;
  std::uint64_t id;
  // Bytes read but not yet handled; after a read it may already hold the start of the next
  // request.
  std::string inbox;
  // Whole lines, line feed included, written front first and one at a time, so lines reach the
  // peer in the order they were sent.
  std::deque<std::string> outbox;
  // Parked at "never" while the outbox is empty; cancelled to wake the writer.
  asio::steady_timer wake;
  // Set by subscribe_events; only such connections get events, and they stay open after the peer's
  // end of input.
  bool subscribed = false;
  bool closing = false;  // close once the outbox is written
  // Socket closed and removed from connections_; send drops anything for it from then on.
  bool closed = false;
};

// Flushed per line so a script reading the sim's standard output sees each answer as soon as it is
// printed.
void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The work guard keeps io.run from returning while nothing is pending; only finish_stopping
// releases it.
Server::Server(asio::io_context& io, Model model, std::filesystem::path socket_path,
               std::filesystem::path policy_path)
    : io_(io),
      keep_running_(asio::make_work_guard(io)),
      model_(std::move(model)),
      socket_path_(std::move(socket_path)),
      policy_path_(std::move(policy_path)),
      acceptor_(io),
      session_timer_(io),
      signals_(io, SIGINT, SIGTERM),
      children_(io, SIGCHLD) {}

quillarn::util::Result<void, std::string> Server::listen() {
  using quillarn::util::Unexpected;
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string shown = socket_path_.string();

  // Empty for a bare file name, which lives in the current directory and needs no directory
  // created.
  fs::path dir = socket_path_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return Unexpected{"cannot create directory " + dir.string() + ": " + ec.message()};
  }

  stream_protocol::endpoint endpoint;
  try {
    // The endpoint constructor throws when the path does not fit a socket address.
    endpoint = stream_protocol::endpoint(shown);
  } catch (const std::system_error& e) {
    return Unexpected{"cannot listen on " + shown + ": " + e.code().message()};
  }

  // symlink_status, so a symbolic link at the path counts as not a socket and is never removed.
  auto status = fs::symlink_status(socket_path_, ec);
  if (!ec && fs::exists(status)) {
    if (!fs::is_socket(status)) return Unexpected{shown + " exists and is not a socket; not replacing it"};
    stream_protocol::socket probe(io_);
    std::error_code connect_error;
    // A connection that succeeds means a live listener; a refused one means a file left by a
    // process that is gone, which is then removed.
    probe.connect(endpoint, connect_error);
    if (!connect_error) return Unexpected{"another service is already listening on " + shown};
    fs::remove(socket_path_, ec);
    if (ec) return Unexpected{"cannot remove stale socket " + shown + ": " + ec.message()};
    log(LogLevel::Info, "Removed stale socket path=" + printable(shown));
  }

  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  // From here on the socket file is ours to remove, whatever happens next.
  if (!ec) listening_ = true;
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // Removes the file only if bind made it, as listening_ tells; a failed open leaves any
    // existing file alone.
    remove_socket_file();
    return Unexpected{"cannot listen on " + shown + ": " + ec.message()};
  }
  return {};
}

void Server::start() {
  // Each session's orphans go to its keeper (programs.hpp). What comes to
  // the sim instead of init is what a keeper leaves: a process of a session
  // that could not be signalled, or everything of a keeper killed from
  // outside. It too is reaped here, and outlives nothing as a zombie.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    log(LogLevel::Warn, "Cannot become a subreaper error=" + std::string(std::strerror(errno)));
  }
  // Armed before any program can be started, so no keeper's exit is missed.
  watch_children();
  asio::co_spawn(io_, accept_connections(), log_if_failed("accept"));
  asio::co_spawn(io_, run_session_clock(), log_if_failed("session clock"));
  // One-shot: the first SIGINT or SIGTERM stops the service, and stop cancels this wait.
  signals_.async_wait([this](std::error_code ec, int signal) {
    if (!ec) stop(signal == SIGINT ? "SIGINT" : "SIGTERM");
  });
}

awaitable<void> Server::accept_connections() {
  while (!stopping_) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_nothrow);
    // Closing the acceptor in stop completes the pending accept with an error; this check keeps
    // that from being logged as a failed accept.
    if (stopping_) co_return;
    if (ec) {
      // Typically out of file descriptors: wait a little rather than spin.
      log(LogLevel::Warn, "Accept failed error=" + ec.message());
      asio::steady_timer pause(io_, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    auto conn = std::make_shared<Connection>(std::move(socket), next_connection_id_++);
    connections_.insert(conn);
    log(LogLevel::Debug, "Connection opened conn=" + std::to_string(conn->id));
    asio::co_spawn(io_, read_requests(conn), log_if_failed("read conn=" + std::to_string(conn->id)));
    asio::co_spawn(io_, write_lines(conn), log_if_failed("write conn=" + std::to_string(conn->id)));
  }
}

awaitable<void> Server::read_requests(std::shared_ptr<Connection> conn) {
  for (;;) {
    // With a maximum size, async_read_until reports not_found once the inbox holds kMaxRequestLine
    // bytes without a line feed; it returns at once when the inbox already holds a full line.
    auto [ec, length] =
        co_await asio::async_read_until(conn->socket, asio::dynamic_buffer(conn->inbox, kMaxRequestLine), '\n', use_nothrow);
    // The connection may have been closed or marked closing while the read waited; a line that
    // arrived meanwhile is then dropped.
    if (conn->closed || conn->closing) co_return;
    if (ec == asio::error::not_found) {
      log(LogLevel::Warn, "Request line too long conn=" + std::to_string(conn->id));
      send(conn, err_line(0, "invalid_request",
                          "Invalid request: line longer than " + std::to_string(kMaxRequestLine) + " bytes"));
      close_after_flush(conn);
      co_return;
    }
    if (ec == asio::error::eof) {
      // A last request without its line feed is still a request.
      if (!conn->inbox.empty()) handle_line(conn, conn->inbox);
      conn->inbox.clear();
      if (conn->subscribed) {
        // The launcher shuts down its sending side once subscribed; the
        // events keep flowing the other way.
        log(LogLevel::Debug, "End of input on subscribed connection, keeping it conn=" + std::to_string(conn->id));
      } else {
        log(LogLevel::Debug, "End of input, closing conn=" + std::to_string(conn->id));
        close_after_flush(conn);
      }
      co_return;
    }
    if (ec) {
      log(LogLevel::Debug, "Read failed conn=" + std::to_string(conn->id) + " error=" + ec.message());
      close_now(conn);
      co_return;
    }
    // length counts up to and including the line feed; only that byte is stripped, and what
    // follows it stays for the next pass.
    std::string line = conn->inbox.substr(0, length - 1);
    conn->inbox.erase(0, length);
    handle_line(conn, line);
  }
}

awaitable<void> Server::write_lines(std::shared_ptr<Connection> conn) {
  for (;;) {
    // Checked against the outbox before parking; with one thread nothing runs between this check
    // and the wait, so a line sent during a write is never missed.
    while (!conn->outbox.empty() && !conn->closed) {
      auto [ec, written] = co_await asio::async_write(conn->socket, asio::buffer(conn->outbox.front()), use_nothrow);
      if (ec) {
        log(LogLevel::Debug, "Write failed conn=" + std::to_string(conn->id) + " error=" + ec.message());
        close_now(conn);
        co_return;
      }
      conn->outbox.pop_front();
    }
    if (conn->closed) co_return;
    // Closes only after the outbox drains, so a final error or the shutdown event still reaches
    // the peer.
    if (conn->closing) {
      close_now(conn);
      co_return;
    }
    // Parks until send, close_after_flush or close_now cancels the timer; the wait's error is
    // ignored and the loop checks state again.
    conn->wake.expires_at(asio::steady_timer::time_point::max());
    co_await conn->wake.async_wait(use_nothrow);
  }
}

void Server::handle_line(const std::shared_ptr<Connection>& conn, std::string_view line) {
  const std::string who = "conn=" + std::to_string(conn->id);
  // On a parse failure the error carries whatever request id could be read, which the answer
  // echoes.
  auto request = parse_request(line);
  if (!request) {
    log(LogLevel::Info, "Bad request " + who + " error=" + printable(request.error().message) +
                            " line=" + printable(line));
    send(conn, err_line(request.error().request_id, "invalid_request", request.error().message));
    return;
  }
  Request& req = *request;
  std::string received = "Request " + who + " request_id=" + std::to_string(req.request_id) +
                         " method=" + printable(req.method) + " params=" + printable(dump(req.params));

  // Nothing new starts while the service stops: it would only be ended again.
  if (stopping_ && req.method == "launch") {
    log(LogLevel::Info, received + " error=unprocessable");
    send(conn, err_line(req.request_id, "unprocessable", "The service is stopping"));
    return;
  }

  // Handled here, not by the model, because a subscription belongs to the connection.
  if (req.method == "subscribe_events") {
    if (!req.params.is_null()) {
      log(LogLevel::Info, received + " error=invalid_params");
      send(conn, err_line(req.request_id, "invalid_params", "Invalid params: expected null"));
      return;
    }
    log(LogLevel::Info, received + " subscribed");
    conn->subscribed = true;
    send(conn, ok_line(req.request_id, nullptr));
    return;
  }

  CallOutcome outcome;
  try {
    outcome = model_.call(req.method, req.params);
  } catch (const std::exception& e) {
    // Nothing a peer sends should get here; answer rather than drop it.
    log(LogLevel::Error, "Request failed " + who + " error=" + printable(e.what()));
    // Turned into an "internal" error answer with no events, so the peer still gets a reply for
    // its id.
    outcome = CallOutcome{nullptr, CallError{"internal", "Internal error"}, {}};
  }
  if (outcome.error) {
    log(LogLevel::Info, received + " error=" + outcome.error->code + " message=" + printable(outcome.error->message));
    send(conn, err_line(req.request_id, outcome.error->code, outcome.error->message));
  } else {
    log(LogLevel::Info, received + " ok");
    send(conn, ok_line(req.request_id, outcome.result));
  }
  // The reply was queued first, so on its own connection a caller sees its answer before the
  // events the call caused.
  publish(outcome.events);
  end_ended_programs();
  reschedule_session_clock();
}

void Server::send(const std::shared_ptr<Connection>& conn, std::string line) {
  if (conn->closed) return;
  conn->outbox.push_back(std::move(line));
  // Has no effect while the writer is mid-write; its loop finds the new line before it parks
  // again.
  conn->wake.cancel();
}

// Only marks the connection; the writer closes the socket once its outbox is empty.
void Server::close_after_flush(const std::shared_ptr<Connection>& conn) {
  conn->closing = true;
  conn->wake.cancel();
}

// Closing the socket completes any pending read or write, whose coroutine then sees closed and
// returns; a second call does nothing.
void Server::close_now(const std::shared_ptr<Connection>& conn) {
  if (conn->closed) return;
  conn->closed = true;
  std::error_code ignored;
  conn->socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  conn->socket.close(ignored);
  conn->wake.cancel();
  conn->outbox.clear();
  connections_.erase(conn);
  log(LogLevel::Debug, "Connection closed conn=" + std::to_string(conn->id));
}

// Counts the subscribers that got the line; ones marked closing are skipped.
std::size_t Server::send_to_subscribers(const std::string& line) {
  std::size_t count = 0;
  // Copied: a send never closes a connection, but keep the loop safe if it ever does.
  auto targets = connections_;
  for (const auto& conn : targets) {
    if (conn->subscribed && !conn->closing && !conn->closed) {
      send(conn, line);
      ++count;
    }
  }
  return count;
}

void Server::publish(const std::vector<Json>& payloads) {
  for (const auto& payload : payloads) {
    // One event line per payload to every subscriber; payloads without a type are logged as "?".
    std::size_t count = send_to_subscribers(event_line(payload));
    log(LogLevel::Info, "Event type=" + payload.value("type", std::string("?")) +
                            " subscribers=" + std::to_string(count));
  }
}

// Cancelling wakes run_session_clock early: it calls advance with the current time and sets the
// timer from next_due again.
void Server::reschedule_session_clock() { session_timer_.cancel(); }

awaitable<void> Server::run_session_clock() {
  while (!stopping_) {
    auto due = model_.next_due();
    // With nothing due the timer waits for ever, until a reschedule or stop cancels it.
    session_timer_.expires_at(due ? *due : Clock::time_point::max());
    co_await session_timer_.async_wait(use_nothrow);
    if (stopping_) co_return;
    publish(model_.advance(Clock::now()));
    end_ended_programs();
  }
}

void Server::watch_children() {
  // A signal_set wait fires once, so it is armed again after each delivery.
  children_.async_wait([this](std::error_code ec, int) {
    if (ec) return;
    reap_children();
    watch_children();
  });
}

void Server::reap_children() {
  int status = 0;
  // Loops because several child exits can arrive as one SIGCHLD; waitpid(-1) also reaps processes
  // adopted as subreaper, not just keepers.
  for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
    const bool exited = WIFEXITED(status);
    const std::string how = exited ? " exit_code=" + std::to_string(WEXITSTATUS(status))
                                   : " signal=" + std::to_string(WTERMSIG(status));
    // A keeper exits as its program did, which it has logged already.
    const bool keeper = model_.session_process() == pid;
    log(keeper ? LogLevel::Debug : LogLevel::Info, (keeper ? "Session keeper ended pid=" : "Process ended pid=") +
                                                       std::to_string(pid) + how);
    // Killed by a signal, a program has no exit code to report.
    std::optional<int> exit_code;
    if (exited) exit_code = WEXITSTATUS(status);
    // Every reaped process is reported to the model, keeper or not; the model decides which one
    // ends a session.
    publish(model_.program_exited(pid, exit_code));
    end_ended_programs();
    reschedule_session_clock();
  }
}

// The model returns each keeper to end once; its session ends when reap_children later reaps that
// keeper.
void Server::end_ended_programs() {
  for (pid_t keeper : model_.take_programs_to_end()) {
    // The keeper signals every process of the session, and kills what is
    // left after the grace; the session ends when it exits.
    log(LogLevel::Info, "Ending the session's program keeper=" + std::to_string(keeper));
    ::kill(keeper, SIGTERM);
  }
}

void Server::stop(std::string_view why) {
  // Only the first call acts; the control command, SIGINT and SIGTERM can all arrive.
  if (stopping_) return;
  stopping_ = true;
  log(LogLevel::Info, "Stopping reason=" + std::string(why));
  std::error_code ignored;
  acceptor_.close(ignored);
  session_timer_.cancel();
  signals_.cancel(ignored);
  // end_session returns nothing when no session is active, and nothing is published then.
  if (auto events = model_.end_session(Json{{"type", "service_shutdown"}})) publish(*events);
  end_ended_programs();
  // The rest waits on the session and on slow readers, so it runs as its own coroutine.
  asio::co_spawn(io_, finish_stopping(), log_if_failed("stop"));
}

awaitable<void> Server::finish_stopping() {
  asio::steady_timer poll(io_);
  // A session's program is ended first, so that its "session_ended" comes
  // before "shutdown". Its keeper bounds the wait: SIGKILL after the grace,
  // and what can't be signalled is left running.
  while (model_.session_running()) {
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(use_nothrow);
  }
  publish({Json{{"type", "shutdown"}}});
  auto all = connections_;
  // Each writer closes its connection once its outbox, now ending with the shutdown event, is
  // written.
  for (const auto& conn : all) close_after_flush(conn);
  auto give_up = Clock::now() + kStopGrace;
  // Peers that don't read their last lines are closed without them after kStopGrace.
  while (!connections_.empty() && Clock::now() < give_up) {
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(use_nothrow);
  }
  auto rest = connections_;
  for (const auto& conn : rest) close_now(conn);
  remove_socket_file();
  // Reaps once more, because SIGCHLD is no longer watched after the next line.
  reap_children();
  std::error_code ignored;
  children_.cancel(ignored);
  // With the guard gone, io.run returns once the handlers still queued have run.
  keep_running_.reset();
}

void Server::remove_socket_file() {
  // listening_ makes this run at most once and only after bind created the file.
  if (!listening_) return;
  listening_ = false;
  std::error_code ec;
  std::filesystem::remove(socket_path_, ec);
  if (ec) log(LogLevel::Warn, "Cannot remove socket path=" + printable(socket_path_.string()) + " error=" + ec.message());
}

// ---- control channel ----

void Server::control(std::string_view line) {
  // Control commands are refused once stopping, even ones that only read state.
  if (stopping_) {
    print_line("error stopping");
    return;
  }
  // "raw" passes the rest of its line on untouched, spaces and all.
  if (line.substr(0, 4) == "raw " || line == "raw") {
    std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
    std::size_t count = send_to_subscribers(text + "\n");
    log(LogLevel::Info, "Control raw subscribers=" + std::to_string(count) + " line=" + printable(text));
    print_line("ok raw subscribers=" + std::to_string(count));
    return;
  }
  std::vector<std::string> words = split_words(line);
  if (words.empty()) return;
  log(LogLevel::Info, "Control command=" + printable(line));
  const std::string& command = words[0];
  try {
    if (command == "help") {
      print_line("commands: end-session [REASON], reload, set-enabled ID true|false, setenv NAME VALUE, suspend, "
                 "resume, "
                 "shutdown, raw LINE, state, help");
      print_line("ok help");
    } else if (command == "state") {
      print_line(dump(model_.snapshot()));
      print_line("ok state");
    } else if (command == "end-session") {
      end_session_command(words);
    } else if (command == "reload") {
      reload_command();
    } else if (command == "set-enabled") {
      set_enabled_command(words);
    } else if (command == "setenv") {
      // Programs inherit the sim's own environment; nothing else of the
      // sim reads it once it runs.
      const bool usable = words.size() == 3 && words[1].find('=') == std::string::npos;
      if (!usable || ::setenv(words[1].c_str(), words[2].c_str(), 1) != 0) {
        print_line("error usage: setenv NAME VALUE");
      } else {
        print_line("ok setenv " + printable(words[1]));
      }
    } else if (command == "suspend") {
      // Only the event is sent; the model's state does not change.
      publish({Json{{"type", "system_suspending"}}});
      print_line("ok suspend");
    } else if (command == "resume") {
      // The resumed event comes with the model's current state, so launchers can refresh after the
      // pause.
      publish({Json{{"type", "system_resumed"}}, model_.state_changed()});
      print_line("ok resume");
    } else if (command == "shutdown") {
      // Printed before stop, so the acknowledgement comes before anything stopping prints.
      print_line("ok shutdown");
      stop("shutdown command");
    } else {
      print_line("error unknown command: " + printable(command) + " (try help)");
    }
  } catch (const std::exception& e) {
    log(LogLevel::Error, "Control command failed error=" + printable(e.what()));
    print_line("error internal: " + printable(e.what()));
  }
}

void Server::end_session_command(const std::vector<std::string>& words) {
  // With no reason given, "end-session" ends the session as admin_stop.
  std::string type = words.size() > 1 ? words[1] : "admin_stop";
  Json reason{{"type", type}};
  if (type == "process_exited") {
    if (words.size() > 2) {
      try {
        std::size_t used = 0;
        // "end-session process_exited 3" gives {"type":"process_exited","exit_code":3}; "3x" stops
        // at used=1 and is refused like an out-of-range code, as both are logic_error.
        long code = std::stol(words[2], &used);
        if (used != words[2].size() || code < INT32_MIN || code > INT32_MAX) throw std::out_of_range("exit code");
        reason["exit_code"] = code;
      } catch (const std::logic_error&) {
        print_line("error exit code must be a 32-bit integer: " + printable(words[2]));
        return;
      }
    }
  } else if (type == "launch_failed") {
    std::string error = "simulated launch failure";
    if (words.size() > 2) {
      error.clear();
      // The remaining words are joined with single spaces, so runs of spaces in the text collapse
      // to one.
      for (std::size_t i = 2; i < words.size(); ++i) error += (i > 2 ? " " : "") + words[i];
    }
    reason["error"] = error;
  } else if (type != "expired" && type != "user_stop" && type != "admin_stop" && type != "policy_stop" &&
             type != "service_shutdown") {
    print_line("error unknown reason: " + printable(type) +
               " (expired, user_stop, admin_stop, process_exited [CODE], policy_stop, service_shutdown, "
               "launch_failed [TEXT])");
    return;
  }
  // The reason is checked before the model is asked, so an unknown reason never touches the
  // session.
  auto events = model_.end_session(reason);
  if (!events) {
    print_line("error no active session");
    return;
  }
  publish(*events);
  end_ended_programs();
  reschedule_session_clock();
  print_line("ok end-session " + type);
}

void Server::reload_command() {
  auto policy = load_policy(policy_path_);
  if (!policy) {
    // The old policy stays in force; clients see no events.
    log(LogLevel::Warn, "Reload failed, keeping the old policy error=" + printable(policy.error()));
    print_line("error reload failed: " + printable(policy.error()));
    return;
  }
  // The model returns the events the new policy causes, published before the clock is rescheduled
  // to its new deadlines.
  publish(model_.replace_policy(std::move(*policy)));
  reschedule_session_clock();
  print_line("ok reload entries=" + std::to_string(model_.entry_count()));
}

void Server::set_enabled_command(const std::vector<std::string>& words) {
  if (words.size() != 3 || (words[2] != "true" && words[2] != "false")) {
    print_line("error usage: set-enabled ID true|false");
    return;
  }
  // An unknown entry id gives no events, which is how it is told apart from a change that
  // published nothing.
  auto events = model_.set_enabled(words[1], words[2] == "true");
  if (!events) {
    print_line("error unknown entry: " + printable(words[1]));
    return;
  }
  publish(*events);
  print_line("ok set-enabled " + printable(words[1]) + " " + words[2]);
}

}  // namespace quillarnd_sim
