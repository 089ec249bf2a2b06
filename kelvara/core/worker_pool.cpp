#include "kelvara/core/worker_pool.hpp"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara::core {

namespace {

// The first line of a small file, or nothing.
std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whole cores for `quota` out of every `period`, rounded up: a quota of 1.5
// cores keeps two workers busy part of the time rather than one all of it.
std::optional<unsigned> cores_of(std::optional<long long> quota, std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    const long long cores = (*quota + *period - 1) / *period;
    return static_cast<unsigned>(std::clamp<long long>(cores, 1, 1 << 20));
}

// The quota set in one group's folder, if any.
std::optional<unsigned> quota_in(const std::filesystem::path& folder, bool v2) {
    if (v2) {
        // "max 100000" is no limit; "150000 100000" is one and a half cores.
        const auto line = first_line(folder / "cpu.max");
        if (!line) return std::nullopt;
        const std::size_t blank = line->find(' ');
        if (blank == std::string::npos) return std::nullopt;
        return cores_of(number(std::string_view(*line).substr(0, blank)),
                        number(std::string_view(*line).substr(blank + 1)));
    }
    const auto quota = first_line(folder / "cpu.cfs_quota_us");
    const auto period = first_line(folder / "cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    return cores_of(number(*quota), number(*period));
}

}  // namespace

std::optional<unsigned> cgroup_cpu_quota(std::string_view groups,
                                         const std::filesystem::path& root) {
    std::optional<unsigned> tightest;
    const auto take = [&tightest](std::optional<unsigned> cores) {
        if (cores && (!tightest || *cores < *tightest)) tightest = cores;
    };
    // Each line is "id:controllers:path"; v2's has no controllers.
    while (!groups.empty()) {
        const std::size_t end = groups.find('\n');
        const std::string_view line = groups.substr(0, end);
        groups = end == std::string_view::npos ? std::string_view() : groups.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::filesystem::path path(line.substr(second + 1));
        std::vector<std::filesystem::path> mounts;
        bool v2 = false;
        if (controllers.empty()) {
            v2 = true;
            // The unified hierarchy alone, or beside v1 ones (hybrid): both
            // places are read, the tighter quota stands.
            mounts = {root, root / "unified"};
        } else {
            bool cpu = false;
            for (std::size_t from = 0; from <= controllers.size();) {
                const std::size_t comma = std::min(controllers.find(',', from), controllers.size());
                if (controllers.substr(from, comma - from) == "cpu") cpu = true;
                from = comma + 1;
            }
            if (!cpu) continue;
            mounts = {root / std::string(controllers), root / "cpu"};
        }
        for (const auto& mount : mounts) {
            std::error_code error;
            if (!std::filesystem::is_directory(mount, error)) continue;
            // The group and each of its ancestors up to the mount.
            for (std::filesystem::path at = path.relative_path();; at = at.parent_path()) {
                take(quota_in(mount / at, v2));
                if (at.empty()) break;
            }
        }
    }
    return tightest;
}

unsigned usable_cores() noexcept {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    // More workers than the cores the process may use only take turns on
    // them. A fixed set covers the first 1024 processors; on a machine with
    // more, the call fails and the machine's count stands in.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) cores = static_cast<unsigned>(count);
    }
    // A container limited to a share of the machine's time runs more
    // workers than that share only in turns.
    try {
        if (const auto groups =
                [] {
                    std::ifstream in("/proc/self/cgroup");
                    std::ostringstream text;
                    text << in.rdbuf();
                    return text.str();
                }();
            !groups.empty()) {
            if (const auto quota = cgroup_cpu_quota(groups, "/sys/fs/cgroup"))
                cores = std::min(cores == 0 ? *quota : cores, *quota);
        }
    } catch (...) {
        // Unreadable control groups leave the affinity's count.
    }
#endif
    return cores == 0 ? 1 : cores;
}

struct WorkerPool::State {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
    std::function<void()> on_start;

    void work() noexcept {
        if (on_start) {
            try {
                on_start();
            } catch (...) {
                // The thread works as it was started.
            }
        }
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [this] { return stopping || !tasks.empty(); });
                if (stopping) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (...) {
                // The task's own failure is its owner's business.
            }
        }
    }

    void stop() noexcept {
        {
            const std::lock_guard guard(lock);
            stopping = true;
            tasks.clear();
        }
        ready.notify_all();
        for (auto& thread : threads) thread.join();
    }
};

WorkerPool::WorkerPool(unsigned threads, std::function<void()> on_start)
    : state_(std::make_unique<State>()) {
    state_->on_start = std::move(on_start);
    const unsigned count = std::max(1U, threads);
    state_->threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            state_->threads.emplace_back([state = state_.get()] { state->work(); });
        } catch (const std::system_error&) {
            if (!state_->threads.empty()) break;  // fewer threads share the work
            throw;
        }
    }
}

WorkerPool::~WorkerPool() { state_->stop(); }

unsigned WorkerPool::size() const noexcept { return static_cast<unsigned>(state_->threads.size()); }

void WorkerPool::submit(std::function<void()> task) {
    {
        const std::lock_guard guard(state_->lock);
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

}  // namespace kelvara::core
