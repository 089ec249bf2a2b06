#pragma once
// Collects the messages of one Qt logging category while it is alive, so a
// test can check the exact warning lines a reader writes. Captures nest: the
// newest one collects, and the previous capture and message handler come back
// when it ends.
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <string>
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

    const std::vector<std::string>& lines() const noexcept { return lines_; }
    void clear() noexcept { lines_.clear(); }

  private:
    static QtLogCapture*& active() {
        static QtLogCapture* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtLogCapture* self = active();
        if (self == nullptr || context.category == nullptr) return;
        if (self->warnings_only_ && type != QtWarningMsg && type != QtCriticalMsg) return;
        if (self->category_.empty()) {
            self->lines_.push_back(std::string(context.category) + " | " + message.toStdString());
        } else if (self->category_ == context.category) {
            self->lines_.push_back(message.toStdString());
        }
    }

    std::string category_;
    bool warnings_only_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
    QtLogCapture* outer_ = nullptr;
};

}  // namespace kelvara_test
