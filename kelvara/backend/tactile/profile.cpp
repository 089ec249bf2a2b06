#include "kelvara/backend/tactile/profile.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "kelvara/core/data_root.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_linear.hpp"
#include "kelvara/core/measure.hpp"
#include "kelvara/core/paths.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::backend::tactile {

namespace fs = std::filesystem;
using core::ConfigurationError;
using core::Json;

namespace {

// A profile is a dozen lines; anything near this size is not one.
constexpr std::size_t kMaxProfileBytes = std::size_t{1} * 1024 * 1024;
// Profiles are flat objects; deeper nesting only costs stack when copied.
constexpr std::size_t kMaxJsonDepth = 64;

double check_positive(const Json& value, std::string_view field, std::string_view prefix = {}) {
    std::string what(prefix);
    what += "tactile profile field '";
    what += field;
    what += '\'';
    return core::as_positive_finite(value, what,
                                    {.error = core::error_factory<ConfigurationError>()});
}

double require_positive(const Json& value, std::string_view field, const fs::path& path) {
    return check_positive(value, field, path.string() + ": ");
}

// ---- reading a profile file ------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at `i` (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?),
// or 0 when none starts there.
std::size_t json_number_length(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !is_digit(s[i])) return 0;
    if (s[i] == '0') {
        ++i;
    } else {
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
        i += 2;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && is_digit(s[k])) {
            while (k < s.size() && is_digit(s[k])) ++k;
            i = k;
        }
    }
    return i - start;
}

// True when the JSON number `token` lies beyond the double range, so that it
// reads as an infinity (a value too small reads as zero, as the JSON library
// has it).
bool overflows_double(std::string_view token) {
    double value = 0.0;
    const std::size_t first = token.front() == '-' ? 1 : 0;
    const auto [ptr, ec] = std::from_chars(token.data() + first, token.data() + token.size(), value,
                                           std::chars_format::general);
    (void)ptr;
    if (ec != std::errc::result_out_of_range) return false;
    // Decimal magnitude: digits before the point after leading zeros, or
    // minus the zeros after the point, plus the exponent.
    const std::size_t e = token.find_first_of("eE");
    const std::string_view mantissa =
        token.substr(first, e == std::string_view::npos ? std::string_view::npos : e - first);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t nonzero = mantissa.find_first_of("123456789");
    long long magnitude = 0;
    if (nonzero != std::string_view::npos) {
        magnitude = nonzero < point ? static_cast<long long>(point - nonzero)
                                    : -static_cast<long long>(nonzero - point - 1);
    }
    if (e != std::string_view::npos) {
        std::size_t k = e + 1;
        const bool negative = k < token.size() && token[k] == '-';
        if (k < token.size() && (token[k] == '-' || token[k] == '+')) ++k;
        long long exponent = 0;
        for (; k < token.size(); ++k) {
            exponent = std::min<long long>(exponent * 10 + (token[k] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

// The numbers standard JSON cannot write (NaN, Infinity, -Infinity and
// numerals beyond the double range) are swapped, before the JSON library
// sees the text, for string tokens of the same length, so that the library's
// error positions still point into the file as written. The parse then puts
// the real value back in place of each such string, found by its ordinal
// among all strings of the text.
struct MarkedNumbers {
    std::string text;
    // String ordinal -> (value, byte offset in the file).
    std::map<std::size_t, std::pair<double, std::size_t>> by_ordinal;
};

MarkedNumbers mark_nonstandard_numbers(std::string_view bytes) {
    MarkedNumbers out;
    out.text.assign(bytes);
    std::string& s = out.text;
    std::size_t ordinal = 0;
    const auto replace = [&](std::size_t at, std::size_t length, double value) {
        s[at] = '"';
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  s.begin() + static_cast<std::ptrdiff_t>(at + length - 1), 'x');
        s[at + length - 1] = '"';
        out.by_ordinal.emplace(ordinal++, std::make_pair(value, at));
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            ++ordinal;
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\') ++i;
            }
            ++i;
        } else if (s.compare(i, 9, "-Infinity") == 0) {
            replace(i, 9, -inf);
            i += 9;
        } else if (s.compare(i, 8, "Infinity") == 0) {
            replace(i, 8, inf);
            i += 8;
        } else if (s.compare(i, 3, "NaN") == 0) {
            replace(i, 3, std::numeric_limits<double>::quiet_NaN());
            i += 3;
        } else if (c == '-' || is_digit(c)) {
            const std::size_t length = std::max<std::size_t>(json_number_length(s, i), 1);
            // An overflowing numeral has at least four characters ("1e99").
            if (length >= 3 && overflows_double(std::string_view(s).substr(i, length))) {
                replace(i, length, c == '-' ? -inf : inf);
            }
            i += length;
        } else {
            ++i;
        }
    }
    return out;
}

// A NaN or infinity written where an object key belongs.
struct NumberAsKey {
    std::size_t offset;
};

// The JSON value the bytes hold, NaN and the infinities read as numbers and
// a key given twice keeping its last value. A profile is plain UTF-8, so a
// byte-order mark is refused like any other stray byte.
Json parse_profile_json(const fs::path& path, const std::string& bytes) {
    const MarkedNumbers marked = mark_nonstandard_numbers(bytes);
    std::size_t ordinal = 0;
    const core::JsonStringHook restore = [&](bool is_key, Json& value) {
        const auto found = marked.by_ordinal.find(ordinal++);
        if (found == marked.by_ordinal.end()) return;
        if (is_key) throw NumberAsKey{found->second.second};
        value = found->second.first;
    };
    Json value;
    std::optional<core::JsonProblem> problem;
    try {
        problem = core::read_json_text(marked.text,
                                       {.max_depth = kMaxJsonDepth, .on_string = restore}, value);
    } catch (const NumberAsKey& key) {
        problem = core::json_problem_at(core::JsonProblem::Kind::syntax, bytes, key.offset,
                                        "expected a string as object key");
    }
    if (problem) {
        core::throw_for_json_problem(
            *problem,
            ConfigurationError(path.string() + ": invalid JSON (" + problem->message() + ")"));
    }
    return value;
}

// The file's bytes, with the loader's messages for a missing or unreadable
// file; the failure it answers is attached as the cause.
std::string read_profile_file(const fs::path& path, std::string_view name) {
    try {
        return core::read_regular_file(path, kMaxProfileBytes);
    } catch (const core::FileNotFoundError&) {
        core::throw_with_cause(ConfigurationError(path.string() + ": tactile profile " +
                                                  core::repr(name) + " not found"));
    } catch (const core::FileReadError& error) {
        core::throw_with_cause(
            ConfigurationError(path.string() + ": unreadable (" + error.reason() + ")"));
    } catch (const core::FileTooLargeError& error) {
        core::throw_with_cause(ConfigurationError(
            path.string() + ": unreadable (file is larger than " + error.limit_text() + ")"));
    } catch (const core::OSError& error) {
        core::throw_with_cause(
            ConfigurationError(path.string() + ": unreadable (" + error.message() + ")"));
    }
}

const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

TactileProfile::TactileProfile(TactileProfileFields fields) : f_(std::move(fields)) {
    const std::array<std::pair<double*, std::string_view>, 9> metrics{{
        {&f_.dpi, "dpi"},
        {&f_.page_width_mm, "page_width_mm"},
        {&f_.page_height_mm, "page_height_mm"},
        {&f_.min_line_width_mm, "min_line_width_mm"},
        {&f_.min_feature_spacing_mm, "min_feature_spacing_mm"},
        {&f_.braille_dot_radius_mm, "braille_dot_radius_mm"},
        {&f_.braille_dot_spacing_mm, "braille_dot_spacing_mm"},
        {&f_.braille_cell_spacing_mm, "braille_cell_spacing_mm"},
        {&f_.braille_line_spacing_mm, "braille_line_spacing_mm"},
    }};
    for (const auto& [value, field] : metrics) *value = check_positive(Json(*value), field);
}

bool operator==(const TactileProfile& a, const TactileProfile& b) noexcept {
    const TactileProfileFields& x = a.f_;
    const TactileProfileFields& y = b.f_;
    return x.name == y.name && x.dpi == y.dpi && x.page_width_mm == y.page_width_mm &&
           x.page_height_mm == y.page_height_mm && x.min_line_width_mm == y.min_line_width_mm &&
           x.min_feature_spacing_mm == y.min_feature_spacing_mm &&
           x.braille_dot_radius_mm == y.braille_dot_radius_mm &&
           x.braille_dot_spacing_mm == y.braille_dot_spacing_mm &&
           x.braille_cell_spacing_mm == y.braille_cell_spacing_mm &&
           x.braille_line_spacing_mm == y.braille_line_spacing_mm;
}

const fs::path& tactile_dir() {
    static const fs::path dir = core::data_root() / "resources" / "tactile";
    return dir;
}

TactileProfile load_tactile_profile(std::string_view name) {
    return load_tactile_profile_from(tactile_dir(), name);
}

std::vector<std::string> list_tactile_profiles() { return list_tactile_profiles_in(tactile_dir()); }

TactileProfile load_tactile_profile_from(const fs::path& directory, std::string_view name) {
    const fs::path path = core::resolve_named_resource(directory, name, "tactile profile");
    const std::string bytes = read_profile_file(path, name);
    // Text that is not UTF-8 is the decoder's failure, not a JSON one.
    if (core::first_invalid_utf8(bytes) != std::string::npos) (void)core::to_u32(bytes);
    const Json payload = parse_profile_json(path, bytes);
    if (!payload.is_object()) {
        throw ConfigurationError(path.string() + ": top level must be a JSON object, got " +
                                 core::kind_name(payload));
    }
    static const Json missing;  // a missing key reads as no value
    const auto value_of = [&](std::string_view key) -> const Json& {
        const Json* found = member(payload, key);
        return found != nullptr ? *found : missing;
    };
    const auto with_default = [&](std::string_view key, double fallback) {
        const Json* found = member(payload, key);
        return require_positive(found != nullptr ? *found : Json(fallback), key, path);
    };

    TactileProfileFields fields;
    if (const Json* shown = member(payload, "name")) {
        fields.name = shown->is_string() ? shown->get<std::string>() : core::repr(*shown);
    } else {
        fields.name = std::string(name);
    }
    fields.dpi = require_positive(value_of("dpi"), "dpi", path);
    fields.page_width_mm = require_positive(value_of("page_width_mm"), "page_width_mm", path);
    fields.page_height_mm = require_positive(value_of("page_height_mm"), "page_height_mm", path);
    fields.min_line_width_mm =
        require_positive(value_of("min_line_width_mm"), "min_line_width_mm", path);
    // The feature spacing defaults to the line width as the file wrote it.
    const Json* spacing = member(payload, "min_feature_spacing_mm");
    fields.min_feature_spacing_mm =
        require_positive(spacing != nullptr ? *spacing : value_of("min_line_width_mm"),
                         "min_feature_spacing_mm", path);
    fields.braille_dot_radius_mm = with_default("braille_dot_radius_mm", 0.75);
    fields.braille_dot_spacing_mm = with_default("braille_dot_spacing_mm", 2.5);
    fields.braille_cell_spacing_mm = with_default("braille_cell_spacing_mm", 6.0);
    fields.braille_line_spacing_mm = with_default("braille_line_spacing_mm", 10.0);
    return TactileProfile(std::move(fields));
}

std::vector<std::string> list_tactile_profiles_in(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return names;
    fs::directory_iterator it(directory, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        constexpr std::string_view suffix = ".json";
        // As a shell pattern, "*" does not match a leading dot.
        if (file.size() > suffix.size() && file.front() != '.' &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(file.substr(0, file.size() - suffix.size()));
        }
    }
    // UTF-8 byte order is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kelvara::backend::tactile

std::size_t std::hash<kelvara::backend::tactile::TactileProfile>::operator()(
    const kelvara::backend::tactile::TactileProfile& profile) const noexcept {
    const auto& f = profile.fields();
    std::size_t seed = std::hash<std::string>{}(f.name);
    const auto mix = [&seed](double value) {
        seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    for (double value :
         {f.dpi, f.page_width_mm, f.page_height_mm, f.min_line_width_mm, f.min_feature_spacing_mm,
          f.braille_dot_radius_mm, f.braille_dot_spacing_mm, f.braille_cell_spacing_mm,
          f.braille_line_spacing_mm}) {
        mix(value);
    }
    return seed;
}
