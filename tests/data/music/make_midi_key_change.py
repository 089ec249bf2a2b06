#!/usr/bin/env python3
# Writes reference/midi_key_change.mid: one track (format 0, 480 ticks a
# quarter), 4/4, the key of C, C4 E4 G4 C5 in quarters; at the second bar
# line the key of D (two sharps), D4 F#4 A4 D5 in quarters. Run from this
# folder.
from midi_bytes import write_format0

events = [(0, b'\xff\x58\x04\x04\x02\x18\x08'), (0, b'\xff\x59\x02\x00\x00')]
tick = 0
for bar, pitches in enumerate([(60, 64, 67, 72), (62, 66, 69, 74)]):
    if bar == 1:
        events.append((tick, b'\xff\x59\x02\x02\x00'))
    for p in pitches:
        events.append((tick, bytes([0x90, p, 80])))
        tick += 480
        events.append((tick, bytes([0x80, p, 0])))
events.append((tick, b'\xff\x2f\x00'))
write_format0('reference/midi_key_change.mid', events)
