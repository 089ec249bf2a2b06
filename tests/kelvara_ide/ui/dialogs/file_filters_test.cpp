#include "kelvara_ide/ui/dialogs/file_filters.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "../../input/fake_adapter.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"

namespace {

using namespace kelvara_ide::ui::dialogs;
using kelvara_ide::i18n::discover_builtin_translators;
using kelvara_ide::i18n::set_locale;
using kelvara_ide::i18n::translator_registry;
using kelvara_ide::input::input_registry;
using kelvara_test::adapter;

class FileFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_texts_ = translator_registry().snapshot();
        saved_adapters_ = input_registry().snapshot();
        discover_builtin_translators();
        set_locale("en_US");
        input_registry().clear();
    }
    void TearDown() override {
        input_registry().restore(saved_adapters_);
        translator_registry().restore(saved_texts_);
    }

  private:
    kelvara_ide::i18n::TranslatorRegistry::Snapshot saved_texts_;
    kelvara_ide::input::InputRegistry::Snapshot saved_adapters_;
};

TEST_F(FileFilterTest, GroupsFollowTheRegisteredSuffixes) {
    input_registry().register_adapter(adapter("plain", {".txt"}), {.as_default = true});
    input_registry().register_adapter(adapter("markdown", {".md"}));
    input_registry().register_adapter(adapter("word", {".docx"}));
    EXPECT_EQ(open_file_filter().toStdString(),
              "Documents (*.docx *.kvr *.md *.txt);;Word documents (*.docx);;Music scores ();;"
              "All files (*.*)");
}

TEST_F(FileFilterTest, EveryShippedFormatLandsInItsFamily) {
    input_registry().register_adapter(adapter("plain", {".txt"}), {.as_default = true});
    input_registry().register_adapter(adapter("markdown", {".markdown", ".md"}));
    input_registry().register_adapter(adapter("word", {".doc", ".docm", ".docx"}));
    input_registry().register_adapter(adapter("musicxml", {".musicxml", ".xml"}));
    input_registry().register_adapter(adapter("mxl", {".mxl"}));
    input_registry().register_adapter(adapter("abc", {".abc"}));
    input_registry().register_adapter(adapter("midi", {".mid", ".midi"}));
    EXPECT_EQ(open_file_filter().toStdString(),
              "Documents (*.abc *.doc *.docm *.docx *.kvr *.markdown *.md *.mid *.midi "
              "*.musicxml *.mxl *.txt *.xml);;"
              "Word documents (*.doc *.docm *.docx);;"
              "Music scores (*.abc *.mid *.midi *.musicxml *.mxl *.xml);;"
              "All files (*.*)");
}

TEST_F(FileFilterTest, ASuffixClaimedTwiceIsListedOnce) {
    input_registry().register_adapter(adapter("a", {".md", ".txt"}));
    input_registry().register_adapter(adapter("b", {".md"}));
    EXPECT_EQ(open_file_filter().toStdString(),
              "Documents (*.kvr *.md *.txt);;Word documents ();;Music scores ();;All files (*.*)");
}

TEST_F(FileFilterTest, APlugInSuffixIsSortedIntoTheDocumentsGroupOnly) {
    input_registry().register_adapter(adapter("plain", {".txt"}));
    input_registry().register_adapter(adapter("vendor.rtf", {".rtf"}));
    input_registry().register_adapter(adapter("vendor.bml", {".bml"}));
    EXPECT_EQ(open_file_filter().toStdString(),
              "Documents (*.bml *.kvr *.rtf *.txt);;Word documents ();;Music scores ();;"
              "All files (*.*)");
}

TEST_F(FileFilterTest, ProjectsAreOfferedWithNothingRegistered) {
    EXPECT_EQ(open_file_filter().toStdString(),
              "Documents (*.kvr);;Word documents ();;Music scores ();;All files (*.*)");
}

TEST_F(FileFilterTest, LabelsFollowTheInterfaceLanguageWithTheSamePatterns) {
    input_registry().register_adapter(adapter("word", {".docx"}));
    input_registry().register_adapter(adapter("midi", {".mid"}));
    const std::string english = open_file_filter().toStdString();
    set_locale("zh_CN");
    EXPECT_EQ(open_file_filter().toStdString(),
              "文档 (*.docx *.kvr *.mid);;Word 文档 (*.docx);;乐谱 (*.mid);;全部文件 (*.*)");
    EXPECT_EQ(english,
              "Documents (*.docx *.kvr *.mid);;Word documents (*.docx);;Music scores (*.mid);;"
              "All files (*.*)");
}

TEST_F(FileFilterTest, ImageFilterListsEveryGraphicSuffixSorted) {
    EXPECT_EQ(image_open_filter().toStdString(),
              "Images / SVG (*.bmp *.gif *.jpeg *.jpg *.png *.svg *.tif *.tiff *.webp);;"
              "All files (*.*)");
    set_locale("zh_CN");
    EXPECT_EQ(image_open_filter().toStdString(),
              "图片 / SVG (*.bmp *.gif *.jpeg *.jpg *.png *.svg *.tif *.tiff *.webp);;"
              "全部文件 (*.*)");
}

TEST_F(FileFilterTest, GraphicSuffixSets) {
    EXPECT_EQ(GRAPHIC_IMAGE_SUFFIXES,
              (SuffixSet{".bmp", ".gif", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp"}));
    SuffixSet with_svg = GRAPHIC_IMAGE_SUFFIXES;
    with_svg.insert(".svg");
    EXPECT_EQ(GRAPHIC_SUFFIXES, with_svg);
}

}  // namespace
