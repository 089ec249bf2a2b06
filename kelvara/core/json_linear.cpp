#include "kelvara/core/json_linear.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace {

// Builds the parsed value itself instead of through nlohmann's DOM reader:
// that reader inserts every member through ordered_json's linear duplicate
// search, so an object of n members costs n*n/2 key comparisons (a 1 MB
// object of short keys took seconds). Here a member is appended directly and
// duplicates are found through a hash index, built once an object has more
// than a few members; as in nlohmann, a repeated key keeps its first place
// and takes the last value. Nesting deeper than the caller's limit is refused,
// and the first failure (a syntax error or a number out of range) is kept
// with the byte offset where the reader stopped.
class CappedSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    CappedSax(Json& result, std::size_t max_depth, const JsonStringHook& on_string)
        : root_(result), max_depth_(max_depth), on_string_(on_string) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
    bool string(string_t& value) {
        if (!on_string_) return put(std::move(value)) != nullptr;
        Json item(std::move(value));
        on_string_(false, item);
        return put(std::move(item)) != nullptr;
    }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name) {
        if (on_string_) {
            Json seen(name);
            on_string_(true, seen);
        }
        Open& top = open_.back();
        Members& members = pending_[top.members];
        if (top.index) {
            const auto [found, inserted] = top.index->try_emplace(name, members.size());
            if (!inserted) {
                slot_ = &members[found->second].second;
                return true;
            }
        } else {
            for (auto& member : members) {
                if (member.first == name) {
                    slot_ = &member.second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), Json());
        slot_ = &members.back().second;
        if (!top.index && members.size() > INDEX_FROM) {
            top.index.emplace();
            for (std::size_t i = 0; i < members.size(); ++i)
                top.index->emplace(members[i].first, i);
        }
        return true;
    }
    bool end_object() {
        flush(open_.back());
        return close();
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
        position_ = position;
        token_start_ = position >= last_token.size() ? position - last_token.size() : 0;
        failure_ = std::make_exception_ptr(error);
        description_ = error.what();
        return false;
    }

    // After a failure: the members read so far into the objects still open,
    // innermost first, so that the partial value is what a reader that
    // stores members as they come would have built.
    void flush_open() {
        while (!open_.empty()) {
            if (open_.back().value->is_object()) flush(open_.back());
            open_.pop_back();
        }
    }

    bool too_deep() const noexcept { return too_deep_; }
    std::size_t position() const noexcept { return position_; }
    std::size_t token_start() const noexcept { return token_start_; }
    std::exception_ptr failure() const noexcept { return failure_; }
    const std::string& description() const noexcept { return description_; }

  private:
    // Objects with more members than this get a hash index of their keys.
    static constexpr std::size_t INDEX_FROM = 8;

    // An object's members are gathered apart and moved into it when it
    // closes, all at once and in order: the object's own storage holds
    // pairs with a constant key, which a growing vector copies (key text
    // and all) each time it moves them. One list per depth, kept for the
    // next object at that depth.
    using Members = std::vector<std::pair<std::string, Json>>;

    struct Open {
        Json* value;
        std::size_t members;  // its list in pending_ (objects only)
        std::optional<std::unordered_map<std::string, std::size_t>> index;
    };

    void flush(const Open& top) {
        Members& members = pending_[top.members];
        auto& into = top.value->get_ref<Json::object_t&>();
        into.reserve(members.size());
        for (auto& [name, value] : members) into.emplace_back(std::move(name), std::move(value));
        members.clear();
    }

    // Stores a value where the reader is: the root, the next array element,
    // or the member whose key came last. A pointer into an open container
    // stays valid while that container is the innermost one being filled.
    template <class Value>
    Json* put(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& top = *open_.back().value;
        if (top.is_array()) {
            auto& items = top.get_ref<Json::array_t&>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *slot_ = Json(std::forward<Value>(value));
        return slot_;
    }

    bool open(Json&& empty) {
        if (open_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        Json* container = put(std::move(empty));
        const std::size_t depth = open_.size();
        if (container->is_object() && pending_.size() <= depth) pending_.resize(depth + 1);
        open_.push_back(Open{container, depth, std::nullopt});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::size_t max_depth_;
    const JsonStringHook& on_string_;
    std::vector<Open> open_;
    std::vector<Members> pending_;
    Json* slot_ = nullptr;
    bool too_deep_ = false;
    std::size_t position_ = 0;
    std::size_t token_start_ = 0;
    std::exception_ptr failure_;
    std::string description_;
};

// The length of the well-formed UTF-8 sequence at `at` (the library's
// reader takes exactly these in a string), 0 for none.
std::size_t utf8_sequence(const char* at, const char* end) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(at[k]); };
    const auto within = [&](std::size_t k, unsigned low, unsigned high) {
        return end - at > static_cast<std::ptrdiff_t>(k) && byte(k) >= low && byte(k) <= high;
    };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// A reader of plain JSON that drives the same builder as the library's
// reader, whose lexer copies every byte of a string twice, one call a byte:
// the tables of a profile are read at every start, and their strings were
// most of its cost. It takes only what it is sure of: the first text it
// does not (a code point written as an escape, a number no type holds exactly, a fault of any
// kind, a nesting the builder refuses) makes it give up, and the caller
// reads the text with the library's reader from the start, so that values
// and failures stay the library's.
class PlainJsonReader {
  public:
    explicit PlainJsonReader(std::string_view text)
        : at_(text.data()), end_(text.data() + text.size()) {}

    bool read(CappedSax& sax) {
        // The containers open, innermost last: true for an object.
        std::vector<bool> open;
        skip_blanks();
        while (true) {
            if (at_ == end_) return false;
            switch (*at_) {
                case '{':
                    ++at_;
                    if (!sax.start_object(static_cast<std::size_t>(-1))) return false;
                    skip_blanks();
                    if (at_ != end_ && *at_ == '}') {
                        ++at_;
                        if (!sax.end_object()) return false;
                        break;
                    }
                    open.push_back(true);
                    if (!key(sax)) return false;
                    continue;
                case '[':
                    ++at_;
                    if (!sax.start_array(static_cast<std::size_t>(-1))) return false;
                    skip_blanks();
                    if (at_ != end_ && *at_ == ']') {
                        ++at_;
                        if (!sax.end_array()) return false;
                        break;
                    }
                    open.push_back(false);
                    continue;
                case '"':
                    ++at_;
                    if (!string() || !sax.string(text_)) return false;
                    break;
                case 't':
                    if (!word("true") || !sax.boolean(true)) return false;
                    break;
                case 'f':
                    if (!word("false") || !sax.boolean(false)) return false;
                    break;
                case 'n':
                    if (!word("null") || !sax.null()) return false;
                    break;
                default:
                    if (!number(sax)) return false;
                    break;
            }
            // A value is read: close what ends after it, or go on to the next.
            while (true) {
                skip_blanks();
                if (open.empty()) return at_ == end_;
                if (at_ == end_) return false;
                const char c = *at_++;
                if (c == ',') {
                    skip_blanks();
                    if (open.back() && !key(sax)) return false;
                    break;
                }
                if (c != (open.back() ? '}' : ']')) return false;
                if (!(open.back() ? sax.end_object() : sax.end_array())) return false;
                open.pop_back();
            }
        }
    }

  private:
    static bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

    // The bytes that end a run of a string: a quote, a backslash, a control
    // character, and those that open a character of several bytes.
    static constexpr auto STOPS = [] {
        std::array<bool, 256> stops{};
        for (std::size_t b = 0; b < 256; ++b)
            stops[b] = b < 0x20 || b == '"' || b == '\\' || b >= 0x80;
        return stops;
    }();

    // Whether none of the eight bytes at `at` is one of STOPS. Each test
    // flags a byte that holds; it may flag more than that (a borrow runs on
    // past a byte that holds), never less, and a flagged word is read byte
    // by byte.
    static bool plain_eight(const char* at) noexcept {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        const auto zero_in = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
        const std::uint64_t below_space = (word - 0x20 * ones) & ~word & highs;
        return ((word & highs) | below_space | zero_in(word ^ ('"' * ones)) |
                zero_in(word ^ ('\\' * ones))) == 0;
    }

    void skip_blanks() noexcept {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool word(std::string_view spelled) noexcept {
        if (static_cast<std::size_t>(end_ - at_) < spelled.size() ||
            std::string_view(at_, spelled.size()) != spelled)
            return false;
        at_ += spelled.size();
        return true;
    }

    // A member's name and its colon, the blanks after them read.
    bool key(CappedSax& sax) {
        if (at_ == end_ || *at_ != '"') return false;
        ++at_;
        if (!string() || !sax.key(text_)) return false;
        skip_blanks();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_blanks();
        return true;
    }

    // The rest of a string after its opening quote, into text_.
    bool string() {
        text_.clear();
        while (true) {
            // A run of characters written as themselves, appended at once.
            const char* run = at_;
            while (true) {
                // Eight bytes at once while none may end the run or open a
                // character of several bytes, then byte by byte to the one
                // that does.
                while (end_ - at_ >= 8 && plain_eight(at_)) at_ += 8;
                while (at_ != end_ && !STOPS[static_cast<unsigned char>(*at_)]) ++at_;
                if (at_ == end_) break;
                const auto c = static_cast<unsigned char>(*at_);
                if (c < 0x80) break;
                // The common case first: a character of three bytes whose
                // lead takes any continuation (all of CJK).
                if (c >= 0xE1 && c <= 0xEF && c != 0xED && end_ - at_ >= 3 &&
                    (static_cast<unsigned char>(at_[1]) & 0xC0) == 0x80 &&
                    (static_cast<unsigned char>(at_[2]) & 0xC0) == 0x80) {
                    at_ += 3;
                    continue;
                }
                const std::size_t length = utf8_sequence(at_, end_);
                if (length == 0) return false;
                at_ += length;
            }
            text_.append(run, at_);
            if (at_ == end_) return false;
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            if (*at_ != '\\' || end_ - at_ < 2) return false;
            char escaped = 0;
            switch (at_[1]) {
                case '"':
                    escaped = '"';
                    break;
                case '\\':
                    escaped = '\\';
                    break;
                case '/':
                    escaped = '/';
                    break;
                case 'b':
                    escaped = '\b';
                    break;
                case 'f':
                    escaped = '\f';
                    break;
                case 'n':
                    escaped = '\n';
                    break;
                case 'r':
                    escaped = '\r';
                    break;
                case 't':
                    escaped = '\t';
                    break;
                default:
                    return false;
            }
            text_.push_back(escaped);
            at_ += 2;
        }
    }

    // A number as the library reads it: an integer without a fraction or
    // an exponent is unsigned, or signed when negative; any other a double.
    bool number(CappedSax& sax) {
        const char* from = at_;
        const bool negative = *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_) return false;
        if (*at_ == '0') {
            ++at_;
        } else if (*at_ >= '1' && *at_ <= '9') {
            while (at_ != end_ && digit(*at_)) ++at_;
        } else {
            return false;
        }
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            integer = false;
            if (at_ == end_ || !digit(*at_)) return false;
            while (at_ != end_ && digit(*at_)) ++at_;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            integer = false;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (at_ == end_ || !digit(*at_)) return false;
            while (at_ != end_ && digit(*at_)) ++at_;
        }
        if (integer && negative) {
            Json::number_integer_t value = 0;
            const auto [end, fault] = std::from_chars(from, at_, value);
            return fault == std::errc{} && end == at_ && sax.number_integer(value);
        }
        if (integer) {
            Json::number_unsigned_t value = 0;
            const auto [end, fault] = std::from_chars(from, at_, value);
            return fault == std::errc{} && end == at_ && sax.number_unsigned(value);
        }
        // Both round correctly, so that they give the same double.
        Json::number_float_t value = 0;
        const auto [end, fault] = std::from_chars(from, at_, value);
        if (fault != std::errc{} || end != at_ || !std::isfinite(value)) return false;
        const Json::string_t spelled(from, at_);
        return sax.number_float(value, spelled);
    }

    const char* at_;
    const char* end_;
    std::string text_;
};

}  // namespace

bool read_plain_json(std::string_view text, std::size_t max_depth, Json& out) {
    static const JsonStringHook no_hook;
    Json value;
    CappedSax sax(value, max_depth, no_hook);
    if (!PlainJsonReader(text).read(sax)) return false;
    out = std::move(value);
    return true;
}

bool read_json_library(std::string_view text, std::size_t max_depth, Json& out,
                       JsonReadFailure& failure, const JsonStringHook& on_string) {
    CappedSax sax(out, max_depth, on_string);
    if (Json::sax_parse(text, &sax)) return true;
    sax.flush_open();
    failure.too_deep = sax.too_deep();
    failure.error = sax.failure();
    failure.position = sax.position();
    failure.token_start = sax.token_start();
    failure.description = sax.description();
    return false;
}

bool read_json_linear(std::string_view text, std::size_t max_depth, Json& out,
                      JsonReadFailure& failure, const JsonStringHook& on_string) {
    // A hook sees each string once: the plain reader, which may give up
    // halfway, is not asked where there is one.
    if (!on_string && read_plain_json(text, max_depth, out)) return true;
    return read_json_library(text, max_depth, out, failure, on_string);
}

Json parse_json_linear(std::string_view text, std::size_t max_depth) {
    Json value;
    JsonReadFailure failure;
    if (read_json_linear(text, max_depth, value, failure)) return value;
    if (failure.too_deep) throw JsonTooDeep{};
    std::rethrow_exception(failure.error);
}

// ---- outside JSON text -------------------------------------------------------------

namespace {

// Line and column (from 1; the column counts code points, a stray byte as
// one) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line,
            cp_length(text.substr(line_start, offset - line_start), OnInvalidUtf8::replace) + 1};
}

// The byte offset of the first bracket that opens a level deeper than
// `limit`, brackets inside strings left out.
std::size_t excess_depth_offset(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return text.size();
}

std::size_t read_number(std::string_view text) {
    std::size_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A syntax error in the library's words: "parse error at line L, column C:
// <reason>" keeps the library's line and column; any other failure (a
// number out of range) is placed at the token it stopped on.
JsonProblem library_problem(std::string_view text, const JsonReadFailure& failure) {
    std::string said = failure.description;
    if (failure.error) {
        try {
            std::rethrow_exception(failure.error);
        } catch (const std::exception& error) {
            said = json_library_text(error);
        }
    }
    constexpr std::string_view lead = "parse error at line ";
    if (said.rfind(lead, 0) == 0) {
        const std::size_t comma = said.find(", column ", lead.size());
        const std::size_t colon =
            comma == std::string::npos ? std::string::npos : said.find(": ", comma);
        if (colon != std::string::npos) {
            JsonProblem problem{
                .kind = JsonProblem::Kind::syntax,
                .line =
                    read_number(std::string_view(said).substr(lead.size(), comma - lead.size())),
                .column = read_number(std::string_view(said).substr(comma + 9, colon - comma - 9)),
                .offset = failure.position,
                .reason = said.substr(colon + 2),
                .cause = failure.error};
            return problem;
        }
    }
    JsonProblem problem =
        json_problem_at(JsonProblem::Kind::syntax, text, failure.token_start, said);
    problem.cause = failure.error;
    return problem;
}

}  // namespace

JsonProblem json_problem_at(JsonProblem::Kind kind, std::string_view text, std::size_t offset,
                            std::string reason) {
    JsonProblem problem{.kind = kind, .offset = offset, .reason = std::move(reason)};
    std::tie(problem.line, problem.column) = line_column(text, offset);
    return problem;
}

std::string json_library_text(const std::exception& error) {
    std::string what = error.what();
    if (const auto tag_end = what.find("] ");
        what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos) {
        what.erase(0, tag_end + 2);
    }
    return what;
}

std::string JsonProblem::message() const {
    const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column);
    switch (kind) {
        case Kind::syntax:
            return "parse error at " + where + ": " + reason;
        case Kind::byte_order_mark:
            return reason + " at " + where + "; save the file as UTF-8 without a byte-order mark";
        case Kind::not_utf8:
        case Kind::too_deep:
            break;
    }
    return reason + " at " + where;
}

std::optional<JsonProblem> read_json_text(std::string_view text, const JsonTextRules& rules,
                                          Json& out) {
    if (rules.refuse_byte_order_mark && text.starts_with("\xEF\xBB\xBF")) {
        return json_problem_at(JsonProblem::Kind::byte_order_mark, text, 0,
                               "unexpected UTF-8 byte-order mark");
    }
    if (rules.require_utf8) {
        if (const std::size_t bad = first_invalid_utf8(text); bad != std::string_view::npos) {
            return json_problem_at(JsonProblem::Kind::not_utf8, text, bad,
                                   "bytes that are not UTF-8");
        }
    }
    JsonReadFailure failure;
    if (read_json_linear(text, rules.max_depth, out, failure, rules.on_string)) {
        return std::nullopt;
    }
    if (failure.too_deep) {
        return json_problem_at(
            JsonProblem::Kind::too_deep, text, excess_depth_offset(text, rules.max_depth),
            "nesting deeper than " + std::to_string(rules.max_depth) + " levels");
    }
    return library_problem(text, failure);
}

Json parse_json_text(std::string_view text, const JsonTextRules& rules) {
    Json value;
    if (auto problem = read_json_text(text, rules, value)) {
        JsonTextError error(*problem);
        throw_for_json_problem(*problem, std::move(error));
    }
    return value;
}

}  // namespace kelvara::core
