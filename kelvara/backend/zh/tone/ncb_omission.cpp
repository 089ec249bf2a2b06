#include "kelvara/backend/zh/tone/ncb_omission.hpp"

#include <nlohmann/json.hpp>

#include "kelvara/backend/zh/ncb.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::backend::zh {
namespace {

// Whether `rule[member]` is a list holding `key`; anything else holds nothing.
bool listed(const core::Json& rule, const char* member, const std::string& key) {
    if (!rule.is_object()) return false;
    const auto found = rule.find(member);
    if (found == rule.end() || !found->is_array()) return false;
    for (const auto& item : *found)
        if (item.is_string() && item.get_ref<const std::string&>() == key) return true;
    return false;
}

// Whether `rule[member]` is the text `tone`; a missing or non-text value
// never matches.
bool tone_matches(const core::Json& rule, const char* member, const std::string& tone) {
    if (!rule.is_object()) return false;
    const auto found = rule.find(member);
    return found != rule.end() && found->is_string() &&
           found->get_ref<const std::string&>() == tone;
}

}  // namespace

bool NcbOmissionPolicy::should_emit_tone(const ToneQuery& query) const {
    const ParsedPinyin& parsed = query.parsed;
    if (parsed.tone.empty() || parsed.tone == "5") return false;
    // A syllable written with its initial alone would merge with a following
    // final; its tone cell closes it.
    if (table_.boundary_rule_enabled && parsed.has_initial() && parsed.final.empty() &&
        query.next_parsed != nullptr && !query.next_parsed->has_initial())
        return true;

    const std::string key = normalize_syllable_spelling(query.syllable);
    if (parsed.has_initial()) {
        const core::Json& by_initial = *table_.by_initial;
        if (!by_initial.is_object()) return true;
        const auto rule = by_initial.find(parsed.initial);
        if (rule == by_initial.end()) return true;
        if (listed(*rule, "keep_syllables", key)) return true;
        return !tone_matches(*rule, "omit_tone", parsed.tone);
    }
    const core::Json& zero = *table_.zero_initial;
    if (listed(zero, "keep_syllables", key)) return true;
    if (listed(zero, "omit_syllables", key)) return false;
    return !tone_matches(zero, "default_omit_tone", parsed.tone);
}

std::unique_ptr<const TonePolicy> build_ncb_omission(const core::config::BrailleProfile& profile) {
    const core::config::NcbExceptions* record = ncb_exceptions(profile);
    if (record == nullptr || !record->tone_omission) {
        throw core::ConfigurationError(
            "profile " + core::repr(profile.name) +
            ": tone_strategy='ncb_omission' requires tables.zh.exceptions to declare a "
            "tone_omission section");
    }
    return std::make_unique<NcbOmissionPolicy>(*record->tone_omission);
}

}  // namespace kelvara::backend::zh
