// The two exporter registries: order, replacement, snapshots, discovery of
// the built-in formats and of plug-ins.
#include "kelvara_ide/exporters/registry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_support.hpp"

namespace {

using namespace kelvara_ide::exporters;
using Ids = std::vector<std::string>;

class FakeExporter final : public Exporter {
  public:
    explicit FakeExporter(std::string id) : id_(std::move(id)) {}
    std::string exporter_id() const override { return id_; }
    std::string title_key() const override { return "export.format." + id_; }
    std::string extension() const override { return ".x"; }
    std::string filter_key() const override { return "export.filter." + id_; }
    bool is_binary() const override { return false; }
    bool uses_page_options() const override { return false; }
    ExportPayload export_document(const kelvara::pipeline::TranslationResult&,
                                  const kelvara::renderer::LayoutOptions&) const override {
        return ExportPayload(kelvara::core::RenderedText{id_});
    }

  private:
    std::string id_;
};

std::shared_ptr<Exporter> fake(const std::string& id) { return std::make_shared<FakeExporter>(id); }

Ids ids_of(const std::vector<std::shared_ptr<Exporter>>& items) {
    Ids out;
    for (const auto& item : items) out.push_back(item->exporter_id());
    return out;
}

// Every test starts from empty process-wide registries and puts them back.
class ExporterRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = exporter_registry().snapshot();
        saved_graphic_ = graphic_exporter_registry().snapshot();
        exporter_registry().clear();
        graphic_exporter_registry().clear();
        unsetenv("KELVARA_ENABLE_PLUGINS");
    }
    void TearDown() override {
        exporter_registry().restore(saved_);
        graphic_exporter_registry().restore(saved_graphic_);
        unsetenv("KELVARA_ENABLE_PLUGINS");
    }

    ExporterRegistry& registry() { return exporter_registry(); }

    // The built-in braille discovery with its warnings collected.
    Ids discover_builtins(std::optional<std::vector<std::string>> names = std::nullopt) {
        Ids lines;
        discover_builtin_exporters(
            {.module_names = std::move(names),
             .log = [&](const std::string& line) { lines.push_back(line); }});
        return lines;
    }

  private:
    ExporterRegistry::Entries saved_;
    GraphicExporterRegistry::Entries saved_graphic_;
};

TEST_F(ExporterRegistryTest, KeepsFirstRegistrationOrderAndReplacesInPlace) {
    auto brf = fake("brf");
    registry().register_exporter(brf);
    registry().register_exporter(fake("unicode_txt"));
    registry().register_exporter(fake("proofread_json"));
    EXPECT_EQ(registry().get("brf"), brf);  // the very object, not a copy

    auto second = fake("brf");
    registry().register_exporter(second);
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt", "proofread_json"}));
    EXPECT_EQ(registry().get("brf"), second);
    EXPECT_EQ(ids_of(registry().all()), registry().ids());

    // Removed and added again: the id goes to the end.
    registry().unregister("unicode_txt");
    registry().register_exporter(fake("unicode_txt"));
    EXPECT_EQ(registry().ids(), (Ids{"brf", "proofread_json", "unicode_txt"}));
}

TEST_F(ExporterRegistryTest, AbsentIdsAreNoError) {
    registry().register_exporter(fake("brf"));
    EXPECT_NO_THROW(registry().unregister("never"));
    EXPECT_EQ(registry().get("never"), nullptr);
    EXPECT_EQ(registry().ids(), (Ids{"brf"}));
    EXPECT_THROW(registry().register_exporter(nullptr), kelvara::core::TypeError);
    EXPECT_EQ(registry().ids(), (Ids{"brf"}));
}

TEST_F(ExporterRegistryTest, ListsAndSnapshotsAreDetachedAndRestoreBringsBackTheMoment) {
    auto brf = fake("brf");
    registry().register_exporter(brf);
    registry().register_exporter(fake("unicode_txt"));
    auto all = registry().all();
    auto ids = registry().ids();
    all.clear();
    ids.push_back("mine");
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt"}));

    auto taken = registry().snapshot();
    registry().register_exporter(fake("new_one"));
    registry().unregister("brf");
    taken.emplace_back("not_in_registry", fake("not_in_registry"));
    taken.pop_back();
    EXPECT_EQ(registry().ids(), (Ids{"unicode_txt", "new_one"}));

    registry().restore(taken);
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt"}));
    EXPECT_EQ(registry().get("brf"), brf);
    // The registry keeps no link to the map it was restored from.
    taken.clear();
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt"}));
}

TEST_F(ExporterRegistryTest, PayloadDefaults) {
    const ExportPayload payload(kelvara::core::RenderedBytes{"x"});
    EXPECT_EQ(payload.suggested_stem(), "untitled");
    EXPECT_EQ(payload.summary(), "");
    EXPECT_TRUE(payload.holds_bytes());
    EXPECT_EQ(payload.content(), "x");
    EXPECT_FALSE(ExportPayload(kelvara::core::RenderedText{"t"}).holds_bytes());
}

TEST_F(ExporterRegistryTest, BuiltinDiscoveryRegistersTheThreeFormatsInOrderAndAgain) {
    EXPECT_TRUE(discover_builtins().empty());
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt", "proofread_json"}));
    const auto first_brf = registry().get("brf");
    EXPECT_TRUE(discover_builtins().empty());
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt", "proofread_json"}));
    EXPECT_NE(registry().get("brf"), first_brf);  // a fresh exporter in the same place

    struct Expected {
        std::string id, title_key, extension, filter_key;
        bool binary, page_options;
    };
    const std::vector<Expected> table = {
        {"brf", "export.format.brf", ".brf", "export.filter.brf", true, true},
        {"unicode_txt", "export.format.unicode_txt", ".txt", "export.filter.unicode_txt", false,
         true},
        {"proofread_json", "export.format.proofread_json", ".json", "export.filter.proofread_json",
         false, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.id);
        const auto exporter = registry().get(row.id);
        ASSERT_NE(exporter, nullptr);
        EXPECT_EQ(exporter->title_key(), row.title_key);
        EXPECT_EQ(exporter->extension(), row.extension);
        EXPECT_EQ(exporter->filter_key(), row.filter_key);
        EXPECT_EQ(exporter->is_binary(), row.binary);
        EXPECT_EQ(exporter->uses_page_options(), row.page_options);
    }

    // A later registration of a built-in id takes its place, first in the list.
    auto mine = fake("brf");
    registry().register_exporter(mine);
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt", "proofread_json"}));
    EXPECT_EQ(registry().get("brf"), mine);
}

TEST_F(ExporterRegistryTest, BuiltinDiscoveryTakesItsListLiterally) {
    EXPECT_TRUE(discover_builtins(std::vector<std::string>{}).empty());
    EXPECT_TRUE(registry().ids().empty());

    // Empty names and names beginning with "_" are skipped without a word.
    EXPECT_TRUE(discover_builtins(std::vector<std::string>{"", "_brf", "proofread_json"}).empty());
    EXPECT_EQ(registry().ids(), (Ids{"proofread_json"}));

    registry().clear();
    const Ids lines =
        discover_builtins(std::vector<std::string>{"brf", "pdf_braille", "unicode_txt"});
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("failed to import builtin exporter "
                             "kelvara_ide.exporters.builtin.pdf_braille: ",
                             0),
              0U)
        << lines[0];
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt"}));
}

TEST_F(ExporterRegistryTest, BrokenBuiltinUnitsAreLoggedAndSkipped) {
    const kelvara_ide::core::ModuleTable table = {
        {.name = "pkg.good",
         .load =
             [] {
                 return kelvara_ide::core::LoadedObject{
                     .register_fn = [] { exporter_registry().register_exporter(fake("good")); }};
             }},
        {.name = "pkg.throws",
         .load =
             [] {
                 return kelvara_ide::core::LoadedObject{
                     .register_fn = [] { throw kelvara::core::ValueError("no luck"); }};
             }},
        {.name = "pkg.bare", .load = [] { return kelvara_ide::core::LoadedObject{}; }},
    };
    Ids lines;
    discover_builtin_exporters({.package = "pkg",
                                .module_names = Ids{"throws", "bare", "good"},
                                .table = &table,
                                .log = [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_EQ(lines, (Ids{"builtin exporter pkg.throws register() raised: no luck",
                          "builtin exporter pkg.bare lacks a callable register()"}));
    EXPECT_EQ(registry().ids(), (Ids{"good"}));
}

TEST_F(ExporterRegistryTest, GraphicDiscoveryRegistersFiveFormatsAndOnlyPdfTakesPages) {
    Ids lines;
    discover_builtin_graphic_exporters(
        {.log = [&](const std::string& line) { lines.push_back(line); }});
    EXPECT_TRUE(lines.empty());
    auto& graphic = graphic_exporter_registry();
    EXPECT_EQ(graphic.ids(), (Ids{"tactile_bmp", "tactile_bmp_mono", "tactile_png", "tactile_pdf",
                                  "tactile_preview"}));
    for (const auto& exporter : graphic.all()) {
        SCOPED_TRACE(exporter->exporter_id());
        const bool pages = dynamic_cast<const MultiPageGraphicExporter*>(exporter.get()) != nullptr;
        EXPECT_EQ(pages, exporter->exporter_id() == "tactile_pdf");
    }
    discover_builtin_graphic_exporters();
    EXPECT_EQ(graphic.ids().size(), 5U);
}

// The sample exporter plug-in in a scratch plug-in folder.
class ExporterPluginTest : public ExporterRegistryTest {
  protected:
    void SetUp() override {
        ExporterRegistryTest::SetUp();
        namespace fs = std::filesystem;
        folder_ = scratch_.path() / "plugins";
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_EXPORTER_PLUGIN, folder_ / "libsample_exporters.so");
        fs::copy_file(
            fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "exporters" / "exporter_plugin.json",
            folder_ / "exporter_plugin.json");
    }

    kelvara_ide::core::LoadEntryPointOptions options(Ids& lines) {
        return {.kind = "ignored",
                .log = [&lines](const std::string& line) { lines.push_back(line); },
                .folder = folder_};
    }

    kelvara_test::ScratchDir scratch_{"kelvara_exporter_plugins"};
    std::filesystem::path folder_;
};

TEST_F(ExporterPluginTest, SwitchedOffNothingIsLookedAtOrLogged) {
    Ids lines;
    discover_entry_point_exporters(ENTRY_POINT_GROUP, options(lines));
    setenv("KELVARA_ENABLE_PLUGINS", "no", 1);
    discover_entry_point_exporters(ENTRY_POINT_GROUP, options(lines));
    discover_entry_point_graphic_exporters(GRAPHIC_ENTRY_POINT_GROUP, options(lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(registry().ids().empty());
    EXPECT_TRUE(graphic_exporter_registry().ids().empty());
}

TEST_F(ExporterPluginTest, PluginsComeAfterTheBuiltinsAndMayTakeOverAnId) {
    discover_builtins();
    setenv("KELVARA_ENABLE_PLUGINS", " Yes ", 1);
    Ids lines;
    discover_entry_point_exporters(ENTRY_POINT_GROUP, options(lines));
    EXPECT_EQ(lines, (Ids{"exporter entry point 'broken' failed: exporter plug-in broke",
                          "failed to load exporter entry point 'missing': symbol "
                          "'kelvara_sample_exporters_absent' not found in "
                          "'libsample_exporters.so'"}));
    EXPECT_EQ(registry().ids(), (Ids{"brf", "unicode_txt", "proofread_json", "notes"}));
    EXPECT_EQ(registry().get("brf")->extension(), ".plg");

    Ids graphic_lines;
    discover_builtin_graphic_exporters();
    discover_entry_point_graphic_exporters(GRAPHIC_ENTRY_POINT_GROUP, options(graphic_lines));
    EXPECT_TRUE(graphic_lines.empty());
    EXPECT_EQ(graphic_exporter_registry().ids().back(), "tactile_tiff");
    EXPECT_EQ(graphic_exporter_registry().ids().size(), 6U);
}

}  // namespace
