// Office Math tables (matrices, equation arrays), limits, decorations
// (grouping characters, bars, accents) and the invisible wrappers (boxes,
// phantoms). Table and box properties are not read, but for the sides of a
// border box: column layout and phantom flags do not reach braille.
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

}  // namespace

Elements convert_matrix(const core::Element& node) {
    auto table = element("mtable");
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
