#include "kelvara_ide/ui/main_window/tab_titles.hpp"

#include <map>

#include "kelvara_ide/i18n/i18n.hpp"

#ifdef _WIN32
#include <algorithm>
#include <cwctype>
#endif

namespace kelvara_ide::ui::main_window {

namespace {

// The kind label of `session`, numbered when several of `siblings` (the
// sessions sharing its file, itself included, in tab order) are of its kind.
std::string sub_document_label(std::span<const TabTitleFacts> siblings, std::size_t self) {
    const TabTitleFacts& session = siblings[self];
    const bool graphic = session.kind == GRAPHIC_KIND;
    std::string label = i18n::tr(graphic ? "tab.subdoc.graphic" : "tab.subdoc.braille");
    std::size_t same_kind = 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].kind != session.kind) continue;
        ++same_kind;
        if (i == self) position = same_kind;
    }
    if (same_kind <= 1) return label;
    return label + " " + std::to_string(position);
}

// The path by which tabs are grouped: two paths have the same key exactly
// when same_document_path holds for them.
std::filesystem::path grouping_key(const std::filesystem::path& path) {
#ifdef _WIN32
    std::wstring text = path.lexically_normal().native();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return std::filesystem::path(text);
#else
    return path;
#endif
}

std::string file_title(const std::filesystem::path& path) {
    const auto name = path.filename();
    return (name.empty() ? path.parent_path().filename() : name).string();
}

}  // namespace

std::string untitled_tab_title() { return i18n::tr("tab.untitled"); }

bool same_document_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return grouping_key(a) == grouping_key(b);
}

std::string tab_title_at(std::span<const TabTitleFacts> all_sessions, std::size_t index) {
    const TabTitleFacts& session = all_sessions[index];
    if (!session.current_path) return untitled_tab_title();
    const std::filesystem::path& path = *session.current_path;

    std::vector<TabTitleFacts> siblings;
    std::size_t self = 0;
    for (std::size_t i = 0; i < all_sessions.size(); ++i) {
        const auto& other = all_sessions[i].current_path;
        if (!other || !same_document_path(*other, path)) continue;
        if (i == index) self = siblings.size();
        siblings.push_back(all_sessions[i]);
    }
    if (siblings.size() <= 1) return file_title(path);
    if (session.document_name && !session.document_name->empty()) return *session.document_name;
    return sub_document_label(siblings, self);
}

std::vector<std::string> tab_titles(std::span<const TabTitleFacts> all_sessions) {
    std::vector<std::string> titles(all_sessions.size());
    // The tabs sharing each path, in tab order.
    std::map<std::filesystem::path, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < all_sessions.size(); ++i) {
        if (all_sessions[i].current_path) {
            groups[grouping_key(*all_sessions[i].current_path)].push_back(i);
        } else {
            titles[i] = untitled_tab_title();
        }
    }
    const std::string braille_label = i18n::tr("tab.subdoc.braille");
    const std::string graphic_label = i18n::tr("tab.subdoc.graphic");
    for (const auto& [key, members] : groups) {
        if (members.size() == 1) {
            titles[members.front()] = file_title(*all_sessions[members.front()].current_path);
            continue;
        }
        std::map<std::string_view, std::size_t> of_kind;
        for (const std::size_t i : members) ++of_kind[all_sessions[i].kind];
        std::map<std::string_view, std::size_t> seen;
        for (const std::size_t i : members) {
            const TabTitleFacts& session = all_sessions[i];
            const std::size_t position = ++seen[session.kind];
            if (session.document_name && !session.document_name->empty()) {
                titles[i] = *session.document_name;
                continue;
            }
            std::string label = session.kind == GRAPHIC_KIND ? graphic_label : braille_label;
            if (of_kind[session.kind] > 1) {
                label += ' ';
                label += std::to_string(position);
            }
            titles[i] = std::move(label);
        }
    }
    return titles;
}

}  // namespace kelvara_ide::ui::main_window
