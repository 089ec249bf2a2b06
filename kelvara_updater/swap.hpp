#pragma once
// The swap engine: reads the queue .updates/pending.json with the updater's
// own reader, copies every queued file from the download cache into the
// program folder all or nothing, then runs the delete pass (deletes.hpp).
//
// Two passes. Pass 1 stages each file as <dest>.new (created afresh, never
// through a link), hashing exactly the bytes written and syncing them, and
// touches no installed file. Pass 2 hashes each staging file again, moves
// the installed file aside to <dest>.bak, enters that in the rollback ledger
// at once and renames the staging file into place; a rename never replaces
// an existing name. Any failure restores every backup, newest first, and
// deletes the staging files, so the previous version stays runnable. Between
// the passes the journal (journal.hpp) is written, so that a run killed in
// pass 2 is finished or rolled back by the next one.
//
// The queue and the cache are untrusted: every destination must resolve
// strictly inside the program folder (checked when staging and again right
// before the commit), and every file must carry the queued digest. The
// engine neither waits for processes nor starts any, and leaves the queue
// file and the cache to the run. One thread; no state between calls.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvara_updater {

inline constexpr std::size_t HASH_CHUNK = 65536;
inline constexpr long long KNOWN_SCHEMA_VERSION = 1;

struct QueuedSwap {
    std::string src_sha;  // 64 hex digits, in the case the queue wrote them
    std::string dest;     // relative to the program folder, as written
};

struct Pending {
    std::string version;
    std::vector<QueuedSwap> swap;
    std::vector<std::string> deletes;
    bool then_launch = true;
};

struct SwapResult {
    bool ok = false;
    std::string reason;
    std::vector<std::string> swapped;
    std::vector<std::string> deleted;
    bool then_launch = false;
};

// What the next run found of a swap that an earlier run did not end (its
// journal, journal.hpp, still on disk) and what it made of it.
enum class RecoveryOutcome {
    none,         // no journal: no swap was under way
    finished,     // every destination now holds its new bytes; backups,
                  // staging files and obsolete files are gone, journal removed
    rolled_back,  // a new file could no longer be put in place, so every
                  // destination holds its old bytes again; journal removed
    failed,       // the journal is unreadable, or a step failed: it stays,
                  // and the next run tries again
};

struct Recovery {
    RecoveryOutcome outcome = RecoveryOutcome::none;
    std::string reason;  // why it was rolled back, or why it failed
    SwapResult result;   // when finished: as apply_pending reports a success
};

// The queue at `path`, or absent when there is no valid queue (unreadable,
// not UTF-8, a byte-order mark, not JSON, or a structural rule broken).
// Never throws; logs nothing.
std::optional<Pending> read_pending(const std::filesystem::path& path) noexcept;

// The whole swap; every expected problem comes back as ok false + reason.
// Before its first rename it writes the journal; the journal is removed once
// the run has nothing more to change, or after a rollback.
SwapResult apply_pending(const std::filesystem::path& pending_path);

// Brings an interrupted swap to an end from its journal: forward when every
// destination holds its new bytes or a staging file with them still stands
// beside it (then also the delete pass of the queue at `pending_path`, when
// it is still valid), else back to the old bytes from the backups. Any
// number of runs may be killed in turn: each leaves the journal until its
// own last change, and the next one starts over from what is on disk.
Recovery recover_interrupted_swap(const std::filesystem::path& pending_path);

// Where a test may stop the run: with KELVARA_UPDATER_TEST_STOP_AT=<n> in
// the environment, the n-th change that the swap or a recovery makes to the
// disk is the last one, and the process ends at once by SIGKILL, as a power
// loss or a task manager would end it. Without the variable nothing happens.
void stop_point();

// The path gate: `rel` is non-empty, holds no NUL or backslash and no ".."
// part, and resolves (links followed as far as the path exists) strictly
// inside `portable_dir`.
bool is_safe_dest(const std::filesystem::path& portable_dir, const std::string& rel) noexcept;

// SHA-256 of a file as 64 lower-case hex digits, read in HASH_CHUNK pieces;
// OsError when it cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

// Whether something exists at `path` (not following a final link).
bool lexists(const std::filesystem::path& path);
// Removes a file (or link); OsError on failure, a missing file included.
void remove_file(const std::filesystem::path& path);

}  // namespace kelvara_updater
