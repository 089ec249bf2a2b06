// A program built against the installed support library alone: JSON text,
// quoted values and digests without the engine.
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvara/core/digest.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/repr.hpp"

int main() {
    try {
        const kelvara::core::Json value =
            kelvara::core::parse_json_text(R"({"name": "it's", "n": 2})", {});
        const std::string quoted = kelvara::core::repr(value.at("name").get<std::string>());
        // The digest of the empty input, as SHA-256 defines it.
        const std::string digest = kelvara::core::sha256_hex("");
        if (quoted != "\"it's\"" || value.at("n") != 2 ||
            digest != "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") {
            std::fprintf(stderr, "unexpected: %s %s\n", quoted.c_str(), digest.c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the support library failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
