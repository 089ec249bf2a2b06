#include "kelvara/api/stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/catalog.hpp"
#include "kelvara/api/errors.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/limits.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/pipeline/language_frontends.hpp"
#include "kelvara/pipeline/pipeline.hpp"
#include "kelvara/render_result.hpp"

namespace {

namespace api = kelvara::api;

// The bytes and the order of the calls a translation makes.
struct Recorded {
    std::string bytes;
    std::vector<api::Warning> warnings;
    std::vector<std::string> calls;
    std::optional<bool> text;
};

class RecordingBytes final : public api::ByteSink {
  public:
    explicit RecordingBytes(Recorded& into) : into_(into) {}
    void write(std::string_view bytes) override {
        EXPECT_FALSE(into_.text.has_value()) << "a write after finish";
        into_.bytes.append(bytes);
    }
    void finish(bool text) override {
        EXPECT_FALSE(into_.text.has_value()) << "finished twice";
        into_.text = text;
        into_.calls.push_back("bytes finished");
    }

  private:
    Recorded& into_;
};

class RecordingWarnings final : public api::WarningSink {
  public:
    explicit RecordingWarnings(Recorded& into) : into_(into) {}
    void warning(const api::Warning& warning) override { into_.warnings.push_back(warning); }
    void finish() override { into_.calls.push_back("warnings finished"); }

  private:
    Recorded& into_;
};

Recorded stream(const api::StreamTranslator& translator, const api::StreamInput& input,
                const api::RenderOptions& render, unsigned threads) {
    Recorded out;
    RecordingBytes bytes(out);
    RecordingWarnings warnings(out);
    translator.translate(input, render, bytes, warnings, threads);
    return out;
}

std::string mixed_text() {
    std::string text;
    for (int i = 0; i < 6; ++i) {
        text += "# 第" + std::to_string(i) + "章\n\n";
        text += "我在重庆。今天天气很好，我们去公园吧！☃\n\n";
        text += "- 一、银行\n- 二、长大 ABC 123\n\n";
        text += "| 甲 | 乙 |\n|---|---|\n| 1 | 2 |\n\n";
    }
    return text;
}

// A text piped in small chunks.
api::ChunkReader chunks_of(std::string text, std::size_t size) {
    return [text = std::move(text), size, at = std::size_t{0}](std::string& out) mutable {
        if (at >= text.size()) return false;
        out.append(text, at, size);
        at += size;
        return true;
    };
}

struct RenderCase {
    const char* label;
    api::RenderOptions render;
};

const std::vector<RenderCase>& render_cases() {
    static const std::vector<RenderCase> cases = {
        {"unicode", {.to = "unicode"}},
        {"brf", {.to = "brf"}},
        {"cells", {.to = "cells"}},
        {"layout", {.to = "layout"}},
        {"wrapped", {.to = "unicode", .width = 12}},
        {"brf pages", {.to = "brf", .width = 14, .page_height = 5, .page_numbers = true}},
    };
    return cases;
}

// The bytes a writer puts out: text ends with a line feed.
std::string with_line_feed(const std::string& bytes, bool text) {
    if (!text || (!bytes.empty() && bytes.back() == '\n')) return bytes;
    return bytes + "\n";
}
std::string with_line_feed(const Recorded& got) {
    return with_line_feed(got.bytes, got.text.value_or(false));
}
std::string with_line_feed(const api::Rendered& rendered) {
    return with_line_feed(rendered.bytes, rendered.text);
}

// Every renderer and layout, given whole or piped in chunks, on one worker
// or many: the bytes are those of the whole document's rendering.
TEST(StreamTranslator, WritesTheBytesOfTheWholeDocumentsRendering) {
    const std::string text = mixed_text();
    for (const std::string format : {"plain", "markdown"}) {
        for (const std::string profile : {"cn_current", "ja_current"}) {
            const kelvara::pipeline::Pipeline p({.profile = profile});
            const auto whole = p.translate_document(
                std::make_shared<kelvara::ir::DocumentIR>(p.parse_text(text, {.format = format})));
            const api::StreamTranslator translator({.profile = profile});
            for (const RenderCase& c : render_cases()) {
                const api::Rendered expected = api::render_result(whole, c.render);
                for (const unsigned threads : {1U, 4U}) {
                    for (const bool piped : {false, true}) {
                        api::StreamInput input{.format = format};
                        if (piped) {
                            input.piped = chunks_of(text, 7);
                        } else {
                            input.text = text;
                        }
                        const Recorded got = stream(translator, input, c.render, threads);
                        const std::string where = format + " " + profile + " " + c.label +
                                                  " threads " + std::to_string(threads) +
                                                  (piped ? " piped" : " whole");
                        EXPECT_EQ(got.text, expected.text) << where;
                        EXPECT_EQ(with_line_feed(got), with_line_feed(expected)) << where;
                    }
                }
            }
        }
    }
}

// The warnings come as the whole translation lists them, all before the
// warnings are finished, and those before the bytes.
TEST(StreamTranslator, ToldWarningsAreTheTranslationsInOrderAndFinishFirst) {
    const std::string text = mixed_text();
    const kelvara::pipeline::Pipeline p({.profile = "cn_current"});
    const auto whole = p.translate_text(text);
    const api::StreamTranslator translator({.profile = "cn_current"});
    const Recorded got = stream(translator, {.text = text}, {}, 4);
    ASSERT_FALSE(whole.warnings->warnings().empty());
    ASSERT_EQ(got.warnings.size(), whole.warnings->warnings().size());
    for (std::size_t i = 0; i < got.warnings.size(); ++i) {
        EXPECT_EQ(got.warnings[i].code, whole.warnings->warnings()[i].code) << i;
        EXPECT_EQ(got.warnings[i].message, whole.warnings->warnings()[i].message) << i;
    }
    EXPECT_EQ(got.calls, (std::vector<std::string>{"warnings finished", "bytes finished"}));
}

struct ModeCase {
    const char* mode;
    bool strict;
};

// Strict mode is told to the caller (who holds the output), and the first
// warning fails the run with an engine error.
TEST(StreamTranslator, StrictModeIsToldAndAWarningFailsIt) {
    const ModeCase cases[] = {{"strict", true}, {"normal", false}, {"lenient", false}};
    for (const ModeCase& c : cases) {
        const api::StreamTranslator translator({.profile = "cn_current", .mode = c.mode});
        EXPECT_EQ(translator.strict(), c.strict) << c.mode;
        Recorded out;
        RecordingBytes bytes(out);
        RecordingWarnings warnings(out);
        if (!c.strict) {
            translator.translate({.text = "☃"}, {}, bytes, warnings);
            EXPECT_EQ(out.warnings.size(), 1u) << c.mode;
            continue;
        }
        try {
            translator.translate({.text = "☃"}, {}, bytes, warnings);
            ADD_FAILURE() << "a strict run with a warning went through";
        } catch (const std::exception& error) {
            EXPECT_TRUE(api::is_engine_error(error)) << error.what();
            EXPECT_NE(std::string(error.what()).find("UNKNOWN_PUNCT"), std::string::npos)
                << error.what();
        }
        EXPECT_FALSE(out.text.has_value());
    }
}

// A bad profile or engine fails where the translator is made.
TEST(StreamTranslator, ABadProfileOrEngineFailsAtConstruction) {
    const api::TranslatorOptions bad[] = {
        {.profile = "no_such_profile"},
        {.profile = "cn_current", .mode = "loud"},
    };
    for (const auto& options : bad) {
        try {
            const api::StreamTranslator translator(options);
            ADD_FAILURE() << options.profile << " " << options.mode << " " << options.analyzer;
        } catch (const std::exception& error) {
            EXPECT_TRUE(api::is_error(error)) << error.what();
            EXPECT_FALSE(api::is_program_defect(error)) << error.what();
        }
    }
}

// Every braille renderer renders a held result; a renderer of another kind
// of IR is refused with an engine error.
TEST(RenderResult, BrailleRenderersGiveTextAndOthersAreRefused) {
    const kelvara::pipeline::Pipeline p({.profile = "cn_current"});
    const auto result = p.translate_text("我在重庆。");
    for (const RenderCase& c : render_cases()) {
        EXPECT_FALSE(api::render_result(result, c.render).bytes.empty()) << c.label;
    }
    for (const std::string& name : api::catalog::braille_renderer_names()) {
        EXPECT_FALSE(api::render_result(result, {.to = name}).bytes.empty()) << name;
    }
    try {
        (void)api::render_result(result, {.to = "pdf"});
        ADD_FAILURE() << "a tactile renderer took braille";
    } catch (const std::exception& error) {
        EXPECT_TRUE(api::is_engine_error(error)) << error.what();
    }
}

struct ErrorCase {
    const char* label;
    std::function<void()> raise;
    bool engine, os, decode, value, error, defect;
};

// One question per family, asked of the kinds the engine raises.
TEST(ErrorQuestions, EachFamilyIsToldApart) {
    namespace core = kelvara::core;
    const ErrorCase cases[] = {
        {"parse", [] { throw core::ParseError("not a score"); }, true, false, false, false, true,
         false},
        {"too large", [] { throw kelvara::input::InputTooLargeError::beyond("file_bytes", 10); },
         true, false, false, false, true, false},
        {"os", [] { throw core::OSError("read failed"); }, false, true, false, false, true, false},
        {"not found", [] { throw core::FileNotFoundError("gone"); }, false, true, false, false,
         true, false},
        {"utf-8", [] { (void)core::to_u32("\xFF"); }, false, false, true, true, true, false},
        {"value", [] { throw core::ValueError("bad tempo 0"); }, false, false, false, true, true,
         false},
        {"corrupt", [] { throw core::DataCorruptError("CRC error"); }, false, false, false, false,
         true, false},
        {"programming", [] { throw core::ProgrammingError("no handler"); }, false, false, false,
         false, true, true},
        {"foreign", [] { throw std::runtime_error("library"); }, false, false, false, false, false,
         true},
        {"logic", [] { throw std::out_of_range("at"); }, false, false, false, false, false, true},
    };
    for (const ErrorCase& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.label << " raised nothing";
        } catch (const std::exception& error) {
            EXPECT_EQ(api::is_engine_error(error), c.engine) << c.label;
            EXPECT_EQ(api::is_os_error(error), c.os) << c.label;
            EXPECT_EQ(api::is_text_decode_error(error), c.decode) << c.label;
            EXPECT_EQ(api::is_value_error(error), c.value) << c.label;
            EXPECT_EQ(api::is_error(error), c.error) << c.label;
            EXPECT_EQ(api::is_program_defect(error), c.defect) << c.label;
        }
    }
}

TEST(ErrorQuestions, ReprQuotesAsEngineMessagesDo) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "'a'"}, {"it's", "\"it's\""}, {"", "''"}, {"a\nb", "'a\\nb'"}};
    for (const auto& [text, quoted] : cases) EXPECT_EQ(api::repr(text), quoted) << text;
}

// The catalog names what the pipeline and registries hold.
TEST(Catalog, NamesWhatTheEngineHolds) {
    const auto formats = api::catalog::text_formats();
    EXPECT_TRUE(std::is_sorted(formats.begin(), formats.end()));
    const auto& accepted = kelvara::pipeline::Pipeline::PARSE_TEXT_FORMATS();
    EXPECT_EQ(formats, std::vector<std::string>(accepted.begin(), accepted.end()));
    const auto renderers = api::catalog::braille_renderer_names();
    EXPECT_NE(std::find(renderers.begin(), renderers.end(), api::catalog::default_renderer()),
              renderers.end());
    EXPECT_EQ(api::catalog::default_analyzer(), kelvara::pipeline::PipelineDefaults::analyzer);
    EXPECT_EQ(api::catalog::default_resolver(), kelvara::pipeline::PipelineDefaults::resolver);
    const auto profiles = api::catalog::profile_names();
    for (const std::string name : {"cn_current", "cn_ncb", "ja_current"}) {
        EXPECT_NE(std::find(profiles.begin(), profiles.end(), name), profiles.end()) << name;
    }
    EXPECT_EQ(api::catalog::profile_language("cn_current").substr(0, 2), "zh");
    EXPECT_EQ(api::catalog::profile_language("ja_current").substr(0, 2), "ja");
    try {
        (void)api::catalog::profile_language("no_such_profile");
        ADD_FAILURE() << "an unknown profile loaded";
    } catch (const std::exception& error) {
        EXPECT_TRUE(api::is_engine_error(error) || api::is_os_error(error)) << error.what();
    }
    const auto subtags = api::catalog::language_subtags();
    EXPECT_NE(std::find(subtags.begin(), subtags.end(), "zh"), subtags.end());
    EXPECT_EQ(api::catalog::language_display_name("zh"),
              kelvara::pipeline::language_display_name("zh"));
    EXPECT_EQ(api::catalog::language_adapters("zh", "analyzer"),
              kelvara::pipeline::list_language_adapters("zh", "analyzer"));
}

}  // namespace
