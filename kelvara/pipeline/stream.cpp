#include "kelvara/pipeline/stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "kelvara/backend/block.hpp"
#include "kelvara/core/worker_pool.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/pipeline/score_pieces.hpp"
#include "kelvara/pipeline/session.hpp"

namespace kelvara::pipeline {

namespace {

struct BlockOutcome {
    std::vector<ir::BrailleBlock> braille;
    // The sink's bytes for each block of `braille`, when it renders them.
    std::vector<std::string> rendered;
    bool is_rendered = false;
    // A render that failed: raised once the bytes before it are written.
    std::exception_ptr render_failure;
    std::vector<core::Warning> warnings;
};

// The outcomes of a run of consecutive blocks, up to the first that failed.
struct BatchOutcome {
    std::vector<BlockOutcome> done;
    std::exception_ptr failure;
};

// One block filled by the frontends, then expanded by the backend under the
// block's own context, as translate_document does it, and rendered by the
// sink where it renders; the block's warnings are those the session's
// collector gained meanwhile.
// The sink renders the outcome's blocks where it renders; the outcome waits
// for its turn to be written and keeps only the bytes then.
void hand_to_sink(BlockOutcome& outcome, const BrailleBlockSink& sink) {
    try {
        for (ir::BrailleBlock& braille : outcome.braille) {
            std::optional<std::string> bytes = sink.render(braille);
            if (!bytes) break;
            outcome.is_rendered = true;
            outcome.rendered.push_back(std::move(*bytes));
        }
    } catch (...) {
        outcome.is_rendered = true;
        outcome.render_failure = std::current_exception();
    }
    if (outcome.is_rendered) {
        std::vector<ir::BrailleBlock>().swap(outcome.braille);
    } else {
        backend::fit_cells(outcome.braille);
    }
}

// The pieces of a block gathered into the block.
class GatheredPieces final : public BlockPieceWriter {
  public:
    explicit GatheredPieces(ir::BrailleBlock& block) : block_(block) {}
    void cells(std::vector<ir::BrailleCell>&& piece) override {
        if (block_.cells.empty()) {
            block_.cells = std::move(piece);
        } else {
            block_.cells.insert(block_.cells.end(), std::make_move_iterator(piece.begin()),
                                std::make_move_iterator(piece.end()));
        }
    }
    std::string finish() override { return {}; }

  private:
    ir::BrailleBlock& block_;
};

// A long score taken by the sink in pieces (score_pieces.hpp), or made from
// pieces for a sink that gathers them: true when it was, the outcome filled
// (its bytes, or its block for the sink to render or take).
bool translate_in_pieces(const Pipeline& pipeline, CompilationSession& session,
                         const ir::Block& block, const BrailleBlockSink& sink,
                         BlockOutcome& outcome) {
    if (!score_reads_in_pieces(session.driver, block)) return false;
    ir::BrailleBlock shell;
    shell.block_type = std::string(block.tag());
    shell.id = block.id;
    shell.align = block.align;
    std::unique_ptr<BlockPieceWriter> writer = sink.piece_writer(shell);
    const bool gathered = !writer;
    if (gathered) {
        if (!sink.gathers_pieces()) return false;
        outcome.braille.push_back(shell);
        writer = std::make_unique<GatheredPieces>(outcome.braille.back());
    }
    core::BackendContext ctx = backend::block_ctx(session.backend_ctx, shell.block_type);
    if (!translate_score_in_pieces(session.driver, session.frontend_ctx, ctx,
                                   pipeline.resolved_profile(), block, *writer)) {
        outcome.braille.clear();
        return false;
    }
    if (gathered) {
        hand_to_sink(outcome, sink);
        return true;
    }
    outcome.is_rendered = true;
    try {
        outcome.rendered.push_back(writer->finish());
    } catch (...) {
        outcome.render_failure = std::current_exception();
    }
    return true;
}

BlockOutcome translate_one(const Pipeline& pipeline, CompilationSession& session,
                           ir::BlockPtr block, const BrailleBlockSink& sink) {
    auto& warnings = session.warnings->warnings();
    warnings.clear();
    if (block) {
        BlockOutcome pieces;
        if (translate_in_pieces(pipeline, session, *block, sink, pieces)) {
            pieces.warnings = std::move(warnings);
            warnings = {};
            return pieces;
        }
    }
    const ir::BlockPtr populated =
        session.driver.populate_sole_block(std::move(block), session.frontend_ctx);
    BlockOutcome outcome;
    if (populated) {
        core::BackendContext ctx =
            backend::block_ctx(session.backend_ctx, std::string(populated->tag()));
        // Fitted below only if the sink keeps them: a sink that renders
        // keeps the bytes alone.
        outcome.braille = backend::expand_block(*populated, ctx, pipeline.resolved_profile(),
                                                {.fit_cells = false});
    }
    hand_to_sink(outcome, sink);
    outcome.warnings = std::move(warnings);
    warnings = {};
    return outcome;
}

// Blocks translated one after the other under one session.
BatchOutcome translate_batch(const Pipeline& pipeline, std::vector<ir::BlockPtr> blocks,
                             const std::shared_ptr<const core::GraphicAssetResolver>& resolver,
                             const BrailleBlockSink& sink) {
    BatchOutcome out;
    try {
        auto session = CompilationSession::begin_block(pipeline, resolver);
        for (ir::BlockPtr& block : blocks) {
            out.done.push_back(translate_one(pipeline, *session, std::move(block), sink));
        }
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

void deliver(BlockOutcome&& outcome, BrailleBlockSink& sink) {
    for (const auto& warning : outcome.warnings) sink.warning(warning);
    if (outcome.is_rendered) {
        for (auto& bytes : outcome.rendered) sink.rendered(std::move(bytes));
        if (outcome.render_failure) std::rethrow_exception(outcome.render_failure);
    } else {
        for (auto& block : outcome.braille) sink.block(std::move(block));
    }
}

void deliver(BatchOutcome&& batch, BrailleBlockSink& sink) {
    for (auto& outcome : batch.done) deliver(std::move(outcome), sink);
    if (batch.failure) std::rethrow_exception(batch.failure);
}

// The bytes a batch's outcome holds while it waits: the sink's rendered
// bytes, or the braille cells it is handed.
std::size_t held_bytes(const BatchOutcome& batch) {
    std::size_t total = 0;
    for (const BlockOutcome& outcome : batch.done) {
        for (const std::string& bytes : outcome.rendered) total += bytes.size();
        for (const ir::BrailleBlock& block : outcome.braille) {
            total += block.cells.size() * sizeof(ir::BrailleCell);
        }
    }
    return total;
}

// The least text a batch gets, however much it grows: below this the
// hand-overs cost more than the blocks.
constexpr std::size_t MIN_BATCH_TEXT = 512;

// The size a block counts for when batches are made.
std::size_t weight(const ir::Block& block) { return block.text ? block.text->size() : 64; }

// Where the workers leave their batches' outcomes, and the calling thread
// learns of each as it is done, whether or not its turn has come: a worker
// that the system stops holds up the delivery of its batch, and the calling
// thread keeps the others fed meanwhile.
struct Board {
    struct Slot {
        std::optional<BatchOutcome> outcome;
        std::size_t held = 0;
    };
    std::mutex lock;
    std::condition_variable done;
    // Indexed by batch number less `first`, the number of the front batch.
    std::deque<Slot> slots;
    std::uint64_t first = 0;
    // Batch numbers done since the calling thread last looked.
    std::vector<std::uint64_t> finished;

    void finish(std::uint64_t number, BatchOutcome&& outcome) {
        const std::size_t held = held_bytes(outcome);
        {
            const std::lock_guard guard(lock);
            Slot& slot = slots[number - first];
            slot.outcome = std::move(outcome);
            slot.held = held;
            finished.push_back(number);
        }
        done.notify_one();
    }
};

}  // namespace

unsigned default_thread_count() noexcept { return core::usable_cores(); }

core::Json braille_metadata(const Pipeline& pipeline, const core::Json& metadata) {
    core::Json out = metadata.is_object() ? metadata : core::Json::object();
    out.erase("profile_requested");
    const core::Json stamp = pipeline.ir_metadata();
    for (auto it = stamp.begin(); it != stamp.end(); ++it) out[it.key()] = it.value();
    out["profile"] = pipeline.resolved_profile().name;
    return out;
}

void translate_blocks(const Pipeline& pipeline, const BlockSource& source, BrailleBlockSink& sink,
                      const StreamOptions& options) {
    const auto resolver = options.asset_resolver;
    const unsigned threads = options.threads == 0 ? default_thread_count() : options.threads;
    // The workers start first and load what the first blocks will wait
    // for, side by side, while this thread begins the run and reads them.
    std::optional<core::WorkerPool> workers;
    if (threads > 1) {
        workers.emplace(threads);
        for (auto& warm_up : language_warm_ups(pipeline.resolved_profile().language))
            workers->submit(std::move(warm_up));
    }
    // The run's own session: configuration diagnostics (strict mode raises
    // here, before any block) and the registry generations of the start.
    auto run = CompilationSession::begin(pipeline, "paragraph", nullptr, resolver);
    for (const auto& warning : run->warnings->warnings()) sink.warning(warning);
    const std::size_t already = run->warnings->size();

    if (threads <= 1) {
        // One session for the whole run: each block is delivered before the
        // next is read, so a failure still comes after every earlier block.
        std::unique_ptr<CompilationSession> session;
        while (ir::BlockPtr block = source()) {
            if (!session) session = CompilationSession::begin_block(pipeline, resolver);
            deliver(translate_one(pipeline, *session, std::move(block), sink), sink);
        }
    } else {
        // Blocks go to the workers in batches of consecutive blocks, so that
        // short blocks (a line of plain text) do not cost a hand-over each.
        // The reader keeps this many batches in flight, and more while what
        // they hold stays under window_bytes: a worker that the system
        // stops for a while (a busy machine) holds up the delivery of its
        // batch, not the other workers.
        const std::size_t window = static_cast<std::size_t>(threads) *
                                   std::max<std::size_t>(1, options.batches_per_thread);
        // The text of each batch read and not yet delivered, front first,
        // as the board's slots are.
        std::deque<std::size_t> in_flight;
        std::uint64_t next_number = 0;
        std::exception_ptr source_failure;
        bool exhausted = false;
        // What the batches done so far held against their text: how much a
        // batch's text grows into.
        std::size_t text_done = 0;
        std::size_t bytes_done = 0;
        bool any_done = false;
        std::size_t text_in_flight = 0;
        // Batches handed to the workers and not yet done.
        std::size_t running = 0;
        const auto board = std::make_shared<Board>();
        core::WorkerPool& pool = *workers;
        const auto growth = [&] {
            return text_done == 0
                       ? 0.0
                       : static_cast<double>(bytes_done) / static_cast<double>(text_done);
        };
        const auto text_per_batch = [&]() -> std::size_t {
            if (!any_done) return std::min(MIN_BATCH_TEXT, options.batch_bytes);
            if (bytes_done <= text_done) return options.batch_bytes;
            const auto fitting = static_cast<std::size_t>(
                static_cast<double>(options.batch_output_bytes) / growth());
            return std::clamp<std::size_t>(fitting, std::min(MIN_BATCH_TEXT, options.batch_bytes),
                                           options.batch_bytes);
        };
        const auto next_batch = [&](std::size_t& bytes) {
            std::vector<ir::BlockPtr> batch;
            const std::size_t text_limit = text_per_batch();
            while (batch.size() < std::max<std::size_t>(1, options.batch_blocks) &&
                   bytes < text_limit) {
                ir::BlockPtr block;
                try {
                    block = source();
                } catch (...) {
                    // Raised once the blocks read before it are delivered.
                    source_failure = std::current_exception();
                }
                if (!block) {
                    exhausted = true;
                    break;
                }
                bytes += weight(*block);
                batch.push_back(std::move(block));
            }
            return batch;
        };
        const auto held = [&] { return static_cast<double>(text_in_flight) * (1.0 + growth()); };
        const auto submit = [&](std::vector<ir::BlockPtr> batch, std::size_t bytes) {
            const std::uint64_t number = next_number++;
            {
                const std::lock_guard guard(board->lock);
                board->slots.emplace_back();
            }
            in_flight.push_back(bytes);
            text_in_flight += bytes;
            ++running;
            pool.submit([&pipeline, &resolver, &sink, board, number,
                         batch = std::move(batch)]() mutable {
                board->finish(number, translate_batch(pipeline, std::move(batch), resolver, sink));
            });
        };
        // After a delivery: one small batch a worker until the first is
        // done (what a batch grows into is not known before, and a full
        // window of full batches whose bytes are hundreds of times their
        // text would hold a great many megabytes); then the batches per
        // worker, and beyond them the lead grows by one batch a delivery
        // (two batches read for the one delivered), so that the first bytes
        // are written while the reader is still near them. Whenever a batch
        // is done, and after a delivery too, the workers get more while
        // fewer than two batches a worker are queued or running and what is
        // held stays under window_bytes: the window is bounded in bytes, and
        // the front batch's worker being stopped does not leave the others
        // idle.
        const auto fill = [&](bool delivered) {
            int beyond = 0;
            const auto room = [&] {
                if (!any_done) return in_flight.size() < threads;
                if (delivered && in_flight.size() < window) return true;
                if (held() >= static_cast<double>(options.window_bytes)) return false;
                if (running < 2 * static_cast<std::size_t>(threads)) return true;
                if (!delivered || beyond == 2) return false;
                ++beyond;
                return true;
            };
            while (!exhausted && room()) {
                std::size_t bytes = 0;
                std::vector<ir::BlockPtr> batch = next_batch(bytes);
                if (batch.empty()) break;
                submit(std::move(batch), bytes);
            }
        };
        // Takes in the batches done since the last look; the front one's
        // outcome once it is done.
        const auto wait = [&]() -> std::optional<BatchOutcome> {
            std::unique_lock guard(board->lock);
            board->done.wait(guard, [&] {
                return board->slots.front().outcome.has_value() || !board->finished.empty();
            });
            for (const std::uint64_t number : board->finished) {
                text_done += in_flight[number - board->first];
                bytes_done += board->slots[number - board->first].held;
                any_done = true;
                --running;
            }
            board->finished.clear();
            if (!board->slots.front().outcome) return std::nullopt;
            BatchOutcome outcome = std::move(*board->slots.front().outcome);
            board->slots.pop_front();
            ++board->first;
            return outcome;
        };
        fill(true);
        while (!in_flight.empty()) {
            std::optional<BatchOutcome> outcome = wait();
            if (!outcome) {
                fill(false);
                continue;
            }
            text_in_flight -= in_flight.front();
            in_flight.pop_front();
            fill(true);
            deliver(std::move(*outcome), sink);
        }
        workers.reset();
        if (source_failure) std::rethrow_exception(source_failure);
    }

    run->report_epoch_drift();
    const auto& late = run->warnings->warnings();
    for (std::size_t i = already; i < late.size(); ++i) sink.warning(late[i]);
}

}  // namespace kelvara::pipeline
