#include "kelvara/renderer/music_scheme.hpp"

#include <map>
#include <mutex>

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

std::mutex schemes_lock;
std::map<std::string, std::shared_ptr<const MusicLayoutScheme>, std::less<>>& schemes() {
    static std::map<std::string, std::shared_ptr<const MusicLayoutScheme>, std::less<>> table;
    return table;
}

}  // namespace

void register_music_scheme(const std::string& name,
                           std::shared_ptr<const MusicLayoutScheme> scheme) {
    std::lock_guard guard(schemes_lock);
    schemes()[name] = std::move(scheme);
}

void unregister_music_scheme(const std::string& name) {
    std::lock_guard guard(schemes_lock);
    schemes().erase(name);
}

std::shared_ptr<const MusicLayoutScheme> get_scheme(std::optional<std::string_view> name) {
    std::lock_guard guard(schemes_lock);
    auto& table = schemes();
    if (name && !name->empty()) {
        if (auto found = table.find(*name); found != table.end() && found->second)
            return found->second;
    }
    if (auto found = table.find("single_line"); found != table.end() && found->second) {
        return found->second;
    }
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
