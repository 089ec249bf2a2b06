#pragma once
// The last step of the layout: display lines become Unicode braille text or
// BRF bytes. Without pagination the encoded lines are joined by the line
// separator (line feed, or CR LF for BRF). With a page height the stream is
// cut into pages of that many lines, blank lines at the top of every page
// after the first are dropped, each page can carry its number on a line of
// its own, and pages are joined by a form feed. Nothing follows the last line.
// The number line counts toward the page height (pages then take one content
// line fewer); it is left off a page of height 1 and wherever the number is
// wider than a wrapped line, so no page and no line outgrows its bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/renderer/display_line.hpp"
#include "kelvara/renderer/layout_options.hpp"

namespace kelvara::renderer {

// Removes the lines at the start of `page_lines` made only of `blank`
// characters (UTF-8; an empty line qualifies); stops at the first other line.
void trim_leading_blank_lines(std::vector<std::string>& page_lines, std::u32string_view blank);

// The page-number line: `pn` (of `pn_cells` cells) alone, or, when
// right-aligned and narrower than `line_width`, preceded by as many copies of
// `blank` as make it end at column `line_width`. Never cut.
std::string page_number_line(const std::string& pn, std::size_t pn_cells, std::int64_t line_width,
                             bool align_right, const std::string& blank);

// The encoding of one output kind (Unicode braille or BRF).
struct LineEncoding;

// The encoding of a stream of display lines that arrive in parts (a block's
// lines at a time): `add` gives the bytes now final, `finish` the rest. Only
// the lines of the page being filled are held, and the bytes of all calls
// joined are those of encode_unicode / encode_brf on all the lines at once.
class PageComposer {
  public:
    PageComposer(const LayoutOptions& options, bool brf);

    std::string add(const DisplayLines& lines);
    // The same for lines encoded already (encode_line), each given whole.
    std::string add_encoded(std::vector<std::string> lines);
    std::string finish();

    // One line's text as add writes it (any thread may call this).
    std::string encode_line(const DisplayLine& line) const;

  private:
    void close_page(std::string& out);
    void add_text(std::string text, std::string& out);

    const LineEncoding* kind_;
    std::int64_t line_width_;
    // The page's content lines; absent without pagination.
    std::optional<std::size_t> content_lines_;
    bool numbered_ = false;
    bool anchor_top_ = false;
    bool align_right_ = false;
    std::vector<std::string> page_;
    std::size_t page_index_ = 0;
    bool any_line_ = false;
};

// The two encodings of a laid-out stream.
std::string encode_unicode(const DisplayLines& lines, const LayoutOptions& options);
std::string encode_brf(const DisplayLines& lines, const LayoutOptions& options);

}  // namespace kelvara::renderer
