#include "kelvara/input/docx/styles.hpp"

#include <array>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/props.hpp"
#include "kelvara/input/docx/rels.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input::docx {

std::string folded_name(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        if (ch == ' ' || ch == '-' || ch == '_') continue;
        out += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return out;
}

namespace {

bool is_monospace_font(std::string_view font) {
    static constexpr std::array<std::string_view, 22> fonts = {
        "couriernew",     "courier",
        "consolas",       "dejavusansmono",
        "liberationmono", "lucidaconsole",
        "menlo",          "monaco",
        "sourcecodepro",  "notosansmono",
        "notomono",       "cascadiacode",
        "cascadiamono",   "firacode",
        "firamono",       "ubuntumono",
        "andalemono",     "sfmonoregular",
        "monospace",      "freemono",
        "nimbusmonops",   "bitstreamverasansmono"};
    // LibreOffice writes a list of fallbacks ("Menlo;Monaco;monospace"),
    // the first of them the font shown where it is installed.
    const std::string name = folded_name(font.substr(0, font.find(';')));
    for (const auto known : fonts) {
        if (name == known) return true;
    }
    return false;
}

// The run, when it holds visible text.
void collect_text_runs_of(const core::Element& r, std::vector<const core::Element*>& runs) {
    for (const auto& part : r.children) {
        if (part && part->is_element() && local_of(*part) == "t" &&
            !core::strip_white_space(part->text.value_or("")).empty()) {
            runs.push_back(&r);
            return;
        }
    }
}

// The runs under `parent` that hold visible text (tracked deletions and
// paragraph properties aside).
void collect_text_runs(const core::Element& parent, std::vector<const core::Element*>& runs) {
    NestingGuard guard;
    for (const auto& child : parent.children) {
        if (!child || !child->is_element()) continue;
        const std::string name = local_of(*child);
        if (name == "pPr" || name == "del" || name == "moveFrom") continue;
        if (name == "r") {
            collect_text_runs_of(*child, runs);
        } else {
            collect_text_runs(*child, runs);
        }
    }
}

}  // namespace

bool is_code_style_name(std::string_view name) {
    static constexpr std::array<std::string_view, 14> names = {
        // pandoc, LibreOffice, Word (its id and name alike once folded)
        "sourcecode", "preformattedtext", "htmlpreformatted",
        // Word's localized ids and names
        "htmlvorformatiert", "prformatéhtml", "préformatéhtml", "prformathtml", "html预设格式",
        "html預設格式", "html書式付き",
        // LibreOffice's localized names
        "vorformatiertertext", "textepréformaté", "预格式化文本", "預先格式化文字"};
    const std::string key = folded_name(name);
    for (const auto known : names) {
        if (key == known) return true;
    }
    return false;
}

bool is_code_char_style_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names = {
        "verbatimchar", "sourcetext", "htmlcode", "htmlkeyboard", "htmltypewriter"};
    const std::string key = folded_name(name);
    for (const auto known : names) {
        if (key == known) return true;
    }
    return false;
}

bool is_link_char_style_name(std::string_view name) {
    const std::string key = folded_name(name);
    return key == "hyperlink" || key == "internetlink";
}

bool is_emphasis_char_style_name(std::string_view name) { return folded_name(name) == "emphasis"; }

namespace {

// The ids of the styles of `type` whose id or name `matches`.
StyleIds build_styles_named(const Package& package, std::string_view type,
                            bool (*matches)(std::string_view)) {
    StyleIds ids;
    for (const auto& root : readable_rel_part_roots(package, RT_STYLES)) {
        for (const auto& style : root->children) {
            if (!style || !style->is_element() || local_of(*style) != "style") continue;
            if (ns_attr(*style, W_PREFIX, "type").value_or("paragraph") != type) continue;
            const auto id = ns_attr(*style, W_PREFIX, "styleId");
            if (!id || id->empty()) continue;
            const core::Element* name = first_local(*style, "name");
            const std::string shown =
                name != nullptr ? ns_attr(*name, W_PREFIX, "val").value_or("") : std::string();
            if (matches(*id) || matches(shown)) ids.insert(*id);
        }
    }
    return ids;
}

}  // namespace

StyleIds build_code_styles(const Package& package) {
    return build_styles_named(package, "paragraph", is_code_style_name);
}

StyleIds build_code_char_styles(const Package& package) {
    return build_styles_named(package, "character", is_code_char_style_name);
}

StyleLevels build_heading_styles(const Package& package) {
    StyleLevels levels;
    for (const auto& root : readable_rel_part_roots(package, RT_STYLES)) {
        for (const auto& style : root->children) {
            if (!style || !style->is_element() || local_of(*style) != "style") continue;
            if (ns_attr(*style, W_PREFIX, "type").value_or("paragraph") != "paragraph") continue;
            const auto id = ns_attr(*style, W_PREFIX, "styleId");
            if (!id || id->empty() || heading_level(*id)) continue;
            const core::Element* name = first_local(*style, "name");
            const core::Element* based = first_local(*style, "basedOn");
            if (name == nullptr || based == nullptr) continue;
            // "Heading 4.title": the heading's name, a dot and the class.
            const std::string shown = ns_attr(*name, W_PREFIX, "val").value_or("");
            const std::size_t dot = shown.find('.');
            if (dot == std::string::npos || dot + 1 >= shown.size()) continue;
            const auto level = heading_level(std::string_view(shown).substr(0, dot));
            const auto parent = heading_level(ns_attr(*based, W_PREFIX, "val").value_or(""));
            if (level && parent && *level == *parent) levels.emplace(*id, *level);
        }
    }
    return levels;
}

bool run_is_monospace(const core::Element& r) {
    const core::Element* rpr = first_local(r, "rPr");
    const core::Element* fonts = rpr != nullptr ? first_local(*rpr, "rFonts") : nullptr;
    const auto ascii = fonts != nullptr ? ns_attr(*fonts, W_PREFIX, "ascii") : std::nullopt;
    const auto latin =
        ascii ? ascii : (fonts != nullptr ? ns_attr(*fonts, W_PREFIX, "hAnsi") : std::nullopt);
    return latin && is_monospace_font(*latin);
}

void MonospaceTally::add(const core::Element& child) {
    if (!all_ || !child.is_element()) return;
    std::vector<const core::Element*> runs;
    if (local_of(child) == "r") {
        collect_text_runs_of(child, runs);
    } else {
        collect_text_runs(child, runs);
    }
    for (const core::Element* r : runs) {
        any_ = true;
        if (!run_is_monospace(*r)) {
            all_ = false;
            return;
        }
    }
}

bool paragraph_is_monospace(const core::Element& p) {
    MonospaceTally tally;
    for (const auto& child : p.children) {
        if (child) tally.add(*child);
    }
    return tally.holds();
}

bool is_title_style(std::string_view style) { return folded_name(style) == "title"; }

}  // namespace kelvara::input::docx
