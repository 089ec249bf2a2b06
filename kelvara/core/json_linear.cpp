#include "kelvara/core/json_linear.hpp"

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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

    CappedSax(Json& result, std::size_t max_depth) : root_(result), max_depth_(max_depth) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return put(value) != nullptr; }
    bool string(string_t& value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name) {
        Open& top = open_.back();
        auto& members = top.value->get_ref<Json::object_t&>();
        if (top.index) {
            const auto [found, inserted] = top.index->try_emplace(name, members.size());
            if (!inserted) {
                slot_ =
                    &std::next(members.begin(), static_cast<std::ptrdiff_t>(found->second))->second;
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
                top.index->emplace(
                    std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->first, i);
        }
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& error) {
        position_ = position;
        failure_ = std::make_exception_ptr(error);
        description_ = error.what();
        return false;
    }

    bool too_deep() const noexcept { return too_deep_; }
    std::size_t position() const noexcept { return position_; }
    std::exception_ptr failure() const noexcept { return failure_; }
    const std::string& description() const noexcept { return description_; }

  private:
    // Objects with more members than this get a hash index of their keys.
    static constexpr std::size_t INDEX_FROM = 8;

    struct Open {
        Json* value;
        std::optional<std::unordered_map<std::string, std::size_t>> index;
    };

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
        open_.push_back(Open{container, std::nullopt});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::size_t max_depth_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
    bool too_deep_ = false;
    std::size_t position_ = 0;
    std::exception_ptr failure_;
    std::string description_;
};

}  // namespace

bool read_json_linear(std::string_view text, std::size_t max_depth, Json& out,
                      JsonReadFailure& failure) {
    CappedSax sax(out, max_depth);
    if (Json::sax_parse(text, &sax)) return true;
    failure.too_deep = sax.too_deep();
    failure.error = sax.failure();
    failure.position = sax.position();
    failure.description = sax.description();
    return false;
}

Json parse_json_linear(std::string_view text, std::size_t max_depth) {
    Json value;
    JsonReadFailure failure;
    if (read_json_linear(text, max_depth, value, failure)) return value;
    if (failure.too_deep) throw JsonTooDeep{};
    std::rethrow_exception(failure.error);
}

}  // namespace kelvara::core
