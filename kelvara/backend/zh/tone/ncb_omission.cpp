#include "kelvara/backend/zh/tone/ncb_omission.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvara/backend/zh/ncb.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::backend::zh {
namespace {

using Rule = NcbOmissionPolicy::Rule;

// The text items of `rule[member]` when it is a list; nothing otherwise.
std::vector<std::string> text_list(const core::Json& rule, const char* member) {
    std::vector<std::string> out;
    const auto found = rule.find(member);
    if (found == rule.end() || !found->is_array()) return out;
    for (const auto& item : *found)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// The rule object as typed rule; anything but an object holds nothing.
Rule typed_rule(const core::Json& rule, const char* omit_member) {
    Rule out;
    if (!rule.is_object()) return out;
    if (const auto found = rule.find(omit_member); found != rule.end() && found->is_string())
        out.omit_tone = found->get<std::string>();
    out.keep_syllables = text_list(rule, "keep_syllables");
    out.omit_syllables = text_list(rule, "omit_syllables");
    return out;
}

bool listed(const std::vector<std::string>& list, std::string_view key) {
    for (const std::string& item : list)
        if (item == key) return true;
    return false;
}

}  // namespace

NcbOmissionPolicy::NcbOmissionPolicy(const core::config::NcbToneOmission& table)
    : zero_initial_(typed_rule(*table.zero_initial, "default_omit_tone")),
      boundary_rule_enabled_(table.boundary_rule_enabled) {
    const core::Json& by_initial = *table.by_initial;
    if (!by_initial.is_object()) return;
    by_initial_.emplace();
    for (const auto& [initial, rule] : by_initial.items())
        by_initial_->emplace_back(initial, typed_rule(rule, "omit_tone"));
}

bool NcbOmissionPolicy::should_emit_tone(const ToneQuery& query) const {
    const ParsedPinyin& parsed = query.parsed;
    if (parsed.tone.empty() || parsed.tone == "5") return false;
    // A syllable written with its initial alone would merge with a following
    // final; its tone cell closes it.
    if (boundary_rule_enabled_ && parsed.has_initial() && parsed.final.empty() &&
        query.next_parsed != nullptr && !query.next_parsed->has_initial())
        return true;

    std::string worked_out;
    std::string_view key = query.spelling;
    if (key.empty()) {
        worked_out = normalize_syllable_spelling(query.syllable);
        key = worked_out;
    }
    if (parsed.has_initial()) {
        if (!by_initial_) return true;
        const auto rule =
            std::find_if(by_initial_->begin(), by_initial_->end(),
                         [&](const auto& entry) { return entry.first == parsed.initial; });
        if (rule == by_initial_->end()) return true;
        if (listed(rule->second.keep_syllables, key)) return true;
        return rule->second.omit_tone != parsed.tone;
    }
    if (listed(zero_initial_.keep_syllables, key)) return true;
    if (listed(zero_initial_.omit_syllables, key)) return false;
    return zero_initial_.omit_tone != parsed.tone;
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
