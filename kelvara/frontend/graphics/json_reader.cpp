#include "kelvara/frontend/graphics/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara/frontend/graphics/numbers.hpp"

namespace kelvara::frontend::graphics {

namespace {

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    core::Json document() {
        skip_blank();
        core::Json value = read_value(0);
        skip_blank();
        if (pos_ != text_.size()) fail("Extra data", pos_);
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;

    [[noreturn]] void fail(std::string_view what, std::size_t at) const {
        // Line, column and offset in code points, as a reader of decoded
        // text counts them.
        std::size_t line = 1;
        std::size_t column = 1;
        std::size_t chars = 0;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text_[i]);
            if ((byte & 0xC0) == 0x80) continue;
            ++chars;
            if (byte == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw JsonSyntaxError(std::string(what) + ": line " + std::to_string(line) + " column " +
                              std::to_string(column) + " (char " + std::to_string(chars) + ")");
    }

    void skip_blank() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    core::Json read_value(std::size_t depth) {
        if (pos_ >= text_.size()) fail("Expecting value", pos_);
        const char c = text_[pos_];
        switch (c) {
            case '{':
                return read_object(depth + 1);
            case '[':
                return read_array(depth + 1);
            case '"':
                return core::Json(read_string());
            default:
                break;
        }
        if (literal("null")) return core::Json();
        if (literal("true")) return core::Json(true);
        if (literal("false")) return core::Json(false);
        if (literal("NaN")) return core::Json(std::numeric_limits<double>::quiet_NaN());
        if (literal("Infinity")) return core::Json(std::numeric_limits<double>::infinity());
        if (literal("-Infinity")) return core::Json(-std::numeric_limits<double>::infinity());
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (auto number = read_number()) return std::move(*number);
        }
        fail("Expecting value", pos_);
    }

    void check_depth(std::size_t depth) const {
        if (depth > MAX_JSON_DEPTH) {
            fail("Nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels", pos_);
        }
    }

    core::Json read_array(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        core::Json array = core::Json::array();
        skip_blank();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return array;
        }
        while (true) {
            skip_blank();
            array.push_back(read_value(depth));
            skip_blank();
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return array;
            }
            if (pos_ >= text_.size() || text_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
        }
    }

    core::Json read_object(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        core::Json object = core::Json::object();
        auto& members = object.get_ref<core::Json::object_t&>();
        using Base = std::vector<std::pair<const std::string, core::Json>>;
        auto& slots = static_cast<Base&>(members);
        std::unordered_map<std::string, std::size_t> index;
        skip_blank();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return object;
        }
        while (true) {
            skip_blank();
            if (pos_ >= text_.size() || text_[pos_] != '"') {
                fail("Expecting property name enclosed in double quotes", pos_);
            }
            std::string key = read_string();
            skip_blank();
            if (pos_ >= text_.size() || text_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
            ++pos_;
            skip_blank();
            core::Json value = read_value(depth);
            // A repeated member keeps its first place and takes the last value.
            const auto [it, inserted] = index.emplace(key, slots.size());
            if (inserted) {
                slots.emplace_back(std::move(key), std::move(value));
            } else {
                slots[it->second].second = std::move(value);
            }
            skip_blank();
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return object;
            }
            if (pos_ >= text_.size() || text_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
            skip_blank();
        }
    }

    int hex4(std::size_t at) const {
        if (at + 4 > text_.size()) return -1;
        int value = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char c = text_[i];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                value |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                value |= c - 'A' + 10;
            } else {
                return -1;
            }
        }
        return value;
    }

    std::string read_string() {
        const std::size_t start = pos_;
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("Unterminated string starting at", start);
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail("Invalid control character at", pos_);
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= text_.size()) fail("Unterminated string starting at", start);
            const char escape = text_[pos_ + 1];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    int unit = hex4(pos_ + 2);
                    if (unit < 0) fail("Invalid \\uXXXX escape", pos_ + 1);
                    pos_ += 6;
                    char32_t cp = static_cast<char32_t>(unit);
                    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                        const int low = hex4(pos_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(low) - 0xDC00);
                            pos_ += 6;
                        }
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // A lone surrogate keeps its three-byte form; the XML
                        // writers drop it.
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        core::append_utf8(out, cp);
                    }
                    continue;
                }
                default:
                    fail("Invalid \\escape", pos_);
            }
            pos_ += 2;
        }
    }

    std::optional<core::Json> read_number() {
        const std::size_t start = pos_;
        std::size_t i = pos_;
        if (text_[i] == '-') ++i;
        if (i >= text_.size() || !(text_[i] >= '0' && text_[i] <= '9')) return std::nullopt;
        if (text_[i] == '0') {
            ++i;
        } else {
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
        }
        bool real = false;
        if (i + 1 < text_.size() && text_[i] == '.' && text_[i + 1] >= '0' && text_[i + 1] <= '9') {
            real = true;
            i += 2;
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            if (j < text_.size() && text_[j] >= '0' && text_[j] <= '9') {
                real = true;
                while (j < text_.size() && text_[j] >= '0' && text_[j] <= '9') ++j;
                i = j;
            }
        }
        const std::string numeral(text_.substr(start, i - start));
        pos_ = i;
        if (!real) {
            std::int64_t signed_value = 0;
            auto [end, ec] =
                std::from_chars(numeral.data(), numeral.data() + numeral.size(), signed_value);
            if (ec == std::errc() && end == numeral.data() + numeral.size()) {
                return core::Json(signed_value);
            }
            std::uint64_t unsigned_value = 0;
            auto [uend, uec] =
                std::from_chars(numeral.data(), numeral.data() + numeral.size(), unsigned_value);
            if (uec == std::errc() && uend == numeral.data() + numeral.size()) {
                return core::Json(unsigned_value);
            }
            const double wide = read_numeral(numeral).value_or(0.0);
            if (!std::isfinite(wide)) {
                throw core::ValueError("integer " + numeral.substr(0, 20) +
                                       "... too large to convert to float");
            }
            return core::Json(wide);
        }
        return core::Json(read_numeral(numeral).value_or(0.0));
    }
};

}  // namespace

core::Json read_graphic_json(std::string_view text) { return Reader(text).document(); }

}  // namespace kelvara::frontend::graphics
