#include "kelvara/core/shared_string.hpp"

#include <array>
#include <mutex>

namespace kelvara::core {

namespace {

// A handful of slots is plenty: a process stamps with one fingerprint per
// profile and configuration it compiles under at a time.
constexpr std::size_t kept_values = 8;

struct InternTable {
    std::mutex lock;
    std::array<SharedString, kept_values> slots{};
    std::size_t next = 0;
};

InternTable& intern_table() {
    static InternTable table;
    return table;
}

}  // namespace

SharedString interned_string(const SharedString& value) {
    if (!value) return value;
    auto& table = intern_table();
    const std::lock_guard guard(table.lock);
    for (const auto& slot : table.slots) {
        if (slot == value) return slot;
    }
    table.slots[table.next] = value;
    table.next = (table.next + 1) % kept_values;
    return value;
}

}  // namespace kelvara::core
