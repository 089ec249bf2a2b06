#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara_ide/ui/controllers/graphic_bus.hpp"

namespace {

using namespace kelvara_ide::ui::controllers;
using kelvara::core::Warning;

std::vector<GraphicSnapshotPtr> received(const QSignalSpy& spy) {
    std::vector<GraphicSnapshotPtr> out;
    for (const auto& args : spy) out.push_back(args.at(0).value<GraphicSnapshotPtr>());
    return out;
}

TEST(GraphicSnapshot, AllDefaultsIsEmptyWithTheDefaultInputs) {
    const GraphicSnapshot snap;
    EXPECT_TRUE(snap.is_empty());
    EXPECT_EQ(snap.svg_tree, nullptr);
    EXPECT_EQ(snap.source_type, "svg");
    EXPECT_EQ(snap.tactile_profile, "generic");
    EXPECT_FALSE(snap.label_profile.has_value());
    EXPECT_EQ(snap.preview, "");
    EXPECT_EQ(snap.source_text, "");
    EXPECT_TRUE(snap.warnings.empty());
    EXPECT_TRUE(snap.edit_history.empty());
}

TEST(GraphicSnapshot, EmptinessDependsOnTheRasterAlone) {
    // A blank source: the tab's inputs, no raster.
    const GraphicSnapshot blank{.source_text = "  \n",
                                .source_type = "figure",
                                .tactile_profile = "piaf",
                                .label_profile = "cn_current",
                                .edit_history = {{.gid = "3", .tag = "circle", .changed = {"r"}}}};
    EXPECT_TRUE(blank.is_empty());
    EXPECT_EQ(blank.source_type, "figure");
    EXPECT_EQ(blank.label_profile, std::optional<std::string>("cn_current"));
    ASSERT_EQ(blank.edit_history.size(), 1u);

    const std::vector<Warning> warnings = {Warning{.code = "SVG_UNSUPPORTED", .message = "m"}};
    const GraphicSnapshot failed{.warnings = warnings};
    EXPECT_TRUE(failed.is_empty()) << "warnings without a raster are still empty";

    const GraphicSnapshot compiled{
        .svg_tree = kelvara::core::make_element("svg"),
        .raster =
            std::make_shared<const kelvara::ir::TactileRaster>(kelvara::ir::TactileRaster::blank(
                2, 2, {.dpi = 20.0, .page_width_mm = 10.0, .page_height_mm = 10.0})),
        .preview = "⣿",
        .warnings = warnings};
    EXPECT_FALSE(compiled.is_empty());
    EXPECT_EQ(compiled.warnings.size(), 1u);
}

TEST(GraphicBus, PublishHandsTheSameSnapshotToEverySubscriberEachTime) {
    GraphicBus bus;
    QSignalSpy first(&bus, &GraphicBus::graphic_changed);
    QSignalSpy second(&bus, &GraphicBus::graphic_changed);
    const auto snap =
        std::make_shared<const GraphicSnapshot>(GraphicSnapshot{.source_text = "<svg/>"});
    bus.publish(snap);
    bus.publish(snap);
    for (const auto* spy : {&first, &second}) {
        const auto got = received(*spy);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].get(), snap.get());
        EXPECT_EQ(got[1].get(), snap.get());
    }
}

TEST(GraphicBus, ClearPublishesTheAllDefaultsSnapshotEvenWithNothingBefore) {
    GraphicBus bus;
    QSignalSpy spy(&bus, &GraphicBus::graphic_changed);
    bus.clear();
    const auto got = received(spy);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_NE(got[0], nullptr);
    EXPECT_TRUE(got[0]->is_empty());
    EXPECT_EQ(got[0]->source_type, "svg");
    EXPECT_EQ(got[0]->tactile_profile, "generic");
    EXPECT_FALSE(got[0]->label_profile.has_value());
}

TEST(GraphicBus, ALateSubscriberReceivesNothingUntilTheNextPublish) {
    GraphicBus bus;
    bus.publish(std::make_shared<const GraphicSnapshot>());
    QSignalSpy late(&bus, &GraphicBus::graphic_changed);
    EXPECT_EQ(late.count(), 0);
    bus.clear();
    EXPECT_EQ(late.count(), 1);
}

}  // namespace
