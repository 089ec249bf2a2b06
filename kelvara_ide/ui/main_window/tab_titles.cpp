#include "kelvara_ide/ui/main_window/tab_titles.hpp"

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

}  // namespace

bool same_document_path(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
    auto fold = [](const std::filesystem::path& p) {
        std::wstring text = p.lexically_normal().native();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
        return std::filesystem::path(text);
    };
    return fold(a) == fold(b);
#else
    return a == b;
#endif
}

std::string tab_title_at(std::span<const TabTitleFacts> all_sessions, std::size_t index) {
    const TabTitleFacts& session = all_sessions[index];
    if (!session.current_path) return i18n::tr("tab.untitled");
    const std::filesystem::path& path = *session.current_path;

    std::vector<TabTitleFacts> siblings;
    std::size_t self = 0;
    for (std::size_t i = 0; i < all_sessions.size(); ++i) {
        const auto& other = all_sessions[i].current_path;
        if (!other || !same_document_path(*other, path)) continue;
        if (i == index) self = siblings.size();
        siblings.push_back(all_sessions[i]);
    }
    if (siblings.size() <= 1) {
        const auto name = path.filename();
        return (name.empty() ? path.parent_path().filename() : name).string();
    }
    if (session.document_name && !session.document_name->empty()) return *session.document_name;
    return sub_document_label(siblings, self);
}

}  // namespace kelvara_ide::ui::main_window
