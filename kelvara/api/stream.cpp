#include "kelvara/api/stream.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "kelvara/api/sources.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/pipeline/document_assets.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/results.hpp"
#include "kelvara/pipeline/stream.hpp"
#include "kelvara/render_result.hpp"
#include "kelvara/renderer/cells.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/page_compose.hpp"
#include "kelvara/renderer/registry.hpp"
#include "kelvara/renderer/unicode_braille.hpp"
#include "kelvara/warning_record.hpp"

namespace kelvara::api {
namespace {

// The output written block by block as the translation delivers braille
// blocks, with the same bytes the renderers give for the whole braille
// document: "unicode" and "brf" join their blocks, "cells" writes its JSON as
// it goes, and a layout encodes each block's display lines, composing pages
// as their lines arrive. Any other renderer keeps the blocks and renders the
// whole document at the end.
class BlockOutput {
  public:
    virtual ~BlockOutput() = default;
    virtual void block(ir::BrailleBlock&& block) = 0;
    // A writer whose bytes for a block depend on that block alone makes them
    // here, on any thread (several at once), taking the block's contents;
    // rendered() then writes them in order. Absent (the default) leaves the
    // block and asks for it through block().
    virtual std::optional<std::string> render(ir::BrailleBlock& block) const {
        (void)block;
        return std::nullopt;
    }
    virtual void rendered(std::string&& bytes) { (void)bytes; }
    // A writer that renders may take a long block (a score) a few measures
    // at a time
    // (pipeline::BrailleBlockSink::piece_writer); absent by default.
    virtual std::unique_ptr<pipeline::BlockPieceWriter> piece_writer(
        const ir::BrailleBlock& shell) const {
        (void)shell;
        return nullptr;
    }
    // After the last block; writes whatever is left and finishes the target.
    virtual void finish() = 0;
};

// The JSON of --to cells: two blanks of indent, text unescaped.
std::string dump_json(const core::Json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `text` with `indent` after each of its line feeds.
std::string indented(const std::string& text, const std::string& indent) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// Takes the renderer's string over: a block's bytes are not copied again.
std::string text_of(core::RenderOutput&& output, bool& is_text) {
    if (auto* text = std::get_if<core::RenderedText>(&output)) {
        is_text = true;
        return std::move(text->text);
    }
    if (auto* bytes = std::get_if<core::RenderedBytes>(&output)) {
        is_text = false;
        return std::move(bytes->bytes);
    }
    throw core::TypeError("a joining renderer returned neither text nor bytes");
}

ir::BrailleDocument document_of(const core::Json& metadata, std::vector<ir::BrailleBlock> blocks) {
    ir::BrailleDocument document;
    document.metadata = metadata;
    document.blocks = std::move(blocks);
    return document;
}

// "unicode" and "brf": each block rendered alone, joined by what the
// renderer puts between two blocks (read off a document of two empty
// blocks, so the joint is the renderer's own).
class JoinedOutput final : public BlockOutput {
  public:
    JoinedOutput(std::shared_ptr<core::Renderer> renderer, core::Json metadata, ByteSink& target)
        : renderer_(std::move(renderer)), metadata_(std::move(metadata)), target_(target) {
        const auto two = document_of(metadata_, {ir::BrailleBlock{}, ir::BrailleBlock{}});
        separator_ = text_of(renderer_->render(core::Renderer::Input(&two)), text_);
    }

    void block(ir::BrailleBlock&& block) override { rendered(*render(block)); }

    std::optional<std::string> render(ir::BrailleBlock& block) const override {
        std::string bytes = render_alone(block);
        // The joint before the block travels with it, so that the block is
        // one write: a block's text mostly has room for a short joint.
        bytes.insert(0, separator_);
        return bytes;
    }

    // The built-in Unicode renderer writes cell by cell, so a block written
    // a few cells at a time is the block written whole.
    std::unique_ptr<pipeline::BlockPieceWriter> piece_writer(
        const ir::BrailleBlock& shell) const override {
        if (dynamic_cast<const renderer::UnicodeBrailleRenderer*>(renderer_.get()) == nullptr) {
            return nullptr;
        }
        return std::make_unique<Chunks>(*this, shell);
    }

    // `joined` opens with the joint; the first block is written without it.
    void rendered(std::string&& joined) override {
        const std::string_view bytes(joined);
        target_.write(first_ ? bytes.substr(separator_.size()) : bytes);
        first_ = false;
    }

    void finish() override { target_.finish(text_); }

  private:
    // A block's cells rendered as they come, after the joint.
    class Chunks final : public pipeline::BlockPieceWriter {
      public:
        Chunks(const JoinedOutput& output, const ir::BrailleBlock& shell)
            : output_(output), shell_(shell), bytes_(output.separator_) {}
        void cells(std::vector<ir::BrailleCell>&& some) override {
            ir::BrailleBlock block = shell_;
            block.cells = std::move(some);
            bytes_ += output_.render_alone(block);
            any_ = true;
        }
        std::string finish() override {
            if (!any_) {
                ir::BrailleBlock block = shell_;
                bytes_ += output_.render_alone(block);
            }
            return std::move(bytes_);
        }
        // The joint goes with the first bytes taken.
        std::string take_made() override { return std::exchange(bytes_, std::string()); }

      private:
        const JoinedOutput& output_;
        const ir::BrailleBlock shell_;
        std::string bytes_;
        bool any_ = false;
    };

    // Called on the workers: each thread renders into a document of its own
    // that keeps this output's metadata from block to block, so the metadata
    // is copied once per thread, not once per block.
    std::string render_alone(ir::BrailleBlock& block) const {
        thread_local std::uint64_t held_for = 0;
        thread_local ir::BrailleDocument document;
        if (held_for != serial_) {
            document = document_of(metadata_, {});
            held_for = serial_;
        }
        document.blocks.push_back(std::move(block));
        struct Clear {
            ir::BrailleDocument& document;
            ~Clear() { document.blocks.clear(); }
        } clear{document};
        bool is_text = text_;
        return text_of(renderer_->render(core::Renderer::Input(&document)), is_text);
    }

    // Tells this output's documents from those of an earlier output that may
    // have stood at the same address.
    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> count{0};
        return ++count;
    }

    std::shared_ptr<core::Renderer> renderer_;
    core::Json metadata_;
    ByteSink& target_;
    std::string separator_;
    bool text_ = true;
    bool first_ = true;
    std::uint64_t serial_ = next_serial();
};

// "cells": the document object written member by member, each block's
// entry as the cells renderer makes it for that block, indented in place.
class CellsOutput final : public BlockOutput {
  public:
    CellsOutput(std::shared_ptr<core::Renderer> renderer, core::Json metadata, ByteSink& target)
        : renderer_(std::move(renderer)), metadata_(std::move(metadata)), target_(target) {
        const auto empty = document_of(metadata_, {});
        const core::Json shell = json_of(empty);
        // Everything before the blocks, as the renderer orders it.
        std::string head = "{";
        bool first = true;
        for (auto it = shell.begin(); it != shell.end(); ++it) {
            if (it.key() == "blocks") break;
            head += first ? "\n  " : ",\n  ";
            first = false;
            head += dump_json(it.key()) + ": " + indented(dump_json(it.value()), "  ");
        }
        head += first ? "\n  \"blocks\": [" : ",\n  \"blocks\": [";
        target_.write(head);
    }

    void block(ir::BrailleBlock&& block) override { rendered(*render(block)); }

    std::optional<std::string> render(ir::BrailleBlock& block) const override {
        if (cells_) {
            // The block's entry written straight from its cells: the tree
            // of a block's JSON cost several times its translation.
            std::string entry;
            entry.reserve(BYTES_PER_CELL * block.cells.size() + 96);
            cells_->append_block_text(block, entry, 2, 2);
            // The entry waits in the window for its turn: room it does not
            // use (cells without a role or a text) is given back.
            if (entry.capacity() - entry.size() > entry.size() / 4) entry.shrink_to_fit();
            return entry;
        }
        std::vector<ir::BrailleBlock> one;
        one.push_back(std::move(block));
        const core::Json json = json_of(document_of(metadata_, std::move(one)));
        return indented(dump_json(json.at("blocks").at(0)), "    ");
    }

    void rendered(std::string&& entry) override {
        target_.write(any_ ? ",\n    " : "\n    ");
        any_ = true;
        target_.write(entry);
    }

    void finish() override {
        target_.write(any_ ? "\n  ]\n}" : "]\n}");
        target_.finish(true);
    }

  private:
    core::Json json_of(const ir::BrailleDocument& document) const {
        const auto output = renderer_->render(core::Renderer::Input(&document));
        const auto* json = std::get_if<core::RenderedJson>(&output);
        if (!json || !json->value->is_object() || !json->value->contains("blocks")) {
            throw core::TypeError("renderer 'cells' returned no document object");
        }
        return *json->value;
    }

    // A little more than a cell with its role, span and text takes.
    static constexpr std::size_t BYTES_PER_CELL = 240;

    std::shared_ptr<core::Renderer> renderer_;
    // The built-in renderer, which writes a block's text itself; another
    // renderer registered under the name is asked for the tree.
    const renderer::CellsRenderer* cells_ =
        dynamic_cast<const renderer::CellsRenderer*>(renderer_.get());
    core::Json metadata_;
    ByteSink& target_;
    bool any_ = false;
};

// A layout: each block's display lines encoded as they come, pages (with
// --page-height) composed as their lines arrive.
class LayoutLinesOutput final : public BlockOutput {
  public:
    LayoutLinesOutput(renderer::LayoutRenderer layout, ByteSink& target)
        : layout_(std::move(layout)),
          composer_(layout_.options, layout_.format == "brf"),
          target_(target) {}

    void block(ir::BrailleBlock&& block) override {
        // The lines borrow the block's cells: both live to the end of this call.
        target_.write(composer_.add(layout_.lay_out_block(block)));
    }

    // A long score comes laid out a few measures at a time, its lines
    // encoded on the worker and paged here, in order.
    std::unique_ptr<pipeline::BlockPieceWriter> piece_writer(
        const ir::BrailleBlock& shell) const override {
        auto writer = std::make_unique<LaidOut>(composer_);
        LaidOut* const into = writer.get();
        writer->lines = layout_.lay_out_in_pieces(
            shell, [into](renderer::DisplayLines&& lines) { into->take(lines); });
        if (!writer->lines) return nullptr;
        return writer;
    }

    // The block's lines, each ended by a line feed (no encoded cell is one).
    void rendered(std::string&& texts) override {
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end = texts.find('\n'); end != std::string::npos;
             end = texts.find('\n', from)) {
            lines.emplace_back(texts, from, end - from);
            from = end + 1;
        }
        target_.write(composer_.add_encoded(std::move(lines)));
    }

    void finish() override {
        target_.write(composer_.finish());
        target_.finish(layout_.format != "brf");
    }

  private:
    class LaidOut final : public pipeline::BlockPieceWriter {
      public:
        explicit LaidOut(const renderer::PageComposer& composer) : composer_(composer) {}
        void take(const renderer::DisplayLines& laid_out) {
            for (const renderer::DisplayLine& line : laid_out) {
                texts_ += composer_.encode_line(line);
                texts_ += '\n';
            }
        }
        void cells(std::vector<ir::BrailleCell>&& some) override { lines->cells(std::move(some)); }
        std::string finish() override {
            lines->finish();
            return std::move(texts_);
        }
        // Whole lines only: the lines still being laid out stay with `lines`.
        std::string take_made() override { return std::exchange(texts_, std::string()); }

        std::unique_ptr<renderer::LayoutRenderer::PieceLines> lines;

      private:
        const renderer::PageComposer& composer_;
        std::string texts_;
    };

    renderer::LayoutRenderer layout_;
    renderer::PageComposer composer_;
    ByteSink& target_;
};

// Everything else: the blocks kept, the whole document rendered at the end.
class WholeDocumentOutput final : public BlockOutput {
  public:
    WholeDocumentOutput(const RenderOptions& render, core::Json metadata, ByteSink& target)
        : render_(render), target_(target) {
        result_.braille_ir.metadata = std::move(metadata);
    }

    void block(ir::BrailleBlock&& block) override {
        result_.braille_ir.blocks.push_back(std::move(block));
    }

    void finish() override {
        const Rendered rendered = render_result(result_, render_);
        target_.write(rendered.bytes);
        target_.finish(rendered.text);
    }

  private:
    const RenderOptions& render_;
    ByteSink& target_;
    pipeline::TranslationResult result_;
};

// The layout `args` asks for, when it lays out.
renderer::LayoutOptions layout_options(const RenderOptions& args) {
    renderer::LayoutOptions options;
    options.line_width = args.width.value_or(DEFAULT_LAYOUT_WIDTH);
    options.page_height = args.page_height;
    options.show_page_numbers = args.page_numbers;
    options.music_scheme = args.music_layout.value_or(options.music_scheme);
    return options;
}

// The writer `args` asks for. `metadata` is the braille document's metadata
// (pipeline::braille_metadata).
std::unique_ptr<BlockOutput> make_block_output(const RenderOptions& args, core::Json metadata,
                                               ByteSink& target) {
    if (args.lays_out()) {
        return std::make_unique<LayoutLinesOutput>(
            renderer::LayoutRenderer(layout_options(args), args.to == "brf" ? "brf" : "unicode"),
            target);
    } else if (args.to == "unicode" || args.to == "brf" || args.to == "cells") {
        auto renderer = pipeline::resolve_renderer(renderer::renderer_registry(), args.to, args.to,
                                                   pipeline::BRAILLE_DOMAIN);
        if (args.to == "cells") {
            return std::make_unique<CellsOutput>(std::move(renderer), std::move(metadata), target);
        }
        return std::make_unique<JoinedOutput>(std::move(renderer), std::move(metadata), target);
    }
    return std::make_unique<WholeDocumentOutput>(args, std::move(metadata), target);
}

std::string json_text(const core::Json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Rendered to_rendered(core::RenderOutput output, const std::string& name) {
    if (auto* text = std::get_if<core::RenderedText>(&output)) return {std::move(text->text), true};
    if (auto* bytes = std::get_if<core::RenderedBytes>(&output)) {
        return {std::move(bytes->bytes), false};
    }
    if (auto* json = std::get_if<core::RenderedJson>(&output)) {
        return {json_text(*json->value), true};
    }
    throw core::TypeError("renderer " + core::repr(name) +
                          " returned cells; the command line writes text or bytes only");
}

// Warnings to their sink, braille blocks to the output, as they come. Only
// braille is written: a figure (a graphic block, whose braille is empty) is
// left out of the output, and says so through the run's own mode, so that
// no figure of a document is dropped silently and a strict run fails on it.
class RunSink final : public pipeline::BrailleBlockSink {
  public:
    RunSink(WarningSink& warnings, BlockOutput& output, core::RunMode mode)
        : warnings_(warnings), output_(output), mode_(mode) {}
    void warning(const core::Warning& warning) override {
        warnings_.warning(to_api_warning(warning));
    }
    void block(ir::BrailleBlock&& block) override {
        if (block.block_type == "graphic") warn_figure_left_out();
        output_.block(std::move(block));
    }
    std::optional<std::string> render(ir::BrailleBlock& block) const override {
        // A figure comes back through block(), in order, to be told.
        if (block.block_type == "graphic") return std::nullopt;
        return output_.render(block);
    }
    void rendered(std::string&& bytes) override { output_.rendered(std::move(bytes)); }
    std::unique_ptr<pipeline::BlockPieceWriter> piece_writer(
        const ir::BrailleBlock& shell) const override {
        if (shell.block_type == "graphic") return nullptr;
        return output_.piece_writer(shell);
    }
    // Every output takes a score made a few measures at a time: its tree is never
    // held whole.
    bool gathers_pieces() const override { return true; }
    // Warnings and bytes go to streams of their own: a score's braille is
    // written as it is made.
    bool takes_bytes_early() const override { return true; }

  private:
    void warn_figure_left_out() {
        core::WarningCollector told(mode_);
        told.warn("GRAPHICS_FIGURE_NOT_IN_BRAILLE",
                  "figure left out: the command line writes braille text only and cannot emboss "
                  "a tactile graphic; export the document's tactile pages from the studio",
                  {.source = "cli"});
        for (const auto& warning : told.warnings()) warnings_.warning(to_api_warning(warning));
    }

    WarningSink& warnings_;
    BlockOutput& output_;
    core::RunMode mode_;
};

// The blocks of a parsed document, each let go once handed out.
pipeline::BlockSource blocks_of(std::shared_ptr<ir::DocumentIR> document) {
    return [document, next = std::size_t{0}]() mutable -> ir::BlockPtr {
        while (next < document->blocks.size()) {
            ir::BlockPtr block = std::move(document->blocks[next++]);
            if (block) return block;
        }
        return nullptr;
    };
}

// A reader giving `bytes` at once.
ChunkReader chunks_of(std::string bytes) {
    return [bytes = std::move(bytes), given = false](std::string& out) mutable {
        if (given) return false;
        given = true;
        out += bytes;
        bytes.clear();
        return true;
    };
}

std::string read_whole(const ChunkReader& reader) {
    std::string all;
    while (reader(all)) {
    }
    return all;
}

// What a run translates: its blocks, the metadata of its document, the
// asset resolver of a file, and the reader's warnings (told after the
// translation's, as a file translation lists them).
struct RunInput {
    pipeline::BlockSource blocks;
    core::Json metadata;
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver;
    std::vector<core::Warning> parse_warnings;
    // The size of the text to translate, where known before the run: what
    // the workers are counted from when the caller leaves the count open.
    std::optional<std::uintmax_t> text_bytes;
};

// The size of a regular file; absent for a FIFO or what cannot be asked.
std::optional<std::uintmax_t> regular_file_bytes(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return std::nullopt;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return bytes;
}

// The metadata the plain reader gives a document.
core::Json plain_metadata(const pipeline::Pipeline& pipeline) {
    core::Json metadata = core::Json::object();
    metadata["language"] = pipeline.resolved_profile().language;
    metadata["profile"] = pipeline.resolved_profile().name;
    return metadata;
}

// Figures of a file are read from its folder only, unless the pipeline has
// a resolver of its own (as translate_file does it).
std::shared_ptr<const core::GraphicAssetResolver> file_asset_resolver(
    const pipeline::Pipeline& pipeline, const std::filesystem::path& path) {
    if (auto resolver = pipeline.asset_resolver()) return resolver;
    return std::make_shared<const pipeline::DocumentFolderResolver>(
        std::filesystem::absolute(path).parent_path(),
        input::DEFAULT_INPUT_LIMITS.max_file_bytes());
}

// A file the router gives to the plain reader, and that can be read in
// chunks (a regular file or a FIFO): read as it is translated. Every other
// file is parsed whole first.
bool reads_as_plain_stream(const std::filesystem::path& path) {
    if (sources::routed_suffixes().contains(sources::file_suffix(path))) return false;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && (std::filesystem::is_regular_file(status) || std::filesystem::is_fifo(status));
}

RunInput open_input(const pipeline::Pipeline& pipeline, const StreamInput& source) {
    const input::InputLimits& limits = input::DEFAULT_INPUT_LIMITS;
    RunInput in;
    if (source.file && reads_as_plain_stream(*source.file)) {
        in.metadata = plain_metadata(pipeline);
        in.blocks = sources::plain_file_paragraphs(*source.file, limits);
        in.asset_resolver = file_asset_resolver(pipeline, *source.file);
        in.text_bytes = regular_file_bytes(*source.file);
        return in;
    }
    if (source.file) {
        core::WarningCollector parse_warnings(pipeline.mode());
        auto document = std::make_shared<ir::DocumentIR>(
            pipeline.parse_file(*source.file, {.limits = limits, .warnings = &parse_warnings}));
        in.metadata = *document->metadata;
        in.blocks = blocks_of(std::move(document));
        in.asset_resolver = file_asset_resolver(pipeline, *source.file);
        in.parse_warnings = parse_warnings.warnings();
        return in;
    }
    if (source.format == "plain") {
        in.metadata = plain_metadata(pipeline);
        if (source.text) {
            limits.check_text_length(*source.text);
            in.text_bytes = source.text->size();
            in.blocks = sources::plain_paragraphs(chunks_of(*source.text));
        } else {
            in.blocks = sources::plain_paragraphs(
                source.piped, {.strict_utf8 = true, .max_chars = limits.max_text_chars()});
        }
        return in;
    }
    std::string text;
    if (source.text) {
        text = *source.text;
    } else {
        text = read_whole(source.piped);
        if (!core::is_valid_utf8(text)) core::to_u32(text);
    }
    in.text_bytes = text.size();
    auto document = std::make_shared<ir::DocumentIR>(
        pipeline.parse_text(text, {.format = source.format, .limits = limits}));
    text.clear();
    text.shrink_to_fit();
    in.metadata = *document->metadata;
    in.blocks = blocks_of(std::move(document));
    return in;
}

pipeline::PipelineOptions pipeline_options(const TranslatorOptions& options) {
    core::Json features = core::Json::object();
    if (options.music_layout) features["music.layout"] = *options.music_layout;
    return pipeline::PipelineOptions{
        .profile = options.profile,
        .mode = options.mode,
        .analyzer = options.analyzer,
        .resolver = options.resolver,
        .profile_features = std::move(features),
    };
}

}  // namespace

struct StreamTranslator::Impl {
    explicit Impl(const TranslatorOptions& options) : pipeline(pipeline_options(options)) {}
    const pipeline::Pipeline pipeline;
};

StreamTranslator::StreamTranslator(const TranslatorOptions& options)
    : impl_(std::make_unique<const Impl>(options)) {}
StreamTranslator::~StreamTranslator() = default;
StreamTranslator::StreamTranslator(StreamTranslator&&) noexcept = default;
StreamTranslator& StreamTranslator::operator=(StreamTranslator&&) noexcept = default;

bool StreamTranslator::strict() const noexcept {
    return impl_->pipeline.mode() == core::RunMode::strict;
}

void StreamTranslator::translate(const StreamInput& input, RenderOptions render, ByteSink& out,
                                 WarningSink& warnings, unsigned threads) const {
    const pipeline::Pipeline& pipeline = impl_->pipeline;
    // Scores are laid out in the format the profile names (an asked-for
    // layout is the profile's setting for this run).
    render.music_layout = pipeline.resolved_profile().typed_features().music.layout;
    RunInput in = open_input(pipeline, input);
    auto output = make_block_output(render, pipeline::braille_metadata(pipeline, in.metadata), out);
    RunSink sink(warnings, *output, pipeline.mode());
    pipeline::translate_blocks(
        pipeline, in.blocks, sink,
        {.threads = threads, .input_bytes = in.text_bytes, .asset_resolver = in.asset_resolver});
    for (const auto& warning : in.parse_warnings) warnings.warning(to_api_warning(warning));
    warnings.finish();
    output->finish();
}

Rendered render_result(const pipeline::TranslationResult& result, const RenderOptions& render) {
    auto& registry = renderer::renderer_registry();
    if (render.lays_out()) {
        const renderer::LayoutRenderer layout(layout_options(render),
                                              render.to == "brf" ? "brf" : "unicode");
        return to_rendered(layout.render(core::Renderer::Input{&result.braille_ir}), "layout");
    }
    return to_rendered(result.render(registry, render.to), render.to);
}

ChunkReader descriptor_reader(int fd, std::int64_t max_bytes, std::string shown) {
    auto reader = std::make_shared<input::BoundedReader>(fd, max_bytes, std::move(shown));
    return [reader](std::string& out) { return reader->read_some(out); };
}

std::int64_t max_input_file_bytes() { return input::DEFAULT_INPUT_LIMITS.max_file_bytes(); }

}  // namespace kelvara::api
