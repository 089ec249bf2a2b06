#include "kelvara_ide/ui/start.hpp"

#include <QApplication>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara_ide/core/allocator.hpp"
#include "kelvara_ide/core/commands.hpp"
#include "kelvara_ide/core/override_handlers.hpp"
#include "kelvara_ide/core/quick_fixes.hpp"
#include "kelvara_ide/core/release_beside.hpp"
#include "kelvara_ide/domain/domain.hpp"
#include "kelvara_ide/domain/preferences.hpp"
#include "kelvara_ide/exporters/graphic_registry.hpp"
#include "kelvara_ide/exporters/registry.hpp"
#include "kelvara_ide/i18n/i18n.hpp"
#include "kelvara_ide/input/registry.hpp"
#include "kelvara_ide/resources/theme_registry.hpp"
#include "kelvara_ide/storage/storage.hpp"
#include "kelvara_ide/ui/crash_hook.hpp"
#include "kelvara_ide/ui/main_window/window.hpp"
#include "kelvara_ide/ui/panes/registry.hpp"
#include "kelvara_ide/ui/plugins/commands/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/overrides/builtin/modules.hpp"
#include "kelvara_ide/ui/plugins/quickfixes/builtin/modules.hpp"
#include "kelvara_ide/ui/widgets/a11y.hpp"
#include "kelvara_ide/ui/widgets/accessible_text.hpp"
#include "kelvara_ide/ui/widgets/keyboard_speech.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"
#include "kelvara_ide/updates/providers.hpp"

namespace kelvara_ide::ui {
namespace {

// An application whose event handlers may not let an exception through to
// Qt: one that escapes a handler or a slot goes to the crash hook, and the
// event loop goes on once the box is closed.
class StudioApplication final : public QApplication {
  public:
    StudioApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            report_unhandled(std::current_exception());
            return false;
        }
    }
};

// The argument storage a QApplication built here reads for its whole life.
struct ArgumentBlock {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc = 0;

    explicit ArgumentBlock(const std::vector<std::string>& args) : texts(args) {
        for (std::string& t : texts) pointers.push_back(t.data());
        pointers.push_back(nullptr);
        argc = static_cast<int>(texts.size());
    }

    // What the application left after taking its own options out.
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i) out.emplace_back(pointers[static_cast<std::size_t>(i)]);
        return out;
    }
};

}  // namespace

void fill_registries() {
    panes::discover_builtin_panes();
    panes::discover_entry_point_panes();
    domain::register_builtin_overrides();
    core::discover_builtin_override_handlers(
        plugins::overrides::builtin::builtin_handler_module_table());
    core::discover_entry_point_override_handlers();
    core::discover_builtin_quickfix_providers(
        plugins::quickfixes::builtin::builtin_provider_module_table());
    core::discover_entry_point_quickfix_providers();
    i18n::discover_builtin_translators();
    i18n::discover_entry_point_translators();
    const domain::Preferences prefs = domain::load_preferences();
    try {
        i18n::set_locale(prefs.language);
    } catch (const kelvara::core::ValueError&) {
        // Not registered: the default language stays.
    }
    resources::discover_builtin_themes();
    resources::discover_entry_point_themes();
    try {
        resources::set_theme(resources::effective_theme_id(prefs.follow_system_theme, prefs.theme));
    } catch (const kelvara::core::ValueError&) {
        // Not registered: start without a theme applied.
    }
    input::discover_builtin_input_adapters();
    input::discover_entry_point_input_adapters();
    storage::discover_builtin_storage_providers();
    storage::discover_entry_point_storage_providers();
    updates::discover_builtin_update_providers();
    updates::discover_entry_point_update_providers();
    exporters::discover_builtin_exporters();
    exporters::discover_entry_point_exporters();
    exporters::discover_builtin_graphic_exporters();
    exporters::discover_entry_point_graphic_exporters();
    core::discover_builtin_commands(plugins::commands::builtin::builtin_command_module_table());
    core::discover_entry_point_commands();
}

CommandLineScan scan_command_line(const std::vector<std::string>& args) {
    CommandLineScan scan;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty() || arg.front() == '-') continue;
        std::error_code ec;
        const std::filesystem::path path(arg);
        if (std::filesystem::is_regular_file(path, ec)) {
            scan.file = path;
            break;
        }
        scan.passed_over.push_back(arg);
    }
    return scan;
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string item;
    while (std::getline(in, item, '\0')) out.push_back(item);
    if (out.empty() && QCoreApplication::instance() != nullptr) {
        for (const QString& a : QCoreApplication::arguments()) out.push_back(a.toStdString());
    }
    return out;
}

int main(std::optional<std::vector<std::string>> argv, const StartOptions& options) {
    std::vector<std::string> args = argv ? std::move(*argv) : process_arguments();
    if (args.empty()) args.emplace_back("KelvaraStudio");

    std::unique_ptr<ArgumentBlock> block;
    std::unique_ptr<QApplication> own_app;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        block = std::make_unique<ArgumentBlock>(args);
        own_app = std::make_unique<StudioApplication>(block->argc, block->pointers.data());
        // Qt's own options (-platform, -style, ...) are not files to open.
        args = block->remaining();
    }
    install_excepthook();
    core::keep_large_blocks_apart();
    core::return_freed_pages_at_once();
    widgets::report_combo_values();
    widgets::keep_tab_pages_unspoken();
    widgets::report_text_in_characters();
    widgets::speak_keyboard_moves();
    fill_registries();

    auto window = std::make_unique<main_window::MainWindow>();
    window->show();
    // Work a run that did not end cleanly left behind is offered first.
    window->offer_recovery();
    const CommandLineScan scan = scan_command_line(args);
    // A name that opened nothing is said aloud; the start goes on.
    for (const std::string& arg : scan.passed_over) {
        window->report_status(i18n::qtr("status.argument_not_opened", {{"path", arg}}),
                              {.assertive = true});
    }
    if (scan.file) window->open_file(*scan.file);
    if (options.after_open) options.after_open(*window);

    const int code = QApplication::exec();
    // Closing the window has shut its sessions; deleting it hands any compile
    // thread still busy to the reaper, which gets its grace period next.
    window.reset();
    workers::thread_reaper().drain();
    // What closed tabs handed to the release helper is freed before the
    // process goes on to tear down its statics.
    core::drain_released();
    return code;
}

}  // namespace kelvara_ide::ui
