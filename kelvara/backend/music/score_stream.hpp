#pragma once
// The music backend's walk for a score read a measure at a time: the cells
// translate_tree gives the whole tree, handed out in pieces as the measures
// come, so that neither the tree nor its cells are ever held whole.
//
// What translate_tree learns of the whole score before it writes (the slur
// plan, each part's staves) is gathered as the score is read. A first reading of the score
// shows every part child to a ScoreStreamPlan, which keeps the staves and
// says whether each part can be walked as it comes: the slurs are planned
// voice by voice as each voice comes to rest (handlers::SlurPlanner), and a
// measure is written once every voice is planned past it, so the measures
// held are those under slurs still open. A part where that would hold more
// than MAX_SLUR_STRETCH children, or with a chord that runs on over a bar
// line, is refused, and the score is then translated whole.
//
// A slur that never ends in its voice (one drawn to another staff or voice,
// common in piano writing) would hold the rest of its part. The first
// reading finds such slurs at each part's end; a second reading
// (check_child, check_part_end) then walks those parts with the slurs left
// out of the stretches, which is how the walk will plan them, and refuses
// only what would still hold too much. Their warnings, which the whole-tree
// translation gives before anything else, are given first.
// The headings read the root's leading children (heading_source_tags), so
// these must come before the first part.
//
// The translator is then driven as the reading goes (root_child,
// part_child, part_end, finish) and gives its cells to `out` a stretch at a
// time; concatenated they equal translate_tree's cells, warnings in the same
// order. A part on several staves is walked once per staff: the translator
// asks for that part's children again (read_part_again) after the first
// staff's stream, and takes them through part_child and part_end as before.
//
// A run of measures of rest is counted once it ends (handlers::
// plan_measure_rests): a measure that may belong to one waits until a
// measure that cannot, the end of its stream, or a run as long as any that
// is counted at once (handlers::MAX_COUNTED_REST_RUN).
//
// One translator belongs to one call on one thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/music/context.hpp"
#include "kelvara/backend/music/entry.hpp"
#include "kelvara/backend/music/handlers/handlers.hpp"
#include "kelvara/core/xml.hpp"

namespace kelvara::backend::music {

// The most part children the walk holds while slurs over them are open.
inline constexpr std::size_t MAX_SLUR_STRETCH = 256;

// The root's children the headings read (title, composer, part names).
const std::set<std::string, std::less<>>& heading_source_tags();

class ScoreStreamPlan {
  public:
    // The first reading's part children, in order; false refuses the score.
    bool part_child(std::size_t part, const core::Element& child);
    bool part_end(std::size_t part);
    // After the first reading: whether a part holds too much with no slur
    // left open to account for it (the score is refused), and whether a
    // second reading must tell.
    bool refused() const;
    bool needs_check() const;
    // The second reading's children of every part (`part_element` with its
    // attributes); false refuses the score.
    bool check_child(std::size_t part, const core::Element& part_element,
                     const core::Element& child);
    bool check_part_end(std::size_t part);
    // The part's staves as part_staves gives them (empty for one staff).
    std::vector<std::string> staves(std::size_t part) const;
    // The part's syllable that is a converter's text event, if any.
    std::optional<std::string> text_event_syllable(std::size_t part) const;
    // The measures of the longest part read.
    std::size_t score_measure_count() const;
    // Warns of the tablature staves the part's streams leave out.
    void warn_left_out_staves(std::size_t part, MusicBrailleContext& mctx) const;
    // The starts of the part's slurs that never end in their voices.
    std::map<handlers::SlurPlanner::StartAt, handlers::SlurPlanner::Fate> unended(
        std::size_t part) const;
    // Their warnings, in the order the whole-tree translation gives them.
    void warn_unended(MusicBrailleContext& mctx) const;

  private:
    struct Part {
        handlers::PartStaves staves;
        handlers::SlurPlanner slurs;
        std::size_t children = 0;
        std::size_t measures = 0;
        bool overrun = false;
        std::map<handlers::SlurPlanner::StartAt, handlers::SlurPlanner::Fate> known;
        std::size_t unended = 0;
        // The second reading.
        std::optional<handlers::SlurPlanner> check;
        std::size_t checked = 0;
        std::optional<std::string> id;
    };
    Part& at(std::size_t part);
    std::vector<Part> parts_;
};

class ScoreStreamTranslator {
  public:
    using Pieces = std::function<void(CellList&& cells)>;
    using ReadPartAgain = std::function<void(std::size_t part)>;

    ScoreStreamTranslator(const ScoreStreamPlan& plan, core::BackendContext& ctx,
                          const core::config::BrailleProfile& profile,
                          const TranslateTreeOptions& options, Pieces out,
                          ReadPartAgain read_part_again);

    void root_child(const core::Element& root, const core::Element& child);
    void part_child(const core::Element& root, const core::Element& part, std::size_t index,
                    core::ElementPtr child);
    void part_end(const core::Element& root, const core::Element& part, std::size_t index);
    // After the reading, with the root as it was left (its leading children).
    void finish(const core::Element& root);

  private:
    void start(const core::Element& root);
    void begin_part(const core::Element& part, std::size_t index);
    void begin_stream(std::size_t stream);
    void end_stream();
    void write_settled(bool stream_ended = false);
    handlers::RestFit rest_at(std::size_t k, bool first) const;
    std::size_t rests_held_from() const;
    void write(const core::Element& child);
    void hand_out(bool all);

    const ScoreStreamPlan& plan_;
    MusicBrailleContext mctx_;
    Pieces out_;
    ReadPartAgain read_part_again_;
    CellList cells_;
    std::string separator_;
    bool started_ = false;
    bool part_seen_ = false;
    bool rereading_ = false;
    // The part being walked, and its staff stream.
    std::optional<std::size_t> part_;
    std::vector<std::string> staves_;
    std::size_t stream_ = 0;
    bool measure_seen_ = false;
    std::size_t measures_written_ = 0;
    std::optional<std::string> outer_part_id_;
    std::vector<core::XmlAttribute> part_attributes_;
    // The part children waiting for their slurs to be planned, with their
    // place in the part.
    std::deque<std::pair<core::ElementPtr, std::size_t>> waiting_;
    std::size_t children_ = 0;
    std::optional<handlers::SlurPlanner> slurs_;
};

}  // namespace kelvara::backend::music
