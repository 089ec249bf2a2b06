#pragma once
// Thread-local caches on hot paths. The engine library is loaded together
// with the program that links it (the command line, the studio, the tests)
// and never opened on its own with dlopen, so its thread-local variables
// may sit in the block every thread gets at its start: an access is then
// one load beside the thread pointer instead of a call into the dynamic
// loader for every word. (A library opened later with dlopen must not use
// this model: the loader may have no room left for its variables.)
#define KELVARA_THREAD_CACHE [[gnu::tls_model("initial-exec")]] thread_local
