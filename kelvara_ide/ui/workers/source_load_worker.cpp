#include "kelvara_ide/ui/workers/source_load_worker.hpp"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "kelvara_ide/core/editable_text.hpp"
#include "kelvara_ide/core/providers.hpp"
#include "kelvara_ide/ui/workers/thread_reaper.hpp"

namespace kelvara_ide::ui::workers {

namespace {

Q_LOGGING_CATEGORY(source_load_log, "kelvara_ide.ui.workers.source_load_worker")

}  // namespace

std::string source_suffix(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A dot that opens the name marks a hidden file, one that ends it no
    // extension at all.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    const std::string suffix = name.substr(dot);
    return QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()))
        .toLower()
        .toStdString();
}

SourceLoadWorker::SourceLoadWorker(std::filesystem::path path)
    : QObject(nullptr), path_(std::move(path)) {
    qRegisterMetaType<std::filesystem::path>();
    qRegisterMetaType<std::exception_ptr>();
    qRegisterMetaType<std::shared_ptr<input::SourceDocument>>();
}

void SourceLoadWorker::run() {
    const std::filesystem::path path = path_;
    try {
        std::shared_ptr<input::SourceDocument> document;
        try {
            const input::InputAdapterPtr adapter =
                input::input_registry().for_suffix(source_suffix(path));
            if (!adapter) throw core::LookupError("no input adapter registered");
            document = std::make_shared<input::SourceDocument>(adapter->load(path));
            // Made here, off the GUI thread, so that the text read can later
            // take the copy an edit makes (see SharedText::reusable).
            document->text = core::EditableText::with_room(std::move(document->text));
        } catch (...) {
            // Every kind: a plug-in adapter's ways of failing are open, and
            // nothing on this thread could handle what escapes.
            Q_EMIT failed(path, std::current_exception());
            return;
        }
        Q_EMIT loaded(path, document);
    } catch (const std::exception& error) {
        // Only an emission that could not be queued lands here.
        qCCritical(source_load_log)
            << "delivering the load of" << QString::fromStdString(path.string())
            << "failed:" << error.what();
    }
}

}  // namespace kelvara_ide::ui::workers
