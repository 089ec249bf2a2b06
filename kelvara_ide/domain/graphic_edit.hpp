#pragma once
// One structured edit of an SVG element in a figure, as the figure's edit
// history keeps it and the project file stores it. A pure history entry: the
// element tree rewrites the SVG source itself, so nothing is re-applied.
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara_ide::domain {

struct GraphicEdit {
    // The element's pre-order index at edit time, as decimal digits; it names
    // the n-th element of the tree then, not a live anchor.
    std::string gid;
    // The SVG tag of the element ("circle", "rect", ...).
    std::string tag;
    // Attribute names whose values changed, plus "text" for a changed text
    // content; may be empty.
    std::vector<std::string> changed{};
    // When the edit was applied (UTC); absent for an older hand-made entry.
    std::optional<DateTime> at = std::nullopt;
    // Members this build does not know, written back after the known ones.
    record_json::UnknownMembers unknown_members{};

    bool operator==(const GraphicEdit&) const = default;

    // gid, tag, then changed when not empty, then at when present, then the
    // unknown members.
    kelvara::core::Json to_dict() const;
    // TypeError "graphic edit must be an object" for a non-object,
    // ValueError "graphic edit needs string gid + tag" when either is missing
    // or no string. Nothing else fails: non-string names in `changed` are
    // dropped, an unreadable time reads as absent.
    static GraphicEdit from_dict(const kelvara::core::Json& raw);
};

}  // namespace kelvara_ide::domain
