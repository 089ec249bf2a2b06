// Voices in accord (BANA Par. 11.1, full-measure form): a measure of several
// voices is written as its head elements, each voice's music in turn with the
// in-accord sign between two voices, then its closing elements. Timing is not
// rebuilt: <backup> only separates the voices and is dropped; a <forward>
// that names a voice is a silence of that voice and is written as rests.
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/backend/music/handlers/text_values.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::music::handlers {

namespace {

using ElementList = std::vector<const Element*>;

bool is_cursor(const Element& elem) {
    return elem.is_element() &&
           (elem.tag == "note" || elem.tag == "backup" || elem.tag == "forward");
}

std::string voice_of(const Element& note) {
    std::string voice = first_child_text(note, "voice").value_or("");
    return voice.empty() ? std::string("1") : voice;
}

// The rests of a voice's silent stretch (a <forward> naming the voice), in
// the largest values that fill its duration: a voice in accord must account
// for its whole measure, so the silence is written, not dropped.
std::vector<core::ElementPtr> rests_for_forward(const MusicBrailleContext& mctx,
                                                const Element& forward, const std::string& voice) {
    static constexpr std::array<std::string_view, 7> TYPES = {"whole", "half", "quarter", "eighth",
                                                              "16th",  "32nd", "64th"};
    const std::optional<std::int64_t> duration =
        parse_optional_integer(first_child_text(forward, "duration"));
    std::vector<core::ElementPtr> rests;
    // Durations beyond any real measure come from a corrupt score (and
    // would overflow the sums below).
    constexpr std::int64_t MAX_UNITS = std::int64_t{1} << 40;
    if (!duration || *duration <= 0 || *duration > MAX_UNITS || !mctx.divisions ||
        *mctx.divisions > MAX_UNITS) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "silent stretch of voice " + voice +
                      " (<forward>) has no readable duration; its rests are not written");
        return rests;
    }
    // In 64ths of a quarter note, so that every value is a whole number.
    std::int64_t left = *duration * 64;
    const std::int64_t quarter = *mctx.divisions * 64;
    for (std::size_t k = 0; k < TYPES.size() && left > 0 && rests.size() < 64; ++k) {
        const std::int64_t value = quarter * 4 / (std::int64_t{1} << k);
        while (left >= value && rests.size() < 64) {
            auto note = core::make_element("note");
            note->append(core::make_element("rest"));
            auto type = core::make_element("type");
            type->text = std::string(TYPES[k]);
            note->append(std::move(type));
            auto voice_elem = core::make_element("voice");
            voice_elem->text = voice;
            note->append(std::move(voice_elem));
            rests.push_back(std::move(note));
            left -= value;
        }
    }
    if (left > 0) {
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "silent stretch of voice " + voice +
                      " (<forward>) is not a sum of note values; its rest is written short");
    }
    return rests;
}

}  // namespace

std::vector<std::string> scan_voices(const Element& measure) {
    std::vector<std::string> voices;
    // A set beside the list keeps a measure of many distinct voices linear.
    std::unordered_set<std::string> seen;
    for (const auto& child : measure.children) {
        if (!child || !child->is_element() || child->tag != "note") continue;
        std::string voice = voice_of(*child);
        if (seen.insert(voice).second) voices.push_back(std::move(voice));
    }
    return voices;
}

namespace {

bool in_print(const Element& note) {
    const std::string* shown = note.get("print-object");
    return shown == nullptr || trim_text(*shown) != "no";
}

}  // namespace

// A voice of which no note is in print (the hidden rest MuseScore fills an
// empty pickup with, a note kept for playback only) is nothing the reader
// sees or plays, and is left out with its notes. A hidden rest in a voice
// that prints notes stays: it completes that voice's value, as the rests
// of a silent stretch do.
std::shared_ptr<const Element> without_unprinted_voices(const Element& measure) {
    std::unordered_set<std::string> hidden;
    std::unordered_set<std::string> printed;
    for (const auto& child : measure.children) {
        if (!child || !child->is_element() || child->tag != "note") continue;
        (in_print(*child) ? printed : hidden).insert(voice_of(*child));
    }
    for (const std::string& voice : printed) hidden.erase(voice);
    if (hidden.empty()) return nullptr;
    core::ElementPtr view = core::make_element(measure.tag, measure.attributes);
    view->children.reserve(measure.children.size());
    for (const auto& child : measure.children) {
        if (child && child->is_element() && child->tag == "note" &&
            hidden.contains(voice_of(*child))) {
            continue;
        }
        view->children.push_back(child);
    }
    return view;
}

void emit_multi_voice(CellList& cells, MusicBrailleContext& mctx, const Element& measure,
                      const std::vector<std::string>& voices) {
    // Another "music.in_accord_form" is reported when the profile loads.
    const auto& children = measure.children;
    std::size_t first_cursor = children.size();
    std::ptrdiff_t last_cursor = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i] && is_cursor(*children[i])) {
            if (first_cursor == children.size()) first_cursor = i;
            last_cursor = static_cast<std::ptrdiff_t>(i);
        }
    }

    ElementList pre_globals;
    ElementList post_globals;
    ElementList pending_inserts;
    // Each voice's notes and attached elements, in the order of `voices`.
    std::vector<ElementList> voice_notes(voices.size());
    std::unordered_map<std::string, std::size_t> voice_index;
    for (std::size_t k = 0; k < voices.size(); ++k) voice_index.emplace(voices[k], k);
    auto list_of = [&](const std::string& voice) -> ElementList& {
        const auto [it, added] = voice_index.emplace(voice, voice_notes.size());
        if (added) voice_notes.emplace_back();
        return voice_notes[it->second];
    };
    std::optional<std::string> current_voice;
    // Whether a <backup> came since the last note.
    bool after_backup = false;
    // The rests made for silent stretches live until the measure is written.
    std::vector<core::ElementPtr> made_rests;
    // Their values need the measure's own <divisions>, read ahead of its
    // attributes' turn.
    for (const Element* attributes : find_children(measure, "attributes")) {
        const std::optional<std::int64_t> divisions =
            parse_optional_integer(first_child_text(*attributes, "divisions"));
        if (divisions && *divisions > 0) mctx.divisions = divisions;
    }

    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& child = children[i];
        if (!child || !child->is_element()) continue;
        const Element* node = child.get();
        if (child->tag == "note") {
            std::string voice = voice_of(*child);
            if (!find_child(*child, "chord") && !pending_inserts.empty() && current_voice) {
                // What stands after a <backup> and before the next note is
                // at that note's time: it goes in that note's voice, before
                // it, as a dynamic stands before the note it applies to
                // within its own part of the measure.
                ElementList& list = list_of(after_backup ? voice : *current_voice);
                list.insert(list.end(), pending_inserts.begin(), pending_inserts.end());
                pending_inserts.clear();
            }
            after_backup = false;
            list_of(voice).push_back(node);
            current_voice = std::move(voice);
        } else if (child->tag == "forward") {
            // A <forward> of a voice is a silence in it; one without a
            // voice only moves the cursor.
            const std::string voice = first_child_text(*child, "voice").value_or("");
            if (voice.empty()) continue;
            if (after_backup && !pending_inserts.empty()) {
                ElementList& list = list_of(voice);
                list.insert(list.end(), pending_inserts.begin(), pending_inserts.end());
                pending_inserts.clear();
            }
            for (core::ElementPtr& rest : rests_for_forward(mctx, *child, voice)) {
                list_of(voice).push_back(rest.get());
                made_rests.push_back(std::move(rest));
            }
        } else if (child->tag == "backup") {
            // What came before the step back ends the voice written last.
            if (!pending_inserts.empty() && current_voice) {
                ElementList& list = list_of(*current_voice);
                list.insert(list.end(), pending_inserts.begin(), pending_inserts.end());
                pending_inserts.clear();
            }
            after_backup = true;
            continue;
        } else if (i < first_cursor) {
            pre_globals.push_back(node);
        } else if (static_cast<std::ptrdiff_t>(i) > last_cursor) {
            post_globals.push_back(node);
        } else if (current_voice) {
            pending_inserts.push_back(node);
        } else {
            pre_globals.push_back(node);
        }
    }
    if (!pending_inserts.empty() && current_voice) {
        ElementList& list = list_of(*current_voice);
        list.insert(list.end(), pending_inserts.begin(), pending_inserts.end());
    }

    for (const auto& elem : pre_globals) emit_element(cells, mctx, *elem);
    // A hairpin open when the voices begin (from an earlier measure or the
    // measure's head) spans the measure: the later voices and the closing
    // elements still see it until a voice closes it. Hairpins opened inside
    // a voice are dropped at the next voice.
    const PendingHairpins measure_hairpins = mctx.pending_hairpin;
    const bool marker = mctx.profile.typed_features().music.in_accord_marker;
    if (!marker) {
        // Voices run on without the sign are not valid music braille: say so
        // once for every measure that loses its signs.
        mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                  "music.in_accord_marker=False: the " + std::to_string(voices.size()) +
                      " voices of this measure follow each other without the in-accord "
                      "sign; the braille is not valid music braille (proofreading only)");
    }
    for (std::size_t k = 0; k < voice_notes.size(); ++k) {
        if (k > 0) {
            if (marker) {
                emit_required_entity(cells, mctx,
                                     {.topic = "in_accord",
                                      .entity = "full_measure_in_accord",
                                      .role = "music_in_accord",
                                      .source_text = "in-accord"});
            }
            mctx.prev_pitch.reset();
            mctx.prev_value_category.reset();
            mctx.prev_value_shape.reset();
            mctx.value_category_by_shape.clear();
            mctx.told_value_range.reset();
            mctx.chord_root.reset();
            mctx.chord_previous.reset();
            mctx.pending_hairpin.keep_only(measure_hairpins);
            mctx.after_in_accord = true;
        }
        // The voices of a measure in accord are read together: it is never
        // divided between lines.
        const bool divisions_allowed = mctx.divisions_allowed;
        mctx.divisions_allowed = false;
        emit_note_sequence(cells, mctx, voice_notes[k]);
        mctx.divisions_allowed = divisions_allowed;
    }
    for (const auto& elem : post_globals) emit_element(cells, mctx, *elem);
}

}  // namespace kelvara::backend::music::handlers
