#include "kelvara_ide/llm/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "kelvara/core/json_text.hpp"
#include "kelvara_ide/core/user_paths.hpp"

#ifdef _WIN32
// windows.h must come first.
#include <windows.h>
// clang-format off
#include <dpapi.h>
// clang-format on

#include "kelvara/core/digest.hpp"
#include "kelvara/core/text.hpp"
#endif

extern char** environ;

Q_LOGGING_CATEGORY(secret_log, "kelvara_ide.llm.secret")

namespace kelvara_ide::llm {
namespace {

namespace fs = std::filesystem;

// A key file is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t MAX_SECRET_FILE_BYTES = 64 * 1024;

void warn(const std::string& message) {
    qCWarning(secret_log).noquote() << QString::fromStdString(message);
}
void debug(const std::string& message) {
    qCDebug(secret_log).noquote() << QString::fromStdString(message);
}
void inform(const std::string& message) {
    qCInfo(secret_log).noquote() << QString::fromStdString(message);
}

Environment process_environment() {
    Environment out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        out.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return out;
}

fs::path home() { return fs::path(core::home_folder().value_or(".")); }

std::string value_of(const Environment& environment, const char* name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
}

#ifdef _WIN32
std::optional<std::string> dpapi_call(bool protect, const std::string& input) {
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{0, nullptr};
    const BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out);
    if (!ok) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

std::optional<std::string> dpapi_protect(std::string_view key) {
    try {
        const auto bytes = dpapi_call(true, std::string(key));
        if (!bytes) return std::nullopt;
        return kelvara::core::base64_encode(*bytes);
    } catch (const std::exception& error) {
        warn(std::string("DPAPI protect failed; falling back to plaintext: ") + error.what());
        return std::nullopt;
    }
}

std::optional<std::string> dpapi_unprotect(const std::string& text) {
    try {
        const auto bytes = dpapi_call(false, kelvara::core::base64_decode_lenient(text));
        if (!bytes) return std::nullopt;
        if (!kelvara::core::is_valid_utf8(*bytes)) {
            warn("DPAPI unprotect failed: the key is not UTF-8");
            return std::nullopt;
        }
        return bytes;
    } catch (const std::exception& error) {
        warn(std::string("DPAPI unprotect failed: ") + error.what());
        return std::nullopt;
    }
}
#else
// No data protection on this system: the file's permissions protect it.
std::optional<std::string> dpapi_protect(std::string_view) { return std::nullopt; }
std::optional<std::string> dpapi_unprotect(const std::string&) { return std::nullopt; }
#endif

// {"<member>": "<value>"}: compact, no line feed, non-ASCII as itself.
std::string file_text(std::string_view member, std::string_view value) {
    const nlohmann::json text = std::string(value);
    return "{\"" + std::string(member) +
           "\": " + text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t done = ::write(fd, data.data(), data.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

std::string system_text(int error) { return std::generic_category().message(error); }

}  // namespace

namespace detail {

fs::path windows_secret_dir(const Environment& environment, const fs::path& home_folder) {
    std::string base = value_of(environment, "APPDATA");
    if (base.empty()) base = value_of(environment, "LOCALAPPDATA");
    const fs::path root = base.empty() ? home_folder / "AppData" / "Roaming" : fs::path(base);
    return root / std::string(WINDOWS_SECRET_DIR_NAME);
}

fs::path posix_secret_dir(const Environment& environment, const fs::path& home_folder) {
    const std::string configured = value_of(environment, "XDG_CONFIG_HOME");
    // The XDG rules: a relative value is invalid and ignored.
    const fs::path root = !configured.empty() && fs::path(configured).is_absolute()
                              ? fs::path(configured)
                              : home_folder / ".config";
    return root / std::string(POSIX_SECRET_DIR_NAME);
}

}  // namespace detail

fs::path default_secret_dir() {
#ifdef _WIN32
    return detail::windows_secret_dir(process_environment(), home());
#else
    return detail::posix_secret_dir(process_environment(), home());
#endif
}

fs::path default_secret_path() { return default_secret_dir() / std::string(SECRET_FILENAME); }

LLMSecretStore::LLMSecretStore(std::optional<fs::path> path)
    : path_(path ? std::move(*path) : default_secret_path()) {}

std::string LLMSecretStore::load_key() const {
    std::string text;
    try {
        std::error_code error;
        const auto status = fs::status(path_, error);
        if (fs::exists(status) && fs::is_regular_file(status) &&
            fs::file_size(path_, error) > MAX_SECRET_FILE_BYTES) {
            warn("failed to read LLM secret " + path_.string() + ": the file is too large");
            return {};
        }
#ifndef _WIN32
        // A key file others can read (copied in by hand, or kept from an old
        // build) is made the owner's alone as soon as it is found.
        struct stat file_status {};
        if (::lstat(path_.c_str(), &file_status) == 0 && S_ISREG(file_status.st_mode) &&
            (file_status.st_mode & 077) != 0) {
            char before[8];
            std::snprintf(before, sizeof before, "%04o",
                          static_cast<unsigned>(file_status.st_mode & 07777));
            if (::chmod(path_.c_str(), 0600) == 0) {
                inform("LLM secret " + path_.string() + " was open to others (mode " + before +
                       "); it is now readable by its owner only (mode 0600)");
            } else {
                warn("LLM secret " + path_.string() + " is open to others (mode " + before +
                     ") and could not be restricted: " + system_text(errno));
            }
        }
#endif
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            if (!fs::exists(path_, error) && !error) return {};
            warn("failed to read LLM secret " + path_.string() + ": " + system_text(errno));
            return {};
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            warn("failed to read LLM secret " + path_.string() + ": read error");
            return {};
        }
    } catch (const std::exception& error) {
        warn("failed to read LLM secret " + path_.string() + ": " + error.what());
        return {};
    }
    kelvara::core::Json parsed;
    kelvara::core::JsonTextRules rules;
    rules.refuse_byte_order_mark = false;
    if (const auto problem = kelvara::core::read_json_text(text, rules, parsed)) {
        // Only where it broke: the reader's own wording may quote the text,
        // and the text holds the key.
        const std::string what = problem->kind == kelvara::core::JsonProblem::Kind::not_utf8
                                     ? "bytes that are not UTF-8"
                                     : "not valid JSON";
        warn("failed to read LLM secret " + path_.string() + ": " + what + " at line " +
             std::to_string(problem->line) + ", column " + std::to_string(problem->column));
        return {};
    }
    if (!parsed.is_object()) return {};
    if (const auto found = parsed.find("api_key_dpapi");
        found != parsed.end() && found->is_string()) {
        return dpapi_unprotect(found->get<std::string>()).value_or(std::string());
    }
    if (const auto found = parsed.find("api_key"); found != parsed.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return {};
}

bool LLMSecretStore::has_key() const { return !load_key().empty(); }

bool LLMSecretStore::save_key(std::string_view api_key) const {
    const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    fs::path temp;
    int fd = -1;
    auto fail = [&](const std::string& why) {
        if (fd >= 0) ::close(fd);
        if (!temp.empty()) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        warn("failed to write LLM secret " + path_.string() + ": " + why);
        return false;
    };
    std::error_code error;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (error) return fail(error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_text(errno));
    if (!fs::is_directory(folder, error)) return fail("not a folder: " + folder.string());
    restrict_dir_permissions(folder);

    const auto protected_key = dpapi_protect(api_key);
    const std::string text =
        protected_key ? file_text("api_key_dpapi", *protected_key) : file_text("api_key", api_key);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / (".llm-secret-" + std::to_string(random() % 1000000000000ull) + ".tmp");
        // Owner-only from its creation: the key is never readable by others,
        // not even for a moment.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) {
            const int why = errno;
            temp.clear();
            return fail(system_text(why));
        }
    }
    if (fd < 0) {
        temp.clear();
        return fail("no free temporary file name");
    }
    restrict_permissions(temp);
    if (!write_all(fd, text) || ::fsync(fd) != 0) return fail(system_text(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(system_text(errno));
    if (::rename(temp.c_str(), path_.c_str()) != 0) return fail(system_text(errno));
    temp.clear();
    // The rename itself reaches the disk with the folder's entry.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

bool LLMSecretStore::delete_key() const {
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
    warn("failed to delete LLM secret " + path_.string() + ": " + system_text(errno));
    return false;
}

void LLMSecretStore::restrict_permissions(const fs::path& path) {
    if (::chmod(path.c_str(), 0600) != 0) {
        debug("could not chmod LLM secret " + path.string() + ": " + system_text(errno));
    }
}

void LLMSecretStore::restrict_dir_permissions(const fs::path& path) {
    if (::chmod(path.c_str(), 0700) != 0) {
        debug("could not chmod LLM secret dir " + path.string() + ": " + system_text(errno));
    }
}

}  // namespace kelvara_ide::llm
