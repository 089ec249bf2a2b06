#pragma once
// The window's personal dictionary: the proofreader's own readings and word
// divisions, kept across documents. The flow loads it once, hands every new
// braille tab fresh copies of its two maps, accepts or refuses each edit,
// and after an accepted edit saves the file and pushes fresh maps to every
// open braille tab, so a correction applies at once everywhere without a
// restart.
//
// A save that cannot write the file undoes the edit in memory and is
// reported at once, assertively, with the file and the reason: the
// dictionary every tab uses never holds what the proofreader was told was
// not kept, and the caller announces no success.
//
// Maps handed out are never changed afterwards: the compile threads read
// them inside their pipelines without a lock. GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/user_dict.hpp"

namespace kelvara_ide::ui::main_window {

class WindowContext;

// The outcome of one dictionary edit. Converts to true only when the entry
// is stored and saved, so a caller that asks "did it take?" reads it as a
// bool; callers that word their own report tell a refusal (the entry was
// not acceptable) from a failed save (already reported by the flow).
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

    // Fresh copies of the readings and of the divisions.
    kelvara::pipeline::PinyinDict pinyin_snapshot() const;
    kelvara::pipeline::SegDict segment_snapshot() const;

    // Every (surface, entry) pair in code-point order of the surfaces.
    std::vector<std::pair<std::string, domain::user_dict::DictEntry>> entries() const;

    // Each gives `refused` with nothing saved or pushed when the dictionary
    // refuses the change (a one-character word, pieces that do not spell the
    // word, an entry that would say nothing) or, for remove, when the word
    // was not there; `not_saved`, with the change undone and the failure
    // reported, when the file cannot be written.
    DictEditResult add_reading(const std::string& surface, const std::string& reading);
    DictEditResult add_segments(const std::string& surface, const std::vector<std::string>& pieces);
    DictEditResult remove(const std::string& surface);

    // The live manager dialog, run modally; each edit in it takes effect at
    // once through the three operations above.
    void open_manager();

    const domain::user_dict::UserDict& dictionary() const noexcept { return dict_; }

  private:
    // Saves, then pushes; on a failed write restores `before`, reports the
    // failure and pushes nothing.
    DictEditResult commit(domain::user_dict::UserDict before);
    // The file the dictionary is saved to, for the failure report.
    std::filesystem::path target_path() const;
    // Both halves travel together to every open braille tab.
    void propagate();

    WindowContext& ctx_;
    std::optional<std::filesystem::path> path_;
    domain::user_dict::UserDict dict_;
};

}  // namespace kelvara_ide::ui::main_window
