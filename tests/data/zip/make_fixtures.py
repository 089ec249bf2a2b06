#!/usr/bin/env python3
"""Writes the crafted ZIP archives used by the pre-flight tests.

Each archive is built byte by byte so that its directory can be made to lie:
declared counts, stored offsets, ZIP64 records and sizes are set by hand.
Run from this folder; the outputs are checked in.
"""
import struct

CENTRAL = 0x02014B50
LOCAL = 0x04034B50
EOCD = 0x06054B50
ZIP64_EOCD = 0x06064B50
ZIP64_LOCATOR = 0x07064B50


def local(name):
    return struct.pack("<IHHHHHIIIHH", LOCAL, 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name


def central(name, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL, 20, 20, 0, 0, 0, 0, 0, 0, 0,
                       len(name), 0, 0, 0, 0, 0, offset) + name


def eocd(count, size, offset, comment=b""):
    return struct.pack("<IHHHHIIH", EOCD, 0, 0, count, count, size, offset, len(comment)) + comment


def zip64_eocd(count, size, offset):
    return struct.pack("<IQHHIIQQQQ", ZIP64_EOCD, 44, 45, 45, 0, 0, count, count, size, offset)


def zip64_locator(record_offset, disk=0, disks=1):
    return struct.pack("<IIQI", ZIP64_LOCATOR, disk, record_offset, disks)


def members(count, base=0):
    """Local headers and the matching central directory for `count` files."""
    locs, cds = b"", b""
    for i in range(count):
        name = b"f%05d.txt" % i
        cds += central(name, base + len(locs))
        locs += local(name)
    return locs, cds


def write(name, data):
    with open(name, "wb") as out:
        out.write(data)


# A plain, honest archive of ten files.
locs, cds = members(10)
write("plain_10.zip", locs + cds + eocd(10, len(cds), len(locs)))

# Ten records behind an end record that declares one.
write("declares_1_holds_10.zip", locs + cds + eocd(1, len(cds), len(locs)))

# An honest archive appended to 1,000 bytes of other data (a self-extracting
# stub): the stored offsets ignore the stub.
write("stub_1000_holds_10.zip", b"MZ" + b"\0" * 998 + locs + cds + eocd(10, len(cds), len(locs)))

# The stored offset names the real directory, but 300 bytes of filler stand
# between it and the end record: a stored-offset reader (libzip) builds all
# ten entries, while the end-anchored walk sees filler.
write("stored_offset_gap_10.zip", locs + cds + b"\0" * 300 + eocd(10, len(cds), len(locs)))

# Two end records in the search window: an earlier one over ten records and
# the final one over two. libzip takes the first that reads.
locs10, cds10 = members(10)
_, cds2 = members(2)
fake = eocd(10, len(cds10), len(locs10))
write("earlier_end_record_10.zip",
      locs10 + cds10 + fake + cds2 + eocd(2, len(cds2), len(locs10) + len(cds10) + len(fake)))

# A directory size larger than the end record's offset.
locs, cds = members(3)
write("size_before_start.zip", locs + cds + eocd(3, len(locs) + len(cds) + 1000, 0))

# A ZIP64 locator whose stored offset lies far outside the file, and a ZIP64
# record (right before the locator) declaring a size near 2**64.
locs, cds = members(3)
body = locs + cds
z64 = zip64_eocd(3, 2**64 - 2, 2**64 - 100)
write("zip64_hostile.zip",
      body + z64 + zip64_locator(2**64 - 1) + eocd(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))

# A ZIP64 archive of twelve files whose locator points at its record.
locs, cds = members(12)
body = locs + cds
write("zip64_12.zip", body + zip64_eocd(12, len(cds), len(locs)) +
      zip64_locator(len(body)) + eocd(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))

# A locator that names a second disk: ignored, the end record's own size
# (over seven records) is used.
locs, cds = members(7)
body = locs + cds
write("zip64_second_disk_7.zip", body + zip64_eocd(99, 0, 0) +
      zip64_locator(len(body), disk=1, disks=2) + eocd(7, len(cds), len(locs)))

# The fourth record lost its signature.
locs, cds = members(6)
record = len(central(b"f00000.txt", 0))
broken = cds[:3 * record] + b"XXXX" + cds[3 * record + 4:]
write("broken_fourth_record.zip", locs + broken + eocd(6, len(cds), len(locs)))

# An honest archive cut short inside its directory (no end record left).
locs, cds = members(10)
write("truncated_directory.zip", (locs + cds + eocd(10, len(cds), len(locs)))[:len(locs) + 100])
