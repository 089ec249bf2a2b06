#include "kelvara/core/style_sheet.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "kelvara/core/ascii.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

// One compound selector: a type (empty: any), classes and ids, all of
// which the element must have.
struct Compound {
    std::string type;
    std::vector<std::string> classes;
    std::vector<std::string> ids;
};

enum class Combinator { descendant, child };

// Longer selectors are skipped: no drawing tool writes them, and matching
// costs their length times the tree's depth.
constexpr std::size_t MAX_COMPOUNDS = 32;

// A complex selector, its compounds left to right; `combinators[i]` joins
// compounds i and i + 1.
struct Selector {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators;
    // CSS2 §6.4.3: ids, then classes and pseudo-classes, then types.
    std::tuple<int, int, int> specificity{0, 0, 0};
};

struct Declaration {
    std::string text;  // "name: value", as written
    bool important = false;
};

struct Rule {
    Selector selector;
    std::size_t order = 0;
    const std::vector<Declaration>* declarations = nullptr;
};

struct Sheet {
    std::vector<std::vector<Declaration>> blocks;
    std::vector<Rule> rules;
    std::vector<std::string> skipped;

    void skip(std::string what) {
        if (std::find(skipped.begin(), skipped.end(), what) == skipped.end()) {
            skipped.push_back(std::move(what));
        }
    }
};

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_css_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_css_space(text.back())) text.remove_suffix(1);
    return text;
}

// The sheet without its comments; an unclosed comment runs to the end.
std::string without_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != quote && text[end] != '\n') {
                end += text[end] == '\\' ? 2 : 1;
            }
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
        } else if (text.substr(i, 2) == "/*") {
            const std::size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? text.size() : close + 2;
            out.push_back(' ');
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The index past the block that opens at `open` ('{'), braces nested and
// quotes passed over; the end of the text when it is never closed.
std::size_t block_end(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// Splits at `sep` outside quotes and brackets.
std::vector<std::string_view> split_top(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            ++i;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
        } else if (c == '(' || c == '[') {
            ++depth;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start <= text.size()) parts.push_back(text.substr(start));
    return parts;
}

std::vector<Declaration> parse_declarations(std::string_view block) {
    std::vector<Declaration> out;
    for (std::string_view part : split_top(block, ';')) {
        part = trim(part);
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos || trim(part.substr(0, colon)).empty()) continue;
        Declaration decl;
        std::string_view value = trim(part.substr(colon + 1));
        const std::size_t bang = value.rfind('!');
        if (bang != std::string_view::npos &&
            ascii_equals_folded(trim(value.substr(bang + 1)), std::string_view("important"))) {
            decl.important = true;
            value = trim(value.substr(0, bang));
        }
        decl.text = std::string(trim(part.substr(0, colon))) + ":" + std::string(value);
        out.push_back(std::move(decl));
    }
    return out;
}

bool is_name_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads a name at `i` (letters, digits, '-', '_', any non-ASCII byte, and
// backslash escapes of one character).
std::string read_name(std::string_view text, std::size_t& i) {
    std::string name;
    while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            name.push_back(text[i + 1]);
            i += 2;
        } else if (is_name_char(text[i])) {
            name.push_back(text[i++]);
        } else {
            break;
        }
    }
    return name;
}

constexpr std::string_view kDynamic[] = {"hover",   "focus",        "active",
                                         "visited", "focus-within", "focus-visible"};

enum class Parsed { ok, never, unsupported };

// One selector of a group; `never` for one that selects nothing in a
// drawing at rest.
Parsed parse_selector(std::string_view text, Selector& out) {
    auto& [ids, classes, types] = out.specificity;
    std::size_t i = 0;
    bool dynamic = false;
    bool child_next = false;
    while (true) {
        const std::size_t before = i;
        while (i < text.size() && is_css_space(text[i])) ++i;
        if (i >= text.size()) break;
        if (text[i] == '>') {
            if (out.compounds.empty() || child_next) return Parsed::unsupported;
            child_next = true;
            ++i;
            continue;
        }
        if (!out.compounds.empty()) {
            if (!child_next && i == before) return Parsed::unsupported;
            out.combinators.push_back(child_next ? Combinator::child : Combinator::descendant);
        }
        child_next = false;
        Compound compound;
        bool any = false;
        if (text[i] == '*') {
            ++i;
            any = true;
        } else if (is_name_char(text[i]) || text[i] == '\\') {
            compound.type = read_name(text, i);
            ++types;
            any = true;
        }
        while (i < text.size() && !is_css_space(text[i]) && text[i] != '>') {
            const char c = text[i++];
            if (c == '.' || c == '#') {
                std::string name = read_name(text, i);
                if (name.empty()) return Parsed::unsupported;
                (c == '.' ? compound.classes : compound.ids).push_back(std::move(name));
                ++(c == '.' ? classes : ids);
            } else if (c == ':' && i < text.size() && text[i] != ':') {
                const std::string name = read_name(text, i);
                if (std::find(std::begin(kDynamic), std::end(kDynamic), name) ==
                    std::end(kDynamic)) {
                    return Parsed::unsupported;
                }
                dynamic = true;
                ++classes;
            } else {
                return Parsed::unsupported;
            }
            any = true;
        }
        if (!any) return Parsed::unsupported;
        out.compounds.push_back(std::move(compound));
    }
    if (out.compounds.empty() || child_next || out.compounds.size() > MAX_COMPOUNDS) {
        return Parsed::unsupported;
    }
    return dynamic ? Parsed::never : Parsed::ok;
}

void parse_sheet(std::string_view raw, Sheet& sheet) {
    const std::string text = without_comments(raw);
    const std::string_view view(text);
    std::size_t i = 0;
    while (i < view.size()) {
        while (i < view.size() && (is_css_space(view[i]) || view[i] == ';')) ++i;
        if (i >= view.size()) break;
        // HTML comment marks are allowed around a sheet.
        if (view.substr(i, 4) == "<!--" || view.substr(i, 3) == "-->") {
            i += view[i] == '<' ? 4 : 3;
            continue;
        }
        const std::size_t brace = view.find('{', i);
        if (view[i] == '@') {
            std::size_t k = i + 1;
            const std::string name = read_name(view, k);
            const std::size_t semi = view.find(';', i);
            const bool block =
                brace != std::string_view::npos && (semi == std::string_view::npos || brace < semi);
            if (name != "charset") sheet.skip("@" + name);
            i = block ? block_end(view, brace)
                      : (semi == std::string_view::npos ? view.size() : semi + 1);
            continue;
        }
        if (brace == std::string_view::npos) break;
        const std::size_t end = block_end(view, brace);
        const std::string_view prelude = trim(view.substr(i, brace - i));
        const std::size_t close = end > brace + 1 && view[end - 1] == '}' ? end - 1 : end;
        sheet.blocks.push_back(parse_declarations(view.substr(brace + 1, close - brace - 1)));
        i = end;
        for (std::string_view part : split_top(prelude, ',')) {
            part = trim(part);
            if (part.empty()) continue;
            Selector selector;
            switch (parse_selector(part, selector)) {
                case Parsed::ok:
                    sheet.rules.push_back({std::move(selector), 0, nullptr});
                    sheet.rules.back().order = sheet.blocks.size() - 1;
                    break;
                case Parsed::never:
                    break;
                case Parsed::unsupported:
                    sheet.skip("selector " + std::string(part));
                    break;
            }
        }
    }
    // Blocks no longer move: point the rules at them.
    for (Rule& rule : sheet.rules) rule.declarations = &sheet.blocks[rule.order];
}

bool has_class(const Element& elem, const std::string& name) {
    const std::string* list = elem.get("class");
    if (list == nullptr) return false;
    std::string_view rest(*list);
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && is_css_space(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !is_css_space(rest[end])) ++end;
        if (end > start && rest.substr(start, end - start) == name) return true;
        rest = rest.substr(end);
    }
    return false;
}

bool matches(const Compound& compound, const Element& elem) {
    if (!compound.type.empty() && compound.type != elem.tag) return false;
    for (const std::string& id : compound.ids) {
        const std::string* own = elem.get("id");
        if (own == nullptr || *own != id) return false;
    }
    for (const std::string& name : compound.classes) {
        if (!has_class(elem, name)) return false;
    }
    return true;
}

// `chain`: the element's ancestors from the root, the element last.
// `failed`: scratch space, one flag per compound and ancestor.
bool matches(const Selector& selector, const std::vector<const Element*>& chain,
             std::vector<unsigned char>& failed) {
    const std::size_t n = selector.compounds.size();
    if (!matches(selector.compounds[n - 1], *chain.back())) return false;
    if (n == 1) return true;
    // Right to left; where a descendant step's nearest fitting ancestor
    // leaves a later step unmatched, a farther one is tried. A step that
    // failed from one ancestor fails from it again, so each pair of step
    // and ancestor is tried once: the cost is steps times depth.
    const std::size_t depth = chain.size();
    failed.assign(n * depth, 0);
    const auto step = [&](auto&& self, std::size_t compound, std::size_t at) -> bool {
        if (compound == 0) return true;
        unsigned char& known = failed[compound * depth + at];
        if (known != 0) return false;
        const Compound& want = selector.compounds[compound - 1];
        bool found = false;
        if (selector.combinators[compound - 1] == Combinator::child) {
            found = at > 0 && matches(want, *chain[at - 1]) && self(self, compound - 1, at - 1);
        } else {
            for (std::size_t k = at; k-- > 0 && !found;) {
                found = matches(want, *chain[k]) && self(self, compound - 1, k);
            }
        }
        if (!found) known = 1;
        return found;
    };
    return step(step, n - 1, depth - 1);
}

// The style attribute's declarations that carry !important, without it.
std::string important_part(std::string_view style) {
    std::string out;
    for (std::string_view part : split_top(style, ';')) {
        const std::size_t bang = part.rfind('!');
        if (bang == std::string_view::npos ||
            !ascii_equals_folded(trim(part.substr(bang + 1)), std::string_view("important"))) {
            continue;
        }
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos || colon > bang) continue;
        if (!out.empty()) out += ";";
        out += std::string(trim(part.substr(0, colon))) + ":" +
               std::string(trim(part.substr(colon + 1, bang - colon - 1)));
    }
    return out;
}

std::string sheet_text(const Element& style) {
    std::string text = style.text.value_or("");
    for (const auto& child : style.children) {
        if (!child) continue;
        if (child->is_element()) text += child->text.value_or("");
        text += child->tail.value_or("");
    }
    return text;
}

}  // namespace

bool has_style_element(const Element& root) {
    std::vector<const Element*> stack{&root};
    while (!stack.empty()) {
        const Element* node = stack.back();
        stack.pop_back();
        if (node->is_element() && node->tag == "style") return true;
        for (const auto& child : node->children) {
            if (child) stack.push_back(child.get());
        }
    }
    return false;
}

StyledTree apply_style_sheets(const Element& root) {
    StyledTree result;
    if (!has_style_element(root)) return result;
    Sheet sheet;
    // Sheets in document order, as the cascade orders their rules.
    {
        std::vector<const Element*> stack{&root};
        while (!stack.empty()) {
            const Element* node = stack.back();
            stack.pop_back();
            if (!node->is_element()) continue;
            if (node->tag == "style") {
                const std::string* type = node->get("type");
                const std::string_view kind = type != nullptr ? trim(*type) : "text/css";
                if (kind.empty() || ascii_equals_folded(kind, std::string_view("text/css"))) {
                    parse_sheet(sheet_text(*node), sheet);
                } else {
                    sheet.skip("style type " + std::string(kind));
                }
                continue;
            }
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
                if (*it) stack.push_back(it->get());
            }
        }
    }
    result.skipped = std::move(sheet.skipped);
    if (sheet.rules.empty()) return result;
    result.tree = deep_copy(root);
    std::stable_sort(sheet.rules.begin(), sheet.rules.end(), [](const Rule& a, const Rule& b) {
        return std::tie(a.selector.specificity, a.order) <
               std::tie(b.selector.specificity, b.order);
    });

    // Depth first with the chain of ancestors: (element, depth).
    std::vector<std::pair<Element*, std::size_t>> stack{{result.tree.get(), 0}};
    std::vector<const Element*> chain;
    std::vector<const Rule*> hits;
    std::vector<unsigned char> failed;
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        chain.resize(depth);
        chain.push_back(node);
        hits.clear();
        for (const Rule& rule : sheet.rules) {
            if (matches(rule.selector, chain, failed)) hits.push_back(&rule);
        }
        if (!hits.empty()) {
            std::string normal;
            std::string important;
            for (const Rule* rule : hits) {
                for (const Declaration& decl : *rule->declarations) {
                    std::string& into = decl.important ? important : normal;
                    if (!into.empty()) into += ";";
                    into += decl.text;
                }
            }
            std::string style = normal;
            const std::string* own = node->get("style");
            if (own != nullptr) {
                if (!style.empty()) style += ";";
                style += *own;
            }
            if (!important.empty()) {
                if (!style.empty()) style += ";";
                style += important;
            }
            if (own != nullptr && !important.empty()) {
                const std::string own_important = important_part(*own);
                if (!own_important.empty()) style += ";" + own_important;
            }
            node->set("style", std::move(style));
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it && (*it)->is_element()) stack.push_back({it->get(), depth + 1});
        }
    }
    return result;
}

}  // namespace kelvara::core
