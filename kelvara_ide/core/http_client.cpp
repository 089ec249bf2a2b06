#include "kelvara_ide/core/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "kelvara/core/ascii.hpp"
#include "kelvara_ide/core/local_address.hpp"
#include "kelvara_ide/core/url_guard.hpp"

namespace kelvara_ide::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_ERROR_BODY_IN_FILE_MODE = 64u * 1024u;
// How often a running exchange looks at its cancel flag and deadlines.
constexpr int POLL_INTERVAL_MS = 25;

thread_local const std::atomic<bool>* scoped_cancel = nullptr;

bool cancelled(const HttpRequestOptions& options) {
    return (options.cancel != nullptr && options.cancel->load()) ||
           (scoped_cancel != nullptr && scoped_cancel->load());
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_token_char(char c) {
    if (kelvara::core::is_ascii_letter(c) || kelvara::core::is_ascii_digit(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

void check_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
        throw HttpRequestRefused("refused a request header with an invalid name");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        throw HttpRequestRefused("refused request header " + name +
                                 ": its value holds a line break or NUL");
    }
}

// Where the authority of an absolute URL stands, or npos.
std::string_view authority_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return {};
    rest.remove_prefix(2);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// Everything one exchange's callbacks share.
struct Transfer {
    const HttpRequestOptions* options = nullptr;
    HttpHeaders headers;
    std::string body;
    // File mode: the descriptor of the temporary file, -1 otherwise.
    int file = -1;
    bool file_mode = false;
    // Stream mode: where a 2xx body goes, and what its handlers threw.
    const HttpStreamSink* sink = nullptr;
    bool head_sent = false;
    std::exception_ptr sink_error = nullptr;
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    std::string error_body;
    long status = 0;
    bool status_known = false;
    CURL* easy = nullptr;
    bool too_large = false;
    bool aborted = false;
    bool peer_refused = false;
    bool write_failed = false;
    int write_errno = 0;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
};

bool status_is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (after a 1xx interim answer) starts afresh.
        t->headers.clear();
        return bytes;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return bytes;
}

bool write_all(int fd, const char* data, std::size_t bytes, int& error) {
    while (bytes > 0) {
        const ssize_t done = ::write(fd, data, bytes);
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += done;
        bytes -= static_cast<std::size_t>(done);
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!t->status_known) {
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
        t->status_known = true;
    }
    t->last_activity = Clock::now();
    if ((t->file_mode || t->sink != nullptr) && !status_is_success(t->status)) {
        const std::size_t room = MAX_ERROR_BODY_IN_FILE_MODE - t->error_body.size();
        t->error_body.append(data, std::min(room, bytes));
        return bytes;
    }
    if (t->received + bytes > t->options->max_body_bytes) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += bytes;
    if (t->sink != nullptr) {
        try {
            if (!t->head_sent) {
                t->head_sent = true;
                if (t->sink->on_head) t->sink->on_head(static_cast<int>(t->status), t->headers);
            }
            if (t->sink->on_piece) t->sink->on_piece(std::string_view(data, bytes));
        } catch (...) {
            t->sink_error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    } else if (t->file_mode) {
        if (!write_all(t->file, data, bytes, t->write_errno)) {
            t->write_failed = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->written += bytes;
    } else {
        t->body.append(data, bytes);
    }
    return bytes;
}

int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t,
                curl_off_t up_now) {
    auto* t = static_cast<Transfer*>(user);
    if (down_now != t->last_down || up_now != t->last_up) {
        t->last_down = down_now;
        t->last_up = up_now;
        t->last_activity = Clock::now();
    }
    if (cancelled(*t->options)) {
        t->aborted = true;
        return 1;
    }
    if (down_total > 0 && static_cast<std::uint64_t>(down_total) > t->options->max_body_bytes) {
        t->too_large = true;
        return 1;
    }
    if (t->options->progress) {
        HttpProgress progress{
            .received_bytes = static_cast<std::uint64_t>(down_now),
            .expected_bytes = down_total > 0 ? std::optional<std::uint64_t>(
                                                   static_cast<std::uint64_t>(down_total))
                                             : std::nullopt,
            .sent_bytes = static_cast<std::uint64_t>(up_now),
        };
        bool go_on = false;
        try {
            go_on = t->options->progress(progress);
        } catch (...) {
            go_on = false;
        }
        if (!go_on) {
            t->aborted = true;
            return 1;
        }
    }
    return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && t->options->local_peer_only &&
        !is_local_address(&address->addr, address->addrlen)) {
        t->peer_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void set(CURL* easy, CURLoption option, long value) { curl_easy_setopt(easy, option, value); }

std::string describe(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail != nullptr && detail[0] != '\0') {
        std::string extra(detail);
        while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
        text += " (" + extra + ")";
    }
    return text;
}

enum class Method { get, post };

struct Exchange {
    std::string_view url;
    const HttpHeaders* headers = nullptr;
    Method method = Method::get;
    std::string_view body = {};
};

// Runs one exchange into `t`; throws the client's errors.
void perform(const Exchange& exchange, const HttpRequestOptions& options,
             const std::string& user_agent, Transfer& t) {
    global_init();
    std::optional<std::string> scheme;
    try {
        scheme = offending_scheme(exchange.url);
    } catch (const InvalidUrlError& error) {
        throw HttpRequestRefused(std::string("refused a malformed URL: ") + error.what());
    }
    if (scheme) {
        throw HttpRequestRefused("refused to fetch a URL with scheme " + *scheme +
                                 " (only http and https are fetched)");
    }
    if (url_has_user_info(exchange.url)) {
        throw HttpRequestRefused("refused a URL that carries user information");
    }
    if (exchange.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos) {
        throw HttpRequestRefused("refused a URL holding white space or a line break");
    }
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    bool has_expect = false;
    for (const auto& [name, value] : *exchange.headers) {
        check_header(name, value);
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), kelvara::core::ascii_lower<char>);
        if (lower == "expect") has_expect = true;
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) throw HttpConnectionError("out of memory building the request");
        static_cast<void>(header_list.release());
        header_list.reset(grown);
    }
    if (!has_expect) {
        // No "100-continue" round trip for larger bodies.
        curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
        if (grown != nullptr) {
            static_cast<void>(header_list.release());
            header_list.reset(grown);
        }
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpConnectionError("could not start an HTTP exchange");
    CURL* e = easy.get();
    t.easy = e;
    t.options = &options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url(exchange.url);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(e, CURLOPT_FOLLOWLOCATION, 0L);
    set(e, CURLOPT_MAXREDIRS, 0L);
    set(e, CURLOPT_SSL_VERIFYPEER, 1L);
    set(e, CURLOPT_SSL_VERIFYHOST, 2L);
    set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(e, CURLOPT_NOSIGNAL, 1L);
    set(e, CURLOPT_FORBID_REUSE, 1L);
    set(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
    if (header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
    if (options.local_peer_only || !options.use_environment_proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    set(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    set(e, CURLOPT_CONNECTTIMEOUT_MS,
        std::max<long>(1, static_cast<long>(options.connect_timeout.count())));
    if (exchange.method == Method::post) {
        set(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, exchange.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(exchange.body.size()));
    } else {
        set(e, CURLOPT_HTTPGET, 1L);
    }

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) throw HttpConnectionError("could not start an HTTP exchange");
    curl_multi_add_handle(multi.get(), e);
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};

    const Clock::time_point start = Clock::now();
    t.last_activity = start;
    bool timed_out = false;
    std::string timeout_what;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(multi.get(), &running);
        if (code != CURLM_OK) {
            throw HttpConnectionError(std::string("HTTP exchange failed: ") +
                                      curl_multi_strerror(code));
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (cancelled(options)) {
            t.aborted = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        curl_off_t connected_at = 0;
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected_at);
        if (connected_at > 0 && now - t.last_activity > options.idle_timeout) {
            timed_out = true;
            timeout_what = "no data for " + std::to_string(options.idle_timeout.count()) + " ms";
            break;
        }
        if (options.total_timeout.count() > 0 && now - start > options.total_timeout) {
            timed_out = true;
            timeout_what =
                "not complete within " + std::to_string(options.total_timeout.count()) + " ms";
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, POLL_INTERVAL_MS, nullptr);
    }
    if (t.aborted) throw HttpAbortedError("the HTTP exchange was cancelled");
    if (timed_out) throw HttpTimeoutError("the HTTP exchange timed out: " + timeout_what);
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        throw HttpBodyTooLargeError("the answer's body is larger than " +
                                    std::to_string(options.max_body_bytes) + " bytes");
    }
    if (t.write_failed) {
        throw HttpFileError(std::string("could not write the download: ") +
                            std::strerror(t.write_errno));
    }
    switch (result) {
        case CURLE_OK:
            break;
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpTimeoutError("the HTTP exchange timed out: " +
                                   describe(result, error_buffer));
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw HttpRequestRefused("refused: " + describe(result, error_buffer));
        case CURLE_COULDNT_CONNECT:
            if (t.peer_refused) {
                throw HttpPeerNotLocalError(
                    "refused to connect: the host name does not lead to a local address");
            }
            [[fallthrough]];
        default:
            throw HttpConnectionError(describe(result, error_buffer));
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.status);
}

// A new, exclusively created temporary file beside `destination`.
std::pair<int, std::filesystem::path> make_temp_beside(const std::filesystem::path& destination) {
    const std::filesystem::path folder =
        destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            folder / (".download-" + std::to_string(random() % 1000000000000ull) + ".tmp");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return {fd, candidate};
        if (errno != EEXIST) {
            throw HttpFileError("could not create a file in " + folder.string() + ": " +
                                std::strerror(errno));
        }
    }
    throw HttpFileError("could not create a temporary file in " + folder.string());
}

}  // namespace

HttpCancelScope::HttpCancelScope(const std::atomic<bool>& flag) : previous_(scoped_cancel) {
    scoped_cancel = &flag;
}
HttpCancelScope::~HttpCancelScope() { scoped_cancel = previous_; }

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

HttpReply HttpClient::post(std::string_view url, const HttpHeaders& headers, std::string_view body,
                           const HttpRequestOptions& options) const {
    Transfer t;
    perform({.url = url, .headers = &headers, .method = Method::post, .body = body}, options,
            options_.user_agent, t);
    return {.status = static_cast<int>(t.status),
            .headers = std::move(t.headers),
            .body = std::move(t.body)};
}

HttpReply HttpClient::get(std::string_view url, const HttpHeaders& headers,
                          const HttpRequestOptions& options) const {
    Transfer t;
    perform({.url = url, .headers = &headers, .method = Method::get}, options, options_.user_agent,
            t);
    return {.status = static_cast<int>(t.status),
            .headers = std::move(t.headers),
            .body = std::move(t.body)};
}

HttpFileReply HttpClient::get_to_file(std::string_view url,
                                      const std::filesystem::path& destination,
                                      const HttpHeaders& headers,
                                      const HttpRequestOptions& options) const {
    auto [fd, temp] = make_temp_beside(destination);
    struct Cleanup {
        int fd;
        std::filesystem::path path;
        bool keep = false;
        ~Cleanup() {
            if (fd >= 0) ::close(fd);
            if (!keep) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
        }
    } cleanup{fd, temp};
    Transfer t;
    t.file_mode = true;
    t.file = fd;
    perform({.url = url, .headers = &headers, .method = Method::get}, options, options_.user_agent,
            t);
    HttpFileReply reply{.status = static_cast<int>(t.status), .headers = std::move(t.headers)};
    if (!status_is_success(t.status)) {
        reply.error_body = std::move(t.error_body);
        return reply;
    }
    if (::fsync(fd) != 0) {
        throw HttpFileError(std::string("could not sync the download: ") + std::strerror(errno));
    }
    const int closed = ::close(fd);
    cleanup.fd = -1;
    if (closed != 0) {
        throw HttpFileError(std::string("could not close the download: ") + std::strerror(errno));
    }
    std::error_code error;
    std::filesystem::rename(temp, destination, error);
    if (error) {
        throw HttpFileError("could not move the download to " + destination.string() + ": " +
                            error.message());
    }
    cleanup.keep = true;
    reply.bytes_written = t.written;
    return reply;
}

HttpFileReply HttpClient::get_streamed(std::string_view url, const HttpStreamSink& sink,
                                       const HttpHeaders& headers,
                                       const HttpRequestOptions& options) const {
    Transfer t;
    t.sink = &sink;
    try {
        perform({.url = url, .headers = &headers, .method = Method::get}, options,
                options_.user_agent, t);
    } catch (...) {
        if (t.sink_error) std::rethrow_exception(t.sink_error);
        throw;
    }
    if (t.sink_error) std::rethrow_exception(t.sink_error);
    HttpFileReply reply{.status = static_cast<int>(t.status), .headers = std::move(t.headers)};
    if (!status_is_success(t.status)) {
        reply.error_body = std::move(t.error_body);
        return reply;
    }
    if (!t.head_sent && sink.on_head) sink.on_head(reply.status, reply.headers);
    reply.bytes_written = t.received;
    return reply;
}

std::string url_host(std::string_view url) {
    std::string_view netloc = authority_of(url);
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    std::string_view host;
    if (const std::size_t open = netloc.find('['); open != std::string_view::npos) {
        const std::size_t close = netloc.find(']', open);
        host = netloc.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    } else {
        host = netloc.substr(0, netloc.find(':'));
    }
    std::string out(host);
    const std::size_t zone = out.find('%');
    std::transform(
        out.begin(),
        zone == std::string::npos ? out.end() : out.begin() + static_cast<std::ptrdiff_t>(zone),
        out.begin(), kelvara::core::ascii_lower<char>);
    return out;
}

bool url_has_user_info(std::string_view url) {
    return authority_of(url).find('@') != std::string_view::npos;
}

}  // namespace kelvara_ide::core
