// Office Math runs, fractions, scripts and radicals. A construct missing a
// child it needs becomes one placeholder mtext naming it; the children that
// were there are dropped with it.
#include <string>

#include "kelvara/frontend/math/adapters/atoms.hpp"
#include "kelvara/frontend/math/adapters/omml_convert.hpp"
#include "kelvara/frontend/math/utils.hpp"

namespace kelvara::frontend::math::adapters::omml {

namespace {

Elements placeholder(std::string text) {
    Elements out;
    out.push_back(mtext(std::move(text)));
    return out;
}

Elements one(core::ElementPtr made) {
    Elements out;
    out.push_back(std::move(made));
    return out;
}

}  // namespace

Elements convert_run(const core::Element& node) {
    Elements out;
    // Each m:t is tokenized on its own: Word may split one number across
    // two texts, and they stay two tokens. xml:space is not consulted.
    for (const core::Element* text : children_with(node, "t")) {
        const std::string_view trimmed = trimmed_text(*text);
        if (trimmed.empty()) continue;
        for (auto& token : tokenize_math_text(trimmed)) out.push_back(std::move(token));
    }
    return out;
}

Elements convert_fraction(const core::Element& node) {
    const core::Element* num = first_child(node, "num");
    const core::Element* den = first_child(node, "den");
    if (num == nullptr || den == nullptr) return placeholder("(invalid fraction)");
    auto frac = element("mfrac");
    frac->append(mrow_of(*num));
    frac->append(mrow_of(*den));
    if (math_property(node, "fPr", "type") == "noBar") frac->set("linethickness", "0");
    return one(std::move(frac));
}

Elements convert_ssub(const core::Element& node) {
    const core::Element* base = first_child(node, "e");
    const core::Element* sub = first_child(node, "sub");
    if (base == nullptr || sub == nullptr) return placeholder("(invalid sub)");
    auto made = element("msub");
    made->append(mrow_of(*base));
    made->append(mrow_of(*sub));
    return one(std::move(made));
}

Elements convert_ssup(const core::Element& node) {
    const core::Element* base = first_child(node, "e");
    const core::Element* sup = first_child(node, "sup");
    if (base == nullptr || sup == nullptr) return placeholder("(invalid sup)");
    auto made = element("msup");
    made->append(mrow_of(*base));
    made->append(mrow_of(*sup));
    return one(std::move(made));
}

Elements convert_ssubsup(const core::Element& node) {
    const core::Element* base = first_child(node, "e");
    const core::Element* sub = first_child(node, "sub");
    const core::Element* sup = first_child(node, "sup");
    if (base == nullptr || sub == nullptr || sup == nullptr) return placeholder("(invalid subsup)");
    auto made = element("msubsup");
    made->append(mrow_of(*base));
    made->append(mrow_of(*sub));
    made->append(mrow_of(*sup));
    return one(std::move(made));
}

Elements convert_spre(const core::Element& node) {
    const core::Element* base = first_child(node, "e");
    const core::Element* sub = first_child(node, "sub");
    const core::Element* sup = first_child(node, "sup");
    if (base == nullptr || sub == nullptr || sup == nullptr) return placeholder("(invalid sPre)");
    auto made = element("mmultiscripts");
    made->append(mrow_of(*base));
    // No post-scripts: two empty slots before the prescripts.
    made->append(element("none"));
    made->append(element("none"));
    made->append(element("mprescripts"));
    made->append(mrow_of(*sub));
    made->append(mrow_of(*sup));
    return one(std::move(made));
}

Elements convert_radical(const core::Element& node) {
    const core::Element* degree = first_child(node, "deg");
    const core::Element* radicand = first_child(node, "e");
    if (radicand == nullptr) return placeholder("(invalid radical)");
    const bool hidden = math_property(node, "radPr", "degHide") == "on";
    bool has_content = false;
    if (degree != nullptr) {
        for (const auto& child : degree->children) {
            if (child && child->is_element()) {
                has_content = true;
                break;
            }
        }
    }
    if (degree == nullptr || hidden || !has_content) {
        auto root = element("msqrt");
        root->append(mrow_of(*radicand));
        return one(std::move(root));
    }
    auto root = element("mroot");
    root->append(mrow_of(*radicand));
    root->append(mrow_of(*degree));
    return one(std::move(root));
}

}  // namespace kelvara::frontend::math::adapters::omml
