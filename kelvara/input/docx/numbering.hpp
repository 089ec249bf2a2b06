#pragma once
// The numbering definitions of a document: a paragraph numbered through
// w:numPr names a list instance (w:num, by w:numId) and a level (w:ilvl). The
// instance names an abstract definition whose w:lvl entries give each
// level's format (w:numFmt), first number (w:start), label (w:lvlText) and
// restart rule (w:lvlRestart); the instance may override a level's
// definition or only its first number (w:lvlOverride, w:startOverride).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kelvara/core/xml.hpp"

namespace kelvara::input::docx {

class Package;

// One level of a list definition as far as the reader uses it.
struct ListLevel {
    // "decimal", "lowerLetter", "bullet", ... ("decimal" when not given).
    std::string format = "decimal";
    std::int64_t start = 1;
    // The label pattern, "%1." or "%1.%2" (empty when not given).
    std::string text = {};
    // The 1-based level whose use restarts this one; absent: any level above
    // it; 0: never.
    std::optional<std::int64_t> restart = std::nullopt;
    // Where the level's text stands, in twips (its w:ind left or start);
    // absent when not given.
    std::optional<std::int64_t> text_indent = std::nullopt;
    // Numbers or letters rather than bullets (or nothing).
    bool ordered() const noexcept;
    // Nothing marks the paragraph: numFmt "none" with a label of its number
    // and blanks alone, or a bullet whose label is given and only blanks.
    bool shows_no_label() const noexcept;
    bool operator==(const ListLevel&) const = default;
};

class Numbering {
  public:
    Numbering() = default;
    // From the root of the numbering part (w:numbering).
    static Numbering from_part(const core::Element& root);

    // Whether numId's list shows numbers at `level`; absent when the part
    // does not say.
    std::optional<bool> ordered(std::string_view num_id, std::int64_t level) const;
    // The definition of numId's `level`, its overrides applied; absent when
    // the part does not say.
    std::optional<ListLevel> level(std::string_view num_id, std::int64_t level) const;
    // The abstract definition numId names; absent for an unknown numId.
    std::optional<std::string> abstract_of(std::string_view num_id) const;
    // The first number numId's w:startOverride gives `level`, if any.
    std::optional<std::int64_t> start_override(std::string_view num_id, std::int64_t level) const;

  private:
    using Levels = std::map<std::int64_t, ListLevel>;
    struct List {
        std::string abstract_id;
        Levels overrides;
        std::map<std::int64_t, std::int64_t> start_overrides;
    };
    // Each list names its abstract definition instead of copying it, so a
    // part of many lists over one large definition stays linear.
    std::map<std::string, Levels, std::less<>> abstracts_;
    std::map<std::string, List, std::less<>> lists_;
};

// The IR list numbering (ir::List::numbering) that stands for a Word number
// format: letters and roman numerals in either case; absent for digits and
// for every format the braille writes as digits (decimal, decimalZero,
// the ideographic and enclosed forms).
std::optional<std::string> list_numbering_of(std::string_view word_format);

// The main part's numbering definitions; empty when the package has none or
// they cannot be read (the lists then read as unordered).
Numbering build_numbering(const Package& package);

// Item numbers in document order, counted the way Word counts them: the
// instances of one abstract definition share one counter per level (so an
// item of another instance goes on with the count), and an instance with a
// w:startOverride starts that level again at its first item. Counting an
// item at a level restarts the deeper levels whose restart rule says so; a
// level first met starts at its first number.
class ListCounters {
  public:
    explicit ListCounters(const Numbering* numbering) : numbering_(numbering) {}
    // The number of the next item of numId's `level`.
    std::int64_t next(const std::string& num_id, std::int64_t level);
    // What the items of one list share: the abstract definition (for an
    // unknown numId, the numId itself).
    std::string list_key(const std::string& num_id) const;
    // "format|label" of numId's level; empty when the part does not say.
    std::string format_of(const std::string& num_id, std::int64_t level) const;
    // Whether numId's level has not counted an item yet and has no
    // w:startOverride to start it again.
    bool fresh(const std::string& num_id, std::int64_t level) const;
    // Sets the count of numId's level (shared by its definition) to `count`,
    // so that its next item is count + 1.
    void resume(const std::string& num_id, std::int64_t level, std::int64_t count);

  private:
    const Numbering* numbering_;
    std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>> counts_;
    std::set<std::pair<std::string, std::int64_t>> seen_;
};

}  // namespace kelvara::input::docx
