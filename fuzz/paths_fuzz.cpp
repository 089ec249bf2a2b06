// Resource names from outside: a name is accepted only as one plain file
// name component, and then never leaves the folder it is resolved in.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "kelvara/core/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const std::filesystem::path folder = "/profiles";
        const std::filesystem::path path =
            kelvara::core::resolve_named_resource(folder, name, "profile");
        if (path.parent_path() != folder) std::abort();
    });
    return 0;
}
