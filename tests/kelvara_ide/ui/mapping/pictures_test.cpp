#include "kelvara_ide/ui/mapping/pictures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace {

using kelvara::core::GraphicAssetResolver;
using kelvara_ide::ui::mapping::unreadable_pictures;

// A figure whose SVG is `svg`.
kelvara::ir::BlockPtr figure(const std::string& svg) {
    return std::make_shared<kelvara::ir::GraphicBlock>(
        kelvara::ir::BlockFields{},
        kelvara::ir::EmbeddedFields{.tree = kelvara::core::safe_fromstring(svg)});
}

std::string svg_with(const std::vector<std::string>& images) {
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>";
    for (const std::string& image : images) svg += image;
    return svg + "</svg>";
}

// Gives the names of `known`; refuses "outside.png"; knows nothing else.
std::shared_ptr<const GraphicAssetResolver> resolver(std::map<std::string, std::string> known) {
    return GraphicAssetResolver::from_function(
        [known](std::string_view name) -> std::optional<std::string> {
            if (name == "outside.png") throw kelvara::core::ValueError("outside the folder");
            const auto it = known.find(std::string(name));
            if (it == known.end()) return std::nullopt;
            return it->second;
        });
}

TEST(UnreadablePictures, NamesEachReferenceNothingGivesOnceInDocumentOrder) {
    kelvara::ir::DocumentIR doc;
    doc.blocks.push_back(figure(svg_with({"<image href='missing.png' width='5' height='5'/>",
                                          "<image href='here.png' width='5' height='5'/>",
                                          "<g><image xlink:href='old.png'/></g>",
                                          "<image href='data:image/png;base64,AAAA'/>"})));
    doc.blocks.push_back(std::make_shared<kelvara::ir::Paragraph>(
        kelvara::ir::BlockFields{.text = "<image href='not-a-figure.png'/>"}));
    doc.blocks.push_back(
        figure(svg_with({"<image href='missing.png'/>", "<image href='outside.png'/>"})));
    const auto known = resolver({{"here.png", "bytes"}});

    EXPECT_EQ(unreadable_pictures(doc, known.get()),
              (std::vector<std::string>{"missing.png", "old.png", "outside.png"}));
    // Without a resolver nothing can be had but what the document carries.
    EXPECT_EQ(unreadable_pictures(doc, nullptr),
              (std::vector<std::string>{"missing.png", "here.png", "old.png", "outside.png"}));
}

TEST(UnreadablePictures, APictureFigureTheAdapterCouldNotReadNamesItsPicture) {
    // The error document the image adapter makes of a picture it cannot
    // have names the picture (the window's export test makes a real one);
    // other error documents name none.
    kelvara::ir::DocumentIR doc;
    doc.blocks.push_back(figure(
        "<svg data-bk-error='cannot read image / SVG size'><desc>media/lost.png</desc></svg>"));
    doc.blocks.push_back(figure("<svg data-bk-error='empty image source'><desc>{}</desc></svg>"));
    EXPECT_EQ(unreadable_pictures(doc, resolver({}).get()),
              (std::vector<std::string>{"media/lost.png"}));
}

TEST(UnreadablePictures, AFigureWithoutPicturesOrWithTheirBytesNamesNone) {
    kelvara::ir::DocumentIR doc;
    doc.blocks.push_back(figure(svg_with({"<rect width='5' height='5'/>"})));
    doc.blocks.push_back(figure(svg_with({"<image href='a.png'/>"})));
    doc.blocks.push_back(std::make_shared<kelvara::ir::GraphicBlock>());
    EXPECT_TRUE(unreadable_pictures(doc, resolver({{"a.png", "x"}}).get()).empty());
    EXPECT_TRUE(unreadable_pictures(kelvara::ir::DocumentIR(), nullptr).empty());
}

}  // namespace
