#pragma once
// Plain text: one paragraph for every line that holds more than whitespace.
// Every line feed is a paragraph boundary (the author's layout); nothing else
// ends a line, so a CR before a LF is trimmed away with the line's ends.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"

namespace kelvara::input {

// Never fails. A text without any non-blank line gives one paragraph holding
// the whole text verbatim (no span when the text is empty).
ir::DocumentIR parse_plain(std::string_view text, std::string_view language,
                           std::string_view profile);

// The paragraphs of plain text as it arrives in pieces of any size (a piece
// may end inside a line or a character), with the blocks and spans
// parse_plain gives the whole text. Only the unfinished line (and, until the
// first paragraph, the blank text before it) is held.
struct PlainStreamChecks {
    // Strict UTF-8: core::Utf8DecodeError at the first ill-formed byte,
    // counted from the start of the text.
    bool strict_utf8 = false;
    // More code points than this: InputTooLargeError::beyond("text_chars").
    std::int64_t max_chars = InputLimits::no_ceiling;
};

class PlainParagraphStream {
  public:
    explicit PlainParagraphStream(PlainStreamChecks checks = {}) : checks_(checks) {}

    void feed(std::string_view piece);
    // No more text: the last line and, for a text without any paragraph,
    // the one verbatim block.
    void finish();
    // The next paragraph made, or nullptr when none is waiting.
    ir::BlockPtr next();

  private:
    // `chars`: the line's characters, when check counted them.
    void take_line(std::string_view line, bool ends_with_feed, std::optional<std::size_t> chars);
    // The characters of `bytes` when they are checked, counted as they are.
    std::optional<std::size_t> check(std::string_view bytes);

    PlainStreamChecks checks_;
    std::string pending_;
    // Before the first paragraph: the whole text so far, in case none comes.
    std::string blank_prefix_;
    bool any_paragraph_ = false;
    bool finished_ = false;
    std::size_t offset_ = 0;  // code points before `pending_`
    std::uint64_t bytes_checked_ = 0;
    std::int64_t chars_ = 0;
    std::deque<ir::BlockPtr> ready_;
};

// The paragraphs of a plain-text file read in pieces from the open file, as
// parse_file reads it by the plain reader: UTF-16 by its byte order mark
// (then decoded whole before the first paragraph), else strict UTF-8 with
// a leading mark dropped, never held whole. The size is checked before the
// first read (check_file_size) and on the handle as it is read; the
// characters as they come. A folder or a missing file fails at
// construction as parse_file does.
class PlainFileParagraphs {
  public:
    PlainFileParagraphs(const std::filesystem::path& path, const InputLimits& limits);
    ~PlainFileParagraphs();
    PlainFileParagraphs(const PlainFileParagraphs&) = delete;
    PlainFileParagraphs& operator=(const PlainFileParagraphs&) = delete;

    // The next paragraph, or nullptr at the end of the file.
    ir::BlockPtr next();

  private:
    void start();

    InputLimits limits_;
    std::string shown_;
    int fd_ = -1;
    BoundedReader reader_;
    PlainParagraphStream stream_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace kelvara::input
