#include "kelvara_ide/updates/remote.hpp"

#include <unicode/uchar.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/digest.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/http_client.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/core/url_guard.hpp"
#include "kelvara_ide/updates/downloader.hpp"
#include "kelvara_ide/updates/ed25519.hpp"
#include "kelvara_ide/updates/signing_key.hpp"
#include "kelvara_ide/version.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(remote_log, "kelvara_ide.updates.remote", QtInfoMsg)

using kelvara::core::Json;
using kelvara::core::kind_name;
using kelvara::core::repr;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_SEEN_FILE_BYTES = 65536;

const core::HttpClient& check_client() {
    static const core::HttpClient client({.user_agent = std::string(UPDATE_USER_AGENT)});
    return client;
}

std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, seconds) * 1000.0));
}

// The document's text as UTF-8: UTF-16 and UTF-32 (either byte order, with
// or without a byte-order mark) are told by the leading bytes, as JSON
// texts allow; bytes that are not text in that encoding are no JSON fault.
std::string document_text(std::string_view blob) {
    const auto b = [&](std::size_t i) {
        return i < blob.size() ? static_cast<unsigned char>(blob[i]) : 0x100;
    };
    std::optional<QStringConverter::Encoding> encoding;
    std::size_t skip = 0;
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
        encoding = QStringConverter::Utf32LE, skip = 4;
    } else if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
        encoding = QStringConverter::Utf32BE, skip = 4;
    } else if (b(0) == 0xFF && b(1) == 0xFE) {
        encoding = QStringConverter::Utf16LE, skip = 2;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        encoding = QStringConverter::Utf16BE, skip = 2;
    } else if (blob.size() >= 4 && b(0) == 0 && b(1) == 0 && b(2) == 0) {
        encoding = QStringConverter::Utf32BE;
    } else if (blob.size() >= 4 && b(1) == 0 && b(2) == 0 && b(3) == 0) {
        encoding = QStringConverter::Utf32LE;
    } else if (blob.size() >= 2 && b(0) == 0) {
        encoding = QStringConverter::Utf16BE;
    } else if (blob.size() >= 2 && b(1) == 0) {
        encoding = QStringConverter::Utf16LE;
    }
    if (!encoding) return std::string(blob);
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(
        QByteArrayView(blob.data() + skip, static_cast<qsizetype>(blob.size() - skip)));
    if (decoder.hasError()) {
        throw kelvara::core::ValueError("document bytes are not valid UTF-16 or UTF-32 text");
    }
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

const Json* lookup(const Json& d, std::string_view key) {
    if (!d.is_object()) return nullptr;
    const auto it = d.find(std::string(key));
    return it == d.end() ? nullptr : &*it;
}

// The string items of an optional array field, in order; other items dropped.
std::vector<std::string> string_items(const Json& manifest, std::string_view key) {
    const Json* value = lookup(manifest, key);
    if (value == nullptr) return {};
    if (!value->is_array()) {
        throw UpdateFetchError("manifest " + repr(key) + " must be a list, got " +
                               kind_name(*value));
    }
    std::vector<std::string> out;
    for (const Json& item : *value)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

bool is_unicode_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

std::optional<std::string> production_public_key(std::string_view hex) {
    const auto first = hex.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const SigningKey key = parse_signing_key(hex);
    if (key.state == SigningKeyState::usable) return key.bytes;
    return std::nullopt;
}

// Why a configured key cannot be used, in the words of the log line.
std::string key_fault(std::string_view hex) {
    const auto first = hex.find_first_not_of(" \t\r\n");
    hex = hex.substr(first, hex.find_last_not_of(" \t\r\n") - first + 1);
    const bool all_hex = hex.size() % 2 == 0 && std::all_of(hex.begin(), hex.end(), [](char c) {
                             return kelvara::core::is_ascii_digit(c) || (c >= 'a' && c <= 'f') ||
                                    (c >= 'A' && c <= 'F');
                         });
    return all_hex ? "PRODUCTION_PUBLIC_KEY_HEX must be 32 bytes (64 hex); ignoring"
                   : "PRODUCTION_PUBLIC_KEY_HEX is not valid hex; ignoring";
}

}  // namespace

// ---- documents ----------------------------------------------------------------------------------

Json parse_json(std::string_view blob, std::string_view kind) {
    const std::string text = document_text(blob);
    Json root;
    const auto problem = kelvara::core::read_json_text(
        text, {.max_depth = 512, .refuse_byte_order_mark = false, .require_utf8 = true}, root);
    if (problem) {
        if (problem->kind == kelvara::core::JsonProblem::Kind::not_utf8) {
            throw kelvara::core::ValueError(std::string(kind) +
                                            " is not UTF-8 text: " + problem->message());
        }
        kelvara::core::throw_for_json_problem(
            *problem, UpdateFetchError(std::string(kind) + " JSON decode failed: " +
                                       problem->reason + ": line " + std::to_string(problem->line) +
                                       " column " + std::to_string(problem->column) + " (char " +
                                       std::to_string(problem->offset) + ")"));
    }
    if (!root.is_object()) {
        throw UpdateFetchError(std::string(kind) + " root must be an object, got " +
                               kind_name(root));
    }
    return root;
}

std::string require_str(const Json& d, std::string_view key) {
    const Json* value = lookup(d, key);
    if (value == nullptr || !value->is_string()) {
        throw UpdateFetchError("missing or non-string field " + repr(key));
    }
    return value->get<std::string>();
}

std::int64_t require_int(const Json& d, std::string_view key) {
    const Json* value = lookup(d, key);
    const auto out = value == nullptr ? std::nullopt : kelvara::core::json_int64(*value);
    if (!out) throw UpdateFetchError("missing or non-integer field " + repr(key));
    return *out;
}

bool require_bool(const Json& d, std::string_view key) {
    const Json* value = lookup(d, key);
    if (value == nullptr || !value->is_boolean()) {
        throw UpdateFetchError("missing or non-bool field " + repr(key));
    }
    return value->get<bool>();
}

std::vector<Json> list_of_dicts(const Json& d, std::string_view key) {
    const Json* value = lookup(d, key);
    if (value == nullptr) return {};
    if (!value->is_array()) throw UpdateFetchError("field " + repr(key) + " must be a list");
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (!(*value)[i].is_object()) {
            throw UpdateFetchError("field " + repr(key) + "[" + std::to_string(i) +
                                   "] must be an object");
        }
    }
    return std::vector<Json>(value->begin(), value->end());
}

UpdateFile file_from_dict(const Json& d) {
    const std::string category_text = require_str(d, "category");
    const auto category = category_from_word(category_text);
    if (!category) throw UpdateFetchError("unknown file category " + repr(category_text));
    const std::string sha256 = kelvara::core::ascii_lowered(require_str(d, "sha256"));
    if (!is_lower_hex_sha256(sha256)) {
        throw UpdateFetchError("invalid sha256 " + repr(sha256) + " (need 64 hex chars)");
    }
    const std::int64_t size = require_int(d, "size");
    if (size < 0) throw UpdateFetchError("negative file size " + std::to_string(size));
    std::string url = require_str(d, "url");
    require_web_url(url);
    std::string path = require_str(d, "path");
    const bool restart_required = require_bool(d, "restart_required");
    return UpdateFile{.path = std::move(path),
                      .sha256 = sha256,
                      .size = size,
                      .url = std::move(url),
                      .category = *category,
                      .restart_required = restart_required};
}

std::vector<std::int64_t> parse_version(std::string_view v) {
    std::u32string text = kelvara::core::to_u32(v, kelvara::core::OnInvalidUtf8::replace);
    const auto not_space = [](char32_t cp) { return !is_unicode_white_space(cp); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find(U'.', start);
        const std::u32string_view chunk(text.data() + start,
                                        (dot == std::u32string::npos ? text.size() : dot) - start);
        std::int64_t value = 0;
        for (const char32_t cp : chunk) {
            if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) break;
            const int digit = u_charDigitValue(static_cast<UChar32>(cp));
            // Beyond any real release: held at the largest value.
            value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
        }
        out.push_back(value);
        if (dot == std::u32string::npos) break;
        start = dot + 1;
    }
    return out;
}

int compare_versions(std::string_view a, std::string_view b) {
    std::vector<std::int64_t> x = parse_version(a);
    std::vector<std::int64_t> y = parse_version(b);
    const std::size_t width = std::max(x.size(), y.size());
    x.resize(width, 0);
    y.resize(width, 0);
    return x < y ? -1 : (x == y ? 0 : 1);
}

void require_web_url(std::string_view url) {
    // The scheme check reads the URL as a browser does, past leading blanks
    // and control characters and without tabs or line breaks inside; the
    // fetch takes the text as it stands, so such a URL is refused rather than
    // judged in another form than the one fetched.
    const bool unclean = (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) ||
                         url.find_first_of("\t\r\n") != std::string_view::npos;
    if (unclean) {
        throw UpdateFetchError("malformed URL (white space or control characters): " + repr(url));
    }
    std::optional<std::string> bad;
    try {
        bad = core::offending_scheme(url);
    } catch (const core::InvalidUrlError& error) {
        throw UpdateFetchError(std::string("malformed URL (") + error.what() + "): " + repr(url));
    }
    if (bad) throw UpdateFetchError("URL must use http or https (got " + *bad + "): " + repr(url));
}

std::string append_sig_suffix(std::string_view url) {
    UrlParts parts = split_url(url);
    parts.scheme = kelvara::core::ascii_lowered(parts.scheme);
    if (parts.path.empty()) parts.path = "/";
    parts.path += ".sig";
    return join_url(parts);
}

UpdateManifest build_update_manifest(const Json& manifest, std::string_view current_version) {
    const std::string latest = require_str(manifest, "version");
    if (compare_versions(latest, current_version) <= 0) {
        return UpdateManifest{
            .available = false, .latest_version = latest, .signature_verified = true};
    }
    std::vector<UpdateFile> files;
    for (const Json& entry : list_of_dicts(manifest, "files"))
        files.push_back(file_from_dict(entry));
    std::vector<std::string> delete_paths = string_items(manifest, "delete");
    std::vector<std::string> managed_dirs = string_items(manifest, "managed_dirs");
    std::optional<std::string> notes_url;
    if (const Json* notes = lookup(manifest, "notes_url"); notes != nullptr && !notes->is_null()) {
        if (!notes->is_string()) throw UpdateFetchError("manifest 'notes_url' must be a string");
        const std::string text = notes->get<std::string>();
        const UrlParts parts = split_url(text);
        if (kelvara::core::ascii_lowered(parts.scheme) != "https" || parts.authority.empty()) {
            throw UpdateFetchError("manifest 'notes_url' must be an https URL (got " + repr(text) +
                                   ")");
        }
        notes_url = text;
    }
    return UpdateManifest{.available = true,
                          .latest_version = latest,
                          .notes_url = std::move(notes_url),
                          .files = std::move(files),
                          .delete_paths = std::move(delete_paths),
                          .managed_dirs = std::move(managed_dirs),
                          .signature_verified = true};
}

// ---- the newest release seen -------------------------------------------------------------------

std::optional<std::string> FileSeenReleaseStore::highest_seen() {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) {
            return std::nullopt;
        }
        const std::string bytes = kelvara::core::read_regular_file(path_, MAX_SEEN_FILE_BYTES);
        const Json root = kelvara::core::parse_json_text(bytes, {});
        const Json* value = lookup(root, "highest_version");
        if (value != nullptr && value->is_string()) return value->get<std::string>();
        qCWarning(remote_log, "update state %s holds no version; ignoring it",
                  path_.string().c_str());
    } catch (const std::exception& error) {
        qCWarning(remote_log, "failed to read update state %s: %s", path_.string().c_str(),
                  error.what());
    }
    return std::nullopt;
}

void FileSeenReleaseStore::remember(const std::string& version) {
    try {
        const Json root = {{"highest_version", version}};
        kelvara::core::write_text_atomic(path_, root.dump(2) + "\n");
    } catch (const std::exception& error) {
        qCWarning(remote_log, "failed to write update state %s: %s", path_.string().c_str(),
                  error.what());
    }
}

// ---- the providers -----------------------------------------------------------------------------

RemoteManifestProvider::RemoteManifestProvider(RemoteManifestProviderOptions options)
    : options_(std::move(options)) {
    if (options_.public_key.size() != 32) {
        throw kelvara::core::ValueError("public_key must be exactly 32 bytes");
    }
}

UpdateManifest RemoteManifestProvider::check() {
    try {
        return check_or_raise();
    } catch (const UpdateFetchError& error) {
        qCWarning(remote_log, "update check failed: %s", error.what());
    } catch (const std::exception& error) {
        qCCritical(remote_log, "unexpected error during update check: %s",
                   kelvara::core::repr_error(error).c_str());
    } catch (...) {
        qCCritical(remote_log, "unexpected error during update check");
    }
    return UpdateManifest{.available = false, .check_failed = true};
}

std::string RemoteManifestProvider::fetch(const std::string& url,
                                          Clock::time_point deadline) const {
    require_web_url(url);
    // Rounded up: a socket wait cut to the budget then ends past the deadline,
    // so a budget spent while waiting is always reported as the budget.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
        throw UpdateFetchError("update check timed out before fetching " + url);
    }
    const auto socket_timeout = std::min(to_ms(options_.timeout), remaining);
    core::HttpRequestOptions request;
    request.connect_timeout = socket_timeout;
    request.idle_timeout = socket_timeout;
    // A trickling server gets at most one socket wait past the deadline.
    request.total_timeout = remaining + socket_timeout;
    request.max_body_bytes = MAX_FETCH_BYTES;
    core::HttpReply reply;
    try {
        reply = check_client().get(ascii_safe_url(url), {}, request);
    } catch (const core::HttpBodyTooLargeError&) {
        throw UpdateFetchError("response from " + url + " exceeds " +
                               std::to_string(MAX_FETCH_BYTES) + " bytes");
    } catch (const core::HttpTimeoutError& error) {
        if (Clock::now() >= deadline) {
            throw UpdateFetchError("update check timed out reading " + url);
        }
        kelvara::core::throw_with_cause(
            UpdateFetchError("fetch failed for " + url + ": " + error.what()));
    } catch (const core::HttpError& error) {
        kelvara::core::throw_with_cause(
            UpdateFetchError("fetch failed for " + url + ": " + error.what()));
    }
    if (reply.status < 200 || reply.status > 299) {
        throw UpdateFetchError("fetch failed for " + url + ": HTTP Error " +
                               std::to_string(reply.status));
    }
    return std::move(reply.body);
}

UpdateManifest RemoteManifestProvider::check_or_raise() {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(to_ms(options_.total_timeout));
    const std::string& channel_url = options_.channel_url;
    const std::string channel_body = fetch(channel_url, deadline);
    const std::string channel_sig = fetch(append_sig_suffix(channel_url), deadline);
    if (!verify(options_.public_key, channel_body, channel_sig)) {
        throw UpdateFetchError("channel signature invalid: " + channel_url);
    }
    const Json channel = parse_json(channel_body, "channel");
    const std::string manifest_url = require_str(channel, "manifest_url");
    const std::string expected =
        kelvara::core::ascii_lowered(require_str(channel, "manifest_sha256"));

    const std::string manifest_body = fetch(manifest_url, deadline);
    const std::string manifest_sig = fetch(append_sig_suffix(manifest_url), deadline);
    const std::string actual = kelvara::core::sha256_hex(manifest_body);
    if (actual != expected) {
        throw UpdateFetchError("manifest sha256 mismatch: got " + actual + ", expected " +
                               expected);
    }
    if (!verify(options_.public_key, manifest_body, manifest_sig)) {
        throw UpdateFetchError("manifest signature invalid: " + manifest_url);
    }
    UpdateManifest answer =
        build_update_manifest(parse_json(manifest_body, "manifest"), options_.current_version);

    if (options_.seen) {
        const std::string& offered = *answer.latest_version;
        const std::optional<std::string> seen = options_.seen->highest_seen();
        if (seen && compare_versions(offered, *seen) < 0 &&
            compare_versions(*seen, options_.current_version) > 0) {
            throw UpdateFetchError("release channel offers version " + repr(offered) +
                                   ", older than version " + repr(*seen) +
                                   " it offered before; refusing a replayed channel");
        }
        if (!seen || compare_versions(offered, *seen) > 0) options_.seen->remember(offered);
    }
    return answer;
}

UpdateManifest MisconfiguredUpdateProvider::check() {
    qCWarning(remote_log, "update check failed: %s", reason_.c_str());
    return UpdateManifest{.available = false, .check_failed = true};
}

void register_remote_update_provider(bool packaged, std::string_view key_hex,
                                     const std::filesystem::path& data_dir) {
    if (!packaged) return;
    if (key_hex.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    const std::optional<std::string> key = production_public_key(key_hex);
    if (!key) {
        const std::string fault = key_fault(key_hex);
        qCWarning(remote_log, "%s", fault.c_str());
        // A packaged build that cannot check must say so at every check,
        // never answer "up to date".
        update_provider_registry().register_item(
            std::make_shared<MisconfiguredUpdateProvider>(
                "this build's update signing key is malformed, so updates cannot be checked"),
            {.as_default = true});
        return;
    }
    update_provider_registry().register_item(
        std::make_shared<RemoteManifestProvider>(RemoteManifestProviderOptions{
            .current_version = std::string(VERSION),
            .public_key = *key,
            .seen = std::make_shared<FileSeenReleaseStore>(data_dir /
                                                           std::string(SEEN_RELEASE_FILE_NAME)),
        }),
        {.as_default = true});
}

void register_remote_update_provider() {
    register_remote_update_provider(core::is_frozen(), configured_update_key_text(),
                                    core::portable_dir());
}

}  // namespace kelvara_ide::updates
