#pragma once
// Fetches one release file into the update download cache, proven by its
// SHA-256 while it streams in.
//
// The bytes go to a partial file of their own (<sha256>.partial-<unique>,
// created exclusively, so two downloads never write one file) and take the
// final name <sha256>.bin by one rename only after the digest matched; a
// half-written file never looks complete. A final file already there that
// still matches is returned without any network access. The digest is
// checked to be 64 hexadecimal digits at every use, before it ever becomes
// part of a file name.
//
// Each call makes up to `max_retries` attempts with growing waits (1 s, 2 s,
// 4 s ...) between them; every attempt writes the body from its first byte
// (no range requests); up to 5 redirects are followed, to http or https
// only. Two time limits: one bounds each socket wait, the
// other the whole call. A body longer than the declared size is refused
// before a byte past it is written. The cancel event is tested before every
// attempt and every piece of the body, and wakes the waits between attempts.
//
// Blocks its thread; no state between calls.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvara_ide/updates/download_types.hpp"
#include "kelvara_ide/updates/records.hpp"

namespace kelvara_ide::core {
class HttpClient;
}

namespace kelvara_ide::updates {

inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 65536;
inline constexpr double DEFAULT_TIMEOUT_SEC = 30.0;
inline constexpr int DEFAULT_MAX_RETRIES = 3;
inline constexpr double DEFAULT_TOTAL_TIMEOUT_SEC = 1800.0;
// Characters kept in a request URL's path (besides ASCII letters and
// digits); the query keeps "?" as well.
inline constexpr std::string_view URL_PATH_SAFE = "/%:@-._~!$&'()*+,;=";
inline constexpr std::string_view URL_QUERY_SAFE = "/%:@-._~!$&'()*+,;=?";

struct DownloadToCacheOptions {
    double timeout = DEFAULT_TIMEOUT_SEC;
    ProgressCallback on_progress = {};
    const CancelEvent* cancel_event = nullptr;
    int max_retries = DEFAULT_MAX_RETRIES;
    double total_timeout = DEFAULT_TOTAL_TIMEOUT_SEC;
    // The client to use; the studio's default one when null.
    const core::HttpClient* client = nullptr;
};

// Fetches `file` into `cache_dir` (created as needed) and returns the path
// of <sha256>.bin there. Throws HashMismatchError, DownloadCancelled,
// DownloadTimeout or DownloadError; an error creating the folder is the
// file system's, raised before anything else.
std::filesystem::path download_to_cache(const UpdateFile& file,
                                        const std::filesystem::path& cache_dir,
                                        const DownloadToCacheOptions& options = {});

// The applier's downloader, on download_to_cache with the defaults.
void download_file_to_cache(const UpdateFile& file, const std::filesystem::path& cache_dir,
                            const ProgressCallback& on_progress, const CancelEvent* cancel_event);

// True for exactly 64 lower-case hexadecimal digits.
bool is_lower_hex_sha256(std::string_view text) noexcept;

// A URL split by the generic syntax: scheme, authority, path, query and
// fragment (without their "://", "?" and "#"). `has_authority` tells
// "x:///p" from "x:/p".
struct UrlParts {
    std::string scheme;
    bool has_authority = false;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
};
UrlParts split_url(std::string_view url);
// Joined again; an empty query or fragment is written without its marker.
std::string join_url(const UrlParts& parts);

// The URL with its path and query percent-encoded down to ASCII (UTF-8
// bytes as %XX, upper-case hex), existing escapes kept; scheme, host and
// fragment unchanged.
std::string ascii_safe_url(std::string_view url);

}  // namespace kelvara_ide::updates
