#pragma once
// Word files (.docx, .docm and legacy .doc) turned into what the studio
// edits: Markdown source in the engine's dialect plus the pictures the
// document embeds, by name.
//
// The import has two halves: reading the file into the engine's document IR,
// and writing that IR back out as Markdown (the engine's Markdown writer)
// that the engine's Markdown parser reads as blocks of the same kinds. Only what
// braille uses survives: block structure, math and the centred or
// right-aligned placement of headings and paragraphs.
//
// The engine's Word reader does the reading (a legacy .doc through
// LibreOffice); its errors (ParseError, InputTooLargeError, a missing file)
// reach the caller unchanged and no partial document is produced.
//
// Nothing here keeps state; both functions may run on any thread.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kelvara/core/warning.hpp"

namespace kelvara::ir {
class DocumentIR;
}  // namespace kelvara::ir

namespace kelvara_ide::input {

// The two halves of an import.
struct WordImport {
    std::string markdown;
    // Asset name ("media/image1.png") -> bytes.
    std::map<std::string, std::string> assets{};
    // What the reader passed over: damaged pictures, objects or notes.
    std::vector<kelvara::core::Warning> problems{};
};

// The Markdown text and the pictures of one Word file; any failure of the
// import is thrown and nothing partial is returned.
WordImport load_word_as_markdown(const std::filesystem::path& path);

// The document as Markdown: the engine's Markdown writer
// (kelvara::input::write_markdown), whose header states the forms.
std::string document_ir_to_markdown(const kelvara::ir::DocumentIR& document);

}  // namespace kelvara_ide::input
