// The personal dictionary reader: a document decoded from JSON
// (UserDict::from_dict) and a dictionary file read from disk
// (load_user_dict), then an edit saved with the three-way merge against a
// fuzzed copy on disk. None of these may throw; a dictionary read back from
// what was written must hold the same entries.
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "kelvara_ide/domain/user_dict.hpp"

namespace {

namespace fs = std::filesystem;
namespace ud = kelvara_ide::domain::user_dict;

void check_round_trip(const ud::UserDict& dict) {
    const ud::UserDict again = ud::UserDict::from_dict(dict.to_dict());
    if (!(again == dict)) std::abort();
    const std::string written = ud::dump_user_dict(dict.entries());
    const auto reread = nlohmann::ordered_json::parse(written, nullptr, false);
    if (reread.is_discarded() || !(ud::UserDict::from_dict(reread) == dict)) std::abort();
    (void)dict.pinyin_mapping();
    (void)dict.segment_mapping();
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
        check_round_trip(ud::UserDict::from_dict(document));
    }

    // A fresh folder per input: an unreadable file is moved aside there.
    const fs::path folder = kelvara::fuzz::scratch_folder() / "user_dict";
    fs::remove_all(folder);
    const fs::path file = folder / "user_dict.json";
    kelvara::fuzz::write_file(file, text);
    ud::UserDict dict = ud::load_user_dict(file);
    check_round_trip(dict);
    (void)ud::read_disk_entries(file);
    // An edit saved over the fuzzed file merges with its entries.
    dict.set_reading("\xe9\x87\x8d\xe5\xba\x86", "chong2 qing4");
    kelvara::fuzz::write_file(file, text);
    (void)ud::save_user_dict(dict, file);
    return 0;
}
