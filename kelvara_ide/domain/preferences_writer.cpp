#include "kelvara_ide/domain/preferences_writer.hpp"

#include <utility>

namespace kelvara_ide::domain {

PreferencesWriter::~PreferencesWriter() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread writes what is still waiting before it ends.
    if (thread_.joinable()) thread_.join();
}

void PreferencesWriter::save(const Preferences& prefs,
                             const std::optional<std::filesystem::path>& path,
                             const SavePreferencesOptions& options, Written written) {
    {
        std::lock_guard guard(lock_);
        ++queued_;
        if (!pending_.empty() && pending_.back().path == path) {
            Pending& last = pending_.back();
            last.prefs = prefs;
            last.ticket = queued_;
            // The file must not get back the entries a cleared list dropped.
            last.options.merge_recent_files =
                last.options.merge_recent_files && options.merge_recent_files;
            if (written) last.written.push_back(std::move(written));
        } else {
            Pending next{
                .prefs = prefs, .path = path, .options = options, .written = {}, .ticket = queued_};
            if (written) next.written.push_back(std::move(written));
            pending_.push_back(std::move(next));
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void PreferencesWriter::flush() {
    std::unique_lock guard(lock_);
    const std::uint64_t target = queued_;
    idle_.wait(guard, [&] { return written_ >= target; });
}

void PreferencesWriter::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) return;
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        guard.unlock();
        // save_preferences reports a refused write by its result and never
        // throws for the file system; anything else ends this write only.
        bool saved = false;
        try {
            saved = save_preferences(next.prefs, next.path, next.options);
        } catch (...) {
            saved = false;
        }
        for (const Written& call : next.written) call(saved);
        guard.lock();
        // The records are written in the order they were queued.
        written_ = next.ticket;
        idle_.notify_all();
    }
}

}  // namespace kelvara_ide::domain
