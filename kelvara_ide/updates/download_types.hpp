#pragma once
// What the update download speaks, shared by the applier and the file
// downloader: the failure kinds, the byte progress callback and the
// thread-safe cancel event.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara_ide::updates {

// The download client's base failure, with its kinds (virtual bases, so a
// failure can carry its cause).
class DownloadError : public virtual kelvara::core::Error {
  public:
    explicit DownloadError(std::string message) : kelvara::core::Error(std::move(message)) {}

  protected:
    DownloadError() : kelvara::core::Error(std::string()) {}
};
#define KELVARA_IDE_DOWNLOAD_ERROR(Name)                                                 \
    class Name : public virtual DownloadError {                                          \
      public:                                                                            \
        explicit Name(std::string message) : kelvara::core::Error(std::move(message)) {} \
                                                                                         \
      protected:                                                                         \
        Name() : kelvara::core::Error(std::string()) {}                                  \
    }
// The caller's cancel event was seen.
KELVARA_IDE_DOWNLOAD_ERROR(DownloadCancelled);
// The received bytes do not have the manifest's digest.
KELVARA_IDE_DOWNLOAD_ERROR(HashMismatchError);
// The whole operation's time budget ran out.
KELVARA_IDE_DOWNLOAD_ERROR(DownloadTimeout);
#undef KELVARA_IDE_DOWNLOAD_ERROR

// Bytes of the current file: done so far and the declared total (0: none).
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// Set on one thread (the GUI's), tested on another (the worker's) without a
// lock; it only ever goes from clear to set. A timed wait ends as soon as it
// is set.
class CancelEvent {
  public:
    void set() noexcept {
        flag_.store(true, std::memory_order_release);
        const std::lock_guard<std::mutex> lock(mutex_);
        woken_.notify_all();
    }
    bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }
    // Waits at most `span`; true when the event is (or becomes) set.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> span) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return woken_.wait_for(lock, span, [this] { return is_set(); });
    }
    // The flag itself, for an HTTP exchange to stop on.
    const std::atomic<bool>& flag() const noexcept { return flag_; }

  private:
    std::atomic<bool> flag_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable woken_;
};

}  // namespace kelvara_ide::updates
