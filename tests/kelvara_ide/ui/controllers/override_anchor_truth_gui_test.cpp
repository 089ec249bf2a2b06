// What the overrides pane calls in force is what the braille carries: after
// any sequence of making, editing, restoring, deleting, undoing, redoing,
// saving and reopening overrides, every active override whose anchor is
// shown "active" changes the braille of a full recompile of the saved
// project, and the tab's braille and anchors equal that recompile's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUndoStack>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/domain/overrides.hpp"
#include "kelvara_ide/domain/project.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"
#include "kelvara_ide/ui/controllers/project_controller.hpp"
#include "kelvara_ide/ui/panes/builtin/overrides.hpp"
#include "support/studio_scopes.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace ir = kelvara::ir;
using domain::AnchorState;
using domain::Override;
using domain::OverrideStatus;
using kelvara::core::Json;
using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::input::SourceDocument;
using namespace kelvara_ide::ui::controllers;

std::shared_ptr<Pipeline> shared_pipeline() {
    static const auto pipeline =
        std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    return pipeline;
}

// One braille tab whose worker shares this thread, so a compile is done
// when the call that started it returns.
struct Tab {
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{shared_pipeline()};
    ProjectController ctl{shared_pipeline(), translation_bus, selection_bus, &worker, 40};
    QUndoStack stack;
};

// Lets the compile an override change asks for, and any it starts in turn
// (an anchor found in another block compiles that block again), finish.
void settle(ProjectController& ctl) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctl.is_busy(); }, 30000));
}

std::string braille_of(ProjectController& ctl) {
    settle(ctl);
    const auto& snap = ctl.last_snapshot();
    if (!snap) return {};
    const auto result = snap->result();
    if (!result) return {};
    return std::get<kelvara::core::RenderedText>(result->render(std::string("unicode"))).text;
}

// The anchor each active override shows, by id.
std::map<std::string, AnchorState> shown_anchors(ProjectController& ctl) {
    settle(ctl);
    std::map<std::string, AnchorState> out;
    for (const auto& record : *ctl.last_snapshot()->overrides) {
        if (record.status == OverrideStatus::active) out[record.override_id] = record.anchor_state;
    }
    return out;
}

// A fresh tab with `project` loaded, compiled from nothing.
std::unique_ptr<Tab> reopened(const domain::project::Project& project) {
    auto tab = std::make_unique<Tab>();
    tab->ctl.load_project(project);
    settle(tab->ctl);
    return tab;
}

// The project as saved to a file and read back.
domain::project::Project saved_and_read(const domain::project::Project& project,
                                        const std::filesystem::path& path) {
    domain::project::save_project(project, path);
    return domain::project::load_project(path);
}

std::string short_id(const Override& record) {
    const auto& id = record.override_id;
    return id.size() > 4 ? id.substr(id.size() - 4) : id;
}

std::size_t points(const std::string& text) {
    return QString::fromStdString(text).toStdU32String().size();
}

std::int64_t cut_in(std::size_t length, std::mt19937& random) {
    return static_cast<std::int64_t>(
        std::uniform_int_distribution<std::size_t>(1, length - 1)(random));
}

const char* const TEXT = "我们今天学习汉语语法\n\n老师明天检查大家的作业";

class Sequence {
  public:
    Sequence(unsigned seed, std::filesystem::path folder)
        : random_(seed), folder_(std::move(folder)), tab_(std::make_unique<Tab>()) {
        tab_->ctl.open_file(folder_ / "text.md",
                            SourceDocument{.text = TEXT, .parser_name = "markdown"});
    }

    void step() {
        switch (pick(9)) {
            case 0:
            case 1:
                make_split();
                break;
            case 2:
            case 3:
                make_deletion();
                break;
            case 4:
                edit_split();
                break;
            case 5:
                restore_version();
                break;
            case 6:
                remove_override();
                break;
            case 7:
                if (tab_->stack.canUndo() && (pick(2) == 0 || !tab_->stack.canRedo())) {
                    log_ += "undo ";
                    tab_->stack.undo();
                } else if (tab_->stack.canRedo()) {
                    log_ += "redo ";
                    tab_->stack.redo();
                }
                break;
            default:
                log_ += "reopen ";
                tab_ = reopened(saved_and_read(tab_->ctl.to_project(), folder_ / "step.kvr"));
                break;
        }
    }

    // The tab against a full recompile of its saved project.
    void check() {
        SCOPED_TRACE(log_);
        const auto project = saved_and_read(tab_->ctl.to_project(), folder_ / "check.kvr");
        const auto full = reopened(project);
        const std::string braille = braille_of(full->ctl);
        ASSERT_FALSE(braille.empty());
        EXPECT_EQ(braille_of(tab_->ctl), braille);
        EXPECT_EQ(shown_anchors(tab_->ctl), shown_anchors(full->ctl));
        for (const auto& [id, state] : shown_anchors(tab_->ctl)) {
            if (state != AnchorState::active) continue;
            SCOPED_TRACE("shown active: " + id);
            auto without = project;
            for (auto& record : without.overrides) {
                if (record.override_id == id) record.status = OverrideStatus::revoked;
            }
            EXPECT_NE(braille_of(reopened(without)->ctl), braille);
        }
    }

  private:
    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

    const ir::DocumentIR& doc() const {
        settle(tab_->ctl);
        return *tab_->ctl.last_snapshot()->ir;
    }

    // (block, child) of every child of the top-level blocks that `want` takes.
    template <class Want>
    std::vector<std::pair<std::size_t, std::size_t>> places(Want want) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (std::size_t b = 0; b < doc().blocks.size(); ++b) {
            const auto children = doc().blocks[b]->inlines.to_vector();
            for (std::size_t c = 0; c < children.size(); ++c) {
                if (want(children, c)) out.emplace_back(b, c);
            }
        }
        return out;
    }

    void push_new(const std::string& kind, Json payload, std::size_t b, std::size_t c,
                  std::string surface) {
        const Override record = domain::new_override(
            {.kind = kind,
             .payload = std::move(payload),
             .block_path = {static_cast<std::int64_t>(b), static_cast<std::int64_t>(c)},
             .surface = std::move(surface),
             .note = {}});
        log_ += kind + "(" + std::to_string(b) + "," + std::to_string(c) + ")=" + short_id(record) +
                " ";
        tab_->stack.push(new AddOverrideCommand(&tab_->ctl, record));
    }

    // A split of a word no override was ever made for: each word has one
    // version chain, so no two overrides in force do the same thing.
    void make_split() {
        const auto found = places([&](const auto& children, std::size_t c) {
            const auto& node = *children[c];
            return node.kind() == ir::InlineKind::word && points(node.surface) >= 2 &&
                   !targets_.contains("split " + node.surface);
        });
        if (found.empty()) return;
        const auto [b, c] = found[pick(found.size())];
        const std::string surface = doc().blocks[b]->inlines.to_vector()[c]->surface;
        targets_.insert("split " + surface);
        const auto cut = cut_in(points(surface), random_);
        push_new("split", Json{{"split_offsets", Json::array({cut})}}, b, c, surface);
    }

    // A deletion of a separator between two words, once per pair of words.
    // Never the separator a split put between its pieces: deleting it would
    // undo the split in the braille, and neither would then change it alone.
    void make_deletion() {
        const auto found = places([&](const auto& children, std::size_t c) {
            if (c == 0 || c + 1 >= children.size() ||
                children[c]->kind() != ir::InlineKind::space) {
                return false;
            }
            const std::string& left = children[c - 1]->surface;
            const std::string& right = children[c + 1]->surface;
            for (const auto& target : targets_) {
                if (target.starts_with("split ") && target.find(left) != std::string::npos &&
                    target.find(right) != std::string::npos) {
                    return false;
                }
            }
            return !targets_.contains("gap " + left + "|" + right);
        });
        if (found.empty()) return;
        const auto [b, c] = found[pick(found.size())];
        const auto children = doc().blocks[b]->inlines.to_vector();
        const std::string left = children[c - 1]->surface;
        const std::string right = children[c + 1]->surface;
        targets_.insert("gap " + left + "|" + right);
        push_new("delete_space", Json{{"left", left}, {"right", right}}, b, c,
                 children[c]->surface);
    }

    std::vector<Override> with_status(bool active) const {
        std::vector<Override> out;
        for (const auto& record : tab_->ctl.overrides()) {
            if ((record.status == OverrideStatus::active) == active) out.push_back(record);
        }
        return out;
    }

    // A new version of an active split, cut anew.
    void edit_split() {
        std::vector<Override> splits;
        for (const auto& record : with_status(true)) {
            if (record.kind == "split") splits.push_back(record);
        }
        if (splits.empty()) return;
        const Override before = splits[pick(splits.size())];
        const auto cut = cut_in(points(before.surface), random_);
        Override after = domain::new_override({.kind = "split",
                                               .payload = {{"split_offsets", Json::array({cut})}},
                                               .block_path = before.block_path,
                                               .surface = before.surface,
                                               .note = {}});
        log_ += "edit(" + short_id(before) + ")=" + short_id(after) + " ";
        tab_->stack.push(new UpdateOverrideCommand(&tab_->ctl, before, std::move(after)));
    }

    void restore_version() {
        const auto versions = with_status(false);
        if (versions.empty()) return;
        const Override chosen = versions[pick(versions.size())];
        log_ += "restore(" + short_id(chosen) + ") ";
        tab_->stack.push(new RestoreOverrideCommand(&tab_->ctl, chosen));
    }

    void remove_override() {
        const auto active = with_status(true);
        if (active.empty()) return;
        const Override chosen = active[pick(active.size())];
        log_ += "delete(" + short_id(chosen) + ") ";
        tab_->stack.push(new RemoveOverrideCommand(&tab_->ctl, chosen));
    }

    std::mt19937 random_;
    std::filesystem::path folder_;
    std::unique_ptr<Tab> tab_;
    std::set<std::string> targets_;
    std::string log_;
};

class OverrideAnchorTruth : public ::testing::TestWithParam<unsigned> {};

TEST_P(OverrideAnchorTruth, ShownInForceMeansCarriedByTheBraille) {
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("kelvara-anchor-truth-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
    std::filesystem::create_directories(folder);
    Sequence sequence(GetParam(), folder);
    sequence.check();
    for (int i = 0; i < 16 && !::testing::Test::HasFailure(); ++i) {
        sequence.step();
        sequence.check();
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, OverrideAnchorTruth,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// The reported case: a split edited and then restored, beside a deleted
// separator made after the split. The restored split stands behind the
// deletion in the list; the deletion is in force only if its blank is gone.
TEST(OverrideAnchorTruthCase, ARestoredSplitBesideADeletedSpace) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelvara-anchor-truth-case-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Tab tab;
    tab.ctl.open_file(folder / "text.md",
                      SourceDocument{.text = "中国队 很好", .parser_name = "markdown"});
    const auto children = tab.ctl.last_snapshot()->ir->blocks.at(0)->inlines.to_vector();
    ASSERT_GE(children.size(), 3u);
    ASSERT_EQ(children[0]->surface, "中国队");
    ASSERT_EQ(children[1]->kind(), ir::InlineKind::space);
    const std::string right = children[2]->surface;
    const Override split = domain::new_override({.kind = "split",
                                                 .payload = {{"split_offsets", Json::array({2})}},
                                                 .block_path = {0, 0},
                                                 .surface = "中国队",
                                                 .note = {}});
    tab.stack.push(new AddOverrideCommand(&tab.ctl, split));
    // [中国, space, 队, space, right]: the deletion joins 队 to the next word.
    const Override deletion = domain::new_override({.kind = "delete_space",
                                                    .payload = {{"left", "队"}, {"right", right}},
                                                    .block_path = {0, 3},
                                                    .surface = "",
                                                    .note = {}});
    tab.stack.push(new AddOverrideCommand(&tab.ctl, deletion));
    const std::string joined = braille_of(tab.ctl);
    const Override edited = domain::new_override({.kind = "split",
                                                  .payload = {{"split_offsets", Json::array({1})}},
                                                  .block_path = {0, 0},
                                                  .surface = "中国队",
                                                  .note = {}});
    tab.stack.push(new UpdateOverrideCommand(&tab.ctl, split, edited));
    EXPECT_NE(braille_of(tab.ctl), joined);
    tab.stack.push(new RestoreOverrideCommand(&tab.ctl, split));
    const auto anchors = shown_anchors(tab.ctl);
    ASSERT_TRUE(anchors.contains(deletion.override_id));
    // In force exactly when the braille carries it.
    const bool carried = braille_of(tab.ctl) == joined;
    EXPECT_EQ(anchors.at(deletion.override_id) == AnchorState::active, carried);
    const auto full = reopened(saved_and_read(tab.ctl.to_project(), folder / "case.kvr"));
    EXPECT_EQ(shown_anchors(full->ctl), anchors);
    EXPECT_EQ(braille_of(full->ctl) == joined, carried);
    std::filesystem::remove_all(folder);
}

// The heard case: a reading corrected on 完成了, then a split whose second
// part takes its own reading. The braille reads 了 le5, so the correction is
// said not to apply, and applies again once the split is undone.
TEST(OverrideAnchorTruthCase, AReadingASplitReplacesIsNotShownInForce) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelvara-anchor-truth-reading-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Tab tab;
    tab.ctl.open_file(folder / "text.md", SourceDocument{.text = "现在你完成了对软件包的彻底测试",
                                                         .parser_name = "markdown"});
    settle(tab.ctl);
    const auto children = tab.ctl.last_snapshot()->ir->blocks.at(0)->inlines.to_vector();
    std::int64_t at = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i]->surface == "完成了") at = static_cast<std::int64_t>(i);
    }
    ASSERT_GE(at, 0) << "the frontend keeps 完成了 as one word";
    const Override reading = domain::new_override({.kind = "pinyin",
                                                   .payload = {{"pinyin", "wan2 cheng2 liao3"}},
                                                   .block_path = {0, at},
                                                   .surface = "完成了",
                                                   .note = {}});
    tab.stack.push(new AddOverrideCommand(&tab.ctl, reading));
    const auto applied = [&tab, &reading] {
        settle(tab.ctl);
        for (const auto& record : *tab.ctl.last_snapshot()->overrides) {
            if (record.override_id == reading.override_id) return record.applied;
        }
        ADD_FAILURE() << "the reading correction is gone";
        return false;
    };
    EXPECT_TRUE(applied());
    struct Case {
        const char* name;
        Json payload;
        bool carried;
    };
    const Case cases[] = {
        {"the parts take the corrected syllables", {{"split_offsets", Json::array({2})}}, true},
        {"the part 了 takes le5 of its own",
         {{"split_offsets", Json::array({2})}, {"pinyins", Json::array({"", "le5"})}},
         false},
    };
    for (const auto& c : cases) {
        const Override split = domain::new_override({.kind = "split",
                                                     .payload = c.payload,
                                                     .block_path = {0, at},
                                                     .surface = "完成了",
                                                     .note = {}});
        tab.stack.push(new AddOverrideCommand(&tab.ctl, split));
        EXPECT_EQ(applied(), c.carried) << c.name;
        tab.stack.undo();
        EXPECT_TRUE(applied()) << c.name << ", split undone";
        tab.stack.redo();
        EXPECT_EQ(applied(), c.carried) << c.name << ", split redone";
        tab.stack.undo();
    }
    std::filesystem::remove_all(folder);
}

// A reading corrected for the whole document on 完成了, which two paragraphs
// hold. While one of them still reads it the correction is in force; once
// each 完成了 has a reading corrected on its own word after it, the braille
// carries it nowhere, and the list and the screen reader say it is not
// applied, through undo and redo (the paragraph compiled before keeps its
// answer). Its anchor stays found all along.
TEST(OverrideAnchorTruthCase, ADocumentWideReadingEveryWordReadsAgainIsNotShownInForce) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelvara-anchor-truth-wide-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    kelvara_test::ScopedLocale locale("en_US");
    kelvara_test::ScopedThemes themes;
    Tab tab;
    const std::string sentence = "现在你完成了对软件包的彻底测试";
    tab.ctl.open_file(folder / "text.md", SourceDocument{.text = sentence + "\n\n" + sentence,
                                                         .parser_name = "markdown"});
    settle(tab.ctl);
    ASSERT_EQ(tab.ctl.last_snapshot()->ir->blocks.size(), 2u);
    const auto children = tab.ctl.last_snapshot()->ir->blocks.at(0)->inlines.to_vector();
    std::int64_t at = -1;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i]->surface == "完成了") at = static_cast<std::int64_t>(i);
    }
    ASSERT_GE(at, 0) << "the frontend keeps 完成了 as one word";
    const Override reading =
        domain::new_override({.kind = "pinyin",
                              .payload = {{"pinyin", "wan2 cheng2 liao3"}, {"scope", "document"}},
                              .block_path = {0, at},
                              .surface = "完成了",
                              .note = {}});
    tab.stack.push(new AddOverrideCommand(&tab.ctl, reading));
    // What the overrides pane shows and says of the reading after the compile.
    kelvara_ide::ui::panes::builtin::OverridesPane pane;
    const auto anchor_said = [&] {
        settle(tab.ctl);
        pane.set_overrides(*tab.ctl.last_snapshot()->overrides);
        for (int row = 0; row < pane.topLevelItemCount(); ++row) {
            const auto* item = pane.topLevelItem(row);
            if (item->data(0, kelvara_ide::ui::panes::builtin::OverridesPane::USER_ROLE)
                    .toString()
                    .toStdString() == reading.override_id) {
                EXPECT_EQ(
                    item->text(3),
                    item->data(3, Qt::AccessibleTextRole).toString().section(QLatin1Char(' '), 1));
                return item->data(3, Qt::AccessibleTextRole).toString().toStdString();
            }
        }
        ADD_FAILURE() << "the reading correction is not listed";
        return std::string();
    };
    const std::string active = "Anchor Active";
    const std::string not_applied = "Anchor Not applied";
    EXPECT_EQ(anchor_said(), active);
    const auto own_le5 = [&](std::int64_t block) {
        return domain::new_override({.kind = "pinyin",
                                     .payload = {{"pinyin", "wan2 cheng2 le5"}},
                                     .block_path = {block, at},
                                     .surface = "完成了",
                                     .note = {}});
    };
    tab.stack.push(new AddOverrideCommand(&tab.ctl, own_le5(0)));
    EXPECT_EQ(anchor_said(), active) << "the second paragraph still reads it";
    tab.stack.push(new AddOverrideCommand(&tab.ctl, own_le5(1)));
    EXPECT_EQ(anchor_said(), not_applied) << "neither paragraph reads it";
    tab.stack.undo();
    EXPECT_EQ(anchor_said(), active) << "the second word's reading undone";
    tab.stack.redo();
    EXPECT_EQ(anchor_said(), not_applied) << "the second word's reading redone";
    tab.stack.undo();
    tab.stack.undo();
    EXPECT_EQ(anchor_said(), active) << "both words' readings undone";
    tab.stack.redo();
    tab.stack.redo();
    EXPECT_EQ(anchor_said(), not_applied) << "both words' readings redone";
    {
        kelvara_test::ScopedLocale chinese("zh_CN");
        pane.retranslate();
        EXPECT_EQ(anchor_said(), "锚定 未生效");
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
