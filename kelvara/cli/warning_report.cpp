#include "kelvara/cli/warning_report.hpp"

#include <cstdio>

namespace kelvara::cli {

std::string escape_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void WarningReport::add(const api::Warning& warning) {
    if (quiet_) return;
    auto [it, fresh] = seen_.try_emplace(warning.code, 0);
    if (fresh) order_.push_back(warning.code);
    if (++it->second > REPEATS_SHOWN) return;
    err_ << "[" << escape_controls(warning.code) << "] " << escape_controls(warning.message)
         << "\n";
}

void WarningReport::finish() {
    for (const auto& code : order_) {
        const std::size_t count = seen_.find(code)->second;
        if (count <= REPEATS_SHOWN) continue;
        const std::size_t more = count - REPEATS_SHOWN;
        err_ << "[" << escape_controls(code) << "] ... and " << more << " more warning"
             << (more == 1 ? "" : "s") << " like this\n";
    }
    order_.clear();
    seen_.clear();
}

}  // namespace kelvara::cli
