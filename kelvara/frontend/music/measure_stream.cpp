#include "kelvara/frontend/music/measure_stream.hpp"

#include <utility>

#include "kelvara/core/xml_pieces.hpp"

namespace kelvara::frontend::music {

namespace {

// Thrown from the parse's callback to end a reading early: the score cannot
// be read in pieces, or the one part asked for is done.
struct StopReading {};

std::string_view local_name_of(std::string_view tag) {
    const std::size_t close = tag.rfind('}');
    return close == std::string_view::npos ? tag : tag.substr(close + 1);
}

// The normalization of one part's children as they close: the voice
// numbers (once known), the chord members' staff and voice, the note types,
// the forward repeats written on the bar line before their measure.
class PartNormalizer {
  public:
    void restart() {
        types_ = PartNoteTypes();
        repeats_ = PartForwardRepeats();
    }

    void tidy(core::Element& child, const PartVoiceNumbering* voices,
              std::vector<std::string>* ambiguous) {
        if (voices != nullptr) voices->apply(child);
        if (child.tag != "measure") return;
        inherit_chord_member_staff_voice_in_measure(child);
        if (ambiguous != nullptr) {
            types_.infer(child, *ambiguous);
        } else {
            types_.infer(child, nullptr);
        }
        repeats_.carry(child);
    }

  private:
    PartNoteTypes types_;
    PartForwardRepeats repeats_;
};

// Where a closing element stands: a child of the root, a child of a part,
// or deeper.
enum class Place { root_child, part_child, deeper };

Place place_of(const std::vector<core::Element*>& ancestors) {
    if (ancestors.size() == 1) return Place::root_child;
    if (ancestors.size() == 2 && local_name_of(ancestors[1]->tag) == "part") {
        return Place::part_child;
    }
    return Place::deeper;
}

}  // namespace

std::optional<ScoreOutline> outline_score(std::string_view text, const OutlineChecks& checks) {
    ScoreOutline outline;
    outline.body = core::after_xml_prolog(text);
    std::size_t parts_done = 0;
    bool part_seen = false;
    std::int64_t depth = 1;
    PartNormalizer normalizer;
    const auto on_close = [&](core::Element& element,
                              const std::vector<core::Element*>& ancestors) -> bool {
        if (local_name_of(ancestors.front()->tag) != "score-partwise") throw StopReading{};
        const auto level = static_cast<std::int64_t>(ancestors.size()) + 1;
        if (level > depth) depth = level;
        // One level to spare: normalization may give a note a child of its own.
        if (checks.max_depth > 0 && depth + 1 > checks.max_depth) throw StopReading{};
        core::tidy_closed_element(element);
        switch (place_of(ancestors)) {
            case Place::root_child:
                if (element.tag == "part") {
                    if (checks.part_end && !checks.part_end(parts_done)) throw StopReading{};
                    ++parts_done;
                    part_seen = true;
                    normalizer.restart();
                    return true;
                }
                if (part_seen && checks.leading_tags.contains(element.tag)) throw StopReading{};
                return part_seen;
            case Place::part_child: {
                if (outline.parts.size() <= parts_done) outline.parts.resize(parts_done + 1);
                PartOutline& part = outline.parts[parts_done];
                part.voices.collect(element);
                normalizer.tidy(element, nullptr, &outline.ambiguous_durations);
                if (element.tag == "measure" && !part.voiceless_notes) {
                    for (const auto& child : element.children) {
                        if (child && child->is_element() && child->tag == "note" &&
                            !note_part_text(*child, "voice")) {
                            part.voiceless_notes = true;
                            break;
                        }
                    }
                }
                if (checks.part_child && !checks.part_child(parts_done, element)) {
                    throw StopReading{};
                }
                return true;
            }
            case Place::deeper:
                return false;
        }
        return false;
    };
    core::ElementPtr root;
    try {
        root = core::safe_fromstring_in_pieces(outline.body, on_close);
    } catch (const StopReading&) {
        return std::nullopt;
    } catch (const core::XmlParseError&) {
        // The whole-tree reading reports it (as the soft-failure score).
        return std::nullopt;
    }
    if (local_name_of(root->tag) != "score-partwise") return std::nullopt;
    // A part without children has an outline too: it is counted.
    if (outline.parts.size() < parts_done) outline.parts.resize(parts_done);
    for (PartOutline& part : outline.parts) {
        part.voices.settle();
        // The checks kept such notes apart from a voice renamed "1": they
        // may not have seen the part's slurs as the walk will.
        if (part.voiceless_notes && !part.voices.unchanged()) return std::nullopt;
    }
    return outline;
}

void report_outline_warnings(const ScoreOutline& outline, const core::MusicContext& ctx) {
    for (const std::string& message : outline.ambiguous_durations) {
        report_ambiguous_duration(ctx, message);
    }
}

core::ElementPtr walk_score(const ScoreOutline& outline, ScoreWalkVisitor& visitor,
                            std::optional<std::size_t> only) {
    std::size_t parts_done = 0;
    bool part_seen = false;
    PartNormalizer normalizer;
    const auto on_close = [&](core::Element& element,
                              const std::vector<core::Element*>& ancestors) -> bool {
        core::tidy_closed_element(element);
        const core::Element& root = *ancestors.front();
        switch (place_of(ancestors)) {
            case Place::root_child:
                if (element.tag == "part") {
                    if (!only || *only == parts_done) visitor.part_end(root, element, parts_done);
                    if (only && *only == parts_done) throw StopReading{};
                    ++parts_done;
                    part_seen = true;
                    normalizer.restart();
                    return true;
                }
                if (!only) visitor.root_child(root, element);
                return part_seen || only.has_value();
            case Place::part_child: {
                if (only && *only != parts_done) return true;
                const PartVoiceNumbering* voices =
                    parts_done < outline.parts.size() ? &outline.parts[parts_done].voices : nullptr;
                normalizer.tidy(element, voices, nullptr);
                core::Element& part = *ancestors[1];
                // Still open: only its name is tidied here.
                if (!part.tag.empty() && part.tag.front() == '{') {
                    part.tag = std::string(local_name_of(part.tag));
                }
                // Handed over whole; the tree lets go of it on return.
                core::ElementPtr child = part.children.back();
                visitor.part_child(root, part, parts_done, std::move(child));
                return true;
            }
            case Place::deeper:
                return false;
        }
        return false;
    };
    try {
        return core::safe_fromstring_in_pieces(outline.body, on_close);
    } catch (const StopReading&) {
    }
    return nullptr;
}

}  // namespace kelvara::frontend::music
