#pragma once
// SHA-256 over UTF-8 text, as 64 lower-case hexadecimal digits: the one digest
// behind every pipeline key (block hash, configuration fingerprint, profile
// digest). Parts are fed one after another into one computation.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/core/export.hpp"

namespace kelvara::pipeline {

class KELVARA_API Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::string_view bytes);
    // The digest as lower-case hex; the object may not be fed afterwards.
    std::string hex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

KELVARA_API std::string sha256_hex(std::string_view bytes);
KELVARA_API std::string sha256_hex(std::initializer_list<std::string_view> parts);

// A fresh random (version 4) UUID as 32 lower-case hex digits, no dashes.
KELVARA_API std::string random_uuid4_hex();

}  // namespace kelvara::pipeline
