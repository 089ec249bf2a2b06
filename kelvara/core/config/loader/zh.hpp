#pragma once
// Chinese resources of a profile: the compound lexicon (letter+hanzi words
// joined by a connector) and the National Common Braille exceptions file.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/core/config/loader/refs.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::core::config::loader {

// The set of non-empty strings of the file's "compounds" array; empty when
// `relative` is empty.
CompoundSet load_compounds(const std::filesystem::path& base, const TableRef& relative);

// nullptr when `relative` is empty (the profile has no exceptions resource).
std::shared_ptr<const NcbExceptions> load_zh_exceptions(const std::filesystem::path& base,
                                                        const TableRef& relative,
                                                        const CellPool& cells_pool);

// The steps, exposed for tests. `section` is nullptr when the member is missing.
std::optional<NcbToneOmission> load_zh_exceptions_tone_omission(const Json* section,
                                                                const std::string& path);
std::optional<NcbCharOverrides> load_zh_exceptions_char_overrides(const Json* section,
                                                                  const CellPool& cells_pool,
                                                                  const std::string& path);
std::optional<NcbWordOverrides> load_zh_exceptions_word_overrides(const Json* section,
                                                                  const std::string& path);

}  // namespace kelvara::core::config::loader
