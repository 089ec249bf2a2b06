#include "kelvara/core/config/profile.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <locale>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvara/core/config/config_test_support.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"

// Counts heap allocations made on this program's threads while a test has
// counting switched on, to show that lookups allocate nothing.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The library's temporary buffers (stable_sort) come from the non-throwing
// form; it must hand out the same heap the replaced delete returns to.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Every new above takes its memory from malloc, so free is its match; GCC 12
// pairs an inlined new-expression with the free below and calls it a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using kelvara::core::Json;
using kelvara::core::JsonValue;
using kelvara::core::RunMode;
using kelvara::core::StrictModeError;
using kelvara::core::WarningCollector;
using kelvara::core::WarningLevel;
using kelvara_test::config_error;
using namespace kelvara::core::config;

const CellMask kA{1};
const CellMask kB{1, 2};
const CellMask kAlpha{1, 6};
const CellMask kCapA{4, 6, 1};
const CellMask kPrefix{5, 6};

BrailleProfileFields base_fields() {
    BrailleProfileFields fields;
    fields.name = "test";
    fields.language = "zh-CN";
    fields.features = Json::parse(R"({"zh": {"tone": true}, "plain": null})");
    fields.punctuation.insert_or_assign("，", Cells{{5}});
    fields.punctuation_spacing.insert_or_assign("，", SpacePair{false, true});
    fields.math_symbols.insert_or_assign("+", Cells{{2, 3, 5}});
    fields.math_symbol_spacing.insert_or_assign("=", SpacePair{true, true});
    fields.math_symbol_roles.insert_or_assign("+", "op");
    fields.math_symbol_accent_marks.insert_or_assign("→", "arrow");
    fields.math_symbol_script_prefix_flags.insert_or_assign("∑", true);
    fields.math_symbol_indicator_flags.insert_or_assign("∠", "symbol");
    fields.math_functions.insert_or_assign("sin", Cells{{2, 3, 4}, {2, 4}, {1, 3, 4, 5}});
    fields.math_functions.insert_or_assign("arcsin", Cells{{1}});
    fields.math_function_big_op_flags.insert_or_assign("lim", true);
    fields.math_function_script_prefix_flags.insert_or_assign("log", true);
    fields.math_structures.insert_or_assign("fraction.bar", Cells{{3, 4}});
    DotsTable latin_lower;
    latin_lower.insert_or_assign("a", kA);
    latin_lower.insert_or_assign("b", kB);
    DotsTable latin_upper;
    latin_upper.insert_or_assign("A", kCapA);
    fields.latin_letters.insert_or_assign("lower", latin_lower);
    fields.latin_letters.insert_or_assign("upper", latin_upper);
    DotsTable greek_lower;
    greek_lower.insert_or_assign("α", kAlpha);
    greek_lower.insert_or_assign("a", CellMask{2});  // also Latin: the Latin bucket comes first
    fields.greek_letters.insert_or_assign("lower", greek_lower);
    fields.phonetic.insert_or_assign("t", Cells{{2, 3, 4, 5}});
    fields.phonetic.insert_or_assign("tʃ", Cells{{2, 3, 4, 5}, {1, 4, 6}});
    fields.phonetic.insert_or_assign("iː", Cells{{2, 4}, {3}});
    CellTable notes;
    notes.insert_or_assign("c_quarter", Cells{{1, 4, 5, 6}});
    fields.music.insert_or_assign("notes", notes);
    OrderedMap<JsonValue> sections;
    sections.insert_or_assign("kind_spec", Json::parse(R"({"maj": [["entity", "c_quarter"]]})"));
    fields.music_sections.insert_or_assign("notes", sections);
    return fields;
}

ProfilePtr make_profile(BrailleProfileFields fields = base_fields()) {
    return std::make_shared<const BrailleProfile>(std::move(fields));
}

// --- features ------------------------------------------------------------------

TEST(ProfileFeature, WalksDottedKeysThroughGroups) {
    const auto profile = make_profile();
    ASSERT_NE(profile_feature(*profile, "zh.tone"), nullptr);
    EXPECT_EQ(*profile_feature(*profile, "zh.tone"), Json(true));
    EXPECT_EQ(*profile_feature(*profile, "zh"), Json::parse(R"({"tone": true})"));
    // one segment below a flag meets a non-group; a bare "tone" has no flat fallback
    EXPECT_EQ(profile_feature(*profile, "zh.tone.strict", Json(7)), Json(7));
    EXPECT_EQ(profile_feature(*profile, "tone", Json(7)), Json(7));
    EXPECT_EQ(profile_feature(*profile, "tone"), nullptr);
}

TEST(ProfileFeature, StoredNullIsReturnedNotTheDefault) {
    const auto profile = make_profile();
    ASSERT_NE(profile_feature(*profile, "plain"), nullptr);
    EXPECT_TRUE(profile_feature(*profile, "plain")->is_null());
    EXPECT_TRUE(profile_feature(*profile, "plain", Json(7)).is_null());
}

TEST(ProfileFeature, TopLevelEntryWithDotIsUnreachable) {
    auto fields = base_fields();
    fields.features = Json::parse(R"({"zh.tone": true})");
    const auto profile = make_profile(std::move(fields));
    EXPECT_EQ(profile_feature(*profile, "zh.tone", Json(7)), Json(7));
    EXPECT_EQ(profile_feature(*profile, "zh"), nullptr);
}

TEST(ProfileWithFeatures, EmptyOverridesReturnTheSameProfile) {
    const auto profile = make_profile();
    WarningCollector warnings;
    EXPECT_EQ(profile->with_features(Json::object(), &warnings), profile);
    EXPECT_TRUE(warnings.empty());
}

TEST(ProfileWithFeatures, WrongTypeIsRejectedWithWarning) {
    const auto profile = make_profile();
    WarningCollector warnings;
    const auto copy = profile->with_features(Json{{"zh.tone", "false"}}, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    const auto& warning = warnings.warnings()[0];
    EXPECT_EQ(warning.code, "CONFIG_FEATURE_BAD_VALUE");
    EXPECT_EQ(warning.message,
              "feature override rejected: flag 'zh.tone' takes bool, got str 'false'");
    EXPECT_EQ(warning.surface, std::optional<std::string>("zh.tone"));
    EXPECT_EQ(warning.source, std::optional<std::string>("config"));
    EXPECT_EQ(warning.level, WarningLevel::warn);
    EXPECT_NE(copy, profile);
    EXPECT_EQ(*profile_feature(*copy, "zh.tone"), Json(true));
}

TEST(ProfileWithFeatures, UnknownKeyIsWrittenAnyway) {
    const auto profile = make_profile();
    WarningCollector warnings;
    const auto copy = profile->with_features(Json{{"zh.ton", true}}, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_FEATURE_UNKNOWN_KEY");
    EXPECT_EQ(warnings.warnings()[0].message.rfind("feature override written anyway: ", 0), 0u);
    EXPECT_EQ(*profile_feature(*copy, "zh.ton"), Json(true));
    EXPECT_EQ(profile_feature(*profile, "zh.ton"), nullptr);
}

TEST(ProfileWithFeatures, FlagUsedAsGroupRaisesAfterTheWarning) {
    const auto profile = make_profile();
    WarningCollector warnings;
    EXPECT_EQ(config_error([&] {
                  (void)profile->with_features(Json{{"zh.tone.strict", true}}, &warnings);
              }),
              "feature override 'zh.tone.strict': 'zh.tone' is a bool, not a group of features");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.warnings()[0].code, "CONFIG_FEATURE_UNKNOWN_KEY");
    EXPECT_EQ(*profile_feature(*profile, "zh"), Json::parse(R"({"tone": true})"));
}

TEST(ProfileWithFeatures, ContainerValueIsRefused) {
    const auto profile = make_profile();
    const std::string message = config_error([&] {
        (void)profile->with_features(Json{{"math", Json::object()}});
    });
    EXPECT_NE(message.find("got dict"), std::string::npos) << message;
    EXPECT_NE(message.find("'math.<flag>'"), std::string::npos) << message;
}

TEST(ProfileWithFeatures, StrictCollectorRaises) {
    const auto profile = make_profile();
    WarningCollector warnings(RunMode::strict);
    EXPECT_THROW((void)profile->with_features(Json{{"zh.tone", 1}}, &warnings), StrictModeError);
}

TEST(ProfileWithFeatures, CopyHasFreshCacheAndSourceIsUntouched) {
    const auto profile = make_profile();
    ASSERT_NE(profile->letter("a"), nullptr);
    const Cells source_cells = *profile->letter("a");
    const Json features_before = *profile->features;

    const auto copy = profile->with_features(Json{{"list.unordered_marker", "-"}});
    EXPECT_EQ(*profile->features, features_before);
    // The first letter() composed the profile's four letters (a, b, A, α).
    EXPECT_EQ(profile->letter_cache_size(), 4u);
    EXPECT_EQ(copy->letter_cache_size(), 0u);
    EXPECT_EQ(copy->list_marker_unordered_char(), "-");
    EXPECT_EQ(profile->list_marker_unordered_char(), "\u00b7");
    ASSERT_NE(copy->letter("a"), nullptr);
    EXPECT_EQ(*copy->letter("a"), source_cells);
    EXPECT_EQ(copy->letter_cache_size(), 4u);
    // every table is carried across
    EXPECT_EQ(copy->math_symbols, profile->math_symbols);
    EXPECT_EQ(copy->name, profile->name);
}

// --- slots, spacing, list markers -------------------------------------------------

struct SlotCase {
    std::string language;
    std::string slot;
};

class ProfileLangSlot : public ::testing::TestWithParam<SlotCase> {};

TEST_P(ProfileLangSlot, SubtagBeforeFirstDashSelectsTheSlot) {
    auto fields = base_fields();
    fields.language = GetParam().language;
    CellTable kana;
    kana.insert_or_assign("か", Cells{{1, 6}});
    OrderedMap<CellTable> slot;
    slot.insert_or_assign("kana", kana);
    fields.lang_tables.insert_or_assign(GetParam().slot, slot);
    OrderedMap<LangRecord> records;
    records.insert_or_assign("rule", LangRecord(Json("on")));
    fields.lang_records.insert_or_assign(GetParam().slot, records);
    const auto profile = make_profile(std::move(fields));

    EXPECT_EQ(profile->lang_table("kana"), kana);
    EXPECT_TRUE(profile->lang_table("hira").empty());
    ASSERT_NE(profile->lang_record("rule"), nullptr);
    EXPECT_EQ(*std::get<JsonValue>(*profile->lang_record("rule")), Json("on"));
    EXPECT_EQ(profile->lang_record("ncb_exceptions"), nullptr);
    EXPECT_EQ(*std::get<JsonValue>(profile->lang_record("ncb_exceptions", LangRecord(Json(7)))),
              Json(7));
    EXPECT_EQ(*std::get<JsonValue>(profile->lang_record("rule", LangRecord(Json(7)))), Json("on"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ProfileLangSlot,
                         ::testing::Values(SlotCase{"ja-JP", "ja"}, SlotCase{"ja", "ja"},
                                           SlotCase{"zh_CN", "zh_CN"}, SlotCase{"ZH-CN", "ZH"},
                                           SlotCase{"zh-Hans-CN", "zh"}));

TEST(ProfileLangSlot, OtherLanguagesSlotIsNotRead) {
    auto fields = base_fields();
    fields.language = "ja-JP";
    OrderedMap<LangRecord> records;
    records.insert_or_assign("ncb_exceptions", LangRecord(std::make_shared<const NcbExceptions>()));
    fields.lang_records.insert_or_assign("zh", records);
    const auto profile = make_profile(std::move(fields));
    EXPECT_EQ(profile->lang_record("ncb_exceptions"), nullptr);
    EXPECT_TRUE(profile->lang_table("finals").empty());
}

TEST(ProfileSpacing, MissingCharacterGivesNoSpaces) {
    const auto profile = make_profile();
    EXPECT_EQ(profile->punctuation_spaces("，"), (SpacePair{false, true}));
    EXPECT_EQ(profile->punctuation_spaces("。"), (SpacePair{false, false}));
    EXPECT_EQ(profile->math_symbol_spaces("="), (SpacePair{true, true}));
    EXPECT_EQ(profile->math_symbol_spaces("-"), (SpacePair{false, false}));
}

TEST(ProfileListMarkers, DefaultsAndFeatureValues) {
    const auto profile = make_profile();
    EXPECT_EQ(profile->list_marker_unordered_char(), "\u00b7");
    EXPECT_EQ(profile->list_marker_ordered_char(), ".");
    auto fields = base_fields();
    (*fields.features)["list"] = Json{{"unordered_marker", "*"}, {"ordered_marker", ")"}};
    const auto custom = make_profile(std::move(fields));
    EXPECT_EQ(custom->list_marker_unordered_char(), "*");
    EXPECT_EQ(custom->list_marker_ordered_char(), ")");
}

// --- equality ---------------------------------------------------------------------

TEST(ProfileEquality, LetterCacheIsIgnored) {
    const auto a = make_profile();
    const auto b = make_profile();
    (void)a->letter("a");
    (void)a->letter("?");
    EXPECT_EQ(*a, *b);
}

TEST(ProfileEquality, RuleRecordsCompareByValue) {
    auto with_record = [](bool keep_tone) {
        auto fields = base_fields();
        NcbCharOverrides overrides;
        overrides.by_char.insert_or_assign("的", CharOverride{.surface = "的",
                                                              .shorthand = std::nullopt,
                                                              .keep_tone = keep_tone,
                                                              .pinyin = std::nullopt});
        auto record = std::make_shared<NcbExceptions>();
        record->char_overrides = overrides;
        OrderedMap<LangRecord> records;
        records.insert_or_assign("ncb_exceptions",
                                 LangRecord(std::shared_ptr<const NcbExceptions>(record)));
        records.insert_or_assign(
            "compounds",
            LangRecord(std::make_shared<const CompoundSet>(CompoundSet{"x轴", "T恤"})));
        fields.lang_records.insert_or_assign("zh", records);
        return make_profile(std::move(fields));
    };
    EXPECT_EQ(*with_record(true), *with_record(true));
    EXPECT_FALSE(*with_record(true) == *with_record(false));
}

TEST(ProfileEquality, AnyFieldDifferenceCounts) {
    auto fields = base_fields();
    fields.connector = CellMask{3, 6};
    EXPECT_FALSE(*make_profile() == *make_profile(std::move(fields)));
    auto other = base_fields();
    (*other.features)["zh"]["tone"] = false;
    EXPECT_FALSE(*make_profile() == *make_profile(std::move(other)));
}

TEST(ProfileDebugText, NamesFieldsButNotTheCache) {
    const auto text = make_profile()->to_debug_string();
    EXPECT_NE(text.find("name='test'"), std::string::npos) << text;
    EXPECT_NE(text.find("lang_records="), std::string::npos) << text;
    EXPECT_EQ(text.find("cache"), std::string::npos) << text;
}

// Groups digits in threes with a "," the way many real locales do.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// Sets the global locale for one scope.
class GlobalLocale {
  public:
    explicit GlobalLocale(const std::locale& locale) : before_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(before_); }
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

  private:
    std::locale before_;
};

TEST(ProfileDebugText, CountsAreDigitsWhateverTheGlobalLocale) {
    auto fields = base_fields();
    for (int i = 0; fields.punctuation.size() < 1234; ++i) {
        fields.punctuation.insert_or_assign('p' + std::to_string(i), Cells{{1}});
    }
    const auto profile = make_profile(std::move(fields));
    std::string text;
    {
        const GlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunct));
        text = profile->to_debug_string();
    }
    EXPECT_NE(text.find("punctuation=<1234 entries>"), std::string::npos) << text;
}

// --- letters ----------------------------------------------------------------------

TEST(ProfileLetter, PrefixStructureIsPrepended) {
    auto fields = base_fields();
    fields.math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{kPrefix});
    fields.math_structures.insert_or_assign("letter_prefix.greek_lower", Cells{{4, 6}, {4, 5}});
    const auto profile = make_profile(std::move(fields));
    ASSERT_NE(profile->letter("a"), nullptr);
    EXPECT_EQ(*profile->letter("a"), (Cells{kPrefix, kA}));
    EXPECT_EQ(*profile->letter("α"), (Cells{{4, 6}, {4, 5}, kAlpha}));
    ASSERT_NE(profile->bare_letter("a"), nullptr);
    EXPECT_EQ(*profile->bare_letter("a"), kA);
    EXPECT_EQ(profile->letter_class("a"), std::optional<std::string>("latin_lower"));
    EXPECT_EQ(profile->letter_class("α"), std::optional<std::string>("greek_lower"));
    EXPECT_EQ(profile->letter_class("A"), std::optional<std::string>("latin_upper"));
}

TEST(ProfileLetter, WithoutPrefixStructureOneCell) {
    const auto profile = make_profile();
    ASSERT_NE(profile->letter("A"), nullptr);
    EXPECT_EQ(*profile->letter("A"), (Cells{kCapA}));
}

TEST(ProfileLetter, MissIsAbsentEverywhereAndStoresNothing) {
    // The cache holds every letter once composed; a miss adds no entry, so
    // a stream of unknown characters cannot grow it.
    const auto profile = make_profile();
    EXPECT_EQ(profile->letter_cache_size(), 0u);
    EXPECT_EQ(profile->letter("?"), nullptr);
    EXPECT_EQ(profile->bare_letter("?"), nullptr);
    EXPECT_EQ(profile->letter_class("?"), std::nullopt);
    EXPECT_EQ(profile->letter_cache_size(), 4u);
    EXPECT_EQ(profile->letter("?"), nullptr);
    EXPECT_EQ(profile->letter("??"), nullptr);
    EXPECT_EQ(profile->letter_cache_size(), 4u);
}

TEST(ProfileLetter, ComposedOnceSoLaterTableChangesAreNotSeen) {
    auto profile = std::make_shared<BrailleProfile>(base_fields());
    ASSERT_NE(profile->letter("b"), nullptr);
    const Cells* before = profile->letter("b");
    profile->math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{kPrefix});
    EXPECT_EQ(profile->letter("b"), before);
    EXPECT_EQ(*profile->letter("b"), Cells{kB});
    EXPECT_EQ(*profile->bare_letter("b"), kB);
}

TEST(ProfileLetter, EarlierBucketWins) {
    const auto profile = make_profile();
    // "a" is in Latin lower and Greek lower
    EXPECT_EQ(*profile->letter("a"), Cells{kA});
    EXPECT_EQ(*profile->bare_letter("a"), kA);
    EXPECT_EQ(profile->letter_class("a"), std::optional<std::string>("latin_lower"));
}

// The index by code point answers as the tables do: the earliest bucket
// wins, letters past the dense range and keys of more than one code point
// are found, and text of another length or ill-formed bytes is no letter.
TEST(ProfileLetter, EntryByCodePointAgreesWithTables) {
    auto fields = base_fields();
    DotsTable* greek_lower = fields.greek_letters.find("lower");
    greek_lower->insert_or_assign("\U0001D6FC", CellMask{3, 4});  // 𝛼, past the dense range
    greek_lower->insert_or_assign("a\u0301", CellMask{2, 5});     // two code points
    DotsTable greek_upper;
    greek_upper.insert_or_assign("\u0391", CellMask{4, 6, 1});
    greek_upper.insert_or_assign("\U0001D6FC", CellMask{6});  // in an earlier bucket too
    fields.greek_letters.insert_or_assign("upper", greek_upper);
    const auto profile = make_profile(std::move(fields));

    struct Case {
        const char* text;
        char32_t cp;  // 0: not one code point
        bool found;
        CellMask bare;
        LetterClass letter_class;
    };
    const Case cases[] = {
        {"a", U'a', true, kA, LetterClass::latin_lower},
        {"b", U'b', true, kB, LetterClass::latin_lower},
        {"A", U'A', true, kCapA, LetterClass::latin_upper},
        {"\u03b1", U'\u03b1', true, kAlpha, LetterClass::greek_lower},
        {"\u0391", U'\u0391', true, CellMask{1, 4, 6}, LetterClass::greek_upper},
        {"\U0001D6FC", U'\U0001D6FC', true, CellMask{3, 4}, LetterClass::greek_lower},
        {"a\u0301", 0, true, CellMask{2, 5}, LetterClass::greek_lower},
        {"B", U'B', false, {}, {}},
        {"?", U'?', false, {}, {}},
        {"\U0001D6FD", U'\U0001D6FD', false, {}, {}},
        {"ab", 0, false, {}, {}},
        {"", 0, false, {}, {}},
        {"\xC3", 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LetterEntry* by_text = profile->letter_entry(std::string_view(c.text));
        ASSERT_EQ(by_text != nullptr, c.found);
        if (c.cp != 0) {
            EXPECT_EQ(profile->letter_entry(c.cp), by_text);
        }
        ASSERT_EQ(profile->bare_letter(c.text) != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(profile->letter_class(c.text), std::nullopt);
            continue;
        }
        EXPECT_EQ(by_text->bare, c.bare);
        EXPECT_EQ(by_text->letter_class, c.letter_class);
        EXPECT_EQ(*profile->bare_letter(c.text), c.bare);
        EXPECT_EQ(profile->letter_class(c.text),
                  std::optional<std::string>(letter_class_name(c.letter_class)));
        ASSERT_NE(profile->letter(c.text), nullptr);
        EXPECT_EQ(profile->letter(c.text)->back(), c.bare);
    }
}

TEST(ProfileLetter, EntryIndexFollowsCopiesAndAllocatesNothing) {
    const auto profile = make_profile();
    const auto copy = std::make_shared<const BrailleProfile>(*profile);
    BrailleProfile assigned(BrailleProfileFields{.name = "empty", .language = "en"});
    EXPECT_EQ(assigned.letter_entry(U'a'), nullptr);
    assigned = *profile;
    for (const BrailleProfile* each :
         std::initializer_list<const BrailleProfile*>{profile.get(), copy.get(), &assigned}) {
        ASSERT_NE(each->letter_entry(U'b'), nullptr);
        EXPECT_EQ(each->letter_entry(U'b')->bare, kB);
        EXPECT_EQ(each->letter_entry(U'\u03b1')->letter_class, LetterClass::greek_lower);
    }
    EXPECT_NE(copy->letter_entry(U'b'), profile->letter_entry(U'b'));  // an index of its own

    g_allocations = 0;
    g_counting = true;
    std::size_t found = 0;
    for (int round = 0; round < 100; ++round) {
        found += profile->letter_entry(U'a') != nullptr;
        found += profile->letter_entry(std::string_view("\u03b1")) != nullptr;
        found += profile->letter_entry(U'?') == nullptr;
        found += profile->bare_letter("A") != nullptr;
    }
    g_counting = false;
    EXPECT_EQ(found, 400u);
    EXPECT_EQ(g_allocations.load(), 0u);
}

TEST(ProfileLetter, MissingUpperGroupGivesAbsentForCapitals) {
    auto fields = base_fields();
    LetterTable only_lower;
    only_lower.insert_or_assign("lower", *fields.latin_letters.find("lower"));
    fields.latin_letters = only_lower;
    const auto profile = make_profile(std::move(fields));
    EXPECT_EQ(profile->letter("A"), nullptr);
    EXPECT_NE(profile->letter("b"), nullptr);
}

TEST(ProfileLetter, ConcurrentLookupsAgree) {
    auto fields = base_fields();
    fields.math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{kPrefix});
    DotsTable lower;
    std::vector<std::string> letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        letters.emplace_back(1, c);
        lower.insert_or_assign(letters.back(), CellMask{1 + (c - 'a') % 6});
    }
    fields.latin_letters.insert_or_assign("lower", lower);
    const auto profile = make_profile(std::move(fields));

    constexpr int kThreads = 8;
    std::vector<std::vector<Cells>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (const auto& ch : letters) {
                    const Cells* cells = profile->letter(ch);
                    if (round == 0) seen[t].push_back(cells != nullptr ? *cells : Cells{});
                }
                EXPECT_EQ(profile->letter('#' + std::to_string(round)), nullptr);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), letters.size());
        for (std::size_t i = 0; i < letters.size(); ++i) {
            EXPECT_EQ(seen[t][i], (Cells{kPrefix, *lower.find(letters[i])})) << letters[i];
        }
    }
    // Every Latin lower letter, plus "A" and "α"; the misses store nothing.
    EXPECT_EQ(profile->letter_cache_size(), letters.size() + 2);
}

// --- lookups by view ---------------------------------------------------------------

// Keys are views into a larger text, as a backend scanning a line holds them.
TEST(ProfileLookups, TakeViewsIntoLongerText) {
    auto fields = base_fields();
    fields.math_structures.insert_or_assign("letter_prefix.latin_lower", Cells{kPrefix});
    const auto profile = make_profile(std::move(fields));
    const std::string line = "b+sin t\u0283 zh.tone fraction.bar";
    const std::string_view view(line);
    ASSERT_NE(profile->letter(view.substr(0, 1)), nullptr);
    EXPECT_EQ(*profile->letter(view.substr(0, 1)), (Cells{kPrefix, kB}));
    EXPECT_EQ(*profile->bare_letter(view.substr(0, 1)), kB);
    EXPECT_EQ(profile->letter_class(view.substr(0, 1)), std::optional<std::string>("latin_lower"));
    EXPECT_EQ(*profile->math_symbol(view.substr(1, 1)), (Cells{{2, 3, 5}}));
    EXPECT_EQ(*profile->math_symbol_role(view.substr(1, 1)), "op");
    EXPECT_NE(profile->math_function(view.substr(2, 3)), nullptr);
    EXPECT_EQ(profile->math_function(view.substr(2, 2)), nullptr);
    EXPECT_EQ(*profile->phonetic_symbol(view.substr(6, 3)), (Cells{{2, 3, 4, 5}, {1, 4, 6}}));
    EXPECT_EQ(*profile_feature(*profile, view.substr(10, 7)), true);
    EXPECT_EQ(profile->math_structure(view.substr(18, 12)), (Cells{{3, 4}}));
}

TEST(ProfileLookups, AllocateNothingPerCall) {
    auto fields = base_fields();
    // Keys longer than the short-string buffer would need the heap if a
    // lookup built a std::string from them.
    const std::string long_name = "a_function_name_well_past_sso";
    fields.math_functions.insert_or_assign(long_name, Cells{{1, 2}});
    fields.music.insert_or_assign("instruments.keyboard_family",
                                  CellTable{{"a_long_entity_name_here", Cells{{1}}}});
    fields.features =
        Json::parse(R"({"a_rather_long_group_name": {"a_rather_long_flag_name": true}})");
    const auto profile = make_profile(std::move(fields));
    (void)profile->letter("a");  // the first call composes the letters

    g_allocations = 0;
    g_counting = true;
    std::size_t found = 0;
    for (int round = 0; round < 100; ++round) {
        found += profile->letter("a") != nullptr;
        found += profile->letter("\u03b1") != nullptr;
        found += profile->letter("?") == nullptr;
        found += profile->bare_letter("A") != nullptr;
        found += profile->math_symbol("+") != nullptr;
        found += profile->math_function(long_name) != nullptr;
        found += profile->math_function("no_such_function_name_at_all") == nullptr;
        found += profile->math_function_big_op("lim");
        found += !profile->math_structure("letter_prefix.greek_upper_missing").empty() ? 0 : 1;
        found += profile->phonetic_symbol("t\u0283") != nullptr;
        found += profile->music_cell("instruments.keyboard_family", "a_long_entity_name_here") !=
                 nullptr;
        found += profile_music_section(*profile, "notes", "kind_spec") != nullptr;
        found += profile_feature(*profile, "a_rather_long_group_name.a_rather_long_flag_name") !=
                 nullptr;
        found += !profile->lang_table("initials_of_a_long_table_name").empty() ? 0 : 1;
        found += profile->punctuation_spaces("\uff0c").second;
    }
    g_counting = false;
    EXPECT_EQ(found, 1500u);
    EXPECT_EQ(g_allocations.load(), 0u);
}

// Every table of both shipped profiles, looked up by each of its own keys
// the way a backend does per character: cells come back as stored masks, so
// the whole sweep allocates nothing.
TEST(ProfileLookups, FullSweepOfShippedProfilesAllocatesNothing) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        SCOPED_TRACE(name);
        const ProfilePtr profile = load_profile(name);
        (void)profile->letter("a");  // the first call composes the letters
        std::size_t lookups = 0;
        unsigned masks = 0;
        const auto add_cells = [&](const Cells* cells) {
            ++lookups;
            if (cells == nullptr) return;
            for (const CellMask cell : *cells) masks += cell.mask();
        };
        const auto add_cell = [&](const CellMask* cell) {
            ++lookups;
            if (cell != nullptr) masks += cell->mask();
        };

        g_allocations = 0;
        g_counting = true;
        for (const auto& [key, cells] : profile->punctuation) {
            add_cells(profile->punctuation.find(key));
            (void)profile->punctuation_spaces(key);
        }
        for (const auto& [key, cell] : profile->digits) add_cell(profile->digits.find(key));
        for (const auto& [key, cell] : profile->math_digits_lower) {
            add_cell(profile->math_digits_lower.find(key));
        }
        masks += profile->number_sign.mask() + profile->decimal_point.mask() +
                 profile->thousands_sep.mask() + profile->connector.mask();
        for (const LetterTable* table : {&profile->latin_letters, &profile->greek_letters}) {
            for (const auto& [group, letters] : *table) {
                for (const auto& [ch, cell] : letters) {
                    add_cells(profile->letter(ch));
                    add_cell(profile->bare_letter(ch));
                }
            }
        }
        for (const auto& [key, cells] : profile->math_symbols) {
            add_cells(profile->math_symbol(key));
            (void)profile->math_symbol_spaces(key);
            (void)profile->math_symbol_role(key);
        }
        for (const auto& [key, cells] : profile->math_functions) {
            add_cells(profile->math_function(key));
        }
        for (const auto& [key, cells] : profile->math_structures) {
            add_cells(&profile->math_structure(key));
        }
        for (const auto& [key, cells] : profile->phonetic) add_cells(profile->phonetic_symbol(key));
        for (const auto& [topic, entities] : profile->music) {
            for (const auto& [entity, cells] : entities) {
                add_cells(profile->music_cell(topic, entity));
            }
        }
        for (const char* table : {"initials", "finals", "tones"}) {
            for (const auto& [key, cells] : profile->lang_table(table)) {
                add_cells(profile->lang_table(table).find(key));
            }
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0u);
        // The sweep really ran over the tables and found cells.
        EXPECT_GT(lookups, 300u);
        EXPECT_GT(masks, 0u);
    }
}

// --- math, phonetic, music --------------------------------------------------------

TEST(ProfileMath, LookupsAnswerFixedValuesWhenMissing) {
    const auto profile = make_profile();
    ASSERT_NE(profile->math_symbol("+"), nullptr);
    EXPECT_EQ(*profile->math_symbol("+"), (Cells{{2, 3, 5}}));
    EXPECT_EQ(profile->math_symbol("×"), nullptr);
    EXPECT_EQ(*profile->math_symbol_role("+"), "op");
    EXPECT_EQ(profile->math_symbol_role("×"), nullptr);
    EXPECT_EQ(*profile->math_accent_mark_kind("→"), "arrow");
    EXPECT_EQ(profile->math_accent_mark_kind("+"), nullptr);
    EXPECT_TRUE(profile->math_symbol_script_prefix("∑"));
    EXPECT_FALSE(profile->math_symbol_script_prefix("+"));
    EXPECT_EQ(*profile->math_symbol_indicator("∠"), "symbol");
    EXPECT_EQ(profile->math_symbol_indicator("+"), nullptr);
    EXPECT_NE(profile->math_function("sin"), nullptr);
    EXPECT_EQ(profile->math_function("cos"), nullptr);
    EXPECT_TRUE(profile->math_function_big_op("lim"));
    EXPECT_FALSE(profile->math_function_big_op("sin"));
    EXPECT_TRUE(profile->math_function_script_prefix("log"));
    EXPECT_FALSE(profile->math_function_script_prefix("sin"));
    EXPECT_EQ(profile->math_structure("fraction.bar"), (Cells{{3, 4}}));
    EXPECT_TRUE(profile->math_structure("fraction.open").empty());
}

TEST(ProfileMath, LongestNamesCountCodePoints) {
    const auto profile = make_profile();
    EXPECT_EQ(profile->math_function_max_name_len(), 6u);
    EXPECT_EQ(profile->phonetic_max_symbol_len(), 2u);  // "tʃ" and "iː"
    auto empty = base_fields();
    empty.math_functions = CellTable{};
    empty.phonetic = CellTable{};
    const auto bare = make_profile(std::move(empty));
    EXPECT_EQ(bare->math_function_max_name_len(), 0u);
    EXPECT_EQ(bare->phonetic_max_symbol_len(), 0u);
}

TEST(ProfilePhoneticAndMusic, LookupsAnswerFixedValuesWhenMissing) {
    const auto profile = make_profile();
    EXPECT_EQ(*profile->phonetic_symbol("tʃ"), (Cells{{2, 3, 4, 5}, {1, 4, 6}}));
    EXPECT_EQ(profile->phonetic_symbol("θ"), nullptr);
    EXPECT_EQ(*profile->music_cell("notes", "c_quarter"), (Cells{{1, 4, 5, 6}}));
    EXPECT_EQ(profile->music_cell("notes", "d_quarter"), nullptr);
    EXPECT_EQ(profile->music_cell("octaves", "c_quarter"), nullptr);
    EXPECT_EQ(profile->music_topic("notes").size(), 1u);
    EXPECT_TRUE(profile->music_topic("octaves").empty());
    ASSERT_NE(profile_music_section(*profile, "notes", "kind_spec"), nullptr);
    EXPECT_TRUE(profile_music_section(*profile, "notes", "kind_spec")->contains("maj"));
    EXPECT_EQ(profile_music_section(*profile, "notes", "other"), nullptr);
    EXPECT_EQ(profile_music_section(*profile, "octaves", "kind_spec"), nullptr);
}

// --- shipped profiles ------------------------------------------------------------

TEST(ShippedProfileRecord, TwoLoadsCompareEqualAfterCaching) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto first = load_profile(name);
        const auto second = load_profile(name);
        ASSERT_NE(first, second);
        (void)first->letter("x");
        (void)first->letter("\u03b1");
        EXPECT_EQ(*first, *second) << name;
        EXPECT_EQ(*first->with_features(Json{{"zh.tone", false}}),
                  *first->with_features(Json{{"zh.tone", false}}));
        EXPECT_FALSE(*first->with_features(Json{{"zh.tone", false}}) ==
                     *second->with_features(Json{{"zh.tone", true}}));
    }
}

TEST(ShippedProfileRecord, NcbRecordOnlyInTheNcbProfile) {
    const auto ncb = load_profile("cn_ncb");
    const LangRecord* record = ncb->lang_record("ncb_exceptions");
    ASSERT_NE(record, nullptr);
    const auto* exceptions = std::get_if<std::shared_ptr<const NcbExceptions>>(record);
    ASSERT_NE(exceptions, nullptr);
    ASSERT_TRUE((*exceptions)->char_overrides);
    EXPECT_NE((*exceptions)->char_overrides->shorthand_cells_for("\u7684"), nullptr);  // 的
    // cn_current's record only spells the pronouns 他, 她 and 它 apart: it
    // omits no tone.
    const auto current_profile = load_profile("cn_current");  // keeps the record alive
    const LangRecord* current = current_profile->lang_record("ncb_exceptions");
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(std::get<std::shared_ptr<const NcbExceptions>>(*current)->tone_omission);
}

TEST(ShippedProfileRecord, LettersFromManyThreadsOnALoadedProfile) {
    const auto profile = load_profile("cn_current");
    std::vector<std::string> letters;
    for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) letters.emplace_back(1, c);
    std::vector<Cells> expected;
    {
        const auto fresh = load_profile("cn_current");
        for (const auto& ch : letters) {
            const Cells* cells = fresh->letter(ch);
            ASSERT_NE(cells, nullptr) << ch;
            expected.push_back(*cells);
        }
    }
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < letters.size(); ++i) {
                    const Cells* cells = profile->letter(letters[(i + t * 7) % letters.size()]);
                    if (cells == nullptr || *cells != expected[(i + t * 7) % letters.size()])
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
    // The cache holds every letter of the profile's tables, each once.
    std::set<std::string> all_letters;
    for (const LetterTable* table : {&profile->latin_letters, &profile->greek_letters}) {
        for (const auto& [group, cells] : *table) {
            for (const auto& [ch, cell] : cells) all_letters.insert(ch);
        }
    }
    EXPECT_GE(all_letters.size(), letters.size());
    EXPECT_EQ(profile->letter_cache_size(), all_letters.size());
}

}  // namespace
