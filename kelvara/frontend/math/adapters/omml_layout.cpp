// Office Math tables (matrices, equation arrays), limits, decorations
// (grouping characters, bars, accents) and the invisible wrappers (boxes,
// phantoms). Table and box properties are not read, but for the column
// justification of a matrix and the sides of a border box: the rest of the
// column layout and phantom flags do not reach braille.
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/frontend/math/adapters/omml_convert.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters::omml {

namespace {

constexpr std::string_view DEFAULT_GROUP_CHAR = "\u23DF";  // bottom curly bracket
constexpr std::string_view BAR_CHAR = "\u00AF";            // macron, over and under alike
constexpr std::string_view DEFAULT_ACCENT = "\u0302";      // combining circumflex

Elements one(core::ElementPtr made) {
    Elements out;
    out.push_back(std::move(made));
    return out;
}

Elements placeholder(std::string text) { return one(mtext(std::move(text))); }

std::string or_default(const std::optional<std::string>& value, std::string_view fallback) {
    return value && !value->empty() ? *value : std::string(fallback);
}

// Base first, decoration second, as munder and mover order them.
Elements decorated(std::string_view tag, const core::Element& base, std::string mark) {
    auto made = element(std::string(tag));
    made->append(mrow_of(base));
    made->append(element("mo", std::move(mark)));
    return one(std::move(made));
}

Elements convert_limit(const core::Element& node, std::string_view mathml_tag) {
    const core::Element* base = first_child(node, "e");
    const core::Element* limit = first_child(node, "lim");
    if (base == nullptr || limit == nullptr) return placeholder("(invalid limit)");
    auto made = element(std::string(mathml_tag));
    made->append(mrow_of(*base));
    made->append(mrow_of(*limit));
    return one(std::move(made));
}

// The justification of each column a matrix's properties give (mcs: one mc
// per run of columns, with its count), as MathML's columnalign list; absent
// when they give none. It tells an alignment (right, left, ...) from a
// matrix (centred), as the LaTeX and MathML readers' columnalign does.
std::optional<std::string> column_alignment(const core::Element& node) {
    const core::Element* pr = first_child(node, "mPr");
    const core::Element* runs = pr ? first_child(*pr, "mcs") : nullptr;
    if (runs == nullptr) return std::nullopt;
    std::string out;
    // Word caps a matrix at 64 columns; a larger count is no layout.
    constexpr int MAX_COLUMNS = 64;
    int columns = 0;
    for (const core::Element* run : children_with(*runs, "mc")) {
        const core::Element* run_pr = first_child(*run, "mcPr");
        const std::string justify = or_default(math_property_of(run_pr, "mcJc"), "center");
        int count = 1;
        if (const std::optional<std::string> given = math_property_of(run_pr, "count")) {
            int parsed = 0;
            bool digits = !given->empty() && given->size() <= 2;
            for (const char c : *given) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    parsed = parsed * 10 + (c - '0');
            }
            if (!digits || parsed < 1) return std::nullopt;
            count = parsed;
        }
        for (int i = 0; i < count; ++i) {
            if (++columns > MAX_COLUMNS) return std::nullopt;
            if (!out.empty()) out += ' ';
            out += justify;
        }
    }
    // Centred columns are MathML's default and say nothing of the table.
    bool centred = true;
    for (std::size_t at = 0; at < out.size(); at += 7) {
        if (out.compare(at, 6, "center") != 0) centred = false;
    }
    if (out.empty() || centred) return std::nullopt;
    return out;
}

}  // namespace

Elements convert_matrix(const core::Element& node) {
    auto table = element("mtable");
    if (const std::optional<std::string> alignment = column_alignment(node))
        table->set("columnalign", *alignment);
    for (const core::Element* row : children_with(node, "mr")) {
        auto tr = element("mtr");
        for (const core::Element* cell : children_with(*row, "e")) {
            auto td = element("mtd");
            append_children_of(*td, *cell);
            tr->append(std::move(td));
        }
        table->append(std::move(tr));
    }
    return one(std::move(table));
}

Elements convert_eqarr(const core::Element& node) {
    auto table = element("mtable");
    for (const core::Element* equation : children_with(node, "e")) {
        auto td = element("mtd");
        append_children_of(*td, *equation);
        auto tr = element("mtr");
        tr->append(std::move(td));
        table->append(std::move(tr));
    }
    return one(std::move(table));
}

Elements convert_lim_low(const core::Element& node) { return convert_limit(node, "munder"); }

Elements convert_lim_upp(const core::Element& node) { return convert_limit(node, "mover"); }

Elements convert_group_chr(const core::Element& node) {
    const core::Element* pr = first_child(node, "groupChrPr");
    const std::string mark = or_default(math_property_of(pr, "chr"), DEFAULT_GROUP_CHAR);
    const bool on_top = math_property_of(pr, "pos") == "top";
    const core::Element* base = first_child(node, "e");
    if (base == nullptr) return placeholder("(invalid groupChr)");
    return decorated(on_top ? "mover" : "munder", *base, mark);
}

Elements convert_bar(const core::Element& node) {
    // Without a position a bar is an overbar, unlike a grouping character.
    const bool below = math_property(node, "barPr", "pos") == "bot";
    const core::Element* base = first_child(node, "e");
    if (base == nullptr) return placeholder("(invalid bar)");
    // The node the LaTeX reader gives \overline and \underline, so that a
    // bar reads the same whichever reader it came through.
    Elements out = decorated(below ? "munder" : "mover", *base, std::string(BAR_CHAR));
    out.front()->set(below ? "accentunder" : "accent", "false");
    return out;
}

Elements convert_acc(const core::Element& node) {
    const std::string mark = or_default(math_property(node, "accPr", "chr"), DEFAULT_ACCENT);
    const core::Element* base = first_child(node, "e");
    if (base == nullptr) return placeholder("(invalid acc)");
    const AccentForm* form = accent_form(mark);
    if (form == nullptr) return decorated("mover", *base, mark);
    Elements out = decorated("mover", *base, std::string(form->mark));
    if (!form->accent.empty()) out.front()->set("accent", std::string(form->accent));
    return out;
}

Elements convert_box(const core::Element& node) {
    const core::Element* content = first_child(node, "e");
    if (content == nullptr) return {};
    return wrap_children(*content);
}

// A border box drawn on all four sides with nothing struck through is the
// frame of TeX's \boxed, and reads as the LaTeX reader's menclose; one with
// a side hidden or a strike is left its content, as before.
Elements convert_border_box(const core::Element& node) {
    const core::Element* content = first_child(node, "e");
    if (content == nullptr) return {};
    const core::Element* pr = first_child(node, "borderBoxPr");
    for (const std::string_view setting : {"hideTop", "hideBot", "hideLeft", "hideRight", "strikeH",
                                           "strikeV", "strikeBLTR", "strikeTLBR"}) {
        if (pr == nullptr || first_child(*pr, setting) == nullptr) continue;
        // An on/off setting is on unless its value says off.
        const std::optional<std::string> value = math_property_of(pr, setting);
        if (!value || !(*value == "0" || *value == "off" || *value == "false"))
            return wrap_children(*content);
    }
    auto frame = element("menclose");
    frame->set("notation", "box");
    frame->append(mrow_of(*content));
    return one(std::move(frame));
}

Elements convert_phant(const core::Element& node) {
    const core::Element* content = first_child(node, "e");
    if (content == nullptr) return {};
    auto phantom = element("mphantom");
    append_children_of(*phantom, *content);
    return one(std::move(phantom));
}

}  // namespace kelvara::frontend::math::adapters::omml
