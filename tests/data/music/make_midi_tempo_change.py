#!/usr/bin/env python3
# Writes reference/midi_tempo_change.mid: one track (format 0, 480 ticks a
# quarter), 4/4, the key of C, a tempo of 120 a quarter at the start; C4 D4
# E4 F4 in quarters, the tempo 80 from the third quarter (E4); at the second
# bar line two tempo events, 100 and then 60 (the one played), and G4 a
# whole note. Run from this folder.
from midi_bytes import write_format0


def tempo(bpm):
    return b'\xff\x51\x03' + (60000000 // bpm).to_bytes(3, 'big')


events = [(0, b'\xff\x58\x04\x04\x02\x18\x08'), (0, b'\xff\x59\x02\x00\x00'), (0, tempo(120))]
tick = 0
for p in (60, 62, 64, 65):
    if tick == 960:
        events.append((tick, tempo(80)))
    events.append((tick, bytes([0x90, p, 80])))
    tick += 480
    events.append((tick, bytes([0x80, p, 0])))
events += [(tick, tempo(100)), (tick, tempo(60)), (tick, bytes([0x90, 67, 80]))]
tick += 1920
events += [(tick, bytes([0x80, 67, 0])), (tick, b'\xff\x2f\x00')]
write_format0('reference/midi_tempo_change.mid', events)
