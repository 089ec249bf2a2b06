#pragma once
// Version chains of overrides. An override is never edited or deleted in
// place: an edit makes a new record that supersedes the old one, a delete
// revokes the record, and any earlier version can be restored. The versions
// name each other by id (`supersedes` points back, `superseded_by` forward)
// inside the document's one flat list.
//
// Every function here is pure: it returns new records or a new list and
// never changes an argument. None fails on dangling, forked, one-sided or
// circular links; each terminates and returns its stated result. Safe on
// any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/domain/datetime.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace kelvara_ide::domain {

// The time a chain operation stamps on the records it changes; absent means
// the current UTC time, read once per call.
struct ChainTime {
    std::optional<DateTime> at = std::nullopt;
};

// (`old` superseded by `new_record`, `new_record` active naming `old`), both
// stamped with one time. Same ids: both returned unchanged.
std::pair<Override, Override> supersede(const Override& old, const Override& new_record,
                                        ChainTime time = {});

// `record` with status "revoked" and a new modification time; links kept.
Override revoke(const Override& record, ChainTime time = {});

// The ids connected to `override_id` through links in either direction; a
// link naming a missing record still joins the records that name it. Only
// ids of records in `overrides` enter the set; an id not in the list gives
// the set of that id alone.
std::set<std::string> logical_chain_ids(const std::vector<Override>& overrides,
                                        std::string_view override_id);

// The list with the logical chain of `override_id` rewritten as one line in
// list order, the restored record moved last as the single active tip: other
// active records become "superseded", other statuses stay, links follow the
// line, and only records whose status or links change get the new time.
// Records outside the chain keep their place and content. An absent or
// already active id returns the list unchanged.
std::vector<Override> restore(const std::vector<Override>& overrides, std::string_view override_id,
                              ChainTime time = {});

// The chain of `override_id` from its root (oldest) to its tip, following
// links while they resolve; empty when the id is not in the list.
std::vector<Override> version_chain(const std::vector<Override>& overrides,
                                    std::string_view override_id);

}  // namespace kelvara_ide::domain
