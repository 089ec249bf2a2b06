#include "kelvara_ide/i18n/tables.hpp"

#include <QFile>
#include <QString>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara_ide::i18n {

namespace {

// A table is a few hundred kilobytes; anything far larger is not ours.
constexpr qint64 MAX_TABLE_BYTES = 16 * 1024 * 1024;

// Reads a table once and remembers the outcome, failure included.
class OnceTable {
  public:
    explicit OnceTable(std::string_view resource) : resource_(resource) {}

    StringTablePtr get() {
        std::call_once(once_, [this] {
            try {
                table_ = load_table_resource(resource_);
            } catch (const std::exception& error) {
                error_ = error.what();
            }
        });
        if (!table_) {
            throw kelvara::core::ValueError(error_);
        }
        return table_;
    }

  private:
    std::string resource_;
    std::once_flag once_;
    StringTablePtr table_;
    std::string error_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_table(std::string_view json_text) {
    // A repeated key would silently shadow a line of the table.
    std::unordered_set<std::string> seen;
    std::optional<std::string> repeated;
    kelvara::core::JsonTextRules rules;
    rules.max_depth = 4;
    rules.on_string = [&](bool is_key, kelvara::core::Json& value) {
        if (is_key && !repeated && !seen.insert(value.get<std::string>()).second) {
            repeated = value.get<std::string>();
        }
    };
    kelvara::core::Json value;
    if (const auto problem = kelvara::core::read_json_text(json_text, rules, value)) {
        throw kelvara::core::ValueError("interface table is not JSON: " + problem->message());
    }
    if (!value.is_object()) {
        throw kelvara::core::ValueError("interface table must be a JSON object, got " +
                                        kelvara::core::kind_name(value));
    }
    if (repeated) {
        throw kelvara::core::ValueError("interface table repeats the key " +
                                        kelvara::core::repr(*repeated));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(value.size());
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) {
            throw kelvara::core::ValueError("interface table entry " + kelvara::core::repr(key) +
                                            " must be a text, got " +
                                            kelvara::core::kind_name(text));
        }
        pairs.emplace_back(key, text.get<std::string>());
    }
    return pairs;
}

StringTablePtr load_table_resource(std::string_view resource_path) {
    const QString path =
        QString::fromUtf8(resource_path.data(), static_cast<qsizetype>(resource_path.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw kelvara::core::ValueError("cannot read interface table " +
                                        kelvara::core::repr(std::string(resource_path)) + ": " +
                                        file.errorString().toStdString());
    }
    if (file.size() > MAX_TABLE_BYTES) {
        throw kelvara::core::ValueError(
            "interface table " + kelvara::core::repr(std::string(resource_path)) + " is too large");
    }
    const QByteArray bytes = file.readAll();
    auto pairs =
        parse_table(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    auto table = std::make_shared<StringTable>();
    table->reserve(pairs.size());
    for (auto& [key, text] : pairs) {
        table->emplace(std::move(key), std::move(text));
    }
    return table;
}

StringTablePtr zh_CN_strings() {
    static OnceTable table(ZH_CN_TABLE_RESOURCE);
    return table.get();
}

StringTablePtr en_US_strings() {
    static OnceTable table(EN_US_TABLE_RESOURCE);
    return table.get();
}

TranslatorPtr make_zh_CN_translator() {
    return std::make_shared<DictTranslator>("zh_CN", zh_CN_strings());
}

TranslatorPtr make_en_US_translator() {
    return std::make_shared<DictTranslator>("en_US", en_US_strings());
}

}  // namespace kelvara_ide::i18n
