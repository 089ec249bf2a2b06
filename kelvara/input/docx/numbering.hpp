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
    // numId → level → ordered.
    std::map<std::string, std::map<std::int64_t, bool>, std::less<>> lists_;
};

// The main part's numbering definitions; empty when the package has none or
// they cannot be read (the lists then read as unordered).
Numbering build_numbering(const Package& package);

}  // namespace kelvara::input::docx
