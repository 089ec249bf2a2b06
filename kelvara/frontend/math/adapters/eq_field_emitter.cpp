#include "kelvara/frontend/math/adapters/eq_field_emitter.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters::eq_field {

namespace {

core::ElementPtr element(std::string tag, std::vector<core::ElementPtr> children = {}) {
    auto e = core::make_element(std::move(tag));
    for (auto& child : children) e->append(std::move(child));
    return e;
}

core::ElementPtr operator_atom(std::u32string_view text) {
    auto mo = core::make_element("mo");
    mo->text = core::to_utf8(text);
    return mo;
}

void append_all(std::vector<core::ElementPtr>& out, std::vector<core::ElementPtr> more) {
    for (auto& e : more) out.push_back(std::move(e));
}

bool has_nodes(const NodeList& nodes) { return !nodes.empty(); }

core::ElementPtr emit_array(const Array& node) {
    auto table = core::make_element("mtable");
    const std::size_t cols = std::max<std::size_t>(1, node.cols);
    const char* word = node.align == 'l' ? "left" : node.align == 'r' ? "right" : "center";
    table->set("columnalign", word);
    for (std::size_t row = 0; row < node.cells.size(); row += cols) {
        auto tr = table->append(core::make_element("mtr"));
        const std::size_t end = node.cells.size() - row < cols ? node.cells.size() : row + cols;
        for (std::size_t i = row; i < end; ++i) {
            tr->append(element("mtd", emit_sequence(node.cells[i])));
        }
    }
    return table;
}

core::ElementPtr emit_nary(const Nary& node) {
    core::ElementPtr op = operator_atom(node.op);
    const bool lower = has_nodes(node.lower);
    const bool upper = has_nodes(node.upper);
    core::ElementPtr scripted;
    if (lower && upper) {
        scripted = element(node.limits_above ? "munderover" : "msubsup",
                           {std::move(op), emit_mrow(node.lower), emit_mrow(node.upper)});
    } else if (lower) {
        scripted =
            element(node.limits_above ? "munder" : "msub", {std::move(op), emit_mrow(node.lower)});
    } else if (upper) {
        scripted =
            element(node.limits_above ? "mover" : "msup", {std::move(op), emit_mrow(node.upper)});
    } else {
        scripted = std::move(op);
    }
    std::vector<core::ElementPtr> children{std::move(scripted)};
    append_all(children, emit_sequence(node.integrand));
    return element("mrow", std::move(children));
}

core::ElementPtr overstrike_layer(core::ElementPtr under, core::ElementPtr over) {
    auto mover = element("mover", {std::move(under), std::move(over)});
    mover->set("accent", "false");
    return mover;
}

core::ElementPtr emit_overstrike(const Overstrike& node) {
    core::ElementPtr result;
    for (const NodeList& item : node.items) {
        if (item.empty()) continue;
        result = result ? overstrike_layer(std::move(result), emit_mrow(item)) : emit_mrow(item);
    }
    return result ? result : element("mrow");
}

std::string box_notation(unsigned sides) {
    constexpr unsigned all = box_top | box_bottom | box_left | box_right;
    if (sides == 0 || sides == all) return "box";
    std::string notation;
    // Alphabetical order of the side words.
    for (const auto& [bit, word] : {std::pair{box_bottom, "bottom"}, std::pair{box_left, "left"},
                                    std::pair{box_right, "right"}, std::pair{box_top, "top"}}) {
        if ((sides & bit) == 0) continue;
        if (!notation.empty()) notation += ' ';
        notation += word;
    }
    return notation;
}

struct EmitVisitor {
    std::vector<core::ElementPtr> operator()(const Text& n) const {
        return tokenize_math_text(n.text, {.comma_in_number = false});
    }
    std::vector<core::ElementPtr> operator()(const Frac& n) const {
        return {element("mfrac", {emit_mrow(n.num), emit_mrow(n.den)})};
    }
    std::vector<core::ElementPtr> operator()(const Brackets& n) const {
        std::vector<core::ElementPtr> children;
        auto fence = [](const std::u32string& text) {
            auto mo = operator_atom(text);
            mo->set("fence", "true");
            return mo;
        };
        if (!n.left.empty()) children.push_back(fence(n.left));
        append_all(children, emit_sequence(n.content));
        if (!n.right.empty()) children.push_back(fence(n.right));
        return {element("mrow", std::move(children))};
    }
    std::vector<core::ElementPtr> operator()(const Array& n) const { return {emit_array(n)}; }
    std::vector<core::ElementPtr> operator()(const Radical& n) const {
        if (!n.index) return {element("msqrt", {emit_mrow(n.radicand)})};
        return {element("mroot", {emit_mrow(n.radicand), emit_mrow(*n.index)})};
    }
    std::vector<core::ElementPtr> operator()(const Nary& n) const { return {emit_nary(n)}; }
    std::vector<core::ElementPtr> operator()(const Script& n) const {
        return {element(n.kind == ScriptKind::sup ? "msup" : "msub",
                        {element("mrow"), emit_mrow(n.content)})};
    }
    std::vector<core::ElementPtr> operator()(const Box& n) const {
        auto box = element("menclose", {emit_mrow(n.content)});
        box->set("notation", box_notation(n.sides));
        return {box};
    }
    std::vector<core::ElementPtr> operator()(const Overstrike& n) const {
        return {emit_overstrike(n)};
    }
    std::vector<core::ElementPtr> operator()(const Displace& n) const {
        if (n.points == "0") return {};
        auto space = core::make_element("mspace");
        space->set("width", n.points + "pt");
        return {space};
    }
    std::vector<core::ElementPtr> operator()(const List& n) const {
        std::vector<core::ElementPtr> all;
        for (const NodeList& item : n.items) append_all(all, emit_sequence(item));
        if (all.size() == 1) return all;
        return {element("mrow", std::move(all))};
    }
    std::vector<core::ElementPtr> operator()(const Unknown& n) const {
        return {mtext(std::string("\\").append(core::to_utf8(n.name)))};
    }
};

}  // namespace

NodeList collapse_text(const NodeList& nodes) {
    NodeList out;
    std::optional<std::u32string> gathered;
    for (const Node& node : nodes) {
        if (const auto* text = std::get_if<Text>(&node.value)) {
            if (!gathered) gathered.emplace();
            *gathered += text->text;
            continue;
        }
        if (gathered) out.push_back(Node{Text{*std::exchange(gathered, std::nullopt)}});
        out.push_back(node);
    }
    if (gathered) out.push_back(Node{Text{std::move(*gathered)}});
    return out;
}

// Merges text runs as collapse_text does, without copying the constructs.
std::vector<core::ElementPtr> emit_sequence(const NodeList& nodes) {
    std::vector<core::ElementPtr> out;
    // A string and a flag rather than an optional string: GCC 12 at -O2
    // takes the optional's string for uninitialised (a false warning).
    std::u32string gathered;
    bool gathering = false;
    auto flush = [&] {
        if (!gathering) return;
        append_all(out, tokenize_math_text(gathered, {.comma_in_number = false}));
        gathered.clear();
        gathering = false;
    };
    for (const Node& node : nodes) {
        if (const auto* text = std::get_if<Text>(&node.value)) {
            gathering = true;
            gathered += text->text;
            continue;
        }
        flush();
        append_all(out, emit(node));
    }
    flush();
    return out;
}

core::ElementPtr emit_mrow(const NodeList& nodes) { return mrow_wrap(emit_sequence(nodes)); }

std::vector<core::ElementPtr> emit(const Node& node) {
    return std::visit(EmitVisitor{}, node.value);
}

}  // namespace kelvara::frontend::math::adapters::eq_field
