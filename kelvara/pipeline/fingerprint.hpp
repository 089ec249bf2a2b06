#pragma once
// The configuration fingerprint: a SHA-256 digest of everything at the
// pipeline level that can change the compiled output of the same source text
// (the resolved profile's content, the analyzer and resolver names, both
// personal dictionaries, the run mode, the engine and schema versions), then
// folded with the generations of the nine compilation registries and the
// identity of the graphic asset resolver.
//
// The canonical text quotes every user text through the one value printer
// and writes the structure around it, so that no text can imitate structure.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/api/export.hpp"
#include "kelvara/api/version.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

inline constexpr std::string_view FINGERPRINT_VERSION = "3";
// The engine's version text, folded in so that no digest survives an upgrade.
inline constexpr std::string_view ENGINE_VERSION = api::VERSION;

using PinyinDict = std::map<std::string, std::string>;
using SegDict = std::map<std::string, std::vector<std::string>>;

// The canonical text of a profile: BrailleProfile(name='...',language=...,
// ...) over every field in declaration order; the letter cache is no field.
KELVARA_API std::string canonical_profile_text(const core::config::BrailleProfile& profile);
// SHA-256 of that text.
KELVARA_API std::string profile_digest(const core::config::BrailleProfile& profile);

struct KELVARA_API FingerprintInputs {
    std::string mode = "normal";
    std::string analyzer = "auto";
    std::string resolver = "auto";
    PinyinDict user_pinyin_dict{};
    SegDict user_seg_dict{};
};

// The canonical configuration record (eight name/value pairs) and its digest.
KELVARA_API std::string canonical_configuration_text(std::string_view profile_digest_hex,
                                                     const FingerprintInputs& inputs);
KELVARA_API std::string compilation_fingerprint(const core::config::BrailleProfile& profile,
                                                const FingerprintInputs& inputs);

inline constexpr std::size_t COMPILATION_REGISTRY_COUNT = 9;
using GenerationVector = std::array<std::uint64_t, COMPILATION_REGISTRY_COUNT>;

// The generations of, in order: language frontends, boundary passes,
// language backends, Chinese analyzers, Japanese analyzers, pinyin resolvers,
// math, music and graphic source adapters.
KELVARA_API GenerationVector registries_generation();

// SHA-256 of base "|gen|" g1,...,g9 "|asset|" resolver identity.
KELVARA_API std::string fold_runtime_identity(std::string_view base,
                                              const GenerationVector& generations,
                                              std::string_view asset_resolver_id);

// "" without a resolver; "declared:" and its cache identity when it declares
// one; otherwise "instance:N", minted once per resolver object and retired
// with it, never handed to another object.
KELVARA_API std::string asset_resolver_identity(
    const std::shared_ptr<const core::GraphicAssetResolver>& resolver);

}  // namespace kelvara::pipeline
