#include "kelvara_ide/updates/downloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/core/http_client.hpp"
#include "kelvara_ide/core/url_guard.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(downloader_log, "kelvara_ide.updates.downloader", QtInfoMsg)

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view PARTIAL_INFIX = ".partial";
constexpr int MAX_REDIRECTS = 5;

// A partial file older than this belongs to no download still running.
constexpr std::chrono::seconds STALE_PARTIAL_AGE{static_cast<int>(DEFAULT_TOTAL_TIMEOUT_SEC)};

const core::HttpClient& default_client() {
    static const core::HttpClient client({.user_agent = "KelvaraStudio-updater/1.0"});
    return client;
}

std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1000.0));
}

void unlink_quietly(const fs::path& path) noexcept {
    if (path.empty()) return;
    ::unlink(path.c_str());
}

bool same_digest(std::string_view a, std::string_view b) {
    return kelvara::core::ascii_equals_folded(a, b);
}

void require_download_url(const std::string& url) {
    std::optional<std::string> bad;
    try {
        bad = core::offending_scheme(url);
    } catch (const core::InvalidUrlError& error) {
        throw DownloadError(std::string("update URL is malformed (") + error.what() +
                            "): " + kelvara::core::repr(url));
    }
    if (bad) {
        throw DownloadError("update URL must use http or https (got " + *bad +
                            "): " + kelvara::core::repr(url));
    }
}

void check_cancel(const CancelEvent* cancel_event) {
    if (cancel_event != nullptr && cancel_event->is_set()) {
        throw DownloadCancelled("download cancelled by caller");
    }
}

void check_deadline(Clock::time_point deadline, const std::string& url) {
    if (Clock::now() > deadline) throw DownloadTimeout(url + ": total download timeout elapsed");
}

// Without an event sleeps the full span; with one, true when it was set.
bool wait_with_cancel(std::chrono::milliseconds span, const CancelEvent* cancel_event) {
    if (cancel_event == nullptr) {
        std::this_thread::sleep_for(span);
        return false;
    }
    return cancel_event->wait_for(span);
}

bool verify_existing(const fs::path& path, std::string_view expected) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    try {
        kelvara::core::Sha256 hash;
        std::string block(DOWNLOAD_CHUNK_BYTES, '\0');
        for (;;) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ::close(fd);
                return false;
            }
            if (got == 0) break;
            hash.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
        }
        ::close(fd);
        return same_digest(hash.hex(), expected);
    } catch (...) {
        ::close(fd);
        return false;
    }
}

// Leftovers of an earlier process's download of this digest.
void remove_stale_partials(const fs::path& cache_dir, const std::string& sha256) noexcept {
    const std::string prefix = sha256 + std::string(PARTIAL_INFIX);
    std::error_code error;
    fs::directory_iterator it(cache_dir, error);
    if (error) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code time_error;
        const auto changed = fs::last_write_time(it->path(), time_error);
        if (time_error || now - changed < STALE_PARTIAL_AGE) continue;
        unlink_quietly(it->path());
    }
}

std::string header_value(const core::HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (kelvara::core::ascii_lowered(key) == name) return value;
    }
    return {};
}

// `reference` (a Location header) read against the URL it answered.
std::string resolve_reference(const std::string& base, const std::string& reference) {
    const QUrl resolved =
        QUrl(QString::fromStdString(base)).resolved(QUrl(QString::fromStdString(reference)));
    return resolved.toString(QUrl::FullyEncoded).toStdString();
}

std::int64_t content_length(const core::HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (kelvara::core::ascii_lowered(name) != "content-length") continue;
        std::string_view text = value;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        if (text.empty()) return 0;
        std::int64_t out = 0;
        for (const char c : text) {
            if (c < '0' || c > '9' || out > (INT64_MAX - 9) / 10) {
                throw kelvara::core::ValueError("invalid Content-Length " +
                                                kelvara::core::repr(std::string(value)));
            }
            out = out * 10 + (c - '0');
        }
        return out;
    }
    return 0;
}

struct Attempt {
    const UpdateFile& file;
    const fs::path& cache_dir;
    const fs::path& final_path;
    const DownloadToCacheOptions& options;
    const core::HttpClient& client;
    Clock::time_point deadline;
    fs::path& partial_path;  // set once the attempt has created its file
};

// One attempt: streams the body into a new partial file, proves it, and
// renames it to the final name.
void download_once(const Attempt& a) {
    const std::string& url = a.file.url;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(a.deadline - Clock::now());
    if (left.count() <= 0) throw DownloadTimeout(url + ": total timeout elapsed before connecting");
    const auto socket_timeout = std::min(to_ms(a.options.timeout), left);
    // When the budget, not the socket time-out, bounds every wait, a timed-out
    // wait means the budget is spent, whatever the clock says a moment later.
    const bool budget_bounds_waits = left <= to_ms(a.options.timeout);

    kelvara::core::Sha256 digest;
    std::int64_t received = 0;
    std::int64_t total = 0;
    int fd = -1;
    struct CloseFd {
        int& fd;
        ~CloseFd() {
            if (fd >= 0) ::close(fd);
        }
    } close_fd{fd};

    core::HttpStreamSink sink;
    sink.on_head = [&](int, const core::HttpHeaders& headers) {
        total = content_length(headers);
        if (a.options.on_progress) a.options.on_progress(0, total);
        std::string pattern =
            (a.cache_dir / (a.file.sha256 + std::string(PARTIAL_INFIX) + "-XXXXXX")).string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw DownloadError("cannot create a partial file in " + a.cache_dir.string() + ": " +
                                std::strerror(errno));
        }
        a.partial_path = pattern;
        ::fchmod(fd, 0644);
    };
    sink.on_piece = [&](std::string_view piece) {
        check_cancel(a.options.cancel_event);
        check_deadline(a.deadline, url);
        received += static_cast<std::int64_t>(piece.size());
        if (received > a.file.size) {
            throw DownloadError(url + ": response exceeds declared size " +
                                std::to_string(a.file.size));
        }
        const char* data = piece.data();
        std::size_t rest = piece.size();
        while (rest > 0) {
            const ssize_t done = ::write(fd, data, rest);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) {
                throw DownloadError("cannot write " + a.partial_path.string() + ": " +
                                    std::strerror(errno));
            }
            data += done;
            rest -= static_cast<std::size_t>(done);
        }
        digest.update(piece);
        if (a.options.on_progress) a.options.on_progress(received, total);
    };

    core::HttpRequestOptions request;
    request.connect_timeout = socket_timeout;
    request.idle_timeout = socket_timeout;
    // One socket wait may outlast the deadline, never more.
    request.total_timeout = left + socket_timeout;
    request.max_body_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, a.file.size));
    if (a.options.cancel_event != nullptr) request.cancel = &a.options.cancel_event->flag();

    core::HttpFileReply reply;
    std::string request_url = ascii_safe_url(url);
    for (int hop = 0;; ++hop) {
        try {
            reply = a.client.get_streamed(request_url, sink, {}, request);
        } catch (const core::HttpAbortedError&) {
            check_cancel(a.options.cancel_event);
            throw;
        } catch (const core::HttpBodyTooLargeError&) {
            throw DownloadError(url + ": response exceeds declared size " +
                                std::to_string(a.file.size));
        } catch (const core::HttpTimeoutError&) {
            if (budget_bounds_waits)
                throw DownloadTimeout(url + ": total download timeout elapsed");
            check_deadline(a.deadline, url);
            throw;
        }
        if (reply.status < 300 || reply.status > 399) break;
        // Release files may sit behind a redirect; the digest, not the
        // address, is what proves them, so only the scheme is judged.
        const std::string location = header_value(reply.headers, "location");
        if (location.empty() || hop >= MAX_REDIRECTS) {
            throw DownloadError(
                "HTTP status " + std::to_string(reply.status) + " for " + url +
                (location.empty() ? " without a Location" : " after too many redirects"));
        }
        request_url = ascii_safe_url(resolve_reference(request_url, location));
        require_download_url(request_url);
        check_cancel(a.options.cancel_event);
        check_deadline(a.deadline, url);
    }
    if (reply.status < 200 || reply.status > 299) {
        throw DownloadError("HTTP status " + std::to_string(reply.status) + " for " + url);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        fd = -1;
        throw DownloadError("cannot write " + a.partial_path.string() + ": " +
                            std::strerror(errno));
    }
    fd = -1;
    const std::string actual = digest.hex();
    if (!same_digest(actual, a.file.sha256)) {
        unlink_quietly(a.partial_path);
        throw HashMismatchError("sha256 mismatch for " + url + ": got " + actual + ", expected " +
                                a.file.sha256);
    }
    if (::rename(a.partial_path.c_str(), a.final_path.c_str()) != 0) {
        throw DownloadError("cannot rename " + a.partial_path.string() + " to " +
                            a.final_path.string() + ": " + std::strerror(errno));
    }
    a.partial_path.clear();
    const int dir = ::open(a.cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool url_unreserved(unsigned char c, std::string_view safe) {
    return kelvara::core::is_ascii_letter(static_cast<char>(c)) ||
           kelvara::core::is_ascii_digit(static_cast<char>(c)) ||
           (c != 0 && safe.find(static_cast<char>(c)) != std::string_view::npos);
}

std::string percent_encode(std::string_view text, std::string_view safe) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (url_unreserved(c, safe)) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace

bool is_lower_hex_sha256(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 && kelvara::core::is_ascii_letter(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return kelvara::core::is_ascii_letter(c) || kelvara::core::is_ascii_digit(c) ||
                   c == '+' || c == '-' || c == '.';
        })) {
        parts.scheme = std::string(url.substr(0, colon));
        url.remove_prefix(colon + 1);
    }
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        const std::size_t end = url.find_first_of("/?#");
        parts.has_authority = true;
        parts.authority = std::string(url.substr(0, end));
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(url.substr(hash + 1));
        url = url.substr(0, hash);
    }
    if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
        parts.query = std::string(url.substr(question + 1));
        url = url.substr(0, question);
    }
    parts.path = std::string(url);
    return parts;
}

std::string join_url(const UrlParts& parts) {
    std::string out;
    if (!parts.scheme.empty()) out += parts.scheme + ":";
    if (parts.has_authority || !parts.authority.empty()) {
        out += "//" + parts.authority;
        if (!parts.path.empty() && parts.path.front() != '/') out += '/';
    }
    out += parts.path;
    if (!parts.query.empty()) out += "?" + parts.query;
    if (!parts.fragment.empty()) out += "#" + parts.fragment;
    return out;
}

std::string ascii_safe_url(std::string_view url) {
    UrlParts parts = split_url(url);
    parts.path = percent_encode(parts.path, URL_PATH_SAFE);
    parts.query = percent_encode(parts.query, URL_QUERY_SAFE);
    return join_url(parts);
}

fs::path download_to_cache(const UpdateFile& file, const fs::path& cache_dir,
                           const DownloadToCacheOptions& options) {
    fs::create_directories(cache_dir);
    // The digest becomes part of file names: nothing but 64 lower-case hex
    // digits may, whatever the record's source.
    if (!is_lower_hex_sha256(file.sha256)) {
        throw DownloadError("invalid sha256 " + kelvara::core::repr(file.sha256) +
                            " (need 64 lower-case hex chars) for " + file.url);
    }
    if (options.max_retries < 1) {
        throw kelvara::core::ValueError("max_retries must be at least 1");
    }
    const fs::path final_path = cache_dir / (file.sha256 + ".bin");
    if (verify_existing(final_path, file.sha256)) {
        qCDebug(downloader_log, "cache hit for %s (%s)", file.path.c_str(),
                file.sha256.substr(0, 12).c_str());
        if (options.on_progress) options.on_progress(file.size, file.size);
        return final_path;
    }
    remove_stale_partials(cache_dir, file.sha256);
    require_download_url(file.url);
    const core::HttpClient& client = options.client != nullptr ? *options.client : default_client();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(to_ms(options.total_timeout));

    std::exception_ptr last_failure;
    int attempts = 0;
    for (int attempt = 0; attempt < options.max_retries; ++attempt) {
        check_cancel(options.cancel_event);
        check_deadline(deadline, file.url);
        fs::path partial_path;
        ++attempts;
        try {
            download_once({.file = file,
                           .cache_dir = cache_dir,
                           .final_path = final_path,
                           .options = options,
                           .client = client,
                           .deadline = deadline,
                           .partial_path = partial_path});
            return final_path;
        } catch (const DownloadCancelled&) {
            unlink_quietly(partial_path);
            throw;
        } catch (const DownloadTimeout&) {
            unlink_quietly(partial_path);
            throw;
        } catch (const HashMismatchError&) {
            unlink_quietly(partial_path);
            throw;
        } catch (const DownloadError& error) {
            last_failure = std::current_exception();
            qCWarning(downloader_log, "download attempt %d/%d failed for %s: %s", attempt + 1,
                      options.max_retries, file.url.c_str(), error.what());
            unlink_quietly(partial_path);
        } catch (const core::HttpError& error) {
            last_failure = std::current_exception();
            qCWarning(downloader_log, "download attempt %d/%d failed for %s: %s", attempt + 1,
                      options.max_retries, file.url.c_str(), error.what());
            unlink_quietly(partial_path);
        } catch (...) {
            unlink_quietly(partial_path);
            throw;
        }
        if (attempt + 1 < options.max_retries) {
            const auto wait = std::chrono::milliseconds(1000LL << std::min(attempt, 20));
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            if (wait_with_cancel(std::min(wait, left), options.cancel_event)) {
                throw DownloadCancelled("cancelled during back-off before retry " +
                                        std::to_string(attempt + 2));
            }
        }
    }
    const DownloadError final_error("download failed after " + std::to_string(attempts) +
                                    " attempts: " + file.url);
    try {
        std::rethrow_exception(last_failure);
    } catch (...) {
        kelvara::core::throw_with_cause(final_error);
    }
}

void download_file_to_cache(const UpdateFile& file, const fs::path& cache_dir,
                            const ProgressCallback& on_progress, const CancelEvent* cancel_event) {
    download_to_cache(file, cache_dir, {.on_progress = on_progress, .cancel_event = cancel_event});
}

}  // namespace kelvara_ide::updates
