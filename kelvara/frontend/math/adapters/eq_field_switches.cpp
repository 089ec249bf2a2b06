// The ten construct handlers of the EQ field language. Each is called right
// after its switch token was read: it reads its options, then (all but \d)
// its argument list, and builds one node. A switch that is not one of the
// construct's options ends the options unread, so it becomes the next node
// of the same sequence rather than an error.
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "kelvara/frontend/math/adapters/eq_field_syntax.hpp"

namespace kelvara::frontend::math::adapters::eq_field {

namespace {

NodeList take(ArgList& args, std::size_t index) {
    return index < args.size() ? std::move(args[index]) : NodeList{};
}

// A decimal integer given as digits, saturated to what a size can hold.
std::size_t to_size(const std::string& digits) {
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (const char d : digits) {
        const auto digit = static_cast<std::size_t>(d - '0');
        if (value > (max - digit) / 10) return max;
        value = value * 10 + digit;
    }
    return value;
}

// Reads options while the next switch is one `apply` accepts; `apply` is
// called after the switch token has been consumed and returns false for a
// foreign name (which is then left unread).
template <class Accepts, class Apply>
void read_options(Parser& p, Accepts accepts, Apply apply) {
    while (const auto name = p.peek_option_switch()) {
        if (!accepts(*name)) return;
        p.consume();
        apply(*name);
    }
}

template <std::size_t N>
bool one_of(const std::u32string& name, const std::array<std::u32string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Node handle_frac(Parser& p) {
    ArgList args = p.parse_arg_list();
    p.note_extra_args("f", 2, args.size());
    return Node{Frac{take(args, 0), take(args, 1)}};
}

Node handle_radical(Parser& p) {
    ArgList args = p.parse_arg_list();
    p.note_extra_args("r", 2, args.size());
    if (args.size() < 2) return Node{Radical{std::nullopt, take(args, 0)}};
    return Node{Radical{take(args, 0), take(args, 1)}};
}

Node handle_brackets(Parser& p) {
    std::u32string left;
    std::u32string right;
    bool left_set = false;
    bool right_set = false;
    static constexpr std::array<std::u32string_view, 3> options = {U"lc", U"rc", U"bc"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            const std::u32string x = p.read_bracket_char();
            if (name != U"rc") {
                left = x;
                left_set = true;
            }
            if (name != U"lc") {
                right = x;
                right_set = true;
            }
        });
    if (!left_set && !right_set) {
        left = U"(";
        right = U")";
    }
    ArgList args = p.parse_arg_list();
    p.note_extra_args("b", 1, args.size());
    return Node{Brackets{std::move(left), std::move(right), take(args, 0)}};
}

char align_of(const std::u32string& name) {
    if (name == U"al") return 'l';
    if (name == U"ar") return 'r';
    return 'c';
}

Node handle_array(Parser& p) {
    std::size_t cols = 1;
    char align = 'c';
    static constexpr std::array<std::u32string_view, 6> options = {U"co", U"vs", U"hs",
                                                                   U"al", U"ac", U"ar"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            if (name == U"co") {
                const auto n = p.read_int();
                if (n && *n != "0") cols = to_size(*n);
            } else if (name == U"vs" || name == U"hs") {
                (void)p.read_int();  // spacing has no MathML counterpart
            } else {
                align = align_of(name);
            }
        });
    return Node{Array{cols, align, p.parse_arg_list()}};
}

Node handle_integral(Parser& p) {
    std::u32string op = U"\u222B";
    bool limits_above = false;
    static constexpr std::array<std::u32string_view, 5> options = {U"su", U"pr", U"in", U"fc",
                                                                   U"vc"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            if (name == U"su") {
                op = U"\u2211";
                limits_above = true;
            } else if (name == U"pr") {
                op = U"\u220F";
                limits_above = true;
            } else if (name == U"fc" || name == U"vc") {
                std::u32string x = p.read_bracket_char();
                if (!x.empty()) op = std::move(x);
            }
        });
    ArgList args = p.parse_arg_list();
    p.note_extra_args("i", 3, args.size());
    NodeList lower = take(args, 0);
    NodeList upper = take(args, 1);
    NodeList integrand = take(args, 2);
    return Node{Nary{std::move(op), std::move(lower), std::move(upper), std::move(integrand),
                     limits_above}};
}

Node handle_script(Parser& p) {
    ScriptKind kind = ScriptKind::sup;
    static constexpr std::array<std::u32string_view, 4> options = {U"up", U"do", U"ai", U"di"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            // The raise or lowering in points has no MathML counterpart.
            (void)p.read_int();
            if (name == U"up") kind = ScriptKind::sup;
            if (name == U"do") kind = ScriptKind::sub;
        });
    ArgList args = p.parse_arg_list();
    p.note_extra_args("s", 1, args.size());
    return Node{Script{kind, take(args, 0)}};
}

Node handle_box(Parser& p) {
    unsigned sides = 0;
    static constexpr std::array<std::u32string_view, 4> options = {U"to", U"bo", U"le", U"ri"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            if (name == U"to") sides |= box_top;
            if (name == U"bo") sides |= box_bottom;
            if (name == U"le") sides |= box_left;
            if (name == U"ri") sides |= box_right;
        });
    ArgList args = p.parse_arg_list();
    p.note_extra_args("x", 1, args.size());
    return Node{Box{sides, take(args, 0)}};
}

Node handle_overstrike(Parser& p) {
    char align = 'c';
    static constexpr std::array<std::u32string_view, 3> options = {U"al", U"ac", U"ar"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) { align = align_of(name); });
    return Node{Overstrike{p.parse_arg_list(), align}};
}

Node handle_displace(Parser& p) {
    std::string points = "0";
    static constexpr std::array<std::u32string_view, 3> options = {U"fo", U"ba", U"li"};
    read_options(
        p, [](const std::u32string& name) { return one_of(name, options); },
        [&](const std::u32string& name) {
            if (name == U"li") return;  // the drawn line has no MathML counterpart
            const std::string n = p.read_int().value_or("0");
            points = (name == U"ba" && n != "0") ? "-" + n : n;
        });
    return Node{Displace{std::move(points)}};
}

Node handle_list(Parser& p) { return Node{List{p.parse_arg_list()}}; }

struct HandlerEntry {
    std::u32string_view name;
    SwitchHandler handler;
};

constexpr std::array<HandlerEntry, 10> SWITCH_HANDLERS = {{
    {U"a", handle_array},
    {U"b", handle_brackets},
    {U"d", handle_displace},
    {U"f", handle_frac},
    {U"i", handle_integral},
    {U"l", handle_list},
    {U"o", handle_overstrike},
    {U"r", handle_radical},
    {U"s", handle_script},
    {U"x", handle_box},
}};

}  // namespace

SwitchHandler find_switch_handler(std::u32string_view name) noexcept {
    for (const auto& entry : SWITCH_HANDLERS) {
        if (entry.name == name) return entry.handler;
    }
    return nullptr;
}

}  // namespace kelvara::frontend::math::adapters::eq_field
