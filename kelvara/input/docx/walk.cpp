#include "kelvara/input/docx/walk.hpp"

#include "kelvara/input/limits.hpp"

namespace kelvara::input::docx {

namespace {
thread_local int walk_depth = 0;
}  // namespace

NestingTooDeepError::NestingTooDeepError()
    : Error("Word document elements nest deeper than " + std::to_string(MAX_WALK_DEPTH) +
            " levels") {}

NestingGuard::NestingGuard() {
    if (walk_depth >= MAX_WALK_DEPTH) throw NestingTooDeepError();
    ++walk_depth;
}

NestingGuard::~NestingGuard() { --walk_depth; }

void TextBudget::spend(std::string_view text) {
    // Code points are the bytes that do not continue a sequence.
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) --left_;
    }
    if (left_ < 0) throw InputTooLargeError::beyond("text_chars", limit_);
}

}  // namespace kelvara::input::docx
