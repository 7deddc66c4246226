/*
 * Implements a line-based JSON client over a Unix stream socket: IpcClient writes one encoded
 * request per line and takes the next line it reads as the answer, and EventStream reads event
 * lines after a subscription. Both read through a LineReader, which keeps bytes received past a
 * line feed for its next call. Moving the reader from the client into the stream therefore carries
 * over an event that arrived together with the subscription's answer. IpcError sorts every failure
 * into I/O, JSON, closed connection, invalid message or server error, and renders it as display
 * text, a debug form and a cause chain.
 */
#include "quillarn/ipc/client.hpp"

#include <algorithm>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "quillarn/util/ids.hpp"
#include "quillarn/util/utf8.hpp"

namespace quillarn::ipc {
namespace {

// Makes awaited operations hand back their error code with the result instead of throwing, so each
// failure below is turned into an IpcError by hand.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The text an I/O error of our own making carries; it has no
// operating-system code behind it.
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// Builds the {"step": n} parameters shared by the volume and brightness calls; a std::uint8_t step
// keeps n within 0 to 255.
nlohmann::json step_params(std::uint8_t step) { return nlohmann::json{{"step", step}}; }

}  // namespace

// ---------------------------------------------------------------- IpcError

IpcError IpcError::io(std::error_code code) {
  // Asio reports errno values in a category of its own; in the system
  // category they compare equal to std::errc conditions for callers.
  if (code.category() == asio::error::get_system_category()) code = std::error_code(code.value(), std::system_category());
  // The message comes from the code itself, so what() and debug() show the system's own wording
  // for it.
  return IpcError(Kind::Io, util::Error(code.message(), code));
}

// A text-only I/O error: it carries no code, so debug() shows the Custom form and to_error()
// chains the text as the cause.
IpcError IpcError::io(std::string text) { return IpcError(Kind::Io, util::Error(std::move(text))); }

IpcError IpcError::json(util::Error inner) { return IpcError(Kind::Json, std::move(inner)); }

// Its inner text is never shown: what(), debug() and to_error() all give fixed text for this kind.
IpcError IpcError::connection_closed() { return IpcError(Kind::ConnectionClosed, util::Error("")); }

IpcError IpcError::invalid_message(std::string text) {
  return IpcError(Kind::InvalidMessage, util::Error(std::move(text)));
}

IpcError IpcError::server_error(std::string message) {
  return IpcError(Kind::ServerError, util::Error(std::move(message)));
}

// Display text is the kind's label followed by the inner text, except for a closed connection,
// which has no detail to add.
std::string IpcError::what() const {
  switch (kind_) {
    case Kind::Io: return "IO error: " + inner_.what();
    case Kind::Json: return "JSON error: " + inner_.what();
    case Kind::ConnectionClosed: return "Connection closed";
    case Kind::InvalidMessage: return "Invalid message: " + inner_.what();
    case Kind::ServerError: return "Server error: " + inner_.what();
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return {};
}

// Each text is passed through util::quoted, so embedded quotes come out escaped, as the tests'
// ServerError case shows.
std::string IpcError::debug() const {
  switch (kind_) {
    case Kind::Io: {
      // An operating-system error shows its number, so that a log line
      // tells ECONNREFUSED from ENOENT whatever the locale's wording.
      if (auto code = inner_.code()) {
        return "Io(Os { code: " + std::to_string(code.value()) + ", message: " + util::quoted(inner_.what()) + " })";
      }
      return "Io(Custom { message: " + util::quoted(inner_.what()) + " })";
    }
    case Kind::Json: return "Json(Error(" + util::quoted(inner_.what()) + "))";
    case Kind::ConnectionClosed: return "ConnectionClosed";
    case Kind::InvalidMessage: return "InvalidMessage(" + util::quoted(inner_.what()) + ")";
    case Kind::ServerError: return "ServerError(" + util::quoted(inner_.what()) + ")";
  }
  return {};
}

// Builds a cause chain with the display text first, then the code's message for I/O with a code,
// the inner error for other I/O and for JSON, and nothing further for the remaining kinds.
util::Error IpcError::to_error() const {
  switch (kind_) {
    case Kind::Io:
      // The operating-system error is the cause itself, not a wrapper of it.
      if (auto code = inner_.code()) return util::Error(what(), code);
      return util::Error(what(), inner_);
    case Kind::Json: return util::Error(what(), inner_);
    default: return util::Error(what());
  }
}

// -------------------------------------------------------------- LineReader

asio::awaitable<util::Result<std::string, std::error_code>> LineReader::read_line() {
  // Gathers bytes until a line feed, which stays in the returned line; bytes read past it stay in
  // buffer_ between begin_ and end_ for the next call. At the end of the stream it returns
  // whatever was gathered, possibly a line without a line feed. From then on it returns an empty
  // string on every call, which is how callers tell the end from a line.
  std::string line;
  while (true) {
    if (begin_ == end_) {
      // The buffer is drained, so the next read fills it from the start.
      begin_ = end_ = 0;
      if (at_end_) co_return line;
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer_), use_tuple);
      // A read of zero bytes without an error also counts as the end.
      if (ec == asio::error::eof || (!ec && n == 0)) {
        at_end_ = true;
        co_return line;
      }
      if (ec) co_return util::Unexpected{std::error_code(ec)};
      end_ = n;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* newline = std::find(first, last, '\n');
    // Counts the bytes before the line feed, or every buffered byte while none has arrived, so a
    // line of exactly kMaxLineSize bytes passes and one byte more fails without waiting for its
    // line feed.
    if (line.size() + static_cast<std::size_t>(newline - first) > kMaxLineSize) {
      // Drops the rest of this read so the refused line's buffered bytes are not handed to a later
      // call.
      begin_ = end_;
      co_return util::Unexpected{std::make_error_code(std::errc::message_size)};
    }
    if (newline != last) {
      line.append(first, newline + 1);
      begin_ += static_cast<std::size_t>(newline + 1 - first);
      co_return line;
    }
    line.append(first, last);
    begin_ = end_;
  }
}

namespace detail {

// A read error becomes an I/O error, bytes that are not UTF-8 a text-only I/O error, and an empty
// result (the end of the stream) a closed connection. A blank line is not empty at this point, so
// it is trimmed to an empty string and left for the decoder to refuse.
asio::awaitable<IpcResult<std::string>> read_message_line(LineReader& reader) {
  auto line = co_await reader.read_line();
  if (!line) co_return util::Unexpected{IpcError::io(line.error())};
  if (!util::is_valid_utf8(*line)) co_return util::Unexpected{IpcError::io(std::string(kInvalidUtf8))};
  if (line->empty()) co_return util::Unexpected{IpcError::connection_closed()};
  // Trimming removes the line feed, a carriage return before it and any Unicode white space around
  // the JSON.
  co_return std::string(util::trim_unicode_whitespace(*line));
}

}  // namespace detail

// --------------------------------------------------------------- IpcClient

IpcClient::IpcClient(LineReader::Socket socket) : reader_(std::move(socket)) {}

// Builds the socket address first, then connects on the calling coroutine's executor; nothing is
// written on the new connection.
asio::awaitable<IpcResult<IpcClient>> IpcClient::connect(std::filesystem::path path) {
  auto executor = co_await asio::this_coro::executor;
  asio::local::stream_protocol::endpoint endpoint;
  try {
    // The endpoint constructor throws rather than returning an error, hence the try block.
    endpoint = asio::local::stream_protocol::endpoint(path.native());
  } catch (const std::system_error& e) {
    // A path longer than a socket address can hold.
    co_return util::Unexpected{IpcError::io(e.code())};
  }
  LineReader::Socket socket(executor);
  auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
  if (ec) co_return util::Unexpected{IpcError::io(std::error_code(ec))};
  co_return IpcClient(std::move(socket));
}

asio::awaitable<IpcResult<protocol::Response>> IpcClient::call_raw(std::string_view method, nlohmann::json params) {
  protocol::Request request;
  // Ids are counted per client, so each connection numbers its own requests.
  request.request_id = next_request_id_++;
  request.method = std::string(method);
  request.params = std::move(params);

  auto encoded = protocol::encode_request(request);
  if (!encoded) co_return util::Unexpected{IpcError::json(std::move(encoded).error())};
  std::string line = std::move(encoded).value();
  // The line feed ends the request on the wire.
  line.push_back('\n');

  auto [write_ec, written] = co_await asio::async_write(reader_.socket(), asio::buffer(line), use_tuple);
  if (write_ec) co_return util::Unexpected{IpcError::io(std::error_code(write_ec))};
  // A short write is reported as a broken pipe.
  if (written != line.size()) {
    co_return util::Unexpected{IpcError::io(std::make_error_code(std::errc::broken_pipe))};
  }

  auto text = co_await detail::read_message_line(reader_);
  if (!text) co_return util::Unexpected{std::move(text).error()};
  // The response line is decoded on its own; its request_id is not compared here with the id just
  // sent.
  auto response = protocol::decode_response_line(*text);
  if (!response) co_return util::Unexpected{IpcError::json(std::move(response).error())};
  co_return std::move(response).value();
}

asio::awaitable<IpcResult<protocol::ServiceStateSnapshot>> IpcClient::service_state() {
  return call<protocol::ServiceStateSnapshot>("service_state", nullptr);
}

asio::awaitable<IpcResult<LaunchOutcome>> IpcClient::launch(const util::EntryId& entry_id) {
  return call<LaunchOutcome>("launch", nlohmann::json{{"id", entry_id.str()}});
}

asio::awaitable<IpcResult<nlohmann::json>> IpcClient::stop_current(protocol::StopMode mode) {
  return call<nlohmann::json>("stop_current", nlohmann::json{{"mode", std::string(protocol::to_json_name(mode))}});
}

asio::awaitable<IpcResult<protocol::VolumeInfo>> IpcClient::volume_up(std::uint8_t step) {
  return call<protocol::VolumeInfo>("volume_up", step_params(step));
}

asio::awaitable<IpcResult<protocol::VolumeInfo>> IpcClient::volume_down(std::uint8_t step) {
  return call<protocol::VolumeInfo>("volume_down", step_params(step));
}

asio::awaitable<IpcResult<protocol::VolumeInfo>> IpcClient::toggle_mute() {
  return call<protocol::VolumeInfo>("toggle_mute", nullptr);
}

asio::awaitable<IpcResult<protocol::BrightnessInfo>> IpcClient::brightness_up(std::uint8_t step) {
  return call<protocol::BrightnessInfo>("brightness_up", step_params(step));
}

asio::awaitable<IpcResult<protocol::BrightnessInfo>> IpcClient::brightness_down(std::uint8_t step) {
  return call<protocol::BrightnessInfo>("brightness_down", step_params(step));
}

// Takes the client by value: once the subscription is answered, the connection carries only
// events. The reader moves into the stream together with any bytes already buffered past the
// answer. On a refused subscription the error is returned and the client is dropped.
asio::awaitable<IpcResult<EventStream>> IpcClient::subscribe(IpcClient client) {
  auto answer = co_await client.call<nlohmann::json>("subscribe_events", nullptr);
  if (!answer) co_return util::Unexpected{std::move(answer).error()};
  // The service learns that nothing more will come on this connection; it
  // keeps writing events. A failure here means the peer is already gone,
  // which the first read of the stream will report.
  asio::error_code ignored;
  client.reader_.socket().shutdown(asio::socket_base::shutdown_send, ignored);
  co_return EventStream(std::move(client.reader_));
}

// ------------------------------------------------------------- EventStream

asio::awaitable<IpcResult<protocol::Event>> EventStream::next() {
  // Reads one line and decodes it as an event; at the end of the stream this yields
  // ConnectionClosed, and keeps doing so, because the reader stays at the end.
  auto text = co_await detail::read_message_line(reader_);
  if (!text) co_return util::Unexpected{std::move(text).error()};
  auto event = protocol::decode_event_line(*text);
  if (!event) co_return util::Unexpected{IpcError::json(std::move(event).error())};
  co_return std::move(event).value();
}

}  // namespace quillarn::ipc
