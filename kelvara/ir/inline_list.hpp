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
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "kelvara/core/export.hpp"

namespace kelvara::ir {

class InlineNode;
using InlinePtr = std::shared_ptr<const InlineNode>;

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
    const InlineNode* raw(std::size_t at) const noexcept {
        if (!held_) return built_[at].get();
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
    bool held() const noexcept { return held_ != nullptr; }
    // Whether the held form stores each address in four bytes.
    bool held_narrow() const noexcept { return held_ != nullptr && held_->base != 0; }

    // The same nodes (the same objects) in the same order, in either form.
    friend KELVARA_API bool operator==(const InlineList& a, const InlineList& b) noexcept;

  private:
    // The low bit of an entry: the node has no owner (a process-wide table's
    // node). Nodes are at least pointer-aligned.
    static constexpr std::uintptr_t OWNERLESS = 1;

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

    std::vector<InlinePtr> built_;
    std::unique_ptr<Held, HeldFree> held_;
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
