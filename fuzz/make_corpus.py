#!/usr/bin/env python3
"""Writes the seed archives of the cvm_loader fuzzer into fuzz/corpus/cvm_loader/.

The seeds are kept small: the ISO base sector is 0, so the image's empty system area
(image sectors 0-15) holds the CVMH chunk (sector 0), the ZONE chunk (sector 1), the zone
block (sector 2) and the directories (sectors 3 on); the primary volume descriptor is
sector 16, the last one of the file.
"""
import os
import struct

SECTOR = 2048
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "cvm_loader")


def record(extent, size, flags, ident, ext_attr=0, length=None):
    natural = 33 + len(ident)
    natural += natural % 2
    length = length or natural
    body = bytearray(max(length, 33 + len(ident)))
    body[0] = length
    body[1] = ext_attr
    body[2:10] = struct.pack("<I", extent) + struct.pack(">I", extent)
    body[10:18] = struct.pack("<I", size) + struct.pack(">I", size)
    body[25] = flags
    body[28] = 1
    body[32] = len(ident)
    body[33:33 + len(ident)] = ident
    return bytes(body)


def self_rec(extent, size=SECTOR):
    return record(extent, size, 2, b"\x00")


def parent_rec(extent, size=SECTOR):
    return record(extent, size, 2, b"\x01")


def archive(dirs, root=3, root_size=SECTOR, num_entries=0):
    """dirs: {image sector: [records]} in sectors 3..15."""
    data = bytearray(17 * SECTOR)
    data[0:4] = b"CVMH"
    data[4:12] = struct.pack(">Q", 2036)
    data[0x80:0x84] = struct.pack(">i", num_entries)
    data[0x88:0x8C] = struct.pack(">I", 0)
    zone = SECTOR
    data[zone:zone + 4] = b"ZONE"
    data[zone + 4:zone + 12] = struct.pack(">Q", len(data) - zone - 12)
    data[zone + 0x20:zone + 0x24] = struct.pack(">I", 2)
    data[zone + 0x24:zone + 0x2C] = struct.pack(">Q", SECTOR)
    for sector, records in dirs.items():
        blob = b"".join(records)
        assert len(blob) <= SECTOR
        data[sector * SECTOR:sector * SECTOR + len(blob)] = blob
    pvd = 16 * SECTOR
    data[pvd] = 1
    data[pvd + 1:pvd + 6] = b"CD001"
    data[pvd + 6] = 1
    data[pvd + 128:pvd + 132] = struct.pack("<H", SECTOR) + struct.pack(">H", SECTOR)
    data[pvd + 156:pvd + 190] = self_rec(root, root_size)
    return data


def tree():
    return {
        3: [self_rec(3), parent_rec(3), record(20, 6, 0, b"A.TXT;1"), record(4, SECTOR, 2, b"SUB"),
            record(21, 100, 0, b"Z.ADX;1")],
        4: [self_rec(4), parent_rec(3), record(22, 7, 0, b"B.ADX;1"), record(5, SECTOR, 2, b"DEEP", ext_attr=1)],
        6: [self_rec(6), parent_rec(4), record(23, 8, 0x80, b"C" * 40)],
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    seeds["valid-tree"] = archive(tree())
    two = {3: [self_rec(3, 2049), parent_rec(3, 2049), b"\x00\x00", record(20, 6, 0, b"HIDDEN;1")],
           4: [record(21, 7, 0, b"C.TXT;1"), record(22, 8, 0, b"D.TXT;1")]}
    seeds["valid-2049-byte-root"] = archive(two, root_size=2049)
    seeds["valid-entries-447"] = archive(tree(), num_entries=447)
    loop = tree()
    loop[6].append(record(3, SECTOR, 2, b"BACK"))
    seeds["loop"] = archive(loop)
    short = tree()
    short[3].append(record(24, 1, 0, b"S", length=33))
    seeds["record-length-33"] = archive(short)
    bad_zone = archive(tree())
    bad_zone[SECTOR + 0x24:SECTOR + 0x2C] = struct.pack(">Q", 0xFFFFFFFF)
    seeds["zone-beyond-end"] = bad_zone
    seeds["truncated-header"] = archive(tree())[:100]
    seeds["empty"] = b""
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as handle:
            handle.write(bytes(data))


if __name__ == "__main__":
    main()
