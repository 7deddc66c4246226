// The line reader's framing over a real socket pair. The first two bytes of
// the input choose how the rest is cut into writes (from one byte to twice
// the reader's buffer); the writer sends the pieces, then closes its side.
// The lines read must each end at their first line feed, except the last,
// which may end at the end of the stream; joined, they are the stream.

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "check.hpp"
#include "quillarn/ipc/client.hpp"

namespace {

using quillarn::ipc::LineReader;
using Socket = LineReader::Socket;

struct Outcome {
  std::vector<std::string> lines;  // the empty string that ends the stream not included
  bool ended = false;
  bool failed = false;
};

std::vector<std::size_t> cut(std::size_t total, std::uint32_t seed) {
  std::vector<std::size_t> sizes;
  std::uint32_t x = seed | 1;
  while (total > 0) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly small pieces, now and then one that crosses the buffer.
    std::size_t limit = (x & 7) == 0 ? 2 * LineReader::kBufferSize : 64;
    std::size_t n = std::min<std::size_t>(total, 1 + (x >> 8) % limit);
    sizes.push_back(n);
    total -= n;
  }
  return sizes;
}

asio::awaitable<void> write_all(Socket socket, std::string_view stream, std::vector<std::size_t> sizes) {
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    co_await asio::async_write(socket, asio::buffer(stream.data() + at, n), asio::use_awaitable);
    at += n;
    // Lets the reader run between pieces.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  socket.shutdown(asio::socket_base::shutdown_send);
}

asio::awaitable<void> read_all(LineReader& reader, Outcome& out) {
  while (true) {
    auto line = co_await reader.read_line();
    if (!line) {
      out.failed = true;
      co_return;
    }
    if (line->empty()) break;
    out.lines.push_back(std::move(*line));
  }
  // The end of the stream stays the end.
  auto after = co_await reader.read_line();
  FUZZ_REQUIRE(after.has_value() && after->empty());
  out.ended = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t seed = data[0] | (std::uint32_t{data[1]} << 8);
  std::string_view stream = quillarn::fuzz::as_text(data + 2, size - 2);

  asio::io_context io;
  Socket reading(io);
  Socket writing(io);
  asio::local::connect_pair(reading, writing);
  LineReader reader(std::move(reading));
  Outcome out;
  auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  asio::co_spawn(io, write_all(std::move(writing), stream, cut(stream.size(), seed)), rethrow);
  asio::co_spawn(io, read_all(reader, out), rethrow);
  io.run();

  FUZZ_REQUIRE(!out.failed);
  FUZZ_REQUIRE(out.ended);
  std::string joined;
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    const std::string& line = out.lines[i];
    FUZZ_REQUIRE(!line.empty());
    auto feed = line.find('\n');
    bool last = i + 1 == out.lines.size();
    // One line feed, at the end; only the last line may have none.
    FUZZ_REQUIRE(feed == line.size() - 1 || (last && feed == std::string::npos));
    joined += line;
  }
  FUZZ_REQUIRE(joined == stream);
  return 0;
}
