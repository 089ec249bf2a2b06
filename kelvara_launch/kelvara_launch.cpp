// KelvaraStudio: the program the user starts. It holds none of the studio's
// code: it runs the studio library's entry and exits with its result, so an
// update can replace the libraries without touching this executable. The
// libraries are found beside it (RPATH relative to the executable), never
// through the working folder or the environment.
#include <exception>

#include "kelvara_ide/app/app.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/ui/crash_hook.hpp"

#ifdef _WIN32
#include <windows.h>

namespace {

// Groups every window of the studio under one taskbar identity. Looked up at
// run time: where Shell32 lacks the function, the step is skipped.
void set_app_user_model_id() {
    HMODULE shell = LoadLibraryW(L"Shell32.dll");
    if (shell == nullptr) return;
    using SetId = HRESULT(WINAPI*)(PCWSTR);
    if (auto set_id = reinterpret_cast<SetId>(reinterpret_cast<void*>(
            GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID"))))
        set_id(L"Kelvara.Kelvara Studio");
}

}  // namespace
#endif

int main() {
#ifdef _WIN32
    set_app_user_model_id();
#endif
#ifdef KELVARA_PACKAGED_BUILD
    kelvara_ide::core::set_packaged_flag(true);
#endif
    try {
        return kelvara_ide::app::main();
    } catch (...) {
        // The crash hook (once the Qt start installed it) logs the error and
        // shows the crash box; before that, the report goes to stderr.
        kelvara_ide::ui::report_unhandled(std::current_exception());
        return 1;
    }
}
