#include "kelvara/backend/block.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/language.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace {

using kelvara::backend::block_ctx;
using kelvara::backend::expand_block;
using kelvara::backend::translate_document;
using kelvara::backend::translate_inlines;
using kelvara::core::BackendContext;
using kelvara::core::Json;
using kelvara::core::Span;
using kelvara::core::WarningCollector;
using kelvara::core::config::BrailleProfile;
using kelvara::core::config::BrailleProfileFields;
using kelvara::core::config::CellMask;
using kelvara::core::config::Cells;
using kelvara::core::config::DotsTable;
using kelvara::core::config::SpacePair;
using kelvara::ir::BlockFields;
using kelvara::ir::BlockPtr;
using kelvara::ir::BrailleBlock;
using kelvara::ir::BrailleCell;
using kelvara::ir::InlinePtr;

// What the language backend of the test language "xx" saw for each prose
// word: the context it was handed, read at the moment of the call.
struct Seen {
    std::string surface;
    std::string block_type;
    bool english_active;
    bool after_digit;
    std::optional<std::string> zh_analyzer;
    const WarningCollector* warnings;
};

struct ProbeFailure : std::runtime_error {
    ProbeFailure() : std::runtime_error("probe failure") {}
};

// Records every word and returns one cell carrying it; the word "boom"
// fails instead.
class ProbeBackend final : public kelvara::core::LanguageBackend {
  public:
    explicit ProbeBackend(std::shared_ptr<std::vector<Seen>> seen) : seen_(std::move(seen)) {}

    std::vector<BrailleCell> translate_word(const kelvara::ir::Word& node,
                                            const BackendContext& ctx,
                                            const BrailleProfile&) const override {
        seen_->push_back({node.surface, ctx.block_type, ctx.options.english_run_active,
                          ctx.options.english_run_after_digit, ctx.options.zh_analyzer,
                          ctx.warnings.get()});
        if (node.surface == "boom") throw ProbeFailure();
        return {BrailleCell({1, 2, 3}, std::string("word"), node.span, node.surface)};
    }
    std::vector<BrailleCell> translate_date_marker(const kelvara::ir::DateComponent&,
                                                   const BackendContext&,
                                                   const BrailleProfile&) const override {
        return {};
    }

  private:
    std::shared_ptr<std::vector<Seen>> seen_;
};

// Latin letters with a lower-case letter sign (56), digits 1 to 3 after a
// number sign, and "，" written against its word.
BrailleProfile make_profile() {
    BrailleProfileFields f{.name = "blk", .language = "xx-YY"};
    DotsTable lower;
    for (char c = 'a'; c <= 'z'; ++c) lower.insert_or_assign(std::string(1, c), CellMask{1, 3});
    f.latin_letters.insert_or_assign("lower", lower);
    f.math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{{5, 6}});
    f.digits.insert_or_assign("1", CellMask{1});
    f.digits.insert_or_assign("2", CellMask{1, 2});
    f.digits.insert_or_assign("3", CellMask{1, 4});
    f.number_sign = CellMask{3, 4, 5, 6};
    f.punctuation.insert_or_assign("，", Cells{{5}});
    f.punctuation_spacing.insert_or_assign("，", SpacePair{false, true});
    f.punctuation.insert_or_assign(".", Cells{{4, 6}});
    return BrailleProfile(std::move(f));
}

class BlockTest : public ::testing::Test {
  protected:
    BlockTest()
        : seen_(std::make_shared<std::vector<Seen>>()),
          scope_(kelvara::backend::language_backend_registry().overriding(
              {.name = "xx",
               .loader = [seen = seen_] { return std::make_shared<ProbeBackend>(seen); }})) {}

    BackendContext context(const std::string& mode = "normal",
                           const std::string& block_type = "paragraph") {
        return BackendContext("blk",
                              {.mode = mode, .block_type = block_type, .warnings = warnings_});
    }

    const BrailleProfile profile_ = make_profile();
    std::shared_ptr<WarningCollector> warnings_ = std::make_shared<WarningCollector>();
    std::shared_ptr<std::vector<Seen>> seen_;
    kelvara::backend::LanguageBackendRegistry::Scope scope_;
};

// One node per token, laid end to end from offset 0:
//   L<text> Latin word   W<text> prose word   N<digits> number
//   S synthesized space (empty, zero-width)   T typed space " "
//   P "，"
std::vector<InlinePtr> nodes(const std::string& tokens) {
    std::istringstream in(tokens);
    std::vector<InlinePtr> out;
    std::string token;
    std::int64_t at = 0;
    while (in >> token) {
        const char kind = token[0];
        std::string text = token.substr(1);
        if (kind == 'S') {
            out.push_back(std::make_shared<kelvara::ir::Space>("", Span(at, at)));
            continue;
        }
        if (kind == 'T') text = " ";
        if (kind == 'P') text = "，";
        const std::int64_t length = kind == 'P' ? 1 : static_cast<std::int64_t>(text.size());
        const Span span(at, at + length);
        at += length;
        switch (kind) {
            case 'L':
                out.push_back(std::make_shared<kelvara::ir::LatinWord>(text, span));
                break;
            case 'W':
                out.push_back(std::make_shared<kelvara::ir::Word>(text, span));
                break;
            case 'N':
                out.push_back(std::make_shared<kelvara::ir::Number>(text, span));
                break;
            case 'T':
                out.push_back(std::make_shared<kelvara::ir::Space>(text, span));
                break;
            case 'P':
                out.push_back(std::make_shared<kelvara::ir::Punct>(text, span));
                break;
            default:
                ADD_FAILURE() << "unknown token " << token;
        }
    }
    return out;
}

std::string roles(const std::vector<BrailleCell>& cells) {
    std::string out;
    for (const BrailleCell& cell : cells) {
        if (!out.empty()) out += ' ';
        out += cell.role().value_or("-");
    }
    return out;
}

// ---- running-English state ---------------------------------------------------

TEST_F(BlockTest, EachNodeSeesTheEnglishStateItsEarlierSiblingsLeft) {
    struct Row {
        std::string tokens;
        // (stretch open, number since the last Latin word) for each prose
        // word, in order.
        std::vector<std::pair<bool, bool>> expected;
    };
    const std::vector<Row> rows = {
        {"Wa", {{false, false}}},
        {"Lhello S Wa", {{true, false}}},
        {"Lhello T Wa", {{true, false}}},
        {"Lhello P Wa", {{true, false}}},
        {"Lhello S N3 S Wa", {{true, true}}},
        {"N3 Wa", {{false, true}}},
        {"N3 S Wa", {{false, true}}},
        {"Lhello Wa Wb", {{true, false}, {false, false}}},
        {"Lhello N3 Lworld Wa", {{true, false}}},
        {"Lhello S N3 Wa Wb", {{true, true}, {false, false}}},
    };
    for (const Row& row : rows) {
        seen_->clear();
        BackendContext ctx = context();
        translate_inlines(nodes(row.tokens), ctx, profile_);
        std::vector<std::pair<bool, bool>> got;
        for (const Seen& s : *seen_) got.emplace_back(s.english_active, s.after_digit);
        EXPECT_EQ(got, row.expected) << row.tokens;
    }
}

// The Latin translator leaves out the letter sign of a lower-case word inside
// an open stretch, unless a number came since the last Latin word.
TEST_F(BlockTest, LatinWordsInsideAStretchDropTheLetterSign) {
    struct Row {
        std::string tokens;
        bool second_word_signed;
    };
    const std::vector<Row> rows = {
        {"Lhello S Lworld", false},
        {"Lhello S N3 S Lworld", true},
        {"Lhello Wzh Lworld", true},
        {"N3 Lworld", true},
    };
    for (const Row& row : rows) {
        BackendContext ctx = context();
        const auto cells = translate_inlines(nodes(row.tokens), ctx, profile_);
        std::size_t w = 0;
        while (w < cells.size() && cells[w].source_text() != "w") ++w;
        ASSERT_LT(w, cells.size()) << row.tokens;
        const bool signed_word = cells[w].dot_mask() == BrailleCell({5, 6}).dot_mask();
        EXPECT_EQ(signed_word, row.second_word_signed) << row.tokens;
    }
}

TEST_F(BlockTest, EnglishStateIsClearedAfterTheCallAndAfterAFailure) {
    BackendContext ctx = context();
    ctx.options.english_run_active = true;
    ctx.options.english_run_after_digit = true;
    translate_inlines(nodes("Lhello N3"), ctx, profile_);
    EXPECT_FALSE(ctx.options.english_run_active);
    EXPECT_FALSE(ctx.options.english_run_after_digit);

    ctx.options.english_run_active = true;
    EXPECT_THROW(translate_inlines(nodes("Lhello N3 Wboom Wa"), ctx, profile_), ProbeFailure);
    EXPECT_FALSE(ctx.options.english_run_active);
    EXPECT_FALSE(ctx.options.english_run_after_digit);
    ASSERT_EQ(seen_->size(), 1u);
    EXPECT_TRUE(seen_->back().english_active);
    EXPECT_TRUE(seen_->back().after_digit);
}

TEST_F(BlockTest, StrictModeFailureAlsoClearsTheState) {
    auto strict = std::make_shared<WarningCollector>();
    BackendContext ctx("blk", {.mode = "strict", .warnings = strict});
    ctx.options.english_run_active = true;
    // "9" has no digit cell in the profile.
    EXPECT_THROW(translate_inlines(nodes("Lhello N9"), ctx, profile_),
                 kelvara::core::StrictModeError);
    EXPECT_FALSE(ctx.options.english_run_active);
    EXPECT_FALSE(ctx.options.english_run_after_digit);
}

// ---- separator clean-up inside a run -------------------------------------------

TEST_F(BlockTest, InlineCellsAreCleanedUp) {
    BackendContext ctx = context();
    // The two synthesized blanks merge; the one before "，" goes; the mark's
    // own blank after it merges into the two typed blanks, which stay.
    const auto cells = translate_inlines(nodes("Wa S S Wb S P T T Wc"), ctx, profile_);
    EXPECT_EQ(roles(cells), "word space word punct space space word");
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[1].source_span(), Span(1, 1));
    EXPECT_EQ(cells[4].source_text(), " ");
    EXPECT_EQ(cells[5].source_text(), " ");
}

TEST_F(BlockTest, NoSynthesizedBlankEndsARun) {
    BackendContext ctx = context();
    // The blank "，" asks for after itself separates nothing at the end of a
    // block; a typed one stays.
    EXPECT_EQ(roles(translate_inlines(nodes("Wa P"), ctx, profile_)), "word punct");
    EXPECT_EQ(roles(translate_inlines(nodes("Wa S"), ctx, profile_)), "word");
    EXPECT_EQ(roles(translate_inlines(nodes("Wa P T"), ctx, profile_)), "word punct space");
    EXPECT_EQ(roles(translate_inlines(nodes("S"), ctx, profile_)), "space");
}

// ---- blocks ------------------------------------------------------------------------

TEST_F(BlockTest, SimpleBlocksGiveOneBrailleBlockEach) {
    const auto inlines = nodes("Wa");
    struct Row {
        BlockPtr block;
        std::string type;
        std::optional<std::int64_t> level;
        std::optional<std::string> align;
    };
    const std::vector<Row> rows = {
        {std::make_shared<kelvara::ir::Paragraph>(BlockFields{.id = "p1", .inlines = inlines}),
         "paragraph", std::nullopt, std::nullopt},
        {std::make_shared<kelvara::ir::Heading>(BlockFields{.id = "h", .inlines = inlines}, 2),
         "heading", 2, std::nullopt},
        {std::make_shared<kelvara::ir::Paragraph>(
             BlockFields{.id = "c", .inlines = inlines, .align = "center"}),
         "paragraph", std::nullopt, "center"},
        {std::make_shared<kelvara::ir::Quote>(BlockFields{.id = "q", .inlines = inlines}), "quote",
         std::nullopt, std::nullopt},
        {std::make_shared<kelvara::ir::CodeBlock>(BlockFields{.id = "k", .inlines = inlines}),
         "code_block", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        BackendContext ctx = context();
        const auto blocks = expand_block(*row.block, ctx, profile_);
        ASSERT_EQ(blocks.size(), 1u) << row.type;
        EXPECT_EQ(blocks[0].block_type, row.type);
        EXPECT_EQ(blocks[0].id, row.block->id);
        EXPECT_EQ(blocks[0].heading_level, row.level) << row.type;
        EXPECT_EQ(blocks[0].align, row.align) << row.type;
        EXPECT_EQ(roles(blocks[0].cells), "word") << row.type;
    }
    BackendContext ctx = context();
    const auto empty = expand_block(kelvara::ir::Paragraph(), ctx, profile_);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].cells.empty());
}

TEST_F(BlockTest, BrailleBlocksHoldNoUnusedRoomForCells) {
    // Blocks outlive the translation in results and caches; the cells are
    // gathered by appending, which must not leave spare capacity behind.
    std::string text;
    for (int i = 0; i < 37; ++i) text += "Wa T ";
    const BlockPtr paragraph =
        std::make_shared<kelvara::ir::Paragraph>(BlockFields{.inlines = nodes(text)});
    BackendContext ctx = context();
    const auto blocks = expand_block(*paragraph, ctx, profile_);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_GE(blocks[0].cells.size(), 37u);
    EXPECT_EQ(blocks[0].cells.capacity(), blocks[0].cells.size());
}

TEST_F(BlockTest, FootnoteLabelGoesInFrontOfTheBodyOutsideItsCleanUp) {
    BackendContext ctx = context();
    // The body opens with a synthesized blank; the label's own trailing blank
    // is not merged with it.
    const kelvara::ir::Footnote note(BlockFields{.id = "fn1", .inlines = nodes("S Wa")}, "1");
    const auto blocks = expand_block(note, ctx, profile_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].block_type, "footnote");
    EXPECT_EQ(blocks[0].id, "fn1");
    EXPECT_FALSE(blocks[0].heading_level);
    EXPECT_EQ(roles(blocks[0].cells), "number_sign footnote_ref space space word");

    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        const kelvara::ir::Footnote bare(BlockFields{.inlines = nodes("Wa")}, ref);
        EXPECT_EQ(roles(expand_block(bare, ctx, profile_).at(0).cells), "word");
    }
}

TEST_F(BlockTest, ImagePlaceholderWarnsAndIsTranslatedAsProse) {
    struct Row {
        std::optional<std::string> target;
        std::optional<std::string> text;
        std::string message;
        std::optional<std::string> surface;
    };
    const std::vector<Row> rows = {
        {"media/image1.png", "cat", "image not converted to a tactile graphic: media/image1.png",
         "cat"},
        {std::nullopt, "cat", "image not converted to a tactile graphic: cat", "cat"},
        {"media/image1.png", "", "image not converted to a tactile graphic: media/image1.png",
         "media/image1.png"},
        {"", std::nullopt, "image not converted to a tactile graphic: (untitled)", std::nullopt},
        {std::nullopt, std::nullopt, "image not converted to a tactile graphic: (untitled)",
         std::nullopt},
        // A picture in its own address is named by the address's head.
        {"data:image/svg+xml;base64,PHN2ZyBoZWlnaHQ9IjI0Ij4=", "",
         "image not converted to a tactile graphic: data:image/svg+xml;base64,...",
         "data:image/svg+xml;base64,PHN2ZyBoZWlnaHQ9IjI0Ij4="},
        {"data:,", "", "image not converted to a tactile graphic: data:,", "data:,"},
    };
    for (const Row& row : rows) {
        warnings_->warnings().clear();
        BackendContext ctx = context();
        const kelvara::ir::ImageAlt image(
            BlockFields{
                .id = "img", .inlines = nodes("Wcat"), .text = row.text, .span = Span(100, 120)},
            row.target);
        const auto blocks = expand_block(image, ctx, profile_);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].block_type, "image_alt");
        EXPECT_EQ(roles(blocks[0].cells), "word");
        ASSERT_EQ(warnings_->size(), 1u) << row.message;
        const auto& warning = warnings_->warnings()[0];
        EXPECT_EQ(warning.code, "IMAGE_NOT_CONVERTED");
        EXPECT_EQ(warning.message, row.message);
        EXPECT_EQ(warning.surface, row.surface) << row.message;
        EXPECT_EQ(warning.span, Span(100, 120));
        EXPECT_EQ(warning.source, "backend.block");
        EXPECT_EQ(warning.level, kelvara::core::WarningLevel::warn);
    }
}

TEST_F(BlockTest, ImagePlaceholderInStrictModeStopsTheDocument) {
    auto strict = std::make_shared<WarningCollector>();
    const BackendContext ctx("blk", {.mode = "strict", .warnings = strict});
    kelvara::ir::DocumentIR doc;
    doc.blocks = {std::make_shared<kelvara::ir::ImageAlt>(BlockFields{.text = "cat"})};
    EXPECT_THROW(translate_document(doc, ctx, profile_), kelvara::core::StrictModeError);
}

TEST_F(BlockTest, EmbeddedBlocksGoToTheEmbeddedDispatcherOnly) {
    BackendContext ctx = context();
    const kelvara::ir::GraphicBlock graphic(
        BlockFields{.id = "g", .inlines = nodes("Wnot-read"), .align = "center"});
    const auto blocks = expand_block(graphic, ctx, profile_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].block_type, "graphic");
    EXPECT_EQ(blocks[0].id, "g");
    EXPECT_EQ(blocks[0].align, "center");
    EXPECT_TRUE(blocks[0].cells.empty());
    EXPECT_FALSE(blocks[0].heading_level);

    const kelvara::ir::MathBlock math(BlockFields{.id = "m", .inlines = nodes("Wnot-read")});
    const auto math_blocks = expand_block(math, ctx, profile_);
    ASSERT_EQ(math_blocks.size(), 1u);
    EXPECT_EQ(math_blocks[0].block_type, "math_block");
    EXPECT_FALSE(math_blocks[0].heading_level);
    EXPECT_TRUE(seen_->empty());
}

// ---- documents ---------------------------------------------------------------------

TEST_F(BlockTest, DocumentMetadataCarriesTheProfileName) {
    const BackendContext ctx = context();
    kelvara::ir::DocumentIR empty;
    const auto none = translate_document(empty, ctx, profile_);
    EXPECT_TRUE(none.blocks.empty());
    EXPECT_EQ(*none.metadata, Json::parse(R"({"profile": "blk"})"));

    kelvara::ir::DocumentIR doc;
    *doc.metadata = Json::parse(R"({"language": "zh", "profile": "old", "title": "T"})");
    const auto out = translate_document(doc, ctx, profile_);
    EXPECT_EQ(*out.metadata, Json::parse(R"({"language": "zh", "profile": "blk", "title": "T"})"));
    EXPECT_EQ((*doc.metadata)["profile"], "old");
}

TEST_F(BlockTest, EveryBlockRunsUnderItsOwnContext) {
    BackendContext ctx = context("normal", "caller");
    ctx.options.zh_analyzer = "char";
    ctx.options.english_run_active = true;
    const kelvara::core::Options before = ctx.options;
    kelvara::ir::DocumentIR doc;
    doc.blocks = {
        std::make_shared<kelvara::ir::Paragraph>(BlockFields{.inlines = nodes("Lhello Wa")}),
        std::make_shared<kelvara::ir::Heading>(BlockFields{.inlines = nodes("Wb")}, 1),
        std::make_shared<kelvara::ir::List>(
            BlockFields{.blocks = {std::make_shared<kelvara::ir::ListItem>(
                            BlockFields{.inlines = nodes("Wc")})}},
            true),
    };
    const auto out = translate_document(doc, ctx, profile_);
    ASSERT_EQ(out.blocks.size(), 3u);
    EXPECT_EQ(out.blocks[2].block_type, "list_item");
    ASSERT_EQ(seen_->size(), 3u);
    const std::vector<std::string> types = {"paragraph", "heading", "list"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*seen_)[i].block_type, types[i]);
        EXPECT_EQ((*seen_)[i].zh_analyzer, "char");
        EXPECT_EQ((*seen_)[i].warnings, warnings_.get());
    }
    // The state the first paragraph opened is not the second block's, and
    // the caller's options come back as they were.
    EXPECT_TRUE((*seen_)[0].english_active);
    EXPECT_FALSE((*seen_)[1].english_active);
    EXPECT_EQ(ctx.options, before);
    EXPECT_EQ(ctx.block_type, "caller");
}

TEST_F(BlockTest, BlockContextCopiesTheOptionsAndSharesTheCollector) {
    BackendContext ctx = context("lenient", "list");
    ctx.options.zh_analyzer = "char";
    BackendContext sub = block_ctx(ctx, "list_item");
    EXPECT_EQ(sub.block_type, "list_item");
    EXPECT_EQ(sub.profile, "blk");
    EXPECT_EQ(sub.mode, kelvara::core::RunMode::lenient);
    EXPECT_EQ(sub.warnings, ctx.warnings);
    EXPECT_EQ(sub.options.zh_analyzer, "char");
    sub.options.zh_analyzer = "jieba";
    EXPECT_EQ(ctx.options.zh_analyzer, "char");
}

}  // namespace
