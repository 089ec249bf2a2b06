#pragma once
// Collects the messages of one Qt logging category while it is alive, so a
// test can check the exact warning lines a reader writes. Captures nest: the
// newest one collects, and the previous capture and message handler come back
// when it ends. Messages may come on any thread; a test can wait for a line.
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara_test {

class QtLogCapture {
  public:
    // `category` is the full category name, as "kelvara_ide.domain.project";
    // the empty name collects every category, each line as
    // "<category> | <message>".
    // With `warnings_only`, debug and info messages are not collected.
    explicit QtLogCapture(std::string category, bool warnings_only = false)
        : category_(std::move(category)), warnings_only_(warnings_only) {
        outer_ = active();
        active() = this;
        previous_ = qInstallMessageHandler(&QtLogCapture::handle);
    }
    ~QtLogCapture() {
        qInstallMessageHandler(previous_);
        active() = outer_;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    // Read once the threads that log have finished; wait_for_line while they run.
    const std::vector<std::string>& lines() const noexcept { return lines_; }
    void clear() {
        const std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // Whether a line starting with `prefix` was collected within `limit`.
    bool wait_for_line(std::string_view prefix, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return collected_.wait_for(lock, limit, [&] {
            for (const std::string& line : lines_) {
                if (line.starts_with(prefix)) return true;
            }
            return false;
        });
    }

  private:
    static QtLogCapture*& active() {
        static QtLogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtLogCapture* self = active();
        if (self == nullptr || context.category == nullptr) return;
        if (self->warnings_only_ && type != QtWarningMsg && type != QtCriticalMsg) return;
        std::string line;
        if (self->category_.empty()) {
            line = std::string(context.category) + " | " + message.toStdString();
        } else if (self->category_ == context.category) {
            line = message.toStdString();
        } else {
            return;
        }
        {
            const std::lock_guard lock(self->mutex_);
            self->lines_.push_back(std::move(line));
        }
        self->collected_.notify_all();
    }

    std::string category_;
    bool warnings_only_;
    mutable std::mutex mutex_;
    std::condition_variable collected_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
    QtLogCapture* outer_ = nullptr;
};

}  // namespace kelvara_test
