#pragma once

// A stand-in for quillarnd on a real Unix socket, scripted by the test.
//
//   FakeService service([](FakeConnection& conn) {
//     conn.read_line();                       // the request
//     conn.write("{\"request_id\":1,...}\n"); // any bytes, broken ones too
//   });                                       // returning closes the connection
//   ... point the client at service.socket_path() ...
//   EXPECT_EQ(service.received().at(0).line, R"({"request_id":1,...})");
//
// Every accepted connection runs the handler on a thread of its own; the
// handler may block in read_line(). The destructor stops accepting, wakes
// blocked reads (they return nullopt) and joins every thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillarn/testsupport/temp_dir.hpp"

namespace quillarn::testsupport {

class FakeService;

// One accepted connection, from the service's side. Blocking calls.
class FakeConnection {
public:
  // Connections are numbered from 0 in the order they were accepted.
  [[nodiscard]] std::size_t index() const noexcept { return index_; }

  // The next line the client sent, without its line feed, recorded in
  // FakeService::received(). nullopt at end of input (the client closed or
  // shut down its sending side) or when the service is torn down. A last
  // line without a line feed is returned as it is.
  std::optional<std::string> read_line();
  // Writes all the bytes, as they are (add the "\n" yourself). False when
  // they could not all be written, such as to a client that has gone; most
  // tests ignore that and assert on what the client saw.
  bool write(std::string_view bytes);
  // Shuts down the sending side: the client reads end of stream while the
  // connection stays open for reading.
  void shutdown_write();

private:
  friend class FakeService;
  FakeConnection(FakeService& service, int fd, std::size_t index) : service_(service), fd_(fd), index_(index) {}

  FakeService& service_;
  int fd_;
  std::size_t index_;
  std::string buffer_;
};

class FakeService {
public:
  using Handler = std::function<void(FakeConnection&)>;

  struct ReceivedLine {
    std::size_t connection;
    std::string line;
    friend bool operator==(const ReceivedLine&, const ReceivedLine&) = default;
  };

  // Binds <temp dir>/quillarnd.sock and starts accepting.
  explicit FakeService(Handler handler);
  // Binds `socket_path`, where a client may already be trying to connect.
  FakeService(Handler handler, std::filesystem::path socket_path);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  [[nodiscard]] const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
  // Every line read by handlers so far, in the order read.
  [[nodiscard]] std::vector<ReceivedLine> received() const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t connection_count() const;
  // Connections whose handler has not returned yet; a connection is closed
  // on the service's side once it no longer counts here.
  [[nodiscard]] std::size_t open_connections() const;

  // A handler that reads one request line, writes `bytes` and closes.
  static Handler reply(std::string bytes);

private:
  friend class FakeConnection;
  void accept_loop();
  void record(std::size_t connection, std::string line);

  Handler handler_;
  TempDir dir_;
  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::vector<ReceivedLine> received_;
  std::size_t accepted_ = 0;
  std::thread accept_thread_;
};

}  // namespace quillarn::testsupport
