#include "kelvara/input/docx/libreoffice.hpp"

#include <fstream>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/process.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/input/docx/ole.hpp"
#include "kelvara/input/docx/xml.hpp"

namespace kelvara::input {

ir::DocumentIR parse_doc(const std::filesystem::path& path, const DocOptions& options) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        throw core::FileNotFoundError(path.string());
    }
    const auto exe = docx::resolve_doc_converter(options.converter);
    if (!exe) {
        throw core::ParseError("cannot read legacy .doc file " +
                               core::repr(path.filename().string()) +
                               ": no converter found. Install LibreOffice (provides 'soffice') or "
                               "save the document as .docx in Word first.");
    }
    return docx::convert_via_libreoffice_and_parse(
        path, *exe,
        {.language = options.language,
         .profile = options.profile,
         .chem_detection = options.chem_detection,
         .limits = options.limits,
         .warnings = options.warnings},
        {.prefix = docx::DOC_TEMP_PREFIX,
         .timeout_hint = "; the file may be corrupt or password-protected",
         .produce_hint = "; the file may be unreadable"});
}

}  // namespace kelvara::input

namespace kelvara::input::docx {

namespace {

constexpr std::string_view HARD_MARKER = "<merror";
constexpr std::string_view SOFT_MARKER = "data-bk-soft";

std::int64_t count_of(std::string_view text, std::string_view needle) {
    std::int64_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// The converter's complaint: standard error as UTF-8 (bad bytes replaced),
// trimmed; or a description of the exit when it wrote nothing.
std::string failure_detail(const core::ProcessResult& result, const std::filesystem::path& exe) {
    const std::string decoded =
        core::to_utf8(core::to_u32(result.standard_error, core::OnInvalidUtf8::replace));
    std::string detail(core::strip_white_space(decoded));
    if (detail.empty()) {
        detail = result.exit_status < 0
                     ? "command " + core::repr(exe.string()) + " died with signal " +
                           std::to_string(-result.exit_status)
                     : "command " + core::repr(exe.string()) + " returned non-zero exit status " +
                           std::to_string(result.exit_status);
    }
    return detail;
}

// A local path as a file URL: every byte outside the unreserved set and "/"
// percent-encoded, so that a temporary location with spaces or "%" in its
// name still names the right folder.
std::string file_url(const std::filesystem::path& path) {
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : path.string()) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~' || byte == '/') {
            out += ch;
        } else {
            out += '%';
            out += HEX[byte >> 4U];
            out += HEX[byte & 0xFU];
        }
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> resolve_doc_converter(
    const std::optional<std::string>& override_) {
    if (override_) {
        return core::find_executable(*override_);
    }
    for (const char* name : {"soffice", "libreoffice"}) {
        if (auto found = core::find_executable(name)) {
            return found;
        }
    }
    return std::nullopt;
}

ir::DocumentIR parse_docx_via_libreoffice(const std::filesystem::path& path,
                                          const DocxOptions& options,
                                          const std::optional<std::string>& converter) {
    const auto exe = resolve_doc_converter(converter);
    if (!exe) {
        throw core::ParseError("cannot apply LibreOffice mathtype_fallback for " +
                               core::repr(path.filename().string()) +
                               ": no converter found. Install LibreOffice (provides 'soffice') or "
                               "use mathtype_fallback='off'.");
    }
    return convert_via_libreoffice_and_parse(path, *exe, options, {.prefix = MTEF_TEMP_PREFIX});
}

ir::DocumentIR convert_via_libreoffice_and_parse(const std::filesystem::path& path,
                                                 const std::filesystem::path& exe,
                                                 const DocxOptions& options,
                                                 const ConversionSettings& settings) {
    const std::string name = core::repr(path.filename().string());
    // The folder sweeps stale ones of its own prefix; those of the other
    // route go too, so any conversion clears what a killed run left.
    for (const std::string_view other : {DOC_TEMP_PREFIX, MTEF_TEMP_PREFIX}) {
        if (other != settings.prefix) {
            core::remove_stale_temporary_folders(other);
        }
    }
    const core::TemporaryFolder folder(settings.prefix);
    const auto in = folder.path() / "in";
    const auto out = folder.path() / "out";
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    // The converter reads a private copy taken under the caller's ceiling, so
    // neither a larger file nor one swapped after the read reaches it.
    const auto copy = in / path.filename();
    std::chrono::seconds timeout{};
    {
        const std::string bytes = options.limits.read_bounded(path);
        timeout = settings.timeout.value_or(std::chrono::seconds(
            conversion_time_limit_seconds(static_cast<std::int64_t>(bytes.size()))));
        std::ofstream file(copy, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) {
            throw core::OSError("cannot write the private copy " + core::repr(copy.string()));
        }
    }
    // A profile of its own per run: an soffice the user already has open
    // would otherwise take the job over and leave no result here.
    const std::string profile = "-env:UserInstallation=" + file_url(folder.path() / "profile");
    // Its own scratch files too stay in the folder, so that a converter
    // killed at the time-out or by our exit leaves nothing elsewhere.
    const auto scratch = folder.path() / "tmp";
    std::filesystem::create_directory(scratch);
    core::ProcessResult result;
    try {
        result = core::run_process({exe.string(), profile, "--headless", "--convert-to", "docx",
                                    "--outdir", out.string(), copy.string()},
                                   {.timeout = timeout,
                                    .group_record = folder.group_record(),
                                    .environment = {"TMPDIR=" + scratch.string()}});
    } catch (const core::ProcessTimeoutError&) {
        core::throw_with_cause(core::ParseError("LibreOffice took longer than " +
                                                std::to_string(timeout.count()) + " s converting " +
                                                name + settings.timeout_hint + "."));
    }
    if (result.exit_status != 0) {
        const std::string detail = failure_detail(result, exe);
        try {
            throw core::ProcessFailedError("command " + core::repr(exe.string()) +
                                               " returned non-zero exit status " +
                                               std::to_string(result.exit_status),
                                           result.exit_status);
        } catch (const core::ProcessFailedError&) {
            core::throw_with_cause(
                core::ParseError("LibreOffice failed to convert " + name + ": " + detail));
        }
    }
    auto converted = std::filesystem::path(path.filename()).replace_extension(".docx");
    const auto produced = out / converted;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(produced, ignored)) {
        throw core::ParseError("LibreOffice did not produce a .docx for " + name +
                               settings.produce_hint + ".");
    }
    DocxOptions again = options;
    again.mathtype_fallback = "off";
    return parse_docx(produced, again);
}

std::int64_t count_equation_oles(const core::Element& body) {
    std::int64_t count = 0;
    std::vector<const core::Element*> stack{&body};
    while (!stack.empty()) {
        const core::Element* node = stack.back();
        stack.pop_back();
        if (is_equation_ole(*node)) {
            ++count;
        }
        for (const auto& child : node->children) {
            if (child) {
                stack.push_back(child.get());
            }
        }
    }
    return count;
}

std::vector<std::string> iter_block_texts(const std::vector<ir::BlockPtr>& blocks) {
    std::vector<std::string> out;
    std::vector<const ir::Block*> stack;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        stack.push_back(it->get());
    }
    while (!stack.empty()) {
        const ir::Block* block = stack.back();
        stack.pop_back();
        if (block == nullptr) {
            continue;
        }
        if (block->text && !block->text->empty()) {
            out.push_back(*block->text);
        }
        for (auto it = block->blocks.rbegin(); it != block->blocks.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return out;
}

std::int64_t span_hard_merror_count(std::string_view island) {
    return count_of(island, HARD_MARKER) - count_of(island, SOFT_MARKER);
}

bool mtef_recovery_needed(const ir::DocumentIR& result, std::int64_t equation_oles) {
    std::vector<std::string> islands;
    for (const auto& text : iter_block_texts(result.blocks)) {
        std::size_t at = 0;
        for (;;) {
            const auto open = text.find(INLINE_MATH_OPEN, at);
            if (open == std::string::npos) {
                break;
            }
            const auto close = text.find(INLINE_MATH_CLOSE, open);
            if (close == std::string::npos) {
                break;
            }
            islands.push_back(text.substr(open, close + INLINE_MATH_CLOSE.size() - open));
            at = close + 1;
        }
    }
    if (static_cast<std::int64_t>(islands.size()) < equation_oles) {
        return true;
    }
    if (islands.empty()) {
        return false;
    }
    for (const auto& island : islands) {
        if (span_hard_merror_count(island) <= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace kelvara::input::docx
