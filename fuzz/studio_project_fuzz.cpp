// The project file reader: a decoded document (Project::from_dict and
// ProjectBundle::from_dict) and a .kvr file read from disk (load_bundle).
// Only ProjectFormatError may come out; whatever reads must write and read
// back to an equal record, the save stamp aside, and the file reader's value
// must equal nlohmann's own reading of the same text.
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace {

namespace fs = std::filesystem;
namespace kp = kelvara_ide::domain::project;

const kp::ProjectListings LISTINGS{.profiles = [] {
    return std::vector<std::string>{"cn_current", "cn_ncb"};
}};

void check_round_trip(const kp::Project& project) {
    if (!(kp::Project::from_dict(project.to_dict(), LISTINGS) == project)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    kelvara::core::Json document;
    if (kelvara::fuzz::parse_json(text, document)) {
        try {
            check_round_trip(kp::Project::from_dict(document, LISTINGS));
        } catch (const kp::ProjectFormatError&) {
        }
        try {
            const kp::ProjectBundle bundle = kp::ProjectBundle::from_dict(document, LISTINGS);
            for (const auto& item : bundle.documents()) check_round_trip(item);
        } catch (const kp::ProjectFormatError&) {
        }
    }

    const fs::path folder = kelvara::fuzz::scratch_folder() / "project";
    const fs::path file = folder / "input.kvr";
    kelvara::fuzz::write_file(file, text);
    // The file reader builds values itself; where nlohmann's reader also
    // reads the text, both must give the same value.
    if (!document.is_discarded()) {
        try {
            if (!(kp::load_kvr_json(file) == document)) std::abort();
        } catch (const kp::ProjectFormatError&) {
        }
    }
    try {
        const kp::ProjectBundle bundle = kp::load_bundle(file, LISTINGS);
        kp::save_bundle(bundle, folder / "again.kvr");
        const kp::ProjectBundle again = kp::load_bundle(folder / "again.kvr", LISTINGS);
        if (again.documents().size() != bundle.documents().size()) std::abort();
        for (std::size_t i = 0; i < again.documents().size(); ++i) {
            kp::Project expected = bundle.documents()[i];
            expected.modified_at = again.documents()[i].modified_at;
            if (!(again.documents()[i] == expected)) std::abort();
        }
    } catch (const kp::ProjectFormatError&) {
    }
    return 0;
}
