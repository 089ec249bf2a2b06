#!/bin/sh
# Regenerates the Word fixtures of tests/data/word from their sources with the
# programs that write them: pandoc (from Markdown, LaTeX formulas becoming
# Office Math) and LibreOffice Writer (from HTML and plain text). The results
# are committed, so the tests need neither program.
set -eu
cd "$(dirname "$0")"
pandoc prose.md -o prose.docx
pandoc math.md -o math.docx
pandoc scripts.md -o scripts.docx
pandoc crosscheck.md -o crosscheck.docx
profile="$(mktemp -d /tmp/lo-profile-XXXXXX)"
trap 'rm -rf "$profile"' EXIT
# LibreOffice Writer's Word file of NAME.html, as NAME_lo.docx (written in the
# profile first, where its own name would not clash with pandoc's).
lo_docx() {
    soffice "-env:UserInstallation=file://$profile" --headless \
        --convert-to docx:"MS Word 2007 XML" --outdir "$profile" "$1.html"
    mv "$profile/$1.docx" "$1_lo.docx"
}
for source in formatted.html plain.txt fields.fodt lists.html endnotes.fodt; do
    soffice "-env:UserInstallation=file://$profile" --headless \
        --convert-to docx:"MS Word 2007 XML" --outdir . "$source"
done
# The macro-enabled variant of the same document, as Word saves .docm.
soffice "-env:UserInstallation=file://$profile" --headless \
    --convert-to docm:"MS Word 2007 XML VBA" --outdir . prose.docx
# A footnote, a picture with its alt text and a table (circle.png: an 8x8 grey disc).
pandoc notes.md -o notes.docx
# A help page as converters hand it over: pandoc's GitHub Markdown of it
# (raw HTML around a note, backslash escapes, a footnote), pandoc's Word
# file of it (title, source code, footnote), and the Word files pandoc and
# LibreOffice make of its HTML (notes as raised links to a list at the end,
# preformatted code lines); nested.md gives pandoc's empty item before a
# nested list.
pandoc help.md -t gfm -o help.gfm.md
pandoc help.md -o help.docx
pandoc help.md -s -o help.html
pandoc help.html -o help_html.docx
lo_docx help
pandoc nested.md -o nested.docx
# Inline code as the converters write it in Word: pandoc's Verbatim Char and
# LibreOffice's Source Text runs beside a code block.
pandoc code_spans.html -o code_spans.docx
lo_docx code_spans
# LibreOffice's Word file of placeholders inside code (Emphasis runs between
# Source Text runs), as DocBook pages write them.
lo_docx placeholders
# A table cell whose only text is code in a link, which LibreOffice sets as
# a link in a monospace font (a paragraph of code), and the same outside it.
lo_docx cell_code
# Headings with a class that the page's style sheet names, which LibreOffice
# sets in styles of their own ("Heading 4.title", based on Heading 4).
lo_docx headings
# A manual page's blocks as the four converters hand them over from HTML:
# a table with a header, a list nested in an item inside a div, code under
# an item (pandoc's simple table, indented div fences and an indented code
# fence; GitHub Markdown's indented div tags; pandoc's Word file numbering
# the code with a blank bullet; LibreOffice's Word file).
pandoc -f html -t markdown -o listing.md listing.html
pandoc -f html -t gfm -o listing.gfm.md listing.html
pandoc -f html -o listing.docx listing.html
lo_docx listing
# Word documents as Word itself lays them out (nested fields, symbols,
# tracked changes), written part by part with no converter.
python3 make_word.py fixture nested_fields.docx
# LibreOffice's definition list (List Heading, List Contents), nested one
# level, beside a quotation: the nested term and definition are indented.
lo_docx deflist
# Symbols of the Symbol and Wingdings fonts, written by hand as Word does.
python3 make_word.py symbols symbol_fonts.docx
# Links whose text is their own address (a web page, a host LibreOffice
# writes with a closing slash, a mail address) beside one with text of its
# own, as pandoc and LibreOffice write an HTML page's links.
pandoc address_links.html -o address_links.docx
lo_docx address_links
# Task lists as pandoc writes them in Word: each item's box a ballot box
# character (empty or crossed) before the item's text.
pandoc tasks.md -o tasks.docx
pandoc tasks_ja.md -o tasks_ja.docx
# Code blocks in a row as pandoc writes them in Word, each one paragraph
# of lines broken inside it.
pandoc listings.md -o listings.docx
