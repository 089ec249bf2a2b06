#pragma once
// Translation of a document block by block, for callers that must not hold
// a whole document or its braille at once (the command line on a large
// input). Blocks are pulled from a source as room frees up, filled and
// translated on worker threads (each batch of consecutive blocks under a
// session of its own, each block under a context of its own, so that work
// on different threads shares nothing mutable), and handed
// to the sink strictly in document order, each with the warnings it raised.
// The braille and the warnings are those translate_document gives for the
// same blocks, whatever the number of threads.
//
// The source runs on the calling thread only. The sink is called by one
// thread at a time, in document order: the calling thread on one thread, else
// whichever worker finished the block whose turn has come (so that a thread
// stopped by a busy machine holds up neither the reading nor the writing);
// its render runs on the worker that made the block, several at once. A
// failure of a block (StrictModeError in strict mode, any engine error, or
// one the sink raises) is raised on the calling thread once, after every
// earlier block was delivered; later blocks are then dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

class Pipeline;

// Gives the next block of the document, or nullptr at its end.
using BlockSource = std::function<ir::BlockPtr()>;

// The braille of one block taken in pieces, as they are made: the whole
// block is never held at once. finish() gives what the sink's render gives
// for the whole block.
class BlockPieceWriter {
  public:
    virtual ~BlockPieceWriter() = default;
    virtual void cells(std::vector<ir::BrailleCell>&& piece) = 0;
    virtual std::string finish() = 0;
    // The bytes made so far, given up: finish() then gives those made after
    // them. Joined in order they are finish()'s bytes of a writer never
    // asked. Nothing (the default) for a writer that gives them at the end.
    virtual std::string take_made() { return {}; }
};

class BrailleBlockSink {
  public:
    virtual ~BrailleBlockSink() = default;
    // A warning of the run, in the order translate_document lists them.
    virtual void warning(const core::Warning& warning) = 0;
    // The next braille block of the document.
    virtual void block(ir::BrailleBlock&& block) = 0;

    // A sink whose output for a block depends on that block alone turns it
    // into bytes here (and may take the block's contents), on the worker
    // thread that translated it: several threads at once, so this reads
    // nothing that block() or rendered() change; the calling thread then only
    // writes them. A sink renders every block or none: absent (the default)
    // leaves the block as it was and hands it to block().
    virtual std::optional<std::string> render(ir::BrailleBlock& block) const {
        (void)block;
        return std::nullopt;
    }
    // The next block's bytes from render, in document order.
    virtual void rendered(std::string&& bytes) { (void)bytes; }

    // A rendering sink that can take a block's braille in pieces gives a
    // writer for it here (`shell` is the block without its cells), on the
    // worker thread, as render is called. A long score is then translated a
    // stretch of measures at a time into the writer, and neither its tree
    // nor its cells are held whole; the writer's bytes come to rendered().
    // Absent (the default): the block comes whole to render.
    virtual std::unique_ptr<BlockPieceWriter> piece_writer(const ir::BrailleBlock& shell) const {
        (void)shell;
        return nullptr;
    }
    // A sink without a piece writer that takes such a score whole all the
    // same, but made from its pieces: the score's tree is then never held
    // whole, its cells are (in the block handed to render or block()).
    virtual bool gathers_pieces() const { return false; }
    // Whether a block taken in pieces may come to rendered() in parts while
    // it is still being translated, once every block before it is written:
    // each part after the block's warnings raised until then, the block's
    // later warnings after it. A long score's bytes are then never held
    // whole. A failure of the block comes after the parts already written.
    // False (the default): a block's warnings all come before its bytes.
    virtual bool takes_bytes_early() const { return false; }
};

struct StreamOptions {
    // Worker threads; 0 leaves the count to the run: one per core the
    // process may use, or fewer for an input whose size is known before it
    // is read (input_bytes, workers_for_input).
    unsigned threads = 0;
    // The input's size in bytes when known up front (a regular file, a text
    // given whole); absent for a stream of unknown length.
    std::optional<std::uintmax_t> input_bytes = std::nullopt;
    // Consecutive blocks go to a worker together, up to this many blocks or
    // this many bytes of text, whichever comes first. A few KiB of text is
    // still tens of lines a hand-over, and keeps what waits in the window
    // (blocks read ahead, braille waiting for its turn) small: with larger
    // batches it held a good part of a megabyte's input and its braille.
    // Much smaller batches spend more on hand-overs than on their blocks.
    std::size_t batch_blocks = 256;
    std::size_t batch_bytes = 4096;
    // Batches in flight per worker (read ahead of the one being delivered)
    // at least, and more while the text they hold, with what it grows into
    // (the rendered bytes, or the braille cells), stays under window_bytes.
    std::size_t batches_per_thread = 3;
    std::size_t window_bytes = 4 * 1024 * 1024;
    // A sink whose bytes far outgrow their text (the cells JSON writes a
    // couple of hundred bytes a character) gets batches of less text, so
    // that a batch's bytes come to about this many (never less than 512
    // bytes of text a batch): what waits in the window stays a few
    // megabytes, whatever the sink writes.
    std::size_t batch_output_bytes = 256 * 1024;
    // This run's asset resolver in place of the pipeline's (the folder of a
    // file being translated), as translate_file uses.
    std::shared_ptr<const core::GraphicAssetResolver> asset_resolver = nullptr;
};

// The configuration warnings first, then every block's warnings and braille
// blocks, then a registry change that landed meanwhile (COMPILE_EPOCH_CHANGED).
void translate_blocks(const Pipeline& pipeline, const BlockSource& source, BrailleBlockSink& sink,
                      const StreamOptions& options = {});

// The braille document's metadata translate_document gives for a document
// with `metadata` (an object or not): the pipeline's stamp over it, with
// "profile" the resolved profile's name.
core::Json braille_metadata(const Pipeline& pipeline, const core::Json& metadata);

// The worker count StreamOptions::threads = 0 stands for: core::usable_cores(),
// the cores this process may run on (its CPU affinity, within its control
// group's CPU quota), at least one.
unsigned default_thread_count() noexcept;

// Input bytes each worker is started for when the run picks the count.
// Each worker is started and warms its own caches before its first block,
// some milliseconds of processor time: on a busy machine two workers took a
// third more processor time than one on 15 KiB of Chinese and were later
// done, and six took a third more than two on 59 KiB and were later done
// than either.
inline constexpr std::uintmax_t BYTES_PER_WORKER = 32 * 1024;

// The workers a run with StreamOptions::threads = 0 starts for an input of
// `bytes`: one per BYTES_PER_WORKER begun, at least one and at most
// `cores`; `cores` when the size is unknown.
unsigned workers_for_input(std::optional<std::uintmax_t> bytes, unsigned cores) noexcept;

}  // namespace kelvara::pipeline
