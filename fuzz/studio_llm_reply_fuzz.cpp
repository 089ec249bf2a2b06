// The readers of a language model's reply: extract_json_object, and the
// pinyin judgement's reply parser over it. Neither may throw for any text;
// an object found must be an object, and a suggestion must carry a reading
// that is non-empty and has no white space at either end or doubled inside.
#include <QtGlobal>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/llm/llm.hpp"
#include "kelvara_ide/llm/proofread.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    const auto object = kelvara_ide::llm::extract_json_object(text);
    if (object && !object->is_object()) std::abort();
    const kelvara_ide::llm::ProofreadContext ctx{.code = "LOW_CONFIDENCE_PINYIN",
                                                 .surface = "银行"};
    const auto suggestion = kelvara_ide::llm::parse_pinyin_suggestion(text, ctx);
    if (suggestion) {
        const std::string reading = suggestion->payload.at("pinyin").get<std::string>();
        if (reading.empty() || reading.front() == ' ' || reading.back() == ' ' ||
            reading.find("  ") != std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
