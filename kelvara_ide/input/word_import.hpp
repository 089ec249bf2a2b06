#pragma once
// Word files (.docx, .docm and legacy .doc) turned into what the studio
// edits: Markdown source in the engine's dialect plus the pictures the
// document embeds, by name.
//
// The import has two halves: reading the file into the engine's document IR,
// and writing that IR back out as Markdown (document_ir_to_markdown) that
// the engine's Markdown parser reads as blocks of the same kinds. Only what
// braille uses survives: block structure, math and the centred or
// right-aligned placement of headings and paragraphs.
//
// This build carries no Word reader in the engine, and LibreOffice (which a
// legacy .doc needs to be converted) is not one of its dependencies. Until
// the reader exists, every Word file is refused with
// kelvara::core::MissingExtraError naming the extra "docx", whose message
// ends in a hint in the interface language; the file is not read and no
// partial document is produced.
//
// Nothing here keeps state; both functions may run on any thread.
#include <filesystem>
#include <map>
#include <string>

namespace kelvara::ir {
class DocumentIR;
}  // namespace kelvara::ir

namespace kelvara_ide::input {

// The two halves of an import.
struct WordImport {
    std::string markdown;
    // Asset name ("media/image1.png") -> bytes.
    std::map<std::string, std::string> assets{};
};

// The Markdown text and the pictures of one Word file; any failure of the
// import is thrown and nothing partial is returned.
WordImport load_word_as_markdown(const std::filesystem::path& path);

// The document as Markdown: each block's form, one empty line between two
// blocks that produce something, exactly one LF at the end ("" when nothing
// is produced). A paragraph or footnote line that would read as a heading,
// list item or quote gets a backslash in front; tables are written in pipe
// form; formulas become one-line MathML.
//
// Tagged inline-math islands and Office Math display blocks need the
// engine's math frontend, which this build does not carry: such a document
// is refused with kelvara::core::MissingExtraError (extra "math") rather than
// written with raw formulas. A malformed island: kelvara::core::ValueError.
std::string document_ir_to_markdown(const kelvara::ir::DocumentIR& document);

}  // namespace kelvara_ide::input
