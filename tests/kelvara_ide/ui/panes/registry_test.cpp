#include "kelvara_ide/ui/panes/registry.hpp"

#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/error_message.hpp"
#include "support/qt_log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara_ide::ui::panes;
using kelvara_ide::core::BuiltinModule;
using kelvara_ide::core::LoadedObject;
using kelvara_ide::core::ModuleTable;
using Ids = std::vector<std::string>;

constexpr const char* REGISTRY_LOG = "kelvara_ide.ui.panes.registry";
constexpr const char* DISCOVERY_LOG = "kelvara_ide.core.discovery";

// A factory that builds nothing (no widget needs an application here) but
// counts its calls, so a test can tell which entry's factory is used.
PaneFactory counting_factory(int& calls) {
    return [&calls]() -> std::unique_ptr<QWidget> {
        ++calls;
        return nullptr;
    };
}

PaneEntry entry(std::string id, std::string region = "top", int order = 0,
                Ids kinds = {"braille"}) {
    return PaneEntry{.pane_id = id,
                     .title_key = "pane." + id + ".label",
                     .factory = [] { return std::unique_ptr<QWidget>(); },
                     .region = std::move(region),
                     .order = order,
                     .kinds = std::move(kinds)};
}

// The studio's nine panes as the pane table describes them.
std::vector<PaneEntry> nine_panes() {
    return {
        entry("source", "top", 0, {"braille"}),
        entry("ir", "top", 10, {"braille"}),
        entry("braille", "top", 20, {"braille"}),
        entry("warnings", "bottom", 0, {"braille", "graphic"}),
        entry("overrides", "bottom", 10, {"braille"}),
        entry("graphic_source", "top", 0, {"graphic"}),
        entry("graphic_ir", "top", 10, {"graphic"}),
        entry("graphic_preview", "top", 20, {"graphic"}),
        entry("graphic_history", "bottom", 10, {"graphic"}),
    };
}

Ids ids(const std::vector<PaneEntryPtr>& entries) {
    Ids out;
    for (const auto& item : entries) out.push_back(item->pane_id);
    return out;
}

// Every test starts from an empty process-wide registry and leaves it as it
// found it.
class PaneRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = pane_registry().snapshot();
        pane_registry().clear();
    }
    void TearDown() override {
        pane_registry().restore(saved_);
        unsetenv("KELVARA_ENABLE_PLUGINS");
    }

    PaneRegistry& registry() { return pane_registry(); }

  private:
    PaneEntryMap saved_;
};

TEST_F(PaneRegistryTest, ListsByRegionKindOrderAndIdWhateverTheOrderOfRegistration) {
    std::vector<PaneEntry> panes = nine_panes();
    std::vector<std::vector<PaneEntry>> orders = {panes, panes, panes};
    std::reverse(orders[1].begin(), orders[1].end());
    std::rotate(orders[2].begin(), orders[2].begin() + 4, orders[2].end());
    for (const auto& order : orders) {
        registry().clear();
        for (const PaneEntry& item : order) registry().register_entry(item);
        EXPECT_EQ(ids(registry().entries("top", "braille")), (Ids{"source", "ir", "braille"}));
        EXPECT_EQ(ids(registry().entries("bottom", "braille")), (Ids{"warnings", "overrides"}));
        EXPECT_EQ(ids(registry().entries("top", "graphic")),
                  (Ids{"graphic_source", "graphic_ir", "graphic_preview"}));
        EXPECT_EQ(ids(registry().entries("bottom", "graphic")),
                  (Ids{"warnings", "graphic_history"}));
        // Without filters: by order first, the region plays no part.
        EXPECT_EQ(ids(registry().entries()),
                  (Ids{"graphic_source", "source", "warnings", "graphic_history", "graphic_ir",
                       "ir", "overrides", "braille", "graphic_preview"}));
        EXPECT_EQ(ids(registry().entries(std::nullopt, "graphic")),
                  (Ids{"graphic_source", "warnings", "graphic_history", "graphic_ir",
                       "graphic_preview"}));
        EXPECT_EQ(ids(registry().entries("bottom")),
                  (Ids{"warnings", "graphic_history", "overrides"}));
    }
}

TEST_F(PaneRegistryTest, EqualOrdersAreBrokenByIdAndNegativeOrdersComeFirst) {
    registry().register_entry(entry("zeta", "top", 5));
    registry().register_entry(entry("Alpha", "top", 5));
    registry().register_entry(entry("alpha", "top", 5));
    registry().register_entry(entry("early", "top", -3));
    // Code-point order: upper case before lower case.
    EXPECT_EQ(ids(registry().entries("top")), (Ids{"early", "Alpha", "alpha", "zeta"}));
}

TEST_F(PaneRegistryTest, UnknownRegionsKindsAndIdsGiveNothingWithoutFailing) {
    for (const PaneEntry& item : nine_panes()) registry().register_entry(item);
    EXPECT_TRUE(registry().entries("left").empty());
    EXPECT_TRUE(registry().entries("Top").empty());
    EXPECT_TRUE(registry().entries(std::nullopt, "audio").empty());
    EXPECT_TRUE(registry().entries("top", "Braille").empty());
    EXPECT_EQ(registry().get("nope"), nullptr);
    registry().unregister("nope");
    EXPECT_EQ(registry().entries().size(), 9U);
}

TEST_F(PaneRegistryTest, ARegionOtherThanTopOrBottomIsRefusedAndNothingIsStored) {
    kelvara_test::QtLogCapture log{REGISTRY_LOG, true};
    struct Case {
        std::string region;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Top", "PaneEntry.region must be one of ('top', 'bottom'), got 'Top'"},
        {"left", "PaneEntry.region must be one of ('top', 'bottom'), got 'left'"},
        {"", "PaneEntry.region must be one of ('top', 'bottom'), got ''"},
        {" top", "PaneEntry.region must be one of ('top', 'bottom'), got ' top'"},
        {"it's", "PaneEntry.region must be one of ('top', 'bottom'), got \"it's\""},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>(
                      [&] { registry().register_entry(entry("odd", item.region)); }),
                  item.message);
        EXPECT_EQ(registry().get("odd"), nullptr);
    }
    EXPECT_TRUE(registry().entries().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PaneRegistryTest, TheFirstRegistrationOfAnIdWinsAndEachRepeatIsLogged) {
    kelvara_test::QtLogCapture log{REGISTRY_LOG, true};
    int first_calls = 0;
    int second_calls = 0;
    PaneEntry first = entry("source");
    first.factory = counting_factory(first_calls);
    PaneEntry second = entry("source", "bottom", 99);
    second.factory = counting_factory(second_calls);
    registry().register_entry(first);
    registry().register_entry(second);
    registry().register_entry(second);
    EXPECT_EQ(log.lines(), (Ids{"pane id 'source' already registered, ignoring duplicate",
                                "pane id 'source' already registered, ignoring duplicate"}));
    const PaneEntryPtr kept = registry().get("source");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->region, "top");
    kept->factory();
    EXPECT_EQ(first_calls, 1);
    EXPECT_EQ(second_calls, 0);

    // A repeat with a bad region fails on the region and logs nothing.
    log.clear();
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::ValueError>(
                  [&] { registry().register_entry(entry("source", "left")); }),
              "PaneEntry.region must be one of ('top', 'bottom'), got 'left'");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(registry().get("source"), kept);
}

TEST_F(PaneRegistryTest, UnregisterThenRegisterReplacesWithoutAWarning) {
    kelvara_test::QtLogCapture log{REGISTRY_LOG, true};
    registry().register_entry(entry("ir", "top", 10));
    registry().unregister("ir");
    EXPECT_EQ(registry().get("ir"), nullptr);
    registry().register_entry(entry("ir", "bottom", 3));
    ASSERT_NE(registry().get("ir"), nullptr);
    EXPECT_EQ(registry().get("ir")->region, "bottom");
    EXPECT_EQ(registry().get("ir")->order, 3);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PaneRegistryTest, AListingIsTheCallersOwnCopy) {
    registry().register_entry(entry("a"));
    registry().register_entry(entry("b"));
    std::vector<PaneEntryPtr> listed = registry().entries();
    listed.clear();
    EXPECT_EQ(ids(registry().entries()), (Ids{"a", "b"}));
    // The entries themselves are shared, not copied.
    EXPECT_EQ(registry().entries().front(), registry().get("a"));
}

TEST_F(PaneRegistryTest, RestoreBringsBackExactlyWhatTheSnapshotHeld) {
    registry().register_entry(entry("a"));
    const PaneEntryPtr a = registry().get("a");
    const PaneEntryMap before = registry().snapshot();

    registry().restore(registry().snapshot());
    EXPECT_EQ(ids(registry().entries()), (Ids{"a"}));
    EXPECT_EQ(registry().get("a"), a);

    registry().register_entry(entry("b"));
    registry().unregister("a");
    EXPECT_EQ(before.size(), 1U);  // later changes do not reach a snapshot
    registry().restore(before);
    EXPECT_EQ(ids(registry().entries()), (Ids{"a"}));
    EXPECT_EQ(registry().get("a"), a);
    EXPECT_EQ(registry().get("b"), nullptr);

    registry().clear();
    EXPECT_TRUE(registry().entries().empty());
    registry().restore(before);
    EXPECT_EQ(registry().get("a"), a);
}

// A table of fake built-in units, one per pane of the pane table, each of
// which registers its entry when discovery calls it.
class PaneDiscoveryTest : public PaneRegistryTest {
  protected:
    static std::string full(const std::string& name) {
        return std::string(BUILTIN_PANE_PACKAGE) + "." + name;
    }

    ModuleTable nine_units() {
        ModuleTable table;
        for (const PaneEntry& item : nine_panes()) {
            table.push_back(BuiltinModule{
                .name = full(item.pane_id),
                .load =
                    [item] {
                        return LoadedObject{
                            .register_fn = [item] { pane_registry().register_entry(item); }};
                    },
            });
        }
        return table;
    }

    static void replace_unit(ModuleTable& table, const std::string& name, BuiltinModule unit) {
        for (BuiltinModule& entry : table) {
            if (entry.name == full(name)) entry = std::move(unit);
        }
    }

    kelvara_test::QtLogCapture log_{DISCOVERY_LOG, true};
};

TEST_F(PaneDiscoveryTest, RegistersEveryUnitAndASecondRunOnlyRepeatsWarnings) {
    const ModuleTable table = nine_units();
    discover_builtin_panes({.table = &table});
    EXPECT_EQ(registry().entries().size(), 9U);
    EXPECT_TRUE(log_.lines().empty());

    kelvara_test::QtLogCapture duplicates{REGISTRY_LOG, true};
    discover_builtin_panes({.table = &table});
    EXPECT_EQ(registry().entries().size(), 9U);
    EXPECT_EQ(duplicates.lines().size(), 9U);
    EXPECT_EQ(duplicates.lines().front(),
              "pane id 'source' already registered, ignoring duplicate");

    // After a clear, discovery registers all of them again, silently.
    duplicates.clear();
    registry().clear();
    discover_builtin_panes({.table = &table});
    EXPECT_EQ(registry().entries().size(), 9U);
    EXPECT_TRUE(duplicates.lines().empty());
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PaneDiscoveryTest, ABrokenUnitIsLoggedAndSkippedAndTheOthersKeepTheirPlaces) {
    struct Case {
        std::string unit;
        BuiltinModule replacement;
        std::string warning;
        Ids top_braille;
    };
    const std::vector<Case> cases = {
        {"ir",
         {.name = full("ir"),
          .load = []() -> LoadedObject { throw std::runtime_error("ir unit is damaged"); }},
         "failed to import builtin pane kelvara_ide.ui.panes.builtin.ir: ir unit is damaged",
         {"source", "braille"}},
        {"source",
         {.name = full("source"), .load = [] { return LoadedObject{}; }},
         "builtin pane kelvara_ide.ui.panes.builtin.source lacks a callable register()",
         {"ir", "braille"}},
        {"braille",
         {.name = full("braille"),
          .load =
              [] {
                  return LoadedObject{.register_fn = [] {
                      pane_registry().register_entry(entry("braille", "left", 20));
                  }};
              }},
         "builtin pane kelvara_ide.ui.panes.builtin.braille register() raised: "
         "PaneEntry.region must be one of ('top', 'bottom'), got 'left'",
         {"source", "ir"}},
        // A unit this build does not carry at all.
        {"ir",
         {.name = "somewhere.else.ir", .load = [] { return LoadedObject{}; }},
         "failed to import builtin pane kelvara_ide.ui.panes.builtin.ir: "
         "No module named 'kelvara_ide.ui.panes.builtin.ir'",
         {"source", "braille"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.warning);
        registry().clear();
        log_.clear();
        ModuleTable table = nine_units();
        replace_unit(table, item.unit, item.replacement);
        discover_builtin_panes({.table = &table});
        EXPECT_EQ(registry().entries().size(), 8U);
        EXPECT_EQ(log_.lines(), (Ids{item.warning}));
        EXPECT_EQ(ids(registry().entries("top", "braille")), item.top_braille);
        EXPECT_EQ(ids(registry().entries("bottom", "graphic")),
                  (Ids{"warnings", "graphic_history"}));
    }
}

TEST_F(PaneDiscoveryTest, OnlyTheNamedUnitsLoadAndPrivateOrEmptyNamesAreSkipped) {
    const ModuleTable table = nine_units();
    discover_builtin_panes({.module_names = Ids{"", "_source", "warnings", "ir"}, .table = &table});
    EXPECT_EQ(ids(registry().entries()), (Ids{"warnings", "ir"}));
    EXPECT_TRUE(log_.lines().empty());

    // Another package prefixes the names differently, so nothing resolves.
    registry().clear();
    std::vector<std::string> lines;
    discover_builtin_panes({.package = "my.panes",
                            .module_names = Ids{"source"},
                            .table = &table,
                            .log = [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_TRUE(registry().entries().empty());
    EXPECT_EQ(lines, (Ids{"failed to import builtin pane my.panes.source: "
                          "No module named 'my.panes.source'"}));
}

// The sample pane plug-in in a scratch plug-in folder.
class PanePluginTest : public PaneRegistryTest {
  protected:
    void SetUp() override {
        PaneRegistryTest::SetUp();
        namespace fs = std::filesystem;
        folder_ = scratch_.path() / "plugins";
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_PANE_PLUGIN, folder_ / "libsample_panes.so");
        fs::copy_file(
            fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "ui" / "panes" / "pane_plugin.json",
            folder_ / "pane_plugin.json");
    }

    Ids discover() {
        Ids lines;
        discover_entry_point_panes(ENTRY_POINT_GROUP,
                                   {.kind = "ignored",
                                    .log = [&](const std::string& line) { lines.push_back(line); },
                                    .folder = folder_});
        return lines;
    }

    kelvara_test::ScratchDir scratch_{"kelvara_pane_plugins"};
    std::filesystem::path folder_;
};

TEST_F(PanePluginTest, SwitchedOffThePluginGroupIsNotLookedAt) {
    // A folder that cannot be read would be logged if it were looked at.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(scratch_.path());
    { std::ofstream(folder_) << "not a folder"; }
    unsetenv("KELVARA_ENABLE_PLUGINS");
    EXPECT_TRUE(discover().empty());
    setenv("KELVARA_ENABLE_PLUGINS", "off", 1);
    EXPECT_TRUE(discover().empty());
    EXPECT_TRUE(registry().entries().empty());
}

TEST_F(PanePluginTest, PluginPanesRegisterAfterTheBuiltinsAndCannotTakeTheirIds) {
    registry().register_entry(entry("source", "top", 0));
    const PaneEntryPtr builtin_source = registry().get("source");
    kelvara_test::QtLogCapture duplicates{REGISTRY_LOG, true};
    setenv("KELVARA_ENABLE_PLUGINS", " Yes ", 1);
    EXPECT_EQ(discover(), (Ids{"pane entry point 'broken' failed: pane plug-in broke",
                               "failed to load pane entry point 'missing': symbol "
                               "'kelvara_sample_panes_absent' not found in 'libsample_panes.so'"}));
    EXPECT_EQ(duplicates.lines(), (Ids{"pane id 'source' already registered, ignoring duplicate"}));
    EXPECT_EQ(registry().get("source"), builtin_source);
    const PaneEntryPtr notes = registry().get("notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->title_key, "pane.notes.label");
    EXPECT_EQ(ids(registry().entries("bottom", "braille")), (Ids{"notes"}));
}

}  // namespace
