#include "kelvara/frontend/zh/pinyin.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/thread_memo.hpp"
#include "kelvara/frontend/zh/pinyin/personal_dict.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::frontend::zh {

namespace {

std::string quoted_or_none(const std::optional<std::string>& value) {
    return value ? core::repr(*value) : core::repr_none();
}

std::string span_or_none(const std::optional<core::Span>& span) {
    return span ? span->to_string() : core::repr_none();
}

std::string identity_of(const ChineseToken& token) {
    return "surface=" + core::repr(token.surface) + " span=" + span_or_none(token.span) +
           " pos=" + quoted_or_none(token.pos);
}

// Not-a-number fails every threshold comparison silently, so it is refused
// with the out-of-range values.
void check_confidence(const ChineseToken& token, std::size_t index, std::string_view adapter) {
    if (!token.confidence) return;
    const double value = *token.confidence;
    if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
        throw core::FrontendContractError(
            "pinyin resolver " + core::repr(adapter) + " gave token " + std::to_string(index) +
            " (" + core::repr(token.surface) + ") confidence " + core::format_float(value) +
            "; a confidence is a probability in [0, 1] \u2014 it is compared against a "
            "threshold to decide whether to warn about the reading");
    }
}

// The resolver saw the caller's tokens through a read-only view, so those
// tokens are the snapshot: a resolver cannot have rewritten them. Only the
// checks the token type leaves open remain: the count, the identity fields
// and the confidence's range.
void check_resolver_output(std::span<const ChineseToken> before, std::vector<ChineseToken>& after,
                           std::string_view adapter) {
    // Quoted only for a refusal: the check runs for every run of hanzi.
    const auto quoted = [&adapter] { return core::repr(adapter); };
    if (after.size() != before.size()) {
        throw core::FrontendContractError(
            "pinyin resolver " + quoted() + " returned " + std::to_string(after.size()) +
            " tokens for " + std::to_string(before.size()) +
            " given; a resolver fills in readings, it does not re-segment");
    }
    for (std::size_t index = 0; index < after.size(); ++index) {
        const ChineseToken& old_token = before[index];
        ChineseToken& token = after[index];
        if (token.surface != old_token.surface || token.span != old_token.span ||
            token.pos != old_token.pos) {
            throw core::FrontendContractError("pinyin resolver " + quoted() + " changed token " +
                                              std::to_string(index) + " from " +
                                              identity_of(old_token) + " to " + identity_of(token) +
                                              "; only pinyin and confidence may change");
        }
        check_confidence(token, index, adapter);
    }
}

// The resolver this thread was last given: a run of many blocks looks its
// resolver up once instead of once per run of hanzi.
using ResolverMemo = core::ThreadMemo<PinyinResolver>;

ResolverMemo::Use resolver_named(std::string_view name) {
    KELVARA_THREAD_CACHE ResolverMemo memo;
    auto& registry = resolver_registry();
    return ResolverMemo::Use(memo, registry.generation(), name,
                             [&] { return registry.get(std::string(name)); });
}

// The resolver the context names and its personal dictionary, if any; the
// name is a view of the context's option (or of the default), which outlives
// the call, so that no copy of it is made per run of hanzi.
struct AnnotationSetup {
    std::string_view name = DEFAULT_PINYIN_RESOLVER;
    const PersonalPinyinDict* user_dict = nullptr;
};

AnnotationSetup setup_of(const core::FrontendContext* ctx) {
    AnnotationSetup setup;
    if (ctx != nullptr) {
        if (ctx->options.pinyin_resolver) setup.name = *ctx->options.pinyin_resolver;
        if (ctx->options.user_pinyin_dict && !ctx->options.user_pinyin_dict->empty()) {
            setup.user_dict = &*ctx->options.user_pinyin_dict;
        }
    }
    return setup;
}

void apply_personal(const AnnotationSetup& setup, std::vector<ChineseToken>& result,
                    const core::FrontendContext* ctx) {
    if (setup.user_dict == nullptr) return;
    const auto pinned = apply_user_dict(result, *setup.user_dict);
    // Only the words whose reading is now the pinned one lose their
    // low-confidence warning; any other stays for the proofreader.
    if (ctx != nullptr && ctx->warnings) suppress_low_confidence(*ctx->warnings, pinned);
}

}  // namespace

bool PinyinResolver::resolve_in_place(std::span<ChineseToken> /*tokens*/,
                                      const core::FrontendContext* /*ctx*/) const {
    return false;
}

bool PinyinResolver::resolve_decoded_in_place(std::span<ChineseToken> tokens,
                                              const DecodedRun& /*decoded*/,
                                              const core::FrontendContext* ctx) const {
    return resolve_in_place(tokens, ctx);
}

std::vector<ChineseToken> annotate(std::span<const ChineseToken> tokens,
                                   const core::FrontendContext* ctx) {
    const AnnotationSetup setup = setup_of(ctx);
    const auto resolver = resolver_named(setup.name);
    std::vector<ChineseToken> result = resolver->resolve(tokens, ctx);
    check_resolver_output(tokens, result, setup.name);
    apply_personal(setup, result, ctx);
    return result;
}

namespace {

std::vector<ChineseToken> annotate_owned_with(std::vector<ChineseToken>&& tokens,
                                              const core::FrontendContext* ctx,
                                              const DecodedRun* decoded) {
    const AnnotationSetup setup = setup_of(ctx);
    const auto resolver = resolver_named(setup.name);
    std::vector<ChineseToken> result;
    const bool in_place = decoded != nullptr && decoded->decoded()
                              ? resolver->resolve_decoded_in_place(tokens, *decoded, ctx)
                              : resolver->resolve_in_place(tokens, ctx);
    if (in_place) {
        // Count and identity are kept by the path itself; the range of a
        // confidence is still the engine's to get right.
        // Most resolvers give no confidence: only a token with one is
        // checked, without a call for the others.
        // The tokens walked by pointer: a check cannot change their count.
        const ChineseToken* const first = tokens.data();
        const ChineseToken* const end = first + tokens.size();
        for (const ChineseToken* token = first; token != end; ++token)
            if (token->confidence)
                check_confidence(*token, static_cast<std::size_t>(token - first), setup.name);
        result = std::move(tokens);
    } else {
        result = resolver->resolve(tokens, ctx);
        check_resolver_output(tokens, result, setup.name);
    }
    apply_personal(setup, result, ctx);
    return result;
}

}  // namespace

std::vector<ChineseToken> annotate_owned(std::vector<ChineseToken>&& tokens,
                                         const core::FrontendContext* ctx) {
    return annotate_owned_with(std::move(tokens), ctx, nullptr);
}

std::vector<ChineseToken> annotate_owned(std::vector<ChineseToken>&& tokens,
                                         const core::FrontendContext* ctx,
                                         const DecodedRun& decoded) {
    return annotate_owned_with(std::move(tokens), ctx, &decoded);
}

std::vector<std::string> list_resolvers() { return resolver_registry().names(); }

std::vector<std::string> available_resolvers() { return resolver_registry().available_names(); }

std::optional<std::vector<std::vector<std::string>>> character_readings(std::string_view text) {
    std::shared_ptr<const PinyinDictionary> dict;
    try {
        dict = PinyinDictionary::shipped();
    } catch (const core::Error&) {
        return std::nullopt;
    }
    if (!dict) return std::nullopt;
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    const std::optional<PinyinPhrase> phrase =
        cps.size() >= 2 ? dict->phrase(cps) : std::optional<PinyinPhrase>();
    std::vector<std::vector<std::string>> out;
    out.reserve(cps.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        std::vector<std::string> readings;
        if (phrase && i < phrase->readings.size()) {
            readings.emplace_back(dict->syllable(phrase->readings[i]));
        }
        for (std::string& reading : dict->candidates(cps[i])) {
            if (std::find(readings.begin(), readings.end(), reading) == readings.end()) {
                readings.push_back(std::move(reading));
            }
        }
        if (readings.empty()) readings.push_back(core::to_utf8(cps[i]));
        out.push_back(std::move(readings));
    }
    return out;
}

}  // namespace kelvara::frontend::zh
