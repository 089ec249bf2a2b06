#include "kelvara/renderer/music_scheme.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kelvara/renderer/music_layout.hpp"

namespace kelvara::renderer {
namespace {

class PlaceholderSingleLine final : public MusicLayoutScheme {
  public:
    std::string name() const override { return "single_line"; }
    DisplayLines lay_out(const std::vector<ir::BrailleCell>& cells,
                         const LayoutOptions&) const override {
        return split_verbatim_rows(cells);
    }
};

using SchemeTable = std::vector<std::pair<std::string, std::shared_ptr<const MusicLayoutScheme>>>;

std::mutex schemes_lock;

SchemeTable::iterator find_in(SchemeTable& table, std::string_view name) {
    return std::find_if(table.begin(), table.end(),
                        [&](const auto& entry) { return entry.first == name; });
}

void store(SchemeTable& table, const std::string& name,
           std::shared_ptr<const MusicLayoutScheme> scheme) {
    if (!scheme) return;
    if (auto found = find_in(table, name); found != table.end()) {
        found->second = std::move(scheme);
    } else {
        table.emplace_back(name, std::move(scheme));
    }
}

// Callers hold schemes_lock. The built-in formats go in on first use, so no
// lookup ever sees the table without them.
SchemeTable& schemes() {
    static SchemeTable table = [] {
        SchemeTable built_in;
        store(built_in, "single_line", std::make_shared<const SingleLineScheme>());
        store(built_in, "bar_over_bar", std::make_shared<const BarOverBarScheme>());
        return built_in;
    }();
    return table;
}

}  // namespace

void register_music_scheme(const std::string& name,
                           std::shared_ptr<const MusicLayoutScheme> scheme) {
    std::lock_guard guard(schemes_lock);
    store(schemes(), name, std::move(scheme));
}

void register_scheme(std::shared_ptr<const MusicLayoutScheme> scheme) {
    if (!scheme) return;
    const std::string name = scheme->name();
    register_music_scheme(name, std::move(scheme));
}

std::vector<std::string> scheme_names() {
    std::lock_guard guard(schemes_lock);
    std::vector<std::string> names;
    for (const auto& entry : schemes()) names.push_back(entry.first);
    return names;
}

void unregister_music_scheme(const std::string& name) {
    std::lock_guard guard(schemes_lock);
    auto& table = schemes();
    if (auto found = find_in(table, name); found != table.end()) table.erase(found);
}

std::shared_ptr<const MusicLayoutScheme> get_scheme(std::optional<std::string_view> name) {
    std::lock_guard guard(schemes_lock);
    auto& table = schemes();
    if (name && !name->empty()) {
        if (auto found = find_in(table, *name); found != table.end()) return found->second;
    }
    if (auto found = find_in(table, "single_line"); found != table.end()) return found->second;
    static const auto placeholder = std::make_shared<const PlaceholderSingleLine>();
    return placeholder;
}

DisplayLines split_verbatim_rows(const std::vector<ir::BrailleCell>& cells) {
    DisplayLines lines;
    if (cells.empty()) return lines;
    DisplayLine row;
    for (const ir::BrailleCell& cell : cells) {
        const auto& role = cell.role();
        if (role && *role == "line_break") {
            lines.push_back(std::move(row));
            row.clear();
        } else if (role && ir::SENTINEL_ROLES.contains(*role)) {
            continue;
        } else {
            row.push_back(borrow(cell));
        }
    }
    if (!row.empty() || lines.empty()) lines.push_back(std::move(row));
    return lines;
}

}  // namespace kelvara::renderer
