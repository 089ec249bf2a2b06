// The plug-in manifest reader: the input is the one manifest in a plug-in
// folder, read by iter_entry_points for a few groups. A manifest that cannot
// be read or trusted is logged and skipped; nothing may throw, every hook
// belongs to the group asked for, and no hook names a library outside the
// folder. Hooks are never loaded here.
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/core/plugins.hpp"

namespace {

namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path folder = kelvara::fuzz::scratch_folder() / "plugins";
    fs::remove_all(folder);
    kelvara::fuzz::write_file(folder / "manifest.json", kelvara::fuzz::as_view(data, size));
    // A library file the manifest may name (never loaded), so that hooks are
    // produced and checked, not only refused.
    kelvara::fuzz::write_file(folder / "libexample.so", "");
    for (const std::string group : {"kelvara_ide.exporters", "kelvara_ide.importers", ""}) {
        const auto hooks = kelvara_ide::core::iter_entry_points(
            group, {.log = [](const std::string&) {}, .folder = folder});
        for (const auto& hook : hooks) {
            if (hook.group != group) std::abort();
            const std::string library = hook.value.substr(0, hook.value.rfind(':'));
            const fs::path resolved = fs::weakly_canonical(folder / library);
            if (resolved.parent_path() != fs::canonical(folder)) std::abort();
        }
    }
    return 0;
}
