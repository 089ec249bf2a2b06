// The `kelvara` program: the command line over the process's own arguments
// and standard streams.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kelvara/api/files.hpp"
#include "kelvara/cli/run.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // An output file half written when Ctrl-C or a kill ends the run leaves
    // no temporary file behind, nor a .doc conversion its converter or folder.
    kelvara::api::install_temporary_file_cleanup();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return kelvara::cli::run_program(args, {.out = std::cout,
                                                .err = std::cerr,
                                                .open_stdin = kelvara::cli::open_process_stdin,
                                                .ends_after_run = true});
    } catch (const std::exception& fault) {
        // Only reporting a failure can fail here (memory ran out): a defect,
        // reported without a trace.
        std::cout.flush();
        std::cerr << "kelvara: internal error: " << fault.what() << "\n";
        return 1;
    }
}
