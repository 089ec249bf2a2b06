#include "kelvara/input/plain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/markdown_lines.hpp"

namespace kelvara::input {

using markdown_detail::cp_count;
using markdown_detail::trim;

std::optional<std::size_t> PlainParagraphStream::check(std::string_view bytes) {
    if (!checks_.strict_utf8) {
        bytes_checked_ += bytes.size();
        return std::nullopt;
    }
    // Checked and counted in one pass; a fault is reported from the start of
    // the text.
    std::size_t chars = 0;
    try {
        chars = core::cp_length(bytes);
    } catch (const core::Utf8DecodeError& error) {
        const auto at = static_cast<std::size_t>(bytes_checked_);
        throw core::Utf8DecodeError(at + error.start(), at + error.end(), error.fault());
    }
    bytes_checked_ += bytes.size();
    return chars;
}

namespace {

// Whether the line may begin or end with white space. Every white-space
// character is ASCII (at most U+0020) or begins with C2, E1, E2 or E3, so a
// line that begins with another byte and ends with a printable ASCII
// character or one of three bytes led by E4..EF (hanzi, CJK marks) has no
// blank end, and most lines of prose need no decoding to be trimmed. Bytes
// that are no character are no white space either.
bool may_have_blank_ends(std::string_view line) noexcept {
    if (line.empty()) return true;
    const auto first = static_cast<unsigned char>(line.front());
    if (first <= 0x20 || first == 0xC2 || (first >= 0xE1 && first <= 0xE3)) return true;
    const auto last = static_cast<unsigned char>(line.back());
    if (last < 0x80) return last <= 0x20;
    const std::size_t size = line.size();
    if (size < 3) return true;
    const auto lead = static_cast<unsigned char>(line[size - 3]);
    const auto middle = static_cast<unsigned char>(line[size - 2]);
    return lead < 0xE4 || lead > 0xEF || (middle & 0xC0U) != 0x80U || (last & 0xC0U) != 0x80U;
}

}  // namespace

void PlainParagraphStream::take_line(std::string_view line, bool ends_with_feed,
                                     std::optional<std::size_t> chars) {
    const std::string_view trimmed = may_have_blank_ends(line) ? trim(line) : line;
    // A checked line was counted as it was checked, and its blank ends are
    // counted by lead byte, without decoding; one not checked is counted as
    // it decodes.
    const bool checked = chars.has_value();
    const std::size_t line_chars = checked ? *chars : cp_count(line);
    if (!trimmed.empty()) {
        const auto lead_bytes = static_cast<std::size_t>(trimmed.data() - line.data());
        const std::size_t lead = lead_bytes == 0 ? 0
                                 : checked       ? core::valid_cp_length(line.substr(0, lead_bytes))
                                                 : cp_count(line.substr(0, lead_bytes));
        // A checked line counts its characters once: the paragraph is the
        // line less its blank ends. A line without blank ends (most lines of
        // prose) is its paragraph, already counted either way.
        const bool whole = trimmed.size() == line.size();
        const std::size_t length =
            whole     ? line_chars
            : checked ? line_chars - lead -
                            core::valid_cp_length(line.substr(lead_bytes + trimmed.size()))
                      : cp_count(trimmed);
        const std::size_t start = offset_ + lead;
        auto paragraph = std::make_shared<ir::Paragraph>(
            ir::BlockFields{.span = core::Span(start, start + length)});
        // A checked line's count goes with its text, so that it is not
        // counted again where the block is filled.
        if (checked) {
            paragraph->set_counted_text(trimmed, length);
        } else {
            paragraph->text = core::SharedString(std::string(trimmed));
        }
        ready_.push_back(std::move(paragraph));
        if (!any_paragraph_) {
            any_paragraph_ = true;
            blank_prefix_.clear();
            blank_prefix_.shrink_to_fit();
        }
    } else if (!any_paragraph_) {
        blank_prefix_ += line;
        if (ends_with_feed) blank_prefix_ += '\n';
    }
    offset_ += line_chars + (ends_with_feed ? 1 : 0);
}

void PlainParagraphStream::feed(std::string_view piece) {
    // Counted as the text arrives, so that one endless line is refused at
    // the ceiling rather than held until its end. Code points are the bytes
    // that do not continue a sequence.
    chars_ += static_cast<std::int64_t>(core::valid_cp_length(piece));
    if (chars_ > checks_.max_chars) {
        throw InputTooLargeError::beyond("text_chars", checks_.max_chars);
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t feed = piece.find('\n', begin);
        if (feed == std::string_view::npos) break;
        const std::string_view rest = piece.substr(begin, feed - begin);
        // The line feed is checked with its line, and is no character of it.
        const auto less_feed = [](std::optional<std::size_t> chars) {
            return chars ? std::optional<std::size_t>(*chars - 1) : std::nullopt;
        };
        if (pending_.empty()) {
            take_line(rest, true, less_feed(check(piece.substr(begin, feed + 1 - begin))));
        } else {
            pending_ += rest;
            pending_ += '\n';
            const std::optional<std::size_t> chars = less_feed(check(pending_));
            pending_.pop_back();
            take_line(pending_, true, chars);
            pending_.clear();
        }
        begin = feed + 1;
    }
    pending_.append(piece.substr(begin));
}

void PlainParagraphStream::finish() {
    if (finished_) return;
    finished_ = true;
    take_line(pending_, false, check(pending_));
    pending_.clear();
    if (!any_paragraph_) {
        const std::string& text = blank_prefix_;
        std::optional<core::Span> span;
        if (!text.empty()) span = core::Span(0, cp_count(text));
        ready_.push_back(
            std::make_shared<ir::Paragraph>(ir::BlockFields{.text = text, .span = span}));
        blank_prefix_.clear();
    }
}

ir::BlockPtr PlainParagraphStream::next() {
    if (ready_.empty()) return nullptr;
    ir::BlockPtr block = std::move(ready_.front());
    ready_.pop_front();
    return block;
}

namespace {

int open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw core::OSError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " +
                            core::repr(path.string()));
    }
    return fd;
}

}  // namespace

PlainFileParagraphs::PlainFileParagraphs(const std::filesystem::path& path,
                                         const InputLimits& limits)
    : limits_(limits),
      shown_(path.string()),
      fd_((limits.check_file_size(path), open_for_reading(path))),
      reader_(fd_, limits.max_file_bytes(), shown_) {}

PlainFileParagraphs::~PlainFileParagraphs() {
    if (fd_ >= 0) ::close(fd_);
}

void PlainFileParagraphs::start() {
    started_ = true;
    std::string head;
    while (head.size() < 3 && reader_.read_some(head)) {
    }
    const std::string_view view(head);
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
        // UTF-16 pairs may straddle any piece: decoded whole, as the file
        // reader does it.
        while (reader_.read_some(head)) {
        }
        const std::string text = decode_utf16_text(head);
        limits_.check_text_length(text);
        stream_ = PlainParagraphStream();
        stream_.feed(text);
        stream_.finish();
        ended_ = true;
        return;
    }
    stream_ = PlainParagraphStream({.strict_utf8 = true, .max_chars = limits_.max_text_chars()});
    stream_.feed(view.starts_with("\xEF\xBB\xBF") ? view.substr(3) : view);
}

ir::BlockPtr PlainFileParagraphs::next() {
    if (!started_) start();
    std::string piece;
    for (;;) {
        if (ir::BlockPtr block = stream_.next()) return block;
        if (ended_) return nullptr;
        piece.clear();
        if (reader_.read_some(piece)) {
            stream_.feed(piece);
        } else {
            stream_.finish();
            ended_ = true;
        }
    }
}

ir::DocumentIR parse_plain(std::string_view text, std::string_view language,
                           std::string_view profile) {
    PlainParagraphStream stream;
    stream.feed(text);
    stream.finish();
    std::vector<ir::BlockPtr> blocks;
    while (ir::BlockPtr block = stream.next()) blocks.push_back(std::move(block));
    core::Json metadata = core::Json::object();
    metadata["language"] = std::string(language);
    metadata["profile"] = std::string(profile);
    return ir::DocumentIR(
        ir::DocumentFields{.metadata = std::move(metadata), .blocks = std::move(blocks)});
}

}  // namespace kelvara::input
