#include "kelvara/frontend/music/normalizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/music/adapters/musicxml.hpp"

namespace kelvara::frontend::music {

namespace {

constexpr std::string_view WARNING_SOURCE = "frontend.music";

struct TypeRatio {
    std::string_view type;
    int num;
    int den;
};

// Length of each plain note value in quarter notes, longest first.
constexpr std::array<TypeRatio, 10> TYPE_QUARTER_RATIO = {{
    {"breve", 8, 1},
    {"whole", 4, 1},
    {"half", 2, 1},
    {"quarter", 1, 1},
    {"eighth", 1, 2},
    {"16th", 1, 4},
    {"32nd", 1, 8},
    {"64th", 1, 16},
    {"128th", 1, 32},
    {"256th", 1, 64},
}};

// A non-negative integer of any length as its decimal digits, without
// leading zeros ("0" for zero).
using Decimal = std::string;

// The value of `text` when it is made only of Unicode decimal digits (any
// script), or absent. `text` is already trimmed.
std::optional<Decimal> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Decimal digits;
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none) return std::nullopt;
        const auto cp = static_cast<UChar32>(step.cp);
        if (u_charType(cp) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
        const int32_t value = u_charDigitValue(cp);
        if (value < 0 || value > 9) return std::nullopt;
        if (!(digits.empty() && value == 0)) digits.push_back(static_cast<char>('0' + value));
        i += step.length;
    }
    // push_back, not assignment of "0": GCC 12 at -O2 misreads that as an overlapping copy.
    if (digits.empty()) digits.push_back('0');
    return digits;
}

// a < b for two Decimals.
bool decimal_less(const Decimal& a, const Decimal& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

Decimal decimal_times(const Decimal& value, int factor) {
    Decimal out(value.size() + 3, '0');
    int carry = 0;
    std::size_t o = out.size();
    for (std::size_t i = value.size(); i-- > 0;) {
        const int d = (value[i] - '0') * factor + carry;
        out[--o] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    while (carry > 0) {
        out[--o] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    const std::size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? Decimal("0") : out.substr(first);
}

std::optional<std::string> decimal_to_type(const Decimal& duration, const Decimal& divisions) {
    if (duration == "0" || divisions == "0") return std::nullopt;
    for (const TypeRatio& row : TYPE_QUARTER_RATIO) {
        if (decimal_times(duration, row.den) == decimal_times(divisions, row.num)) {
            return std::string(row.type);
        }
    }
    return std::nullopt;
}

// The trimmed text of the first direct child with `tag`, or absent when
// there is no such child (an empty text is "").
std::optional<std::string> first_child_trimmed(const core::Element& parent, std::string_view tag) {
    for (const auto& child : parent.children) {
        if (child && child->is_element() && child->tag == tag) {
            return std::string(core::strip_white_space(child->text.value_or("")));
        }
    }
    return std::nullopt;
}

bool has_child(const core::Element& parent, std::string_view tag) {
    return std::any_of(parent.children.begin(), parent.children.end(), [&](const auto& child) {
        return child && child->is_element() && child->tag == tag;
    });
}

core::Element* first_child_element(core::Element& parent, std::string_view tag) {
    for (auto& child : parent.children) {
        if (child && child->is_element() && child->tag == tag) return child.get();
    }
    return nullptr;
}

// A note's voice as the backend reads it: "1" when it names none.
std::string voice_of(const core::Element& note) {
    const std::optional<std::string> voice = first_child_trimmed(note, "voice");
    return voice && !voice->empty() ? *voice : std::string("1");
}

// The beats and beat type of a <time>, when both are plain numbers small
// enough to multiply a duration by (a compound "3+2" or senza-misura has
// none).
std::optional<std::pair<int, int>> meter_of(const core::Element& time) {
    const auto beats_text = first_child_trimmed(time, "beats");
    const auto type_text = first_child_trimmed(time, "beat-type");
    if (!beats_text || !type_text) return std::nullopt;
    const auto beats = parse_decimal(*beats_text);
    const auto beat_type = parse_decimal(*type_text);
    if (!beats || !beat_type || beats->size() > 4 || beat_type->size() > 4) return std::nullopt;
    if (*beats == "0" || *beat_type == "0") return std::nullopt;
    return std::pair{std::stoi(*beats), std::stoi(*beat_type)};
}

void append_text_child(core::Element& parent, std::string tag, std::string text) {
    auto child = core::make_element(std::move(tag));
    child->text = std::move(text);
    parent.append(std::move(child));
}

template <class Visit>
void for_each_child_tagged(core::Element& parent, std::string_view tag, Visit visit) {
    for (auto& child : parent.children) {
        if (child && child->is_element() && child->tag == tag) visit(*child);
    }
}

// Every `voice` element of the subtree of `top` (`top` included), in
// document order.
template <class Node>
std::vector<Node*> voices_in(Node& top) {
    std::vector<Node*> found;
    std::vector<Node*> stack{&top};
    while (!stack.empty()) {
        Node* node = stack.back();
        stack.pop_back();
        if (!node->is_element()) continue;
        if (node->tag == "voice") found.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    return found;
}

// Digit names first, by value and then by their characters; the others
// after them, by code point (UTF-8 byte order is code-point order).
struct VoiceName {
    std::string name;
    std::optional<Decimal> value;
};

bool voice_before(const VoiceName& a, const VoiceName& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value && *a.value != *b.value) return decimal_less(*a.value, *b.value);
    return a.name < b.name;
}

core::ElementPtr parse_or_wrap(const std::function<core::ElementPtr()>& parse,
                               const std::function<std::string()>& surface) {
    try {
        return parse();
    } catch (const core::XmlParseError& error) {
        return music_error_tree(surface(), "parse error: " + error.message());
    }
}

core::ElementPtr finish(core::ElementPtr root, const core::MusicContext* ctx) {
    core::strip_namespace(*root);
    core::strip_whitespace_text(*root);
    normalize_voice_numbers(*root);
    inherit_chord_member_staff_voice(*root);
    infer_missing_note_types(*root, ctx);
    move_forward_repeats_to_their_measure(*root);
    return root;
}

// A bar line at the measure's right end (MusicXML's place for one without a
// location) that holds a forward repeat.
bool is_right_forward_repeat(const core::Element& child) {
    if (!child.is_element() || child.tag != "barline") return false;
    const std::string* location = child.get("location");
    if (location != nullptr && core::strip_white_space(*location) != "right") return false;
    for (const auto& inner : child.children) {
        if (!inner || !inner->is_element() || inner->tag != "repeat") continue;
        const std::string* direction = inner->get("direction");
        return direction != nullptr && core::strip_white_space(*direction) == "forward";
    }
    return false;
}

}  // namespace

std::optional<std::string> duration_to_type(std::int64_t duration, std::int64_t divisions) {
    if (duration <= 0 || divisions <= 0) return std::nullopt;
    return decimal_to_type(std::to_string(duration), std::to_string(divisions));
}

std::optional<std::string> note_part_text(const core::Element& note, std::string_view tag) {
    auto text = first_child_trimmed(note, tag);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

void normalize_voice_numbers(core::Element& root) {
    for_each_child_tagged(root, "part", [](core::Element& part) {
        PartVoiceNumbering numbering;
        for (const auto& child : part.children) {
            if (child) numbering.collect(*child);
        }
        numbering.settle();
        if (numbering.unchanged()) return;
        for (auto& child : part.children) {
            if (child) numbering.apply(*child);
        }
    });
}

void PartVoiceNumbering::collect(const core::Element& child) {
    for (const core::Element* voice : voices_in(child)) {
        std::string name(core::strip_white_space(voice->text.value_or("")));
        if (name.empty()) continue;
        if (std::none_of(names_.begin(), names_.end(),
                         [&](const Name& known) { return known.name == name; })) {
            std::optional<std::string> value = parse_decimal(name);
            names_.push_back({std::move(name), std::move(value)});
        }
    }
}

void PartVoiceNumbering::settle() {
    number_of_.clear();
    if (names_.empty()) return;
    std::vector<VoiceName> names;
    names.reserve(names_.size());
    for (const Name& name : names_) names.push_back({name.name, name.value});
    std::sort(names.begin(), names.end(), voice_before);
    bool dense = true;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k].name != std::to_string(k + 1)) dense = false;
    }
    if (dense) return;
    for (std::size_t k = 0; k < names.size(); ++k) {
        number_of_.emplace(names[k].name, std::to_string(k + 1));
    }
}

void PartVoiceNumbering::apply(core::Element& child) const {
    if (number_of_.empty()) return;
    for (core::Element* voice : voices_in(child)) {
        if (!voice->text) continue;
        const auto found = number_of_.find(core::strip_white_space(*voice->text));
        if (found != number_of_.end()) voice->text = found->second;
    }
}

void PartForwardRepeats::carry(core::Element& measure) {
    if (pending_) {
        pending_->set("location", "left");
        measure.children.insert(measure.children.begin(), std::move(pending_));
        pending_.reset();
    }
    auto& children = measure.children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (*it && is_right_forward_repeat(**it)) {
            pending_ = it->release();
            children.erase(it);
            return;
        }
    }
}

void move_forward_repeats_to_their_measure(core::Element& root) {
    for_each_child_tagged(root, "part", [](core::Element& part) {
        PartForwardRepeats repeats;
        for_each_child_tagged(part, "measure",
                              [&](core::Element& measure) { repeats.carry(measure); });
    });
}

void inherit_chord_member_staff_voice(core::Element& root) {
    for_each_child_tagged(root, "part", [](core::Element& part) {
        for_each_child_tagged(part, "measure", inherit_chord_member_staff_voice_in_measure);
    });
}

void inherit_chord_member_staff_voice_in_measure(core::Element& measure) {
    std::optional<std::string> root_staff;
    std::optional<std::string> root_voice;
    for_each_child_tagged(measure, "note", [&](core::Element& note) {
        if (!has_child(note, "chord")) {
            root_staff = note_part_text(note, "staff");
            root_voice = note_part_text(note, "voice");
            return;
        }
        if (root_staff && !has_child(note, "staff")) append_text_child(note, "staff", *root_staff);
        if (root_voice && !has_child(note, "voice")) append_text_child(note, "voice", *root_voice);
    });
}

void infer_missing_note_types(core::Element& root, const core::MusicContext* ctx) {
    for_each_child_tagged(root, "part", [ctx](core::Element& part) {
        PartNoteTypes types;
        for_each_child_tagged(part, "measure",
                              [&](core::Element& measure) { types.infer(measure, ctx); });
    });
}

void PartNoteTypes::infer(core::Element& measure, const core::MusicContext* ctx) {
    std::vector<std::string> ambiguous;
    infer(measure, ambiguous);
    if (ctx == nullptr) return;
    for (std::string& message : ambiguous) report_ambiguous_duration(*ctx, std::move(message));
}

void PartNoteTypes::infer(core::Element& measure, std::vector<std::string>& ambiguous) {
    std::map<std::string, int, std::less<>> notes_of_voice;
    for (const auto& slot : measure.children) {
        if (slot && slot->is_element() && slot->tag == "note") ++notes_of_voice[voice_of(*slot)];
    }
    for (auto& slot : measure.children) {
        if (!slot || !slot->is_element()) continue;
        core::Element& child = *slot;
        if (child.tag == "attributes") {
            if (const auto text = first_child_trimmed(child, "divisions")) {
                if (auto value = parse_decimal(*text)) divisions_ = std::move(value);
            }
            for (const auto& inner : child.children) {
                if (inner && inner->is_element() && inner->tag == "time") meter_ = meter_of(*inner);
            }
            continue;
        }
        if (child.tag != "note" || has_child(child, "type")) continue;
        const auto duration_text = first_child_trimmed(child, "duration");
        if (!duration_text) continue;
        const auto duration = parse_decimal(*duration_text);
        if (!duration || !divisions_) continue;
        // The whole rest is the rest of a whole measure in any time
        // signature (Code 1997, 4.2): MuseScore writes that rest with no
        // type, and in 2/4 its length alone would name a half rest.
        if (core::Element* rest = first_child_element(child, "rest");
            rest != nullptr && rest->get("measure") == nullptr &&
            notes_of_voice[voice_of(child)] == 1 && meter_ &&
            decimal_times(*duration, meter_->second) ==
                decimal_times(decimal_times(*divisions_, 4), meter_->first)) {
            rest->set("measure", "yes");
        }
        if (auto type = decimal_to_type(*duration, *divisions_)) {
            append_text_child(child, "type", std::move(*type));
        } else if (!has_child(child, "rest")) {
            // (A rest of no plain value is the backend's to read: the
            // whole-measure rest when it fills its measure, as MuseScore
            // writes one in 3/4; otherwise the backend warns itself.)
            ambiguous.push_back("<note> without <type>: duration=" + *duration +
                                " divisions=" + *divisions_ +
                                " is not a plain note value (dotted / tuplet?); "
                                "left to backend fallback");
        }
    }
}

void report_ambiguous_duration(const core::MusicContext& ctx, std::string message) {
    ctx.warnings->warn("MUSIC_DURATION_AMBIGUOUS", std::move(message),
                       {.source = std::string(WARNING_SOURCE)});
}

core::ElementPtr normalize(std::string_view musicxml, const core::MusicContext* ctx) {
    return finish(parse_or_wrap([&] { return core::safe_fromstring(musicxml); },
                                [&] { return std::string(musicxml); }),
                  ctx);
}

core::ElementPtr normalize(core::SourceTree answer, const core::MusicContext* ctx) {
    if (auto* tree = std::get_if<core::ElementPtr>(&answer)) return finish(std::move(*tree), ctx);
    const auto& failure = std::get<core::SourceFailure>(answer);
    return finish(music_error_tree(failure.surface.value_or(""), failure.reason), ctx);
}

core::ElementPtr normalize(core::XmlBytes musicxml, const core::MusicContext* ctx) {
    return finish(parse_or_wrap([&] { return core::safe_fromstring(musicxml); },
                                [&] { return printable_bytes(musicxml.data); }),
                  ctx);
}

}  // namespace kelvara::frontend::music
