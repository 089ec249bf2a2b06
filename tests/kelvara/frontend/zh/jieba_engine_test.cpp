#include "kelvara/frontend/zh/jieba_engine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "support/test_support.hpp"

namespace {

using kelvara::frontend::zh::JiebaEngine;
using kelvara::frontend::zh::JiebaToken;
using kelvara::frontend::zh::ResourceCheck;
namespace fs = std::filesystem;

const JiebaEngine& engine() {
    static const std::shared_ptr<const JiebaEngine> loaded =
        JiebaEngine::load(JiebaEngine::default_resource_path());
    return *loaded;
}

std::string words_of(const std::vector<JiebaToken>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += '/';
        out += t.word;
    }
    return out;
}

// Every token is the text between its offsets, and the tokens cover the text
// without gap or overlap.
void expect_cover(std::string_view text, const std::vector<JiebaToken>& tokens) {
    const std::u32string cps = kelvara::core::to_u32(text);
    std::size_t at = 0;
    for (const auto& t : tokens) {
        ASSERT_EQ(t.start, at) << t.word;
        ASSERT_GT(t.end, t.start) << t.word;
        ASSERT_LE(t.end, cps.size());
        EXPECT_EQ(t.word, kelvara::core::to_utf8(cps.substr(t.start, t.end - t.start)));
        at = t.end;
    }
    EXPECT_EQ(at, cps.size());
}

// ---- oracle table -----------------------------------------------------------

// Undoes the escapes of scripts/make_jieba_oracle.py (\t \r \n \\ \uXXXX \UXXXXXXXX).
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char kind = field[++i];
        switch (kind) {
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case '\\':
                out += '\\';
                break;
            case 'u':
            case 'U': {
                const std::size_t digits = kind == 'u' ? 4 : 8;
                const auto cp = std::stoul(std::string(field.substr(i + 1, digits)), nullptr, 16);
                kelvara::core::append_utf8(out, static_cast<char32_t>(cp));
                i += digits;
                break;
            }
            default:
                ADD_FAILURE() << "unknown escape in oracle field: " << field;
        }
    }
    return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    return fields;
}

TEST(JiebaOracle, EverySentenceMatchesTheReferenceSegmenter) {
    std::ifstream in(kelvara_test::data_dir() / "zh" / "jieba_oracle.tsv", std::ios::binary);
    ASSERT_TRUE(in) << "missing tests/data/zh/jieba_oracle.tsv";
    std::string line;
    std::size_t lineno = 0;
    std::size_t checked = 0;
    while (std::getline(in, line)) {
        ++lineno;
        const auto fields = split_tabs(line);
        ASSERT_EQ(fields.size() % 3, 1u) << "line " << lineno;
        const std::string sentence = unescape(fields[0]);
        std::vector<JiebaToken> expected;
        for (std::size_t f = 1; f < fields.size(); f += 3) {
            expected.push_back(
                {unescape(fields[f]), std::stoul(fields[f + 1]), std::stoul(fields[f + 2])});
        }
        const auto actual = engine().tokenize(sentence);
        EXPECT_EQ(actual, expected) << "line " << lineno << ": " << fields[0] << "\n  got      "
                                    << words_of(actual) << "\n  expected " << words_of(expected);
        ++checked;
    }
    EXPECT_GE(checked, 200u);
}

// ---- behaviour on chosen inputs ----------------------------------------------

struct SpanCase {
    const char* text;
    std::vector<JiebaToken> tokens;
};

TEST(JiebaTokenize, WordsAndCodePointSpans) {
    const std::vector<SpanCase> cases = {
        {"我来到北京清华大学", {{"我", 0, 1}, {"来到", 1, 3}, {"北京", 3, 5}, {"清华大学", 5, 9}}},
        // Characters outside the BMP count one code point each.
        {"𠀀和𪚥", {{"𠀀", 0, 1}, {"和", 1, 2}, {"𪚥", 2, 3}}},
        {"😀北京", {{"😀", 0, 1}, {"北京", 1, 3}}},
        // CR LF stays one token; other white space is one token per character.
        {"a\r\n\r\rb", {{"a", 0, 1}, {"\r\n", 1, 3}, {"\r", 3, 4}, {"\r", 4, 5}, {"b", 5, 6}}},
        {"  ", {{" ", 0, 1}, {" ", 1, 2}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine().tokenize(c.text), c.tokens) << c.text;
    }
    // One vector cut into again and again holds each text's words alone.
    std::vector<JiebaToken> reused = {{"旧", 7, 8}};
    for (const auto& c : cases) {
        engine().tokenize_into(c.text, reused);
        EXPECT_EQ(reused, c.tokens) << c.text;
    }
}

// The bounds alone are the words tokenize gives: the same code-point
// offsets, and bytes that hold each word's text, tiling the text.
TEST(JiebaTokenize, CutsAreTheWordsBounds) {
    const std::vector<std::string> texts = {
        "",
        "我来到北京清华大学",
        "𠀀和𪚥😀北京",
        "a\r\n\r\rb  ",
        "Hello, C++ 2024年增长3.5%。",
        "ÅÉ他来到了网易杭研大厦",
    };
    std::vector<kelvara::frontend::zh::JiebaCut> cuts = {{7, 8, 70, 80}};
    for (const std::string& text : texts) {
        engine().cut_into(text, cuts);
        const std::vector<JiebaToken> words = engine().tokenize(text);
        ASSERT_EQ(cuts.size(), words.size()) << text;
        std::size_t byte = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].start, words[i].start) << text;
            EXPECT_EQ(cuts[i].end, words[i].end) << text;
            EXPECT_EQ(cuts[i].byte_start, byte) << text;
            EXPECT_EQ(text.substr(cuts[i].byte_start, cuts[i].byte_end - cuts[i].byte_start),
                      words[i].word)
                << text;
            byte = cuts[i].byte_end;
        }
        EXPECT_EQ(byte, text.size()) << text;
    }
    EXPECT_THROW(engine().cut_into("北京\xff", cuts), kelvara::core::Utf8DecodeError);
}

// A cut that leaves its code points for the next step makes the same cuts
// and leaves exactly the text's code points, after a longer text and past
// the room a run keeps; ill-formed bytes are refused and leave no run.
TEST(JiebaTokenize, ACutThatKeepsItsCodePointsCutsTheSame) {
    std::string long_text;
    for (int i = 0; i < 30000; ++i) long_text += "北京a1𠀀";
    const std::vector<std::string> texts = {
        "我来到北京清华大学",          "",        "𠀀和𪚥😀北京", "a\r\n\r\rb  ",
        "Hello, C++ 2024年增长3.5%。", long_text, "中",          "ÅÉ他来到了网易杭研大厦",
    };
    kelvara::frontend::zh::DecodedRun decoded;
    std::vector<kelvara::frontend::zh::JiebaCut> plain;
    std::vector<kelvara::frontend::zh::JiebaCut> kept = {{7, 8, 70, 80}};
    for (const std::string& text : texts) {
        engine().cut_into(text, plain);
        engine().cut_into(text, kept, decoded);
        EXPECT_EQ(kept, plain) << text.substr(0, 40);
        ASSERT_TRUE(decoded.decoded());
        EXPECT_EQ(std::u32string(decoded.chars()), kelvara::core::to_u32(text))
            << text.substr(0, 40);
    }
    EXPECT_THROW(engine().cut_into("北京\xff", kept, decoded), kelvara::core::Utf8DecodeError);
    EXPECT_FALSE(decoded.decoded());
    EXPECT_TRUE(decoded.chars().empty());
    decoded.clear();
    EXPECT_FALSE(decoded.decoded());
}

TEST(JiebaTokenize, UnknownNamesAreJoinedByTheTagger) {
    // 杭研 is no dictionary word; only the tagger can join it.
    EXPECT_FALSE(engine().contains("杭研"));
    EXPECT_EQ(words_of(engine().tokenize("他来到了网易杭研大厦")), "他/来到/了/网易/杭研/大厦");
}

TEST(JiebaTokenize, MalformedUtf8IsRefused) {
    const std::string text = std::string("北京") + "\xff\xfe" + "ab";
    EXPECT_THROW(engine().tokenize(text), kelvara::core::Utf8DecodeError);
    EXPECT_THROW(engine().tokenize("\xe5\x8c"), kelvara::core::Utf8DecodeError);  // cut short
}

TEST(JiebaTokenize, LongRunsCoverTheText) {
    // A long run of rare characters goes through the tagger in one piece; a
    // long mixed text through every path. Both must cover the input exactly.
    std::string rare;
    for (int i = 0; i < 20000; ++i) rare += "龘靐";
    expect_cover(rare, engine().tokenize(rare));
    std::string mixed;
    for (int i = 0; i < 2000; ++i) mixed += "张伟在2024年用C++写了3.5%的代码😀\r\n ";
    expect_cover(mixed, engine().tokenize(mixed));
}

TEST(JiebaTokenize, ConcurrentCallsAgree) {
    const std::string text = "小明硕士毕业于中国科学院计算所，后在日本京都大学深造。AB型血";
    const auto expected = engine().tokenize(text);
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (engine().tokenize(text) != expected) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(JiebaDictionary, WordsPrefixesAndUnknowns) {
    EXPECT_TRUE(engine().contains("清华大学"));
    EXPECT_TRUE(engine().contains("T恤"));
    EXPECT_FALSE(engine().contains("清华大"));  // only a prefix of a word
    EXPECT_FALSE(engine().contains(""));
    EXPECT_FALSE(engine().contains("qwertyuiop"));
    EXPECT_EQ(engine().frequency("清华大"), 0u);
    EXPECT_GT(engine().frequency("北京"), 0u);
    EXPECT_GT(engine().word_count(), 300000u);
}

// One walk gives the frequency of every prefix that a lookup of it gives, from
// the minimum length on, and stops where no word opens with more.
TEST(JiebaDictionary, PrefixWalkAgreesWithLookups) {
    const std::vector<std::u32string> texts = {U"清华大学生",          U"北京北京北京", U"不适用于",
                                               U"中华人民共和国",      U"字节来",       U"a北京",
                                               U"\U00020000\U00020001"};
    for (const auto& text : texts) {
        for (std::size_t min_length = 0; min_length <= text.size() + 1; ++min_length) {
            std::vector<std::uint32_t> out(text.size(), 7);
            const std::size_t reach = engine().prefix_frequencies(text, min_length, out);
            ASSERT_LE(reach, text.size());
            for (std::size_t k = 0; k < text.size(); ++k) {
                const std::string prefix = kelvara::core::to_utf8(text.substr(0, k + 1));
                const std::uint32_t expected = engine().frequency(prefix);
                if (k < reach) {
                    EXPECT_EQ(out[k], k + 1 >= min_length ? expected : 0u) << prefix;
                } else {
                    EXPECT_EQ(expected, 0u) << prefix;
                }
            }
        }
    }
    std::vector<std::uint32_t> out(4, 0);
    EXPECT_EQ(engine().prefix_frequencies(U"清华大学", 2, out), 4u);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], engine().frequency("清华"));
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], engine().frequency("清华大学"));
    // The walk writes no further than the room it is given.
    std::vector<std::uint32_t> short_out(2, 0);
    EXPECT_EQ(engine().prefix_frequencies(U"清华大学", 1, short_out), 2u);
    EXPECT_EQ(engine().prefix_frequencies(U"", 1, short_out), 0u);
}

// Every word's frequency as the word list gives it (the last line of a word
// wins), read back from the resource.
TEST(JiebaDictionary, FrequenciesMatchTheWordList) {
    std::ifstream in(KELVARA_JIEBA_DICT_TXT, std::ios::binary);
    ASSERT_TRUE(in) << KELVARA_JIEBA_DICT_TXT;
    std::unordered_map<std::string, std::uint64_t> freq;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        std::uint64_t count = 0;
        ASSERT_TRUE(fields >> word >> count) << line;
        freq[word] = count;
    }
    ASSERT_EQ(freq.size(), engine().word_count());
    std::size_t wrong = 0;
    for (const auto& [word, count] : freq) {
        if (engine().frequency(word) != count && ++wrong <= 5) {
            ADD_FAILURE() << word << ": " << engine().frequency(word) << " instead of " << count;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// A word is looked up as its bytes are decoded: the bytes after a character
// that leaves the trie are still checked, and a word that runs past a
// dictionary word is not that word.
TEST(JiebaDictionary, LookupsDecodeTheWholeWord) {
    EXPECT_EQ(engine().frequency("北京北京北京"), 0u);
    EXPECT_EQ(engine().frequency("北京a"), 0u);
    EXPECT_EQ(engine().frequency("😀北京"), 0u);
    EXPECT_THROW(engine().frequency("北京\xff"), kelvara::core::Utf8DecodeError);
    EXPECT_THROW(engine().frequency("qqq\xe5\x8c"), kelvara::core::Utf8DecodeError);  // cut short
    EXPECT_THROW(engine().contains("\xc0\xaf"), kelvara::core::Utf8DecodeError);      // overlong
}

// ---- the resource file as outside input --------------------------------------

class JiebaResourceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kelvara-jieba-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        original_ = kelvara_test::read_file(JiebaEngine::default_resource_path());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    template <typename T>
    static T get(const std::string& bytes, std::size_t at) {
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    template <typename T>
    static void put(std::string& bytes, std::size_t at, T v) {
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
    // Recomputes the header checksum so that a change reaches the structure checks.
    static void reseal(std::string& bytes) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (std::size_t at = 72; at < bytes.size(); at += 8) {
            h = (h ^ get<std::uint64_t>(bytes, at)) * 0x100000001B3ull;
        }
        put(bytes, 48, h);
    }
    // Byte offsets of the sections the structure checks read: the character
    // codes (u16 per code point) and the slots ({f64 score, u32 base, u32
    // parent} each).
    struct Tables {
        std::size_t codes;
        std::size_t slots;
        std::uint32_t slot_count;
        std::uint32_t code_count;
    };
    static Tables tables(const std::string& bytes) {
        const auto code_table = get<std::uint32_t>(bytes, 28);
        const auto emit_rows = get<std::uint32_t>(bytes, 68) - get<std::uint32_t>(bytes, 64) + 1;
        const std::size_t code_off = 72 + 4 * 8 + 16 * 8 + std::size_t{emit_rows} * 32;
        const std::size_t slot_off = code_off + (std::size_t{code_table} * 2 + 7) / 8 * 8;
        return {code_off, slot_off, get<std::uint32_t>(bytes, 16), get<std::uint32_t>(bytes, 20)};
    }
    static std::size_t score_at(const Tables& t, std::uint32_t slot) { return t.slots + slot * 16; }
    static std::size_t base_at(const Tables& t, std::uint32_t slot) {
        return t.slots + slot * 16 + 8;
    }
    static std::size_t parent_at(const Tables& t, std::uint32_t slot) {
        return t.slots + slot * 16 + 12;
    }
    static std::size_t code_at(const Tables& t, char32_t cp) { return t.codes + cp * 2; }
    // The slot reached along `word` from the root, read from the bytes.
    static std::uint32_t slot_of(const std::string& bytes, std::u32string_view word) {
        const auto t = tables(bytes);
        std::uint32_t slot = 0;
        for (const char32_t cp : word) {
            const auto next = get<std::uint32_t>(bytes, base_at(t, slot)) +
                              get<std::uint16_t>(bytes, code_at(t, cp));
            EXPECT_EQ(get<std::uint32_t>(bytes, parent_at(t, next)), slot);
            slot = next;
        }
        return slot;
    }
    // Slots that hold a node and have no children, in order.
    static std::vector<std::uint32_t> leaves(const std::string& bytes) {
        const auto t = tables(bytes);
        std::vector<bool> has_child(t.slot_count, false);
        for (std::uint32_t i = 1; i < t.slot_count; ++i) {
            const auto p = get<std::uint32_t>(bytes, parent_at(t, i));
            if (p < t.slot_count) has_child[p] = true;
        }
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 1; i < t.slot_count; ++i) {
            if (!has_child[i] && get<std::uint32_t>(bytes, parent_at(t, i)) != 0xFFFFFFFFu) {
                out.push_back(i);
            }
        }
        return out;
    }
    static std::uint32_t first_free_slot(const std::string& bytes) {
        const auto t = tables(bytes);
        for (std::uint32_t i = 1; i < t.slot_count; ++i) {
            if (get<std::uint32_t>(bytes, parent_at(t, i)) == 0xFFFFFFFFu) return i;
        }
        ADD_FAILURE() << "no free slot";
        return 0;
    }

    // `reason`, when given, is a part of the message that names the fault.
    void expect_rejected(const std::string& bytes, const char* what, const char* reason = "") {
        const fs::path path = write("bad.bin", bytes);
        try {
            JiebaEngine::load(path);
            ADD_FAILURE() << what << ": accepted";
        } catch (const kelvara::core::ConfigurationError& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos)
                << what << ": " << e.what();
        }
    }

    fs::path dir_;
    std::string original_;
};

TEST_F(JiebaResourceFile, IntactCopyLoads) {
    const auto loaded = JiebaEngine::load(write("ok.bin", original_));
    EXPECT_EQ(words_of(loaded->tokenize("我来到北京清华大学")), "我/来到/北京/清华大学");
}

TEST_F(JiebaResourceFile, MissingFileIsFileNotFound) {
    EXPECT_THROW(JiebaEngine::load(dir_ / "absent.bin"), kelvara::core::FileNotFoundError);
}

TEST_F(JiebaResourceFile, DamagedFilesAreConfigurationErrors) {
    std::string wrong_magic = original_;
    wrong_magic[0] = 'X';
    std::string wrong_version = original_;
    put<std::uint32_t>(wrong_version, 8, 2);  // the layout with sorted child lists
    std::string flipped = original_;
    flipped[original_.size() / 2] ^= 0x40;
    std::string grown = original_ + std::string(8, '\0');
    std::string huge_counts = original_;
    put<std::uint32_t>(huge_counts, 16, 0xFFFFFFF0u);
    reseal(huge_counts);

    expect_rejected("", "empty file");
    expect_rejected(original_.substr(0, 40), "shorter than the header");
    expect_rejected(original_.substr(0, original_.size() - 8), "truncated");
    expect_rejected(grown, "trailing bytes");
    expect_rejected(wrong_magic, "wrong magic");
    expect_rejected(wrong_version, "wrong version", "format version 2 is not 3");
    expect_rejected(flipped, "checksum mismatch");
    expect_rejected(huge_counts, "counts beyond the file");
}

TEST_F(JiebaResourceFile, OffsetsAreCheckedEvenWithAValidChecksum) {
    const auto t = tables(original_);
    const std::uint32_t bei = slot_of(original_, U"北");
    const std::uint32_t beijing = slot_of(original_, U"北京");
    const std::uint32_t free_slot = first_free_slot(original_);
    const auto leaf = leaves(original_);
    ASSERT_GE(leaf.size(), 2u);

    struct Damage {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        int width;  // bytes written at `at`
        const char* reason;
    };
    const std::vector<Damage> damages = {
        {"root's base past its children", base_at(t, 0), t.slot_count, 4, "out of bounds"},
        {"a node its own parent", parent_at(t, bei), bei, 4, "out of bounds"},
        {"a parent past the slots", parent_at(t, bei), t.slot_count + 5u, 4, "out of bounds"},
        {"a parent that is a free slot", parent_at(t, beijing), free_slot, 4, "out of bounds"},
        {"a child below its parent's base", base_at(t, bei), beijing, 4, "out of bounds"},
        {"the root with a parent", parent_at(t, 0), bei, 4, "the root has a parent"},
        {"a code past the code count", code_at(t, U'北'), t.code_count, 2, "character code"},
        {"two characters with one code", code_at(t, U'北'),
         get<std::uint16_t>(original_, code_at(t, U'京')), 2, "character code"},
    };
    for (const Damage& d : damages) {
        std::string bytes = original_;
        if (d.width == 4) {
            put<std::uint32_t>(bytes, d.at, static_cast<std::uint32_t>(d.value));
        } else {
            put<std::uint16_t>(bytes, d.at, static_cast<std::uint16_t>(d.value));
        }
        reseal(bytes);
        expect_rejected(bytes, d.what, d.reason);
    }

    const double unknown_score = get<double>(original_, 56);
    for (const auto& [slot, value, what, reason] :
         {std::tuple{bei, 0.5, "a positive score", "bad word score"},
          std::tuple{bei, unknown_score - 1.0, "a frequency below one", "bad word score"},
          std::tuple{bei, std::numeric_limits<double>::quiet_NaN(), "a NaN score",
                     "bad word score"},
          std::tuple{free_slot, -1.0, "a free slot with a word", "free slot"}}) {
        std::string bytes = original_;
        put<double>(bytes, score_at(t, slot), value);
        reseal(bytes);
        expect_rejected(bytes, what, reason);
    }

    std::string score = original_;  // a NaN among the tagger tables
    put<double>(score, 72, std::numeric_limits<double>::quiet_NaN());
    reseal(score);
    expect_rejected(score, "NaN score", "tagger tables");
    std::string root_score = original_;  // the root, which ends no word, scored
    put<double>(root_score, t.slots, -1.0);
    reseal(root_score);
    expect_rejected(root_score, "score of a node without a word", "bad word score");

    // Two leaves named as each other's parent, each base set so that the
    // other is among its children: every link is in range, but neither
    // leads up to the root.
    std::string loop = original_;
    const std::uint32_t a = leaf[0];
    const std::uint32_t b = leaf[1];
    put<std::uint32_t>(loop, parent_at(t, a), b);
    put<std::uint32_t>(loop, base_at(t, b), a - 1);
    put<std::uint32_t>(loop, parent_at(t, b), a);
    put<std::uint32_t>(loop, base_at(t, a), b - 1);
    reseal(loop);
    expect_rejected(loop, "a loop of parents", "loop");
}

// The layout check reads the header and the section layout only: the
// checksum is left to the build and the installer, and lookups in a damaged
// table stay inside the file (the sanitizer build catches any read outside).
TEST_F(JiebaResourceFile, LayoutCheckReadsOnlyTheHeaderAndStaysInsideTheFile) {
    const std::string text = "我来到北京清华大学，他来到了网易杭研大厦";
    std::string flipped = original_;  // the content intact, its checksum wrong
    put<std::uint64_t>(flipped, 48, get<std::uint64_t>(original_, 48) ^ 1u);
    EXPECT_THROW(JiebaEngine::load(write("flipped.bin", flipped)),
                 kelvara::core::ConfigurationError);
    const auto relaxed = JiebaEngine::load(write("flipped.bin", flipped), ResourceCheck::layout);
    EXPECT_EQ(words_of(relaxed->tokenize("我来到北京清华大学")), "我/来到/北京/清华大学");

    for (const auto& [bytes, what] :
         {std::pair{original_.substr(0, original_.size() - 8), "truncated"},
          std::pair{original_ + std::string(8, '\0'), "trailing bytes"},
          std::pair{std::string("X") + original_.substr(1), "wrong magic"}}) {
        EXPECT_THROW(JiebaEngine::load(write("bad.bin", bytes), ResourceCheck::layout),
                     kelvara::core::ConfigurationError)
            << what;
    }

    const auto t = tables(original_);
    std::string damaged = original_;
    put<std::uint32_t>(damaged, base_at(t, slot_of(original_, U"北")),
                       0xFFFFFFF0u);  // children past the slots
    put<std::uint32_t>(damaged, base_at(t, slot_of(original_, U"清华")), t.slot_count - 1);
    put<std::uint16_t>(damaged, code_at(t, U'杭'), 0xFFFF);  // a code past the code count
    // Scores no frequency has: they still give frequencies in range.
    put<double>(damaged, score_at(t, slot_of(original_, U"来到")),
                std::numeric_limits<double>::quiet_NaN());
    put<double>(damaged, score_at(t, slot_of(original_, U"大厦")), -1e300);
    put<double>(damaged, score_at(t, slot_of(original_, U"网易")), -1e-300);
    const auto engine = JiebaEngine::load(write("damaged.bin", damaged), ResourceCheck::layout);
    EXPECT_EQ(engine->frequency("来到"), 0u);
    EXPECT_EQ(engine->frequency("大厦"), 1u);
    EXPECT_EQ(engine->frequency("网易"), static_cast<std::uint32_t>(std::min<double>(
                                             engine->total_frequency(), 4294967295.0)));
    const auto tokens = engine->tokenize(text);
    std::size_t covered = 0;
    for (const auto& token : tokens) {
        EXPECT_EQ(token.start, covered);
        covered = token.end;
    }
    EXPECT_EQ(covered, kelvara::core::cp_length(text));
}

TEST_F(JiebaResourceFile, ShippedResourcePassesTheFullCheck) {
    EXPECT_NO_THROW(JiebaEngine::load(JiebaEngine::default_resource_path(), ResourceCheck::full));
}

TEST_F(JiebaResourceFile, ADirectoryIsRejected) {
    fs::create_directories(dir_ / "folder.bin");
    EXPECT_THROW(JiebaEngine::load(dir_ / "folder.bin"), kelvara::core::ConfigurationError);
}

}  // namespace
