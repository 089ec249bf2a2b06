#include "kelvara/frontend/zh/pinyin/align.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {

namespace {

core::WarningCollector* collector_of(const core::FrontendContext* ctx) noexcept {
    return ctx != nullptr ? ctx->warnings.get() : nullptr;
}

// A copy of the token without reading or confidence, made in its place at
// the end of `out` rather than built aside and moved there.
void append_bare(std::vector<ChineseToken>& out, const ChineseToken& token) {
    ChineseToken& copy = out.emplace_back();
    copy.surface = token.surface;
    copy.pos = token.pos;
    copy.span = token.span;
    copy.user_division = token.user_division;
}

// Copies `text` to `at`, returning the end of the copy. A syllable is a few
// letters and a digit: it is copied in two reads that meet or overlap, of a
// size known when compiled, where a call of memcpy would cost more than the
// copy.
char* put(char* at, std::string_view text) noexcept {
    const char* const from = text.data();
    const std::size_t size = text.size();
    if (size > 8) {
        std::memcpy(at, from, size);
    } else if (size >= 4) {
        std::memcpy(at, from, 4);
        std::memcpy(at + size - 4, from + size - 4, 4);
    } else if (size >= 2) {
        std::memcpy(at, from, 2);
        std::memcpy(at + size - 2, from + size - 2, 2);
    } else if (size == 1) {
        *at = *from;
    }
    return at + size;
}

// The stack room a token's reading is first written into: the readings of
// words of up to a dozen or so characters.
constexpr std::size_t reading_room = 96;

// The character counts of a call's tokens, kept per thread: the alignment
// runs once per run of hanzi.
[[gnu::noinline]] std::vector<std::size_t>& lengths_scratch() {
    KELVARA_THREAD_CACHE std::vector<std::size_t> held;
    return held;
}

// Gives each token its reading and confidence, replacing whatever it held.
template <class Syllable>
void fill(std::span<ChineseToken> tokens, std::span<const Syllable> syllables,
          const core::FrontendContext* ctx, const AlignmentOptions& options) {
    if (tokens.empty()) return;

    // Character counts once per token; an ill-formed byte counts as one
    // character, as the converters read it. Counts the engine hands in are
    // taken as they are.
    std::span<const std::size_t> lengths;
    std::size_t total = 0;
    if (options.lengths && options.lengths->size() == tokens.size()) {
        lengths = *options.lengths;
        for (const std::size_t length : lengths) total += length;
    } else {
        std::vector<std::size_t>& counted = lengths_scratch();
        counted.clear();
        for (const auto& token : tokens) {
            const std::size_t length = core::cp_length(token.surface, core::OnInvalidUtf8::replace);
            counted.push_back(length);
            total += length;
        }
        lengths = counted;
    }

    const bool diverges =
        syllables.size() != total || (options.confidences && options.confidences->size() != total);
    core::WarningCollector* warnings = collector_of(ctx);
    if (diverges) {
        if (warnings != nullptr) {
            // The whole sentence, only for the warning.
            std::string sentence;
            for (const auto& token : tokens) sentence += token.surface;
            warnings->warn(std::string(PINYIN_LENGTH_MISMATCH),
                           std::string(options.engine) + " returned " +
                               std::to_string(syllables.size()) + " syllables for " +
                               std::to_string(total) + "-char input; dropping pinyin",
                           {.surface = std::move(sentence), .source = std::string(options.source)});
        }
        for (ChineseToken& token : tokens) {
            token.pinyin.reset();
            token.confidence.reset();
        }
        return;
    }

    std::size_t cursor = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        ChineseToken& token = tokens[i];
        const std::size_t length = lengths[i];

        // The syllables joined by blanks, written once into room on the
        // stack as they are measured, then copied into the reading in one
        // piece; a reading too long for the room is measured first, then
        // written into the reading sized once.
        char room[reading_room];
        char* at = room;
        std::size_t k = cursor;
        for (; k < cursor + length; ++k) {
            const std::string_view syllable = syllables[k];
            if (syllable.empty()) continue;
            if (syllable.size() + 1 > static_cast<std::size_t>(room + reading_room - at)) break;
            if (at != room) *at++ = ' ';
            at = put(at, syllable);
        }
        if (k == cursor + length) {
            if (at != room) {
                token.pinyin.emplace(room, static_cast<std::size_t>(at - room));
            } else {
                token.pinyin.reset();
            }
        } else {
            std::size_t size = 0;
            for (k = cursor; k < cursor + length; ++k)
                if (!syllables[k].empty()) size += syllables[k].size() + 1;
            std::string& reading = token.pinyin.emplace(size - 1, ' ');
            at = reading.data();
            for (k = cursor; k < cursor + length; ++k) {
                if (syllables[k].empty()) continue;
                if (at != reading.data()) ++at;
                at = put(at, syllables[k]);
            }
        }

        token.confidence.reset();
        if (options.confidences && length > 0) {
            // The lowest value; a not-a-number entry wins, so that the
            // annotation entry refuses it instead of it vanishing here
            // depending on where it sits in the slice.
            double lowest = (*options.confidences)[cursor];
            for (const double value : options.confidences->subspan(cursor, length)) {
                if (std::isnan(value) || value < lowest) lowest = value;
                if (std::isnan(lowest)) break;
            }
            token.confidence = lowest;
        }
        const bool low = token.confidence && options.low_confidence_threshold &&
                         *token.confidence < *options.low_confidence_threshold;
        if (low && warnings != nullptr) {
            warnings->warn(std::string(LOW_CONFIDENCE_PINYIN),
                           "polyphone reading has low confidence: " + token.surface,
                           {.surface = token.surface,
                            .span = token.span,
                            .source = std::string(options.source)});
        }
        cursor += length;
    }
}

template <class Syllable>
std::vector<ChineseToken> align(std::span<const ChineseToken> tokens,
                                std::span<const Syllable> syllables,
                                const core::FrontendContext* ctx, const AlignmentOptions& options) {
    std::vector<ChineseToken> out;
    out.reserve(tokens.size());
    for (const auto& token : tokens) append_bare(out, token);
    fill(std::span<ChineseToken>(out), syllables, ctx, options);
    return out;
}

}  // namespace

std::vector<ChineseToken> resolve_by_char_alignment(std::span<const ChineseToken> tokens,
                                                    std::span<const std::string> syllables,
                                                    const core::FrontendContext* ctx,
                                                    const AlignmentOptions& options) {
    return align(tokens, syllables, ctx, options);
}

std::vector<ChineseToken> resolve_by_char_alignment(std::span<const ChineseToken> tokens,
                                                    std::span<const std::string_view> syllables,
                                                    const core::FrontendContext* ctx,
                                                    const AlignmentOptions& options) {
    return align(tokens, syllables, ctx, options);
}

void fill_by_char_alignment(std::span<ChineseToken> tokens,
                            std::span<const std::string_view> syllables,
                            const core::FrontendContext* ctx, const AlignmentOptions& options) {
    fill(tokens, syllables, ctx, options);
}

}  // namespace kelvara::frontend::zh
