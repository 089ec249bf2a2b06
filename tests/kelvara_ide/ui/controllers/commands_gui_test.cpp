// The undoable override commands on an undo stack, against a controller
// compiling with the real engine.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUndoStack>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/ui/controllers/commands.hpp"

namespace {

namespace domain = kelvara_ide::domain;
namespace i18n = kelvara_ide::i18n;
using domain::DateTime;
using domain::Override;
using domain::OverrideStatus;
using kelvara::pipeline::Pipeline;
using kelvara::pipeline::PipelineOptions;
using kelvara_ide::input::SourceDocument;
using namespace kelvara_ide::ui::controllers;
using Ids = std::vector<std::string>;

const DateTime EARLIER{.year = 2024, .month = 5, .day = 6, .hour = 7, .offset_minutes = 0};

struct Tab {
    std::shared_ptr<Pipeline> first =
        std::make_shared<Pipeline>(PipelineOptions{.profile = "cn_current"});
    TranslationBus translation_bus;
    SelectionBus selection_bus;
    kelvara_ide::ui::workers::CompileWorker worker{first};
    ProjectController ctl{first, translation_bus, selection_bus, &worker, 40};
    QUndoStack stack;
    QSignalSpy published{&translation_bus, &TranslationBus::translation_changed};

    Tab() {
        ctl.open_file("/tmp/kelvara-commands-test.md",
                      SourceDocument{.text = "银行\n\n行走\n\n我们", .parser_name = "markdown"});
    }
    // A list committed directly, then a clean slate for the spies and flag.
    void start_with(std::vector<Override> list) {
        ctl.set_overrides(std::move(list));
        ctl.mark_clean();
        published.clear();
    }
};

Override rec(std::string id, OverrideStatus status = OverrideStatus::active,
             std::optional<std::string> supersedes = std::nullopt,
             std::optional<std::string> superseded_by = std::nullopt, std::string surface = "行") {
    Override out;
    out.override_id = std::move(id);
    out.kind = "pinyin";
    out.surface = std::move(surface);
    out.block_path = {0, 0};
    out.payload = {{"reading", "hang2"}};
    out.status = status;
    out.supersedes = std::move(supersedes);
    out.superseded_by = std::move(superseded_by);
    out.created_at = EARLIER;
    out.modified_at = EARLIER;
    return out;
}

Ids ids_of(const std::vector<Override>& list) {
    Ids out;
    for (const auto& item : list) out.push_back(item.override_id);
    return out;
}

// The records as the user sees them: the fields a command promises to put
// back (the compile may re-anchor, which changes only anchor fields).
struct Seen {
    std::string id;
    OverrideStatus status;
    std::optional<std::string> supersedes;
    std::optional<std::string> superseded_by;
    std::optional<DateTime> modified_at;
    kelvara::core::Json payload;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const std::vector<Override>& list) {
    std::vector<Seen> out;
    for (const auto& item : list) {
        out.push_back({item.override_id, item.status, item.supersedes, item.superseded_by,
                       item.modified_at, item.payload});
    }
    return out;
}

TEST(OverrideCommands, AddUndoRedoKeepsTheSameIdAtTheEnd) {
    Tab tab;
    tab.start_with({rec("ovr_x")});
    const auto before = tab.ctl.overrides();
    tab.stack.push(new AddOverrideCommand(&tab.ctl, rec("ovr_new")));
    EXPECT_EQ(ids_of(tab.ctl.overrides()), (Ids{"ovr_x", "ovr_new"}));
    EXPECT_TRUE(tab.ctl.is_dirty());
    EXPECT_EQ(tab.published.count(), 1);

    tab.ctl.mark_clean();
    tab.stack.undo();
    // Gone entirely: no revoked record left behind.
    EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
    EXPECT_EQ(tab.published.count(), 2);
    EXPECT_TRUE(tab.ctl.is_dirty());

    tab.stack.redo();
    EXPECT_EQ(ids_of(tab.ctl.overrides()), (Ids{"ovr_x", "ovr_new"}));
    EXPECT_EQ(tab.ctl.overrides()[1].status, OverrideStatus::active);
}

TEST(OverrideCommands, UpdateUndoRestoresTheOldVersionExactly) {
    Tab tab;
    tab.start_with({rec("ovr_x"), rec("ovr_a"), rec("ovr_y")});
    const auto before = tab.ctl.overrides();
    auto after = rec("ovr_b");
    after.payload = {{"reading", "xing2"}};
    tab.stack.push(new UpdateOverrideCommand(&tab.ctl, before[1], after));
    auto list = tab.ctl.overrides();
    ASSERT_EQ(ids_of(list), (Ids{"ovr_x", "ovr_b", "ovr_y", "ovr_a"}));
    EXPECT_EQ(list[3].status, OverrideStatus::superseded);
    EXPECT_EQ(list[3].superseded_by, "ovr_b");
    EXPECT_EQ(list[1].status, OverrideStatus::active);
    EXPECT_EQ(list[1].supersedes, "ovr_a");
    EXPECT_EQ(list[1].modified_at, list[3].modified_at);
    EXPECT_NE(list[1].modified_at, EARLIER);

    tab.stack.undo();
    EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));

    tab.stack.redo();
    list = tab.ctl.overrides();
    EXPECT_EQ(ids_of(list), (Ids{"ovr_x", "ovr_b", "ovr_y", "ovr_a"}));
    EXPECT_EQ(list[1].payload, (kelvara::core::Json{{"reading", "xing2"}}));
    tab.stack.undo();
    EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
}

TEST(OverrideCommands, AnEditThatKeepsItsIdIsUndoneWithoutLosingTheRecord) {
    Tab tab;
    tab.start_with({rec("ovr_a")});
    const auto before = tab.ctl.overrides();
    auto after = before[0];
    after.payload = {{"reading", "xing2"}};
    tab.stack.push(new UpdateOverrideCommand(&tab.ctl, before[0], after));
    ASSERT_EQ(tab.ctl.overrides().size(), 1u);
    EXPECT_EQ(tab.ctl.overrides()[0].payload, after.payload);
    tab.stack.undo();
    EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
}

TEST(OverrideCommands, DeleteIsARevokeThatUndoPutsBack) {
    struct Case {
        const char* name;
        OverrideStatus status;
    };
    for (const auto& c :
         {Case{"active", OverrideStatus::active}, Case{"superseded", OverrideStatus::superseded}}) {
        SCOPED_TRACE(c.name);
        Tab tab;
        tab.start_with({rec("ovr_a", c.status), rec("ovr_z")});
        const auto before = tab.ctl.overrides();
        tab.stack.push(new RemoveOverrideCommand(&tab.ctl, before[0]));
        auto list = tab.ctl.overrides();
        ASSERT_EQ(ids_of(list), (Ids{"ovr_a", "ovr_z"}));
        EXPECT_EQ(list[0].status, OverrideStatus::revoked);
        tab.stack.undo();
        EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
        EXPECT_EQ(tab.ctl.overrides()[0].status, c.status);
    }
}

TEST(OverrideCommands, RestoreUndoPutsEveryChainRecordBack) {
    using St = OverrideStatus;
    struct Case {
        const char* name;
        std::vector<Override> list;
        std::string restored;
        Ids active_after;  // the active records of the list after redo
    };
    const std::vector<Case> cases = {
        {"oldest of root, middle, tip",
         {rec("ovr_a", St::superseded, {}, "ovr_b"), rec("ovr_b", St::superseded, "ovr_a", "ovr_c"),
          rec("ovr_c", St::active, "ovr_b"), rec("ovr_q")},
         "ovr_a",
         {"ovr_a", "ovr_q"}},
        {"across a removed middle",
         {rec("ovr_a", St::superseded, {}, "ovr_b"), rec("ovr_c", St::active, "ovr_b")},
         "ovr_a",
         {"ovr_a"}},
        {"revoked tip",
         {rec("ovr_a", St::superseded, {}, "ovr_b"), rec("ovr_b", St::revoked, "ovr_a")},
         "ovr_b",
         {"ovr_b"}},
        {"already active changes nothing",
         {rec("ovr_a", St::superseded, {}, "ovr_b"), rec("ovr_b", St::active, "ovr_a")},
         "ovr_b",
         {"ovr_b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tab tab;
        tab.start_with(c.list);
        const auto before = tab.ctl.overrides();
        Override target;
        for (const auto& item : before) {
            if (item.override_id == c.restored) target = item;
        }
        tab.stack.push(new RestoreOverrideCommand(&tab.ctl, target));
        Ids active;
        for (const auto& item : tab.ctl.overrides()) {
            if (item.status == St::active) active.push_back(item.override_id);
        }
        EXPECT_EQ(active, c.active_after);
        EXPECT_EQ(ids_of(tab.ctl.overrides()), ids_of(before));

        tab.stack.undo();
        EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
        // Redo captures afresh and restores again.
        tab.stack.redo();
        active.clear();
        for (const auto& item : tab.ctl.overrides()) {
            if (item.status == St::active) active.push_back(item.override_id);
        }
        EXPECT_EQ(active, c.active_after);
        tab.stack.undo();
        EXPECT_EQ(seen(tab.ctl.overrides()), seen(before));
    }
}

TEST(OverrideCommands, AdoptionIsNotOnTheStack) {
    Tab tab;
    tab.ctl.set_identity(
        domain::Identity{.user_id = "u", .display_name = "U", .email = std::nullopt});
    const auto surface = tab.ctl.last_snapshot()->ir->blocks.at(2)->inlines.at(0)->surface;
    domain::WarningCase item;
    item.case_id = "wrn_a";
    item.code = "POLYPHONE";
    item.surface = surface;
    item.status = domain::WarningStatus::suggested;
    domain::Suggestion suggestion;
    suggestion.suggestion_id = "sug_1";
    suggestion.kind = "pinyin";
    item.suggestions.push_back(suggestion);
    tab.ctl.set_warning_cases({{"wrn_a", item}});
    tab.stack.push(new AddOverrideCommand(&tab.ctl, rec("ovr_first")));
    const auto adopted = tab.ctl.adopt_suggestion("wrn_a", "sug_1");
    ASSERT_TRUE(adopted.has_value());
    ASSERT_EQ(tab.stack.count(), 1);
    tab.stack.undo();
    // Undo took back the command, not the adoption.
    EXPECT_EQ(ids_of(tab.ctl.overrides()), Ids{adopted->override_id});
}

// The whole document in Unicode braille, from the last published snapshot.
std::string braille_of(const ProjectController& ctl) {
    const auto result = ctl.last_snapshot()->result();
    if (!result) return {};
    return std::get<kelvara::core::RenderedText>(result->render(std::string("unicode"))).text;
}

// The braille follows every step: 行 alone reads xing2 (x ⠓, ing ⠡, tone 2
// ⠂); a reading override of hang2 gives ang ⠦ instead.
TEST(OverrideCommands, TheBrailleFollowsEachStepAndItsUndo) {
    Tab tab;
    tab.ctl.open_file("/tmp/kelvara-commands-braille.md",
                      SourceDocument{.text = "行\n\n我们", .parser_name = "markdown"});
    ASSERT_EQ(tab.ctl.last_snapshot()->ir->blocks.at(0)->inlines.at(0)->surface, "行");
    const std::string xing = "⠓⠡⠂";
    const std::string hang = "⠓⠦⠂";
    const auto reads = [&](const std::string& cells) {
        const auto text = braille_of(tab.ctl);
        return text.find(cells) != std::string::npos &&
               text.find(cells == xing ? hang : xing) == std::string::npos;
    };
    ASSERT_TRUE(reads(xing));

    auto first = rec("ovr_a");
    first.payload = {{"pinyin", "hang2"}};
    tab.stack.push(new AddOverrideCommand(&tab.ctl, first));
    EXPECT_TRUE(reads(hang));
    tab.stack.undo();
    EXPECT_TRUE(reads(xing));
    tab.stack.redo();
    EXPECT_TRUE(reads(hang));

    auto second = rec("ovr_b");
    second.payload = {{"pinyin", "xing2"}};
    tab.stack.push(new UpdateOverrideCommand(&tab.ctl, tab.ctl.overrides().at(0), second));
    EXPECT_TRUE(reads(xing));
    tab.stack.undo();
    EXPECT_TRUE(reads(hang));

    tab.stack.push(new RemoveOverrideCommand(&tab.ctl, tab.ctl.overrides().at(0)));
    EXPECT_TRUE(reads(xing));
    tab.stack.undo();
    EXPECT_TRUE(reads(hang));
}

// Undo and redo run inside the stack's slots: a compile that fails after
// the list was committed is logged, and the step stays done.
TEST(OverrideCommands, AFailingCompileDoesNotEscapeTheStack) {
    domain::register_reanchor("test_explode", [](const auto&, const Override&) -> Override {
        throw std::runtime_error("no anchor today");
    });
    Tab tab;
    auto doomed = rec("ovr_boom");
    doomed.kind = "test_explode";
    doomed.block_path = {};
    EXPECT_NO_THROW(tab.stack.push(new AddOverrideCommand(&tab.ctl, doomed)));
    EXPECT_EQ(ids_of(tab.ctl.overrides()), Ids{"ovr_boom"});
    EXPECT_NO_THROW(tab.stack.push(new RemoveOverrideCommand(&tab.ctl, doomed)));
    EXPECT_EQ(tab.ctl.overrides().at(0).status, OverrideStatus::revoked);
    EXPECT_NO_THROW(tab.stack.undo());
    EXPECT_NO_THROW(tab.stack.undo());
    EXPECT_TRUE(tab.ctl.overrides().empty());
    domain::unregister_reanchor("test_explode");
}

class OverrideCommandTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = i18n::translator_registry().snapshot();
        i18n::discover_builtin_translators();
        i18n::set_locale("en_US");
    }
    void TearDown() override { i18n::translator_registry().restore(saved_); }

  private:
    i18n::TranslatorRegistry::Snapshot saved_;
};

TEST_F(OverrideCommandTexts, NamedAndUnnamedTextsInUsEnglish) {
    Tab tab;
    const auto named = rec("ovr_a");
    const auto unnamed = rec("ovr_u", OverrideStatus::active, {}, {}, "");
    const AddOverrideCommand add(&tab.ctl, named);
    const UpdateOverrideCommand update(&tab.ctl, unnamed, named);
    const RemoveOverrideCommand remove(&tab.ctl, named);
    const RestoreOverrideCommand restore(&tab.ctl, named);
    EXPECT_EQ(add.text().toStdString(), "Add pinyin override for '行'");
    EXPECT_EQ(update.text().toStdString(), "Edit override for '行'");
    EXPECT_EQ(remove.text().toStdString(), "Delete override for '行'");
    EXPECT_EQ(restore.text().toStdString(), "Restore override for '行'");
    // A surface with a quote shows in its quoted form too.
    EXPECT_EQ(AddOverrideCommand(&tab.ctl, rec("q", OverrideStatus::active, {}, {}, "it's"))
                  .text()
                  .toStdString(),
              "Add pinyin override for \"it's\"");
    EXPECT_EQ(AddOverrideCommand(&tab.ctl, unnamed).text().toStdString(), "Add override");
    // A new correction of another kind is named by its own kind.
    auto split = named;
    split.kind = "split";
    EXPECT_EQ(AddOverrideCommand(&tab.ctl, split).text().toStdString(),
              "Add split override for '行'");
    EXPECT_EQ(UpdateOverrideCommand(&tab.ctl, named, unnamed).text().toStdString(),
              "Edit override");
    EXPECT_EQ(RemoveOverrideCommand(&tab.ctl, unnamed).text().toStdString(), "Delete override");
    EXPECT_EQ(RestoreOverrideCommand(&tab.ctl, unnamed).text().toStdString(), "Restore override");
    // Building a command changes nothing.
    EXPECT_TRUE(tab.ctl.overrides().empty());
}

TEST_F(OverrideCommandTexts, ALanguageSwitchLeavesMadeCommandsAlone) {
    Tab tab;
    tab.stack.push(new AddOverrideCommand(&tab.ctl, rec("ovr_a")));
    i18n::set_locale("zh_CN");
    EXPECT_EQ(tab.stack.undoText().toStdString(), "Add pinyin override for '行'");
    const AddOverrideCommand later(&tab.ctl, rec("ovr_b"));
    EXPECT_EQ(later.text().toStdString(), "新建拼音改写「行」");
}

TEST(OverrideCommands, CommandsOutlivingTheirControllerDoNothing) {
    auto tab = std::make_unique<Tab>();
    QUndoStack stack;
    stack.push(new AddOverrideCommand(&tab->ctl, rec("ovr_a")));
    stack.push(new RestoreOverrideCommand(&tab->ctl, rec("ovr_a")));
    tab.reset();
    stack.undo();
    stack.undo();
    stack.redo();
    SUCCEED();
}

}  // namespace
