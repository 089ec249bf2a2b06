# What the scripts that write the MIDI reference files share: one track of
# (tick, event bytes), in order, written as a format 0 file at 480 ticks a
# quarter.
import struct


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def write_format0(path, events):
    track, last = b'', 0
    for at, data in events:
        track += vlq(at - last) + data
        last = at
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
        f.write(b'MTrk' + struct.pack('>I', len(track)) + track)
