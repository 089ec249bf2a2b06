#include "kelvara_ide/app/app.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <string>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/ui/start.hpp"
#include "kelvara_ide/updates/boot_clean.hpp"
#include "kelvara_ide/updates/pending.hpp"
#include "kelvara_ide/updates/restart.hpp"

namespace kelvara_ide::app {
namespace {

Q_LOGGING_CATEGORY(app_log, "kelvara_ide.app", QtInfoMsg)

std::filesystem::path program_folder(const EntryOptions& options) {
    return options.portable_dir ? *options.portable_dir : core::portable_dir();
}

}  // namespace

std::int64_t current_process_id() {
    // Static: answers before any application object exists.
    return static_cast<std::int64_t>(QCoreApplication::applicationPid());
}

bool finish_interrupted_swap(const EntryOptions& options) {
    if (!core::is_frozen()) return true;
    const auto pdir = program_folder(options);
    std::error_code ec;
    if (!std::filesystem::exists(updates::swap_journal_path(pdir), ec)) return true;
    qCInfo(app_log, "an update was interrupted in the middle of its swap; ending it first");
    updates::RestartCoordinator(pdir).recover_interrupted_swap(RECOVERY_LIMIT);
    return !std::filesystem::exists(updates::swap_journal_path(pdir), ec);
}

bool maybe_hand_off_to_updater(const EntryOptions& options) {
    if (!core::is_frozen()) return false;
    const auto pdir = program_folder(options);
    const auto ppath = updates::pending_path(pdir);
    const auto pending = updates::read_pending(ppath);
    if (!pending) return false;

    // Giving a queue up never leaves a swap half-done: a swap that was
    // stopped is ended at every start from its journal alone, however many
    // hand-offs the queue took (finish_interrupted_swap).
    if (pending->attempts >= updates::MAX_HANDOFF_ATTEMPTS) {
        updates::clear_pending(ppath);
        updates::write_failed_marker(pdir, "update to " + pending->version + " failed after " +
                                               std::to_string(pending->attempts) + " attempt(s)");
        return false;
    }
    updates::PendingUpdate counted = *pending;
    counted.attempts += 1;
    try {
        updates::write_pending(ppath, counted);
    } catch (const std::exception& e) {
        // An uncounted hand-off could repeat without end; give the update up
        // instead, as for every other failure of the hand-off.
        qCWarning(app_log, "could not count the update hand-off in %s: %s", ppath.string().c_str(),
                  e.what());
        updates::clear_pending(ppath);
        updates::write_failed_marker(pdir, "could not launch the updater");
        return false;
    }
    if (updates::RestartCoordinator(pdir).spawn_updater(current_process_id())) return true;
    updates::clear_pending(ppath);
    updates::write_failed_marker(pdir, "could not launch the updater");
    return false;
}

void clean_stale_shipped_files(const EntryOptions& options) noexcept {
    if (!core::is_frozen()) return;
    try {
        updates::clean_shipped_orphans(program_folder(options));
    } catch (const std::exception& e) {
        qCCritical(app_log, "boot-time leftover clean failed: %s", e.what());
    } catch (...) {
        qCCritical(app_log, "boot-time leftover clean failed");
    }
}

int main(const EntryOptions& options) {
    // First, before any thread starts: a kill or Ctrl-C of the studio then
    // removes half-written files, and ends the converter and removes the
    // private folder of a Word conversion in progress.
    kelvara::core::install_temporary_file_cleanup();
    const bool whole = finish_interrupted_swap(options);
    if (maybe_hand_off_to_updater(options)) return 0;
    // Leftover cleaning would take a staging file or a backup that an
    // unended swap still needs.
    if (whole) clean_stale_shipped_files(options);
    return ui::main();
}

}  // namespace kelvara_ide::app
