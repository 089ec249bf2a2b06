#include "kelvara_ide/core/url_guard.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "kelvara/core/ascii.hpp"

namespace kelvara_ide::core {
namespace {

using kelvara::core::is_ascii_digit;
bool is_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_scheme_char(char c) {
    return kelvara::core::is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' ||
           c == '.';
}

// Leading C0 controls and blanks are dropped; tab, CR and LF go wherever
// they stand (a URL pasted across lines still reads as one).
std::string clean(std::string_view url) {
    std::size_t start = 0;
    while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) {
        ++start;
    }
    std::string out;
    out.reserve(url.size() - start);
    for (char c : url.substr(start)) {
        if (c != '\t' && c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

[[noreturn]] void invalid(std::string_view why, std::string_view netloc) {
    throw InvalidUrlError(std::string(why) + " in URL authority '" + std::string(netloc) + "'");
}

// "[...]" must hold an IPv6 address (with an optional zone) or "v<hex>.<x>".
void check_bracketed_host(std::string_view host, std::string_view netloc) {
    if (!host.empty() && (host.front() == 'v' || host.front() == 'V')) {
        const std::size_t dot = host.find('.');
        const bool ok =
            dot != std::string_view::npos && dot > 1 && dot + 1 < host.size() &&
            std::all_of(host.begin() + 1, host.begin() + static_cast<std::ptrdiff_t>(dot), is_hex);
        if (!ok) {
            invalid("invalid future-format address", netloc);
        }
        return;
    }
    std::string address(host.substr(0, host.find('%')));
    in6_addr parsed{};
    if (address.empty() || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
        invalid("invalid IPv6 address", netloc);
    }
}

void check_authority(std::string_view rest) {
    if (rest.substr(0, 2) != "//") {
        return;
    }
    std::string_view netloc = rest.substr(2);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
    const bool open = netloc.find('[') != std::string_view::npos;
    const bool close = netloc.find(']') != std::string_view::npos;
    if (open != close) {
        invalid("unbalanced brackets", netloc);
    }
    if (!open) {
        return;
    }
    const std::size_t at = netloc.rfind('@');
    const std::string_view host_port =
        at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    const std::size_t bracket = host_port.find('[');
    if (bracket == std::string_view::npos) {
        return;  // the brackets sit in the user part only
    }
    if (bracket != 0) {
        invalid("text before the bracketed host", netloc);
    }
    const std::string_view bracketed = host_port.substr(1);
    const std::size_t end = bracketed.find(']');
    if (end == std::string_view::npos) {
        invalid("unbalanced brackets", netloc);
    }
    const std::string_view port = bracketed.substr(end + 1);
    if (!port.empty() && port.front() != ':') {
        invalid("text after the bracketed host", netloc);
    }
    check_bracketed_host(bracketed.substr(0, end), netloc);
}

}  // namespace

std::optional<std::string> offending_scheme(std::string_view url) {
    const std::string text = clean(url);
    std::string scheme;
    std::string_view rest = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon > 0 && kelvara::core::is_ascii_letter(text[0]) &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                    is_scheme_char)) {
        scheme = kelvara::core::ascii_lowered(std::string_view(text).substr(0, colon));
        rest = std::string_view(text).substr(colon + 1);
    }
    check_authority(rest);
    if (std::find(ALLOWED_URL_SCHEMES.begin(), ALLOWED_URL_SCHEMES.end(), scheme) !=
        ALLOWED_URL_SCHEMES.end()) {
        return std::nullopt;
    }
    if (scheme.empty()) {
        return std::string("(no scheme)");
    }
    return scheme;
}

}  // namespace kelvara_ide::core
