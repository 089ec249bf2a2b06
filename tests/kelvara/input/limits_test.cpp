#include "kelvara/input/limits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "input_test_support.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/input/limits_json.hpp"
#include "support/error_message.hpp"

namespace {

using kelvara::core::Json;
using kelvara::input::InputLimits;
using kelvara::input::InputTooLargeError;
using kelvara_test::message_of;
using kelvara_test::ScratchDir;

TEST(InputTooLargeErrorTest, MessageNamesKindSizesAndDetail) {
    struct Case {
        std::string kind;
        std::int64_t actual, limit;
        std::string detail, expected;
    };
    const Case cases[] = {
        {"file_bytes", 20, 16, "a.txt",
         "input exceeds the file_bytes limit: 20 bytes > 16 bytes (a.txt)"},
        {"text_chars", 7, 5, "", "input exceeds the text_chars limit: 7 characters > 5 characters"},
        {"other", 2, 1, "", "input exceeds the other limit: 2 characters > 1 characters"},
    };
    for (const auto& c : cases) {
        const InputTooLargeError error(c.kind, c.actual, c.limit, c.detail);
        EXPECT_EQ(error.what(), c.expected);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.actual(), c.actual);
        EXPECT_EQ(error.limit(), c.limit);
    }
}

TEST(InputLimitsTest, ConstructionRefusesBadCeilingsInFieldOrder) {
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { (void)kelvara::input::input_limits_from_json(Json(true), Json(1)); }),
              "InputLimits.max_file_bytes must be an int, got bool (True)");
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { (void)kelvara::input::input_limits_from_json(Json(1.5), Json(1)); }),
              "InputLimits.max_file_bytes must be an int, got float (1.5)");
    const std::string negative =
        "InputLimits.max_text_chars must be >= 0, got -1 \u2014 a negative ceiling rejects every "
        "input "
        "rather than loosening the budget (use InputLimits.unlimited() for no ceiling)";
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { (void)kelvara::input::input_limits_from_json(Json(1), Json(-1)); }),
              negative);
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { (void)InputLimits({.max_file_bytes = 1, .max_text_chars = -1}); }),
              negative);
    // Both bad: only the first field is reported.
    EXPECT_EQ(message_of<kelvara::core::ValueError>(
                  [] { (void)kelvara::input::input_limits_from_json(Json(false), Json(-1)); }),
              "InputLimits.max_file_bytes must be an int, got bool (False)");
}

TEST(InputLimitsTest, DefaultsUnlimitedAndEquality) {
    EXPECT_EQ(kelvara::input::DEFAULT_INPUT_LIMITS.max_file_bytes(), 536870912);
    EXPECT_EQ(kelvara::input::DEFAULT_INPUT_LIMITS.max_text_chars(), 50000000);
    EXPECT_EQ(InputLimits::unlimited().max_file_bytes(), INT64_MAX);
    EXPECT_EQ(InputLimits({.max_file_bytes = 3, .max_text_chars = 4}),
              kelvara::input::input_limits_from_json(Json(3), Json(4)));
    EXPECT_NE(InputLimits({.max_file_bytes = 3, .max_text_chars = 4}), InputLimits());
}

TEST(InputLimitsTest, ByteCeilingIsInclusiveAtCheckAndRead) {
    ScratchDir dir;
    const InputLimits limits({.max_file_bytes = 16, .max_text_chars = 100});
    const auto exact = dir.write("exact.txt", std::string(16, 'a'));
    const auto over = dir.write("over.txt", std::string(17, 'a'));
    EXPECT_NO_THROW(limits.check_file_size(exact));
    EXPECT_EQ(limits.read_bounded(exact), std::string(16, 'a'));
    try {
        limits.check_file_size(over);
        FAIL() << "no error";
    } catch (const InputTooLargeError& error) {
        EXPECT_EQ(error.actual(), 17);
        EXPECT_EQ(error.what(), "input exceeds the file_bytes limit: 17 bytes > 16 bytes (" +
                                    over.string() + ")");
    }
    try {
        (void)limits.read_bounded(over);
        FAIL() << "no error";
    } catch (const InputTooLargeError& error) {
        EXPECT_EQ(error.kind(), "file_bytes");
        EXPECT_EQ(error.actual(), 17);
    }
    const InputLimits zero({.max_file_bytes = 0, .max_text_chars = 0});
    EXPECT_EQ(zero.read_bounded(dir.write("empty", "")), "");
    EXPECT_THROW((void)zero.read_bounded(dir.write("one", "x")), InputTooLargeError);
}

TEST(InputLimitsTest, MissingPathAndDirectoryAreSystemErrors) {
    ScratchDir dir;
    EXPECT_THROW(kelvara::input::DEFAULT_INPUT_LIMITS.check_file_size(dir.root() / "nope"),
                 kelvara::core::FileNotFoundError);
    EXPECT_THROW((void)kelvara::input::DEFAULT_INPUT_LIMITS.read_bounded(dir.root() / "nope"),
                 kelvara::core::FileNotFoundError);
    EXPECT_NO_THROW(kelvara::input::DEFAULT_INPUT_LIMITS.check_file_size(dir.root()));
    try {
        (void)kelvara::input::DEFAULT_INPUT_LIMITS.read_bounded(dir.root());
        FAIL() << "no error";
    } catch (const InputTooLargeError&) {
        FAIL() << "a folder is the system's error, not a size refusal";
    } catch (const kelvara::core::OSError&) {
    }
}

// A FIFO or a device has no size to check first: it is read as a stream up
// to the ceiling, and a refusal names the ceiling without inventing a size.
TEST(InputLimitsTest, PipeAndDeviceAreReadUpToTheCeiling) {
    ScratchDir dir;
    const auto fifo = dir.root() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string fed;
        std::int64_t ceiling;
        bool refused;
    };
    const Case cases[] = {{"12345", 5, false}, {"123456", 5, true}, {"", 0, false}};
    for (const auto& c : cases) {
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << c.fed; });
        const InputLimits limits({.max_file_bytes = c.ceiling, .max_text_chars = 100});
        try {
            EXPECT_EQ(limits.read_bounded(fifo), c.fed);
            EXPECT_FALSE(c.refused) << c.fed;
        } catch (const InputTooLargeError& error) {
            EXPECT_TRUE(c.refused) << c.fed;
            EXPECT_EQ(error.actual(), InputTooLargeError::UNKNOWN_SIZE);
            EXPECT_EQ(error.what(), "input exceeds the file_bytes limit: more than " +
                                        std::to_string(c.ceiling) + " bytes (" + fifo.string() +
                                        ")");
        }
        writer.join();
    }
    const InputLimits small({.max_file_bytes = 4096, .max_text_chars = 100});
    EXPECT_EQ(message_of<InputTooLargeError>([&] { (void)small.read_bounded("/dev/zero"); }),
              "input exceeds the file_bytes limit: more than 4096 bytes (/dev/zero)");
}

TEST(InputLimitsTest, BoundedReaderConsumesAtMostOneBytePastTheCeiling) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abcdefgh", 8), 8);
    ::close(fds[1]);
    kelvara::input::BoundedReader reader(fds[0], 3, "<stdin>");
    EXPECT_EQ(message_of<InputTooLargeError>([&] { (void)reader.read_all(); }),
              "input exceeds the file_bytes limit: more than 3 bytes (<stdin>)");
    EXPECT_EQ(reader.consumed(), 4);
    char rest[8];
    EXPECT_EQ(::read(fds[0], rest, sizeof rest), 4);
    ::close(fds[0]);
}

TEST(InputLimitsTest, CappedReaderStopsOneBytePastTheCeilingWhenTheFileGrows) {
    ScratchDir dir;
    const auto path = dir.write("grow.txt", "ab");
    std::uint64_t seen = 0;
    const std::string bytes =
        kelvara::core::read_regular_file_capped(path, 17, [&](std::uint64_t size) {
            seen = size;
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << std::string(4094, 'x');
        });
    EXPECT_EQ(seen, 2U);
    EXPECT_EQ(bytes.size(), 17U);
    // Without a cap the reader takes the whole grown file.
    EXPECT_EQ(kelvara::core::read_regular_file_capped(path, UINT64_MAX, nullptr).size(), 4096U);
}

TEST(InputLimitsTest, PlainTextDecodingByByteOrderMark) {
    ScratchDir dir;
    const InputLimits& limits = kelvara::input::DEFAULT_INPUT_LIMITS;
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {"\xFF\xFE", ""},
        {"\xEF\xBB\xBF"
         "abc",
         "abc"},
        {std::string("\xFF\xFE\0\0", 4), std::string("\0", 1)},
        {"a\r\nb\rc", "a\r\nb\rc"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limits.read_bounded_text(dir.write("t.txt", c.bytes)), c.text);
    }
    EXPECT_THROW(
        (void)limits.read_bounded_text(dir.write("odd.txt", std::string("\xFF\xFEh\0i", 5))),
        kelvara::core::ValueError);
    EXPECT_THROW((void)limits.read_bounded_text(dir.write("ff.txt", "\xFF")),
                 kelvara::core::ValueError);
    // A surrogate without its partner is the engine's decode error, placed
    // by its byte in the file as UTF-8 refusals are.
    const std::pair<std::string, std::string> broken[] = {
        {std::string("\xFF\xFEh\0\x00\xDCi\0", 8),
         "text is not valid UTF-16LE: unpaired surrogate at byte 4"},
        {std::string("\xFE\xFF\0h\xD8\x00\0i", 8),
         "text is not valid UTF-16BE: unpaired surrogate at byte 4"},
    };
    for (const auto& [bytes, message] : broken) {
        EXPECT_EQ(message_of<kelvara::input::TextDecodeError>(
                      [&] { (void)limits.read_bounded_text(dir.write("s.txt", bytes)); }),
                  message);
        EXPECT_THROW((void)limits.read_bounded_text(dir.write("s.txt", bytes)),
                     kelvara::input::TextDecodeError);
    }
    EXPECT_EQ(
        limits.read_bounded_text(dir.write("nl.txt", "a\r\nb\rc"), {.normalize_newlines = true}),
        "a\nb\nc");
    EXPECT_EQ(limits.read_bounded_xml(dir.write("nl.xml", "a\r\nb\rc")), "a\nb\nc");
    EXPECT_EQ(limits.read_bounded_xml(dir.write(
                  "latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>")),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>");
    EXPECT_THROW((void)limits.read_bounded_xml(dir.write("bad.xml", "<a>\xFF</a>")),
                 kelvara::core::XmlDecodeError);
}

TEST(InputLimitsTest, TextCeilingCountsCodePoints) {
    const InputLimits limits({.max_file_bytes = 10, .max_text_chars = 2});
    EXPECT_NO_THROW(limits.check_text_length("\xF0\x9F\x8E\xB5\xE4\xB8\xAD"));  // two code points
    EXPECT_NO_THROW(limits.check_text_length("ab"));                            // at the limit
    EXPECT_NO_THROW(limits.check_text_length(""));
    try {
        limits.check_text_length("abc");
        FAIL() << "no error";
    } catch (const InputTooLargeError& error) {
        EXPECT_EQ(error.what(),
                  std::string("input exceeds the text_chars limit: 3 characters > 2 characters"));
    }
}

// The converter's time grows with the file by whole MiB begun, and stops at
// the ceiling however large the file.
TEST(ConversionTimeLimitTest, GrowsPerMibBegunUpToTheCeiling) {
    using kelvara::input::CONVERSION_BASE_SECONDS;
    using kelvara::input::CONVERSION_MAX_SECONDS;
    using kelvara::input::CONVERSION_SECONDS_PER_MIB;
    using kelvara::input::conversion_time_limit_seconds;
    constexpr std::int64_t mib = 1024 * 1024;
    const struct {
        std::int64_t bytes;
        std::int64_t mibs_begun;
    } cases[] = {{0, 0}, {1, 1}, {mib, 1}, {mib + 1, 2}, {10 * mib, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(conversion_time_limit_seconds(c.bytes),
                  CONVERSION_BASE_SECONDS + c.mibs_begun * CONVERSION_SECONDS_PER_MIB)
            << c.bytes;
    }
    for (const std::int64_t bytes : {std::int64_t{1} << 40, INT64_MAX}) {
        EXPECT_EQ(conversion_time_limit_seconds(bytes), CONVERSION_MAX_SECONDS) << bytes;
    }
    // Monotonic on the way to the ceiling, and above the base for any file.
    std::int64_t last = 0;
    for (std::int64_t bytes = 0; bytes < 40 * mib; bytes += mib / 2) {
        const std::int64_t limit = conversion_time_limit_seconds(bytes);
        EXPECT_GE(limit, last);
        EXPECT_LE(limit, CONVERSION_MAX_SECONDS);
        last = limit;
    }
    // LibreOffice took 94 s for a book of 654 formulas: any file of a MiB
    // or more is given longer than that.
    EXPECT_GT(conversion_time_limit_seconds(mib), 94);
}

}  // namespace
