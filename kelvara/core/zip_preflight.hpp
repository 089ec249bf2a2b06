#pragma once
// ZIP pre-flight check: whether an archive holds more central-directory
// records than a caller will pay for, answered from the raw bytes before any
// ZIP reader opens the archive (a reader builds one entry object per record
// while it opens, so counting afterwards comes too late).
//
// The walk never trusts the declared entry count, reads only inside the
// buffer, allocates nothing from sizes in the data and stops as soon as the
// count passes the limit.
#include <cstdint>
#include <string_view>

namespace kelvara::core {

// True when some candidate central directory of `data` holds more than
// `limit` records. Never throws on any content of `data`.
// However many end-record signatures the data holds, every central-directory
// header is read at most once and every walk stops one record past the limit.
bool zip_entry_count_exceeds(std::string_view data, std::int64_t limit) noexcept;

namespace detail {
// The same answer, also giving the number of header positions examined (the
// work the check did), so that tests can hold the bound.
bool zip_entry_count_exceeds(std::string_view data, std::int64_t limit,
                             std::uint64_t& headers_read) noexcept;
}  // namespace detail

}  // namespace kelvara::core
