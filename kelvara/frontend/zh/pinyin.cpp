#include "kelvara/frontend/zh/pinyin.hpp"

#include <cmath>
#include <cstddef>
#include <optional>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/frontend/zh/pinyin/personal_dict.hpp"
#include "kelvara/frontend/zh/pinyin/registry.hpp"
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

// The resolver saw the caller's tokens through a read-only view, so those
// tokens are the snapshot: a resolver cannot have rewritten them. Only the
// checks the token type leaves open remain: the count, the identity fields
// and the confidence's range.
void check_resolver_output(std::span<const ChineseToken> before, std::vector<ChineseToken>& after,
                           const std::string& adapter) {
    const std::string name = core::repr(adapter);
    if (after.size() != before.size()) {
        throw core::FrontendContractError(
            "pinyin resolver " + name + " returned " + std::to_string(after.size()) +
            " tokens for " + std::to_string(before.size()) +
            " given; a resolver fills in readings, it does not re-segment");
    }
    for (std::size_t index = 0; index < after.size(); ++index) {
        const ChineseToken& old_token = before[index];
        ChineseToken& token = after[index];
        if (token.surface != old_token.surface || token.span != old_token.span ||
            token.pos != old_token.pos) {
            throw core::FrontendContractError("pinyin resolver " + name + " changed token " +
                                              std::to_string(index) + " from " +
                                              identity_of(old_token) + " to " + identity_of(token) +
                                              "; only pinyin and confidence may change");
        }
        if (token.confidence) {
            const double value = *token.confidence;
            // Not-a-number fails every threshold comparison silently, so it
            // is refused with the out-of-range values.
            if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
                throw core::FrontendContractError(
                    "pinyin resolver " + name + " gave token " + std::to_string(index) + " (" +
                    core::repr(token.surface) + ") confidence " + core::format_float(value) +
                    "; a confidence is a probability in [0, 1] \u2014 it is compared against a "
                    "threshold to decide whether to warn about the reading");
            }
        }
    }
}

}  // namespace

std::vector<ChineseToken> annotate(std::span<const ChineseToken> tokens,
                                   const core::FrontendContext* ctx) {
    std::string name(DEFAULT_PINYIN_RESOLVER);
    const PersonalPinyinDict* user_dict = nullptr;
    if (ctx != nullptr) {
        if (ctx->options.pinyin_resolver) name = *ctx->options.pinyin_resolver;
        if (ctx->options.user_pinyin_dict && !ctx->options.user_pinyin_dict->empty()) {
            user_dict = &*ctx->options.user_pinyin_dict;
        }
    }

    const auto resolver = resolver_registry().get(name);
    std::vector<ChineseToken> result = resolver->resolve(tokens, ctx);
    check_resolver_output(tokens, result, name);

    if (user_dict != nullptr) {
        const auto pinned = apply_user_dict(result, *user_dict);
        // Only the words whose reading is now the pinned one lose their
        // low-confidence warning; any other stays for the proofreader.
        if (ctx != nullptr && ctx->warnings) suppress_low_confidence(*ctx->warnings, pinned);
    }
    return result;
}

std::vector<std::string> list_resolvers() { return resolver_registry().names(); }

std::vector<std::string> available_resolvers() { return resolver_registry().available_names(); }

}  // namespace kelvara::frontend::zh
