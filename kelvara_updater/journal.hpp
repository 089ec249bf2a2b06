#pragma once
// The swap journal, .updates/swap_journal.json: what a swap is about to
// change, written before the first installed file is touched and kept until
// the last change of the run is made, so that a run killed at any moment
// (power loss, a task manager, a crash) leaves enough on disk for the next
// start to bring the program folder to one whole version.
//
// It names every queued file (destination, digest of the new bytes, whether
// an installed file stood there, whether its commit has begun; rewritten as
// each one begins) and the phase the swap has reached:
//   commit     every new file is staged and verified beside its destination
//              (<dest>.new); renames may have begun;
//   committed  every destination holds its new bytes; what remains is the
//              removal of backups and obsolete files.
// Everything else is read from the files themselves: a destination that
// already holds the queued digest is done, a staging file that holds it can
// still be put in place, and a backup (<dest>.bak) holds the old bytes.
//
// The file is replaced whole (temporary file in the same folder, synced,
// renamed, the folder synced), so a reader finds the previous journal or the
// new one, never part of one. Only the updater reads or writes it.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvara_updater {

inline constexpr const char* JOURNAL_FILENAME = "swap_journal.json";
inline constexpr long long JOURNAL_SCHEMA_VERSION = 1;

enum class JournalPhase { commit, committed };

struct JournalEntry {
    std::string src_sha;   // as the queue wrote it
    std::string dest;      // relative to the program folder, as the queue wrote it
    bool existed = false;  // an installed file stood at dest when the swap began
    // Pass 2 has begun on this entry: a leftover backup of an earlier run is
    // gone, so a backup now found is this swap's own.
    bool started = false;
};

struct Journal {
    std::string version;
    JournalPhase phase = JournalPhase::commit;
    std::vector<JournalEntry> entries;
};

enum class JournalState { absent, valid, invalid };

struct JournalRead {
    JournalState state = JournalState::absent;
    Journal journal;
};

std::filesystem::path journal_path(const std::filesystem::path& updates_dir);

// Replaces the journal at `path` whole; OsError when any step fails (the
// journal before it then stands unchanged).
void write_journal(const std::filesystem::path& path, const Journal& journal);

// The journal at `path`: absent when there is no file, invalid when it
// cannot be read or is not a journal of a schema this reader knows.
JournalRead read_journal(const std::filesystem::path& path) noexcept;

// Removes the journal and syncs its folder; a journal already gone is fine.
// OsError on any other failure.
void remove_journal(const std::filesystem::path& path);

}  // namespace kelvara_updater
