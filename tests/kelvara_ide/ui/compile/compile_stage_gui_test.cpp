#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/serialize.hpp"
#include "kelvara/pipeline/block_identity.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/ui/compile/internal/compile_stage.hpp"
#include "support/armed_timers.hpp"
#include "support/compiled_snapshot.hpp"

namespace {

namespace ir = kelvara::ir;
using kelvara::pipeline::Pipeline;
using kelvara_ide::domain::AnchorState;
using kelvara_ide::domain::Override;
using kelvara_ide::domain::OverrideStatus;
using namespace kelvara_ide::ui::compile;
using kelvara_ide::ui::workers::CompileBatch;
using kelvara_ide::ui::workers::CompileRequest;
using kelvara_ide::ui::workers::CompileResult;
using kelvara_ide::ui::workers::CompileWorker;

PipelinePtr shared_pipeline() {
    static const auto pipeline = std::make_shared<const Pipeline>(
        kelvara::pipeline::PipelineOptions{.profile = "cn_current"});
    return pipeline;
}

using kelvara_test::markdown_paragraphs;

std::vector<std::string> ten_paragraphs() {
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i) out.push_back("第" + std::to_string(i) + "段文字");
    return out;
}

Override pinyin_override(std::string id, std::vector<std::int64_t> path,
                         OverrideStatus status = OverrideStatus::active,
                         AnchorState state = AnchorState::active) {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.payload = kelvara::core::Json{{"reading", "ni3"}};
    out.block_path = std::move(path);
    out.surface = "你";
    out.status = status;
    out.anchor_state = state;
    return out;
}

struct Rig {
    std::string text;
    std::int64_t cursor = 0;
    std::vector<Override> overrides;
    std::string parser = "markdown";
    CompileWorker worker{shared_pipeline()};
    CompileCoordinator coord{&worker, DEFAULT_DEBOUNCE_MS, [this] {
                                 return CompileInputs{
                                     text, cursor,
                                     std::make_shared<const std::vector<Override>>(overrides),
                                     parser, shared_pipeline()};
                             }};
    QSignalSpy batches{&coord, &CompileCoordinator::request_batch};
    QSignalSpy started{&coord, &CompileCoordinator::compile_started};
    QSignalSpy finished{&coord, &CompileCoordinator::compile_finished};
    QSignalSpy ready{&coord, &CompileCoordinator::ready_to_publish};

    // Batches no longer reach the worker; the test delivers results itself.
    void manual() {
        QObject::disconnect(&coord, &CompileCoordinator::request_batch, &worker,
                            &CompileWorker::compile_batch);
    }
    CompileBatch batch(int i) const { return batches.at(i).at(0).value<CompileBatch>(); }
    CompileBatch last_batch() const { return batch(static_cast<int>(batches.count()) - 1); }

    static std::vector<std::int64_t> order(const CompileBatch& b) {
        std::vector<std::int64_t> out;
        for (const auto& r : b) out.push_back(r.block_idx);
        return out;
    }

    // What the worker would answer for one request.
    static CompileResult compiled(const CompileRequest& r, bool fallback = false) {
        return CompileResult{
            .serial = r.serial,
            .block_idx = r.block_idx,
            .source_hash = r.source_hash,
            .compiled = std::make_shared<const kelvara::pipeline::CompiledBlock>(
                shared_pipeline()->translate_block(r.block)),
            .is_fallback = fallback,
        };
    }
    void deliver(const CompileBatch& b) {
        for (const auto& r : b) Q_EMIT worker.block_compiled(compiled(r));
        Q_EMIT worker.batch_done(b.front().serial);
    }
};

TEST(CompileCoordinator, CursorBlockGoesFirstThenDocumentOrder) {
    Rig rig;
    rig.manual();
    const auto texts = ten_paragraphs();
    rig.text = markdown_paragraphs(texts);
    // Inside the sixth paragraph (index 5): offsets count code points, and
    // every paragraph before it is "第N段文字" (5 characters) and a blank line.
    rig.cursor = 5 * 7 + 2;
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1);
    EXPECT_EQ(Rig::order(rig.batch(0)), (std::vector<std::int64_t>{5, 0, 1, 2, 3, 4, 6, 7, 8, 9}));
    for (const auto& r : rig.batch(0)) {
        EXPECT_EQ(r.serial, rig.coord.serial());
        EXPECT_EQ(r.tree_subcache_in.get(), rig.batch(0).front().tree_subcache_in.get())
            << "one pool shared by the whole batch";
        EXPECT_EQ(r.block.get(),
                  rig.coord.doc()->blocks[static_cast<std::size_t>(r.block_idx)].get())
            << "the parsed block itself";
    }
    EXPECT_TRUE(rig.coord.is_compiling());
    EXPECT_EQ(rig.started.count(), 1);
    EXPECT_EQ(rig.ready.count(), 0);
}

TEST(CompileCoordinator, AnEditedParagraphCompilesAloneAndTheRestComesFromTheCache) {
    Rig rig;
    auto texts = ten_paragraphs();
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    ASSERT_EQ(rig.ready.count(), 1) << "a worker on this thread answers inside the pass";
    const auto first_doc = rig.coord.doc();
    EXPECT_EQ(rig.finished.count(), 1);
    const auto before = rig.coord.compiled_blocks();
    ASSERT_EQ(before.size(), 10u);
    for (const auto& slot : before) ASSERT_NE(slot, nullptr);

    texts[3] = "第三段改过了";
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{3}));
    // The pass reparsed only the edited stretch; its document is the one a
    // full parse gives.
    const auto full = shared_pipeline()->parse_text(rig.text, {.format = "markdown"});
    ASSERT_EQ(rig.coord.doc()->blocks.size(), full.blocks.size());
    for (std::size_t i = 0; i < full.blocks.size(); ++i) {
        EXPECT_TRUE(*rig.coord.doc()->blocks[i] == *full.blocks[i]) << i;
    }
    EXPECT_EQ(*rig.coord.doc()->metadata, *full.metadata);
    EXPECT_NE(rig.coord.doc().get(), first_doc.get());
    const auto& after = rig.coord.compiled_blocks();
    ASSERT_EQ(after.size(), 10u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i == 3) {
            EXPECT_NE(after[i], before[i]);
            EXPECT_EQ(after[i]->ir->inlines.empty(), false);
        } else {
            EXPECT_EQ(after[i], before[i]) << "slot " << i << " is the cached record";
        }
    }
    EXPECT_EQ(rig.ready.count(), 2);
}

// Nobody but the coordinator holds its parsed document between passes: the
// blocks after an edit are moved in place rather than copied, and each
// document is still the one a full parse gives. A document someone kept is
// left as it was, and its blocks are copied instead.
TEST(CompileCoordinator, BlocksAfterAnEditMoveInPlaceUnlessTheDocumentIsHeld) {
    for (const std::string parser : {"markdown", "plain"}) {
        Rig rig;
        rig.parser = parser;
        auto texts = ten_paragraphs();
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        // The spy keeps every request it saw, and with it each block.
        rig.batches.clear();
        std::vector<const ir::Block*> objects;
        for (const auto& block : rig.coord.doc()->blocks) objects.push_back(block.get());
        for (int edit = 0; edit < 3; ++edit) {
            texts[2] += "又改";
            rig.text = markdown_paragraphs(texts);
            rig.coord.kick_now();
            const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
            const auto& doc = *rig.coord.doc();
            ASSERT_EQ(doc.blocks.size(), full.blocks.size()) << parser;
            for (std::size_t i = 0; i < full.blocks.size(); ++i) {
                EXPECT_TRUE(*doc.blocks[i] == *full.blocks[i]) << parser << " " << edit << " " << i;
            }
            for (std::size_t i = 3; i < doc.blocks.size(); ++i) {
                EXPECT_EQ(doc.blocks[i].get(), objects[i]) << parser << ": block " << i;
            }
        }
        // Kept by a caller: its blocks keep their spans, and the next
        // document's are copies.
        const auto kept = rig.coord.doc();
        std::vector<kelvara::core::Json> forms;
        for (const auto& block : kept->blocks) forms.push_back(to_dict(*block));
        texts[2] += "再改";
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        ASSERT_NE(rig.coord.doc().get(), kept.get());
        for (std::size_t i = 0; i < kept->blocks.size(); ++i) {
            EXPECT_EQ(to_dict(*kept->blocks[i]), forms[i]) << parser << ": kept block " << i;
        }
        for (std::size_t i = 3; i < kept->blocks.size(); ++i) {
            EXPECT_NE(rig.coord.doc()->blocks[i].get(), kept->blocks[i].get())
                << parser << " " << i;
        }
        const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
        for (std::size_t i = 0; i < full.blocks.size(); ++i) {
            EXPECT_TRUE(*rig.coord.doc()->blocks[i] == *full.blocks[i]) << parser << " " << i;
        }
    }
}

TEST(CompileCoordinator, AnEditedLineOfPlainTextIsReparsedAloneAndCompilesAlone) {
    Rig rig;
    rig.parser = "plain";
    auto texts = ten_paragraphs();
    const auto lines = [&texts] {
        std::string out;
        for (const auto& t : texts) out += "  " + t + "\n";
        return out;
    };
    rig.text = lines();
    rig.coord.kick_now();
    const auto first_doc = rig.coord.doc();
    ASSERT_EQ(first_doc->blocks.size(), 10u);

    texts[3] = "第三行改过了";
    rig.text = lines();
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{3}));
    const auto full = shared_pipeline()->parse_text(rig.text, {.format = "plain"});
    const auto& doc = *rig.coord.doc();
    ASSERT_EQ(doc.blocks.size(), full.blocks.size());
    for (std::size_t i = 0; i < full.blocks.size(); ++i) {
        EXPECT_TRUE(*doc.blocks[i] == *full.blocks[i]) << i;
    }
    EXPECT_EQ(*doc.metadata, *full.metadata);
    // Only the edited line was read again: the lines before it are the
    // previous parse's own blocks.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(doc.blocks[i].get(), first_doc->blocks[i].get()) << i;
    }
    EXPECT_NE(doc.blocks[3].get(), first_doc->blocks[3].get());
}

std::vector<std::string> slot_keys(const CompileCoordinator& coord) {
    std::vector<std::string> out;
    for (const auto& slot : coord.compiled_blocks()) out.push_back(slot->source_hash.str());
    return out;
}

TEST(CompileCoordinator, EveryBlockKeepsItsOwnHashOverATableOfEdits) {
    // The hashes of the blocks an edit carries are kept from pass to pass
    // and moved with their blocks: after each edit every slot's key and
    // every request's key is the hash of the block standing there now.
    const std::vector<std::vector<std::string>> rounds = {
        {"甲一", "乙二", "丙三", "丁四", "戊五", "己六", "庚七"},
        {"甲一", "乙二", "丙三改", "丁四", "戊五", "己六", "庚七"},
        {"甲一", "乙二", "丙三改", "新的一行", "丁四", "戊五", "己六", "庚七"},
        {"甲一", "乙二", "丙三改", "新的一行", "己六", "庚七"},
        {"甲一", "乙二", "丙三", "改", "新的一行", "己六", "庚七"},
        {"甲一", "乙二", "丙三改新的一行", "己六", "庚七"},
        {"开头", "甲一", "乙二", "丙三改新的一行", "己六", "庚七"},
        {"开头", "甲一", "乙二", "丙三改新的一行", "己六", "庚七", "结尾"},
        {"开头改", "甲一", "乙二", "丙三改新的一行", "己六", "庚七", "结尾改"},
        {"只剩一行"},
        {"只剩一行", "又多了", "几行", "文字"},
    };
    const auto pipeline = shared_pipeline();
    for (const std::string parser : {"plain", "markdown"}) {
        Rig rig;
        rig.parser = parser;
        for (std::size_t round = 0; round < rounds.size(); ++round) {
            rig.text.clear();
            for (const auto& line : rounds[round]) {
                rig.text += line + (parser == "plain" ? "\n" : "\n\n");
            }
            const auto batches = rig.batches.count();
            rig.coord.kick_now();
            const auto& doc = *rig.coord.doc();
            ASSERT_EQ(doc.blocks.size(), rounds[round].size()) << parser << " " << round;
            const auto hash_at = [&](std::size_t i) {
                return kelvara::pipeline::block_hash(*doc.blocks[i], pipeline->profile(),
                                                     pipeline->fingerprint());
            };
            if (rig.batches.count() > batches) {
                for (const auto& r : rig.last_batch()) {
                    EXPECT_EQ(r.source_hash, hash_at(static_cast<std::size_t>(r.block_idx)))
                        << parser << " " << round << " request " << r.block_idx;
                }
            }
            const auto keys = slot_keys(rig.coord);
            ASSERT_EQ(keys.size(), doc.blocks.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                EXPECT_EQ(keys[i], hash_at(i)) << parser << " " << round << " slot " << i;
            }
        }
    }
}

TEST(CompileCoordinator, EditsRefreshTheKeptBlocksInDocumentOrderAndCountTheirHits) {
    Rig rig;
    std::vector<std::string> texts = {"甲段", "乙段", "丙段", "丁段"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const auto first = slot_keys(rig.coord);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(rig.coord.cache().keys(), first);
    // Each pass looks every kept block up in document order (the older
    // entries go first in the recency order), then the edited one is
    // compiled and stored last; the second edit builds on the first.
    rig.coord.cache().reset_stats();
    texts[1] += "改";
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const auto second = slot_keys(rig.coord);
    EXPECT_EQ(rig.coord.cache().keys(),
              (std::vector<std::string>{first[1], first[0], first[2], first[3], second[1]}));
    EXPECT_EQ(rig.coord.cache().stats(), (kelvara_ide::core::BlockCacheStats{3, 1, 0, 1}));
    texts[3] += "改";
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const auto third = slot_keys(rig.coord);
    EXPECT_EQ(rig.coord.cache().keys(), (std::vector<std::string>{first[1], first[3], first[0],
                                                                  second[1], first[2], third[3]}));
    EXPECT_EQ(rig.coord.cache().stats(), (kelvara_ide::core::BlockCacheStats{6, 2, 0, 2}));
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{3}));
}

// The recency order and the counters a pass leaves, by the rule the cache
// keeps: every block looked up in document order (a hit goes to the most
// recent end), then each record asked for stored in the order asked (a
// repeat of a block asked twice shares the one stored first).
struct LookupRule {
    std::vector<std::string> order;
    kelvara_ide::core::BlockCacheStats stats;

    void use(const std::string& key) {
        order.erase(std::find(order.begin(), order.end(), key));
        order.push_back(key);
    }
    void pass(const std::vector<std::string>& blocks, const std::vector<std::string>& asked) {
        for (const auto& key : blocks) {
            if (std::find(order.begin(), order.end(), key) != order.end()) {
                use(key);
                ++stats.hits;
            } else {
                ++stats.misses;
            }
        }
        std::set<std::string> stored;
        for (const auto& key : asked) {
            if (!stored.insert(key).second) continue;
            if (std::find(order.begin(), order.end(), key) != order.end()) {
                use(key);
            } else {
                order.push_back(key);
            }
            ++stats.puts;
        }
    }
};

TEST(CompileCoordinator, EachPassLeavesTheCacheOrderOfLookupsBlockByBlock) {
    // Repeats on either side of the edits, and between passes an entry
    // replaced, one used elsewhere and the coldest evicted, so that the
    // kept blocks' renewal stops inside a stretch.
    const std::vector<std::vector<std::string>> rounds = {
        {"甲段", "乙段", "丙段", "甲段", "丁段", "戊段"},
        {"甲段", "乙段", "丙段改", "甲段", "丁段", "戊段"},
        {"甲段", "乙段", "丙段改", "新段", "甲段", "丁段", "戊段"},
        {"甲段", "乙段", "甲段", "丁段", "戊段"},
        {"开头", "甲段", "乙段", "甲段", "丁段", "戊段", "结尾"},
        {"开头", "甲段", "乙段", "甲段", "丁段", "戊段", "结尾改"},
        {"开头", "甲段", "乙段改", "甲段", "丁段", "戊段", "结尾改"},
    };
    for (const bool beside : {false, true}) {
        Rig rig;
        rig.manual();
        if (beside) rig.coord.set_off_thread_from_bytes(1);
        LookupRule rule;
        for (std::size_t round = 0; round < rounds.size(); ++round) {
            const std::string what =
                (beside ? "beside, round " : "here, round ") + std::to_string(round);
            auto& cache = rig.coord.cache();
            rule.order = cache.keys();
            rule.stats = {};
            cache.reset_stats();
            rig.text = markdown_paragraphs(rounds[round]);
            const auto batches = rig.batches.count();
            if (beside && round > 0) {
                // Only a scheduled pass plans on the helper (and in place).
                rig.coord.schedule();
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !rig.coord.is_planning() &&
                               (rig.batches.count() > batches || !rig.coord.is_busy());
                    },
                    5000))
                    << what;
            } else {
                rig.coord.kick_now();
            }
            std::vector<std::string> asked;
            if (rig.batches.count() > batches) {
                for (const auto& r : rig.last_batch()) asked.push_back(r.source_hash);
                rig.deliver(rig.last_batch());
            }
            ASSERT_FALSE(rig.coord.is_busy()) << what;
            const auto blocks = slot_keys(rig.coord);
            ASSERT_EQ(blocks.size(), rounds[round].size()) << what;
            rule.pass(blocks, asked);
            EXPECT_EQ(cache.keys(), rule.order) << what;
            EXPECT_EQ(cache.stats(), rule.stats) << what;
            // Every slot holds what the cache holds under its key.
            for (const auto& slot : rig.coord.compiled_blocks()) {
                CompileCoordinator::Cache::Handle unused;
                EXPECT_EQ(cache.peek(slot->source_hash.str(), unused), slot) << what;
            }
            const auto& slots = rig.coord.compiled_blocks();
            switch (round) {
                case 1:
                    cache.put(std::make_shared<const CachedBlock>(*slots[4]));
                    break;
                case 2:
                    (void)cache.get(blocks[1]);
                    break;
                case 3:
                    cache.set_max_entries(static_cast<std::int64_t>(cache.size()) - 2);
                    break;
                default:
                    break;
            }
        }
    }
}

TEST(CompileCoordinator, AnEntryEvictedBetweenPassesIsCompiledAgain) {
    Rig rig;
    std::vector<std::string> texts = {"甲段", "乙段", "丙段", "丁段"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const auto first = slot_keys(rig.coord);
    // The two coldest entries leave; the others are still found.
    rig.coord.cache().set_max_entries(2);
    texts[3] += "改";
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0, 1, 3}));
    const auto& slots = rig.coord.compiled_blocks();
    ASSERT_EQ(slots.size(), 4u);
    for (const auto& slot : slots) ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot_keys(rig.coord)[0], first[0]);
    EXPECT_EQ(slot_keys(rig.coord)[2], first[2]);
    EXPECT_NE(slot_keys(rig.coord)[3], first[3]);
}

TEST(CompileCoordinator, AnEditKeepsTheRecordsOfTheBlocksItLeftAloneAndTakesAReplacedOne) {
    Rig rig;
    std::vector<std::string> texts = {"甲段", "乙段", "丙段", "丁段", "戊段"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    const std::vector<CachedBlockPtr> before = rig.coord.compiled_blocks();
    ASSERT_EQ(before.size(), 5u);
    // The fourth block's entry is replaced by an equal record of its own
    // between the passes: the slot then holds what the cache holds.
    auto replacement = std::make_shared<const CachedBlock>(*before[3]);
    rig.coord.cache().put(replacement);
    // One paragraph edited and one added after it: the blocks after them
    // move by one place.
    texts[1] += "改";
    texts.insert(texts.begin() + 2, "新段");
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{1, 2}));
    const auto& after = rig.coord.compiled_blocks();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[3], before[2]);
    EXPECT_EQ(after[4], replacement);
    EXPECT_EQ(after[5], before[4]);
    // Renewed in document order, as lookups block by block would.
    rig.coord.kick_now();
    const auto keys = rig.coord.cache().keys();
    ASSERT_EQ(keys.size(), 7u) << "the edited paragraph's old entry stays, coldest";
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()), slot_keys(rig.coord));
    for (std::size_t i = 0; i < after.size(); ++i) {
        CompileCoordinator::Cache::Handle unused;
        EXPECT_EQ(rig.coord.cache().peek(after[i]->source_hash.str(), unused), after[i]) << i;
    }
}

TEST(CompileCoordinator, TwoIdenticalParagraphsShareAnEntryAndItsRecord) {
    Rig rig;
    rig.text = markdown_paragraphs({"同样的话", "同样的话"});
    rig.coord.kick_now();
    EXPECT_EQ(rig.coord.cache().size(), 1u);
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1) << "the second pass is all hits";
    const auto& slots = rig.coord.compiled_blocks();
    ASSERT_EQ(slots.size(), 2u);
    const auto cached = rig.coord.cache().get(slots[0]->source_hash.str());
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(slots[0], cached) << "the first slot holds the cached record itself";
    EXPECT_EQ(slots[1], cached) << "so does the repeat: nothing is copied for it";
    EXPECT_EQ(slots[1]->ir.get(), slots[0]->ir.get());
    // Each slot keeps its own parsed block.
    ASSERT_EQ(rig.coord.doc()->blocks.size(), 2u);
    EXPECT_NE(rig.coord.doc()->blocks[0].get(), rig.coord.doc()->blocks[1].get());
    EXPECT_EQ(rig.coord.cache().size(), 1u);
    EXPECT_EQ(cached->ir.get(), slots[0]->ir.get()) << "the cache keeps its record unchanged";
}

TEST(CompileCoordinator, ARepeatReparsedBesideAnEditKeepsTheSharedRecord) {
    Rig rig;
    std::vector<std::string> texts = {"同样的话", "一", "二", "同样的话", "三", "四", "同样的话"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    rig.coord.kick_now();
    const auto before = rig.coord.compiled_blocks();
    ASSERT_EQ(before.size(), 7u);
    for (const std::size_t edited : {std::size_t{4}, std::size_t{2}}) {
        texts[edited] += "改";
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        const auto& after = rig.coord.compiled_blocks();
        ASSERT_EQ(after.size(), 7u);
        for (const std::size_t repeat : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
            EXPECT_EQ(after[repeat], before[repeat]) << edited << " " << repeat;
        }
        EXPECT_EQ(after[3], after[0]);
        EXPECT_EQ(after[6], after[0]);
    }
}

TEST(CompileCoordinator, RepeatsCompiledInOneBatchNeedNoCopyOnTheNextPass) {
    // The first edit after a document is opened must not pay for the
    // repeats its first batch compiled: every repeat's slot already holds a
    // record the next pass can keep.
    Rig rig;
    std::vector<std::string> texts = {"同样的话", "一", "同样的话", "二", "同样的话"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1);
    const auto first = rig.coord.compiled_blocks();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(rig.coord.cache().size(), 3u);
    const auto cached = rig.coord.cache().get(first[0]->source_hash.str());
    EXPECT_EQ(first[0], cached) << "the first of the repeats is the record the cache keeps";
    for (const std::size_t repeat : {std::size_t{2}, std::size_t{4}}) {
        EXPECT_EQ(first[repeat], cached) << "repeat " << repeat << " shares the cached record";
    }

    texts[1] += "改";
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{1}));
    const auto& after = rig.coord.compiled_blocks();
    ASSERT_EQ(after.size(), 5u);
    for (const std::size_t kept :
         {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
        EXPECT_EQ(after[kept], first[kept]) << "slot " << kept << " keeps its record";
    }
}

TEST(CompileCoordinator, OnlyApplicableOverridesSaltTheKeyAndReachTheWorker) {
    Rig rig;
    rig.manual();
    rig.text = markdown_paragraphs({"你好", "世界", "再见"});
    rig.overrides = {
        pinyin_override("stale", {0, 0}, OverrideStatus::active, AnchorState::stale),
        pinyin_override("lost", {1, 0}, OverrideStatus::active, AnchorState::lost),
        pinyin_override("revoked", {1, 0}, OverrideStatus::revoked),
        pinyin_override("A", {2, 0}),
        pinyin_override("B", {2, 1}),
    };
    rig.coord.kick_now();
    const auto b = rig.batch(0);
    ASSERT_EQ(b.size(), 3u);
    const auto hash = [&](std::size_t i) {
        return kelvara::pipeline::block_hash(*rig.coord.doc()->blocks[i], "cn_current",
                                             shared_pipeline()->fingerprint());
    };
    ASSERT_TRUE(b[0].overrides);
    ASSERT_EQ(b[0].overrides->size(), 1u);
    EXPECT_EQ(b[0].overrides->front().override_id, "stale");
    EXPECT_EQ(b[0].overrides->front().block_path, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(b[0].source_hash.rfind(hash(0) + "|stale:", 0), 0u);
    EXPECT_TRUE(!b[1].overrides || b[1].overrides->empty());
    EXPECT_EQ(b[1].source_hash, hash(1)) << "lost and revoked overrides do not salt";
    ASSERT_TRUE(b[2].overrides);
    ASSERT_EQ(b[2].overrides->size(), 2u);
    EXPECT_EQ(b[2].overrides->at(1).block_path, (std::vector<std::int64_t>{0, 1}));
    const auto a_at = b[2].source_hash.find("|A:");
    const auto b_at = b[2].source_hash.find("|B:");
    EXPECT_EQ(a_at, hash(2).size());
    EXPECT_EQ(b_at, a_at + 3 + 64);
}

TEST(CompileCoordinator, ChangingAnOverridesPayloadUnderTheSameIdRecompilesItsBlock) {
    Rig rig;
    rig.text = markdown_paragraphs({"你好", "世界"});
    rig.overrides = {pinyin_override("A", {0, 0})};
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1);
    rig.coord.kick_now();
    EXPECT_EQ(rig.batches.count(), 1) << "nothing changed, nothing compiles";

    rig.overrides[0].payload["reading"] = "ni2";
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0}));
}

TEST(CompileCoordinator, AnActiveDocumentScopedOverrideRekeysEveryBlock) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲", "乙", "丙"});
    rig.coord.kick_now();
    auto scoped = pinyin_override("doc", {});
    scoped.payload["scope"] = "document";
    rig.overrides = {scoped};
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0, 1, 2}));
}

// A document-wide reading acts on every matching surface, wherever its
// anchor stands: re-anchoring it elsewhere recompiles nothing, a new reading
// recompiles every block.
TEST(CompileCoordinator, ADocumentScopedOverrideRekeysByWhatItDoesNotWhereItStands) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲", "乙", "丙"});
    auto scoped = pinyin_override("doc", {0, 0});
    scoped.payload["scope"] = "document";
    rig.overrides = {scoped, pinyin_override("own", {1, 0})};
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1);

    rig.overrides[0].block_path = {2, 0};
    rig.overrides[0].anchor_state = AnchorState::stale;
    rig.coord.kick_now();
    EXPECT_EQ(rig.batches.count(), 1) << "moved, same reading: every block from the cache";

    rig.overrides[0].payload["reading"] = "jia3";
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0, 1, 2}));

    // A block's own override still keys by its place.
    rig.overrides[1].block_path = {1, 1};
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 3);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{1}));
}

TEST(CompileCoordinator, AllHitsPublishAtOnceWithoutABatch) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲", "乙"});
    rig.coord.kick_now();
    ASSERT_EQ(rig.started.count(), 1);
    ASSERT_EQ(rig.finished.count(), 1);
    rig.coord.kick_now();
    EXPECT_EQ(rig.batches.count(), 1);
    EXPECT_EQ(rig.started.count(), 1);
    EXPECT_EQ(rig.finished.count(), 1) << "no compile was active";
    EXPECT_EQ(rig.ready.count(), 2);
    EXPECT_FALSE(rig.coord.is_busy());
}

TEST(CompileCoordinator, ADocumentWithoutBlocksIsReadyAtOnce) {
    Rig rig;
    rig.text = "";
    rig.coord.kick_now();
    ASSERT_NE(rig.coord.doc(), nullptr);
    EXPECT_TRUE(rig.coord.compiled_blocks().empty());
    EXPECT_TRUE(rig.coord.block_reanchor().empty());
    EXPECT_EQ(rig.batches.count(), 0);
    EXPECT_EQ(rig.ready.count(), 1);
    EXPECT_EQ(rig.coord.cache().max_entries(), 1024);
}

TEST(CompileCoordinator, TwoThousandBlocksRaiseTheCacheCapacityTo3024) {
    Rig rig;
    rig.manual();
    rig.parser = "plain";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "行" + std::to_string(i) + "\n";
    rig.text = text;
    rig.coord.kick_now();
    EXPECT_EQ(rig.coord.doc()->blocks.size(), 2000u);
    EXPECT_EQ(rig.coord.compiled_blocks().size(), 2000u);
    EXPECT_EQ(rig.coord.cache().max_entries(), 3024);
}

TEST(CompileCoordinator, ScheduleDebouncesToOnePassAfterTheLastCall) {
    // Three calls, each made once the debounce has run down by a tenth since
    // the one before, read off its timer: every call starts it afresh. A
    // stall of the whole debounce inside a gap lets the pass come early, as
    // it should; those calls prove nothing and are made again on a fresh rig.
    std::unique_ptr<Rig> fresh;
    std::int64_t serial = 0;
    QElapsedTimer since_last;
    bool clean = false;
    for (int attempt = 0; attempt < 5 && !clean; ++attempt) {
        fresh = std::make_unique<Rig>();
        fresh->text = markdown_paragraphs({"甲"});
        serial = fresh->coord.serial();
        const int debounce_ms = fresh->coord.debounce_ms();
        const QTimer* debounce = nullptr;
        clean = true;
        for (int i = 0; i < 3 && clean; ++i) {
            if (i > 0) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        return !debounce->isActive() ||
                               debounce->remainingTime() <= debounce_ms - debounce_ms / 10;
                    },
                    10000));
                clean = fresh->batches.isEmpty();
                if (!clean) break;
            }
            since_last.start();
            fresh->coord.schedule();
            if (debounce == nullptr)
                debounce = kelvara_test::armed_debounce(fresh->coord, debounce_ms);
            ASSERT_NE(debounce, nullptr);
            // Restarted by this call: the full debounce lies ahead of it.
            EXPECT_GE(debounce->remainingTime(), debounce_ms - since_last.elapsed() - 1) << i;
        }
    }
    ASSERT_TRUE(clean) << "every run of calls met a stall of the whole debounce";
    Rig& rig = *fresh;
    EXPECT_EQ(rig.batches.count(), 0) << "no pass while the calls come";
    EXPECT_TRUE(rig.coord.is_busy());
    EXPECT_EQ(rig.coord.serial(), serial + 3);
    ASSERT_TRUE(rig.ready.wait(10000));
    // Qt's default coarse timers may fire up to 5 % early.
    EXPECT_GE(since_last.elapsed(), 285);
    // Not armed, not planning, no batch tracked: no other pass can follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.coord.is_busy(); }, 10000));
    EXPECT_FALSE(kelvara_test::has_armed_timer(rig.coord));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.ready.count(), 1);
    EXPECT_EQ(rig.batches.count(), 1);
}

TEST(CompileCoordinator, FlushRunsOnlyAPendingPass) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲"});
    rig.coord.flush();
    EXPECT_EQ(rig.ready.count(), 0);
    EXPECT_EQ(rig.coord.serial(), 0);
    rig.coord.schedule();
    rig.coord.flush();
    EXPECT_EQ(rig.ready.count(), 1);
    EXPECT_FALSE(rig.coord.is_busy());
    EXPECT_FALSE(kelvara_test::has_armed_timer(rig.coord)) << "the timer was stopped";
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.ready.count(), 1);
}

TEST(CompileCoordinator, ASupersededBatchIsIgnoredAndOneCompileFramesTheSequence) {
    Rig rig;
    rig.manual();
    rig.text = markdown_paragraphs({"甲", "乙"});
    rig.coord.kick_now();
    const auto first = rig.batch(0);
    rig.text = markdown_paragraphs({"甲", "乙", "丙"});
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    const auto second = rig.batch(1);
    EXPECT_GT(second.front().serial, first.front().serial);
    EXPECT_EQ(rig.worker.cancel_mark(), second.front().serial - 1);

    rig.deliver(first);
    for (const auto& slot : rig.coord.compiled_blocks()) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(rig.coord.cache().size(), 0u) << "stale results are not cached";
    EXPECT_EQ(rig.ready.count(), 0);
    EXPECT_TRUE(rig.coord.is_compiling());

    rig.deliver(second);
    EXPECT_EQ(rig.ready.count(), 1);
    EXPECT_EQ(rig.started.count(), 1);
    EXPECT_EQ(rig.finished.count(), 1);
    ASSERT_EQ(rig.coord.compiled_blocks().size(), 3u);
    for (const auto& slot : rig.coord.compiled_blocks()) EXPECT_NE(slot, nullptr);
}

TEST(CompileCoordinator, ResetWhileABatchRunsDropsItsResultsAndKeepsTheCache) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲"});
    rig.coord.kick_now();
    const auto cached = rig.coord.cache().size();
    ASSERT_EQ(cached, 1u);
    rig.manual();
    rig.text = markdown_paragraphs({"甲", "乙"});
    rig.coord.kick_now();
    const auto pending = rig.last_batch();
    ASSERT_EQ(rig.started.count(), 2);
    rig.coord.reset();
    EXPECT_EQ(rig.finished.count(), 2);
    EXPECT_EQ(rig.coord.doc(), nullptr);
    EXPECT_TRUE(rig.coord.compiled_blocks().empty());
    EXPECT_TRUE(rig.coord.block_reanchor().empty());
    EXPECT_EQ(rig.worker.cancel_mark(), rig.coord.serial());
    rig.deliver(pending);
    EXPECT_TRUE(rig.coord.compiled_blocks().empty());
    EXPECT_EQ(rig.coord.cache().size(), cached);
    EXPECT_EQ(rig.ready.count(), 1);
    rig.coord.reset();
    EXPECT_EQ(rig.finished.count(), 2) << "an idle reset emits nothing";
}

TEST(CompileCoordinator, ReleaseClearsEachTimeAndStopsListeningOnce) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲"});
    rig.coord.kick_now();
    ASSERT_EQ(rig.coord.cache().size(), 1u);
    const auto request = rig.batch(0).front();
    rig.coord.release();
    EXPECT_TRUE(rig.coord.is_released());
    EXPECT_EQ(rig.coord.cache().size(), 0u);
    Q_EMIT rig.worker.block_compiled(Rig::compiled(request));
    Q_EMIT rig.worker.batch_done(request.serial);
    EXPECT_EQ(rig.coord.cache().size(), 0u);
    EXPECT_EQ(rig.ready.count(), 1);
    rig.coord.cache().put(rig.coord.cache().get("nothing"));
    auto record = std::make_shared<CachedBlock>();
    record->source_hash = kelvara_ide::core::CacheKey("k");
    rig.coord.cache().put(record);
    rig.coord.release();
    EXPECT_EQ(rig.coord.cache().size(), 0u);
}

TEST(CompileCoordinator, AFallbackFillsItsSlotButIsNeverCached) {
    Rig rig;
    rig.manual();
    rig.text = markdown_paragraphs({"甲"});
    rig.coord.kick_now();
    const auto b = rig.batch(0);
    Q_EMIT rig.worker.block_compiled(Rig::compiled(b.front(), /*fallback=*/true));
    Q_EMIT rig.worker.batch_done(b.front().serial);
    ASSERT_EQ(rig.ready.count(), 1);
    EXPECT_NE(rig.coord.compiled_blocks()[0], nullptr);
    EXPECT_EQ(rig.coord.cache().size(), 0u);
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 2);
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0}));
}

TEST(CompileCoordinator, AResultOutsideTheSlotsWritesNoSlot) {
    Rig rig;
    rig.manual();
    rig.text = markdown_paragraphs({"甲"});
    rig.coord.kick_now();
    auto request = rig.batch(0).front();
    request.block_idx = 7;
    Q_EMIT rig.worker.block_compiled(Rig::compiled(request));
    EXPECT_EQ(rig.coord.compiled_blocks()[0], nullptr);
    EXPECT_EQ(rig.coord.compiled_blocks().size(), 1u);
}

TEST(CompileCoordinator, SetPipelineEmptiesTheCacheAndTheNextPassSendsEverything) {
    Rig rig;
    rig.text = markdown_paragraphs({"甲", "乙"});
    rig.coord.kick_now();
    ASSERT_EQ(rig.coord.cache().size(), 2u);
    rig.coord.set_pipeline(shared_pipeline());
    EXPECT_EQ(rig.coord.cache().size(), 0u);
    rig.coord.kick_now();
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0, 1}));
}

TEST(CompileCoordinator, VerdictsFillTheirSlotAndCacheHitsCarryNone) {
    Rig rig;
    rig.text = markdown_paragraphs({"你好", "世界"});
    rig.overrides = {pinyin_override("A", {0, 0})};
    rig.coord.kick_now();
    const auto& verdicts = rig.coord.block_reanchor();
    ASSERT_EQ(verdicts.size(), 2u);
    ASSERT_TRUE(verdicts[0].has_value());
    EXPECT_EQ(verdicts[0]->size(), 1u);
    EXPECT_FALSE(verdicts[1].has_value());
    rig.coord.kick_now();
    EXPECT_FALSE(rig.coord.block_reanchor()[0].has_value()) << "a hit replays no verdict";
}

TEST(CompileCoordinator, ParsedTreesOfThePreviousSlotsAreOfferedToTheNextBatch) {
    Rig rig;
    rig.text = markdown_paragraphs({"```graphic\n<svg><circle r=\"2\"/></svg>\n```", "文字"});
    rig.coord.kick_now();
    const auto& slots = rig.coord.compiled_blocks();
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_FALSE(slots[0]->tree_subcache->empty()) << "the figure's tree was kept";
    const auto formula_trees = *slots[0]->tree_subcache;
    rig.manual();
    rig.text = markdown_paragraphs({"```graphic\n<svg><circle r=\"2\"/></svg>\n```", "改过的文字"});
    rig.coord.kick_now();
    const auto batch = rig.last_batch();
    ASSERT_EQ(batch.size(), 1u);
    const auto& pool = *batch[0].tree_subcache_in;
    for (const auto& [key, tree] : formula_trees) {
        const auto found = pool.find(key);
        ASSERT_NE(found, pool.end());
        EXPECT_EQ(found->second.get(), tree.get()) << "the very tree, shared";
    }
}

// A compile worker on a thread of its own, which ends (and frees the worker)
// when this goes.
struct WorkerOnThread {
    QThread thread;
    CompileWorker* worker = new CompileWorker(shared_pipeline());
    WorkerOnThread() {
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
    }
    WorkerOnThread(const WorkerOnThread&) = delete;
    WorkerOnThread& operator=(const WorkerOnThread&) = delete;
    ~WorkerOnThread() {
        thread.quit();
        thread.wait();
    }
};

// Every slot holds the block of its text, in order.
void expect_slots_hold(const CompileCoordinator& coord, const std::vector<std::string>& texts) {
    const auto& slots = coord.compiled_blocks();
    ASSERT_EQ(slots.size(), texts.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_NE(slots[i], nullptr) << i;
        EXPECT_EQ(kelvara::pipeline::block_surface(*slots[i]->ir), texts[i]) << i;
    }
}

// The worker on its own thread, the coordinator on this one: passes that
// supersede running batches end with every slot filled from the last text.
TEST(CompileCoordinator, AWorkerOnItsOwnThreadServesSupersedingPasses) {
    WorkerOnThread on_thread;
    CompileWorker* worker = on_thread.worker;

    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) texts.push_back("并行第" + std::to_string(i) + "段，还有一些字。");
    std::string text = markdown_paragraphs(texts);
    CompileCoordinator coord(worker, DEFAULT_DEBOUNCE_MS, [&] {
        return CompileInputs{text, 0, {}, "markdown", shared_pipeline()};
    });
    QSignalSpy ready(&coord, &CompileCoordinator::ready_to_publish);
    QSignalSpy started(&coord, &CompileCoordinator::compile_started);
    QSignalSpy finished(&coord, &CompileCoordinator::compile_finished);
    for (int round = 0; round < 5; ++round) {
        texts[static_cast<std::size_t>(round * 3)] = "改动" + std::to_string(round);
        text = markdown_paragraphs(texts);
        coord.kick_now();
    }
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(ready.count(), 1) << "only the last pass publishes";
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    expect_slots_hold(coord, texts);
    coord.release();
}

// A text of one paragraph repeated: every repeat takes the record of the
// first from the cache, and the record its own result brought is dropped
// with the result after the slot. Those records, like the engine's results,
// are freed by the release helper, not by this (the GUI) thread: a long
// repeated text freed most of a second of them here while it opened.
TEST(CompileCoordinator, RecordsThatRepeatsDropAreFreedOnTheReleaseHelper) {
    WorkerOnThread on_thread;
    constexpr std::size_t REPEATS = 24;
    const std::vector<std::string> texts(REPEATS, "重复的一段文字，还有几个字。");
    const std::string text = markdown_paragraphs(texts);
    CompileCoordinator coord(on_thread.worker, DEFAULT_DEBOUNCE_MS, [&] {
        return CompileInputs{text, 0, {}, "markdown", shared_pipeline()};
    });
    QSignalSpy ready(&coord, &CompileCoordinator::ready_to_publish);
    const std::uint64_t handed_before = kelvara_ide::core::released_count();
    coord.kick_now();
    ASSERT_TRUE(ready.wait(60000));
    QCoreApplication::processEvents();
    expect_slots_hold(coord, texts);
    const auto& slots = coord.compiled_blocks();
    for (const auto& slot : slots) EXPECT_EQ(slot.get(), slots.front().get()) << "one record";
    // One engine result per block, and one record per repeat.
    EXPECT_GE(kelvara_ide::core::released_count() - handed_before, 2 * REPEATS - 1);
    coord.release();
}

// After a pause in typing, an edit's one paragraph, for a worker on its own
// thread, is compiled in the pass itself, on this thread: no batch is sent.
// A longer batch, and any pass a command starts, still go to the worker.
TEST(CompileCoordinator, AnEditsTinyBatchCompilesInThePassAndALongerOneOnTheWorkersThread) {
    WorkerOnThread on_thread;
    QThread& thread = on_thread.thread;
    CompileWorker* worker = on_thread.worker;
    std::mutex lock;
    std::vector<QThread*> compiled_on;
    QObject::connect(
        worker, &CompileWorker::block_compiled, worker,
        [&](const CompileResult&) {
            const std::lock_guard guard(lock);
            compiled_on.push_back(QThread::currentThread());
        },
        Qt::DirectConnection);
    const auto threads_since = [&](std::size_t from) {
        const std::lock_guard guard(lock);
        return std::set<QThread*>(compiled_on.begin() + static_cast<std::ptrdiff_t>(from),
                                  compiled_on.end());
    };
    const auto compiled_count = [&] {
        const std::lock_guard guard(lock);
        return compiled_on.size();
    };

    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) texts.push_back("就地第" + std::to_string(i) + "段。");
    std::string text = markdown_paragraphs(texts);
    CompileCoordinator coord(worker, 5, [&] {
        return CompileInputs{text, 0, {}, "markdown", shared_pipeline()};
    });
    QSignalSpy ready(&coord, &CompileCoordinator::ready_to_publish);
    QSignalSpy batches(&coord, &CompileCoordinator::request_batch);
    coord.kick_now();
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(batches.count(), 1) << "the open's blocks went to the worker";

    // Typed: the debounce's pass compiles the paragraph where it runs.
    std::size_t from = compiled_count();
    texts[5] = "就地改动。";
    text = markdown_paragraphs(texts);
    coord.schedule();
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(batches.count(), 1) << "no batch sent";
    EXPECT_EQ(threads_since(from), std::set<QThread*>{QThread::currentThread()});
    EXPECT_FALSE(coord.is_busy());
    expect_slots_hold(coord, texts);

    // The same edit from a command: sent.
    from = compiled_count();
    texts[7] = "命令改动。";
    text = markdown_paragraphs(texts);
    coord.kick_now();
    EXPECT_EQ(batches.count(), 2);
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(threads_since(from), std::set<QThread*>{&thread});
    expect_slots_hold(coord, texts);

    // Three paragraphs typed: more than an edit's, sent.
    from = compiled_count();
    for (const std::size_t at : {1U, 6U, 10U}) texts[at] = "三处之" + std::to_string(at) + "。";
    text = markdown_paragraphs(texts);
    coord.schedule();
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(batches.count(), 3);
    EXPECT_EQ(threads_since(from), std::set<QThread*>{&thread});
    expect_slots_hold(coord, texts);
    coord.release();
}

// A batch crosses to the worker's thread as the very requests the pass
// built: a queued delivery that copied them, one by one on this thread,
// held a long document's open for tens of milliseconds.
TEST(CompileCoordinator, ABatchReachesTheWorkersThreadUncopied) {
    WorkerOnThread on_thread;
    QThread& thread = on_thread.thread;
    CompileWorker* worker = on_thread.worker;
    QObject on_worker_thread;
    on_worker_thread.moveToThread(&thread);

    // Longer than a screenful, so that the long batch's own handling runs.
    std::vector<std::string> texts;
    for (int i = 0; i < 80; ++i) texts.push_back("交接第" + std::to_string(i) + "段。");
    const std::string text = markdown_paragraphs(texts);
    CompileCoordinator coord(worker, DEFAULT_DEBOUNCE_MS, [&] {
        return CompileInputs{text, 0, {}, "markdown", shared_pipeline()};
    });
    struct Seen {
        const void* requests = nullptr;
        const void* first = nullptr;
        std::size_t size = 0;
        QThread* on = nullptr;
    };
    Seen sent;
    std::mutex lock;
    Seen received;
    QObject::connect(
        &coord, &CompileCoordinator::request_batch, &coord, [&](const CompileBatch& batch) {
            sent = {&batch.requests(), &batch.front(), batch.size(), QThread::currentThread()};
        });
    QObject::connect(
        &coord, &CompileCoordinator::request_batch, &on_worker_thread,
        [&](const CompileBatch& batch) {
            const std::lock_guard guard(lock);
            received = {&batch.requests(), &batch.front(), batch.size(), QThread::currentThread()};
        });
    QSignalSpy ready(&coord, &CompileCoordinator::ready_to_publish);
    coord.kick_now();
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_EQ(ready.count(), 1);
    // The worker's own delivery went first; this one may still be queued.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard guard(lock);
            return received.on != nullptr;
        },
        60000));
    {
        const std::lock_guard guard(lock);
        EXPECT_EQ(sent.on, QThread::currentThread());
        EXPECT_EQ(received.on, &thread) << "delivered on the worker's thread";
        ASSERT_EQ(sent.size, texts.size());
        EXPECT_EQ(received.size, sent.size);
        EXPECT_EQ(received.requests, sent.requests) << "the same vector";
        EXPECT_EQ(received.first, sent.first) << "the same requests";
    }
    const auto& slots = coord.compiled_blocks();
    ASSERT_EQ(slots.size(), texts.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_NE(slots[i], nullptr) << i;
        EXPECT_EQ(kelvara::pipeline::block_surface(*slots[i]->ir), texts[i]) << i;
    }
    coord.release();
}

}  // namespace

namespace {

// A long batch compiled by the worker's helper threads delivers its results
// in request order, the cursor's block first, each slot holding its own
// block's compile.
TEST(CompileCoordinator, AParallelBatchDeliversInRequestOrderCursorBlockFirst) {
    Rig rig;
    std::vector<std::string> texts;
    for (int i = 0; i < 80; ++i)
        texts.push_back("第" + std::to_string(i) + "段，长短不一" +
                        std::string(static_cast<std::size_t>(i % 7), 'a'));
    rig.text = markdown_paragraphs(texts);
    rig.cursor = 0;
    for (std::size_t i = 0; i < 40; ++i) {
        rig.cursor += static_cast<std::int64_t>(kelvara::core::cp_length(texts[i])) + 2;
    }
    std::vector<std::int64_t> delivered;
    QObject::connect(&rig.worker, &CompileWorker::block_compiled,
                     [&](const CompileResult& r) { delivered.push_back(r.block_idx); });
    rig.coord.kick_now();
    ASSERT_EQ(rig.ready.count(), 1);
    ASSERT_EQ(delivered.size(), texts.size());
    EXPECT_EQ(delivered.front(), 40);
    EXPECT_EQ(Rig::order(rig.batch(0)), delivered);
    EXPECT_EQ(delivered.back(), 79) << "the last block comes last";
    const auto& slots = rig.coord.compiled_blocks();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ASSERT_NE(slots[i], nullptr) << i;
        EXPECT_EQ(kelvara::pipeline::block_surface(*slots[i]->ir), texts[i]) << i;
    }
}

}  // namespace

namespace {

// The worker compacts on its own thread: a result it prepared fills its slot
// and the cache as it is, one it did not is compacted here, alike.
TEST(CompileCoordinator, APreparedResultIsTheSlotsRecordAndAnUnpreparedOneIsMadeHere) {
    Rig rig;
    rig.manual();
    rig.text = markdown_paragraphs(ten_paragraphs());
    rig.coord.kick_now();
    const CompileBatch batch = rig.batch(0);
    std::vector<const void*> prepared(batch.size(), nullptr);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        CompileResult result = Rig::compiled(batch[i]);
        if (i % 2 == 0) {
            result.prepared = CachedBlock::from_compiled(*result.compiled, result.source_hash);
            prepared[i] = result.prepared.get();
        }
        Q_EMIT rig.worker.block_compiled(result);
    }
    Q_EMIT rig.worker.batch_done(batch.front().serial);
    ASSERT_EQ(rig.ready.count(), 1);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto idx = static_cast<std::size_t>(batch[i].block_idx);
        const auto& slot = rig.coord.compiled_blocks()[idx];
        ASSERT_NE(slot, nullptr);
        if (prepared[i] != nullptr) {
            EXPECT_EQ(slot.get(), prepared[i]) << idx;
        }
        EXPECT_EQ(slot->source_hash.str(), batch[i].source_hash);
        CompileCoordinator::Cache::Handle handle;
        EXPECT_EQ(rig.coord.cache().peek(batch[i].source_hash, handle), slot) << "cached as it is";
        const auto made_here =
            CachedBlock::from_compiled(*Rig::compiled(batch[i]).compiled, batch[i].source_hash);
        EXPECT_EQ(slot->compact_blocks.size(), made_here->compact_blocks.size());
    }
    // The worker's own preparer makes the same records as the GUI thread.
    Rig threaded;
    threaded.text = rig.text;
    threaded.coord.kick_now();
    ASSERT_EQ(threaded.ready.count(), 1);
    for (std::size_t i = 0; i < threaded.coord.compiled_blocks().size(); ++i) {
        const auto& a = threaded.coord.compiled_blocks()[i];
        const auto& b = rig.coord.compiled_blocks()[i];
        EXPECT_EQ(a->source_hash.str(), b->source_hash.str());
        EXPECT_EQ(a->warnings.size(), b->warnings.size());
        ASSERT_EQ(a->compact_blocks.size(), b->compact_blocks.size());
    }
}

}  // namespace

namespace {

// ---- planning off the GUI thread ------------------------------------------------

// What a pass left behind, comparable across coordinators.
struct PassView {
    std::vector<std::string> block_texts;
    std::vector<std::string> slot_keys;
    std::vector<std::int64_t> requested;
    friend bool operator==(const PassView&, const PassView&) = default;
};

PassView view_of(const Rig& rig) {
    PassView out;
    for (const auto& block : rig.coord.doc()->blocks) {
        out.block_texts.push_back(block->span ? std::to_string(block->span->start()) + ":" +
                                                    std::to_string(block->span->end())
                                              : "-");
    }
    for (const auto& slot : rig.coord.compiled_blocks()) {
        out.slot_keys.push_back(slot ? slot->source_hash.str() : "(compiling)");
    }
    if (rig.batches.count() > 0) out.requested = Rig::order(rig.last_batch());
    return out;
}

TEST(OffThreadPlanning, TimedPassesPlannedOnTheHelperEqualThosePlannedHere) {
    for (const std::string parser : {"markdown", "plain"}) {
        Rig here;
        Rig there;
        there.coord.set_off_thread_from_bytes(1);
        auto texts = ten_paragraphs();
        for (Rig* rig : {&here, &there}) {
            rig->parser = parser;
            rig->text = markdown_paragraphs(texts);
            rig->coord.kick_now();
            ASSERT_TRUE(rig->ready.count() == 1 || rig->ready.wait(5000));
        }
        EXPECT_EQ(view_of(there), view_of(here)) << parser << ": kick_now plans here";
        for (int edit = 0; edit < 3; ++edit) {
            texts[static_cast<std::size_t>(edit * 3)] += "改";
            if (edit == 2) texts.erase(texts.begin() + 5);
            for (Rig* rig : {&here, &there}) {
                const int ready = static_cast<int>(rig->ready.count());
                rig->text = markdown_paragraphs(texts);
                rig->coord.schedule();
                ASSERT_TRUE(QTest::qWaitFor([&] { return rig->ready.count() > ready; }, 5000));
                EXPECT_FALSE(rig->coord.is_busy());
            }
            EXPECT_EQ(view_of(there), view_of(here)) << parser << " edit " << edit;
            EXPECT_EQ(there.coord.cache().stats(), here.coord.cache().stats()) << parser;
            EXPECT_EQ(there.batches.count(), here.batches.count()) << parser;
        }
    }
}

TEST(OffThreadPlanning, PassesPlannedHereOverTheListsSetAsideEqualThosePlannedOnTheHelper) {
    // A pass planned here writes its slots over lists set aside: those of
    // the pass before, or lists made while idle after a publish. Planned on
    // the helper every pass starts from fresh lists. Whatever the block
    // count does, both give the same slots, keys, requests and cache hits.
    struct Edit {
        const char* name;
        std::function<void(std::vector<std::string>&)> apply;
    };
    const std::vector<Edit> edits = {
        {"one block edited", [](auto& t) { t[4] += "改"; }},
        {"three blocks more",
         [](auto& t) {
             t.insert(t.begin() + 2, {"新一", "新二", "新三"});
         }},
        {"the first and the last edited",
         [](auto& t) {
             t.front() += "头";
             t.back() += "尾";
         }},
        {"down to one block", [](auto& t) { t = {t[3]}; }},
        {"twice as many blocks as ever",
         [](auto& t) {
             for (int i = 0; i < 26; ++i) t.push_back("又一段" + std::to_string(i));
         }},
        {"half of them gone", [](auto& t) { t.resize(t.size() / 2); }},
    };
    Rig here;
    Rig there;
    there.coord.set_off_thread_from_bytes(1);
    auto texts = ten_paragraphs();
    for (Rig* rig : {&here, &there}) {
        rig->text = markdown_paragraphs(texts);
        rig->coord.kick_now();
        ASSERT_TRUE(rig->ready.count() == 1 || rig->ready.wait(5000));
    }
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(texts);
        for (Rig* rig : {&here, &there}) {
            const int ready = static_cast<int>(rig->ready.count());
            rig->text = markdown_paragraphs(texts);
            rig->coord.schedule();
            ASSERT_TRUE(QTest::qWaitFor([&] { return rig->ready.count() > ready; }, 5000));
            // The idle event loop after the publish sets lists aside.
            QCoreApplication::processEvents();
        }
        const auto n = here.coord.doc()->blocks.size();
        ASSERT_EQ(n, texts.size());
        EXPECT_EQ(view_of(there), view_of(here));
        EXPECT_EQ(there.coord.cache().stats(), here.coord.cache().stats());
        EXPECT_EQ(there.batches.count(), here.batches.count());
        EXPECT_EQ(here.coord.compiled_blocks().size(), n);
        EXPECT_EQ(here.coord.block_reanchor().size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NE(here.coord.compiled_blocks()[i], nullptr) << i;
            EXPECT_FALSE(here.coord.block_reanchor()[i].has_value()) << i;
        }
    }
}

// A source long enough that its plan is still under way when the test looks.
std::string long_plain_text(const std::string& marker) {
    std::string out;
    for (int i = 0; i < 6000; ++i) out += "第" + std::to_string(i) + "行文字" + marker + "\n\n";
    return out;
}

TEST(OffThreadPlanning, TheLastPassStaysShownWhileTheNextPlansAndKickNowCommitsItFirst) {
    Rig rig;
    rig.manual();
    rig.parser = "plain";
    rig.coord.set_off_thread_from_bytes(1);
    rig.text = long_plain_text("");
    rig.coord.kick_now();
    ASSERT_EQ(rig.batches.count(), 1);
    rig.deliver(rig.last_batch());
    ASSERT_EQ(rig.ready.count(), 1);
    const auto shown = rig.coord.doc();
    const auto slots = rig.coord.compiled_blocks();

    rig.text = "开头" + long_plain_text("");
    rig.coord.schedule();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.coord.is_planning(); }, 5000));
    EXPECT_TRUE(rig.coord.is_busy());
    EXPECT_EQ(rig.coord.doc(), shown) << "the shown pass is untouched while the next plans";
    EXPECT_EQ(rig.coord.compiled_blocks(), slots);
    EXPECT_EQ(rig.batches.count(), 1) << "nothing is sent before the commit";

    // A pass asked for now commits the one under way, then runs here.
    rig.text = "开头" + long_plain_text("") + "结尾";
    rig.coord.kick_now();
    EXPECT_FALSE(rig.coord.is_planning());
    ASSERT_EQ(rig.batches.count(), 3);
    EXPECT_EQ(rig.batch(1).front().serial + 1, rig.batch(2).front().serial);
    EXPECT_EQ(rig.coord.doc()->blocks.size(), shown->blocks.size() + 1);
    EXPECT_EQ(Rig::order(rig.last_batch()),
              (std::vector<std::int64_t>{0, static_cast<std::int64_t>(shown->blocks.size())}))
        << "the first line (its batch never came back) and the new last line: the committed "
           "plan was built on";
    // The queued completion of the committed plan does nothing more: the
    // commit waited for the helper, which had posted it already.
    EXPECT_FALSE(kelvara_test::has_armed_timer(rig.coord));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rig.batches.count(), 3);
    rig.deliver(rig.last_batch());
    EXPECT_EQ(rig.ready.count(), 2);
    EXPECT_FALSE(rig.coord.is_busy());
}

// Planned on the helper while the last document is still shown, an edit
// leaves the blocks after it as they stood; the commit moves them in place
// once nothing but the replaced document holds them. A document someone kept
// is left as it was and gets copies instead, and a block that a request
// compiles is the moved one, not the one it replaced.
TEST(OffThreadPlanning, BlocksAfterAnEditMoveInPlaceAtTheCommitUnlessTheDocumentIsHeld) {
    for (const std::string parser : {"markdown", "plain"}) {
        Rig rig;
        rig.manual();
        rig.parser = parser;
        rig.coord.set_off_thread_from_bytes(1);
        auto texts = ten_paragraphs();
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        ASSERT_EQ(rig.batches.count(), 1);
        rig.deliver(rig.last_batch());
        // The spy keeps every request it saw, and with it each block.
        rig.batches.clear();
        // One edit planned on the helper, its batch answered.
        const auto edit = [&](const std::string& more) {
            texts[2] += more;
            rig.text = markdown_paragraphs(texts);
            rig.coord.schedule();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !rig.coord.is_planning() && rig.batches.count() == 1; }, 5000));
            rig.deliver(rig.last_batch());
        };
        const auto expect_full_parse = [&](const std::string& what) {
            const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
            const auto& doc = *rig.coord.doc();
            ASSERT_EQ(doc.blocks.size(), full.blocks.size()) << what;
            for (std::size_t i = 0; i < full.blocks.size(); ++i) {
                EXPECT_TRUE(*doc.blocks[i] == *full.blocks[i]) << what << " " << i;
            }
        };
        const auto objects_now = [&] {
            std::vector<const ir::Block*> out;
            for (const auto& block : rig.coord.doc()->blocks) out.push_back(block.get());
            return out;
        };
        auto objects = objects_now();
        for (int round = 0; round < 3; ++round) {
            edit("又改");
            const std::string what = parser + " edit " + std::to_string(round);
            expect_full_parse(what);
            EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{2})) << what;
            for (std::size_t i = 3; i < objects.size(); ++i) {
                EXPECT_EQ(rig.coord.doc()->blocks[i].get(), objects[i]) << what << ": block " << i;
            }
            rig.batches.clear();
        }

        // Kept by a caller: its blocks keep their spans, the next
        // document's are copies.
        auto kept = rig.coord.doc();
        std::vector<kelvara::core::Json> forms;
        for (const auto& block : kept->blocks) forms.push_back(to_dict(*block));
        edit("再改");
        expect_full_parse(parser + " kept");
        for (std::size_t i = 0; i < kept->blocks.size(); ++i) {
            EXPECT_EQ(to_dict(*kept->blocks[i]), forms[i]) << parser << ": kept block " << i;
        }
        for (std::size_t i = 3; i < kept->blocks.size(); ++i) {
            EXPECT_NE(rig.coord.doc()->blocks[i].get(), kept->blocks[i].get()) << parser << i;
        }
        kept.reset();
        rig.batches.clear();

        // Nothing cached: every block is requested, the moved ones as moved.
        objects = objects_now();
        rig.coord.cache().clear();
        edit("三改");
        expect_full_parse(parser + " uncached");
        const auto& doc = *rig.coord.doc();
        const CompileBatch batch = rig.last_batch();
        EXPECT_EQ(batch.size(), doc.blocks.size()) << parser;
        for (const auto& request : batch) {
            const auto at = static_cast<std::size_t>(request.block_idx);
            ASSERT_LT(at, doc.blocks.size());
            EXPECT_EQ(request.block.get(), doc.blocks[at].get()) << parser << " request " << at;
            if (at >= 3) {
                EXPECT_EQ(request.block.get(), objects[at]) << parser << " " << at;
            }
        }
    }
}

// An edit of a long document leaves the spans of the blocks after it to move
// once its snapshot is shown, not in the commit: the commit sends the edited
// block's request at once. Whoever reads the document first (its reader, the
// next pass, the idle turn after the show) finds every block as a full parse
// gives it, the later ones moved in place.
TEST(OffThreadPlanning, TheBlocksAfterAnEditOfALongDocumentMoveAfterTheCommit) {
    for (const std::string parser : {"markdown", "plain"}) {
        Rig rig;
        rig.manual();
        rig.parser = parser;
        rig.coord.set_off_thread_from_bytes(1);
        const std::string body = long_plain_text("");
        rig.text = body;
        rig.coord.kick_now();
        ASSERT_EQ(rig.batches.count(), 1);
        rig.deliver(rig.last_batch());
        // The spy keeps every request it saw, and with it each block.
        rig.batches.clear();
        const std::size_t n = rig.coord.doc()->blocks.size();
        ASSERT_GT(n, 5000U);
        const auto objects_now = [&] {
            std::vector<const ir::Block*> out;
            for (const auto& block : rig.coord.doc_unmoved()->blocks) out.push_back(block.get());
            return out;
        };
        const auto spans_now = [&] {
            std::vector<std::optional<kelvara::core::Span>> out;
            for (const auto& block : rig.coord.doc_unmoved()->blocks) out.push_back(block->span);
            return out;
        };
        const auto matches_full_parse = [&] {
            const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
            const auto& blocks = rig.coord.doc_unmoved()->blocks;
            if (blocks.size() != full.blocks.size()) return false;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (!(*blocks[i] == *full.blocks[i])) return false;
            }
            return true;
        };
        // Each edit types at the start of the text; `settle` says who reads
        // the document first once its batch is sent, and whether it is read.
        std::string head = "开头";
        bool settled = true;
        const auto edit = [&](const std::string& what, const std::function<void()>& settle,
                              bool read) {
            const auto objects = objects_now();
            const auto spans = spans_now();
            head += "又";
            rig.text = head + body;
            rig.coord.schedule();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !rig.coord.is_planning() && rig.batches.count() == 1; }, 5000))
                << what;
            EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0})) << what;
            // Sent before the later blocks moved: they still stand as before.
            const auto& unmoved = rig.coord.doc_unmoved()->blocks;
            ASSERT_EQ(unmoved.size(), n) << what;
            for (std::size_t i = 1; i < n; i += 997) {
                EXPECT_EQ(unmoved[i].get(), objects[i]) << what << ": block " << i;
                if (settled) {
                    EXPECT_EQ(unmoved[i]->span, spans[i]) << what << ": block " << i;
                }
            }
            settle();
            rig.batches.clear();
            settled = read;
            if (read) {
                EXPECT_TRUE(matches_full_parse()) << what;
            }
            for (std::size_t i = 1; i < n; ++i) {
                ASSERT_EQ(rig.coord.doc_unmoved()->blocks[i].get(), objects[i])
                    << what << ": block " << i << " moved in place";
            }
        };
        edit(
            parser + ": read",
            [&] {
                ASSERT_NE(rig.coord.doc(), nullptr);
                rig.deliver(rig.last_batch());
            },
            true);
        edit(
            parser + ": idle",
            [&] {
                rig.deliver(rig.last_batch());
                // Over a few turns of the event loop.
                rig.coord.set_idle_move_blocks(1000);
                rig.coord.move_later_blocks_when_idle();
                ASSERT_TRUE(QTest::qWaitFor([&] { return matches_full_parse(); }, 5000));
            },
            true);
        // The next edit plans before anything read this one's document.
        edit(
            parser + ": unread", [&] { rig.deliver(rig.last_batch()); }, false);
        edit(
            parser + ": after an unread one",
            [&] {
                rig.deliver(rig.last_batch());
                rig.coord.move_later_blocks();
            },
            true);
        EXPECT_EQ(rig.ready.count(), 5) << parser;
    }
}

// A document taken while the next pass plans is the one still shown: the
// commit leaves it as it was, whether the pass parsed before or after it was
// taken, and the new document holds moved copies.
TEST(OffThreadPlanning, ADocumentTakenWhileTheNextPassPlansIsLeftAsItWas) {
    for (const std::string parser : {"markdown", "plain"}) {
        Rig rig;
        rig.manual();
        rig.parser = parser;
        rig.coord.set_off_thread_from_bytes(1);
        rig.text = long_plain_text("");
        rig.coord.kick_now();
        ASSERT_EQ(rig.batches.count(), 1);
        rig.deliver(rig.last_batch());
        rig.batches.clear();

        rig.text = "开头" + long_plain_text("");
        rig.coord.schedule();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.coord.is_planning(); }, 5000));
        // Parsed beside, without a look at this thread's events: its
        // completion waits for them, so the commit cannot have come.
        ASSERT_TRUE(rig.coord.planned_beside(std::chrono::seconds(30)));
        ASSERT_TRUE(rig.coord.is_planning());
        const auto shown = rig.coord.doc();
        std::vector<std::optional<kelvara::core::Span>> spans;
        for (const auto& block : shown->blocks) spans.push_back(block->span);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !rig.coord.is_planning() && rig.batches.count() == 1; }, 5000));
        const auto& doc = *rig.coord.doc();
        ASSERT_NE(&doc, shown.get());
        ASSERT_EQ(doc.blocks.size(), shown->blocks.size()) << parser;
        for (std::size_t i = 0; i < shown->blocks.size(); ++i) {
            ASSERT_EQ(shown->blocks[i]->span, spans[i]) << parser << ": shown block " << i;
        }
        for (std::size_t i = 1; i < doc.blocks.size(); ++i) {
            ASSERT_NE(doc.blocks[i].get(), shown->blocks[i].get()) << parser << " " << i;
        }
        const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
        ASSERT_EQ(doc.blocks.size(), full.blocks.size());
        for (std::size_t i = 0; i < full.blocks.size(); ++i) {
            ASSERT_TRUE(*doc.blocks[i] == *full.blocks[i]) << parser << " " << i;
        }
    }
}

TEST(OffThreadPlanning, APassAskedForNowMayLeaveTheThreadWhenTheCallerAllowsIt) {
    Rig rig;
    rig.manual();
    rig.parser = "plain";
    rig.coord.set_off_thread_from_bytes(1);
    rig.text = long_plain_text("");
    // As a newly opened document is compiled: the call returns while the
    // pass plans beside this thread, and its batch follows the commit.
    rig.coord.kick_now(true);
    EXPECT_TRUE(rig.coord.is_planning());
    EXPECT_EQ(rig.batches.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.batches.count() == 1; }, 5000));
    EXPECT_FALSE(rig.coord.is_planning());
    rig.deliver(rig.last_batch());
    EXPECT_EQ(rig.ready.count(), 1);
    EXPECT_FALSE(rig.coord.is_busy());

    // Below the bound the pass runs here, as without the permission.
    rig.text += "结尾";
    rig.coord.set_off_thread_from_bytes(rig.text.size() + 1);
    rig.coord.kick_now(true);
    EXPECT_FALSE(rig.coord.is_planning());
    EXPECT_EQ(rig.batches.count(), 2);
}

// A pass that parses the whole source leaves the thread from a quarter
// megabyte on, far below the bound for edits; an edit of the same source,
// which reparses only its stretch, stays here.
TEST(OffThreadPlanning, AWholeSourceParseLeavesTheThreadFromAQuarterMegabyte) {
    std::string long_text;
    for (int i = 0; long_text.size() < FULL_PARSE_OFF_THREAD_BYTES; ++i) {
        long_text += "第" + std::to_string(i) + "行文字\n\n";
    }
    struct Case {
        const char* name;
        std::string text;
        bool leaves;
    };
    const std::vector<Case> cases = {
        {"a short source", "第一行\n\n第二行\n", false},
        {"just below the bound", long_text.substr(0, long_text.rfind("第")), false},
        {"at the bound", long_text, true},
    };
    ASSERT_LT(cases[1].text.size(), FULL_PARSE_OFF_THREAD_BYTES);
    ASSERT_GE(cases[2].text.size(), FULL_PARSE_OFF_THREAD_BYTES);
    ASSERT_LT(FULL_PARSE_OFF_THREAD_BYTES, DEFAULT_OFF_THREAD_BYTES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.manual();
        rig.parser = "plain";
        rig.text = c.text;
        // As a newly opened document is compiled.
        rig.coord.kick_now(true);
        EXPECT_EQ(rig.coord.is_planning(), c.leaves);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.batches.count() == 1; }, 5000));
        rig.deliver(rig.last_batch());
        ASSERT_EQ(rig.ready.count(), 1);
        // An edit builds on that parse: planned here, its batch sent at once.
        rig.text += "结尾";
        rig.coord.kick_now(true);
        EXPECT_FALSE(rig.coord.is_planning());
        EXPECT_EQ(rig.batches.count(), 2);
        // A document put in its place is parsed whole again.
        rig.coord.reset_for_new_document();
        rig.coord.kick_now(true);
        EXPECT_EQ(rig.coord.is_planning(), c.leaves);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.batches.count() == 3; }, 5000));
    }
}

// A pass over `texts` that may leave the thread (it does for a rig whose
// threshold the text passes), waited for until it has published (its batch
// compiled by the worker).
void plan_beside(Rig& rig, const std::vector<std::string>& texts) {
    const int ready = static_cast<int>(rig.ready.count());
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.ready.count() > ready; }, 10000));
    ASSERT_FALSE(rig.coord.is_busy());
}

TEST(OffThreadPlanning, RandomEditsPlannedBesideEqualAPlanOfTheSameTextFromScratch) {
    // Each edit's pass on the helper keeps the last pass's per-block lists
    // and edits them where the blocks changed. After every edit its blocks,
    // keys and slots must be those of a coordinator that plans the same
    // text (and overrides) with nothing before it.
    struct Case {
        std::string parser;
        bool with_overrides;
    };
    for (const Case& c : {Case{"markdown", false}, Case{"plain", false}, Case{"markdown", true},
                          Case{"plain", true}}) {
        SCOPED_TRACE(c.parser + (c.with_overrides ? " with overrides" : ""));
        std::mt19937 random(c.with_overrides ? 20270101u : 7u);
        const auto below = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        std::vector<std::string> texts;
        for (int i = 0; i < 24; ++i) texts.push_back("第" + std::to_string(i) + "段你好");
        Rig beside;
        beside.parser = c.parser;
        beside.coord.set_off_thread_from_bytes(1);
        if (c.with_overrides) {
            beside.overrides = {pinyin_override("o1", {3}), pinyin_override("o2", {17}),
                                pinyin_override("o3", {0})};
            beside.overrides[2].payload["scope"] = "document";
        }
        beside.text = markdown_paragraphs(texts);
        beside.coord.kick_now();
        ASSERT_TRUE(beside.ready.count() == 1 || beside.ready.wait(10000));
        // The same edits planned on this thread, from the lists of the pass
        // before: the verdicts a pass keeps are told against it.
        Rig here;
        here.parser = beside.parser;
        here.overrides = beside.overrides;
        here.text = beside.text;
        here.coord.kick_now();
        ASSERT_EQ(here.ready.count(), 1);
        for (int edit = 0; edit < 16; ++edit) {
            SCOPED_TRACE("edit " + std::to_string(edit));
            const std::size_t at = below(texts.size());
            switch (below(6)) {
                case 0:
                case 1:
                    texts[at] += "改";
                    break;
                case 2:
                    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                 "新" + std::to_string(edit) + "段");
                    break;
                case 3:
                    if (texts.size() > 2)
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                case 4:
                    // Two blocks become one.
                    if (at + 1 < texts.size()) {
                        texts[at] += texts[at + 1];
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at + 1));
                    }
                    break;
                default:
                    // A stretch of three replaced by one.
                    if (at + 3 <= texts.size()) {
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                    texts.begin() + static_cast<std::ptrdiff_t>(at + 3));
                        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                     "换" + std::to_string(edit));
                    }
                    break;
            }
            ASSERT_NO_FATAL_FAILURE(plan_beside(beside, texts));
            ASSERT_NO_FATAL_FAILURE(plan_beside(here, texts));
            EXPECT_EQ(view_of(beside), view_of(here));
            Rig fresh;
            fresh.parser = c.parser;
            fresh.overrides = beside.overrides;
            fresh.text = beside.text;
            fresh.coord.kick_now();
            ASSERT_TRUE(fresh.ready.count() == 1 || fresh.ready.wait(10000));
            const PassView got = view_of(beside);
            const PassView want = view_of(fresh);
            EXPECT_EQ(got.block_texts, want.block_texts);
            EXPECT_EQ(got.slot_keys, want.slot_keys);
            const auto& slots = beside.coord.compiled_blocks();
            ASSERT_EQ(slots.size(), texts.size());
            ASSERT_EQ(beside.coord.doc()->blocks.size(), texts.size());
            ASSERT_EQ(beside.coord.block_reanchor().size(), texts.size());
            for (std::size_t i = 0; i < slots.size(); ++i) {
                ASSERT_NE(slots[i], nullptr) << i;
                EXPECT_EQ(slots[i]->compact_blocks.size(),
                          fresh.coord.compiled_blocks()[i]->compact_blocks.size())
                    << i;
                EXPECT_EQ(*beside.coord.doc()->blocks[i]->text, *fresh.coord.doc()->blocks[i]->text)
                    << i;
                EXPECT_EQ(beside.coord.block_reanchor()[i].has_value(),
                          here.coord.block_reanchor()[i].has_value())
                    << i;
            }
        }
    }
}

TEST(OffThreadPlanning, AnEditPlannedBesideKeepsTheRecordsItLeftAloneAndTakesAReplacedOne) {
    Rig rig;
    rig.coord.set_off_thread_from_bytes(1);
    std::vector<std::string> texts = {"甲段", "乙段", "丙段", "丁段", "戊段", "己段"};
    rig.text = markdown_paragraphs(texts);
    rig.coord.kick_now();
    ASSERT_TRUE(rig.ready.count() == 1 || rig.ready.wait(10000));
    const std::vector<CachedBlockPtr> before = rig.coord.compiled_blocks();
    ASSERT_EQ(before.size(), 6u);
    // The first block's entry, the coldest, leaves the cache and the
    // fourth's is replaced by an equal record between the passes: the
    // evicted block compiles again and the replaced one's slot then holds
    // what the cache holds.
    rig.coord.cache().set_max_entries(5);
    auto replacement = std::make_shared<const CachedBlock>(*before[3]);
    rig.coord.cache().put(replacement);
    texts[1] += "改";
    texts.insert(texts.begin() + 2, "新段");
    ASSERT_NO_FATAL_FAILURE(plan_beside(rig, texts));
    EXPECT_EQ(Rig::order(rig.last_batch()), (std::vector<std::int64_t>{0, 1, 2}));
    const auto& after = rig.coord.compiled_blocks();
    ASSERT_EQ(after.size(), 7u);
    ASSERT_NE(after[0], nullptr);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[0]->source_hash.str(), before[0]->source_hash.str());
    EXPECT_EQ(after[3], before[2]);
    EXPECT_EQ(after[4], replacement);
    EXPECT_EQ(after[5], before[4]);
    EXPECT_EQ(after[6], before[5]);
}

TEST(OffThreadPlanning, AnEditWhilePlanningIsPlannedAfterTheCommitAndResetDropsAPlan) {
    {
        Rig rig;
        rig.manual();
        rig.parser = "plain";
        rig.coord.set_off_thread_from_bytes(1);
        rig.text = long_plain_text("");
        rig.coord.kick_now();
        rig.deliver(rig.last_batch());
        rig.text = long_plain_text("甲");
        rig.coord.schedule();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.coord.is_planning(); }, 5000));
        rig.text = long_plain_text("乙");
        rig.coord.schedule();
        // The first plan commits and sends its batch; the second edit's pass
        // follows its own debounce and supersedes it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rig.batches.count() == 3 && !rig.coord.is_planning(); }, 10000));
        EXPECT_EQ(rig.batch(2).front().serial, rig.coord.serial());
        EXPECT_GT(rig.batch(2).front().serial, rig.batch(1).front().serial);
        rig.deliver(rig.batch(1));
        EXPECT_EQ(rig.ready.count(), 1) << "the superseded batch publishes nothing";
        rig.deliver(rig.batch(2));
        EXPECT_EQ(rig.ready.count(), 2);
        ASSERT_NE(rig.coord.compiled_blocks().front(), nullptr);
        // Nothing armed, planned or tracked: no further batch can come.
        EXPECT_FALSE(rig.coord.is_busy());
        EXPECT_FALSE(kelvara_test::has_armed_timer(rig.coord));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(rig.batches.count(), 3);
    }
    {
        Rig rig;
        rig.manual();
        rig.parser = "plain";
        rig.coord.set_off_thread_from_bytes(1);
        rig.text = long_plain_text("");
        rig.coord.kick_now();
        rig.text = long_plain_text("甲");
        rig.coord.schedule();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.coord.is_planning(); }, 5000));
        rig.coord.reset();
        EXPECT_FALSE(rig.coord.is_planning());
        EXPECT_FALSE(rig.coord.is_busy());
        EXPECT_EQ(rig.coord.doc(), nullptr);
        // The reset waited for the helper: its completion is queued already.
        EXPECT_FALSE(kelvara_test::has_armed_timer(rig.coord));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(rig.batches.count(), 1) << "the dropped plan sends nothing";
    }
}

}  // namespace

namespace {

// Whether `got` holds the blocks of `want`, each equal and with its span.
::testing::AssertionResult same_blocks(const std::vector<ir::BlockPtr>& got,
                                       const std::vector<ir::BlockPtr>& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " blocks where the full parse has " << want.size();
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (!(*got[i] == *want[i])) return ::testing::AssertionFailure() << "block " << i;
        if (got[i]->span != want[i]->span) {
            return ::testing::AssertionFailure() << "the span of block " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// The editor's change from `before` to `after` as one splice: the least
// byte stretch that differs.
kelvara_ide::domain::SourceChange told_change(const std::string& before, const std::string& after,
                                              std::uint64_t state) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    return {.stream = 7,
            .from = state,
            .to = state + 1,
            .splices = {{.at = prefix,
                         .removed = before.size() - suffix - prefix,
                         .inserted = after.substr(prefix, after.size() - suffix - prefix)}}};
}

// Edits told as the editor tells them, planned on the helper: the code
// points before each edit are read from the marks carried from edit to edit,
// and the commit makes the list from the replaced one. After every edit the
// document is the full parse of the text, spans included, and the blocks
// before the edit are the objects they were.
TEST(OffThreadPlanning, ToldEditsPlannedBesideGiveTheFullParseOfEachText) {
    for (const std::string parser : {"markdown", "plain"}) {
        SCOPED_TRACE(parser);
        std::mt19937 random(parser == "plain" ? 911u : 3571u);
        const auto below = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        Rig rig;
        rig.parser = parser;
        rig.coord.set_off_thread_from_bytes(1);
        // Every edit on the helper, however small.
        rig.coord.set_here_edit_bytes(0);
        std::vector<std::string> texts;
        for (int i = 0; i < 40; ++i) texts.push_back("第" + std::to_string(i) + "段𠀀文字é");
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        ASSERT_TRUE(rig.ready.count() == 1 || rig.ready.wait(10000));
        const std::vector<std::string> pieces = {"改", "x", "😀", "é", ""};
        std::uint64_t state = 0;
        for (int edit = 0; edit < 24; ++edit) {
            const std::string what = "edit " + std::to_string(edit);
            const std::size_t at = below(texts.size());
            switch (below(4)) {
                case 0:
                    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                 "新" + std::to_string(edit));
                    break;
                case 1:
                    if (texts.size() > 2) {
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    }
                    [[fallthrough]];
                default:
                    texts[at] =
                        pieces[below(pieces.size())] + texts[at] + pieces[below(pieces.size())];
                    break;
            }
            const std::string before = rig.text;
            const std::string after = markdown_paragraphs(texts);
            const kelvara_ide::domain::SourceChange change = told_change(before, after, state);
            ++state;
            std::vector<const ir::Block*> objects;
            for (const auto& block : rig.coord.doc()->blocks) objects.push_back(block.get());
            const auto ready = rig.ready.count();
            rig.text = after;
            rig.coord.schedule(&change);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return rig.ready.count() > ready && !rig.coord.is_busy(); }, 10000))
                << what;
            const auto full = shared_pipeline()->parse_text(after, {.format = parser});
            const auto& doc = *rig.coord.doc();
            ASSERT_TRUE(same_blocks(doc.blocks, full.blocks)) << what;
            // A plain text's lines before the edit's are carried as they
            // were (Markdown reads a few blocks before an edit again).
            const auto edit_cp = static_cast<std::int64_t>(kelvara::core::valid_cp_length(
                std::string_view(after).substr(0, change.splices[0].at)));
            for (std::size_t i = 0;
                 parser == "plain" && i < objects.size() && i < doc.blocks.size() &&
                 full.blocks[i]->span->end() + 1 < edit_cp;
                 ++i) {
                EXPECT_EQ(doc.blocks[i].get(), objects[i]) << what << " block " << i;
            }
            const auto& slots = rig.coord.compiled_blocks();
            ASSERT_EQ(slots.size(), doc.blocks.size()) << what;
            for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_NE(slots[i], nullptr) << what;
        }
    }
}

TEST(OffThreadPlanning, SmallToldEditsOfALongSourcePlanHereAndEqualThePassesOfTheHelper) {
    // A long source's told edit of a few bytes is planned on this thread the
    // helper's way; one past the bound still leaves the thread. After every
    // edit both coordinators hold the same blocks, keys and records, and the
    // document is the full parse of the text.
    for (const std::string parser : {"markdown", "plain"}) {
        SCOPED_TRACE(parser);
        std::mt19937 random(parser == "plain" ? 4099u : 1303u);
        const auto below = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        std::vector<std::string> texts;
        for (int i = 0; i < 40; ++i) texts.push_back("第" + std::to_string(i) + "段文字é");
        Rig beside;
        beside.parser = parser;
        beside.coord.set_off_thread_from_bytes(1);
        beside.coord.set_here_edit_bytes(0);
        Rig here;
        here.parser = parser;
        here.coord.set_off_thread_from_bytes(1);
        here.coord.set_here_edit_bytes(64);
        for (Rig* rig : {&beside, &here}) {
            rig->text = markdown_paragraphs(texts);
            rig->coord.kick_now();
            ASSERT_TRUE(rig->ready.count() == 1 || rig->ready.wait(10000));
        }
        const std::string long_paragraph(100, 'x');
        std::uint64_t state = 0;
        for (int edit = 0; edit < 12; ++edit) {
            const std::string what = "edit " + std::to_string(edit);
            const std::size_t at = below(texts.size());
            // Every fifth edit puts in more than the bound.
            const bool small = edit % 5 != 4;
            switch (small ? below(3) : 3) {
                case 0:
                    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                 "新" + std::to_string(edit));
                    break;
                case 1:
                    if (texts.size() > 2) {
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    }
                    [[fallthrough]];
                case 2:
                    texts[at] += "改";
                    break;
                default:
                    texts[at] += long_paragraph;
                    break;
            }
            const std::string after = markdown_paragraphs(texts);
            const auto change = told_change(beside.text, after, state);
            ++state;
            for (Rig* rig : {&beside, &here}) {
                const auto ready = rig->ready.count();
                bool left = false;
                rig->text = after;
                rig->coord.schedule(&change);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        left = left || rig->coord.is_planning();
                        return rig->ready.count() > ready && !rig->coord.is_busy();
                    },
                    10000))
                    << what;
                // The first change after kick_now starts the editor's trail
                // and is compared, not told.
                if (rig == &here && small && edit > 0) {
                    EXPECT_FALSE(left) << what;
                }
            }
            EXPECT_EQ(view_of(beside), view_of(here)) << what;
            const auto full = shared_pipeline()->parse_text(after, {.format = parser});
            ASSERT_TRUE(same_blocks(here.coord.doc()->blocks, full.blocks)) << what;
            const auto& got = here.coord.compiled_blocks();
            const auto& want = beside.coord.compiled_blocks();
            ASSERT_EQ(got.size(), want.size()) << what;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_NE(got[i], nullptr) << what << " block " << i;
                ASSERT_NE(want[i], nullptr) << what << " block " << i;
                EXPECT_EQ(got[i]->source_hash.str(), want[i]->source_hash.str())
                    << what << " block " << i;
            }
        }
    }
}

// The panes hold every block of the shown document. Planned on the helper,
// an edit of such a document copies the blocks after it there, not at the
// commit; either way, after each edit of a random chain the document is the
// full parse of its text, spans included, and the blocks someone held keep
// the spans they had.
TEST(OffThreadPlanning, EditsOfADocumentWhoseBlocksAreHeldGiveTheFullParse) {
    for (const std::string parser : {"markdown", "plain"}) {
        SCOPED_TRACE(parser);
        std::mt19937 random(parser == "plain" ? 4099u : 60617u);
        const auto below = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        Rig rig;
        rig.parser = parser;
        rig.coord.set_off_thread_from_bytes(1);
        std::vector<std::string> texts;
        for (int i = 0; i < 30; ++i) texts.push_back("第" + std::to_string(i) + "行的文字。");
        rig.text = markdown_paragraphs(texts);
        rig.coord.kick_now();
        ASSERT_TRUE(rig.ready.count() == 1 || rig.ready.wait(10000));
        for (int edit = 0; edit < 16; ++edit) {
            const std::string what = "edit " + std::to_string(edit);
            const std::size_t at = below(texts.size());
            switch (below(3)) {
                case 0:
                    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                 "新" + std::to_string(edit));
                    break;
                case 1:
                    if (texts.size() > 2) {
                        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    }
                    [[fallthrough]];
                default:
                    texts[at] += "改";
                    break;
            }
            // Held block by block, not as a document: the coordinator sees
            // its document as its own.
            std::vector<ir::BlockPtr> held = rig.coord.doc()->blocks;
            std::vector<kelvara::core::Json> forms;
            for (const auto& block : held) forms.push_back(to_dict(*block));
            const auto ready = rig.ready.count();
            rig.text = markdown_paragraphs(texts);
            rig.coord.schedule();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return rig.ready.count() > ready && !rig.coord.is_busy(); }, 10000))
                << what;
            const auto full = shared_pipeline()->parse_text(rig.text, {.format = parser});
            const auto& doc = *rig.coord.doc();
            ASSERT_TRUE(same_blocks(doc.blocks, full.blocks)) << what;
            for (std::size_t i = 0; i < held.size(); ++i) {
                ASSERT_EQ(to_dict(*held[i]), forms[i]) << what << ": held block " << i;
            }
        }
    }
}
