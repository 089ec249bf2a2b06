#include "kelvara/core/repr.hpp"

#include <cxxabi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <typeinfo>

#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/repr_numbers.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

void append_hex(std::string& out, const char* prefix, char32_t cp, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(cp));
    out += prefix;
    out += buf;
}

}  // namespace

bool is_printable(char32_t cp) noexcept {
    if (cp == U' ') return true;
    if (cp > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

std::string repr(std::string_view text) {
    // Messages quote whatever they were handed, damaged text included, so
    // printing never fails: ill-formed bytes show as U+FFFD.
    const std::u32string cps = to_u32(text, OnInvalidUtf8::replace);
    bool has_single = false;
    bool has_double = false;
    for (char32_t cp : cps) {
        if (cp == U'\'') has_single = true;
        if (cp == U'"') has_double = true;
    }
    const char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
    std::string out;
    out.reserve(text.size() + 2);
    append_utf8(out, quote);
    for (char32_t cp : cps) {
        if (cp == quote || cp == U'\\') {
            out.push_back('\\');
            append_utf8(out, cp);
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            append_hex(out, "\\x", cp, 2);
        } else if (cp < 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (is_printable(cp)) {
            append_utf8(out, cp);
        } else if (cp <= 0xFF) {
            append_hex(out, "\\x", cp, 2);
        } else if (cp <= 0xFFFF) {
            append_hex(out, "\\u", cp, 4);
        } else {
            append_hex(out, "\\U", cp, 8);
        }
    }
    append_utf8(out, quote);
    return out;
}

std::string repr(bool value) { return value ? "True" : "False"; }

std::string repr(std::int64_t value) { return std::to_string(value); }

std::string repr(std::uint64_t value) { return std::to_string(value); }

namespace {

std::string non_finite(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string format_general(double value, int significant) {
    if (!std::isfinite(value)) return non_finite(value);
    // With a precision the conversion is printf's; the buffer holds the
    // longest form %g can choose.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                   std::clamp(significant, 0, 100));
    return std::string(buf, res.ptr);
}

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) return non_finite(value);
    // 309 integer digits at most, the sign, the point and the decimals.
    std::string buf(320 + static_cast<std::size_t>(std::clamp(decimals, 0, 100)), '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, std::clamp(decimals, 0, 100));
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

std::string format_float(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: d.ddde[+-]xx
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    const std::string mantissa = sci.substr(0, epos);
    const int exponent = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+',
                      exponent < 0 ? -exponent : exponent);
        out += ebuf;
        return out;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
    }
    return out;
}

std::string repr(double value) { return format_float(value); }

std::string join_list(const std::vector<std::string>& printed) {
    std::string out = "[";
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (i) out += ", ";
        out += printed[i];
    }
    out += "]";
    return out;
}

std::string join_tuple(const std::vector<std::string>& printed) {
    std::string out = "(";
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (i) out += ", ";
        out += printed[i];
    }
    if (printed.size() == 1) out += ",";
    out += ")";
    return out;
}

std::string repr_list(const std::vector<std::string>& items) {
    std::vector<std::string> printed;
    printed.reserve(items.size());
    for (const auto& s : items) printed.push_back(repr(s));
    return join_list(printed);
}

namespace {

// Values from outside can nest without end; past this depth a container
// prints as "..." so that printing never exhausts the stack.
constexpr int MAX_REPR_DEPTH = 200;

std::string repr_json(const Json& value, int depth) {
    switch (value.type()) {
        case Json::value_t::null:
            return "None";
        case Json::value_t::boolean:
            return repr(value.get<bool>());
        case Json::value_t::number_integer:
            return repr(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return repr(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return format_float(value.get<double>());
        case Json::value_t::string:
            return repr(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::vector<std::string> printed;
            printed.reserve(value.size());
            if (depth >= MAX_REPR_DEPTH) return "[...]";
            for (const auto& item : value) printed.push_back(repr_json(item, depth + 1));
            return join_list(printed);
        }
        case Json::value_t::object: {
            if (depth >= MAX_REPR_DEPTH) return "{...}";
            std::string out = "{";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += repr(it.key());
                out += ": ";
                out += repr_json(it.value(), depth + 1);
            }
            out += "}";
            return out;
        }
        case Json::value_t::binary:
            return "b''";
        case Json::value_t::discarded:
            return "None";
    }
    return "None";
}

}  // namespace

std::string repr(const Json& value) { return repr_json(value, 0); }

std::string kind_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "NoneType";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "int";
        case Json::value_t::number_float:
            return "float";
        case Json::value_t::string:
            return "str";
        case Json::value_t::array:
            return "list";
        case Json::value_t::object:
            return "dict";
        case Json::value_t::binary:
            return "bytes";
        case Json::value_t::discarded:
            return "NoneType";
    }
    return "NoneType";
}

std::string repr_error(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
    // WithCause<Kind> carries Kind.
    if (auto open = name.find('<'); open != std::string::npos && name.back() == '>') {
        name = name.substr(open + 1, name.size() - open - 2);
    }
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    const std::string message = error.what();
    return name + "(" + (message.empty() ? "" : repr(message)) + ")";
}

}  // namespace kelvara::core
