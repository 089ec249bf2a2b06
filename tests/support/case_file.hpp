#pragma once
// One reader for the case files under tests/data: lists of expectations that a
// transcriber extends without writing C++. Two shapes exist:
//
//   line cases     one case a line, fields split at a separator (" | " unless
//                  the file says otherwise, or at runs of blanks for files laid
//                  out in aligned columns);
//   record cases   a case opens with a "## title" line and holds "key | value"
//                  lines, for texts too long to share one line with their
//                  expected braille.
//
// In both, a line whose first non-blank character is '#' (other than a record
// title) and a blank line are skipped. A malformed line is reported through
// ADD_FAILURE with the file's name and line number and left out, so one bad
// line never hides the rest of the file. Programs without GoogleTest (the
// benchmarks) pass their own report function instead; case_file.cpp itself
// does not depend on GoogleTest, case_file_gtest.cpp adds the ADD_FAILURE
// overloads.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara_test {

// Leading and trailing ASCII blanks and tabs removed.
std::string trim_blanks(std::string_view text);

// "\n" written in a case (backslash, n) turned into a line break, which
// stands for the break between blocks.
std::string unescape_breaks(std::string_view text);

// `text` cut at every `separator`, each piece trimmed; an empty separator
// cuts at runs of blanks and tabs and yields no empty fields.
std::vector<std::string> split_fields(std::string_view text, std::string_view separator);

struct CaseLine {
    int line = 0;                     // 1-based, in its file
    std::string text;                 // the whole line as written
    std::vector<std::string> fields;  // trimmed
};

struct LineCaseFormat {
    // An empty separator splits at runs of blanks and tabs (aligned columns).
    std::string separator = " | ";
    // Every case must have between min_fields and max_fields fields (0 = no
    // upper bound); a line outside that range is reported and left out.
    std::size_t min_fields = 1;
    std::size_t max_fields = 0;
};

// Receives one message per malformed line or unreadable file.
using CaseFileReport = std::function<void(const std::string& message)>;

// Every case line of `path`, in file order.
std::vector<CaseLine> read_line_cases(const std::filesystem::path& path,
                                      const LineCaseFormat& format, const CaseFileReport& report);
std::vector<CaseLine> read_line_cases(const std::filesystem::path& path,
                                      const LineCaseFormat& format = {});

struct CaseRecord {
    int line = 0;       // of the "## " title line
    std::string title;  // the title, trimmed
    // (key, value, line) in file order; a key may repeat.
    struct Field {
        std::string key, value;
        int line = 0;
    };
    std::vector<Field> fields;

    // The value of the first field with this key, if any.
    std::optional<std::string> get(std::string_view key) const;
};

// Every record of `path`, in file order. Content before the first title, a
// field line without " | " and a record without fields are reported.
std::vector<CaseRecord> read_record_cases(const std::filesystem::path& path,
                                          const CaseFileReport& report);
std::vector<CaseRecord> read_record_cases(const std::filesystem::path& path);

// "file.txt line 12" for failure messages.
std::string where(const std::filesystem::path& path, int line);

}  // namespace kelvara_test
