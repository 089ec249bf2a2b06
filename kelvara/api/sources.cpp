#include "kelvara/api/sources.hpp"

#include "kelvara/core/warning.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/input/docx.hpp"
#include "kelvara/input/input.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/markdown_writer.hpp"
#include "kelvara/input/music_xml.hpp"
#include "kelvara/input/plain.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/warning_record.hpp"

namespace kelvara::api::sources {

static_assert(PlainStreamOptions{}.max_chars == input::InputLimits::no_ceiling);
static_assert(std::is_same_v<BlockSource::result_type, ir::BlockPtr>);

namespace {

// The collector a reader is given for the caller's list of warnings: one of
// the call's own when there is a list, none otherwise (as before the list).
struct Diagnostics {
    explicit Diagnostics(std::vector<Warning>* out) : out(out) {}
    core::WarningCollector* collector() { return out == nullptr ? nullptr : &gathered; }
    // After the read: what it said, appended to the caller's list.
    void deliver() const {
        if (out == nullptr) return;
        for (const auto& warning : gathered.warnings()) out->push_back(to_api_warning(warning));
    }

    std::vector<Warning>* out;
    core::WarningCollector gathered;
};

}  // namespace

const SuffixSet& markdown_suffixes() { return input::MARKDOWN_SUFFIXES; }
const SuffixSet& docx_suffixes() { return input::DOCX_SUFFIXES; }
const SuffixSet& doc_suffixes() { return input::DOC_SUFFIXES; }
const SuffixSet& musicxml_text_suffixes() { return input::MUSICXML_TEXT_SUFFIXES; }
const SuffixSet& mxl_suffixes() { return input::MXL_SUFFIXES; }
const SuffixSet& music_suffixes() { return input::MUSIC_SUFFIXES; }
const SuffixSet& binary_score_suffixes() { return input::BINARY_SCORE_SUFFIXES; }
const SuffixSet& deferred_score_suffixes() { return input::DEFERRED_SCORE_SUFFIXES; }

const SuffixSet& routed_suffixes() { return input::routed_suffixes(); }

std::string file_suffix(const std::filesystem::path& path) { return input::file_suffix(path); }

bool looks_like_musicxml(std::string_view text) { return input::looks_like_musicxml(text); }

std::optional<std::string> decode_score_text(std::string_view bytes) {
    try {
        return core::decode_xml_bytes(bytes);
    } catch (const core::XmlDecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::string> decode_strict(std::string_view bytes, std::string_view codec) {
    try {
        return core::decode_strict(bytes, codec);
    } catch (const core::CodecDecodeError&) {
        return std::nullopt;
    }
}

ir::DocumentIR parse_markdown(std::string_view text, std::string_view language,
                              std::string_view profile, std::vector<Warning>* warnings) {
    Diagnostics diagnostics(warnings);
    ir::DocumentIR document =
        input::parse_markdown(text, language, profile, diagnostics.collector());
    diagnostics.deliver();
    return document;
}

bool is_closing_fence(std::string_view line) noexcept { return input::is_closing_fence(line); }

std::string graphic_fence_open(std::string_view source) {
    return input::graphic_fence_open(source);
}

std::size_t safe_block_insertion_offset(std::string_view source, std::int64_t pos) {
    return input::safe_block_insertion_offset(source, pos);
}

ir::DocumentIR read_word_file(const std::filesystem::path& path, const WordReadOptions& options) {
    Diagnostics diagnostics(options.warnings);
    ir::DocumentIR document =
        input::DOC_SUFFIXES.contains(input::file_suffix(path))
            ? input::parse_doc(path, {.language = options.language,
                                      .profile = options.profile,
                                      .warnings = diagnostics.collector()})
            : input::parse_docx(path, {.language = options.language,
                                       .profile = options.profile,
                                       .mathtype_fallback = options.mathtype_fallback,
                                       .warnings = diagnostics.collector()});
    diagnostics.deliver();
    return document;
}

std::string write_markdown(const ir::DocumentIR& document) {
    return input::write_markdown(document);
}

BlockSource plain_paragraphs(ChunkReader reader, PlainStreamOptions options) {
    auto stream = std::make_shared<input::PlainParagraphStream>(input::PlainStreamChecks{
        .strict_utf8 = options.strict_utf8, .max_chars = options.max_chars});
    return [stream, reader = std::move(reader), ended = false]() mutable -> ir::BlockPtr {
        std::string piece;
        for (;;) {
            if (ir::BlockPtr block = stream->next()) return block;
            if (ended) return nullptr;
            piece.clear();
            if (reader(piece)) {
                stream->feed(piece);
            } else {
                stream->finish();
                ended = true;
            }
        }
    };
}

BlockSource plain_file_paragraphs(const std::filesystem::path& path,
                                  const input::InputLimits& limits) {
    auto file = std::make_shared<input::PlainFileParagraphs>(path, limits);
    return [file] { return file->next(); };
}

}  // namespace kelvara::api::sources
