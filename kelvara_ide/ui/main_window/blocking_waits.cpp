#include "kelvara_ide/ui/main_window/blocking_waits.hpp"

#include <QEventLoop>

namespace kelvara_ide::ui::main_window {

QEventLoop* BlockingWaits::innermost() const noexcept { return loop_.data(); }

void BlockingWaits::end_innermost() {
    if (in_wait_ && loop_ != nullptr) loop_->quit();
}

BlockingWaits::Scope::Scope(BlockingWaits* waits, QEventLoop* loop) : waits_(waits) {
    if (waits == nullptr) return;
    saved_in_wait_ = waits->in_wait_;
    saved_loop_ = waits->loop_;
    waits->in_wait_ = true;
    waits->loop_ = loop;
}

BlockingWaits::Scope::~Scope() {
    if (waits_ == nullptr) return;
    waits_->in_wait_ = saved_in_wait_;
    waits_->loop_ = saved_loop_;
}

}  // namespace kelvara_ide::ui::main_window
