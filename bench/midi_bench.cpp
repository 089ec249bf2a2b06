// The "midi" music source adapter on generated melodies of 10,000 to 80,000
// notes, and on a file of a mebibyte of controller events (refused: it holds
// no note). Prints the best of three conversions of each and the growth
// against the smallest; linear work doubles with the notes.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "kelvara/frontend/music/adapters/midi.hpp"
#include "kelvara/frontend/music/adapters/midi_convert.hpp"
#include "support/midi_bytes.hpp"

namespace {

double best_ms(const std::string& bytes, std::size_t& out_size) {
    const kelvara::frontend::music::MidiSourceAdapter adapter;
    double best = 1e12;
    for (int run = 0; run < 3; ++run) {
        const auto start = kelvara_bench::Clock::now();
        const std::string xml = adapter.to_musicxml(bytes);
        best = std::min(best, kelvara_bench::ms_since(start));
        out_size = xml.size();
    }
    return best;
}

}  // namespace

int main() {
    double first = 0;
    for (const std::size_t notes : {10000, 20000, 40000, 80000}) {
        const std::string bytes = kelvara_test::midi_file_bytes({kelvara_test::midi_melody(notes)});
        std::size_t out = 0;
        const double ms = best_ms(bytes, out);
        if (first == 0) first = ms;
        std::printf("%6zu notes  %8zu bytes  %9.1f ms  x%.2f  (%zu bytes of MusicXML)\n", notes,
                    bytes.size(), ms, ms / first, out);
    }
    const std::string controllers = kelvara_test::midi_file_bytes(
        {kelvara_test::midi_controllers(kelvara::frontend::music::MIDI_MAX_BYTES - 40)});
    std::size_t out = 0;
    const double ms = best_ms(controllers, out);
    std::printf("controller events  %8zu bytes  %9.1f ms  (%zu bytes: the refusal)\n",
                controllers.size(), ms, out);
    return 0;
}
