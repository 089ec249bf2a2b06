#pragma once
// The two built-in interface tables, Simplified Chinese (the reference) and
// US English. Each is a JSON object of "key": "text" pairs, one pair a line
// in a fixed key order shared by both files, compiled into the studio as a
// Qt resource. A table is read the first time it is asked for and then kept
// for the life of the process; a resource that cannot be read throws
// (the built-in discovery logs it and goes on with the other locale).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara_ide/i18n/i18n.hpp"

namespace kelvara_ide::i18n {

// Where the compiled-in tables live.
inline constexpr std::string_view ZH_CN_TABLE_RESOURCE = ":/kelvara_ide/i18n/zh_CN.json";
inline constexpr std::string_view EN_US_TABLE_RESOURCE = ":/kelvara_ide/i18n/en_US.json";

// The pairs of a table's JSON text, in file order. kelvara::core::ValueError
// when the text is not one JSON object whose every member is a text, or
// repeats a key.
std::vector<std::pair<std::string, std::string>> parse_table(std::string_view json_text);

// The table compiled in at `resource_path`; kelvara::core::ValueError when it
// is missing or malformed.
StringTablePtr load_table_resource(std::string_view resource_path);

// The built-in tables, each read once (a failure is remembered and thrown
// again without reading twice).
StringTablePtr zh_CN_strings();
StringTablePtr en_US_strings();

// DictTranslators over those very tables.
TranslatorPtr make_zh_CN_translator();
TranslatorPtr make_en_US_translator();

}  // namespace kelvara_ide::i18n
