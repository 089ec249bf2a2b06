#include "support/case_file.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvara_test {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Calls `visit(line_number, line)` for every line that is neither blank nor a
// plain comment; record titles ("## ") are passed on. A file that cannot be
// opened is reported once and yields nothing.
template <class Visit>
void for_each_content_line(const std::filesystem::path& path, const CaseFileReport& report,
                           Visit&& visit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        report("cannot open the case file " + path.string());
        return;
    }
    std::stringstream in;
    in << file.rdbuf();
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::string trimmed = trim_blanks(text);
        if (trimmed.empty()) continue;
        if (trimmed.rfind("## ", 0) != 0 && trimmed.front() == '#') continue;
        visit(line, text);
    }
}

std::vector<std::string> split_at_blanks(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) ++at;
        const std::size_t begin = at;
        while (at < text.size() && !is_blank(text[at])) ++at;
        if (at > begin) out.emplace_back(text.substr(begin, at - begin));
    }
    return out;
}

}  // namespace

std::string trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string unescape_breaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> split_fields(std::string_view text, std::string_view separator) {
    if (separator.empty()) return split_at_blanks(text);
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(separator, at)) != std::string_view::npos;
         at = next + separator.size()) {
        out.push_back(trim_blanks(text.substr(at, next - at)));
    }
    out.push_back(trim_blanks(text.substr(at)));
    return out;
}

std::string where(const std::filesystem::path& path, int line) {
    return path.filename().string() + " line " + std::to_string(line);
}

std::vector<CaseLine> read_line_cases(const std::filesystem::path& path,
                                      const LineCaseFormat& format, const CaseFileReport& report) {
    std::vector<CaseLine> out;
    for_each_content_line(path, report, [&](int line, const std::string& text) {
        auto fields = split_fields(text, format.separator);
        const bool too_few = fields.size() < format.min_fields;
        const bool too_many = format.max_fields != 0 && fields.size() > format.max_fields;
        if (too_few || too_many) {
            report(where(path, line) + " has " + std::to_string(fields.size()) + " fields where " +
                   std::to_string(format.min_fields) + " to " +
                   (format.max_fields ? std::to_string(format.max_fields) : "any") +
                   " are expected: " + text);
            return;
        }
        out.push_back({line, text, std::move(fields)});
    });
    return out;
}

std::optional<std::string> CaseRecord::get(std::string_view key) const {
    for (const auto& field : fields) {
        if (field.key == key) return field.value;
    }
    return std::nullopt;
}

std::vector<CaseRecord> read_record_cases(const std::filesystem::path& path,
                                          const CaseFileReport& report) {
    std::vector<CaseRecord> out;
    const auto close_last = [&] {
        if (!out.empty() && out.back().fields.empty()) {
            report(where(path, out.back().line) + ": the case '" + out.back().title +
                   "' has no fields");
            out.pop_back();
        }
    };
    for_each_content_line(path, report, [&](int line, const std::string& text) {
        const std::string trimmed = trim_blanks(text);
        if (trimmed.rfind("## ", 0) == 0) {
            close_last();
            out.push_back({line, trim_blanks(std::string_view(trimmed).substr(3)), {}});
            return;
        }
        if (out.empty()) {
            report(where(path, line) + " stands before the first '## ' title: " + text);
            return;
        }
        const auto bar = trimmed.find(" | ");
        if (bar == std::string::npos) {
            report(where(path, line) + " is not a 'key | value' line: " + text);
            return;
        }
        out.back().fields.push_back({trim_blanks(std::string_view(trimmed).substr(0, bar)),
                                     trim_blanks(std::string_view(trimmed).substr(bar + 3)), line});
    });
    close_last();
    return out;
}

}  // namespace kelvara_test
