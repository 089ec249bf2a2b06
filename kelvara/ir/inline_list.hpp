#pragma once
// InlineList: a block's inline nodes, read as a std::vector<InlinePtr>.
//
// A list holds its nodes as a vector of shared nodes, or, once packed, as one
// flat table: per node its kind, span and where its surface ends in one text
// of every surface, and per word its reading. A long Chinese text keeps
// millions of compiled words alive for as long as its blocks are shown; as
// nodes each cost a shared pointer, an object with a string of its own and a
// space node's pointer beside it, several times what the table does.
//
// A packed list gives the same nodes as the vector it was packed from (equal
// kinds, surfaces, spans and readings), built the first time something reads
// them and then kept with the table, so that every read, on any thread and
// through any copy of the list, sees the same node objects. Its size is
// known without building anything. Writing through a list (a non-const
// access) turns it back into a vector of its own; a list that is shared
// between threads is only read.
//
// The table holds words and the plain kinds by their fields (spans of at
// most 2^31 - 1); any other node (a date, a formula, an unknown node, a kind
// from outside the engine, a null entry) it keeps as the node itself.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "kelvara/core/export.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::ir {

class PackedInlines;

class KELVARA_API InlineList {
  public:
    using value_type = InlinePtr;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = InlinePtr&;
    using const_reference = const InlinePtr&;
    using iterator = InlinePtr*;
    using const_iterator = const InlinePtr*;

    InlineList() noexcept = default;
    InlineList(std::vector<InlinePtr> nodes) noexcept  // NOLINT(google-explicit-constructor)
        : nodes_(std::move(nodes)) {}
    InlineList(std::initializer_list<InlinePtr> nodes) : nodes_(nodes) {}
    InlineList(const InlineList&) = default;
    InlineList(InlineList&&) noexcept = default;
    InlineList& operator=(const InlineList&) = default;
    InlineList& operator=(InlineList&&) noexcept = default;
    ~InlineList();

    // The nodes (built from the table the first time when packed).
    const std::vector<InlinePtr>& nodes() const { return packed_ ? unpacked() : nodes_; }
    operator const std::vector<InlinePtr>&() const { return nodes(); }  // NOLINT

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const { return nodes().data(); }
    const_iterator end() const {
        const auto& all = nodes();
        return all.data() + all.size();
    }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const InlinePtr* data() const { return nodes().data(); }
    const InlinePtr& operator[](std::size_t i) const { return nodes()[i]; }
    const InlinePtr& front() const { return nodes().front(); }
    const InlinePtr& back() const { return nodes().back(); }

    // The nodes for writing: a packed list becomes a vector of its own first
    // (holding the nodes its table gave).
    std::vector<InlinePtr>& edit();
    iterator begin() { return edit().data(); }
    iterator end() {
        auto& all = edit();
        return all.data() + all.size();
    }
    InlinePtr& operator[](std::size_t i) { return edit()[i]; }
    void push_back(InlinePtr node) { edit().push_back(std::move(node)); }
    void clear() noexcept {
        std::vector<InlinePtr>().swap(nodes_);
        packed_.reset();
    }
    void reserve(std::size_t n) { edit().reserve(n); }
    void shrink_to_fit() {
        if (!packed_) nodes_.shrink_to_fit();
    }

    // Packs the nodes into the flat table; a list without a node the table
    // holds by its fields stays as it is. Returns whether the list is packed.
    bool pack();
    bool is_packed() const noexcept { return packed_ != nullptr; }

    // The same nodes in the same order (compared as shared pointers, as the
    // vector compares them).
    friend KELVARA_API bool operator==(const InlineList& a, const InlineList& b);
    friend bool operator==(const InlineList& a, const std::vector<InlinePtr>& b) {
        return a.nodes() == b;
    }

  private:
    const std::vector<InlinePtr>& unpacked() const;

    std::vector<InlinePtr> nodes_;
    std::shared_ptr<const PackedInlines> packed_;
};

}  // namespace kelvara::ir
