#pragma once
#include <string>
#include "kelvara/api/ok.hpp"

namespace kelvara::api {
struct Own {};
}  // namespace kelvara::api

namespace kelvara::pipeline {
struct Result;
}  // namespace kelvara::pipeline
