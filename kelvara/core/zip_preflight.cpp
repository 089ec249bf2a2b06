#include "kelvara/core/zip_preflight.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <queue>
#include <set>
#include <vector>

namespace kelvara::core {

namespace {

constexpr std::string_view EOCD_SIGNATURE{"PK\x05\x06", 4};
constexpr std::uint64_t EOCD_SIZE = 22;
constexpr std::uint64_t MAX_EOCD_SEARCH = EOCD_SIZE + 0xFFFF;  // record + longest comment
constexpr std::string_view ZIP64_LOCATOR_SIGNATURE{"PK\x06\x07", 4};
constexpr std::uint64_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::string_view ZIP64_EOCD_SIGNATURE{"PK\x06\x06", 4};
constexpr std::uint64_t ZIP64_EOCD_SIZE = 56;
constexpr std::string_view CENTRAL_SIGNATURE{"PK\x01\x02", 4};
constexpr std::uint64_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint64_t CENTRAL_VARIABLE_LENGTHS_AT = 28;

struct Directory {
    std::uint64_t start;
    std::uint64_t size;
    bool operator==(const Directory&) const = default;
};

// Little-endian reads; callers have checked that the bytes lie inside `data`.
std::uint64_t read_le(std::string_view data, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::uint64_t>(i)]);
    }
    return value;
}

bool signature_at(std::string_view data, std::uint64_t at, std::string_view signature) {
    return at <= data.size() && data.size() - at >= signature.size() &&
           data.compare(at, signature.size(), signature) == 0;
}

// Where the end record is, as the reader finds it: a comment-less record that
// ends the data first, else the last signature in the search window.
std::optional<std::uint64_t> classic_eocd_start(std::string_view data) {
    const std::uint64_t n = data.size();
    if (n >= EOCD_SIZE && signature_at(data, n - EOCD_SIZE, EOCD_SIGNATURE) && data[n - 1] == 0 &&
        data[n - 2] == 0) {
        return n - EOCD_SIZE;
    }
    const std::uint64_t window = n > MAX_EOCD_SEARCH ? n - MAX_EOCD_SEARCH : 0;
    const auto found = data.substr(window).rfind(EOCD_SIGNATURE);
    if (found == std::string_view::npos) return std::nullopt;
    const std::uint64_t at = window + found;
    if (at + EOCD_SIZE > n) return std::nullopt;
    return at;
}

// Offsets where a ZIP64 end record may be: the locator's stored offset, then
// the position right before the locator (readers differ on which they use).
std::vector<std::uint64_t> zip64_record_positions(std::string_view data, std::uint64_t eocd) {
    std::vector<std::uint64_t> positions;
    const std::uint64_t n = data.size();
    if (eocd < ZIP64_LOCATOR_SIZE) return positions;
    const std::uint64_t locator = eocd - ZIP64_LOCATOR_SIZE;
    if (!signature_at(data, locator, ZIP64_LOCATOR_SIGNATURE)) return positions;
    const std::uint64_t disk = read_le(data, locator + 4, 4);
    const std::uint64_t stored = read_le(data, locator + 8, 8);
    const std::uint64_t disks = read_le(data, locator + 16, 4);
    if (disk != 0 || disks > 1) return positions;  // multi-disk: readers refuse it

    std::vector<std::uint64_t> wanted{stored};
    if (locator >= ZIP64_EOCD_SIZE && locator - ZIP64_EOCD_SIZE != stored) {
        wanted.push_back(locator - ZIP64_EOCD_SIZE);
    }
    for (std::uint64_t p : wanted) {
        if (n >= ZIP64_EOCD_SIZE && p <= n - ZIP64_EOCD_SIZE &&
            signature_at(data, p, ZIP64_EOCD_SIGNATURE)) {
            positions.push_back(p);
        }
    }
    return positions;
}

void add_candidate(std::vector<Directory>& out, Directory dir) {
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
}

// Directories that end right where the (ZIP64) end record begins; this also
// finds an archive appended to other data, whose stored offsets are off.
void end_anchored_candidates(std::string_view data, std::vector<Directory>& out) {
    const auto eocd = classic_eocd_start(data);
    if (!eocd) return;
    const auto zip64 = zip64_record_positions(data, *eocd);
    if (!zip64.empty()) {
        for (std::uint64_t p : zip64) {
            const std::uint64_t size = read_le(data, p + 40, 8);
            if (size <= p) add_candidate(out, {p - size, size});
        }
        return;  // a dropped ZIP64 candidate does not bring back the classic size
    }
    const std::uint64_t size = read_le(data, *eocd + 12, 4);
    if (size <= *eocd) add_candidate(out, {*eocd - size, size});
}

// The directories a reader that trusts the stored offset would walk (libzip
// does: it tries every end-record signature in the search window, reads the
// directory at the stored offset and builds entries for each that fits
// before its end record). Counting them too keeps this check from
// under-counting an archive whose declared directory lies elsewhere.
//
// Walks from one start differ only in where they must stop, so each start is
// kept once with its largest size: at most one walk per signature in the
// 64 KiB window.
void stored_offset_candidates(std::string_view data, std::vector<Directory>& out) {
    const std::uint64_t n = data.size();
    if (n < EOCD_SIZE) return;
    std::map<std::uint64_t, std::uint64_t> largest;  // start -> size
    const std::uint64_t window = n > MAX_EOCD_SEARCH ? n - MAX_EOCD_SEARCH : 0;
    std::uint64_t from = window;
    while (true) {
        const auto found = data.find(EOCD_SIGNATURE, from);
        if (found == std::string_view::npos || found + EOCD_SIZE > n) break;
        const std::uint64_t eocd = found;
        from = found + 1;

        auto consider = [&](std::uint64_t offset, std::uint64_t size) {
            // The directory must end at or before its end record, computed
            // without wrapping.
            if (offset <= eocd && size <= eocd - offset) {
                auto [it, inserted] = largest.try_emplace(offset, size);
                if (!inserted) it->second = std::max(it->second, size);
            }
        };
        // A single-disk ZIP64 locator means the ZIP64 record alone describes
        // the directory (as in the end-anchored reading).
        const std::uint64_t locator = eocd - std::min(eocd, ZIP64_LOCATOR_SIZE);
        if (eocd >= ZIP64_LOCATOR_SIZE && signature_at(data, locator, ZIP64_LOCATOR_SIGNATURE) &&
            read_le(data, locator + 4, 4) == 0 && read_le(data, locator + 16, 4) <= 1) {
            const std::uint64_t p = read_le(data, locator + 8, 8);
            if (n >= ZIP64_EOCD_SIZE && p <= n - ZIP64_EOCD_SIZE &&
                signature_at(data, p, ZIP64_EOCD_SIGNATURE)) {
                consider(read_le(data, p + 48, 8), read_le(data, p + 40, 8));
            }
        } else {
            consider(read_le(data, eocd + 16, 4), read_le(data, eocd + 12, 4));
        }
    }
    const std::size_t anchored = out.size();  // at most two, all before these
    for (const auto& [start, size] : largest) {
        const Directory dir{start, size};
        if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(anchored), dir) ==
            out.begin() + static_cast<std::ptrdiff_t>(anchored)) {
            out.push_back(dir);
        }
    }
}

// All candidate directories walked together, so that no header is read twice.
//
// Walks from different starts often run into one another (a directory's
// records reached from an earlier stored offset), and from the point where
// they meet they read the same headers; walking each alone would cost
// (candidates x records). Every walk only moves forward, so the walks are
// advanced in order of their current offset: walks that stand on the same
// offset merge into one group, which reads each header once for all of its
// members. A member leaves its group when its own directory ends; the count
// of a member is its base plus the steps its group has taken.
class DirectorySweep {
  public:
    DirectorySweep(std::string_view data, std::int64_t limit) : data_(data), limit_(limit) {}

    // Whether some directory holds more than `limit` records.
    bool run(const std::vector<Directory>& candidates) {
        const std::uint64_t n = data_.size();
        std::map<std::uint64_t, std::uint64_t> ends;  // start -> largest end
        for (const Directory& dir : candidates) {
            if (dir.start > n) continue;
            const std::uint64_t end = dir.size > n - dir.start ? n : dir.start + dir.size;
            auto [it, inserted] = ends.try_emplace(dir.start, end);
            if (!inserted) it->second = std::max(it->second, end);
        }
        for (const auto& [start, end] : ends) {
            Group group;
            group.at = start;
            group.members.emplace(end, 0);
            group.bases.insert(0);
            groups_.push_back(std::move(group));
            queue_.emplace(start, groups_.size() - 1);
        }
        while (!queue_.empty()) {
            const auto [at, first] = queue_.top();
            queue_.pop();
            std::size_t index = first;
            while (!queue_.empty() && queue_.top().first == at) {
                index = merge(index, queue_.top().second);
                queue_.pop();
            }
            if (step(groups_[index])) return true;
            if (!groups_[index].members.empty()) queue_.emplace(groups_[index].at, index);
        }
        return false;
    }

    std::uint64_t headers_read() const noexcept { return headers_read_; }

  private:
    struct Group {
        std::uint64_t at = 0;
        std::int64_t steps = 0;
        std::multimap<std::uint64_t, std::int64_t> members;  // end -> base
        std::multiset<std::int64_t> bases;
    };

    // Merges the smaller group into the larger; returns the survivor.
    std::size_t merge(std::size_t a, std::size_t b) {
        if (groups_[a].members.size() < groups_[b].members.size()) std::swap(a, b);
        Group& keep = groups_[a];
        Group& gone = groups_[b];
        for (const auto& [end, base] : gone.members) {
            const std::int64_t moved = base + gone.steps - keep.steps;
            keep.members.emplace(end, moved);
            keep.bases.insert(moved);
        }
        gone.members.clear();
        gone.bases.clear();
        return a;
    }

    // Reads the header at the group's offset for every member whose directory
    // still holds it; true when a member's count passes the limit.
    bool step(Group& group) {
        // `at` stays below n + 3 * 65535 + 46, far from wrapping.
        while (!group.members.empty() &&
               group.members.begin()->first < group.at + CENTRAL_HEADER_SIZE) {
            group.bases.erase(group.bases.find(group.members.begin()->second));
            group.members.erase(group.members.begin());
        }
        if (group.members.empty()) return false;
        ++headers_read_;
        if (!signature_at(data_, group.at, CENTRAL_SIGNATURE)) {
            group.members.clear();
            group.bases.clear();
            return false;
        }
        ++group.steps;
        if (*group.bases.rbegin() + group.steps > limit_) return true;
        const std::uint64_t lengths = group.at + CENTRAL_VARIABLE_LENGTHS_AT;
        group.at += CENTRAL_HEADER_SIZE + read_le(data_, lengths, 2) +
                    read_le(data_, lengths + 2, 2) + read_le(data_, lengths + 4, 2);
        return false;
    }

    using Entry = std::pair<std::uint64_t, std::size_t>;  // offset, group
    std::string_view data_;
    std::int64_t limit_;
    std::vector<Group> groups_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
    std::uint64_t headers_read_ = 0;
};

}  // namespace

namespace detail {

bool zip_entry_count_exceeds(std::string_view data, std::int64_t limit,
                             std::uint64_t& headers_read) noexcept {
    headers_read = 0;
    try {
        std::vector<Directory> candidates;
        end_anchored_candidates(data, candidates);
        stored_offset_candidates(data, candidates);
        DirectorySweep sweep(data, limit);
        const bool exceeds = sweep.run(candidates);
        headers_read = sweep.headers_read();
        return exceeds;
    } catch (const std::bad_alloc&) {
        // The bookkeeping is a few entries per end record in the search
        // window; failing to hold it means the process is out of memory, and
        // the archive must not be opened either.
        return true;
    }
}

}  // namespace detail

bool zip_entry_count_exceeds(std::string_view data, std::int64_t limit) noexcept {
    std::uint64_t headers_read = 0;
    return detail::zip_entry_count_exceeds(data, limit, headers_read);
}

}  // namespace kelvara::core
