// The recovery index record's reader: any text gives a record or nothing,
// never an exception, and a record read back from what it writes is the
// same record.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/domain/recovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace recovery = kelvara_ide::domain::recovery;
    const auto record = recovery::parse_index(kelvara::fuzz::as_view(data, size), "proj_fuzz");
    if (!record) return 0;
    const auto again = recovery::parse_index(recovery::index_text(*record), "proj_fuzz");
    // Text that is not UTF-8 is written with replacement characters, so only
    // the members that are not text must come back unchanged.
    if (!again || again->save_in_place != record->save_in_place ||
        again->saved_at != record->saved_at || again->pid != record->pid ||
        again->original_path.has_value() != record->original_path.has_value()) {
        std::abort();
    }
    return 0;
}
