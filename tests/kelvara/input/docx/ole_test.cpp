#include "kelvara/input/docx/ole.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvara/core/xml.hpp"
#include "tests/kelvara/input/docx/compound_file_builder.hpp"

namespace {

using namespace kelvara::input::docx;
using kelvara::test::build_compound_file;

const std::string O_NS = "{urn:schemas-microsoft-com:office:office}";

// An "Equation Native" stream: the 28-byte header (its own length first),
// then the start of an MTEF 5 record stream.
std::string equation_native() {
    std::string header(28, '\0');
    header[0] = 28;
    return header + std::string("\x05\x01\x00\x0a\x00", 5);
}

TEST(EquationObjects, RecogniseTheProgIdPrefixOnOleObjectsOnly) {
    const struct {
        std::string tag;
        const char* prog_id;
        bool expected;
    } cases[] = {
        {O_NS + "OLEObject", "Equation.DSMT4", true},
        {O_NS + "OLEObject", "Equation.3", true},
        {"OLEObject", "Equation", true},
        {O_NS + "OLEObject", "equation.3", false},
        {O_NS + "OLEObject", "Excel.Sheet.12", false},
        {O_NS + "OLEObject", nullptr, false},
        {O_NS + "OLEObject", "", false},
        {O_NS + "Other", "Equation.3", false},
    };
    for (const auto& c : cases) {
        auto elem = kelvara::core::make_element(c.tag);
        if (c.prog_id != nullptr) {
            elem->set("ProgID", c.prog_id);
        }
        EXPECT_EQ(is_equation_ole(*elem), c.expected)
            << c.tag << " " << (c.prog_id ? c.prog_id : "-");
    }
}

TEST(EquationObjects, RawRecognitionAcceptsOnlyTheTwoShapes) {
    const std::string header_only = equation_native();
    const struct {
        std::string blob;
        bool accepted;
    } cases[] = {
        {"", false},
        {header_only, true},
        {header_only.substr(0, 27), false},  // 27 bytes beginning 28, 0
        {std::string("\x05rest", 5), true},
        {std::string("\x02", 1), true},
        {std::string("\x03", 1), true},
        {std::string("\x04", 1), true},
        {std::string("\x01", 1), false},
        {std::string("\x06", 1), false},
        {"PK\x03\x04", false},
        {"\xD0\xCF\x11\xE0", false},
    };
    for (const auto& c : cases) {
        const auto got = try_raw_mtef(c.blob);
        EXPECT_EQ(got.has_value(), c.accepted) << c.blob.size();
        if (got) {
            EXPECT_EQ(*got, c.blob);
        }
    }
}

TEST(EquationObjects, ThePayloadIsTheWholeEquationNativeStream) {
    const std::string stream = equation_native() + std::string(100, 'x');
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"\x01"
                                                         "CompObj",
                                                         "c"},
                                                        {"Equation Native", stream}})),
              stream);
    // Present but empty: handed on as empty bytes, for the adapter to report.
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"Equation Native", ""}})), std::string());
    // No such stream, or a damaged container: nothing.
    EXPECT_EQ(extract_mtef_payload(build_compound_file({{"Other", stream}})), std::nullopt);
    std::string damaged = build_compound_file({{"Equation Native", stream}});
    kelvara::test::put_u32(damaged, 512 + 4, 1);
    EXPECT_EQ(extract_mtef_payload(damaged), std::nullopt);
    EXPECT_EQ(extract_mtef_payload(damaged.substr(0, 100)), std::nullopt);
    // Without the wrapper, the raw shapes.
    EXPECT_EQ(extract_mtef_payload(equation_native()), equation_native());
    EXPECT_EQ(extract_mtef_payload("\x05"), std::string("\x05"));
    EXPECT_EQ(extract_mtef_payload("hello"), std::nullopt);
}

TEST(EquationObjects, PartsOverTheCapAreNotOpened) {
    std::string at_cap = equation_native();
    at_cap.resize(MAX_MTEF_BYTES, 'x');
    EXPECT_EQ(extract_mtef_payload(at_cap), at_cap);
    std::string over = at_cap + "x";
    EXPECT_EQ(extract_mtef_payload(over), std::nullopt);
}

}  // namespace
