#pragma once
// SHA-256 over UTF-8 text, as 64 lower-case hexadecimal digits: the one digest
// behind every pipeline key (block hash, configuration fingerprint, profile
// digest). Parts are fed one after another into one computation. The digest
// itself is the engine core's (kelvara/core/digest.hpp).
#include <string>

#include "kelvara/api/export.hpp"
#include "kelvara/core/digest.hpp"

namespace kelvara::pipeline {

using core::Sha256;
using core::sha256_hex;

// A fresh random (version 4) UUID as 32 lower-case hex digits, no dashes.
KELVARA_API std::string random_uuid4_hex();

}  // namespace kelvara::pipeline
