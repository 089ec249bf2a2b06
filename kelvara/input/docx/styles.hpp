#pragma once
// What the reader takes from a document's style definitions: which
// paragraph styles hold program code, and which character styles mark code
// inside prose. Converters put code in a style of their own (pandoc's
// Source Code, LibreOffice's Preformatted Text, Word's HTML Preformatted),
// whose id follows the language of the program that wrote it while its name
// (w:name) stays the built-in English one; so both are looked at. A
// paragraph whose text runs are all in a monospace font counts as code as
// well.
#include <string>
#include <string_view>

#include "kelvara/core/xml.hpp"
#include "kelvara/input/docx/package.hpp"
#include "kelvara/input/docx/walk.hpp"

namespace kelvara::input::docx {

// A style's or font's id or name as the tables here compare it: ASCII letters in
// lower case, without spaces, hyphens and underscores.
std::string folded_name(std::string_view name);

// A code style's id or name, in any letter case and spacing, English or as
// localized programs write it.
bool is_code_style_name(std::string_view name);

// The ids of the document's paragraph styles whose id or name is a code
// style's; an unreadable styles part gives none.
StyleIds build_code_styles(const Package& package);

// A character style of inline code, by its id or name in any letter case
// and spacing: pandoc's Verbatim Char, LibreOffice's Source Text, Word's
// HTML Code, HTML Keyboard and HTML Typewriter.
bool is_code_char_style_name(std::string_view name);

// The character style of links: Word's and pandoc's Hyperlink, LibreOffice's
// Internet Link, in any letter case and spacing.
bool is_link_char_style_name(std::string_view name);

// LibreOffice's character style of emphasis (HTML's <em>), in any letter
// case and spacing.
bool is_emphasis_char_style_name(std::string_view name);

// The ids of the document's character styles whose id or name is an inline
// code style's; an unreadable styles part gives none.
StyleIds build_code_char_styles(const Package& package);

// The paragraph styles LibreOffice makes of an HTML heading with a class
// (<h4 class="title"> gives "Heading 4.title", based on Heading 4, id
// Heading4title), with their level; an unreadable styles part gives none.
StyleLevels build_heading_styles(const Package& package);

// Whether a run's Latin font, set on the run itself (w:rFonts w:ascii, else
// w:hAnsi), is a monospace one.
bool run_is_monospace(const core::Element& r);

// Whether every run of a paragraph that holds text is set in a monospace
// font (w:rFonts of the run itself), told one child of the paragraph at a
// time, as the reader meets them.
class MonospaceTally {
  public:
    void add(const core::Element& child);
    // At least one text run, and all of them monospace.
    bool holds() const noexcept { return any_ && all_; }

  private:
    bool any_ = false;
    bool all_ = true;
};

bool paragraph_is_monospace(const core::Element& p);

// The style of a document's title (pandoc's Title), in any letter case.
bool is_title_style(std::string_view style);

}  // namespace kelvara::input::docx
