#pragma once
// InlineList: a leaf block's inline nodes in reading order.
//
// A list is read as a sequence of InlinePtr (by value: each read hands out a
// pointer that keeps its node alive) and built from a std::vector of them.
// It holds its nodes in one of two forms:
//   - as built: the vector of shared pointers, 16 bytes a node;
//   - held (after hold()): one block of memory with the nodes' addresses, 8
//     bytes a node, or 4 where every stored node lies within 16 GiB of the
//     lowest one (the rule: a block's words share one array, and the
//     process-wide tables lie in the same heap), and one keeper that owns
//     every allocation the nodes live in. A long text's blocks hold millions of nodes sharing a few
//     owners (the array of a block's words, the process-wide tables of spaces and common words,
//     which have no owner at all), so a count per node bought nothing. A separator right after a
//     node, at the offset where that node ends, is one of the process-wide spaces (shared_space)
//     and takes no address at all: a bit says it is there, and a read finds it from the node before
//     it. Between the words of Chinese prose every other node is such a space.
//   A node read from a held list shares the keeper's ownership, or none
//   where the node had none.
// Both forms are read in place: nothing is unpacked or cached by a read.
// raw() gives a node's address without touching any count, for loops that
// only look at the nodes while the list stands.
//
// Editing a held list (set, push_back) turns it back into the built form;
// edits are rare (overrides) and the studio compiles again after them.
//
// A third form, deferred, holds no node until one is read: only the count
// and a source (InlineSource) that makes the nodes. The first read of any
// list deferred to a source makes them, once, on whichever thread reads
// first (the others wait); the source keeps them for as long as it stands,
// so every read, from any copy, finds the same objects and raw() addresses
// stay valid while the list stands. A long document's kept blocks take this
// form in the studio, which reads their nodes a block at a time and seldom.
// A make that fails leaves the nodes unmade: the read throws, and the next
// read tries again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "kelvara/api/export.hpp"

namespace kelvara::ir {

class InlineNode;
using InlinePtr = std::shared_ptr<const InlineNode>;
class InlineSource;

class KELVARA_API InlineList {
  public:
    using value_type = InlinePtr;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    // A random-access iterator whose reads are InlinePtr values.
    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = InlinePtr;
        using difference_type = std::ptrdiff_t;
        using reference = InlinePtr;
        using pointer = void;

        const_iterator() noexcept = default;
        const_iterator(const InlineList* list, std::size_t at) noexcept : list_(list), at_(at) {}

        InlinePtr operator*() const { return (*list_)[at_]; }
        InlinePtr operator[](difference_type n) const {
            return (*list_)[at_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        const_iterator& operator--() noexcept {
            --at_;
            return *this;
        }
        const_iterator operator--(int) noexcept {
            const_iterator was = *this;
            --at_;
            return was;
        }
        const_iterator& operator+=(difference_type n) noexcept {
            at_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) noexcept {
            at_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) noexcept {
            return it += n;
        }
        friend const_iterator operator+(difference_type n, const_iterator it) noexcept {
            return it += n;
        }
        friend const_iterator operator-(const_iterator it, difference_type n) noexcept {
            return it -= n;
        }
        friend difference_type operator-(const const_iterator& a,
                                         const const_iterator& b) noexcept {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.at_ == b.at_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept {
            return a.at_ <=> b.at_;
        }

        // The position in the list.
        std::size_t index() const noexcept { return at_; }

      private:
        const InlineList* list_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = const_iterator;

    InlineList() noexcept = default;
    InlineList(std::vector<InlinePtr> nodes) noexcept : built_(std::move(nodes)) {}
    InlineList(std::initializer_list<InlinePtr> nodes) : built_(nodes) {}
    InlineList(const InlineList& other);
    InlineList(InlineList&& other) noexcept = default;
    InlineList& operator=(const InlineList& other);
    InlineList& operator=(InlineList&& other) noexcept = default;
    InlineList& operator=(std::vector<InlinePtr> nodes) noexcept {
        built_ = std::move(nodes);
        held_.reset();
        return *this;
    }
    InlineList& operator=(std::initializer_list<InlinePtr> nodes) {
        return *this = std::vector<InlinePtr>(nodes);
    }
    ~InlineList() = default;

    std::size_t size() const noexcept { return held_ ? held_->size : built_.size(); }
    bool empty() const noexcept { return size() == 0; }
    std::size_t capacity() const noexcept { return held_ ? held_->size : built_.capacity(); }

    // The node at `at` (null where the list holds a null entry).
    InlinePtr operator[](std::size_t at) const {
        if (!held_) return built_[at];
        if (held_->base == DEFERRED) return made()[at];
        const std::uintptr_t entry = held_entry(at);
        const auto* node = reinterpret_cast<const InlineNode*>(entry & ~OWNERLESS);
        if ((entry & OWNERLESS) != 0) return InlinePtr(InlinePtr(), node);
        return InlinePtr(held_->keeper, node);
    }
    // The same; std::out_of_range past the end.
    InlinePtr at(std::size_t at) const;
    InlinePtr front() const { return (*this)[0]; }
    InlinePtr back() const { return (*this)[size() - 1]; }

    // The node's address, no count touched; valid while the list stands.
    // Only a deferred list's first read throws (its make failed).
    const InlineNode* raw(std::size_t at) const {
        if (!held_) return built_[at].get();
        if (held_->base == DEFERRED) return made().raw(at);
        return reinterpret_cast<const InlineNode*>(held_entry(at) & ~OWNERLESS);
    }

    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The nodes as a vector of their own, for an edit that splices them.
    std::vector<InlinePtr> to_vector() const;

    // Replaces one node; a held list goes back to the built form first.
    void set(std::size_t at, InlinePtr node);
    void push_back(InlinePtr node);
    void clear() noexcept { *this = std::vector<InlinePtr>(); }
    void shrink_to_fit() { built_.shrink_to_fit(); }

    // Takes the held form when it is the smaller one (the nodes share few
    // owners); otherwise leaves the list as built.
    void hold();
    // Whether the list is in the held form.
    bool held() const noexcept { return held_ != nullptr && held_->base != DEFERRED; }
    // Whether the held form stores each address in four bytes.
    bool held_narrow() const noexcept { return held() && held_->base != 0; }

    // A list of `size` nodes that `source` makes when one is first read; the
    // empty list for a size of 0, past the held form's bound or without a
    // source.
    static InlineList deferred(std::size_t size, std::shared_ptr<const InlineSource> source);
    // Whether the list is in the deferred form (made or not).
    bool deferred() const noexcept { return held_ != nullptr && held_->base == DEFERRED; }
    // Whether reading the nodes makes nothing (always, but for a deferred
    // list whose source has not made them yet).
    bool made_now() const noexcept;
    // Whether both lists are deferred to one source (equal without a make).
    bool same_source(const InlineList& other) const noexcept;

    // The same nodes (the same objects) in the same order, in any form; two
    // lists deferred to one source are equal without making their nodes.
    friend KELVARA_API bool operator==(const InlineList& a, const InlineList& b);

  private:
    // The low bit of an entry: the node has no owner (a process-wide table's
    // node). Nodes are at least pointer-aligned.
    static constexpr std::uintptr_t OWNERLESS = 1;
    // The `base` of a deferred list's header, which has no entries and whose
    // keeper is the source: no lowest address is odd.
    static constexpr std::uintptr_t DEFERRED = 1;

    // The held form's one allocation: this header, then `stored` entries
    // (tagged addresses, or with a `base`, 32-bit ones: the low bit is the
    // owner-less mark, the rest the node's distance from `base` in 8-byte
    // steps, all bits set for a null entry), then, when some spaces are
    // implied, one word of bits per 64 places (a set bit: the place is an
    // implied space) and the count of implied spaces before each such word.
    struct Held {
        std::shared_ptr<const void> keeper;
        // The lowest stored address, or 0 for entries of 8 bytes.
        std::uintptr_t base = 0;
        std::uint32_t size = 0;
        std::uint32_t stored = 0;
        std::uint32_t groups = 0;
    };
    struct HeldFree {
        void operator()(Held* held) const noexcept;
    };

    // The tagged address at `at` of the held form.
    std::uintptr_t held_entry(std::size_t at) const noexcept;
    void unhold();
    // A deferred list's nodes, made by its source if need be.
    const InlineList& made() const;

    std::vector<InlinePtr> built_;
    std::unique_ptr<Held, HeldFree> held_;
};

// What a deferred list makes its nodes from. make() must give as many
// nodes as the lists deferred to it stand for, equal to the ones they stood
// for, in any form but deferred; it runs at most once to success, on any
// thread, and may throw (nothing is kept then, and the next read calls it
// again). The nodes made stand until the source goes.
class KELVARA_API InlineSource {
  public:
    InlineSource() = default;
    InlineSource(const InlineSource&) = delete;
    InlineSource& operator=(const InlineSource&) = delete;
    virtual ~InlineSource();

    // The nodes, made on the first call; `size` is the count the list
    // stands for (std::logic_error when make() gives another).
    const InlineList& nodes(std::size_t size) const;
    // Whether the nodes are made.
    bool made() const noexcept;

  protected:
    virtual InlineList make() const = 0;

  private:
    static constexpr std::uint32_t UNMADE = 0;
    static constexpr std::uint32_t MAKING = 1;
    static constexpr std::uint32_t MADE = 2;
    // Written only by the one thread that moved `state_` to MAKING, and
    // read only after `state_` reads MADE.
    mutable std::unique_ptr<const InlineList> made_;
    mutable std::atomic<std::uint32_t> state_{UNMADE};
};

// The process-wide separator at a leaf-local offset: a Space with the empty
// surface and the zero-width span there, one node per offset below
// SHARED_SPACE_OFFSETS, built once, never changed nor freed, and handed out
// without an owner; null for an offset outside the table. A frontend puts
// these between words, and a held list does not store them.
inline constexpr std::int64_t SHARED_SPACE_OFFSETS = 4096;
KELVARA_API InlinePtr shared_space(std::int64_t offset);
// The same spaces as one table of pointers: entry `offset` is
// shared_space(offset). For a frontend that puts a space between every two
// words of a text, without a call for each.
KELVARA_API std::span<const InlinePtr> shared_spaces();

}  // namespace kelvara::ir
