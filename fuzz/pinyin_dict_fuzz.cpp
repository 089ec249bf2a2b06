// The pinyin resource (pinyin.bin) as outside input. The harness rewrites the
// checksum field to match the body, so that mutations reach the structural
// checks instead of stopping at the checksum; an accepted file is then used
// for every kind of lookup and a conversion, which must stay in bounds. The
// same bytes are also opened with the layout check alone, as the shipped
// resource is, where the lookups must stay in bounds on their own.
#include <memory>
#include <vector>

#include "fuzz_support.hpp"
#include "kelvara/frontend/zh/pinyin_converter.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kelvara::frontend::zh::PinyinConverter;
    using kelvara::frontend::zh::PinyinDictionary;
    std::vector<unsigned char> bytes(data, data + size);
    constexpr std::size_t header = 120;
    if (bytes.size() >= header) {
        std::uint32_t hash = 0x811C9DC5u;
        for (std::size_t i = header; i < bytes.size(); ++i) {
            hash ^= bytes[i];
            hash *= 0x01000193u;
        }
        for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<unsigned char>(hash >> (8 * i));
    }
    auto use = [](const std::shared_ptr<const PinyinDictionary>& dict) {
        for (char32_t cp : {U'行', U'a', U'一', U'\0', char32_t{0x10FFFF}})
            (void)dict->candidates(cp);
        (void)dict->phrase(U"银行");
        dict->visit_phrases_starting(U"银行数一数", 5, [](std::size_t, const auto&) {});
        // A first character outside the indexed blocks takes the search.
        dict->visit_phrases_starting(U"\U00020000银行", 3, [](std::size_t, const auto&) {});
        const PinyinConverter converter(dict);
        (void)converter.convert_text("我们去银行数一数长长的队");
    };
    kelvara::fuzz::expect_engine_errors_only([&] {
        use(PinyinDictionary::from_bytes(bytes, "fuzz",
                                         kelvara::frontend::zh::ResourceCheck::layout));
    });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { use(PinyinDictionary::from_bytes(std::move(bytes), "fuzz")); });
    return 0;
}
