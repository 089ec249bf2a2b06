#include "swap.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "deletes.hpp"
#include "journal.hpp"
#include "log.hpp"
#include "text.hpp"

namespace kelvara_updater {
namespace fs = std::filesystem;
namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now and reports the failure (a deferred write error shows here).
    int close_checked() {
        const int f = std::exchange(fd, -1);
        return (f >= 0 && ::close(f) != 0) ? errno : 0;
    }
};

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void update(const char* data, std::size_t n) {
        if (EVP_DigestUpdate(ctx_.get(), data, n) != 1)
            throw std::runtime_error("SHA-256 update failed");
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &n) != 1)
            throw std::runtime_error("SHA-256 final failed");
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < n; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

ssize_t read_some(int fd, char* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

void write_all(int fd, const char* data, std::size_t n, const fs::path& path) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw_os_error(errno, path);
        data += put;
        n -= static_cast<std::size_t>(put);
    }
}

// Renames within one folder, refusing to replace an existing name.
void rename_noreplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) throw_os_error(err, from, to);
    // A file system without the flag: a hard link fails on an existing name
    // just the same, and the old name goes once the new one stands.
    if (::link(from.c_str(), to.c_str()) != 0) throw_os_error(errno, from, to);
    if (::unlink(from.c_str()) != 0) throw_os_error(errno, from);
}

// Puts `from` in the place of the existing `to` in one step, so that `to`
// never goes missing (a kill between two renames would leave a program
// that cannot start): the two names are exchanged and the old file, now
// under `from`, is removed. The caller holds a backup of `to` already.
void replace_atomically(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        if (::unlink(from.c_str()) != 0 && errno != ENOENT) throw_os_error(errno, from);
        return;
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) throw_os_error(err, from, to);
    if (::rename(from.c_str(), to.c_str()) != 0) throw_os_error(errno, from, to);
}

void make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw_os_error(ec.value(), dir);
}

// Makes completed renames in a folder durable; best effort.
void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies `src` into a freshly created `staged` and returns the SHA-256 of the
// bytes written, which are synced before the file is closed. An earlier
// staging file (or a link planted under that name) is removed first, and the
// new file is created exclusively without following links.
std::string copy_and_digest(const fs::path& src, const fs::path& staged, mode_t mode) {
    Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw_os_error(errno, src);
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) throw_os_error(errno, staged);
    Fd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) throw_os_error(errno, staged);
    Sha256 hash;
    std::vector<char> buffer(HASH_CHUNK);
    for (;;) {
        const ssize_t got = read_some(in.fd, buffer.data(), buffer.size());
        if (got < 0) throw_os_error(errno, src);
        if (got == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
        write_all(out.fd, buffer.data(), static_cast<std::size_t>(got), staged);
    }
    if (::fsync(out.fd) != 0) throw_os_error(errno, staged);
    if (const int err = out.close_checked()) throw_os_error(err, staged);
    return hash.hex();
}

// The permissions the new file gets: those of the file it replaces, else
// the cached file's (so an executable stays executable), never more than
// rwxr-xr-x.
mode_t staged_mode(const fs::path& dest, const fs::path& src) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0755;
    if (::stat(src.c_str(), &st) == 0) return (st.st_mode & 0755) | 0644;
    return 0644;
}

bool regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

struct Staged {
    QueuedSwap entry;
    fs::path dest;
    fs::path staged;
};

struct Backup {
    fs::path dest;
    std::optional<fs::path> backup;
};

fs::path with_suffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

void discard_staged(const std::vector<Staged>& items) {
    for (const Staged& item : items) ::unlink(item.staged.c_str());
}

// True when every entry was put back.
bool rollback(const std::vector<Backup>& done) {
    bool whole = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        try {
            if (it->backup) {
                if (!lexists(*it->backup)) continue;
                if (lexists(it->dest)) {
                    replace_atomically(*it->backup, it->dest);
                } else {
                    rename_noreplace(*it->backup, it->dest);
                }
            } else if (lexists(it->dest)) {
                remove_file(it->dest);
            }
            stop_point();
        } catch (const OsError& e) {
            whole = false;
            log(Level::warning, "rollback failed for " + it->dest.string() + ": " + e.what());
        }
    }
    return whole;
}

// After a rollback: the journal goes once every entry is back; otherwise it
// stays, so that the next run restores what this one could not.
void end_journal_after_rollback(const fs::path& journal, bool whole) {
    if (!whole) return;
    try {
        remove_journal(journal);
    } catch (const OsError& e) {
        log(Level::warning, std::string("could not remove the swap journal: ") + e.what());
    }
}

void sync_dirs_of(const std::vector<fs::path>& dests) {
    std::set<fs::path> dirs;
    for (const fs::path& dest : dests) dirs.insert(dest.parent_path());
    for (const fs::path& dir : dirs) sync_dir(dir);
}

SwapResult failure(std::string reason) {
    SwapResult result;
    result.reason = std::move(reason);
    return result;
}

// Once every destination holds its new bytes: the journal says so, so that
// a later recovery only finishes, and the backups go.
void finish_after_commit(const fs::path& journal, Journal record,
                         const std::vector<fs::path>& dests) {
    record.phase = JournalPhase::committed;
    try {
        write_journal(journal, record);
        stop_point();
    } catch (const OsError& e) {
        // The journal still says "commit"; with every new file in place a
        // recovery finishes all the same.
        log(Level::warning, std::string("could not update the swap journal: ") + e.what());
    }
    for (const fs::path& dest : dests) {
        const fs::path backup = with_suffix(dest, ".bak");
        if (lexists(backup) && ::unlink(backup.c_str()) == 0) stop_point();
    }
}

// The run has nothing more to change: the journal goes.
void end_journal(const fs::path& journal) {
    try {
        remove_journal(journal);
        stop_point();
    } catch (const OsError& e) {
        log(Level::warning, std::string("could not remove the swap journal: ") + e.what());
    }
}

long long stop_at_step() {
    const char* text = std::getenv("KELVARA_UPDATER_TEST_STOP_AT");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    return (end != nullptr && *end == '\0' && n > 0) ? n : 0;
}

}  // namespace

void stop_point() {
    static const long long stop_at = stop_at_step();
    static long long reached = 0;
    if (stop_at == 0) return;
    if (++reached == stop_at) ::raise(SIGKILL);
}

bool lexists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) throw_os_error(errno, path);
}

std::string sha256_file(const fs::path& path) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw_os_error(errno, path);
    Sha256 hash;
    std::vector<char> buffer(HASH_CHUNK);
    for (;;) {
        const ssize_t got = read_some(in.fd, buffer.data(), buffer.size());
        if (got < 0) throw_os_error(errno, path);
        if (got == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return hash.hex();
}

bool is_safe_dest(const fs::path& portable_dir, const std::string& rel) noexcept {
    try {
        if (rel.empty()) return false;
        if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
            return false;
        std::size_t start = 0;
        while (start <= rel.size()) {
            std::size_t end = rel.find('/', start);
            if (end == std::string::npos) end = rel.size();
            if (rel.compare(start, end - start, "..") == 0) return false;
            start = end + 1;
        }
        std::error_code ec;
        const fs::path base = fs::weakly_canonical(fs::absolute(portable_dir, ec), ec);
        if (ec) return false;
        const fs::path target = fs::weakly_canonical(fs::absolute(portable_dir / rel, ec), ec);
        if (ec) return false;
        std::vector<fs::path> base_parts;
        std::vector<fs::path> target_parts;
        for (const fs::path& p : base)
            if (!p.empty() && p != ".") base_parts.push_back(p);
        for (const fs::path& p : target)
            if (!p.empty() && p != ".") target_parts.push_back(p);
        if (target_parts.size() <= base_parts.size()) return false;
        for (std::size_t i = 0; i < base_parts.size(); ++i)
            if (base_parts[i] != target_parts[i]) return false;
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<Pending> read_pending(const fs::path& path) noexcept {
    try {
        std::string text;
        if (!read_file(path, text)) return std::nullopt;
        if (text.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(text)) return std::nullopt;
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return std::nullopt;

        if (const auto it = doc.find("schema_version"); it != doc.end()) {
            long long schema = 0;
            bool integral = true;
            if (it->is_boolean())
                schema = it->get<bool>() ? 1 : 0;
            else if (it->is_number_unsigned())
                schema = it->get<std::uint64_t>() > 1
                             ? 2
                             : static_cast<long long>(it->get<std::uint64_t>());
            else if (it->is_number_integer())
                schema = it->get<long long>();
            else
                integral = false;
            if (integral && schema > KNOWN_SCHEMA_VERSION) return std::nullopt;
        }

        Pending pending;
        const auto version = doc.find("version");
        if (version == doc.end() || !version->is_string()) return std::nullopt;
        pending.version = version->get<std::string>();
        if (pending.version.empty()) return std::nullopt;

        if (const auto swap = doc.find("swap"); swap != doc.end()) {
            if (!swap->is_array()) return std::nullopt;
            for (const auto& item : *swap) {
                if (!item.is_object()) return std::nullopt;
                const auto sha = item.find("src_sha");
                const auto dest = item.find("dest");
                if (sha == item.end() || dest == item.end() || !sha->is_string() ||
                    !dest->is_string())
                    return std::nullopt;
                QueuedSwap entry{sha->get<std::string>(), dest->get<std::string>()};
                if (entry.dest.empty() || !is_hex_digest(entry.src_sha)) return std::nullopt;
                pending.swap.push_back(std::move(entry));
            }
        }
        if (const auto del = doc.find("delete"); del != doc.end() && del->is_array()) {
            for (const auto& item : *del)
                if (item.is_string() && !item.get<std::string>().empty())
                    pending.deletes.push_back(item.get<std::string>());
        }
        if (const auto launch = doc.find("then_launch"); launch != doc.end())
            pending.then_launch = launch->is_boolean() ? launch->get<bool>() : true;
        return pending;
    } catch (...) {
        return std::nullopt;
    }
}

SwapResult apply_pending(const fs::path& pending_path) {
    const std::optional<Pending> pending = read_pending(pending_path);
    if (!pending) return failure("no valid pending file");

    const fs::path updates_dir =
        pending_path.parent_path().empty() ? fs::path(".") : pending_path.parent_path();
    // A queue named relative to the working folder may leave these empty;
    // they then mean the working folder itself.
    const fs::path portable_dir =
        updates_dir.parent_path().empty() ? fs::path(".") : updates_dir.parent_path();
    const fs::path cache_dir = updates_dir / "cache";
    std::vector<Staged> staged_items;
    std::vector<Backup> done;
    std::vector<std::string> swapped;

    // Pass 1: stage and verify; no installed file is touched.
    for (const QueuedSwap& entry : pending->swap) {
        if (!is_safe_dest(portable_dir, entry.dest)) {
            discard_staged(staged_items);
            return failure("unsafe dest path: " + quote_literal(entry.dest));
        }
        const std::string cache_name = entry.src_sha + ".bin";
        const fs::path src = cache_dir / cache_name;
        if (!regular_file_at(src)) {
            discard_staged(staged_items);
            return failure("cache miss: " + cache_name);
        }
        const fs::path dest = portable_dir / entry.dest;
        const fs::path staged = with_suffix(dest, ".new");
        std::string digest;
        try {
            make_dirs(dest.parent_path());
            digest = copy_and_digest(src, staged, staged_mode(dest, src));
        } catch (const OsError& e) {
            log(Level::warning, "staging failed for " + entry.dest + ": " + e.what());
            staged_items.push_back({entry, dest, staged});
            discard_staged(staged_items);
            return failure("staging failed: " + entry.dest + ": " + e.what());
        }
        staged_items.push_back({entry, dest, staged});
        if (digest != lower(entry.src_sha)) {
            discard_staged(staged_items);
            return failure("hash mismatch for " + entry.dest);
        }
    }

    // Between the passes, before any installed file is touched: the journal.
    const fs::path journal = journal_path(updates_dir);
    Journal record{.version = pending->version, .phase = JournalPhase::commit, .entries = {}};
    for (const Staged& item : staged_items)
        record.entries.push_back({.src_sha = item.entry.src_sha,
                                  .dest = item.entry.dest,
                                  .existed = lexists(item.dest)});
    try {
        write_journal(journal, record);
    } catch (const OsError& e) {
        log(Level::warning, std::string("could not write the swap journal: ") + e.what());
        discard_staged(staged_items);
        return failure(std::string("swap failed: ") + e.what());
    }
    stop_point();

    // Pass 2: commit by renames, every move aside entered in the ledger.
    for (std::size_t index = 0; index < staged_items.size(); ++index) {
        const Staged& item = staged_items[index];
        try {
            if (sha256_file(item.staged) != lower(item.entry.src_sha)) {
                log(Level::warning, "staged bytes changed before commit for " + item.entry.dest);
                end_journal_after_rollback(journal, rollback(done));
                discard_staged(staged_items);
                return failure("staged hash mismatch for " + item.entry.dest);
            }
            // A folder swapped for a link since pass 1 must not carry the
            // new file outside the program folder.
            if (!is_safe_dest(portable_dir, item.entry.dest)) {
                end_journal_after_rollback(journal, rollback(done));
                discard_staged(staged_items);
                return failure("unsafe dest path: " + quote_literal(item.entry.dest));
            }
            // The backup is a second name of the installed file, so the
            // target stays in place until the new bytes replace it in one
            // step: a run killed at any moment leaves a program that starts.
            std::optional<fs::path> backup;
            const bool installed = lexists(item.dest);
            if (installed) {
                backup = with_suffix(item.dest, ".bak");
                if (lexists(*backup)) remove_file(*backup);
            }
            // From here on a backup of this entry is this run's own, which
            // a recovery may put back; the journal says so first.
            record.entries[index].started = true;
            write_journal(journal, record);
            stop_point();
            if (installed) {
                if (::link(item.dest.c_str(), backup->c_str()) != 0) {
                    throw_os_error(errno, item.dest, *backup);
                }
                stop_point();
            }
            done.push_back({item.dest, backup});
            if (backup) {
                replace_atomically(item.staged, item.dest);
            } else {
                rename_noreplace(item.staged, item.dest);
            }
            stop_point();
            swapped.push_back(item.entry.dest);
        } catch (const OsError& e) {
            log(Level::warning, "swap failed for " + item.entry.dest + ": " + e.what());
            end_journal_after_rollback(journal, rollback(done));
            discard_staged(staged_items);
            return failure("swap failed: " + item.entry.dest + ": " + e.what());
        }
    }
    std::vector<fs::path> dests;
    for (const Staged& item : staged_items) dests.push_back(item.dest);
    sync_dirs_of(dests);
    finish_after_commit(journal, record, dests);

    SwapResult result;
    result.ok = true;
    result.swapped = std::move(swapped);
    result.deleted = apply_deletes(portable_dir, pending->deletes);
    result.then_launch = pending->then_launch;
    end_journal(journal);
    return result;
}

Recovery recover_interrupted_swap(const fs::path& pending_path) {
    const fs::path updates_dir =
        pending_path.parent_path().empty() ? fs::path(".") : pending_path.parent_path();
    const fs::path portable_dir =
        updates_dir.parent_path().empty() ? fs::path(".") : updates_dir.parent_path();
    const fs::path journal = journal_path(updates_dir);
    JournalRead read = read_journal(journal);
    Recovery out;
    if (read.state == JournalState::absent) return out;
    out.outcome = RecoveryOutcome::failed;
    if (read.state == JournalState::invalid) {
        out.reason = "the swap journal " + journal.string() + " cannot be read";
        return out;
    }
    Journal& record = read.journal;

    struct Item {
        JournalEntry entry;
        fs::path dest;
        fs::path staged;
        fs::path backup;
        bool dest_new = false;
        bool staged_new = false;
    };
    const auto holds = [](const fs::path& path, const std::string& sha) {
        try {
            return regular_file_at(path) && sha256_file(path) == lower(sha);
        } catch (const OsError&) {
            return false;
        }
    };
    std::vector<Item> items;
    bool forward = record.phase == JournalPhase::committed;
    bool all_reachable = true;
    for (const JournalEntry& entry : record.entries) {
        if (!is_safe_dest(portable_dir, entry.dest)) {
            out.reason = "unsafe dest path in the swap journal: " + quote_literal(entry.dest);
            return out;
        }
        Item item{.entry = entry,
                  .dest = portable_dir / entry.dest,
                  .staged = with_suffix(portable_dir / entry.dest, ".new"),
                  .backup = with_suffix(portable_dir / entry.dest, ".bak")};
        item.dest_new = holds(item.dest, entry.src_sha);
        item.staged_new = !item.dest_new && holds(item.staged, entry.src_sha);
        if (!item.dest_new && !item.staged_new) {
            all_reachable = false;
            if (out.reason.empty())
                out.reason = "the new bytes of " + entry.dest + " are no longer at hand";
        }
        items.push_back(std::move(item));
    }
    forward = forward || all_reachable;
    std::vector<fs::path> dests;
    for (const Item& item : items) dests.push_back(item.dest);

    if (forward) {
        for (const Item& item : items) {
            if (item.dest_new) continue;
            if (!item.staged_new) {
                // Only after the commit: a destination changed since then
                // by someone else is left as it is.
                log(Level::warning, "interrupted swap: " + item.entry.dest +
                                        " no longer holds its new bytes; left as it is");
                continue;
            }
            try {
                if (lexists(item.dest)) {
                    replace_atomically(item.staged, item.dest);
                } else {
                    rename_noreplace(item.staged, item.dest);
                }
                stop_point();
            } catch (const OsError& e) {
                out.reason = "finishing failed: " + item.entry.dest + ": " + e.what();
                log(Level::warning, "finishing the interrupted swap failed for " + item.entry.dest +
                                        ": " + e.what());
                return out;
            }
        }
        sync_dirs_of(dests);
        finish_after_commit(journal, record, dests);
        // A staging file that an exchange left holding the old bytes.
        for (const Item& item : items) {
            if (lexists(item.staged)) ::unlink(item.staged.c_str());
        }
        const std::optional<Pending> pending = read_pending(pending_path);
        out.result.ok = true;
        for (const Item& item : items) out.result.swapped.push_back(item.entry.dest);
        if (pending) {
            out.result.deleted = apply_deletes(portable_dir, pending->deletes);
            out.result.then_launch = pending->then_launch;
        }
        end_journal(journal);
        out.outcome = RecoveryOutcome::finished;
        out.reason.clear();
        log(Level::info, "interrupted swap to " + record.version + " finished");
        return out;
    }

    // Back: only entries the journal calls started were touched, and their
    // backups are this swap's own, holding the old bytes.
    bool whole = true;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (!it->entry.started) continue;
        try {
            if (it->entry.existed) {
                if (lexists(it->backup)) {
                    if (lexists(it->dest)) {
                        replace_atomically(it->backup, it->dest);
                    } else {
                        rename_noreplace(it->backup, it->dest);
                    }
                    stop_point();
                }
            } else if (it->dest_new) {
                remove_file(it->dest);
                stop_point();
            }
        } catch (const OsError& e) {
            whole = false;
            log(Level::warning, "rollback failed for " + it->dest.string() + ": " + e.what());
        }
    }
    for (const Item& item : items) ::unlink(item.staged.c_str());
    sync_dirs_of(dests);
    if (!whole) {
        out.reason = "the old files could not all be put back";
        return out;
    }
    end_journal_after_rollback(journal, true);
    out.outcome = RecoveryOutcome::rolled_back;
    log(Level::warning, "interrupted swap to " + record.version + " rolled back: " + out.reason);
    return out;
}

}  // namespace kelvara_updater
