// A tiny plug-in library for the discovery test: hooks that count their calls
// and one that throws. The test reads the counters through dlsym.
#include <stdexcept>

namespace {
int hook_calls = 0;
int register_calls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kelvara_sample_hook() { ++hook_calls; }

__attribute__((visibility("default"))) void kelvara_sample_module_register() { ++register_calls; }

__attribute__((visibility("default"))) void kelvara_sample_throw() {
    throw std::runtime_error("sample hook refused");
}

__attribute__((visibility("default"))) int kelvara_sample_hook_calls() { return hook_calls; }

__attribute__((visibility("default"))) int kelvara_sample_register_calls() {
    return register_calls;
}
}
