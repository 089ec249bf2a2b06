#pragma once
// Carries one in-app update from a signed manifest into the program folder:
// plan it, fetch every planned file into the download cache
// (.updates/cache/<sha256>.bin) one after the other, then replace in place
// each file the running studio does not hold loaded ("data", "template" and
// "updater" files without restart_required). Everything else, and the
// plan's deletions, is handed back for the updater program, which swaps it
// after the studio has exited.
//
// A target only ever changes by the rename of a verified staging copy
// <dest>.new, so a crash leaves it untouched or wholly replaced. The swap
// loop runs under the installation's update lock (lock.hpp). No Qt widgets;
// every method runs on the calling thread (the download worker's).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara_ide/updates/download_types.hpp"
#include "kelvara_ide/updates/plan.hpp"
#include "kelvara_ide/updates/records.hpp"

namespace kelvara_ide::updates {

struct ApplyResult {
    std::vector<std::string> applied = {};
    std::vector<UpdateFile> pending_binary = {};
    std::vector<std::string> pending_delete = {};
    std::vector<std::pair<std::string, std::string>> errors = {};  // (path, message)

    bool needs_restart() const { return !pending_binary.empty() || !pending_delete.empty(); }
    bool ok() const { return errors.empty(); }
};

using FileStartedCallback =
    std::function<void(std::size_t index, std::size_t total, const UpdateFile& file)>;

// Fetches one file into `cache_dir` as <sha256>.bin, verified, creating the
// folder as needed; returns at once when a matching copy is there already.
// Throws DownloadCancelled or another DownloadError.
using CacheDownloader =
    std::function<void(const UpdateFile& file, const std::filesystem::path& cache_dir,
                       const ProgressCallback& on_progress, const CancelEvent* cancel_event)>;

struct UpdateApplierOptions {
    std::filesystem::path portable_dir;
    // Default: .updates/cache in the program folder.
    std::optional<std::filesystem::path> cache_dir = std::nullopt;
    // The file download client; without one, download_file_to_cache
    // (downloader.hpp) with its defaults.
    CacheDownloader downloader = {};
};

class UpdateApplier {
  public:
    // Touches no file.
    explicit UpdateApplier(UpdateApplierOptions options);

    const std::filesystem::path& cache_dir() const noexcept { return cache_dir_; }

    // UpdateIntegrityError "refusing update: manifest is not
    // signature-verified" for a manifest that asks for any change without
    // being verified; otherwise compute_plan against the program folder.
    UpdatePlan plan(const UpdateManifest& manifest) const;

    // Fetches every planned file in order; DownloadCancelled "cancelled
    // before file i/n" when the event is set as a file is due; any download
    // failure passes through and stops the rest.
    void download(const UpdatePlan& plan, const FileStartedCallback& on_file_started = {},
                  const ProgressCallback& on_bytes = {},
                  const CancelEvent* cancel_event = nullptr) const;

    // Installs the hot-swappable files under the update lock (UpdateBusyError
    // when another process holds it) and reports the rest. One file's failure
    // is an entry of `errors`, never an exception. The cancel event, tested
    // before each file, ends the loop with what was done so far.
    ApplyResult apply_hot_swappable(const UpdatePlan& plan,
                                    const CancelEvent* cancel_event = nullptr) const;

    // Removes the cache folder, then .updates when left empty; never throws.
    void discard_cache() const noexcept;

  private:
    std::filesystem::path portable_dir_;
    std::filesystem::path cache_dir_;
    CacheDownloader downloader_;
};

}  // namespace kelvara_ide::updates
