#pragma once

// The socket client: one Unix-domain stream connection to the service,
// carrying one JSON value per line in each direction.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <nlohmann/json.hpp>

#include "quillarn/protocol/commands.hpp"
#include "quillarn/protocol/decode.hpp"
#include "quillarn/protocol/events.hpp"
#include "quillarn/protocol/types.hpp"
#include "quillarn/util/error.hpp"
#include "quillarn/util/result.hpp"

namespace quillarn::ipc {

using protocol::LaunchOutcome;

// Every failure of the client, in one of five kinds.
class IpcError {
public:
  enum class Kind { Io, Json, ConnectionClosed, InvalidMessage, ServerError };

  static IpcError io(std::error_code code);
  // An I/O error without an operating-system code, such as
  // "stream did not contain valid UTF-8".
  static IpcError io(std::string text);
  static IpcError json(util::Error inner);
  static IpcError connection_closed();
  static IpcError invalid_message(std::string text);
  static IpcError server_error(std::string message);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // "IO error: ...", "JSON error: ...", "Connection closed",
  // "Invalid message: ...", "Server error: ...".
  [[nodiscard]] std::string what() const;
  // Io(...), Json(...), ConnectionClosed, InvalidMessage("..."), ServerError("...").
  [[nodiscard]] std::string debug() const;
  // The inner error of Io and Json; the text of InvalidMessage and
  // ServerError.
  [[nodiscard]] const util::Error& inner() const noexcept { return inner_; }
  // As a general error: the display text, with the inner error of Io and
  // Json as its cause.
  [[nodiscard]] util::Error to_error() const;

private:
  IpcError(Kind kind, util::Error inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  util::Error inner_;
};

template <class T>
using IpcResult = util::Result<T, IpcError>;

// Reads newline-ended lines through a buffer of 8192 bytes, so that a small
// line costs one read and a long one is assembled from several.
class LineReader {
public:
  static constexpr std::size_t kBufferSize = 8192;
  // The longest line taken, line feed not counted. A service that never
  // ends its line would otherwise grow the line until memory runs out. The
  // cap is far above anything the service sends (a snapshot of thousands
  // of entries is a few megabytes), so that no honest message is ever
  // refused, and low enough that the launcher never holds more than a few
  // times this much for one line.
  static constexpr std::size_t kMaxLineSize = 16 * 1024 * 1024;
  using Socket = asio::local::stream_protocol::socket;

  explicit LineReader(Socket socket) : socket_(std::move(socket)) {}

  // The bytes up to and including the next line feed, or up to the end of
  // the stream; an empty string at the end of the stream, and on every call
  // after it. Bytes past the line feed stay buffered for the next call. A
  // line longer than kMaxLineSize is std::errc::message_size as soon as its
  // bytes pass the cap, without waiting for its end; the reader is of no
  // further use then.
  asio::awaitable<util::Result<std::string, std::error_code>> read_line();

  Socket& socket() noexcept { return socket_; }

private:
  Socket socket_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Once the end of the stream is read it is not read again: Asio's reactor
  // would wait for a readiness edge that an ended stream never gives again.
  bool at_end_ = false;
};

class EventStream;

namespace detail {
// One line from the reader, checked and trimmed: Io on a failed read or
// bytes that aren't UTF-8, ConnectionClosed at the end of the stream before
// any byte. The text is trimmed of surrounding white space.
asio::awaitable<IpcResult<std::string>> read_message_line(LineReader& reader);
}  // namespace detail

// One open connection in request/response mode. One request is in flight at
// a time: a call writes its request, then reads exactly one line as the
// answer.
class IpcClient {
public:
  static asio::awaitable<IpcResult<IpcClient>> connect(std::filesystem::path path);

  IpcClient(IpcClient&&) noexcept = default;
  IpcClient& operator=(IpcClient&&) noexcept = default;

  // Sends one request and returns the response as it came, "ok" or "err".
  asio::awaitable<IpcResult<protocol::Response>> call_raw(std::string_view method, nlohmann::json params);
  // call_raw, then an "err" result becomes ServerError and the "ok" value
  // is decoded as T (Json when it doesn't decode).
  template <class T>
  asio::awaitable<IpcResult<T>> call(std::string_view method, nlohmann::json params);

  asio::awaitable<IpcResult<protocol::ServiceStateSnapshot>> service_state();
  asio::awaitable<IpcResult<LaunchOutcome>> launch(const util::EntryId& entry_id);
  asio::awaitable<IpcResult<nlohmann::json>> stop_current(protocol::StopMode mode);
  asio::awaitable<IpcResult<protocol::VolumeInfo>> volume_up(std::uint8_t step);
  asio::awaitable<IpcResult<protocol::VolumeInfo>> volume_down(std::uint8_t step);
  asio::awaitable<IpcResult<protocol::VolumeInfo>> toggle_mute();
  asio::awaitable<IpcResult<protocol::BrightnessInfo>> brightness_up(std::uint8_t step);
  asio::awaitable<IpcResult<protocol::BrightnessInfo>> brightness_down(std::uint8_t step);

  // Consumes the client, success or not: sends "subscribe_events", and on
  // an "ok" answer shuts down the sending direction and hands the reader,
  // with whatever it has buffered, to the event stream.
  static asio::awaitable<IpcResult<EventStream>> subscribe(IpcClient client);

private:
  explicit IpcClient(LineReader::Socket socket);

  LineReader reader_;
  std::uint64_t next_request_id_ = 1;
};

template <class T>
asio::awaitable<IpcResult<T>> IpcClient::call(std::string_view method, nlohmann::json params) {
  auto response = co_await call_raw(method, std::move(params));
  if (!response) co_return util::Unexpected{std::move(response).error()};
  if (auto* err = std::get_if<protocol::ErrorInfo>(&response->result)) {
    co_return util::Unexpected{IpcError::server_error(std::move(err->message))};
  }
  auto& ok = std::get<protocol::ResponseOk>(response->result);
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    co_return std::move(ok.value);
  } else {
    auto decoded = protocol::decode<T>(ok.value);
    if (!decoded) co_return util::Unexpected{IpcError::json(std::move(decoded).error())};
    co_return std::move(decoded).value();
  }
}

// A connection after subscribing: events from the service, one per line.
class EventStream {
public:
  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&&) noexcept = default;

  asio::awaitable<IpcResult<protocol::Event>> next();

private:
  friend class IpcClient;
  explicit EventStream(LineReader reader) : reader_(std::move(reader)) {}
  LineReader reader_;
};

}  // namespace quillarn::ipc
