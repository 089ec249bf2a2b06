#include "kelvara_ide/ui/mapping/compact_braille.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::ui::mapping {

namespace ir = kelvara::ir;
namespace core = kelvara::core;

namespace {

constexpr std::int64_t INT32_LIMIT = std::numeric_limits<std::int32_t>::max();

// The block's source text with the byte offset of every code-point boundary,
// so that a cell's natural text (the slice at its span) is found without
// walking the UTF-8 again per cell. An ill-formed byte sequence counts as one
// code point, as the replacing decoder counts it.
class SourceIndex {
  public:
    explicit SourceIndex(std::optional<std::string_view> source) : source_(source) {
        if (!source_) return;
        const std::string_view text = *source_;
        bounds_.reserve(text.size() + 1);
        std::size_t i = 0;
        while (i < text.size()) {
            bounds_.push_back(i);
            i += core::decode_utf8_at(text, i).length;
        }
        bounds_.push_back(text.size());
    }

    // The slice [start, end) when a source was given and
    // 0 <= start <= end <= its length in code points; absent otherwise.
    std::optional<std::string_view> natural(std::int64_t start, std::int64_t end) const {
        if (!source_ || start < 0 || end < start) return std::nullopt;
        const auto length = static_cast<std::int64_t>(bounds_.size()) - 1;
        if (end > length) return std::nullopt;
        const std::size_t from = bounds_[static_cast<std::size_t>(start)];
        const std::size_t to = bounds_[static_cast<std::size_t>(end)];
        return source_->substr(from, to - from);
    }

  private:
    std::optional<std::string_view> source_;
    std::vector<std::size_t> bounds_;
};

bool same_text(const std::optional<std::string>& text,
               const std::optional<std::string_view>& natural) {
    if (!text || !natural) return !text && !natural;
    return *text == *natural;
}

std::string block_name(const ir::BrailleBlock& block) {
    if (block.id) return "'" + *block.id + "' (" + block.block_type + ")";
    return "of type '" + block.block_type + "'";
}

std::int32_t checked_offset(const ir::BrailleBlock& block, std::int64_t value) {
    if (value > INT32_LIMIT) {
        throw core::ValueError("cannot compact braille block " + block_name(block) +
                               ": span offset " + std::to_string(value) +
                               " does not fit a 32-bit integer");
    }
    return static_cast<std::int32_t>(value);
}

// The first of `chars` at or after a position. The answer of the last query
// is reused while it is still valid, so a scan whose queries move forward
// walks the text once.
class ForwardFind {
  public:
    ForwardFind(std::string_view text, std::string_view chars) : text_(text), chars_(chars) {}

    std::size_t operator()(std::size_t from) {
        const bool valid =
            known_ && from >= asked_ && (found_ == std::string_view::npos || found_ >= from);
        if (!valid) {
            found_ = text_.find_first_of(chars_, from);
            asked_ = from;
            known_ = true;
        }
        return found_;
    }

  private:
    std::string_view text_;
    std::string_view chars_;
    std::size_t asked_ = 0;
    std::size_t found_ = std::string_view::npos;
    bool known_ = false;
};

const std::array<std::vector<int>, 256> DOTS_BY_MASK = [] {
    std::array<std::vector<int>, 256> table;
    for (std::size_t mask = 0; mask < table.size(); ++mask) {
        for (int dot = 1; dot <= 8; ++dot) {
            if ((mask >> (dot - 1)) & 1u) table[mask].push_back(dot);
        }
    }
    return table;
}();

}  // namespace

namespace detail {

const std::array<std::vector<int>, 256>& dots_by_mask() { return DOTS_BY_MASK; }

std::string measure_tag(const std::optional<std::string>& part_id,
                        std::string_view measure_number) {
    std::string tag = "[";
    if (part_id) tag += "p=" + *part_id + ",";
    tag += "m=";
    tag += measure_number;
    tag += "]";
    return tag;
}

std::vector<std::string_view> find_measure_tags(std::string_view text) {
    // Every delimiter is ASCII, so scanning bytes finds exactly the matches
    // a code-point scan would (UTF-8 continuation bytes never equal them).
    // The next "]" and the next "," or "]" at or after a position are found
    // with cursors that only move forward, which keeps the scan linear even
    // over a text full of unclosed "[m=".
    std::vector<std::string_view> found;
    ForwardFind next_close{text, "]"};
    ForwardFind next_comma_or_close{text, ",]"};
    auto starts = [&](std::size_t at, std::string_view what) {
        return at <= text.size() && text.substr(at).starts_with(what);
    };

    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '[') {
            ++i;
            continue;
        }
        std::size_t end = std::string_view::npos;
        if (starts(i + 1, "p=")) {
            const std::size_t stop = next_comma_or_close(i + 3);
            if (stop != std::string_view::npos && text[stop] == ',' && starts(stop + 1, "m=")) {
                const std::size_t close = next_close(stop + 3);
                if (close != std::string_view::npos) end = close + 1;
            }
        } else if (starts(i + 1, "m=")) {
            const std::size_t close = next_close(i + 3);
            if (close != std::string_view::npos) end = close + 1;
        }
        if (end == std::string_view::npos) {
            ++i;
            continue;
        }
        found.push_back(text.substr(i, end - i));
        i = end;
    }
    return found;
}

// Calls `each(cell, place)` for every cell of block `b` (its sources shifted
// by `off`) whose source overlaps [ts, te) and which has a place in the
// pane; cells without a source or a place are skipped. What is highlighted
// and what is read out both go through here, so they never differ.
template <class Each>
void for_each_overlapping(const CompactBrailleLayout& compact, std::size_t b, std::int64_t off,
                          std::int64_t ts, std::int64_t te, Each&& each) {
    const CompactBrailleBlock& cb = *compact.blocks[b];
    if (cb.span_hi < 0 || cb.span_hi + off <= ts || cb.span_lo + off >= te) return;
    if (b >= compact.places.size()) return;
    const CellOffsets* held = compact.places.offsets(b);
    if (held == nullptr) return;
    const CellOffsets& relative = *held;
    const std::size_t n = std::min(cb.n_cells(), relative.size());
    CellOffsets::Reader starts(cb.span_starts);
    CellOffsets::Reader places(relative);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t s = starts.next();
        const std::int32_t p = places.next();
        if (s < 0 || p < 0) continue;
        const std::int64_t e = cb.span_end_from(i, static_cast<std::int32_t>(s));
        if (s + off < te && ts < e + off) each(i, p);
    }
}

void append_overlapping(const CompactBrailleLayout& compact, std::size_t b, std::int64_t off,
                        std::int64_t ts, std::int64_t te, Int32Array& out) {
    const std::int64_t base = b < compact.places.size() ? compact.places.base(b) : 0;
    for_each_overlapping(compact, b, off, ts, te, [&](std::size_t, std::int32_t p) {
        out.push_back(static_cast<std::int32_t>(base + p));
    });
}

}  // namespace detail

std::int32_t CompactBrailleBlock::span_end(std::size_t i) const noexcept {
    const std::int32_t start = span_starts[i];
    if (start < 0) return -1;
    return span_end_from(i, start);
}

const CompactBlockRare& CompactBrailleBlock::rare_part() const noexcept {
    static const CompactBlockRare none;
    return rare ? *rare : none;
}

std::int32_t CompactBrailleBlock::long_span_end(std::size_t i, std::int32_t start) const noexcept {
    const auto index = static_cast<std::int32_t>(i);
    const auto& long_span_ends = this->long_span_ends();
    const auto found = std::lower_bound(long_span_ends.begin(), long_span_ends.end(), index,
                                        [](const std::pair<std::int32_t, std::int32_t>& entry,
                                           std::int32_t key) { return entry.first < key; });
    return found != long_span_ends.end() && found->first == index ? found->second : start;
}

std::size_t CompactBrailleBlock::cell_bytes() const noexcept {
    return span_starts.heap_bytes() + (columns_ ? column_bytes() : 0);
}

const std::string& CompactBrailleBlock::no_type() noexcept {
    static const std::string none;
    return none;
}

CompactBrailleBlock::CompactBrailleBlock(const CompactBrailleBlock& other)
    : span_starts(other.span_starts),
      span_length_bits(other.span_length_bits),
      role_bits(other.role_bits),
      span_lo(other.span_lo),
      span_hi(other.span_hi),
      n_cells_(other.n_cells_),
      block_type_(other.block_type_),
      role_table(other.role_table),
      rare(other.rare) {
    if (other.columns_) {
        const std::size_t bytes = column_bytes();
        columns_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        std::copy(other.columns_.get(), other.columns_.get() + bytes, columns_.get());
    }
}

CompactBrailleBlock& CompactBrailleBlock::operator=(const CompactBrailleBlock& other) {
    if (this != &other) *this = CompactBrailleBlock(other);
    return *this;
}

namespace {

// The one copy of each block type in use. Types are the engine's block
// names, a handful, so they are kept for good.
const std::string* shared_type(const std::string& type) {
    // Blocks after one another are mostly of one type: the entry this
    // thread took last (never erased) is compared before the lock is taken.
    thread_local const std::string* last = nullptr;
    if (last != nullptr && *last == type) return last;
    static std::mutex mutex;
    static std::set<std::string, std::less<>> types;
    const std::lock_guard<std::mutex> lock(mutex);
    last = &*types.insert(type).first;
    return last;
}

// The tables in use, each once. Entries whose table every block let go are
// swept when the pool has doubled since the last sweep.
struct RolePool {
    std::mutex mutex;
    std::map<RoleTable::Roles, std::weak_ptr<const RoleTable::Roles>> tables;
    std::size_t sweep_at = 64;
};

RolePool& role_pool() {
    static RolePool pool;
    return pool;
}

}  // namespace

RoleTable::RoleTable(Roles roles) {
    if (roles.empty()) return;
    // Blocks after one another mostly share their table: the last one this
    // thread took, held alive here, is the pool's own entry for its roles,
    // so it is taken without the pool's lock.
    thread_local std::shared_ptr<const Roles> last;
    if (last && *last == roles) {
        roles_ = last;
        return;
    }
    RolePool& pool = role_pool();
    const std::lock_guard<std::mutex> lock(pool.mutex);
    const auto found = pool.tables.find(roles);
    if (found != pool.tables.end()) {
        roles_ = found->second.lock();
        if (roles_) {
            last = roles_;
            return;
        }
    }
    roles.shrink_to_fit();
    auto shared = std::make_shared<const Roles>(std::move(roles));
    if (found != pool.tables.end()) {
        found->second = shared;
    } else {
        pool.tables.emplace(*shared, shared);
    }
    roles_ = std::move(shared);
    last = roles_;
    if (pool.tables.size() >= pool.sweep_at) {
        std::erase_if(pool.tables, [](const auto& entry) { return entry.second.expired(); });
        pool.sweep_at = std::max<std::size_t>(64, 2 * pool.tables.size());
    }
}

const RoleTable::Roles& RoleTable::no_roles() noexcept {
    static const Roles none;
    return none;
}

namespace {

// Whether cell i continues the run of the cell before it: both without an
// offset, or one further.
bool continues_run(std::span<const std::int32_t> offsets, std::size_t i) noexcept {
    const std::int32_t prev = offsets[i - 1];
    const std::int32_t here = offsets[i];
    return prev < 0 ? here < 0 : here >= 0 && std::int64_t{here} == std::int64_t{prev} + 1;
}

}  // namespace

CellOffsets::CellOffsets(std::span<const std::int32_t> offsets) {
    using Listed = std::pair<std::int32_t, std::int32_t>;
    std::vector<std::int32_t> marks;
    std::vector<Listed> apart;
    const std::size_t n = offsets.size();
    if (n > 0 && n < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        std::size_t runs = 1;
        for (std::size_t i = 1; i < n; ++i) runs += continues_run(offsets, i) ? 0 : 1;
        // Whether every step is 0 or 1.
        bool small_steps = true;
        std::int32_t reached = 0;
        for (const std::int32_t offset : offsets) {
            if (offset < 0) continue;
            const std::int64_t step = std::int64_t{offset} - reached;
            if (step < 0 || step > 1) {
                small_steps = false;
                break;
            }
            reached = offset;
        }
        const std::size_t strides = (n + STRIDE - 1) / STRIDE;
        // Bytes as steps: one a cell and a noted offset a stride, before
        // any listed apart; as bits: three words a stride and the count.
        const std::size_t step_bytes = n + strides * sizeof(std::int32_t);
        const std::size_t run_bytes = (runs + 1) * sizeof(Listed);
        const std::size_t bit_bytes = (3 * strides + 1) * sizeof(std::int32_t);
        if (small_steps && bit_bytes < step_bytes && bit_bytes < run_bytes) {
            marks.assign(3 * strides + 1, 0);
            reached = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t k = 3 * (i / STRIDE);
                const std::uint32_t bit = std::uint32_t{1} << (i % STRIDE);
                if (i % STRIDE == 0) marks[k] = reached;
                if (offsets[i] < 0) continue;
                marks[k + 1] =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(marks[k + 1]) | bit);
                if (offsets[i] != reached) {
                    marks[k + 2] =
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(marks[k + 2]) | bit);
                }
                reached = offsets[i];
            }
            marks.back() = static_cast<std::int32_t>(n);
            hold({}, marks, {});
            return;
        }
        if (run_bytes < step_bytes) {
            apart.reserve(runs + 1);
            for (std::size_t i = 0; i < n; ++i) {
                if (i == 0 || !continues_run(offsets, i)) {
                    apart.emplace_back(static_cast<std::int32_t>(i), std::max(offsets[i], -1));
                }
            }
            apart.emplace_back(static_cast<std::int32_t>(n), -1);
            hold({}, {}, apart);
            return;
        }
    }
    std::vector<std::uint8_t> steps;
    steps.reserve(offsets.size());
    marks.reserve((offsets.size() + STRIDE - 1) / STRIDE);
    std::int32_t reached = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (i % STRIDE == 0) marks.push_back(reached);
        const std::int32_t offset = offsets[i];
        if (offset < 0) {
            steps.push_back(NONE);
            continue;
        }
        const std::int64_t step = std::int64_t{offset} - reached;
        if (step >= 0 && step < APART) {
            steps.push_back(static_cast<std::uint8_t>(step));
        } else {
            steps.push_back(APART);
            apart.emplace_back(static_cast<std::int32_t>(i), offset);
        }
        reached = offset;
    }
    hold(steps, marks, apart);
}

void CellOffsets::hold(std::span<const std::uint8_t> steps, std::span<const std::int32_t> marks,
                       std::span<const std::pair<std::int32_t, std::int32_t>> apart) {
    n_steps_ = static_cast<std::uint32_t>(steps.size());
    n_marks_ = static_cast<std::uint32_t>(marks.size());
    n_apart_ = static_cast<std::uint32_t>(apart.size());
    const std::size_t words = n_words();
    if (words == 0) {
        words_.reset();
        return;
    }
    // Zeroed, so that the unused bytes of the last step word are defined.
    words_ = std::make_unique<std::int32_t[]>(words);
    std::int32_t* at = words_.get();
    at = std::copy(marks.begin(), marks.end(), at);
    for (const auto& [cell, offset] : apart) {
        *at++ = cell;
        *at++ = offset;
    }
    if (!steps.empty()) std::memcpy(at, steps.data(), steps.size());
}

CellOffsets::CellOffsets(const CellOffsets& other)
    : n_steps_(other.n_steps_), n_marks_(other.n_marks_), n_apart_(other.n_apart_) {
    if (other.words_) {
        const std::size_t words = n_words();
        words_ = std::make_unique_for_overwrite<std::int32_t[]>(words);
        std::copy(other.words_.get(), other.words_.get() + words, words_.get());
    }
}

CellOffsets& CellOffsets::operator=(const CellOffsets& other) {
    if (this != &other) *this = CellOffsets(other);
    return *this;
}

std::int32_t CellOffsets::listed(std::size_t i) const noexcept {
    // The first entry listed at or after cell i (it is listed: its step says so).
    const auto index = static_cast<std::int32_t>(i);
    std::size_t lo = 0;
    std::size_t hi = n_apart_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (apart_first(mid) < index) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return apart_second(lo);
}

std::int32_t CellOffsets::run_value(std::size_t i) const noexcept {
    const auto cell = static_cast<std::int32_t>(i);
    // The last run starting at or before the cell (the end entry excluded).
    std::size_t lo = 0;
    std::size_t hi = n_apart_ - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (cell < apart_first(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const std::size_t found = lo - 1;
    const std::int32_t offset = apart_second(found);
    return offset < 0 ? -1 : offset + (cell - apart_first(found));
}

std::int32_t CellOffsets::reached_before(std::size_t i) const noexcept {
    // Back from cell i to the last cell listed apart or to the noted start
    // of the stretch, whichever comes first.
    const std::size_t first = i - i % STRIDE;
    std::int32_t sum = 0;
    for (std::size_t j = i; j > first; --j) {
        const std::uint8_t step = step_at(j - 1);
        if (step == APART) return listed(j - 1) + sum;
        if (step != NONE) sum += step;
    }
    return mark(i / STRIDE) + sum;
}

Int32Array CellOffsets::values() const {
    Int32Array out(size());
    Reader reader(*this);
    for (std::int32_t& value : out) value = reader.next();
    return out;
}

Int32Array CompactBrailleLayout::block_positions(std::size_t block) const {
    Int32Array out(n_positions(block));
    if (out.empty()) return out;
    // The block's slice is found once, not per cell.
    const CellOffsets& offsets = *places.offsets(block);
    const std::int64_t base = places.base(block);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int32_t relative = offsets[i];
        out[i] = relative < 0 ? -1 : static_cast<std::int32_t>(base + relative);
    }
    return out;
}

std::vector<Int32Array> CompactBrailleLayout::absolute_positions() const {
    std::vector<Int32Array> out;
    out.reserve(places.size());
    for (std::size_t b = 0; b < places.size(); ++b) out.push_back(block_positions(b));
    return out;
}

void CompactBrailleLayout::set_positions(std::vector<Int32Array> positions) {
    places.clear();
    for (const auto& list : positions)
        places.push_back(std::make_shared<const CellOffsets>(list), 0);
}

BlockPlaces::BlockPlaces(BlockPlaces&& other) noexcept
    : slices_(std::move(other.slices_)),
      starts_(std::move(other.starts_)),
      size_(std::exchange(other.size_, 0)) {
    other.clear();
}

BlockPlaces& BlockPlaces::operator=(BlockPlaces&& other) noexcept {
    if (this != &other) {
        slices_ = std::move(other.slices_);
        starts_ = std::move(other.starts_);
        size_ = std::exchange(other.size_, 0);
        other.clear();
    }
    return *this;
}

std::pair<const BlockPlaces::Slice*, std::size_t> BlockPlaces::find(std::size_t b) const noexcept {
    // Most layouts hold one slice, or a few: the search is short.
    std::size_t k = 0;
    if (slices_.size() > 1) {
        k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), b) -
                                     starts_.begin()) -
            1;
    }
    const Slice& slice = slices_[k];
    return {&slice, slice.begin + (b - starts_[k])};
}

const CellOffsets* BlockPlaces::offsets(std::size_t b) const noexcept {
    const auto [slice, at] = find(b);
    return (*slice->list)[at].offsets.get();
}

std::int64_t BlockPlaces::base(std::size_t b) const noexcept {
    const auto [slice, at] = find(b);
    return (*slice->list)[at].base + slice->shift;
}

void BlockPlaces::push_back(std::shared_ptr<const CellOffsets> offsets, std::int64_t base) {
    // Appended in place only to a list of this object's own that it holds
    // whole and unshifted, and that no copy reads.
    if (slices_.empty() || slices_.back().shift != 0 ||
        slices_.back().end != slices_.back().list->size() || slices_.back().list.use_count() != 1) {
        starts_.push_back(size_);
        slices_.push_back({.list = std::make_shared<std::vector<Place>>(), .begin = 0, .end = 0});
    }
    Slice& last = slices_.back();
    last.list->push_back({.offsets = std::move(offsets), .base = base});
    last.end = last.list->size();
    ++size_;
}

void BlockPlaces::append(const BlockPlaces& from, std::size_t first, std::size_t count,
                         std::int64_t shift) {
    if (count == 0) return;
    std::size_t k =
        static_cast<std::size_t>(std::upper_bound(from.starts_.begin(), from.starts_.end(), first) -
                                 from.starts_.begin()) -
        1;
    const std::size_t last = first + count;
    for (std::size_t b = first; b < last; ++k) {
        const Slice& slice = from.slices_[k];
        const std::size_t slice_end = from.starts_[k] + slice.size();
        const std::size_t upto = std::min(last, slice_end);
        const std::size_t begin = slice.begin + (b - from.starts_[k]);
        append_slice({.list = slice.list,
                      .begin = begin,
                      .end = begin + (upto - b),
                      .shift = slice.shift + shift});
        b = upto;
    }
    if (slices_.size() > MAX_SLICES) join();
}

void BlockPlaces::append_slice(Slice slice) {
    if (!slices_.empty()) {
        Slice& last = slices_.back();
        // The next places of the same list with the same shift extend the
        // last slice.
        if (last.list == slice.list && last.end == slice.begin && last.shift == slice.shift) {
            size_ += slice.end - slice.begin;
            last.end = slice.end;
            return;
        }
    }
    starts_.push_back(size_);
    size_ += slice.end - slice.begin;
    slices_.push_back(std::move(slice));
}

void BlockPlaces::join() {
    auto list = std::make_shared<std::vector<Place>>();
    list->reserve(size_);
    for (const Slice& slice : slices_) {
        for (std::size_t i = slice.begin; i < slice.end; ++i) {
            const Place& place = (*slice.list)[i];
            list->push_back({.offsets = place.offsets, .base = place.base + slice.shift});
        }
    }
    slices_.clear();
    starts_.clear();
    starts_.push_back(0);
    const std::size_t n = list->size();
    slices_.push_back({.list = std::move(list), .begin = 0, .end = n});
}

void BlockPlaces::clear() noexcept {
    slices_.clear();
    starts_.clear();
    size_ = 0;
}

CompactBlockPtr compact_block(const ir::BrailleBlock& block,
                              std::optional<std::string_view> block_source,
                              const CompactBlockOptions& options) {
    const std::size_t n = block.cells.size();
    if (n > static_cast<std::size_t>(INT32_LIMIT)) {
        throw core::ValueError("cannot compact braille block " + block_name(block) + ": " +
                               std::to_string(n) + " cells do not fit 32-bit cell indices");
    }
    const SourceIndex source(block_source);

    CompactBrailleBlock out;
    if (!block.block_type.empty()) out.block_type_ = shared_type(block.block_type);
    CompactBlockRare rare;
    rare.block_id = block.id;
    rare.heading_level = block.heading_level;
    Int32Array span_starts;
    span_starts.reserve(n);
    std::vector<std::uint8_t> span_lengths;
    span_lengths.reserve(n);
    std::vector<std::uint8_t> dots;
    dots.reserve(n);
    // Role ids are gathered 16 bits wide and narrowed at the end when the
    // table allows it.
    std::vector<RoleId> role_ids;
    role_ids.reserve(n);
    std::map<std::optional<std::string>, RoleId, std::less<>> role_index;
    constexpr RoleId NO_ROLE_ID = std::numeric_limits<RoleId>::max();
    std::array<RoleId, 256> known_role_ids;
    known_role_ids.fill(NO_ROLE_ID);
    RoleTable::Roles roles;
    // Whether every cell with a span covers one code point.
    bool unit_spans = true;

    for (std::size_t i = 0; i < n; ++i) {
        const ir::BrailleCell& cell = block.cells[i];
        const auto index = static_cast<std::int32_t>(i);

        const std::optional<core::Span> span = cell.source_span();
        if (span) {
            const std::int32_t start = checked_offset(block, span->start());
            const std::int32_t end = checked_offset(block, span->end());
            span_starts.push_back(start);
            const std::int64_t length = static_cast<std::int64_t>(end) - start;
            if (length != 1) unit_spans = false;
            if (length >= 0 && length < LONG_SPAN) {
                span_lengths.push_back(static_cast<std::uint8_t>(length));
            } else {
                span_lengths.push_back(LONG_SPAN);
                rare.long_span_ends.emplace_back(index, end);
            }
            if (out.span_lo < 0 || start < out.span_lo) out.span_lo = start;
            if (end > out.span_hi) out.span_hi = end;
        } else {
            span_starts.push_back(-1);
            span_lengths.push_back(0);
        }

        dots.push_back(cell.dot_mask());

        // A cell's role is nearly always one of the engine's own, known by
        // number: its id is looked up by text once per block and remembered.
        const ir::CellRole role_number = cell.role_id();
        const bool known_role = role_number != ir::CellRole::custom;
        RoleId& remembered = known_role_ids[static_cast<std::uint8_t>(role_number)];
        if (known_role && remembered != NO_ROLE_ID) {
            role_ids.push_back(remembered);
        } else {
            const std::optional<std::string>& role = cell.role();
            auto found = role_index.find(role);
            if (found == role_index.end()) {
                if (roles.size() >= MAX_ROLES_PER_BLOCK) {
                    throw core::ValueError("cannot compact braille block " + block_name(block) +
                                           ": more than " + std::to_string(MAX_ROLES_PER_BLOCK) +
                                           " distinct roles");
                }
                found = role_index.emplace(role, static_cast<RoleId>(roles.size())).first;
                roles.push_back(role);
            }
            if (known_role) remembered = found->second;
            role_ids.push_back(found->second);
        }

        const std::optional<std::string>& text = cell.source_text();
        const std::optional<std::string_view> natural =
            span ? source.natural(span->start(), span->end()) : std::nullopt;
        if (same_text(text, natural)) continue;
        rare.source_text_overrides.emplace_hint(rare.source_text_overrides.end(), index, text);
        if (!text || text->empty()) continue;
        for (const std::string_view tag : detail::find_measure_tags(*text)) {
            auto list = rare.measure_cells.find(tag);
            if (list == rare.measure_cells.end()) {
                list = rare.measure_cells.emplace(std::string(tag), Int32Array{}).first;
            }
            list->second.push_back(index);
        }
    }
    out.span_starts = CellOffsets(span_starts);
    out.n_cells_ = static_cast<std::uint32_t>(n);
    if (unit_spans) {
        out.span_length_bits = 0;
    } else if (std::all_of(span_lengths.begin(), span_lengths.end(),
                           [](std::uint8_t length) { return length <= 1; })) {
        out.span_length_bits = 1;
    } else if (std::all_of(span_lengths.begin(), span_lengths.end(),
                           [](std::uint8_t length) { return length < 0x0f; })) {
        out.span_length_bits = 4;
    }
    if (roles.size() <= PACKED_ROLES) {
        out.role_bits = 4;
    } else if (roles.size() > NARROW_ROLES) {
        out.role_bits = 16;
    }
    if (n > 0) {
        // Zeroed: the packed columns are or-ed in.
        out.columns_ = std::make_unique<std::uint8_t[]>(out.column_bytes());
        std::uint8_t* at = std::copy(dots.begin(), dots.end(), out.columns_.get());
        if (out.role_bits == 4) {
            for (std::size_t i = 0; i < n; ++i) {
                at[i / 2] |= static_cast<std::uint8_t>(role_ids[i] << (4 * (i % 2)));
            }
        } else if (out.role_bits == 8) {
            for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(role_ids[i]);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                at[2 * i] = static_cast<std::uint8_t>(role_ids[i] & 0xff);
                at[2 * i + 1] = static_cast<std::uint8_t>(role_ids[i] >> 8);
            }
        }
        at += out.role_bytes();
        if (out.span_length_bits == 1) {
            for (std::size_t i = 0; i < n; ++i) {
                at[i / 8] |= static_cast<std::uint8_t>(span_lengths[i] << (i % 8));
            }
        } else if (out.span_length_bits == 4) {
            for (std::size_t i = 0; i < n; ++i) {
                at[i / 2] |= static_cast<std::uint8_t>(span_lengths[i] << (4 * (i % 2)));
            }
        } else if (out.span_length_bits == 8) {
            std::copy(span_lengths.begin(), span_lengths.end(), at);
        }
    }
    out.role_table = RoleTable(std::move(roles));
    rare.raster = options.raster;
    rare.figure_caption = options.figure_caption;
    rare.align = block.align;
    if (!rare.empty()) {
        rare.long_span_ends.shrink_to_fit();
        out.rare = std::make_shared<const CompactBlockRare>(std::move(rare));
    }
    return std::make_shared<const CompactBrailleBlock>(std::move(out));
}

ir::BrailleBlock reconstruct_block(const CompactBrailleBlock& cb,
                                   std::optional<std::string_view> block_source) {
    const SourceIndex source(block_source);
    const auto& dots = detail::dots_by_mask();
    ir::BrailleBlock out;
    out.block_type = cb.block_type();
    out.id = cb.block_id();
    out.heading_level = cb.heading_level();
    out.align = cb.align();
    const std::size_t n = cb.n_cells();
    out.cells.reserve(n);
    // The overrides are keyed by ascending cell index: walk them beside the
    // cells instead of looking each index up.
    auto override_at = cb.source_text_overrides().begin();
    const auto overrides_end = cb.source_text_overrides().end();
    CellOffsets::Reader starts(cb.span_starts);
    const std::span<const std::uint8_t> cell_dots = cb.dots();
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        std::optional<core::Span> span;
        if (const std::int32_t start = starts.next(); start >= 0) {
            span.emplace(start, cb.span_end_from(i, start));
        }
        while (override_at != overrides_end && override_at->first < index) ++override_at;
        std::optional<std::string> text;
        if (override_at != overrides_end && override_at->first == index) {
            text = override_at->second;
        } else if (span) {
            const std::optional<std::string_view> natural =
                source.natural(span->start(), span->end());
            if (natural) text.emplace(*natural);
        }
        out.cells.emplace_back(dots[cell_dots[i]], cb.role_table.at(cb.role_id(i)), span,
                               std::move(text));
    }
    return out;
}

namespace {

template <class Source>
ir::BrailleDocument rebuild_document(const CompactBrailleLayout& compact,
                                     std::span<const Source> block_sources,
                                     const ReconstructDocumentOptions& options, auto&& view_of) {
    ir::BrailleDocument doc;
    if (options.metadata && options.metadata->get().is_object() &&
        !options.metadata->get().empty()) {
        doc.metadata = *options.metadata;
    } else {
        doc.metadata = core::JsonValue::object();
    }
    doc.blocks.reserve(compact.n_blocks());
    for (std::size_t i = 0; i < compact.n_blocks(); ++i) {
        std::optional<std::string_view> source;
        if (i < block_sources.size()) source = view_of(block_sources[i]);
        doc.blocks.push_back(reconstruct_block(*compact.blocks[i], source));
    }
    return doc;
}

}  // namespace

ir::BrailleDocument reconstruct_braille_document(
    const CompactBrailleLayout& compact, std::span<const std::optional<std::string>> block_sources,
    const ReconstructDocumentOptions& options) {
    return rebuild_document(compact, block_sources, options,
                            [](const std::optional<std::string>& s) {
                                return s ? std::optional<std::string_view>(*s) : std::nullopt;
                            });
}

ir::BrailleDocument reconstruct_braille_document(const CompactBrailleLayout& compact,
                                                 std::span<const std::string> block_sources,
                                                 const ReconstructDocumentOptions& options) {
    return rebuild_document(compact, block_sources, options, [](const std::string& s) {
        return std::optional<std::string_view>(s);
    });
}

Int32Array cells_for_measure_compact(const CompactBrailleLayout& compact,
                                     const std::optional<std::string>& part_id,
                                     std::string_view measure_number) {
    Int32Array out;
    if (measure_number.empty()) return out;
    const std::string tag = detail::measure_tag(part_id, measure_number);
    for (std::size_t b = 0; b < compact.n_blocks(); ++b) {
        const auto& index = compact.blocks[b]->measure_cells();
        const auto found = index.find(tag);
        if (found == index.end()) continue;
        for (const std::int32_t i : found->second) {
            if (i < 0) continue;
            const std::int32_t p = compact.position(b, static_cast<std::size_t>(i));
            if (p >= 0) out.push_back(p);
        }
    }
    return out;
}

namespace {

template <class Leaf>
Int32Array overlapping(const core::Span& target, const CompactBrailleLayout& compact,
                       std::span<const Leaf> leaves) {
    Int32Array out;
    const std::size_t n = std::min(compact.n_blocks(), compact.n_position_blocks());
    for (const Leaf& leaf : leaves) {
        // A negative index names no block (it must not count from the end).
        if (leaf.braille_block_idx < 0 || static_cast<std::size_t>(leaf.braille_block_idx) >= n) {
            continue;
        }
        detail::append_overlapping(compact, static_cast<std::size_t>(leaf.braille_block_idx),
                                   leaf.doc_offset, target.start(), target.end(), out);
    }
    return out;
}

}  // namespace

Int32Array cells_overlapping_compact(const core::Span& target, const CompactBrailleLayout& compact,
                                     std::span<const LeafBlock> leaves) {
    return overlapping(target, compact, leaves);
}

Int32Array cells_overlapping_compact(const core::Span& target, const CompactBrailleLayout& compact,
                                     std::span<const LeafPlacement> leaves) {
    return overlapping(target, compact, leaves);
}

namespace {

constexpr std::int64_t NO_REACH = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t NO_FLOOR = std::numeric_limits<std::int64_t>::max();

// Where the sources of a leaf's cells start and end in display offsets; a
// leaf the lookup passes over (no block, no cell with a source) has neither
// (NO_FLOOR, NO_REACH) and moves neither bound.
struct LeafBounds {
    std::int64_t start = NO_FLOOR;
    std::int64_t end = NO_REACH;
};

LeafBounds bounds_of(const LeafBlock& leaf, const CompactBrailleLayout& compact, std::size_t n) {
    LeafBounds out;
    if (leaf.braille_block_idx >= 0 && static_cast<std::size_t>(leaf.braille_block_idx) < n) {
        const auto& block = compact.blocks[static_cast<std::size_t>(leaf.braille_block_idx)];
        if (block && block->span_hi >= 0) {
            out.end = block->span_hi + leaf.doc_offset;
            out.start = block->span_lo + leaf.doc_offset;
        }
    }
    return out;
}

// Makes the `old_mid` elements of `v` after its first `head` `new_mid`, the
// rest moved along (the new ones are written by the caller).
template <class T>
void resize_between(std::vector<T>& v, std::size_t head, std::size_t old_mid, std::size_t new_mid) {
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(head + std::min(old_mid, new_mid));
    if (new_mid > old_mid) {
        v.insert(at, new_mid - old_mid, T{});
    } else {
        v.erase(at, at + static_cast<std::ptrdiff_t>(old_mid - new_mid));
    }
}

}  // namespace

void place_leaves(std::span<const LeafBlock> leaves, const CompactBrailleLayout& compact,
                  PlacedLeaves& out) {
    out.leaves.clear();
    out.reach.clear();
    out.floor.clear();
    out.leaves.reserve(leaves.size());
    out.reach.reserve(leaves.size());
    out.floor.reserve(leaves.size());
    const std::size_t n = std::min(compact.n_blocks(), compact.n_position_blocks());
    std::int64_t reach = NO_REACH;
    for (const LeafBlock& leaf : leaves) {
        out.leaves.push_back(
            {.braille_block_idx = leaf.braille_block_idx, .doc_offset = leaf.doc_offset});
        const LeafBounds bounds = bounds_of(leaf, compact, n);
        reach = std::max(reach, bounds.end);
        out.reach.push_back(reach);
        out.floor.push_back(bounds.start);
    }
    for (std::size_t i = out.floor.size(); i-- > 1;) {
        out.floor[i - 1] = std::min(out.floor[i - 1], out.floor[i]);
    }
}

void place_leaves_between(std::span<const LeafBlock> leaves, const CompactBrailleLayout& compact,
                          std::size_t head, std::size_t tail, PlacedLeaves& out) {
    const std::size_t n = leaves.size();
    const std::size_t m = out.leaves.size();
    if (head + tail > std::min(n, m) || out.reach.size() != m || out.floor.size() != m) {
        place_leaves(leaves, compact, out);
        return;
    }
    const std::size_t blocks = std::min(compact.n_blocks(), compact.n_position_blocks());
    const std::size_t tail_from = n - tail;
    // What the tail moved by, and the bounds held at either side of the
    // stretch before it changed.
    std::int64_t index_shift = 0;
    std::int64_t offset_shift = 0;
    if (tail > 0) {
        index_shift = leaves[tail_from].braille_block_idx - out.leaves[m - tail].braille_block_idx;
        offset_shift = leaves[tail_from].doc_offset - out.leaves[m - tail].doc_offset;
    }
    const std::int64_t old_reach_before_tail = m - tail > 0 ? out.reach[m - tail - 1] : NO_REACH;
    const std::int64_t old_floor_after_head = head < m ? out.floor[head] : NO_FLOOR;
    const std::size_t old_mid = m - head - tail;
    const std::size_t new_mid = n - head - tail;
    resize_between(out.leaves, head, old_mid, new_mid);
    resize_between(out.reach, head, old_mid, new_mid);
    resize_between(out.floor, head, old_mid, new_mid);
    // The stretch, from the layout; its starts wait in `floor` for the walk
    // back below.
    std::int64_t reach = head > 0 ? out.reach[head - 1] : NO_REACH;
    for (std::size_t i = head; i < tail_from; ++i) {
        const LeafBlock& leaf = leaves[i];
        out.leaves[i] = {.braille_block_idx = leaf.braille_block_idx,
                         .doc_offset = leaf.doc_offset};
        const LeafBounds bounds = bounds_of(leaf, compact, blocks);
        reach = std::max(reach, bounds.end);
        out.reach[i] = reach;
        out.floor[i] = bounds.start;
    }
    // The tail moves; its floor is its own (nothing after it changed).
    for (std::size_t i = tail_from; i < n; ++i) {
        out.leaves[i].braille_block_idx += index_shift;
        out.leaves[i].doc_offset += offset_shift;
        if (out.floor[i] != NO_FLOOR) out.floor[i] += offset_shift;
    }
    // Its reach took in what came before it: where the reach held stayed at
    // what the leaves before the tail reached, the tail's own is not known
    // from it and is read from the layout; once past that, the reach held is
    // the tail's own, moved.
    std::size_t k = tail_from;
    for (; k < n && out.reach[k] == old_reach_before_tail; ++k) {
        reach = std::max(reach, bounds_of(leaves[k], compact, blocks).end);
        out.reach[k] = reach;
    }
    for (; k < n; ++k) out.reach[k] = std::max(reach, out.reach[k] + offset_shift);
    // The floor of the stretch, walked back from the tail's.
    std::int64_t floor = tail_from < n ? out.floor[tail_from] : NO_FLOOR;
    for (std::size_t i = tail_from; i-- > head;) {
        floor = std::min(floor, out.floor[i]);
        out.floor[i] = floor;
    }
    // The head's floor likewise took in what came after it: where it stayed
    // at what the stretch held, the head's own is read from the layout;
    // before that, the floor held is the head's own, lowered to the new
    // stretch's where that lies below (never further than it does).
    std::int64_t own = NO_FLOOR;
    k = head;
    for (; k > 0 && out.floor[k - 1] == old_floor_after_head; --k) {
        own = std::min(own, bounds_of(leaves[k - 1], compact, blocks).start);
        out.floor[k - 1] = std::min(own, floor);
    }
    for (; k > 0 && out.floor[k - 1] > floor; --k) out.floor[k - 1] = floor;
}

Int32Array cells_overlapping_compact(const core::Span& target, const CompactBrailleLayout& compact,
                                     const PlacedLeaves& placed) {
    const std::span<const LeafPlacement> leaves(placed.leaves);
    if (placed.reach.size() != leaves.size() || placed.floor.size() != leaves.size()) {
        return overlapping(target, compact, leaves);
    }
    // A leaf meets the span only where its cells' sources reach past the
    // span's start and begin before its end (see for_each_overlapping).
    const auto from = std::partition_point(placed.reach.begin(), placed.reach.end(),
                                           [&](std::int64_t end) { return end <= target.start(); });
    const auto to = std::partition_point(placed.floor.begin(), placed.floor.end(),
                                         [&](std::int64_t start) { return start < target.end(); });
    const auto first = static_cast<std::size_t>(from - placed.reach.begin());
    const auto last = static_cast<std::size_t>(to - placed.floor.begin());
    if (first >= last) return {};
    return overlapping(target, compact, leaves.subspan(first, last - first));
}

std::string braille_for_span_compact(const CompactBrailleLayout& compact, std::size_t block,
                                     const core::Span& span) {
    if (block >= compact.blocks.size() || !compact.blocks[block]) return {};
    const std::span<const std::uint8_t> masks = compact.blocks[block]->dots();
    std::string dots;
    detail::for_each_overlapping(
        compact, block, 0, span.start(), span.end(),
        [&](std::size_t i, std::int32_t) { dots.push_back(static_cast<char>(masks[i])); });
    std::string out;
    append_cells_utf8(dots, out);
    return out;
}

std::vector<PositionRun> merge_into_runs(std::span<const std::int32_t> positions) {
    std::vector<std::int32_t> sorted(positions.begin(), positions.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<PositionRun> runs;
    for (const std::int32_t p : sorted) {
        if (!runs.empty() && runs.back().second == p) {
            runs.back().second = std::int64_t{p} + 1;
        } else {
            runs.emplace_back(p, std::int64_t{p} + 1);
        }
    }
    return runs;
}

}  // namespace kelvara_ide::ui::mapping
