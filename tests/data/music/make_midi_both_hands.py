#!/usr/bin/env python3
# Writes reference/midi_both_hands.mid: one track named "Piano" (format 0,
# 480 ticks a quarter), 3/4, both hands of a keyboard on one channel, in
# quarters: the right hand E4 F4 G4 | A4 G4 F4 over the left hand
# C3 E3 G3 | F3 A3 F3. Run from this folder.
from midi_bytes import write_format0

events = [(0, b'\xff\x03\x05Piano'), (0, b'\xff\x58\x04\x03\x02\x18\x08')]
right = [64, 65, 67, 69, 67, 65]
left = [48, 52, 55, 53, 57, 53]
for beat, (r, l) in enumerate(zip(right, left)):
    for p in (r, l):
        events.append((beat * 480, bytes([0x90, p, 80])))
        events.append((beat * 480 + 480, bytes([0x80, p, 0])))
events.sort(key=lambda e: (e[0], e[1][0] != 0x80 and e[1][0] != 0xff))
events.append((6 * 480, b'\xff\x2f\x00'))
write_format0('reference/midi_both_hands.mid', events)
