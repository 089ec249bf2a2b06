#pragma once
// The seven input adapters the studio ships: plain text, Markdown, Word,
// MusicXML, compressed MusicXML, ABC and MIDI.
//
// Their shared promise: a file never fails to open for a decoding reason.
// Text that is neither UTF-16 (by its byte order mark), UTF-8 nor GB18030
// still opens as ISO-8859-1, one character per byte, so the proofreader can
// see it and save it again. Reading is not best-effort: a missing file, a
// permission failure or a file past the engine's byte ceiling still throws,
// so the caller can tell a read failure from a decoding one.
//
// The adapters hold no state; one instance serves every load, on any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "kelvara_ide/input/registry.hpp"

namespace kelvara_ide::input {

// Every file of the adapters below except Word is read whole through the
// engine's default input budget (512 MiB); the decoded text is not measured.

// ".txt" (and, as the default adapter, every unclaimed suffix): parser "plain".
class PlainInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "plain"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".markdown", ".md": parser "markdown".
class MarkdownInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "markdown"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".doc", ".docm", ".docx": the Word import's Markdown, parser "markdown",
// never saved in place, with the document's pictures as assets.
class WordInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "word"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".musicxml", ".xml": the score decoded by XML's own rules, parser
// "musicxml", not editable, saved in place only when the text is the file's
// exact bytes. A ".xml" file whose root element is not a score opens as
// plain text instead.
class MusicXmlInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "musicxml"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".mxl": the archive's main score as MusicXML text; a damaged archive opens
// as a score holding one music-error element.
class MxlInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "mxl"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".abc": the ABC source as written, parser "abc" (the pipeline converts it
// when it compiles, so a missing converter never stops the open).
class AbcInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "abc"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// ".mid", ".midi": converted to MusicXML by the engine's "midi" music
// adapter; kelvara::core::MissingExtraError naming "midi" before the file
// is read when that converter is not part of the build.
class MidiInputAdapter final : public InputAdapter {
  public:
    std::string adapter_id() const override { return "midi"; }
    std::vector<std::string> suffixes() const override;
    SourceDocument load(const std::filesystem::path& path) const override;
};

// Registers a new instance of each adapter on input_registry(): plain (as the
// default), Markdown, Word, MusicXML, compressed MusicXML, ABC, MIDI.
void register_module();

}  // namespace kelvara_ide::input
