#include "kelvara/cli/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "kelvara/api/errors.hpp"
#include "kelvara/cli/output_target.hpp"
#include "kelvara/cli/warning_report.hpp"

namespace kelvara::cli {
namespace {

// What the run reads, as a failure to read it names it.
std::string input_name(const CliArgs& args) {
    if (args.file) return api::repr(*args.file);
    return args.text ? "the text" : "standard input";
}

// An engine error, an operating-system error or undecodable input: reported
// as one line with status 1. Any other of the engine's own error kinds that
// is no defect (a damaged archive member, data that ends early, a value out
// of range in a reader) is input that could not be read, reported with the
// input's name when the run has one. Usage errors and defects of the program
// pass.
template <class Body>
std::optional<int> error_boundary(std::ostream& err, const std::optional<std::string>& input,
                                  Body&& body) {
    try {
        body();
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& error) {
        if (api::is_engine_error(error) || api::is_os_error(error) ||
            api::is_text_decode_error(error)) {
            err << "kelvara: " << format_error(error) << "\n";
            return 1;
        }
        if (!api::is_error(error) || api::is_program_defect(error)) throw;
        err << "kelvara: ";
        if (input) err << "could not read " << *input << ": ";
        err << format_error(error) << "\n";
        return 1;
    }
    return std::nullopt;
}

std::string read_whole(ChunkReader& reader) {
    std::string all;
    while (reader(all)) {
    }
    return all;
}

// Freeing the engine's tables, dictionaries and caches piece by piece took
// milliseconds once the output was complete; the end of the process frees
// them at once. Left on every way out of the run, an error's too, since the
// process ends either way. What is left stays reachable from a static that
// is never destroyed, so it is no leak to a checker at exit.
class LeftForExit {
  public:
    LeftForExit(std::unique_ptr<const api::StreamTranslator>& held, bool leave)
        : held_(held), leave_(leave) {}
    LeftForExit(const LeftForExit&) = delete;
    LeftForExit& operator=(const LeftForExit&) = delete;
    ~LeftForExit() {
        if (!leave_ || !held_) return;
        static std::mutex lock;
        static auto* const left = new std::vector<std::unique_ptr<const api::StreamTranslator>>;
        const std::lock_guard guard(lock);
        try {
            left->push_back(std::move(held_));
        } catch (const std::bad_alloc&) {
            // No room to keep it: it is taken apart as usual.
        }
    }

  private:
    std::unique_ptr<const api::StreamTranslator>& held_;
    bool leave_;
};

void run_translation(const CliArgs& args, const CliIo& io, WarningReport& report) {
    std::optional<ChunkReader> piped;
    if (!args.file && !args.text) {
        if (io.open_stdin) piped = io.open_stdin();
        if (!piped) throw UsageError("no input: pass TEXT, use --file, or pipe text via stdin");
    }
    // --music-layout is the profile's setting for this run: scores are laid
    // out in the format the profile then names.
    auto held = std::make_unique<const api::StreamTranslator>(api::TranslatorOptions{
        .profile = *args.profile,
        .mode = args.mode,
        .analyzer = args.analyzer,
        .resolver = args.resolver,
        .music_layout = args.music_layout,
    });
    const api::StreamTranslator& translator = *held;
    const LeftForExit left_for_exit(held, io.ends_after_run);
    api::StreamInput input{.file = args.file,
                           .text = args.text,
                           .piped = piped ? std::move(*piped) : ChunkReader(),
                           .format = args.in_format.value_or(DEFAULT_IN_FORMAT)};
    // In strict mode a warning fails the run: the output is held until the
    // translation is through, so a failed run writes nothing.
    OutputTarget target(io.out, args.output, translator.strict());
    translator.translate(input, render_options(args), target, report, io.threads);
}

}  // namespace

std::optional<ChunkReader> open_stdin_fd(int fd, std::int64_t max_bytes) {
    if (::fcntl(fd, F_GETFD) == -1) return std::nullopt;
    if (::isatty(fd)) return std::nullopt;
    return api::descriptor_reader(fd, max_bytes, "<stdin>");
}

std::optional<std::string> read_stdin_fd(int fd, std::int64_t max_bytes) {
    auto reader = open_stdin_fd(fd, max_bytes);
    if (!reader) return std::nullopt;
    return read_whole(*reader);
}

std::optional<ChunkReader> open_process_stdin() {
    return open_stdin_fd(STDIN_FILENO, api::max_input_file_bytes());
}

void emit_warnings(const std::vector<api::Warning>& warnings, bool quiet, std::ostream& err) {
    WarningReport report(err, quiet);
    for (const auto& warning : warnings) report.add(warning);
    report.finish();
}

api::RenderOptions render_options(const CliArgs& args) {
    return {.to = args.to,
            .width = args.width,
            .page_height = args.page_height,
            .page_numbers = args.page_numbers,
            .music_layout = args.music_layout};
}

int main(const std::vector<std::string>& argv, const CliIo& io) {
    const ArgumentParser parser = build_parser();
    try {
        CliArgs args;
        try {
            args = parse_args(parser, argv);
        } catch (const HelpRequested&) {
            errno = 0;
            io.out << parser.format_help(terminal_width());
            return error_boundary(io.err, std::nullopt, [&] { flush_checked(io.out); }).value_or(0);
        }
        errno = 0;
        if (auto status = handle_discovery(args, io.out, io.err)) {
            return error_boundary(io.err, std::nullopt, [&] { flush_checked(io.out); })
                .value_or(*status);
        }
        validate(args);
        if (args.page_numbers && !args.page_height) {
            io.err << "kelvara: --page-numbers has no effect without --page-height\n";
        }
        if (args.music_layout && !render_options(args).lays_out()) {
            io.err << "kelvara: --music-layout has no effect without the layout pass (--width, "
                      "or --to layout)\n";
        }
        WarningReport report(io.err, args.quiet);
        if (auto status = error_boundary(io.err, input_name(args), [&] {
                try {
                    run_translation(args, io, report);
                } catch (...) {
                    // The counts of the warnings told so far come before the error.
                    report.finish();
                    throw;
                }
            })) {
            return *status;
        }
        return 0;
    } catch (const UsageError& error) {
        io.err << parser.format_usage(terminal_width()) << parser.prog
               << ": error: " << error.message() << "\n";
        return 2;
    }
}

int run_program(const std::vector<std::string>& args, const CliIo& io) {
    try {
        return main(args, io);
    } catch (const std::exception& fault) {
        // What gets here was not handled on the way: a defect is named as
        // one; an engine error that escaped a boundary still says only what
        // it is.
        io.out.flush();
        io.err << "kelvara: " << (api::is_program_defect(fault) ? "internal error: " : "")
               << format_error(fault) << "\n";
        return 1;
    }
}

}  // namespace kelvara::cli
