#pragma once

// The socket side of the sim: accepts connections, answers requests,
// publishes events to subscribers, keeps the session clock and carries out
// control commands. Everything runs on one thread, the io_context's, so
// the model and the connection list need no locks.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "model.hpp"
#include "quillarn/util/result.hpp"

namespace quillarnd_sim {

struct Connection;

class Server {
public:
  Server(asio::io_context& io, Model model, std::filesystem::path socket_path, std::filesystem::path policy_path);

  // Creates the socket's directory if missing, replaces a stale socket
  // file and starts listening. Refuses to touch a path that holds anything
  // but a socket, or a socket that another process still answers on.
  quillarn::util::Result<void, std::string> listen();

  // Starts accepting, the session clock and the signal watch.
  void start();

  // One line of the control channel (see main.cpp for the commands).
  void control(std::string_view line);

  // Tells subscribers the service is shutting down, closes every
  // connection once its pending lines are written (or after a grace
  // period), removes the socket file and lets the io_context run out.
  void stop(std::string_view why);

private:
  asio::awaitable<void> accept_connections();
  asio::awaitable<void> read_requests(std::shared_ptr<Connection> conn);
  asio::awaitable<void> write_lines(std::shared_ptr<Connection> conn);
  asio::awaitable<void> run_session_clock();
  asio::awaitable<void> finish_stopping();

  void handle_line(const std::shared_ptr<Connection>& conn, std::string_view line);
  void send(const std::shared_ptr<Connection>& conn, std::string line);
  void close_after_flush(const std::shared_ptr<Connection>& conn);
  void close_now(const std::shared_ptr<Connection>& conn);
  void publish(const std::vector<Json>& payloads);
  std::size_t send_to_subscribers(const std::string& line);
  // The session may have started, ended or changed its schedule.
  void reschedule_session_clock();
  void remove_socket_file();
  void watch_children();
  // Reaps every child that has ended; the session's keeper ending (its
  // last process gone) ends the session.
  void reap_children();
  // Asks the keepers of the sessions the model is ending to end them.
  void end_ended_programs();

  void end_session_command(const std::vector<std::string>& words);
  void reload_command();
  void set_enabled_command(const std::vector<std::string>& words);

  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  Model model_;
  std::filesystem::path socket_path_;
  std::filesystem::path policy_path_;
  asio::local::stream_protocol::acceptor acceptor_;
  asio::steady_timer session_timer_;
  asio::signal_set signals_;
  asio::signal_set children_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::uint64_t next_connection_id_ = 1;
  bool listening_ = false;
  bool stopping_ = false;
};

// Writes one line to standard output and flushes it: the channel that
// scripts and tests read to follow the sim.
void print_line(std::string_view text);

}  // namespace quillarnd_sim
