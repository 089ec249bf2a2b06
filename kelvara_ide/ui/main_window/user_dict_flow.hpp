#pragma once
// The window's personal dictionary: the proofreader's own readings and word
// divisions, kept across documents. The flow loads it once, hands every new
// braille tab fresh copies of its two maps, accepts or refuses each edit,
// and after an accepted edit pushes fresh maps to every open braille tab, so
// a correction applies at once everywhere without a restart, and has the
// file saved in the background (UserDictSaver): the window never waits for
// the disk. Saves are serialized and the latest dictionary wins; what
// another studio process wrote meanwhile is merged in as each save ends and
// reaches the tabs too.
//
// A save that cannot write the file is reported, assertively, with the file
// and the reason, as soon as it ends. The edit stays in memory and in every
// tab, and the next save writes it with everything else: no entry the
// proofreader made is ever dropped. Closing the window waits for a save
// still running (wait_for_saves).
//
// Maps handed out are never changed afterwards: the compile threads read
// them inside their pipelines without a lock. GUI thread only.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/user_dict.hpp"
#include "kelvara_ide/ui/workers/user_dict_saver.hpp"

namespace kelvara_ide::ui::main_window {

class WindowContext;

// The outcome of one dictionary edit. Converts to true only when the entry
// is stored, so a caller that asks "did it take?" reads it as a bool;
// callers that word their own report tell a refusal (the entry was not
// acceptable) from a host's failed save (already reported by the host).
class DictEditResult {
  public:
    enum class Kind { stored, refused, not_saved };
    constexpr DictEditResult(Kind kind) noexcept : kind_(kind) {}  // NOLINT: a tag
    constexpr Kind kind() const noexcept { return kind_; }
    constexpr explicit operator bool() const noexcept { return kind_ == Kind::stored; }
    friend constexpr bool operator==(DictEditResult, DictEditResult) = default;

  private:
    Kind kind_;
};

// The window's dictionary operations as the override editors reach them; a
// host window without them is one that does not derive from this.
class UserDictHost {
  public:
    virtual ~UserDictHost() = default;
    virtual DictEditResult add_to_user_pinyin_dict(const std::string& surface,
                                                   const std::string& reading) = 0;
    virtual DictEditResult add_to_user_seg_dict(const std::string& surface,
                                                const std::vector<std::string>& pieces) = 0;

  protected:
    UserDictHost() = default;
    UserDictHost(const UserDictHost&) = default;
    UserDictHost& operator=(const UserDictHost&) = default;
};

class UserDictFlow {
  public:
    // Loads the dictionary at `path` (absent: the default location, with the
    // older readings-only file as fallback). Never fails: an unreadable file
    // is moved aside and an empty dictionary used.
    UserDictFlow(WindowContext& ctx, std::optional<std::filesystem::path> path);
    // Waits for a save still running; its outcome is not reported.
    ~UserDictFlow();
    UserDictFlow(const UserDictFlow&) = delete;
    UserDictFlow& operator=(const UserDictFlow&) = delete;

    // Fresh copies of the readings and of the divisions.
    kelvara::pipeline::PinyinDict pinyin_snapshot() const;
    kelvara::pipeline::SegDict segment_snapshot() const;

    // Every (surface, entry) pair in code-point order of the surfaces.
    std::vector<std::pair<std::string, domain::user_dict::DictEntry>> entries() const;

    // Each gives `refused` with nothing saved or pushed when the dictionary
    // refuses the change (a one-character word, pieces that do not spell the
    // word, an entry that would say nothing) or, for remove, when the word
    // was not there; else `stored`, the change pushed to the tabs and its
    // save started (or queued behind the one running) before it returns.
    DictEditResult add_reading(const std::string& surface, const std::string& reading);
    DictEditResult add_segments(const std::string& surface, const std::vector<std::string>& pieces);
    DictEditResult remove(const std::string& surface);

    // The live manager dialog, run modally; each edit in it takes effect at
    // once through the three operations above.
    void open_manager();

    const domain::user_dict::UserDict& dictionary() const noexcept { return dict_; }

    // Returns once every save asked for so far has ended, its outcome
    // handled (a failure reported); the window's close calls it.
    void wait_for_saves();
    // The background writer, whose signals tell when a save ends.
    const workers::UserDictSaver& saver() const noexcept { return *saver_; }

  private:
    // Pushes the accepted change, then has it saved.
    DictEditResult commit();
    // A save's end: the file's merge taken in, or the failure reported.
    void on_written(workers::UserDictSaveOutcome& outcome);
    // The file the dictionary is saved to, for the failure report.
    std::filesystem::path target_path() const;
    // Both halves travel together to every open braille tab.
    void propagate();

    WindowContext& ctx_;
    std::optional<std::filesystem::path> path_;
    domain::user_dict::UserDict dict_;
    std::unique_ptr<workers::UserDictSaver> saver_;
};

}  // namespace kelvara_ide::ui::main_window
