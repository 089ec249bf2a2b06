#include "kelvara/frontend/normalization.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend {

namespace {

using core::Segment;
using core::Span;

// Canonical reading of each date marker.
constexpr std::pair<std::string_view, std::string_view> MARKER_PINYIN[] = {
    {"\xE5\xB9\xB4", "nian2"},  // 年
    {"\xE6\x9C\x88", "yue4"},   // 月
    {"\xE6\x97\xA5", "ri4"},    // 日
};
constexpr std::string_view YEAR = MARKER_PINYIN[0].first;
constexpr std::string_view MONTH = MARKER_PINYIN[1].first;
constexpr std::string_view DAY = MARKER_PINYIN[2].first;

constexpr std::string_view EM_DASH = "\xE2\x80\x94";   // —
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // …
// The Chinese dash as GBK text maps it (A1AA), which the profile writes as
// the dash of two em dashes.
constexpr std::string_view HORIZONTAL_BAR = "\xE2\x80\x95";  // ―
constexpr std::string_view MINUS_SIGN = "\xE2\x88\x92";      // −
// The box-drawing line, two of which print sets for the dash (所以──我); the
// profile says how the pair is written.
constexpr std::string_view BOX_LINE = "\xE2\x94\x80";  // ─
constexpr std::string_view HYPHEN = "-";

// The warning an undecodable island leaves behind (the same code the math
// attachment uses for a formula that does not parse).
constexpr const char* ISLAND_WARNING_CODE = "MATH_INLINE_PARSE_FAILED";

std::string_view marker_reading(std::string_view marker) {
    for (const auto& [m, reading] : MARKER_PINYIN)
        if (m == marker) return reading;
    return {};
}

// The operator text of a bare operator's MathML (only the hyphen-minus is
// rewritten).
std::string canonical_operator(const std::string& op) {
    return op == "-" ? std::string(MINUS_SIGN) : op;
}

using Kind = core::SegmentKind;

// The working list, consumed from the front. It reads the caller's segments
// in place and holds copies only of the few just ahead of the front that a
// date split replaced (at most a handful), so normalization never copies the
// whole input; taking the front and splitting ahead of it cost O(1), and a
// paragraph full of dates stays linear.
class WorkList {
  public:
    explicit WorkList(const std::vector<Segment>& segments) : input_(segments) {}
    // Over segments the list may move from: each is read for the last time
    // when it leaves the list.
    explicit WorkList(std::vector<Segment>& segments) : input_(segments), movable_(&segments) {}

    std::size_t size() const noexcept {
        return (pending_.size() - head_) + (input_.size() - next_);
    }
    // The k-th segment from the front.
    const Segment& at(std::size_t k) const {
        const std::size_t held = pending_.size() - head_;
        return k < held ? pending_[head_ + k] : input_[next_ + (k - held)];
    }
    // Replaces the k-th segment with `seg`.
    void replace(std::size_t k, Segment seg) {
        materialize(k);
        pending_[head_ + k] = std::move(seg);
    }
    // Puts `seg` right after the k-th segment.
    void insert_after(std::size_t k, Segment seg) {
        materialize(k);
        pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(head_ + k) + 1,
                        std::move(seg));
    }
    // The front segment as a value of the caller's own, then dropped.
    Segment take_front() {
        if (head_ < pending_.size()) {
            Segment seg = std::move(pending_[head_]);
            drop_pending(1);
            return seg;
        }
        return next_input();
    }
    void drop_front(std::size_t count) {
        const std::size_t from_pending = std::min(count, pending_.size() - head_);
        drop_pending(from_pending);
        next_ += count - from_pending;
    }

  private:
    // Copies (or moves) input segments into the pending queue until it
    // holds index k.
    void materialize(std::size_t k) {
        while (pending_.size() - head_ <= k) pending_.push_back(next_input());
    }
    Segment next_input() {
        if (movable_ != nullptr) return std::move((*movable_)[next_++]);
        return input_[next_++];
    }
    // The queue is a vector read from `head_`: it is rarely used (a marker
    // peeled off a segment), and a vector, unlike a deque, allocates nothing
    // until then.
    void drop_pending(std::size_t count) {
        head_ += count;
        if (head_ == pending_.size()) {
            pending_.clear();
            head_ = 0;
        }
    }

    const std::vector<Segment>& input_;
    std::vector<Segment>* movable_ = nullptr;
    std::size_t next_ = 0;
    std::vector<Segment> pending_;
    std::size_t head_ = 0;
};

std::optional<Span> span_range(const std::optional<Span>& first, const std::optional<Span>& last) {
    if (!first || !last) return std::nullopt;
    return Span(first->start(), last->end());
}

// Splits segs[idx] so that a leading `marker` stands alone; only a Han
// segment with a span is ever split.
bool peel_marker_if_starts_with(WorkList& segs, std::size_t idx, std::string_view marker) {
    if (idx >= segs.size()) return false;
    const Segment& seg = segs.at(idx);
    if (seg.type != Kind::hanzi_text || !seg.surface.starts_with(marker)) return false;
    if (!seg.span) return false;
    const Span old = *seg.span;
    std::string rest = seg.surface.substr(marker.size());
    // The marker is one character; its end is widened first so that a span
    // at the very top of the offset range is refused rather than wrapped.
    const std::uint64_t marker_end = static_cast<std::uint64_t>(old.start()) + 1;
    Segment head{.type = Kind::hanzi_text,
                 .surface = std::string(marker),
                 .span = Span(old.start(), marker_end)};
    std::optional<Segment> tail;
    if (!rest.empty()) {
        tail = Segment{.type = Kind::hanzi_text,
                       .surface = std::move(rest),
                       .span = Span(marker_end, old.end())};
    }
    segs.replace(idx, std::move(head));
    if (tail) segs.insert_after(idx, std::move(*tail));
    return true;
}

ir::DateComponent component(const Segment& digits, const Segment& marker_seg,
                            std::string_view marker) {
    return ir::DateComponent{.digits = digits.surface,
                             .digits_span = digits.span,
                             .marker = std::string(marker),
                             .marker_span = marker_seg.span,
                             .reading = std::string(marker_reading(marker))};
}

// A date at the front of the list: the date and how many segments it took.
std::optional<std::pair<ir::InlinePtr, std::size_t>> try_date(WorkList& segs) {
    if (segs.at(0).type != Kind::digit_run) return std::nullopt;
    if (!peel_marker_if_starts_with(segs, 1, YEAR)) return std::nullopt;
    std::vector<ir::DateComponent> components{component(segs.at(0), segs.at(1), YEAR)};
    std::size_t end = 2;
    std::optional<Span> end_span = segs.at(1).span;
    for (std::string_view marker : {MONTH, DAY}) {
        if (end + 1 < segs.size() && segs.at(end).type == Kind::digit_run &&
            peel_marker_if_starts_with(segs, end + 1, marker)) {
            components.push_back(component(segs.at(end), segs.at(end + 1), marker));
            end_span = segs.at(end + 1).span;
            end += 2;
        }
    }
    std::string surface;
    for (const auto& c : components) surface += c.surface();
    auto date = std::make_shared<ir::Date>(
        std::move(surface), span_range(segs.at(0).span, end_span), std::move(components));
    return std::make_pair(ir::InlinePtr(std::move(date)), end);
}

std::optional<ir::InlinePtr> try_dash(WorkList& segs) {
    if (segs.size() < 2) return std::nullopt;
    const Segment& a = segs.at(0);
    const Segment& b = segs.at(1);
    // The Chinese dash —— (or ――) and ellipsis …… are one mark each, and so
    // is the "--" that converters write for a dash (segmentation types it as
    // a mark only where it stands as one); the profile says how each is
    // written.
    if (a.type != Kind::punct || b.type != Kind::punct || a.surface != b.surface ||
        (a.surface != EM_DASH && a.surface != HORIZONTAL_BAR && a.surface != ELLIPSIS &&
         a.surface != HYPHEN)) {
        return std::nullopt;
    }
    return std::make_shared<ir::Punct>(a.surface + b.surface, span_range(a.span, b.span));
}

bool is_box_line(const Segment& seg) { return seg.type == Kind::punct && seg.surface == BOX_LINE; }

bool touching(const Segment& a, const Segment& b) {
    return !a.span || !b.span || a.span->end() == b.span->start();
}

// How many box-drawing lines run, touching, from the front of the list.
std::size_t box_line_run(const WorkList& segs) {
    std::size_t run = 0;
    while (run < segs.size() && is_box_line(segs.at(run)) &&
           (run == 0 || touching(segs.at(run - 1), segs.at(run)))) {
        ++run;
    }
    return run;
}

// Whether a mark is all raised (1) or all lowered (0) Unicode digits and
// signs (² ³ ⁻ ₂); -1 for anything else.
int script_side(const Segment& seg) {
    if (seg.type != Kind::punct && seg.type != Kind::math_op) return -1;
    int side = -1;
    for (const char32_t cp : core::to_u32(seg.surface, core::OnInvalidUtf8::replace)) {
        const auto script = core::unicode_script_char(cp);
        if (!script) return -1;
        const int own = script->raised ? 1 : 0;
        if (side >= 0 && own != side) return -1;
        side = own;
    }
    return side;
}

// How many such marks run, touching and on one side, from the front of the
// list: one script (cm⁻¹ is raised minus one, not two marks).
std::size_t script_run(const WorkList& segs) {
    if (segs.size() == 0) return 0;
    const int side = script_side(segs.at(0));
    if (side < 0) return 0;
    std::size_t run = 1;
    while (run < segs.size() && script_side(segs.at(run)) == side &&
           touching(segs.at(run - 1), segs.at(run))) {
        ++run;
    }
    return run;
}

std::string body_of(const std::string& surface) {
    if (surface.size() >= 2 && surface.front() == '$' && surface.back() == '$') {
        return surface.substr(1, surface.size() - 2);
    }
    return surface;
}

// A tagged island into its MathInline. An island the codec cannot decode
// (a stray separator such as "$" U+001D "x$") must not abort the compile of
// the whole document: it becomes an Unknown node and a warning.
ir::InlinePtr tagged_island(const Segment& seg, const core::FrontendContext* ctx) {
    try {
        auto island = core::inline_math::unwrap(seg.surface);
        // A reader hands inline code over as an island of this dialect.
        if (island.source == core::inline_math::CODE_SOURCE) {
            return std::make_shared<ir::CodeInline>(std::move(island.payload), seg.span);
        }
        return std::make_shared<ir::MathInline>(std::move(island.payload), seg.span,
                                                std::move(island.source));
    } catch (const core::ValueError& error) {
        if (ctx != nullptr && ctx->warnings) {
            ctx->warnings->warn(
                ISLAND_WARNING_CODE,
                "inline math parse failed: ValueError(" + core::repr(error.message()) + ")",
                {.surface = seg.surface, .span = seg.span, .source = "frontend"});
        }
        return std::make_shared<ir::Unknown>(seg.surface, seg.span, error.message());
    }
}

// The MathML tree of each bare operator, built once per call and shared by
// every node of that operator (trees are never changed once built), so a
// run of a million "/" holds one tree rather than a million.
class OperatorTrees {
  public:
    core::ElementPtr tree_for(const std::string& op) {
        auto at = trees_.find(op);
        if (at == trees_.end()) {
            auto math = core::make_element("math");
            auto mo = core::make_element("mo");
            mo->text = canonical_operator(op);
            math->append(std::move(mo));
            at = trees_.emplace(op, std::move(math)).first;
        }
        return at->second;
    }

  private:
    std::map<std::string, core::ElementPtr, std::less<>> trees_;
};

// The marks prose is full of, each one code point long.
constexpr std::array<std::string_view, 22> SHARED_PUNCT_MARKS = {
    "，", "。", "、", "；", "：", "？", "！", "“", "”", "‘", "’",
    "（", "）", "《", "》", "…",  ",",  ".",  ";", ":", "?", "!",
};
// Leaf-local offsets below this share their marks' nodes.
constexpr std::int64_t SHARED_PUNCT_OFFSETS = 1024;

// One of the marks above at a leaf-local offset below the bound, as one
// immutable node shared by every leaf (a long text holds a mark or two per
// clause, each a node and an allocation of its own before); null for any
// other punctuation. A mark's nodes are made the first time it is met, then
// never change or die, so they are handed out without an owner to count.
ir::InlinePtr shared_punct(std::string_view surface, const std::optional<core::Span>& span) {
    if (!span || span->length() != 1 || span->start() < 0 ||
        span->start() >= SHARED_PUNCT_OFFSETS) {
        return nullptr;
    }
    const auto* mark = std::find(SHARED_PUNCT_MARKS.begin(), SHARED_PUNCT_MARKS.end(), surface);
    if (mark == SHARED_PUNCT_MARKS.end()) return nullptr;
    const auto index = static_cast<std::size_t>(mark - SHARED_PUNCT_MARKS.begin());
    static std::array<std::once_flag, SHARED_PUNCT_MARKS.size()> made;
    // Never freed, so that a node held by an object that outlives the
    // tables at exit still stands.
    static auto* const tables = new std::array<std::vector<ir::Punct>, SHARED_PUNCT_MARKS.size()>();
    std::call_once(made[index], [index] {
        std::vector<ir::Punct>& table = (*tables)[index];
        table.reserve(static_cast<std::size_t>(SHARED_PUNCT_OFFSETS));
        for (std::int64_t at = 0; at < SHARED_PUNCT_OFFSETS; ++at) {
            table.emplace_back(std::string(SHARED_PUNCT_MARKS[index]), core::Span(at, at + 1));
        }
    });
    return ir::InlinePtr(ir::InlinePtr(),
                         &(*tables)[index][static_cast<std::size_t>(span->start())]);
}

// A print blank of one space at a leaf-local offset below the same bound, as
// one immutable node shared by every leaf, as the marks above are: text with
// Latin words in it holds a blank between every two words, each a node and an
// allocation of its own before. Null for any other blank (a tab, a run of
// spaces, an ideographic space).
ir::InlinePtr shared_blank(std::string_view surface, const std::optional<core::Span>& span) {
    if (surface != " " || !span || span->length() != 1 || span->start() < 0 ||
        span->start() >= SHARED_PUNCT_OFFSETS) {
        return nullptr;
    }
    // Never freed, as the marks' tables.
    static const std::vector<ir::Space>* const table = [] {
        auto* blanks = new std::vector<ir::Space>();
        blanks->reserve(static_cast<std::size_t>(SHARED_PUNCT_OFFSETS));
        for (std::int64_t at = 0; at < SHARED_PUNCT_OFFSETS; ++at) {
            blanks->emplace_back(std::string(" "), core::Span(at, at + 1));
        }
        return blanks;
    }();
    return ir::InlinePtr(ir::InlinePtr(), &(*table)[static_cast<std::size_t>(span->start())]);
}

std::optional<ir::InlinePtr> try_atomic(const Segment& seg, const core::FrontendContext* ctx,
                                        OperatorTrees& operator_trees) {
    switch (seg.type) {
        case Kind::digit_run:
            return std::make_shared<ir::Number>(seg.surface, seg.span);
        case Kind::punct:
            if (auto shared = shared_punct(seg.surface, seg.span)) return shared;
            return std::make_shared<ir::Punct>(seg.surface, seg.span);
        case Kind::space:
            if (auto shared = shared_blank(seg.surface, seg.span)) return shared;
            return std::make_shared<ir::Space>(seg.surface, seg.span);
        case Kind::math_inline:
            if (core::inline_math::is_tagged(seg.surface)) return tagged_island(seg, ctx);
            return std::make_shared<ir::MathInline>(
                seg.surface, seg.span,
                core::inline_math::sniff_untagged_source(body_of(seg.surface)));
        case Kind::phonetic_inline: {
            const std::u32string cps = core::to_u32(seg.surface);
            const std::string inner =
                cps.size() >= 2 ? core::to_utf8(std::u32string_view(cps).substr(1, cps.size() - 2))
                                : std::string();
            // A span too short to hold both delimiters is refused by Span itself.
            // The start is widened first so that start + 1 cannot wrap around.
            std::optional<Span> span;
            if (seg.span) {
                span = Span(static_cast<std::uint64_t>(seg.span->start()) + 1, seg.span->end() - 1);
            }
            return std::make_shared<ir::PhoneticInline>(inner, span);
        }
        case Kind::math_op:
            return std::make_shared<ir::MathInline>(seg.surface, seg.span, "mathml",
                                                    operator_trees.tree_for(seg.surface));
        case Kind::latin_text:
        case Kind::greek_text:
            return std::make_shared<ir::LatinWord>(seg.surface, seg.span);
        case Kind::unknown:
            return std::make_shared<ir::Unknown>(seg.surface, seg.span);
        case Kind::hanzi_text:
        case Kind::ja_text:
            return std::nullopt;  // prose for the language frontend
    }
    return std::nullopt;
}

}  // namespace

namespace {

std::vector<NormalizedItem> normalize_list(WorkList& segs, std::size_t count,
                                           const core::FrontendContext* ctx) {
    OperatorTrees operator_trees;
    std::vector<NormalizedItem> out;
    out.reserve(count);
    while (segs.size() > 0) {
        if (auto date = try_date(segs)) {
            out.emplace_back(std::move(date->first));
            segs.drop_front(date->second);
            continue;
        }
        if (auto dash = try_dash(segs)) {
            out.emplace_back(std::move(*dash));
            segs.drop_front(2);
            continue;
        }
        // Exactly two box-drawing lines are the dash; one alone or a longer
        // run as often draws a rule or a table border, and each line
        // stays a mark of its own.
        if (const std::size_t run = box_line_run(segs); run > 0) {
            if (run == 2) {
                out.emplace_back(ir::InlinePtr(
                    std::make_shared<ir::Punct>(segs.at(0).surface + segs.at(1).surface,
                                                span_range(segs.at(0).span, segs.at(1).span))));
                segs.drop_front(2);
                continue;
            }
            for (std::size_t k = 0; k < run; ++k) {
                out.emplace_back(*try_atomic(segs.at(0), ctx, operator_trees));
                segs.drop_front(1);
            }
            continue;
        }
        // A run of raised or lowered digits and signs is one mark, which the
        // backend writes as the profile writes a script.
        if (const std::size_t run = script_run(segs); run > 0) {
            std::string surface;
            for (std::size_t k = 0; k < run; ++k) surface += segs.at(k).surface;
            out.emplace_back(ir::InlinePtr(std::make_shared<ir::Punct>(
                std::move(surface), span_range(segs.at(0).span, segs.at(run - 1).span))));
            segs.drop_front(run);
            continue;
        }
        if (auto node = try_atomic(segs.at(0), ctx, operator_trees)) {
            out.emplace_back(std::move(*node));
            segs.drop_front(1);
        } else {
            out.emplace_back(segs.take_front());
        }
    }
    return out;
}

}  // namespace

std::vector<NormalizedItem> normalize(const std::vector<Segment>& segments,
                                      const core::FrontendContext* ctx) {
    WorkList segs(segments);
    return normalize_list(segs, segments.size(), ctx);
}

std::vector<NormalizedItem> normalize(std::vector<Segment>&& segments,
                                      const core::FrontendContext* ctx) {
    WorkList segs(segments);
    return normalize_list(segs, segments.size(), ctx);
}

}  // namespace kelvara::frontend
