#include "kelvara/backend/zh/pinyin_parser.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/short_hash.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"

namespace kelvara::backend::zh {
namespace {

// ü as UTF-8, written where the spelling has v or a dropped umlaut.
constexpr std::string_view U_UMLAUT = "\u00fc";

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The syllabic nasals and the spelling they are read as.
std::string_view nasal_alias(std::string_view s) {
    if (s == "n" || s == "ng") return "en";
    if (s == "hng") return "heng";
    return {};
}

std::pair<std::string, std::string> strip_initial(std::string_view s) {
    if (starts_with(s, "w") || starts_with(s, "y")) return {"", std::string(s)};
    for (std::string_view initial : INITIALS_LONGEST_FIRST) {
        if (starts_with(s, initial))
            return {std::string(initial), std::string(s.substr(initial.size()))};
    }
    return {"", std::string(s)};
}

std::string normalize_final(std::string_view initial, std::string final) {
    if (initial.empty()) {
        if (starts_with(final, "w")) {
            const std::string rest = final.substr(1);
            std::string joined("u");
            if (rest != "u") joined += rest;  // wu -> u, wa -> ua
            final = std::move(joined);
        } else if (starts_with(final, "y")) {
            const std::string rest = final.substr(1);
            if (rest.empty())
                final = "i";
            else if (starts_with(rest, "u"))
                final = std::string(U_UMLAUT) + rest.substr(1);
            else if (starts_with(rest, "i"))
                final = rest;
            else
                final = "i" + rest;
        }
    }
    if ((initial == "j" || initial == "q" || initial == "x") && starts_with(final, "u")) {
        final = std::string(U_UMLAUT) + final.substr(1);
    } else if ((initial == "n" || initial == "l") && final == "ue") {
        final = std::string(U_UMLAUT) + "e";
    }
    if (!initial.empty()) {
        if (final == "iu")
            final = "iou";
        else if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
    }
    return final;
}

}  // namespace

bool is_any_digit(char32_t cp) noexcept {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

std::string normalize_syllable_spelling(std::string_view syllable) {
    // Readings are nearly always ASCII: trimmed and lower-cased here byte by
    // byte, with the results ICU gives for ASCII.
    if (std::all_of(syllable.begin(), syllable.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::size_t begin = 0;
        std::size_t end = syllable.size();
        while (begin < end && core::is_white_space(static_cast<unsigned char>(syllable[begin])))
            ++begin;
        while (end > begin && core::is_white_space(static_cast<unsigned char>(syllable[end - 1])))
            --end;
        std::string out;
        out.reserve(end - begin + 4);
        for (const char c : syllable.substr(begin, end - begin)) {
            if (c == 'v' || c == 'V')
                out += U_UMLAUT;
            else if (c >= 'A' && c <= 'Z')
                out += static_cast<char>(c - 'A' + 'a');
            else
                out += c;
        }
        return out;
    }
    // Invalid UTF-8 is read with replacement characters: this never fails.
    std::u32string cps = core::to_u32(syllable, core::OnInvalidUtf8::replace);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && core::is_white_space(cps[begin])) ++begin;
    while (end > begin && core::is_white_space(cps[end - 1])) --end;
    const std::string trimmed = core::to_utf8(std::u32string_view(cps).substr(begin, end - begin));

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(trimmed);
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);

    std::string out;
    out.reserve(lowered.size() + 4);
    for (char c : lowered) {
        if (c == 'v')
            out += U_UMLAUT;
        else
            out += c;
    }
    return out;
}

ParsedPinyin parse_pinyin(std::string_view syllable) {
    if (syllable.empty()) throw core::ValueError("empty syllable");
    const std::string spelled = normalize_syllable_spelling(syllable);
    std::u32string s = core::to_u32(spelled, core::OnInvalidUtf8::replace);
    std::string tone;
    if (!s.empty() && is_any_digit(s.back())) {
        const char32_t digit = s.back();
        if (digit < U'1' || digit > U'5')
            throw core::ValueError("invalid tone digit in " + core::repr(syllable));
        tone = std::string(1, static_cast<char>(digit));
        s.pop_back();
    }
    if (s.empty()) throw core::ValueError("no letters in " + core::repr(syllable));

    std::string letters = core::to_utf8(s);
    if (const std::string_view alias = nasal_alias(letters); !alias.empty())
        letters = std::string(alias);

    auto [initial, rest] = strip_initial(letters);
    std::string final = normalize_final(initial, std::move(rest));
    bool syllabic = false;
    if (final == "i" && std::find(SYLLABIC_I_INITIALS.begin(), SYLLABIC_I_INITIALS.end(),
                                  initial) != SYLLABIC_I_INITIALS.end()) {
        final.clear();
        syllabic = true;
    }
    return ParsedPinyin{.initial = std::move(initial),
                        .final = std::move(final),
                        .tone = std::move(tone),
                        .syllabic = syllabic};
}

namespace {

using SyllableTable =
    std::unordered_map<std::string, SyllableReading, core::ShortTextHash, std::equal_to<>>;

// Readings worked out by any thread, so that every worker does not parse
// the same few hundred syllables again. Entries are never changed or
// removed, so their addresses hold for the whole run; once the bound is
// reached a thread keeps what is not there for itself. Never destroyed,
// since workers may still read it at exit.
struct SharedReadings {
    std::shared_mutex lock;
    SyllableTable readings;
};

SharedReadings& shared_readings() {
    static SharedReadings* const shared = new SharedReadings;
    return *shared;
}

// A thread's way to the readings it met: a pointer each, keyed by the text
// its owner keeps, rather than a copy of each reading on every worker.
struct SyllableCache {
    std::unordered_map<std::string_view, const SyllableReading*, core::ShortTextHash,
                       std::equal_to<>>
        found;
    // The readings the shared table had no room for.
    SyllableTable own;
};

SyllableCache& syllable_cache() {
    KELVARA_THREAD_CACHE SyllableCache cache;
    return cache;
}

KELVARA_THREAD_CACHE std::uint64_t cache_clears = 0;

SyllableReading parsed_reading(std::string_view syllable) {
    SyllableReading reading{.parsed = std::nullopt,
                            .spelling = normalize_syllable_spelling(syllable)};
    try {
        reading.parsed = parse_pinyin(syllable);
    } catch (const core::ValueError&) {
        // Remembered as unparseable; the caller reports it.
    }
    return reading;
}

// The shared entry of `syllable`, or this thread's own once the shared
// table is full or another thread holds it. A thread never waits for the
// table: parsing a syllable again costs far less than sleeping until a
// writer that the system stopped lets go, which on a busy machine held
// every worker up at the start of a run, when all of them add readings.
const SyllableTable::value_type& kept_reading(std::string_view syllable, SyllableCache& cache) {
    SharedReadings& shared = shared_readings();
    {
        const std::shared_lock read(shared.lock, std::try_to_lock);
        if (read.owns_lock()) {
            if (const auto found = shared.readings.find(syllable); found != shared.readings.end())
                return *found;
        }
    }
    SyllableReading reading = parsed_reading(syllable);
    {
        const std::unique_lock write(shared.lock, std::try_to_lock);
        if (write.owns_lock() && shared.readings.size() < SYLLABLE_CACHE_LIMIT)
            return *shared.readings.emplace(std::string(syllable), std::move(reading)).first;
    }
    return *cache.own.emplace(std::string(syllable), std::move(reading)).first;
}

}  // namespace

const SyllableReading& read_syllable(std::string_view syllable) {
    SyllableCache& cache = syllable_cache();
    if (const auto found = cache.found.find(syllable); found != cache.found.end())
        return *found->second;
    const auto& [key, reading] = kept_reading(syllable, cache);
    cache.found.emplace(std::string_view(key), &reading);
    return reading;
}

void trim_syllable_cache() {
    SyllableCache& cache = syllable_cache();
    if (cache.found.size() > SYLLABLE_CACHE_LIMIT) {
        cache.found.clear();
        cache.own.clear();
        ++cache_clears;
    }
}

std::size_t syllable_cache_size() { return syllable_cache().found.size(); }

std::uint64_t syllable_cache_clears() { return cache_clears; }

std::unique_lock<std::shared_mutex> hold_shared_syllable_readings() {
    return std::unique_lock(shared_readings().lock);
}

}  // namespace kelvara::backend::zh
