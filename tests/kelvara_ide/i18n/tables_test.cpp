// The two shipped interface tables against each other and against the
// conventions every text follows.
#include "kelvara_ide/i18n/tables.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/i18n/i18n.hpp"

namespace {

using kelvara_ide::i18n::parse_table;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flip to true once every text of both tables is written: then no text may
// be empty and the counts below must be met exactly.
constexpr bool REQUIRE_COMPLETE = true;

std::string resource_text(std::string_view path) {
    QFile file(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const Pairs& zh() {
    static const Pairs pairs = parse_table(resource_text(kelvara_ide::i18n::ZH_CN_TABLE_RESOURCE));
    return pairs;
}
const Pairs& en() {
    static const Pairs pairs = parse_table(resource_text(kelvara_ide::i18n::EN_US_TABLE_RESOURCE));
    return pairs;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The field names a template uses ({{ and }} are literal braces).
std::set<std::string> field_names(std::string_view text) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '}' && text[j] != '!' && text[j] != ':') ++j;
        names.insert(std::string(text.substr(i + 1, j - i - 1)));
        i = j;
    }
    return names;
}

bool is_lower_segment(std::string_view segment, bool allow_hyphen) {
    if (segment.empty()) return false;
    for (char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        (allow_hyphen && c == '-');
        if (!ok) return false;
    }
    return true;
}
bool is_upper_code(std::string_view segment) {
    if (segment.empty()) return false;
    for (char c : segment) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}
bool is_locale_id(std::string_view segment) {
    return segment.size() == 5 && segment[2] == '_' &&
           is_lower_segment(segment.substr(0, 2), false) && is_upper_code(segment.substr(3));
}

std::vector<std::string> split(const std::string& key) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto dot = key.find('.', start);
        out.push_back(
            key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// Keys whose texts may be empty while the tables are being written.
bool both_filled(std::size_t i) { return !zh()[i].second.empty() && !en()[i].second.empty(); }

TEST(Tables, BothHoldTheSameKeysInTheSameOrder) {
    ASSERT_EQ(zh().size(), 1171U);
    ASSERT_EQ(en().size(), 1171U);
    for (std::size_t i = 0; i < zh().size(); ++i) {
        EXPECT_EQ(zh()[i].first, en()[i].first) << "line " << i + 2;
    }
    const auto zh_translator = kelvara_ide::i18n::make_zh_CN_translator();
    const auto en_translator = kelvara_ide::i18n::make_en_US_translator();
    EXPECT_EQ(std::dynamic_pointer_cast<kelvara_ide::i18n::DictTranslator>(zh_translator)->keys(),
              std::dynamic_pointer_cast<kelvara_ide::i18n::DictTranslator>(en_translator)->keys());
}

TEST(Tables, TranslatorsShareTheirLocaleTableWithoutCopying) {
    const auto first = std::dynamic_pointer_cast<kelvara_ide::i18n::DictTranslator>(
        kelvara_ide::i18n::make_zh_CN_translator());
    const auto second = std::dynamic_pointer_cast<kelvara_ide::i18n::DictTranslator>(
        kelvara_ide::i18n::make_zh_CN_translator());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->locale(), "zh_CN");
    EXPECT_EQ(&first->strings(), &second->strings());
    EXPECT_EQ(&first->strings(), kelvara_ide::i18n::zh_CN_strings().get());
    const auto english = kelvara_ide::i18n::make_en_US_translator();
    EXPECT_EQ(english->locale(), "en_US");
    EXPECT_EQ(english->get("menu.file"), "&File");
    EXPECT_FALSE(english->get("menu.file.nope").has_value());
}

TEST(Tables, EveryKeySitsOnItsOwnLine) {
    for (const auto path :
         {kelvara_ide::i18n::ZH_CN_TABLE_RESOURCE, kelvara_ide::i18n::EN_US_TABLE_RESOURCE}) {
        const std::string text = resource_text(path);
        const Pairs pairs = parse_table(text);
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), pairs.size() + 2) << path;
        EXPECT_EQ(lines.front(), "{");
        EXPECT_EQ(lines.back(), "}");
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            std::string line = lines[i + 1];
            if (i + 1 < pairs.size()) {
                ASSERT_TRUE(ends_with(line, ",")) << path << " line " << i + 2;
                line.pop_back();
            }
            const Pairs one = parse_table("{" + line + "}");
            ASSERT_EQ(one.size(), 1U) << path << " line " << i + 2;
            EXPECT_EQ(one[0], pairs[i]) << path << " line " << i + 2;
        }
    }
}

TEST(Tables, AreasHoldTheirNumberOfKeys) {
    const std::map<std::string, std::size_t> expected = {
        {"dialog", 419},        {"ir", 93},       {"warning", 124}, {"pane", 101},
        {"menu", 66},           {"status", 121},  {"command", 48},  {"figure_wizard", 32},
        {"graphic_editor", 34}, {"shortcut", 25}, {"export", 22},   {"toolbar", 18},
        {"override", 30},       {"model", 10},    {"undo", 9},      {"quickfix", 5},
        {"input", 3},           {"app", 3},       {"tab", 3},       {"mapping", 3},
        {"action", 2},
    };
    std::map<std::string, std::size_t> counted;
    std::map<std::size_t, std::size_t> by_length;
    for (const auto& [key, text] : zh()) {
        const auto segments = split(key);
        ++counted[segments.front()];
        ++by_length[segments.size()];
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(by_length,
              (std::map<std::size_t, std::size_t>{{2, 55}, {3, 854}, {4, 241}, {5, 21}}));
}

TEST(Tables, KeysFollowTheScheme) {
    for (const auto& [key, text] : zh()) {
        const auto segments = split(key);
        EXPECT_GE(segments.size(), 2U) << key;
        EXPECT_LE(segments.size(), 5U) << key;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const std::string& segment = segments[s];
            bool ok = is_lower_segment(segment, false);
            // Identifiers of outside data are carried unchanged.
            if (!ok && segments[0] == "warning" && segments.size() == 3 && s == 2) {
                ok = is_upper_code(segment);
            }
            if (!ok && key.starts_with("dialog.settings.language.") && s == 3) {
                ok = is_locale_id(segment);
            }
            if (!ok && segments[0] == "ir" && segments[1] == "music") {
                ok = is_lower_segment(segment, true);
            }
            EXPECT_TRUE(ok) << key << " segment " << segment;
        }
    }
}

TEST(Tables, BothTextsOfAKeyTakeTheSameFields) {
    std::size_t templates = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const auto fields = field_names(zh()[i].second);
        EXPECT_EQ(fields, field_names(en()[i].second)) << zh()[i].first;
        if (!fields.empty()) ++templates;
        if (zh()[i].first.starts_with("warning.code.")) {
            EXPECT_TRUE(fields.empty() || fields == std::set<std::string>{"surface"})
                << zh()[i].first;
        }
        // Every shipped template fills cleanly with its own fields.
        kelvara_ide::i18n::TrFields sample;
        for (const auto& name : fields) sample.push_back({name, 1.5});
        for (const auto* text : {&zh()[i].second, &en()[i].second}) {
            if (contains(*text, ":.1f}")) {
                EXPECT_TRUE(kelvara_ide::i18n::format_template(*text, sample).has_value()) << *text;
            } else if (!fields.empty()) {
                kelvara_ide::i18n::TrFields texts;
                for (const auto& name : fields) texts.push_back({name, "x"});
                EXPECT_TRUE(kelvara_ide::i18n::format_template(*text, texts).has_value()) << *text;
            }
        }
    }
    if (REQUIRE_COMPLETE) {
        EXPECT_EQ(templates, 252U);
    }
}

TEST(Tables, NoTextIsLeftEmpty) {
    std::size_t empty = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) {
            ++empty;
            if (REQUIRE_COMPLETE) {
                ADD_FAILURE() << "empty text: " << zh()[i].first;
            }
        }
    }
    RecordProperty("empty_texts", static_cast<int>(empty));
}

TEST(Tables, MnemonicsComeInPairs) {
    const std::set<std::string> english_only = {"graphic_editor.generate_chart",
                                                "graphic_editor.image_options",
                                                "pane.warnings.case.comments_heading"};
    const std::set<std::string> profile_entries = {"menu.tools.profile.cn_current",
                                                   "menu.tools.profile.cn_ncb",
                                                   "menu.tools.profile.ja_current"};
    std::size_t chinese_marks = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        const auto& [key, zh_text] = zh()[i];
        const std::string& en_text = en()[i].second;
        EXPECT_FALSE(contains(zh_text, "&&")) << key;
        EXPECT_FALSE(contains(en_text, "&&")) << key;
        if (!both_filled(i)) continue;
        const bool zh_mark = contains(zh_text, "&");
        const bool en_mark = contains(en_text, "&");
        if (english_only.contains(key)) {
            EXPECT_FALSE(zh_mark) << key;
            EXPECT_TRUE(en_mark) << key;
            continue;
        }
        EXPECT_EQ(zh_mark, en_mark) << key << ": " << zh_text << " / " << en_text;
        if (!zh_mark || profile_entries.contains(key)) continue;
        // "(&X)" after the words, before a trailing "…" or "：".
        std::string_view body = zh_text;
        for (const std::string_view tail : {"…", "："}) {
            if (ends_with(body, tail)) body.remove_suffix(tail.size());
        }
        ASSERT_GE(body.size(), 4U) << key;
        const std::string_view mark = body.substr(body.size() - 4);
        EXPECT_TRUE(mark[0] == '(' && mark[1] == '&' && mark[2] >= 'A' && mark[2] <= 'Z' &&
                    mark[3] == ')')
            << key << ": " << zh_text;
        EXPECT_EQ(zh_text.find('&'), body.size() - 3) << key << ": one mark only";
        ++chinese_marks;
        // The English mark stands before a letter inside the words.
        const auto amp = en_text.find('&');
        ASSERT_LT(amp + 1, en_text.size()) << key;
        const char letter = en_text[amp + 1];
        EXPECT_TRUE((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))
            << key << ": " << en_text;
    }
    if (REQUIRE_COMPLETE) {
        EXPECT_EQ(chinese_marks, 113U);
    }
}

TEST(Tables, EllipsesAndColonsMatch) {
    std::size_t ellipses = 0;
    std::size_t colons = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const auto& [key, zh_text] = zh()[i];
        const std::string& en_text = en()[i].second;
        EXPECT_EQ(ends_with(zh_text, "…"), ends_with(en_text, "…")) << key;
        if (ends_with(en_text, "…")) ++ellipses;
        EXPECT_EQ(ends_with(en_text, ":"), ends_with(zh_text, "：")) << key;
        if (ends_with(en_text, ":")) ++colons;
        EXPECT_FALSE(ends_with(zh_text, ":")) << key << ": a Chinese label ends with \"：\"";
        // Three dots are formula notation, never an ellipsis.
        if (key != "status.math.no_formula_at_cursor") {
            EXPECT_FALSE(contains(zh_text, "...")) << key;
            EXPECT_FALSE(contains(en_text, "...")) << key;
        }
    }
    if (REQUIRE_COMPLETE) {
        EXPECT_EQ(ellipses, 55U);
        EXPECT_EQ(colons, 65U);
    }
}

TEST(Tables, ExactlyTheUntranslatedKeysShareTheirText) {
    const std::set<std::string> same = {
        "app.title",
        "app.title_with_file",
        "app.title_dirty_with_file",
        "pane.ir.accessible_name",
        "status.dirty_indicator",
        "dialog.settings.language.zh_CN",
        "dialog.settings.language.en_US",
        "dialog.settings.pinyin_resolver.g2pm",
        "dialog.settings.pinyin_resolver.pypinyin",
        "dialog.settings.pinyin_resolver.g2pw",
        "pane.graphic_history.changed.none",
        "pane.overrides.tooltip.id",
        "graphic_editor.source_type.svg",
        "figure_wizard.line.data_placeholder",
        "dialog.model_manager.progress",
        "dialog.model_manager.size_mb",
        "dialog.settings.llm_base_url_placeholder",
        "ir.music.barstyle.heavy-light",
        "ir.music.barstyle.heavy-heavy",
        "ir.music.barstyle.tick",
        "ir.music.barstyle.short",
    };
    ASSERT_EQ(same.size(), 21U);
    const std::map<std::string, std::string> known = {
        {"pane.ir.accessible_name", "IR"},
        {"status.dirty_indicator", "●"},
        {"dialog.settings.language.zh_CN", "简体中文"},
        {"dialog.settings.language.en_US", "English"},
        {"dialog.settings.pinyin_resolver.g2pm", "g2pM"},
        {"dialog.settings.pinyin_resolver.pypinyin", "pypinyin"},
        {"dialog.settings.pinyin_resolver.g2pw", "g2pW"},
        {"pane.graphic_history.changed.none", "—"},
        {"pane.overrides.tooltip.id", "ID"},
        {"graphic_editor.source_type.svg", "SVG"},
        {"ir.music.barstyle.heavy-light", "heavy-light"},
        {"ir.music.barstyle.heavy-heavy", "heavy-heavy"},
        {"ir.music.barstyle.tick", "tick"},
        {"ir.music.barstyle.short", "short"},
    };
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const auto& [key, zh_text] = zh()[i];
        const std::string& en_text = en()[i].second;
        EXPECT_EQ(zh_text == en_text, same.contains(key)) << key << ": " << zh_text;
        if (const auto found = known.find(key); found != known.end()) {
            EXPECT_EQ(zh_text, found->second) << key;
        }
    }
    const auto line = std::find_if(zh().begin(), zh().end(), [](const auto& pair) {
        return pair.first == "figure_wizard.line.data_placeholder";
    });
    ASSERT_NE(line, zh().end());
    if (!line->second.empty()) {
        EXPECT_EQ(std::count(line->second.begin(), line->second.end(), '\n'), 2) << "three lines";
    }
}

TEST(Tables, LineBreaksStandInBothTextsOrNeither) {
    std::size_t broken = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const bool zh_break = contains(zh()[i].second, "\n");
        EXPECT_EQ(zh_break, contains(en()[i].second, "\n")) << zh()[i].first;
        if (zh_break) ++broken;
    }
    if (REQUIRE_COMPLETE) {
        EXPECT_EQ(broken, 22U);
    }
}

TEST(Tables, ChineseTextsQuoteUserTextInCornerBrackets) {
    // Where English quotes a value with !r, Chinese puts the plain value
    // between 「」.
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const auto& [key, zh_text] = zh()[i];
        const std::string& en_text = en()[i].second;
        EXPECT_FALSE(contains(zh_text, "!r}")) << key;
        for (const auto& name : field_names(en_text)) {
            if (contains(en_text, "{" + name + "!r}")) {
                EXPECT_TRUE(contains(zh_text, "「{" + name + "}」")) << key;
            }
        }
    }
    // The English templates that quote a value themselves.
    const auto quoting = std::count_if(
        en().begin(), en().end(), [](const auto& pair) { return contains(pair.second, "!r}"); });
    EXPECT_EQ(quoting, 42);
}

TEST(Tables, MalformedTablesAreRefused) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[]", "interface table must be a JSON object, got list"},
        {"{\"a\": 1}", "interface table entry 'a' must be a text, got int"},
        {"{\"a\": \"x\", \"a\": \"y\"}", "interface table repeats the key 'a'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            static_cast<void>(parse_table(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const kelvara::core::ValueError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    EXPECT_THROW(static_cast<void>(parse_table("{")), kelvara::core::ValueError);
    EXPECT_THROW(static_cast<void>(kelvara_ide::i18n::load_table_resource(":/no/such/table.json")),
                 kelvara::core::ValueError);
}

}  // namespace

namespace {

// A tip that names a shortcut opens with the key chord (no blanks inside it)
// and " — "; the chord reads the same in both languages, only the words after
// the dash are translated.
TEST(Tables, ShortcutTipsNameTheSameChordInBothLanguages) {
    constexpr std::string_view dash = " — ";
    const auto chord_of = [dash](std::string_view text) -> std::string_view {
        const auto at = text.find(dash);
        if (at == std::string_view::npos || at == 0) return {};
        const std::string_view chord = text.substr(0, at);
        return contains(chord, " ") ? std::string_view{} : chord;
    };
    std::size_t with_chord = 0;
    std::size_t tips = 0;
    for (std::size_t i = 0; i < zh().size(); ++i) {
        const auto& [key, zh_text] = zh()[i];
        if (!key.starts_with("shortcut.") || !both_filled(i)) continue;
        ++tips;
        const std::string& en_text = en()[i].second;
        EXPECT_TRUE(ends_with(key, ".tip")) << key;
        const std::string_view zh_chord = chord_of(zh_text);
        EXPECT_EQ(zh_chord, chord_of(en_text)) << key << ": " << zh_text << " / " << en_text;
        if (!zh_chord.empty()) ++with_chord;
    }
    // The fence of an inline figure is named by its opening line in both.
    const auto fence = std::find_if(zh().begin(), zh().end(), [](const auto& pair) {
        return pair.first == "shortcut.insert_inline_figure.tip";
    });
    ASSERT_NE(fence, zh().end());
    const auto index = static_cast<std::size_t>(fence - zh().begin());
    if (both_filled(index)) {
        EXPECT_TRUE(contains(zh()[index].second, "```graphic"));
        EXPECT_TRUE(contains(en()[index].second, "```graphic"));
    }
    if (REQUIRE_COMPLETE) {
        EXPECT_EQ(tips, 25U);
        EXPECT_EQ(with_chord, 22U);
    }
}

// Chinese sentences close with full-width marks; English keeps ASCII ones and
// never borrows the corner brackets.
TEST(Tables, ChineseTextsEndWithFullWidthPunctuation) {
    for (std::size_t i = 0; i < zh().size(); ++i) {
        if (!both_filled(i)) continue;
        const auto& [key, zh_text] = zh()[i];
        for (const std::string_view mark : {".", ",", ";", "?", "!", ":"}) {
            EXPECT_FALSE(ends_with(zh_text, mark)) << key << ": " << zh_text;
        }
        EXPECT_FALSE(contains(en()[i].second, "「")) << key;
        EXPECT_FALSE(contains(en()[i].second, "」")) << key;
    }
}

}  // namespace
