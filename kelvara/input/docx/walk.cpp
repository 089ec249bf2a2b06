#include "kelvara/input/docx/walk.hpp"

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

}  // namespace kelvara::input::docx
