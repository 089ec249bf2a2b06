#include "kelvara_ide/core/user_paths.hpp"

#include <cstdlib>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace kelvara_ide::core {
namespace {

bool is_separator(char c) noexcept {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
#ifdef _WIN32
    if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
        return std::string(profile);
    }
#else
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        return std::string(entry->pw_dir);
    }
#endif
    return std::nullopt;
}

std::string expand_user(std::string_view path) {
    if (path.empty() || path.front() != '~' || (path.size() > 1 && !is_separator(path[1]))) {
        return std::string(path);
    }
    const auto home = home_folder();
    if (!home) {
        return std::string(path);
    }
    return *home + std::string(path.substr(1));
}

std::string_view final_component(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
    }
#endif
    for (;;) {
        while (!path.empty() && is_separator(path.back())) {
            path.remove_suffix(1);
        }
        std::size_t start = path.size();
        while (start > 0 && !is_separator(path[start - 1])) {
            --start;
        }
        const std::string_view component = path.substr(start);
        if (component != ".") {
            return component;
        }
        path = path.substr(0, start);
    }
}

std::string_view suffix_of(std::string_view component) {
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
    return component.substr(dot);
}

std::string_view stem_of(std::string_view component) {
    return component.substr(0, component.size() - suffix_of(component).size());
}

}  // namespace kelvara_ide::core
