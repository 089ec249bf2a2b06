#pragma once
// The studio's one HTTP client (chat completions, model and update
// downloads), on libcurl. Every exchange is one request on a fresh
// connection with the same safe conduct:
// - only http and https, never a redirect (a 3xx answer is returned as it
//   came, so nothing is sent a second time to any address);
// - TLS certificates and host names are always verified against the
//   system's roots;
// - explicit time-outs: for connecting, for a silence while waiting or
//   reading, and optionally for the whole exchange;
// - the body is capped (an answer over the cap fails, it is never cut);
// - a progress callback can abort, and a cancel flag stops a running
//   exchange within a few tens of milliseconds, from any thread;
// - header names and values with CR, LF or NUL, and URLs with user
//   information, are refused before anything is sent;
// - on request, the connection goes only to a local address (loopback,
//   private, link-local: judged on the address the socket connects to, after
//   name resolution) with every proxy bypassed, for cleartext traffic that
//   must not leave the machine's own network.
//
// A call blocks its thread; the client holds no state between calls and may
// serve calls on several threads at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::core {

// Header lines in the order they are sent or were received.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The root of the client's failures.
class HttpError : public virtual kelvara::core::Error {
  public:
    explicit HttpError(std::string message) : kelvara::core::Error(std::move(message)) {}

  protected:
    HttpError() : kelvara::core::Error(std::string()) {}
};

#define KELVARA_IDE_HTTP_ERROR(Name, Base)                                               \
    class Name : public virtual Base {                                                   \
      public:                                                                            \
        explicit Name(std::string message) : kelvara::core::Error(std::move(message)) {} \
                                                                                         \
      protected:                                                                         \
        Name() : kelvara::core::Error(std::string()) {}                                  \
    }

// Refused before anything was sent (scheme, user information, header bytes).
KELVARA_IDE_HTTP_ERROR(HttpRequestRefused, HttpError);
// No answer in time: connecting, a silence, or the whole exchange.
KELVARA_IDE_HTTP_ERROR(HttpTimeoutError, HttpError);
// No (complete) answer: name not resolved, connection refused or reset, TLS
// handshake or certificate failure, a body cut short.
KELVARA_IDE_HTTP_ERROR(HttpConnectionError, HttpError);
// Only local addresses were allowed and the name led elsewhere.
KELVARA_IDE_HTTP_ERROR(HttpPeerNotLocalError, HttpConnectionError);
// The answer's body is larger than the cap.
KELVARA_IDE_HTTP_ERROR(HttpBodyTooLargeError, HttpError);
// Stopped by the progress callback or the cancel flag.
KELVARA_IDE_HTTP_ERROR(HttpAbortedError, HttpError);
// The downloaded file could not be written.
KELVARA_IDE_HTTP_ERROR(HttpFileError, HttpError);

#undef KELVARA_IDE_HTTP_ERROR

// How far an exchange has come; `expected_bytes` is absent while the
// answer's length is unknown.
struct HttpProgress {
    std::uint64_t received_bytes = 0;
    std::optional<std::uint64_t> expected_bytes = std::nullopt;
    std::uint64_t sent_bytes = 0;
};

// Called on the calling thread while the exchange runs; false aborts it.
using HttpProgressCallback = std::function<bool(const HttpProgress&)>;

inline constexpr std::uint64_t DEFAULT_MAX_BODY_BYTES = 8u * 1024u * 1024u;

struct HttpRequestOptions {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    // Longest wait without a byte moving, once connected.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
    // The whole exchange; zero: no bound beyond the two above.
    std::chrono::milliseconds total_timeout = std::chrono::milliseconds(0);
    std::uint64_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    HttpProgressCallback progress = {};
    // Set from any thread to stop the exchange (HttpAbortedError).
    const std::atomic<bool>* cancel = nullptr;
    // Connect only to local addresses, bypassing every proxy.
    bool local_peer_only = false;
    // Off: no proxy at all, whatever the environment says.
    bool use_environment_proxy = true;
};

struct HttpReply {
    int status = 0;
    HttpHeaders headers = {};
    std::string body = {};
};

struct HttpFileReply {
    int status = 0;
    HttpHeaders headers = {};
    // Bytes written to the destination (zero when the status was not 2xx).
    std::uint64_t bytes_written = 0;
    // The body of an answer outside 2xx, at most 64 KiB of it.
    std::string error_body = {};
};

// Where get_streamed hands a 2xx answer as it arrives. Either may throw: the
// exchange then stops and get_streamed throws that exception.
struct HttpStreamSink {
    // Once, before the first piece of the body (or, for an empty body, when
    // the answer is complete): the status and the answer's headers.
    std::function<void(int status, const HttpHeaders& headers)> on_head = {};
    // Each piece of the body as it arrives (whatever one read delivered, at
    // most 16 KiB), undecoded.
    std::function<void(std::string_view piece)> on_piece = {};
};

// While it lives, every exchange that its thread runs also stops when `flag`
// is set, as if the flag were the exchange's own cancel flag. For code that
// cannot pass options down (a provider behind a fixed interface); scopes
// nest, the innermost one counts.
class HttpCancelScope {
  public:
    explicit HttpCancelScope(const std::atomic<bool>& flag);
    ~HttpCancelScope();
    HttpCancelScope(const HttpCancelScope&) = delete;
    HttpCancelScope& operator=(const HttpCancelScope&) = delete;

  private:
    const std::atomic<bool>* previous_;
};

class HttpClient {
  public:
    struct Options {
        std::string user_agent = "Kelvara";
    };

    HttpClient();
    explicit HttpClient(Options options);

    // One POST; returns the answer for every status the server gave.
    HttpReply post(std::string_view url, const HttpHeaders& headers, std::string_view body,
                   const HttpRequestOptions& options = {}) const;

    // One GET into memory.
    HttpReply get(std::string_view url, const HttpHeaders& headers = {},
                  const HttpRequestOptions& options = {}) const;

    // One GET whose 2xx body goes to `destination`: written to a new
    // temporary file beside it, synced, and renamed over it only when the
    // whole body arrived. On any failure, or a status outside 2xx, the
    // destination is untouched and no temporary file is left.
    HttpFileReply get_to_file(std::string_view url, const std::filesystem::path& destination,
                              const HttpHeaders& headers = {},
                              const HttpRequestOptions& options = {}) const;

    // One GET whose 2xx body is handed to `sink` piece by piece, never held
    // whole. An answer outside 2xx reaches no sink; its status, headers and
    // at most 64 KiB of its body are returned.
    HttpFileReply get_streamed(std::string_view url, const HttpStreamSink& sink,
                               const HttpHeaders& headers = {},
                               const HttpRequestOptions& options = {}) const;

  private:
    Options options_;
};

// The lower-cased host of an absolute URL ("" when it has none), without
// user information, port or IPv6 brackets.
std::string url_host(std::string_view url);

// Whether the URL's authority carries user information ("user@host").
bool url_has_user_info(std::string_view url);

}  // namespace kelvara_ide::core
