#pragma once
// The signed update check against the maker's release server, and the
// reader of its two documents.
//
// One check: fetch the channel document and its detached signature (the
// same URL with ".sig" appended to the path), verify the signature over the
// exact bytes received with the build's public key, read from the channel
// the manifest's URL and SHA-256, fetch the manifest and its signature,
// compare the pinned digest, verify the signature, and only then read the
// manifest into an UpdateManifest. Nothing of a document is interpreted
// before it is authenticated. At most four GETs, one at a time, under one
// time budget; every body is capped at 4 MiB.
//
// A channel that verifies but names an older release than one this
// installation has already been offered is refused as replayed: the highest
// release version seen is kept in a small state file in the data folder, so
// an attacker who captured an old signed channel cannot hide a newer release.
//
// Reading is strict and fails fast: the first broken rule ends the check
// with one UpdateFetchError, which check() turns into a logged warning and a
// failed answer. check() never throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara_ide/updates/providers.hpp"
#include "kelvara_ide/updates/records.hpp"

namespace kelvara_ide::updates {

// A check that cannot complete; never escapes RemoteManifestProvider::check.
class UpdateFetchError : public virtual kelvara::core::Error {
  public:
    explicit UpdateFetchError(std::string message) : kelvara::core::Error(std::move(message)) {}
};

inline constexpr std::string_view DEFAULT_CHANNEL_URL =
    "https://updates.kelvara.org/channels/stable.json";
// Bound of one socket wait of a check, and of the whole check.
inline constexpr double DEFAULT_CHECK_TIMEOUT_SEC = 10.0;
inline constexpr double DEFAULT_CHECK_TOTAL_TIMEOUT_SEC = 30.0;
inline constexpr std::uint64_t MAX_FETCH_BYTES = 4194304;
inline constexpr std::string_view UPDATE_USER_AGENT = "KelvaraStudio-updater/1.0";
// The file, in the data folder, that remembers the newest release offered.
inline constexpr std::string_view SEEN_RELEASE_FILE_NAME = "update_seen.json";

// ---- document reading (pure; any thread) ----------------------------------------------------

// The root object of one document's bytes; `kind` is "channel" or
// "manifest". UTF-8 unless the leading bytes show UTF-16 or UTF-32; a UTF-8
// byte-order mark is skipped; a repeated key counts with its last value.
kelvara::core::Json parse_json(std::string_view blob, std::string_view kind);
std::string require_str(const kelvara::core::Json& d, std::string_view key);
std::int64_t require_int(const kelvara::core::Json& d, std::string_view key);
bool require_bool(const kelvara::core::Json& d, std::string_view key);
// The array at `key` (absent: empty), each item checked to be an object
// before any is read.
std::vector<kelvara::core::Json> list_of_dicts(const kelvara::core::Json& d, std::string_view key);
UpdateFile file_from_dict(const kelvara::core::Json& d);
// A version as comparable numbers: each dot-separated chunk's leading
// decimal digits (0 when none); surrounding white space ignored.
std::vector<std::int64_t> parse_version(std::string_view v);
// Negative, zero or positive as `a` is older than, equal to or newer than
// `b`, the shorter padded with zeros (1.2 equals 1.2.0).
int compare_versions(std::string_view a, std::string_view b);
// UpdateFetchError "URL must use http or https (got <scheme>): <url>".
void require_web_url(std::string_view url);
// The signature's URL: ".sig" appended to the path, query and fragment kept.
std::string append_sig_suffix(std::string_view url);
// The manifest's answer against `current_version` (only for a manifest
// whose digest and signature verified).
UpdateManifest build_update_manifest(const kelvara::core::Json& manifest,
                                     std::string_view current_version);

// ---- the newest release seen -------------------------------------------------------------------

class SeenReleaseStore {
  public:
    virtual ~SeenReleaseStore() = default;
    // The newest release version offered so far, or absent.
    virtual std::optional<std::string> highest_seen() = 0;
    virtual void remember(const std::string& version) = 0;
};

// Keeps the version in a JSON file ({"highest_version": "..."}), written
// atomically. A missing, unreadable or malformed file reads as nothing (with
// a warning unless missing); a failed write is logged. Never throws.
class FileSeenReleaseStore final : public SeenReleaseStore {
  public:
    explicit FileSeenReleaseStore(std::filesystem::path path) : path_(std::move(path)) {}
    std::optional<std::string> highest_seen() override;
    void remember(const std::string& version) override;

  private:
    std::filesystem::path path_;
};

// ---- the providers -----------------------------------------------------------------------------

struct RemoteManifestProviderOptions {
    std::string current_version;
    std::string public_key;  // the 32 raw bytes
    std::string channel_url = std::string(DEFAULT_CHANNEL_URL);
    double timeout = DEFAULT_CHECK_TIMEOUT_SEC;
    double total_timeout = DEFAULT_CHECK_TOTAL_TIMEOUT_SEC;
    // Absent: no replay protection (tests of the documents alone).
    std::shared_ptr<SeenReleaseStore> seen = nullptr;
};

class RemoteManifestProvider final : public UpdateProvider {
  public:
    // ValueError "public_key must be exactly 32 bytes" for another length.
    explicit RemoteManifestProvider(RemoteManifestProviderOptions options);

    std::string name() const override { return "remote"; }
    UpdateManifest check() override;
    // The answer of a completed check; UpdateFetchError or another error.
    UpdateManifest check_or_raise();

  private:
    std::string fetch(const std::string& url, std::chrono::steady_clock::time_point deadline) const;

    RemoteManifestProviderOptions options_;
};

// Stands in for the signed check in a packaged build whose configured key is
// malformed: every check fails visibly (never "up to date") and says why.
class MisconfiguredUpdateProvider final : public UpdateProvider {
  public:
    explicit MisconfiguredUpdateProvider(std::string reason) : reason_(std::move(reason)) {}
    std::string name() const override { return "remote"; }
    UpdateManifest check() override;

  private:
    std::string reason_;
};

// The signed provider's registration: nothing in a development run or
// without a key; with a malformed key the misconfigured provider (and a
// warning); with a usable one a RemoteManifestProvider for this version,
// its replay state in `data_dir`. Both become the default.
void register_remote_update_provider(bool packaged, std::string_view key_hex,
                                     const std::filesystem::path& data_dir);
// The same for this process: is_frozen, the build's key, portable_dir.
void register_remote_update_provider();

}  // namespace kelvara_ide::updates
