#pragma once
// Which numbering definitions of a document count: a paragraph numbered
// through w:numPr is an ordered list item when its definition's level shows
// numbers or letters, and an unordered one when it shows bullets (or
// nothing). The numbering part maps a w:numId to an abstract definition whose
// w:lvl entries carry the w:numFmt of each level.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

class Package;

class Numbering {
  public:
    Numbering() = default;
    // From the root of the numbering part (w:numbering).
    static Numbering from_part(const core::Element& root);

    // Whether numId's list shows numbers at `level`; absent when the part
    // does not say.
    std::optional<bool> ordered(std::string_view num_id, std::int64_t level) const;

  private:
    using Levels = std::map<std::int64_t, bool>;  // level → ordered
    struct List {
        std::string abstract_id;
        Levels overrides;
    };
    // Each list names its abstract definition instead of copying it, so a
    // part of many lists over one large definition stays linear.
    std::map<std::string, Levels, std::less<>> abstracts_;
    std::map<std::string, List, std::less<>> lists_;
};

// The main part's numbering definitions; empty when the package has none or
// they cannot be read (the lists then read as unordered).
Numbering build_numbering(const Package& package);

}  // namespace kelvara::input::docx
