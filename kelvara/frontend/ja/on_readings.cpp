#include "kelvara/frontend/ja/on_readings.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <span>
#include <string>

#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::frontend::ja {

namespace {

// The shipped table is well under a megabyte; anything far larger is not it.
constexpr std::size_t MAX_TABLE_FILE_BYTES = 64U << 20;

// Kana that a sokuon ッ may stand for at the end of a first kanji.
constexpr std::u32string_view GEMINATING = U"ツチクキ";
// Kana and their voiced and semi-voiced forms (カ → ガ, ハ → バ, パ).
constexpr std::u32string_view VOICEABLE = U"カキクケコサシスセソタチツテトハヒフヘホ";
constexpr std::u32string_view SEMI_VOICEABLE = U"ハヒフヘホ";

// Long marks read as the ウ the on readings spell (ニュー as ニュウ).
std::u32string spelled(std::u32string_view reading) {
    std::u32string out(reading);
    for (char32_t& ch : out) {
        if (ch == U'ー') ch = U'ウ';
    }
    return out;
}

std::vector<std::u32string> first_forms(const std::u32string& on) {
    std::vector<std::u32string> out = {on};
    if (on.size() >= 2) {
        out.push_back(on.substr(0, on.size() - 1));
        if (GEMINATING.find(on.back()) != std::u32string_view::npos)
            out.push_back(on.substr(0, on.size() - 1) + U'ッ');
    }
    return out;
}

std::vector<std::u32string> second_forms(const std::u32string& on) {
    std::vector<std::u32string> out = {on};
    if (on.empty()) return out;
    if (VOICEABLE.find(on.front()) != std::u32string_view::npos) {
        std::u32string voiced = on;
        voiced.front() = on.front() + 1;
        out.push_back(std::move(voiced));
    }
    if (SEMI_VOICEABLE.find(on.front()) != std::u32string_view::npos) {
        std::u32string semi = on;
        semi.front() = on.front() + 2;
        out.push_back(std::move(semi));
    }
    return out;
}

}  // namespace

OnReadings OnReadings::parse(std::string_view text, std::string_view origin) {
    OnReadings out;
    std::size_t line_number = 0;
    const auto refuse = [&](const char* what) {
        throw core::ConfigurationError(std::string(origin) + ": line " +
                                       std::to_string(line_number) + " " + what);
    };
    // Room for every line and every reading at once, so that nothing is
    // grown and copied while the table fills: a reading ends at a blank or
    // at the end of its line.
    const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const auto blanks = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
    out.entries_.reserve(newlines + 1);
    out.ids_.reserve(newlines + blanks + 1);
    // The number of each distinct reading, while the table is read.
    std::map<std::u32string, std::uint16_t, std::less<>> numbers;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t tab = line.find('\t');
        const std::u32string kanji = core::to_u32(
            line.substr(0, tab == std::string_view::npos ? 0 : tab), core::OnInvalidUtf8::replace);
        if (tab == std::string_view::npos || kanji.size() != 1)
            refuse("is not one kanji, a tab and its readings");
        const std::size_t begin = out.ids_.size();
        std::string_view rest = line.substr(tab + 1);
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            if (!word.empty()) {
                std::u32string said = core::to_u32(word, core::OnInvalidUtf8::replace);
                auto found = numbers.find(said);
                if (found == numbers.end()) {
                    if (out.readings_.size() > std::numeric_limits<std::uint16_t>::max())
                        refuse("holds more distinct readings than the table can number");
                    out.readings_.push_back({.begin = static_cast<std::uint32_t>(out.pool_.size()),
                                             .length = static_cast<std::uint32_t>(said.size())});
                    out.pool_ += said;
                    found = numbers
                                .emplace(std::move(said),
                                         static_cast<std::uint16_t>(out.readings_.size() - 1))
                                .first;
                }
                out.ids_.push_back(found->second);
            }
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
        const std::size_t count = out.ids_.size() - begin;
        if (count == 0) refuse("gives no reading");
        if (count >= (std::size_t{1} << (32 - COUNT_SHIFT)) ||
            begin >= (std::size_t{1} << COUNT_SHIFT))
            refuse("makes the table larger than it can hold");
        out.entries_.push_back({.kanji = kanji.front(),
                                .ids = static_cast<std::uint32_t>(begin | (count << COUNT_SHIFT))});
    }
    std::stable_sort(out.entries_.begin(), out.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.kanji < b.kanji; });
    out.pool_.shrink_to_fit();
    out.readings_.shrink_to_fit();
    return out;
}

const OnReadings::Entry* OnReadings::find(char32_t kanji) const {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), kanji,
                         [](const Entry& entry, char32_t value) { return entry.kanji < value; });
    return found != entries_.end() && found->kanji == kanji ? &*found : nullptr;
}

const OnReadings& OnReadings::shipped() {
    static const OnReadings instance = [] {
        const std::filesystem::path path =
            core::data_root() / "resources" / "ja" / "on_readings.txt";
        // A table the reader can do without: missing or unreadable, none.
        std::string text;
        try {
            text = core::read_regular_file(path, MAX_TABLE_FILE_BYTES);
        } catch (const core::OSError&) {
            return OnReadings{};
        }
        return parse(text, path.string());
    }();
    return instance;
}

std::span<const std::uint16_t> OnReadings::numbers_of(const Entry& entry) const {
    const std::uint32_t begin = entry.ids & ((std::uint32_t{1} << COUNT_SHIFT) - 1);
    return std::span<const std::uint16_t>(ids_).subspan(begin, entry.ids >> COUNT_SHIFT);
}

std::vector<std::u32string> OnReadings::compound_forms(char32_t kanji, bool follows_one,
                                                       bool one_follows) const {
    std::vector<std::u32string> out;
    const Entry* entry = find(kanji);
    if (entry == nullptr) return out;
    for (const std::uint16_t id : numbers_of(*entry)) {
        const std::u32string on(reading_of(id));
        const std::vector<std::u32string> heads =
            one_follows ? first_forms(on) : std::vector<std::u32string>{on};
        for (const std::u32string& head : heads) {
            if (!follows_one) {
                out.push_back(head);
                continue;
            }
            for (std::u32string& form : second_forms(head)) out.push_back(std::move(form));
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool OnReadings::reads_as_on(char32_t first, char32_t second, std::u32string_view reading) const {
    const Entry* a = find(first);
    const Entry* b = find(second);
    if (a == nullptr || b == nullptr) return false;
    const std::u32string said = spelled(reading);
    for (const std::uint16_t id1 : numbers_of(*a)) {
        for (const std::u32string& head : first_forms(std::u32string(reading_of(id1)))) {
            if (!std::u32string_view(said).starts_with(head)) continue;
            const std::u32string_view rest = std::u32string_view(said).substr(head.size());
            for (const std::uint16_t id2 : numbers_of(*b)) {
                for (const std::u32string& tail : second_forms(std::u32string(reading_of(id2)))) {
                    if (rest == tail) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace kelvara::frontend::ja
