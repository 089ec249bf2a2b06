// The warning-case journal of a project file (WarningCase::from_dict and its
// comments, suggestions and events) and the identity file. Only the
// journal's KeyError / TypeError / ValueError may come out of a decoder;
// whatever decodes must write and read back to an equal record and the same
// bytes. Loading an identity file never fails, and loading it again gives
// the same identity.
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"

namespace {

namespace fs = std::filesystem;
namespace domain = kelvara_ide::domain;

template <class Record>
void check_decoder(const kelvara::core::Json& document) {
    kelvara::fuzz::expect_engine_errors_only([&] {
        const Record record = Record::from_dict(document);
        const std::string first = record.to_dict().dump();
        const Record back = Record::from_dict(kelvara::core::Json::parse(first));
        if (!(back == record) || back.to_dict().dump() != first) std::abort();
    });
}

void check_identity_file(std::string_view bytes) {
    static int round = 0;
    const fs::path folder =
        kelvara::fuzz::scratch_folder() / ("identity-" + std::to_string(++round));
    const fs::path file = folder / "identity.json";
    kelvara::fuzz::write_file(file, bytes);
    const domain::Identity first = domain::load_or_create_local_identity(file);
    if (!(domain::load_or_create_local_identity(file) == first)) std::abort();
    std::error_code ec;
    fs::remove_all(folder, ec);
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
        check_decoder<domain::WarningCase>(document);
        check_decoder<domain::Comment>(document);
        check_decoder<domain::Suggestion>(document);
        check_decoder<domain::WarningEvent>(document);
        check_decoder<domain::Identity>(document);
    }
    check_identity_file(text);
    return 0;
}
