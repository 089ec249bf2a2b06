#pragma once
// Writes the settings file on a thread of its own, so that the window never
// waits for the disk (a save ends with an fsync, which took a frame's time
// or more on a busy disk, at the end of every open).
//
// Saves are coalesced: each save hands over the whole settings record, and
// of the records waiting for one file only the latest is written (the
// records are complete, so the newest says everything the older ones did). A save that keeps a
// cleared recent list (`merge_recent_files` false) is never turned back into
// a merging one by a later save coalesced with it.
//
// Nothing is lost on quit: flush() returns once every save handed over so
// far is on disk (or refused, as save_preferences reports), and destroying
// the writer flushes first. The thread starts with the first save.
//
// Thread safety: save, flush and the destructor may be called from any one
// thread (the GUI thread). A save's `written` callback runs on the writer's
// thread after the write, with what save_preferences returned; it must not
// call back into the writer.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kelvara_ide/domain/preferences.hpp"

namespace kelvara_ide::domain {

class PreferencesWriter {
  public:
    using Written = std::function<void(bool saved)>;

    PreferencesWriter() = default;
    // Flushes, then stops the thread.
    ~PreferencesWriter();
    PreferencesWriter(const PreferencesWriter&) = delete;
    PreferencesWriter& operator=(const PreferencesWriter&) = delete;

    // Queues `prefs` for `path` (as save_preferences takes them) and returns
    // at once. `written`, when given, runs once this save (or a later one
    // that took its place) is written.
    void save(const Preferences& prefs, const std::optional<std::filesystem::path>& path,
              const SavePreferencesOptions& options = {}, Written written = nullptr);
    // Waits until every save queued so far is written.
    void flush();

  private:
    struct Pending {
        Preferences prefs;
        std::optional<std::filesystem::path> path;
        SavePreferencesOptions options;
        std::vector<Written> written;
        // The number of the latest save this record stands for.
        std::uint64_t ticket = 0;
    };
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // In the order they were queued; at most one per file in a row.
    std::deque<Pending> pending_;
    // Saves numbered as queued, and the number of the last one written:
    // flush waits for the number it saw.
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kelvara_ide::domain
