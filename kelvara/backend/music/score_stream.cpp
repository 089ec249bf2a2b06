#include "kelvara/backend/music/score_stream.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "kelvara/backend/music/dispatch.hpp"
#include "kelvara/backend/music/utils.hpp"
#include "kelvara/core/config/profile.hpp"

namespace kelvara::backend::music {

namespace {

// Cells gathered before they are handed out: enough that a handing-out
// costs little beside the measures it holds.
constexpr std::size_t PIECE_CELLS = 4096;

bool is_measure(const core::Element& elem) { return elem.tag == "measure"; }

}  // namespace

const std::set<std::string, std::less<>>& heading_source_tags() {
    static const std::set<std::string, std::less<>> tags = {
        "work", "movement-title", "identification", "part-list", "credit"};
    return tags;
}

// ---- the first reading --------------------------------------------------------------

ScoreStreamPlan::Part& ScoreStreamPlan::at(std::size_t part) {
    if (parts_.size() <= part) parts_.resize(part + 1);
    return parts_[part];
}

bool ScoreStreamPlan::part_child(std::size_t part, const core::Element& child) {
    Part& found = at(part);
    const std::size_t seq = found.children++;
    if (is_measure(child)) {
        ++found.measures;
        handlers::add_measure_staves(child, found.staves);
        if (found.staves.noted.size() > handlers::MAX_STAFF_STREAMS) return false;
        if (!found.slurs.add(child, seq)) return false;
    }
    // Held too long: refused at the part's end unless a slur that never
    // ends accounts for it.
    const std::optional<std::size_t> held = found.slurs.unsettled_from();
    if (held && seq - *held >= MAX_SLUR_STRETCH) found.overrun = true;
    return true;
}

std::size_t ScoreStreamPlan::score_measure_count() const {
    std::size_t count = 0;
    for (const Part& part : parts_) count = std::max(count, part.measures);
    return count;
}

bool ScoreStreamPlan::part_end(std::size_t part) {
    using Fate = handlers::SlurPlanner::Fate;
    Part& found = at(part);
    for (const handlers::SlurPlanner::StartAt& start : found.slurs.dropped()) {
        found.known.emplace(start, Fate::dropped);
    }
    for (const handlers::SlurPlanner::Open& open : found.slurs.open_slurs()) {
        found.known.insert_or_assign(open.at, Fate::unended);
        ++found.unended;
    }
    return !found.overrun || !found.known.empty();
}

bool ScoreStreamPlan::refused() const {
    return std::any_of(parts_.begin(), parts_.end(),
                       [](const Part& part) { return part.overrun && part.known.empty(); });
}

bool ScoreStreamPlan::needs_check() const {
    // The unended slurs' voices are read again in any case: their warnings
    // are ordered by the voices' numbers, which only that reading gives.
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& part) {
        return part.unended > 0 || (part.overrun && !part.known.empty());
    });
}

bool ScoreStreamPlan::check_child(std::size_t part, const core::Element& part_element,
                                  const core::Element& child) {
    if (part >= parts_.size() || parts_[part].known.empty()) return true;
    Part& found = parts_[part];
    if (!found.check) {
        found.check.emplace(nullptr, std::nullopt, found.known);
        if (const std::string* id = part_element.get("id"); id != nullptr && !id->empty()) {
            found.id = *id;
        }
    }
    const std::size_t seq = found.checked++;
    if (is_measure(child) && !found.check->add(child, seq)) return false;
    const std::optional<std::size_t> held = found.check->unsettled_from();
    return !held || seq - *held < MAX_SLUR_STRETCH;
}

bool ScoreStreamPlan::check_part_end(std::size_t part) {
    if (part >= parts_.size() || parts_[part].known.empty()) return true;
    Part& found = parts_[part];
    if (!found.check) return false;
    // Every start the first reading found was met again, and no slur is left
    // open.
    std::set<handlers::SlurPlanner::StartAt> met;
    for (const handlers::SlurPlanner::Open& open : found.check->unended_met()) met.insert(open.at);
    return met.size() == found.unended &&
           found.check->dropped_met() == found.known.size() - found.unended &&
           !found.check->unsettled_from();
}

std::map<handlers::SlurPlanner::StartAt, handlers::SlurPlanner::Fate> ScoreStreamPlan::unended(
    std::size_t part) const {
    if (part >= parts_.size()) return {};
    return parts_[part].known;
}

void ScoreStreamPlan::warn_unended(MusicBrailleContext& mctx) const {
    const std::optional<std::string> outer_part = mctx.current_part_id;
    const std::optional<std::string> outer_measure = mctx.current_measure_number;
    for (const Part& part : parts_) {
        if (!part.check) continue;
        // Voice by voice (staff, then voice), each voice's slurs by number.
        std::map<std::tuple<std::string, std::string, std::string>, std::optional<std::string>>
            ordered;
        for (const handlers::SlurPlanner::Open& open : part.check->unended_met()) {
            ordered.emplace(std::make_tuple(open.staff, open.voice, open.at.number), open.measure);
        }
        for (const auto& [key, measure] : ordered) {
            mctx.current_part_id = part.id;
            mctx.current_measure_number = measure;
            mctx.warn("MUSIC_UNSUPPORTED_NOTATION",
                      "slur number " + std::get<2>(key) +
                          " does not end in its voice; written as a slur to the next note");
        }
    }
    mctx.current_part_id = outer_part;
    mctx.current_measure_number = outer_measure;
}

std::vector<std::string> ScoreStreamPlan::staves(std::size_t part) const {
    if (part >= parts_.size()) return {};
    return handlers::staff_streams(parts_[part].staves);
}

std::optional<std::string> ScoreStreamPlan::text_event_syllable(std::size_t part) const {
    if (part >= parts_.size()) return std::nullopt;
    return handlers::text_event_syllable(parts_[part].staves);
}

void ScoreStreamPlan::warn_left_out_staves(std::size_t part, MusicBrailleContext& mctx) const {
    if (part < parts_.size()) handlers::warn_tablature_left_out(mctx, parts_[part].staves);
}

// ---- the walk ---------------------------------------------------------------------------

ScoreStreamTranslator::ScoreStreamTranslator(const ScoreStreamPlan& plan, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile,
                                             const TranslateTreeOptions& options, Pieces out,
                                             ReadPartAgain read_part_again)
    : plan_(plan),
      mctx_(profile, ctx),
      out_(std::move(out)),
      read_part_again_(std::move(read_part_again)) {
    mctx_.span = options.span;
    mctx_.octave_rule = resolve_octave_rule(profile);
    mctx_.slur_signs.clear();
    mctx_.score_measure_count = plan_.score_measure_count();
}

// As emit_score_partwise begins (its slur plan is made as the measures come): the
// headings, then the children read so far in order.
void ScoreStreamTranslator::start(const core::Element& root) {
    if (started_) return;
    started_ = true;
    plan_.warn_unended(mctx_);
    handlers::emit_score_headings(cells_, mctx_, root);
    for (const auto& child : root.children) {
        if (!child || !child->is_element()) continue;
        // The part being read is the last child; it comes through part_child.
        if (child->tag == "part") break;
        emit_element(cells_, mctx_, *child);
    }
}

void ScoreStreamTranslator::root_child(const core::Element& root, const core::Element& child) {
    // Before the first part the root keeps its children for start().
    if (!started_) return;
    (void)root;
    emit_element(cells_, mctx_, child);
    hand_out(false);
}

// As emit_part begins.
void ScoreStreamTranslator::begin_part(const core::Element& part, std::size_t index) {
    if (part_ == index) return;
    if (part_seen_) cells_.push_back(handlers::boundary_cell(mctx_, "music_part_sep"));
    part_seen_ = true;
    part_ = index;
    outer_part_id_ = mctx_.current_part_id;
    if (const std::string* id = part.get("id"); id != nullptr && !id->empty()) {
        mctx_.current_part_id = *id;
    }
    part_attributes_ = part.attributes;
    handlers::emit_part_heading(cells_, mctx_, part);
    separator_ = handlers::measure_separator(mctx_);
    mctx_.text_event_syllable = plan_.text_event_syllable(index);
    plan_.warn_left_out_staves(index, mctx_);
    staves_ = plan_.staves(index);
    begin_stream(0);
}

// As each stream of emit_staff_streams (or the single one of emit_part) begins.
void ScoreStreamTranslator::begin_stream(std::size_t stream) {
    stream_ = stream;
    measure_seen_ = false;
    measures_written_ = 0;
    children_ = 0;
    std::optional<std::string> id;
    for (const core::XmlAttribute& attribute : part_attributes_) {
        if (attribute.name == "id") id = attribute.value;
    }
    slurs_.emplace(&mctx_, std::move(id), plan_.unended(*part_));
    if (stream > 0) cells_.push_back(handlers::boundary_cell(mctx_, "music_part_sep"));
    handlers::reset_part_reading_state(mctx_);
    if (staves_.size() == 2) mctx_.enter_keyboard_hand(stream);
}

void ScoreStreamTranslator::end_stream() {
    slurs_->finish();
    write_settled(true);
    handlers::emit_lacking_measures(cells_, mctx_, measures_written_,
                                    measure_seen_ && separator_ == "space");
    if (!staves_.empty()) mctx_.leave_keyboard_hand();
}

void ScoreStreamTranslator::part_child(const core::Element& root, const core::Element& part,
                                       std::size_t index, core::ElementPtr child) {
    start(root);
    begin_part(part, index);
    const std::size_t seq = children_++;
    if (is_measure(*child)) slurs_->add(*child, seq);
    waiting_.emplace_back(std::move(child), seq);
    write_settled();
}

void ScoreStreamTranslator::part_end(const core::Element& root, const core::Element& part,
                                     std::size_t index) {
    start(root);
    begin_part(part, index);
    if (rereading_) return;
    end_stream();
    for (std::size_t stream = 1; stream < staves_.size(); ++stream) {
        begin_stream(stream);
        rereading_ = true;
        read_part_again_(index);
        rereading_ = false;
        end_stream();
    }
    mctx_.current_part_id = outer_part_id_;
    part_.reset();
    hand_out(false);
}

// The children whose slurs are planned, in order, as emit_measures walks
// them (each measure through its staff's view on several staves).
void ScoreStreamTranslator::write_settled(bool stream_ended) {
    const std::optional<std::size_t> held = slurs_->unsettled_from();
    const std::size_t rests_held = stream_ended ? waiting_.size() : rests_held_from();
    for (std::size_t written = 0; !waiting_.empty() && written < rests_held; ++written) {
        const auto& [child, seq] = waiting_.front();
        if (held && seq >= *held) break;
        write(*child);
        waiting_.pop_front();
    }
    hand_out(false);
}

// Whether the k-th waiting child is a measure that may start (`first`) or
// go on with a run of measures of rest, seen as its stream walks it.
handlers::RestFit ScoreStreamTranslator::rest_at(std::size_t k, bool first) const {
    if (k >= waiting_.size() || !is_measure(*waiting_[k].first)) return handlers::RestFit::none;
    const core::Element& measure = *waiting_[k].first;
    if (staves_.empty()) return handlers::is_measure_of_rest(measure, first);
    const auto view = handlers::measure_for_staff(measure, staves_[stream_]);
    return handlers::is_measure_of_rest(*view, first);
}

// Where the waiting children end in a run of measures of rest that the
// next child may still lengthen: its count is known only once it ends, so
// it waits (up to the longest run counted at once). The measures of a run
// already counted come first and are not held.
std::size_t ScoreStreamTranslator::rests_held_from() const {
    const std::size_t counted = std::min(mctx_.counted_rests_left, waiting_.size());
    std::size_t from = waiting_.size();
    // A measure that ends a run lets no later one lengthen it.
    while (from > counted && rest_at(from - 1, false) == handlers::RestFit::goes_on) --from;
    if (from > counted && rest_at(from - 1, true) != handlers::RestFit::none) --from;
    if (from == waiting_.size() || waiting_.size() - from >= handlers::MAX_COUNTED_REST_RUN) {
        return waiting_.size();
    }
    return from;
}

void ScoreStreamTranslator::write(const core::Element& child) {
    if (!is_measure(child)) {
        emit_element(cells_, mctx_, child);
        return;
    }
    // The child is the first waiting one.
    handlers::plan_measure_rests(mctx_,
                                 [this](std::size_t k, bool first) { return rest_at(k, first); });
    if (measure_seen_ && separator_ == "space") {
        cells_.push_back(handlers::boundary_cell(mctx_, handlers::measure_boundary_role(mctx_)));
    }
    measure_seen_ = true;
    ++measures_written_;
    if (staves_.empty()) {
        emit_element(cells_, mctx_, child);
    } else {
        const auto view = handlers::measure_for_staff(child, staves_[stream_]);
        emit_element(cells_, mctx_, *view);
    }
    // Its notes are written: their planned signs are let go.
    for (const core::Element* note : find_children(child, "note")) mctx_.slur_signs.erase(note);
}

void ScoreStreamTranslator::finish(const core::Element& root) {
    start(root);
    hand_out(true);
}

void ScoreStreamTranslator::hand_out(bool all) {
    if (cells_.empty() || (!all && cells_.size() < PIECE_CELLS)) return;
    CellList piece;
    piece.swap(cells_);
    cells_.reserve(PIECE_CELLS + PIECE_CELLS / 4);
    out_(std::move(piece));
}

}  // namespace kelvara::backend::music
