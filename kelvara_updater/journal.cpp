#include "journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "text.hpp"

namespace kelvara_updater {
namespace fs = std::filesystem;
namespace {

const char* phase_word(JournalPhase phase) {
    return phase == JournalPhase::committed ? "committed" : "commit";
}

void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw_os_error(errno, dir);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw_os_error(err, dir);
}

fs::path folder_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

}  // namespace

fs::path journal_path(const fs::path& updates_dir) { return updates_dir / JOURNAL_FILENAME; }

void write_journal(const fs::path& path, const Journal& journal) {
    nlohmann::ordered_json doc;
    doc["schema_version"] = JOURNAL_SCHEMA_VERSION;
    doc["version"] = journal.version;
    doc["phase"] = phase_word(journal.phase);
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const JournalEntry& e : journal.entries)
        entries.push_back({{"dest", e.dest},
                           {"src_sha", e.src_sha},
                           {"existed", e.existed},
                           {"started", e.started}});
    doc["entries"] = std::move(entries);
    const std::string text = doc.dump(2);

    fs::path temp = path;
    temp += ".tmp";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw_os_error(errno, temp);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw_os_error(err, temp);
        }
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw_os_error(err, temp);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw_os_error(err, temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw_os_error(err, temp, path);
    }
    sync_folder(folder_of(path));
}

JournalRead read_journal(const fs::path& path) noexcept {
    JournalRead out;
    try {
        std::string text;
        int error = 0;
        if (!read_file(path, text, &error)) {
            out.state = error == ENOENT ? JournalState::absent : JournalState::invalid;
            return out;
        }
        out.state = JournalState::invalid;
        if (!is_valid_utf8(text)) return out;
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return out;
        const auto schema = doc.find("schema_version");
        if (schema == doc.end() || !schema->is_number_integer() ||
            schema->get<long long>() != JOURNAL_SCHEMA_VERSION)
            return out;
        const auto version = doc.find("version");
        const auto phase = doc.find("phase");
        const auto entries = doc.find("entries");
        if (version == doc.end() || !version->is_string() || phase == doc.end() ||
            !phase->is_string() || entries == doc.end() || !entries->is_array())
            return out;
        Journal journal;
        journal.version = version->get<std::string>();
        const std::string word = phase->get<std::string>();
        if (word == "commit") {
            journal.phase = JournalPhase::commit;
        } else if (word == "committed") {
            journal.phase = JournalPhase::committed;
        } else {
            return out;
        }
        for (const auto& item : *entries) {
            if (!item.is_object()) return out;
            const auto dest = item.find("dest");
            const auto sha = item.find("src_sha");
            const auto existed = item.find("existed");
            const auto started = item.find("started");
            if (dest == item.end() || !dest->is_string() || sha == item.end() ||
                !sha->is_string() || existed == item.end() || !existed->is_boolean() ||
                started == item.end() || !started->is_boolean())
                return out;
            journal.entries.push_back({.src_sha = sha->get<std::string>(),
                                       .dest = dest->get<std::string>(),
                                       .existed = existed->get<bool>(),
                                       .started = started->get<bool>()});
        }
        out.journal = std::move(journal);
        out.state = JournalState::valid;
        return out;
    } catch (...) {
        out.state = JournalState::invalid;
        return out;
    }
}

void remove_journal(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return;
        throw_os_error(errno, path);
    }
    sync_folder(folder_of(path));
}

}  // namespace kelvara_updater
