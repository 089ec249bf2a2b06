#pragma once
// The visible base title of a document tab, derived from its session and the
// list of all open sessions. The dirty mark is never part of it: the window
// appends " *" when it applies the titles, so a rename or a path change can
// never drop the mark.
//
// A file open in one tab is titled by its file name. Several tabs can share
// one project file (a multi-document project opens each document in a tab
// of its own, all bound to the file's path); their common file name would
// tell them apart from nothing, so each is titled by its document's explicit
// name, else by a label of its kind ("Text", "Figure"), numbered in tab
// order among the tabs of that kind sharing the file when there are several.
// Untitled tabs all show the same word, unnumbered.
//
// Pure: reads the sessions' bound path, document name and kind, localises
// through tr, touches no widget. GUI thread, as tr's active language is the
// window's.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara_ide/ui/shared/tab_session.hpp"

namespace kelvara_ide::ui::main_window {

inline constexpr std::string_view GRAPHIC_KIND = "graphic";

// What titling reads of one session.
struct TabTitleFacts {
    OptionalPath current_path;
    // The explicit name of the document inside a multi-document project;
    // absent or empty: none.
    std::optional<std::string> document_name;
    // "braille" or "graphic".
    std::string kind;
};

// Whether two bound paths name the same file for grouping tabs: compared
// lexically as path values, without touching the disk, ignoring letter case
// where the platform does (Windows). The project-file save groups tabs by
// the same rule.
bool same_document_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The title of every tab without a bound path.
std::string untitled_tab_title();

// The title of the session at `index` of `all_sessions` (tab order);
// `index` lies within the list.
std::string tab_title_at(std::span<const TabTitleFacts> all_sessions, std::size_t index);

// The titles of every session of `all_sessions`, in its order: for each
// index what tab_title_at gives, found in one pass over the list (grouped
// by path), so retitling every tab grows with the number of tabs rather
// than with its square.
std::vector<std::string> tab_titles(std::span<const TabTitleFacts> all_sessions);

// What titling reads of `session`, which offers current_path(),
// document_name() and kind().
template <class Session>
TabTitleFacts tab_title_facts(const Session& session) {
    return TabTitleFacts{.current_path = session.current_path(),
                         .document_name = session.document_name(),
                         .kind = std::string(session.kind())};
}

// The title of `session` among `all_sessions`, a range of pointer-like
// entries (raw or smart pointers) in tab order. Sessions are matched by
// identity; a session that is not listed is titled as if its tab stood after
// every listed one. `Session` offers current_path(), document_name() and
// kind().
template <class Session, class Range>
std::string tab_title_for(const Session& session, const Range& all_sessions) {
    // An untitled tab's title does not depend on its siblings.
    if (!session.current_path()) return untitled_tab_title();
    const auto facts_of = [](const Session& s) { return tab_title_facts(s); };
    std::vector<TabTitleFacts> facts;
    std::optional<std::size_t> index;
    for (const auto& entry : all_sessions) {
        const Session& listed = *entry;
        if (&listed == &session) index = facts.size();
        facts.push_back(facts_of(listed));
    }
    if (!index) {
        index = facts.size();
        facts.push_back(facts_of(session));
    }
    return tab_title_at(facts, *index);
}

}  // namespace kelvara_ide::ui::main_window
