#include "kelvara/ir/inline_list.hpp"

#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kelvara::ir {

namespace {

// The kinds a table holds: words and the kinds with no fields of their own.
bool packable_kind(const InlineNode& node) {
    switch (node.kind()) {
        case InlineKind::word:
            return typeid(node) == typeid(Word);
        case InlineKind::number:
            return typeid(node) == typeid(Number);
        case InlineKind::punct:
            return typeid(node) == typeid(Punct);
        case InlineKind::latin_word:
            return typeid(node) == typeid(LatinWord);
        case InlineKind::code_inline:
            return typeid(node) == typeid(CodeInline);
        case InlineKind::phonetic_inline:
            return typeid(node) == typeid(PhoneticInline);
        case InlineKind::space:
            return typeid(node) == typeid(Space);
        case InlineKind::connector:
            return typeid(node) == typeid(Connector);
        case InlineKind::date:
        case InlineKind::math_inline:
        case InlineKind::unknown:
        case InlineKind::view:
            break;
    }
    return false;
}

constexpr std::int64_t MAX_OFFSET = std::numeric_limits<std::int32_t>::max();

// The table's mark for a node it keeps as it is (no node of the table itself
// has the view kind).
constexpr InlineKind KEPT = InlineKind::view;

// Whether the table holds the node as its fields rather than as itself. A
// word held without an owner is one the engine shares between blocks for
// the whole run: it stays that one object (it costs the table no more than
// its place), so that every block holding it still holds the same node.
bool packs(const InlinePtr& node) {
    if (!node || !packable_kind(*node)) return false;
    if (node->kind() == InlineKind::word && node.use_count() == 0) return false;
    return !node->span || (node->span->start() <= MAX_OFFSET && node->span->end() <= MAX_OFFSET);
}

template <class Kind>
InlinePtr plain(std::string surface, std::optional<Span> span) {
    return std::make_shared<const Kind>(std::move(surface), span);
}

}  // namespace

// One packed list. A place's `surface_end` is where its node's surface ends
// in `surfaces` (it starts where the node before ends); a start of -1 stands
// for a node without a span.
struct PackedPlace {
    std::uint32_t surface_end = 0;
    std::int32_t start = -1;
    std::int32_t end = -1;
};

class PackedInlines {
  public:
    std::string surfaces;
    std::vector<PackedPlace> places;
    std::vector<InlineKind> kinds;
    // One per word, in order.
    std::vector<Reading> readings;
    // The nodes held as they are (dates, formulas, unknown nodes, kinds from
    // outside the engine), in order.
    std::vector<InlinePtr> kept;

    PackedInlines() = default;
    PackedInlines(const PackedInlines&) = delete;
    PackedInlines& operator=(const PackedInlines&) = delete;
    ~PackedInlines() { delete built_.load(std::memory_order_acquire); }

    std::size_t size() const noexcept { return kinds.size(); }

    // The nodes, built once: a thread that loses the race to publish them
    // drops its own and takes the winner's.
    const std::vector<InlinePtr>& nodes() const {
        if (const auto* done = built_.load(std::memory_order_acquire)) return *done;
        auto* made = new std::vector<InlinePtr>(build());
        const std::vector<InlinePtr>* expected = nullptr;
        if (!built_.compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
            delete made;
            return *expected;
        }
        return *made;
    }

  private:
    std::vector<InlinePtr> build() const {
        std::vector<InlinePtr> out;
        out.reserve(size());
        std::size_t word = 0;
        std::size_t kept_at = 0;
        std::uint32_t from = 0;
        for (std::size_t i = 0; i < size(); ++i) {
            const PackedPlace& place = places[i];
            std::string surface = surfaces.substr(from, place.surface_end - from);
            from = place.surface_end;
            std::optional<Span> span;
            if (place.start >= 0) span = Span(place.start, place.end);
            switch (kinds[i]) {
                case InlineKind::word:
                    out.push_back(
                        std::make_shared<const Word>(std::move(surface), span, readings[word++]));
                    break;
                case InlineKind::number:
                    out.push_back(plain<Number>(std::move(surface), span));
                    break;
                case InlineKind::punct:
                    out.push_back(plain<Punct>(std::move(surface), span));
                    break;
                case InlineKind::latin_word:
                    out.push_back(plain<LatinWord>(std::move(surface), span));
                    break;
                case InlineKind::code_inline:
                    out.push_back(plain<CodeInline>(std::move(surface), span));
                    break;
                case InlineKind::phonetic_inline:
                    out.push_back(plain<PhoneticInline>(std::move(surface), span));
                    break;
                case InlineKind::space:
                    out.push_back(plain<Space>(std::move(surface), span));
                    break;
                case InlineKind::connector:
                    out.push_back(plain<Connector>(std::move(surface), span));
                    break;
                default:
                    out.push_back(kept[kept_at++]);
                    break;
            }
        }
        return out;
    }

    mutable std::atomic<const std::vector<InlinePtr>*> built_{nullptr};
};

InlineList::~InlineList() = default;

std::size_t InlineList::size() const noexcept { return packed_ ? packed_->size() : nodes_.size(); }

const std::vector<InlinePtr>& InlineList::unpacked() const { return packed_->nodes(); }

std::vector<InlinePtr>& InlineList::edit() {
    if (packed_) {
        nodes_ = packed_->nodes();
        packed_.reset();
    }
    return nodes_;
}

bool InlineList::pack() {
    if (packed_) return true;
    std::size_t bytes = 0;
    std::size_t words = 0;
    std::size_t kept = 0;
    for (const InlinePtr& node : nodes_) {
        if (!packs(node)) {
            ++kept;
            continue;
        }
        bytes += node->surface.size();
        if (node->kind() == InlineKind::word) ++words;
    }
    // Nothing to gain from a table of kept nodes alone.
    if (kept == nodes_.size() || bytes > std::numeric_limits<std::uint32_t>::max()) return false;
    auto table = std::make_shared<PackedInlines>();
    table->surfaces.reserve(bytes);
    table->places.reserve(nodes_.size());
    table->kinds.reserve(nodes_.size());
    table->readings.reserve(words);
    table->kept.reserve(kept);
    for (InlinePtr& node : nodes_) {
        if (!packs(node)) {
            table->places.push_back(
                PackedPlace{.surface_end = static_cast<std::uint32_t>(table->surfaces.size())});
            table->kinds.push_back(KEPT);
            table->kept.push_back(std::move(node));
            continue;
        }
        table->surfaces += node->surface;
        table->places.push_back(PackedPlace{
            .surface_end = static_cast<std::uint32_t>(table->surfaces.size()),
            .start = node->span ? static_cast<std::int32_t>(node->span->start()) : -1,
            .end = node->span ? static_cast<std::int32_t>(node->span->end()) : -1,
        });
        table->kinds.push_back(node->kind());
        if (node->kind() == InlineKind::word) {
            table->readings.push_back(static_cast<const Word&>(*node).reading);
        }
    }
    // Assigning an empty list would keep the buffer.
    std::vector<InlinePtr>().swap(nodes_);
    packed_ = std::move(table);
    return true;
}

bool operator==(const InlineList& a, const InlineList& b) {
    if (a.packed_ && a.packed_ == b.packed_) return true;
    return a.nodes() == b.nodes();
}

}  // namespace kelvara::ir
