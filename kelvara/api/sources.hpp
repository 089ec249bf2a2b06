#pragma once
// Reading source files, for a program built against the engine: which file
// names each reader takes, the Markdown reader and the few facts of its
// syntax an editor needs to write a fence or insert a block, Word files read
// into the document IR and written back as Markdown, and a score's bytes
// decoded as the engine decodes them. The readers' own headers stay inside
// the engine; the incremental re-parse is kelvara/input/markdown_reparse.hpp.
// The document IR is only declared here: a program that reads a document's
// blocks includes kelvara/ir/document.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/input_limits.hpp"
#include "kelvara/api/warning.hpp"
#include "kelvara/ir/fwd.hpp"

namespace kelvara::api::sources {

// Lower-case file suffixes with their dot (".md").
using SuffixSet = std::set<std::string, std::less<>>;

// The suffixes each reader takes: Markdown; Word packages (.docx, .docm) and
// legacy Word (.doc); MusicXML as text (.musicxml, .xml) and compressed
// (.mxl), and both together; scores converted from MIDI; scores converted
// from ABC.
KELVARA_API const SuffixSet& markdown_suffixes();
KELVARA_API const SuffixSet& docx_suffixes();
KELVARA_API const SuffixSet& doc_suffixes();
KELVARA_API const SuffixSet& musicxml_text_suffixes();
KELVARA_API const SuffixSet& mxl_suffixes();
KELVARA_API const SuffixSet& music_suffixes();
KELVARA_API const SuffixSet& binary_score_suffixes();
KELVARA_API const SuffixSet& deferred_score_suffixes();

// Every suffix the input router gives to a reader of its own; a file with
// any other suffix is read as plain text.
KELVARA_API const SuffixSet& routed_suffixes();

// A path's suffix as the readers compare it: lower-cased ASCII, with its dot;
// empty when the file name has none (".bashrc" and "notes." have none).
KELVARA_API std::string file_suffix(const std::filesystem::path& path);

// Whether the text of an ".xml" file is a score (its root element is a
// MusicXML score) rather than some other XML document.
KELVARA_API bool looks_like_musicxml(std::string_view text);

// A score's bytes as text, decoded by the rule every XML reader of the engine
// follows (byte order mark, then the declared encoding, else UTF-8); absent
// when that rule refuses the bytes.
KELVARA_API std::optional<std::string> decode_score_text(std::string_view bytes);

// The bytes decoded strictly with `codec` (a name XML may declare: "utf-8",
// "utf-8-sig", "utf-16", "gb18030", "iso8859-1", ...); absent when they do
// not decode. CodecLookupError for a codec outside that set.
KELVARA_API std::optional<std::string> decode_strict(std::string_view bytes,
                                                     std::string_view codec);

// The document of a Markdown source, with the profile's language and name;
// the parse diagnostics are appended to `warnings` when it is given.
KELVARA_API ir::DocumentIR parse_markdown(std::string_view text, std::string_view language,
                                          std::string_view profile,
                                          std::vector<Warning>* warnings = nullptr);

// Whether a line closes a fenced block of the Markdown reader.
KELVARA_API bool is_closing_fence(std::string_view line) noexcept;
// The opening line of a figure fence whose body is in `source` ("svg",
// "image", ...): "```graphic-" + source.
KELVARA_API std::string graphic_fence_open(std::string_view source);
// The code-point position near `pos` in `source` where a new top-level
// block can go.
KELVARA_API std::size_t safe_block_insertion_offset(std::string_view source, std::int64_t pos);

struct WordReadOptions {
    std::string language;
    std::string profile;
    // How an equation object the reader cannot decode is read in a package:
    // "off", "libreoffice" or "auto" (LibreOffice only when needed). A legacy
    // file is always converted by LibreOffice and read with "off".
    std::string mathtype_fallback = "off";
    // The reader's diagnostics are appended here; null drops them.
    std::vector<Warning>* warnings = nullptr;
};

// A Word file, a package (.docx, .docm) or a legacy .doc by its suffix, read
// into the document IR, with the readers' errors (ParseError,
// FileNotFoundError, InputTooLargeError, ValueError).
KELVARA_API ir::DocumentIR read_word_file(const std::filesystem::path& path,
                                          const WordReadOptions& options);

// The document written as Markdown that the Markdown reader reads back into
// the same blocks.
KELVARA_API std::string write_markdown(const ir::DocumentIR& document);

// Plain text read as it arrives, for a program that translates a large text
// without holding it (pipeline::translate_blocks takes the source). Each call
// of a BlockSource gives the next paragraph, with the blocks and spans the
// plain reader gives the whole text, and nullptr at the end.
// (The block pointer is ir::BlockPtr, spelled out so that this header needs
// no more than the declaration of ir::Block.)
using BlockSource = std::function<std::shared_ptr<const ir::Block>()>;
// Appends the next piece of text (of any size: it may end inside a line or a
// character) to `out`; false when there is no more.
using ChunkReader = std::function<bool(std::string& out)>;

struct PlainStreamOptions {
    // Strict UTF-8: core::Utf8DecodeError at the first ill-formed byte,
    // counted from the start of the text.
    bool strict_utf8 = false;
    // More code points than this: InputTooLargeError::beyond("text_chars").
    // (No ceiling by default: InputLimits::no_ceiling.)
    std::int64_t max_chars = std::numeric_limits<std::int64_t>::max();
};

// The paragraphs of the text `reader` gives. Only the unfinished line is
// held.
KELVARA_API BlockSource plain_paragraphs(ChunkReader reader, PlainStreamOptions options = {});

// The paragraphs of a plain-text file read in pieces, as the input router's
// plain reader reads it (UTF-16 by its byte order mark, else strict UTF-8),
// never held whole; the file's size and characters checked against `limits`.
// A folder or a missing file fails here, as parsing the file does.
KELVARA_API BlockSource plain_file_paragraphs(const std::filesystem::path& path,
                                              const InputLimits& limits);

}  // namespace kelvara::api::sources
