#include "kelvara_ide/domain/override_chain.hpp"

#include <map>
#include <unordered_map>

namespace kelvara_ide::domain {

namespace {

// Id to record over the whole list; a repeated id finds its last record.
using IdMap = std::unordered_map<std::string_view, const Override*>;

IdMap id_map(const std::vector<Override>& overrides) {
    IdMap out;
    out.reserve(overrides.size());
    for (const auto& item : overrides) out.insert_or_assign(item.override_id, &item);
    return out;
}

DateTime time_of_change(const ChainTime& time) { return time.at ? *time.at : utc_now(); }

}  // namespace

std::pair<Override, Override> supersede(const Override& old, const Override& new_record,
                                        ChainTime time) {
    if (old.override_id == new_record.override_id) return {old, new_record};
    const auto now = time_of_change(time);
    Override older = old;
    older.status = OverrideStatus::superseded;
    older.superseded_by = new_record.override_id;
    older.modified_at = now;
    Override newer = new_record;
    newer.status = OverrideStatus::active;
    newer.supersedes = old.override_id;
    newer.modified_at = now;
    return {std::move(older), std::move(newer)};
}

Override revoke(const Override& record, ChainTime time) {
    Override out = record;
    out.status = OverrideStatus::revoked;
    out.modified_at = time_of_change(time);
    return out;
}

std::set<std::string> logical_chain_ids(const std::vector<Override>& overrides,
                                        std::string_view override_id) {
    const auto by_id = id_map(overrides);
    if (!by_id.contains(override_id)) return {std::string(override_id)};

    // Who names each id, missing ids included: that is what bridges a record
    // taken out of the middle of a chain.
    std::unordered_map<std::string_view, std::vector<std::string_view>> referrers;
    for (const auto& item : overrides) {
        if (item.supersedes) referrers[*item.supersedes].push_back(item.override_id);
        if (item.superseded_by) referrers[*item.superseded_by].push_back(item.override_id);
    }

    std::set<std::string, std::less<>> result;
    std::vector<std::string_view> stack{override_id};
    while (!stack.empty()) {
        const auto current = stack.back();
        stack.pop_back();
        if (result.contains(current)) continue;
        result.emplace(current);
        const Override& record = *by_id.at(current);
        for (const auto* link : {&record.supersedes, &record.superseded_by}) {
            if (!*link) continue;
            const std::string_view linked = **link;
            if (const auto found = referrers.find(linked); found != referrers.end()) {
                for (const auto referrer : found->second) {
                    if (!result.contains(referrer)) stack.push_back(referrer);
                }
            }
            if (by_id.contains(linked) && !result.contains(linked)) stack.push_back(linked);
        }
    }
    return {result.begin(), result.end()};
}

std::vector<Override> restore(const std::vector<Override>& overrides, std::string_view override_id,
                              ChainTime time) {
    const auto by_id = id_map(overrides);
    const auto target = by_id.find(override_id);
    if (target == by_id.end() || target->second->status == OverrideStatus::active) {
        return overrides;
    }
    const auto now = time_of_change(time);
    const auto chain = logical_chain_ids(overrides, override_id);

    // The new line: the chain's other records in list order, the target last.
    std::vector<const Override*> line;
    for (const auto& item : overrides) {
        if (item.override_id != override_id && chain.contains(item.override_id)) {
            line.push_back(&item);
        }
    }
    line.push_back(target->second);

    std::map<std::string, Override, std::less<>> rewritten;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Override& record = *line[i];
        const bool is_target = i + 1 == line.size();
        std::optional<std::string> supersedes;
        std::optional<std::string> superseded_by;
        if (i > 0) supersedes = line[i - 1]->override_id;
        if (!is_target) superseded_by = line[i + 1]->override_id;
        auto status = record.status;
        if (is_target) {
            status = OverrideStatus::active;
        } else if (status == OverrideStatus::active) {
            status = OverrideStatus::superseded;
        }
        if (status == record.status && supersedes == record.supersedes &&
            superseded_by == record.superseded_by) {
            continue;
        }
        Override copy = record;
        copy.status = status;
        copy.supersedes = std::move(supersedes);
        copy.superseded_by = std::move(superseded_by);
        copy.modified_at = now;
        rewritten.insert_or_assign(record.override_id, std::move(copy));
    }

    std::vector<Override> out;
    out.reserve(overrides.size());
    for (const auto& item : overrides) {
        const auto found = rewritten.find(item.override_id);
        out.push_back(found == rewritten.end() ? item : found->second);
    }
    return out;
}

std::vector<Override> version_chain(const std::vector<Override>& overrides,
                                    std::string_view override_id) {
    const auto by_id = id_map(overrides);
    if (!by_id.contains(override_id)) return {};

    // Back to the root, stopping at a missing link or a repeat.
    std::set<std::string_view> visited;
    std::string_view root = override_id;
    while (true) {
        const auto& back = by_id.at(root)->supersedes;
        if (!back || visited.contains(*back) || !by_id.contains(*back)) break;
        visited.insert(root);
        root = *back;
    }

    std::vector<Override> out;
    std::set<std::string_view> seen;
    std::optional<std::string_view> current = root;
    while (current && by_id.contains(*current) && !seen.contains(*current)) {
        seen.insert(*current);
        const Override& record = *by_id.at(*current);
        out.push_back(record);
        current = record.superseded_by ? std::optional<std::string_view>(*record.superseded_by)
                                       : std::nullopt;
    }
    return out;
}

}  // namespace kelvara_ide::domain
