#pragma once
// The window's personal dictionary: the proofreader's own readings and word
// divisions, kept across documents. The flow loads it once, hands every new
// braille tab fresh copies of its two maps, accepts or refuses each edit,
// and after an accepted edit saves the file and pushes fresh maps to every
// open braille tab, so a correction applies at once everywhere without a
// restart.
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

    // Each returns false with nothing saved or pushed when the dictionary
    // refuses the change (a one-character word, pieces that do not spell the
    // word, an entry that would say nothing) or, for remove, when the word
    // was not there.
    bool add_reading(const std::string& surface, const std::string& reading);
    bool add_segments(const std::string& surface, const std::vector<std::string>& pieces);
    bool remove(const std::string& surface);

    // The live manager dialog, run modally; each edit in it takes effect at
    // once through the three operations above.
    void open_manager();

    const domain::user_dict::UserDict& dictionary() const noexcept { return dict_; }

  private:
    // Saves (a failed write is logged, the change stays in memory), then
    // pushes.
    void commit();
    // Both halves travel together to every open braille tab.
    void propagate();

    WindowContext& ctx_;
    std::optional<std::filesystem::path> path_;
    domain::user_dict::UserDict dict_;
};

}  // namespace kelvara_ide::ui::main_window
