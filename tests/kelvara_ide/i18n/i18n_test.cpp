#include "kelvara_ide/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/qt_log_capture.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using kelvara_ide::i18n::available_locales;
using kelvara_ide::i18n::BuiltinLocaleTable;
using kelvara_ide::i18n::current_locale;
using kelvara_ide::i18n::DictTranslator;
using kelvara_ide::i18n::discover_builtin_translators;
using kelvara_ide::i18n::format_template;
using kelvara_ide::i18n::set_locale;
using kelvara_ide::i18n::StringTable;
using kelvara_ide::i18n::tr;
using kelvara_ide::i18n::translator_registry;
using kelvara_ide::i18n::TrFields;

// Every test starts from an empty registry and leaves the process as it was.
class I18n : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = translator_registry().snapshot();
        translator_registry().clear();
    }
    void TearDown() override {
        translator_registry().restore(saved_);
        kelvara_ide::core::set_translate_function({});
    }

    static std::shared_ptr<DictTranslator> table(std::string locale, StringTable strings) {
        return std::make_shared<DictTranslator>(
            std::move(locale), std::make_shared<const StringTable>(std::move(strings)));
    }

  private:
    kelvara_ide::i18n::TranslatorRegistry::Snapshot saved_;
};

// ---- the template language ----

struct FillCase {
    const char* text;
    TrFields fields;
    const char* expected;
};

TEST(FormatTemplate, FillsNamedFieldsByTheirKinds) {
    const std::vector<FillCase> cases = {
        {"{name} already exists.", {{"name", "a.kvr"}}, "a.kvr already exists."},
        {"{a}-{b}-{a}", {{"a", "x"}, {"b", "y"}}, "x-y-x"},
        {"n={n}", {{"n", 3}}, "n=3"},
        {"n={n}", {{"n", -42L}}, "n=-42"},
        {"n={n}", {{"n", std::numeric_limits<std::uint64_t>::max()}}, "n=18446744073709551615"},
        {"n={n}", {{"n", std::size_t{7}}}, "n=7"},
        // Floats print as their shortest round-trip form.
        {"{x}", {{"x", 3.0}}, "3.0"},
        {"{x}", {{"x", 0.00001}}, "1e-05"},
        {"{x}", {{"x", 2.5f}}, "2.5"},
        // The quoted form.
        {"{s!r}", {{"s", "abc"}}, "'abc'"},
        {"{s!r}", {{"s", "行"}}, "'行'"},
        {"{s!r}", {{"s", "it's"}}, "\"it's\""},
        {"{s!r}", {{"s", "a'b\"c"}}, "'a\\'b\"c'"},
        {"{s!r}", {{"s", "a\tb\n\r"}}, "'a\\tb\\n\\r'"},
        {"{s!r}", {{"s", "back\\slash"}}, "'back\\\\slash'"},
        {"{s!r}", {{"s", "\x01\x7f"}}, "'\\x01\\x7f'"},
        {"{s!r}", {{"s", "\u00a0\u200b\U000E0001"}}, "'\\xa0\\u200b\\U000e0001'"},
        {"{n!r}", {{"n", 3}}, "3"},
        {"{x!r}", {{"x", 1.5}}, "1.5"},
        {"{s!r:}", {{"s", "a"}}, "'a'"},
        // Fixed point.
        {"{x:.1f}", {{"x", 3.14159}}, "3.1"},
        {"{x:.1f}", {{"x", 12}}, "12.0"},
        {"{x:.1f}", {{"x", 0.05}}, "0.1"},  // 0.05 is stored a hair above
        {"{x:.1f}", {{"x", 0.25}}, "0.2"},  // an exact tie rounds to even
        {"{x:.1f}", {{"x", -0.04}}, "-0.0"},
        {"{x:.3f}", {{"x", 2}}, "2.000"},
        {"{x:.0f}", {{"x", 2.5}}, "2"},
        {"{x:}", {{"x", 2}}, "2"},
        // Literal braces, extra fields, and values that look like templates.
        {"{{literal}} {n}", {{"n", 1}}, "{literal} 1"},
        {"}}{{", {{"n", 1}}, "}{"},
        {"plain", {{"unused", "x"}}, "plain"},
        {"{a}", {{"a", "{b}"}, {"b", "no"}}, "{b}"},
        {"{name}", {{"name", ""}}, ""},
        {"中文「{s}」。", {{"s", "行"}}, "中文「行」。"},
    };
    for (const auto& c : cases) {
        const auto filled = format_template(c.text, c.fields);
        ASSERT_TRUE(filled.has_value()) << c.text;
        EXPECT_EQ(*filled, c.expected) << c.text;
    }
}

TEST(FormatTemplate, MalformedTemplatesFillNothing) {
    const TrFields fields = {{"name", "a.kvr"}, {"n", 3}, {"w", 2}};
    const std::vector<const char*> malformed = {
        "{file} exists",  // a field that was not passed
        "{} exists",      // positional
        "{0} exists",     // positional by number
        "{name",          // unclosed
        "{",              // lone opening brace at the end
        "name}",          // lone closing brace
        "a } b {name}",   // lone closing brace before a good field
        "{name!s}",       // other conversions
        "{name!}",        // conversion letter missing
        "{name!rx}",      // junk after the conversion
        "{name:.1f}",     // a number format on a text
        "{n!r:.1f}",      // after !r the value is a text
        "{n:d}",          // other formats
        "{n:.f}",         // precision missing
        "{n:.1e}",        // other presentation
        "{n:{w}}",        // nested fields
        "{n[0]}",         // indexing
        "{name[0]}",      // indexing a text too
        "{n.real}",       // attribute access
        "{na{me}",        // brace inside a name
    };
    for (const char* text : malformed) {
        EXPECT_FALSE(format_template(text, fields).has_value()) << text;
    }
}

// ---- tr ----

TEST_F(I18n, WithoutFieldsTheTextComesBackUntouched) {
    translator_registry().register_item(
        table("xx_XX", {{"k.braces", "{{a}} {b} }"}, {"k.bad", "{oops"}}));
    EXPECT_EQ(tr("k.braces"), "{{a}} {b} }");
    EXPECT_EQ(tr("k.braces", {}), "{{a}} {b} }");
    EXPECT_EQ(tr("k.bad"), "{oops");
}

TEST_F(I18n, MalformedTemplatesComeBackRaw) {
    translator_registry().register_item(
        table("xx_XX", {{"k.two", "{a} and {b}"}, {"k.bad", "{a} }"}}));
    EXPECT_EQ(tr("k.two", {{"a", "1"}, {"b", "2"}}), "1 and 2");
    // Never half filled.
    EXPECT_EQ(tr("k.two", {{"a", "1"}}), "{a} and {b}");
    EXPECT_EQ(tr("k.bad", {{"a", "1"}}), "{a} }");
}

TEST_F(I18n, BeforeAnyDiscoveryKeysAnswerForThemselves) {
    EXPECT_EQ(tr("menu.file"), "menu.file");
    EXPECT_EQ(tr("menu.file", {{"n", 1}}), "menu.file");
    EXPECT_EQ(current_locale(), "");
    EXPECT_TRUE(available_locales().empty());
    EXPECT_FALSE(translator_registry().lookup("menu.file").has_value());
    EXPECT_EQ(translator_registry().active(), nullptr);
}

TEST_F(I18n, AKeyMissingInTheActiveTableIsNeverTakenFromAnother) {
    translator_registry().register_item(table("aa_AA", {{"only.in.a", "A"}}));
    translator_registry().register_item(table("bb_BB", {{"only.in.b", "B"}}), {.as_default = true});
    EXPECT_EQ(tr("only.in.b"), "B");
    EXPECT_EQ(tr("only.in.a"), "only.in.a");
    EXPECT_EQ(tr("only.in.a", {{"x", 1}}), "only.in.a");
    EXPECT_FALSE(translator_registry().lookup("only.in.a").has_value());
    EXPECT_EQ(translator_registry().lookup("only.in.b"), "B");
}

TEST_F(I18n, QtrGivesTheSameText) {
    translator_registry().register_item(table("xx_XX", {{"k", "「{s}」"}}));
    EXPECT_EQ(kelvara_ide::i18n::qtr("k", {{"s", QString("行")}}), QString("「行」"));
    EXPECT_EQ(kelvara_ide::i18n::qtr("k"), QString("「{s}」"));
}

// ---- the registry ----

TEST_F(I18n, DictTranslatorKeepsTheTableItIsGiven) {
    auto strings = std::make_shared<const StringTable>(StringTable{{"a", "1"}, {"b", "2"}});
    DictTranslator translator("xx_XX", strings);
    EXPECT_EQ(&translator.strings(), strings.get());
    EXPECT_EQ(translator.get("a"), "1");
    EXPECT_FALSE(translator.get("c").has_value());
    EXPECT_EQ(translator.keys(), (std::set<std::string>{"a", "b"}));
}

TEST_F(I18n, RegistrationKeysByLocaleAndOnlyTheFlagOrAnEmptySlotMovesTheActiveOne) {
    auto& registry = translator_registry();
    registry.register_item(table("zz_ZZ", {{"k", "z"}}));
    registry.register_item(table("aa_AA", {{"k", "a"}}));
    EXPECT_EQ(registry.active_locale(), "zz_ZZ");
    EXPECT_EQ(registry.locales(), (std::vector<std::string>{"aa_AA", "zz_ZZ"}));
    registry.register_item(table("aa_AA", {{"k", "a2"}}), {.as_default = true});
    EXPECT_EQ(registry.active_locale(), "aa_AA");
    EXPECT_EQ(tr("k"), "a2");
    registry.set_active("zz_ZZ");
    EXPECT_EQ(tr("k"), "z");
    EXPECT_THROW(registry.set_active("qq_QQ"), kelvara_ide::core::NotFoundError);
    EXPECT_EQ(tr("k"), "z");
}

TEST_F(I18n, ANullTranslatorIsRefusedAndChangesNothing) {
    EXPECT_EQ(kelvara_test::message_of<kelvara::core::TypeError>(
                  [] { translator_registry().register_item(nullptr); }),
              "object None does not implement Translator");
    EXPECT_TRUE(available_locales().empty());
}

TEST_F(I18n, SnapshotRestoreBringsBackTheActiveTranslator) {
    auto& registry = translator_registry();
    registry.register_item(table("aa_AA", {{"k", "a"}}));
    const auto taken = registry.snapshot();
    registry.register_item(table("bb_BB", {{"k", "b"}}), {.as_default = true});
    EXPECT_EQ(tr("k"), "b");
    registry.restore(taken);
    EXPECT_EQ(tr("k"), "a");
    registry.clear();
    EXPECT_EQ(tr("k"), "k");
}

// ---- discovery and switching without an application ----

TEST_F(I18n, BuiltinDiscoveryActivatesChineseAndListsBoth) {
    discover_builtin_translators();
    EXPECT_EQ(current_locale(), "zh_CN");
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US", "zh_CN"}));
    EXPECT_EQ(tr("menu.file"), "文件(&F)");
    EXPECT_EQ(tr("app.title"), "Kelvara Studio");
}

TEST_F(I18n, RunningDiscoveryAgainMakesChineseActiveAgain) {
    discover_builtin_translators();
    set_locale("en_US");
    EXPECT_EQ(current_locale(), "en_US");
    discover_builtin_translators();
    EXPECT_EQ(current_locale(), "zh_CN");
    EXPECT_EQ(available_locales().size(), 2U);
}

TEST_F(I18n, AFailingBuiltinTableIsLoggedAndTheOtherBecomesActive) {
    BuiltinLocaleTable broken = kelvara_ide::i18n::builtin_locale_table();
    ASSERT_EQ(broken.size(), 2U);
    broken[0].make_translator = []() -> kelvara_ide::i18n::TranslatorPtr {
        throw kelvara::core::ValueError("table unreadable");
    };
    kelvara_test::QtLogCapture log("kelvara_ide.i18n");
    discover_builtin_translators(broken);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"failed to load builtin translator kelvara_ide.i18n.zh_CN: "
                                        "table unreadable"}));
    EXPECT_EQ(current_locale(), "en_US");
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US"}));
}

TEST_F(I18n, APluginTranslatorReplacesTheBuiltinOneOfItsLocale) {
    discover_builtin_translators();
    translator_registry().register_item(table("en_US", {{"menu.file", "Fichier"}}));
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US", "zh_CN"}));
    EXPECT_EQ(current_locale(), "zh_CN");
    set_locale("en_US");
    EXPECT_EQ(tr("menu.file"), "Fichier");
}

TEST_F(I18n, PluginDiscoveryIsOffUnlessSwitchedOn) {
    discover_builtin_translators();
    kelvara_ide::i18n::discover_entry_point_translators();
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US", "zh_CN"}));
}

// A scratch plug-in folder holding the sample translator plug-in.
class TranslatorPlugins : public I18n {
  protected:
    void SetUp() override {
        I18n::SetUp();
        namespace fs = std::filesystem;
        folder_ = scratch_.path() / "plugins";
        fs::create_directories(folder_);
        fs::copy_file(KELVARA_SAMPLE_TRANSLATOR_PLUGIN, folder_ / "libsample_translator.so");
        fs::copy_file(
            fs::path(KELVARA_TEST_DATA) / "kelvara_ide" / "i18n" / "translator_plugin.json",
            folder_ / "translator_plugin.json");
    }
    void TearDown() override {
        unsetenv("KELVARA_ENABLE_PLUGINS");
        I18n::TearDown();
    }

    std::vector<std::string> discover() {
        std::vector<std::string> lines;
        kelvara_ide::i18n::discover_entry_point_translators(
            kelvara_ide::i18n::ENTRY_POINT_GROUP,
            {.kind = "ignored",
             .log = [&](const std::string& line) { lines.push_back(line); },
             .folder = folder_});
        return lines;
    }

    kelvara_test::ScratchDir scratch_{"kelvara_translator_plugins"};
    std::filesystem::path folder_;
};

TEST_F(TranslatorPlugins, SwitchedOffNothingLoads) {
    discover_builtin_translators();
    unsetenv("KELVARA_ENABLE_PLUGINS");
    EXPECT_TRUE(discover().empty());
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US", "zh_CN"}));
}

TEST_F(TranslatorPlugins, PluginsReplaceAndAddLocalesAfterTheBuiltins) {
    discover_builtin_translators();
    setenv("KELVARA_ENABLE_PLUGINS", "on", 1);
    EXPECT_EQ(discover(), (std::vector<std::string>{"translator entry point 'offline' failed: "
                                                    "translation server offline"}));
    // English is replaced in place, not listed twice; French asked to be active.
    EXPECT_EQ(available_locales(), (std::vector<std::string>{"en_US", "fr_FR", "zh_CN"}));
    EXPECT_EQ(current_locale(), "fr_FR");
    EXPECT_EQ(tr("menu.file"), "&Fichier");
    set_locale("en_US");
    EXPECT_EQ(tr("menu.file"), "Plug-in &File");
    EXPECT_EQ(tr("menu.edit"), "menu.edit");  // no fallback to the built-in table
}

TEST_F(I18n, AnUnregisteredLocaleIsRefusedWithTheRegisteredOnesNamed) {
    discover_builtin_translators();
    EXPECT_EQ((kelvara_test::message_with_cause<kelvara::core::ValueError,
                                                kelvara_ide::core::NotFoundError>(
                  [] { set_locale("fr_FR"); })),
              "locale not registered: 'fr_FR'; available: ['en_US', 'zh_CN']");
    EXPECT_EQ(current_locale(), "zh_CN");
}

TEST_F(I18n, WithoutAnApplicationSetLocaleJustSwitches) {
    discover_builtin_translators();
    set_locale("en_US");
    EXPECT_EQ(current_locale(), "en_US");
    EXPECT_EQ(tr("menu.file"), "&File");
}

TEST_F(I18n, LookupsOnAnotherThreadSeeOneWholeTableOrTheOther) {
    // Switching and re-registering replace translators while a worker reads
    // texts: every answer must come from one table or the other, and no
    // table may be freed under a reader.
    discover_builtin_translators();
    std::atomic<bool> stop{false};
    std::atomic<int> strange{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string text = tr("menu.file");
            if (text != "文件(&F)" && text != "&File") {
                ++strange;
            }
            ++reads;
        }
    });
    for (int round = 0; round < 200; ++round) {
        set_locale(round % 2 == 0 ? "en_US" : "zh_CN");
        if (round % 20 == 0) {
            discover_builtin_translators();
        }
    }
    while (reads.load() < 1000) {
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(strange.load(), 0);
}

// ---- texts of the shipped tables through tr ----

TEST_F(I18n, ShippedTemplatesFillInBothLanguages) {
    discover_builtin_translators();
    set_locale("en_US");
    EXPECT_EQ(tr("dialog.overwrite.body", {{"name", "a.kvr"}}),
              "a.kvr already exists. Overwrite it?");
    EXPECT_EQ(tr("dialog.overwrite.body"), "{name} already exists. Overwrite it?");
    EXPECT_EQ(tr("dialog.overwrite.body", {{"file", "a.kvr"}}),
              "{name} already exists. Overwrite it?");
    EXPECT_EQ(tr("dialog.overwrite.body", {{"name", "a.kvr"}, {"extra", 1}}),
              "a.kvr already exists. Overwrite it?");
    EXPECT_EQ(tr("status.override.added", {{"kind", "pinyin"}, {"surface", "行"}}),
              "Added pinyin override for '行'");
    EXPECT_EQ(tr("status.override.added", {{"kind", "split"}, {"surface", "it's"}}),
              "Added split override for \"it's\"");
    EXPECT_EQ(tr("dialog.model_manager.progress", {{"downloaded_mb", 3.14159}, {"total_mb", 12}}),
              "3.1 / 12.0 MB");
    EXPECT_EQ(tr("no.such.key", {{"name", "x"}}), "no.such.key");

    set_locale("zh_CN");
    EXPECT_EQ(tr("status.override.added", {{"kind", "拼音"}, {"surface", "行"}}),
              "已新建拼音改写「行」");
    EXPECT_EQ(tr("dialog.overwrite.body", {{"name", "a.kvr"}}), "a.kvr 已存在，确定覆盖吗？");
    EXPECT_EQ(tr("app.title"), "Kelvara Studio");
    EXPECT_EQ(tr("dialog.settings.language.zh_CN"), "简体中文");
}

TEST_F(I18n, CommandPaletteTitlesFollowTheInterfaceLanguage) {
    discover_builtin_translators();
    const kelvara_ide::core::CommandEntry command{.command_id = "file.menu",
                                                  .title_key = "menu.file",
                                                  .category_key = "menu.edit",
                                                  .callback = [](QObject*) {}};
    EXPECT_EQ(command.title(), "文件(F)");
    set_locale("en_US");
    EXPECT_EQ(command.title(), "File");
    EXPECT_EQ(command.category(), "&Edit");
}

}  // namespace
