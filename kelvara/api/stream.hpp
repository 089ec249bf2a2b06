#pragma once
// Translation as a stream, for a program that writes braille as it comes:
// the input is read (a plain-text file or stream in chunks, any other input
// parsed whole), translated block by block on the machine's cores and
// rendered in document order into a sink of bytes, so memory stays flat
// whatever the size of the input. The bytes are those the renderer gives for
// the whole braille document. Pipeline, IR and renderer types stay behind
// StreamTranslator; only strings and plain records cross.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/api/warning.hpp"

namespace kelvara::api {

// Appends the next chunk of an input to `out`; false at its end.
using ChunkReader = std::function<bool(std::string& out)>;

// A reader of descriptor `fd` in chunks, up to `max_bytes` in all (an
// input-too-large error beyond); `shown` names it in messages ("<stdin>").
KELVARA_API ChunkReader descriptor_reader(int fd, std::int64_t max_bytes, std::string shown);
// The most bytes an input file may hold.
KELVARA_API std::int64_t max_input_file_bytes();

// Where the warnings of a translation go, as they are raised; finish() once after the last.
class KELVARA_API WarningSink {
  public:
    virtual ~WarningSink() = default;
    virtual void warning(const Warning& warning) = 0;
    virtual void finish() = 0;
};

// Where the bytes go, in order; finish() once after the last write. `text`
// says the output is text (which a writer ends with a line feed) rather than
// bytes.
class KELVARA_API ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void finish(bool text) = 0;
};

// How the braille is written: renderer `to`, and the layout pass (wrapped
// lines, pages) that width, page height or page numbers turn on.
struct RenderOptions {
    std::string to = "unicode";
    std::optional<std::int64_t> width = std::nullopt;
    std::optional<std::int64_t> page_height = std::nullopt;
    bool page_numbers = false;
    // The layout format of scores; absent takes the layout's own default.
    std::optional<std::string> music_layout = std::nullopt;

    // Width, page height or page numbers asked for.
    bool layout_requested() const noexcept {
        return width.has_value() || page_height.has_value() || page_numbers;
    }
    // Whether the braille is laid out: renderer "layout", or "unicode" or
    // "brf" with a layout option.
    bool lays_out() const noexcept {
        return to == "layout" || ((to == "unicode" || to == "brf") && layout_requested());
    }
};

// The line width a layout takes when none is given.
inline constexpr std::int64_t DEFAULT_LAYOUT_WIDTH = 40;

// What the translation uses: the profile (required), the run mode
// ("strict", "normal", "lenient"), the engines, and the profile's score
// layout (its feature music.layout) when one is asked for.
struct TranslatorOptions {
    std::string profile;
    std::string mode = "normal";
    std::string analyzer = "auto";
    std::string resolver = "auto";
    std::optional<std::string> music_layout = std::nullopt;
};

// The one input of a translation: a file (read by its suffix), a text, or
// a stream of chunks, the last two parsed as `format` ("plain" reads them
// as they come).
struct StreamInput {
    std::optional<std::string> file = std::nullopt;
    std::optional<std::string> text = std::nullopt;
    ChunkReader piped = nullptr;
    std::string format = "plain";
};

class KELVARA_API StreamTranslator {
  public:
    // Loads the profile and engines; throws what the pipeline throws for a
    // bad profile or engine name.
    explicit StreamTranslator(const TranslatorOptions& options);
    ~StreamTranslator();
    StreamTranslator(StreamTranslator&&) noexcept;
    StreamTranslator& operator=(StreamTranslator&&) noexcept;

    // In strict mode a warning fails the run: a caller holds the output
    // until translate returns, so that a failed run writes nothing.
    bool strict() const noexcept;

    // Translates `input` into `out` as `render` asks, on `threads` workers
    // (0 for one per core, or fewer for a short input whose size is known
    // before it is read: a short text is done sooner on one). Scores are laid out in the format the
    // profile names (render.music_layout is replaced by it). A figure, whose braille is empty, is
    // left out with a warning. The warnings of reading the input come after those of the
    // translation; `warnings` is finished before `out`.
    void translate(const StreamInput& input, RenderOptions render, ByteSink& out,
                   WarningSink& warnings, unsigned threads = 0) const;

  private:
    struct Impl;
    std::unique_ptr<const Impl> impl_;
};

// A rendering of a whole document held in memory (a held translation result
// is rendered by kelvara/render_result.hpp).
struct Rendered {
    std::string bytes;
    // Text rather than bytes (a caller ends text with a line feed).
    bool text = true;
};

}  // namespace kelvara::api
