#include "kelvara_ide/ui/shared/last_resort.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kelvara_ide::ui {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The exception's own class: causes are attached through wrapper templates
// (the standard library's for std::throw_with_nested, the engine's own),
// which are not the kind a reader is after.
std::string qualified_type_name(const std::type_info& type) {
    std::string name = demangle(type.name());
    for (const std::string wrapper : {"_Nested_exception<", "WithCause<"}) {
        const auto at = name.find(wrapper);
        if (at == std::string::npos || name.back() != '>') continue;
        name = name.substr(at + wrapper.size(), name.size() - at - wrapper.size() - 1);
    }
    return name;
}

std::string unqualified(const std::string& name) {
    // The last "::" outside template brackets.
    int depth = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        if (name[i] == '>') --depth;
        if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
    }
    return name.substr(cut);
}

struct Described {
    std::string type;  // qualified
    std::string message;
    std::exception_ptr cause;  // the nested exception, if any
};

Described describe(std::exception_ptr error) {
    Described out;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out.type = qualified_type_name(typeid(e));
        out.message = e.what();
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e))
            out.cause = nested->nested_ptr();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        out.type = type ? demangle(type->name()) : std::string("unknown exception");
    }
    return out;
}

void write_stderr_report(std::exception_ptr error) {
    if (!error) return;
    const std::string text = format_exception_report(error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

LastResortHandler& slot() {
    static LastResortHandler handler = write_stderr_report;
    return handler;
}

}  // namespace

LastResortHandler last_resort_handler() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

LastResortHandler set_last_resort_handler(LastResortHandler handler) {
    std::lock_guard lock(slot_mutex());
    LastResortHandler before = std::move(slot());
    slot() = handler ? std::move(handler) : LastResortHandler(write_stderr_report);
    return before;
}

void report_unhandled(std::exception_ptr error) noexcept {
    try {
        const LastResortHandler handler = last_resort_handler();
        if (handler) handler(error);
    } catch (...) {
        // Nothing left to report a failure of the last resort to.
    }
}

std::string format_exception_report(std::exception_ptr error) {
    if (!error) return {};
    const Described d = describe(error);
    std::string out;
    if (d.cause) {
        out += format_exception_report(d.cause);
        out += "\nThe above exception was the direct cause of the following exception:\n\n";
    }
    out += d.type;
    if (!d.message.empty()) out += ": " + d.message;
    out += "\n";
    return out;
}

std::string exception_summary(std::exception_ptr error) {
    if (!error) return {};
    const Described d = describe(error);
    return unqualified(d.type) + ": " + d.message;
}

}  // namespace kelvara_ide::ui
