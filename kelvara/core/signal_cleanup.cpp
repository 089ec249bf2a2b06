#include "kelvara/core/signal_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvara::core::signal_cleanup {

namespace {

// A slot's fields are written while it is claimed (state 1) and published by
// the store of state 2; the handler reads only published slots.
constexpr std::size_t SLOTS = 64;
constexpr std::size_t SLOT_PATH_BYTES = 4096;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
    Kind kind = Kind::file;
    pid_t group = 0;
    // The process that enlisted it: a child forked without exec inherits
    // the table but must not clean up what its parent still uses.
    pid_t owner = 0;
};

// The paths apart from the slots: the exit handler reads every slot's state
// on every exit, and with a path inside each slot those reads would fault in
// a page per slot; only a live slot's path is ever read.
std::array<Slot, SLOTS> slots;
std::array<std::array<char, SLOT_PATH_BYTES>, SLOTS> paths;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");

int enlist(Kind kind, std::string_view path, pid_t group) noexcept {
    if (path.size() >= SLOT_PATH_BYTES) return -1;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].kind = kind;
            slots[i].group = group;
            slots[i].owner = ::getpid();
            if (!path.empty()) std::memcpy(paths[i].data(), path.data(), path.size());
            paths[i][path.size()] = '\0';
            slots[i].state.store(2);
            return static_cast<int>(i);
        }
    }
    return -1;
}

constexpr std::size_t SIGNAL_COUNT = std::size(SIGNALS);
std::array<struct sigaction, SIGNAL_COUNT> previous_actions{};
std::atomic<bool> installed{false};
// Set while one thread runs the cleanup, so that a signal arriving on a
// second thread waits for it instead of ending the process half way.
std::atomic<int> cleaning{0};

// poll with nothing to watch: a pause that is async-signal-safe.
void nap_milliseconds(int milliseconds) noexcept { (void)::poll(nullptr, 0, milliseconds); }

// ---- removing a folder tree without allocating -------------------------------
//
// One getdents buffer, handed down the levels: each level first unlinks what
// is not a folder in the batch it read, remembers one sub-folder, and only
// then descends, rereading itself from the start afterwards. So the stack
// holds one name per level, and entries removed under an open listing never
// confuse it.

constexpr int MAX_DEPTH = 64;
constexpr long MAX_ROUNDS = 1L << 20;

bool remove_entry(int parent, const char* name, char* buffer, std::size_t size, int depth) noexcept;

bool is_dot_or_dot_dot(const char* name) noexcept {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool empty_folder(int fd, char* buffer, std::size_t size, int depth) noexcept {
    for (long round = 0; round < MAX_ROUNDS; ++round) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return false;
        const ssize_t got = ::getdents64(fd, buffer, size);
        if (got < 0) return false;
        bool any = false;
        bool removed = false;
        std::array<char, 256> folder{};
        for (ssize_t at = 0; at < got;) {
            struct dirent64 entry_head {};
            std::memcpy(&entry_head, buffer + at, offsetof(struct dirent64, d_name));
            const char* name = buffer + at + offsetof(struct dirent64, d_name);
            at += entry_head.d_reclen;
            if (entry_head.d_reclen == 0) return false;
            if (is_dot_or_dot_dot(name)) continue;
            any = true;
            if (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) {
                removed = true;
                continue;
            }
            const std::size_t length = ::strnlen(name, folder.size());
            if ((errno == EISDIR || errno == EPERM) && folder[0] == '\0' &&
                length < folder.size()) {
                std::memcpy(folder.data(), name, length + 1);
            }
        }
        if (!any) return true;
        if (folder[0] != '\0' && remove_entry(fd, folder.data(), buffer, size, depth + 1)) {
            removed = true;
        }
        if (!removed) return false;
    }
    return false;
}

bool remove_entry(int parent, const char* name, char* buffer, std::size_t size,
                  int depth) noexcept {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if ((errno != EISDIR && errno != EPERM) || depth > MAX_DEPTH) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool emptied = empty_folder(fd, buffer, size, depth);
    ::close(fd);
    return emptied && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// ---- the handler ----------------------------------------------------------------

bool ours(const Slot& slot, Kind kind, pid_t self) noexcept {
    return slot.state.load() == 2 && slot.kind == kind && slot.owner == self;
}

// The groups die first, so that nothing writes into a folder being removed.
void clean_up() noexcept {
    const pid_t self = ::getpid();
    for (Slot& slot : slots) {
        if (ours(slot, Kind::process_group, self)) {
            ::kill(-slot.group, SIGKILL);
        }
    }
    // A leader that has died is a zombie until reaped: waited for without
    // reaping, at most about a second in all.
    for (int tick = 0; tick < 200; ++tick) {
        bool waiting = false;
        for (Slot& slot : slots) {
            if (!ours(slot, Kind::process_group, self)) continue;
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(slot.group), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == 0) {
                waiting = true;
            }
        }
        if (!waiting) break;
        nap_milliseconds(5);
    }
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (!ours(slots[i], Kind::folder, self)) continue;
        // A killed program may still finish a file it was creating.
        for (int attempt = 0; attempt < 20 && !remove_tree(paths[i].data()); ++attempt) {
            nap_milliseconds(10);
        }
    }
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (ours(slots[i], Kind::file, self)) ::unlink(paths[i].data());
    }
}

// An exit while a conversion or a write is still under way in another
// thread (the studio closed mid-import) ends those the same way.
extern "C" void on_exit_cleanup() {
    int expected = 0;
    if (cleaning.compare_exchange_strong(expected, 1)) {
        clean_up();
        cleaning.store(0);
    }
}

extern "C" void on_cleanup_signal(int signal_number) {
    const int saved_errno = errno;
    int expected = 0;
    if (cleaning.compare_exchange_strong(expected, 1)) {
        clean_up();
        cleaning.store(0);
    } else {
        for (int tick = 0; tick < 500 && cleaning.load() != 0; ++tick) nap_milliseconds(10);
    }
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        if (SIGNALS[i] == signal_number) ::sigaction(signal_number, &previous_actions[i], nullptr);
    }
    errno = saved_errno;
    // Blocked until this handler returns; then the earlier disposition acts.
    ::raise(signal_number);
}

}  // namespace

int enlist_file(std::string_view path) noexcept { return enlist(Kind::file, path, 0); }

int enlist_folder(std::string_view path) noexcept { return enlist(Kind::folder, path, 0); }

int enlist_process_group(pid_t group) noexcept {
    return group > 0 ? enlist(Kind::process_group, {}, group) : -1;
}

void release(int slot) noexcept {
    if (slot < 0 || static_cast<std::size_t>(slot) >= SLOTS) return;
    slots[static_cast<std::size_t>(slot)].state.store(0);
}

void install() {
    if (installed.exchange(true)) return;
    std::atexit(on_exit_cleanup);
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    // The other signals wait while one cleans up.
    sigemptyset(&action.sa_mask);
    for (const int signal_number : SIGNALS) sigaddset(&action.sa_mask, signal_number);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction current {};
        ::sigaction(SIGNALS[i], nullptr, &current);
        // A signal the program ignores stays ignored: it ends nothing.
        if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
        ::sigaction(SIGNALS[i], &action, &previous_actions[i]);
    }
}

std::size_t live(Kind kind) noexcept {
    std::size_t count = 0;
    for (const Slot& slot : slots) {
        if (slot.state.load() == 2 && slot.kind == kind) ++count;
    }
    return count;
}

bool remove_tree(const char* path) noexcept {
    alignas(struct dirent64) std::array<char, 4096> buffer{};
    return remove_entry(AT_FDCWD, path, buffer.data(), buffer.size(), 0);
}

}  // namespace kelvara::core::signal_cleanup
