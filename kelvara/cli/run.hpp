#pragma once
// The whole run of the `kelvara` command line: parse, answer a discovery
// request, check, pick the one input, then read, translate, render and write
// block by block (translation on the machine's cores, output in document
// order), so that memory stays flat whatever the size of the input. Every
// expected failure becomes one line on standard error and an exit status:
// 0 success, 1 a translation, input or output error, 2 a usage error. Input
// that fails with an engine error kind of no more telling message is "could
// not read INPUT: REASON"; "internal error" is kept for defects of the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelvara/api/stream.hpp"
#include "kelvara/cli/options.hpp"

namespace kelvara::cli {

// Appends the next piece of an input to `out`; false at its end.
using ChunkReader = api::ChunkReader;

struct CliIo {
    std::ostream& out;
    std::ostream& err;
    // Standard input as a reader of its pieces, or nothing when there is no
    // input to read (absent, closed or a terminal). Called at most once.
    std::function<std::optional<ChunkReader>()> open_stdin;
    // Translation threads; 0 for one per core (fewer for a short input).
    unsigned threads = 0;
    // The process ends soon after the run (the program itself): the engine's
    // profile, dictionaries and caches are left for the exit to reclaim
    // instead of being taken apart piece by piece once the output is
    // written. A caller that runs on afterwards (a test) leaves it off.
    bool ends_after_run = false;
};

// Runs the command line over `args` (the arguments after the program name).
// A defect of the program (api::is_program_defect) passes out of it.
int main(const std::vector<std::string>& args, const CliIo& io);
// `main` as the program runs it: an exception that passes out of it is one
// line on `io.err` after the output written so far, "kelvara: internal
// error: WHAT" for a defect, and status 1.
int run_program(const std::vector<std::string>& args, const CliIo& io);

// Descriptor `fd` read in pieces up to `max_bytes` in all
// (an input-too-large error beyond), or nothing when it is closed or a
// terminal.
std::optional<ChunkReader> open_stdin_fd(int fd, std::int64_t max_bytes);
// The same, read whole.
std::optional<std::string> read_stdin_fd(int fd, std::int64_t max_bytes);
// The process's own standard input, capped as input files are.
std::optional<ChunkReader> open_process_stdin();

// "[CODE] message" a line, control characters escaped, repeats of a code
// summarised (warning_report.hpp); nothing when quiet.
void emit_warnings(const std::vector<api::Warning>& warnings, bool quiet, std::ostream& err);
// How --to and the layout options ask the braille to be written.
api::RenderOptions render_options(const CliArgs& args);

}  // namespace kelvara::cli
