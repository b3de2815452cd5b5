#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs.

  fuzz/corpus/archive/      archives (BGM.CVM contents) for cvm_loader and buildfiletable
  fuzz/corpus/track_names/  file name lists for song_tables
  fuzz/corpus/wav_reader/   WAV files for wav_reader
  fuzz/corpus/ogg_reader/   Ogg Vorbis songs (and a few other Ogg files) for ogg_reader, made by
                            oggenc, vorbiscomment and ffmpeg, which it runs

Run it again after changing it. With --large DIR it also writes into DIR archives too big for
the fuzzers' input limit (a directory chain deeper than the walk accepts); scripts/fuzz-coverage
replays them and they are never committed. scripts/bench-hostile imports wav() and its pieces to
build the large WAV files it measures.

The layouts of the container, the volume descriptor and the directory records are written out
here again on purpose: the corpus is made independently of the reader it feeds, so that a
mistake in the reader's own layout constants cannot shape the inputs that test it.

Most archives keep the ISO base sector at 0, so the image's unused system area (image sectors
0-15) holds the CVMH chunk (sector 0), the ZONE chunk (sector 1), the zone block (sector 2) and
the directories (sectors 3 on); the primary volume descriptor is sector 16. Directories that do
not fit in the system area follow the descriptor, from sector 17 on.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 2048
HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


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


def filled(records, end, first_file=30):
    """`records` followed by file records whose lengths add up to exactly `end` bytes."""
    out = list(records)
    total = sum(len(r) for r in out)
    n = 0
    while end - total > 234:
        out.append(record(first_file + n, 100 + n, 0, b"F%03d.ADX;1" % n, length=200))
        total += 200
        n += 1
    rest = end - total
    assert 34 <= rest <= 255, rest
    out.append(record(first_file + n, 100 + n, 0, b"LAST%02d.ADX;1" % n, length=rest))
    return out


def chunk_header(chunk_id, body_size):
    return chunk_id + struct.pack(">Q", body_size)


def put_pvd(data, at, root, root_size, block_size=SECTOR):
    data[at] = 1
    data[at + 1:at + 6] = b"CD001"
    data[at + 6] = 1
    data[at + 128:at + 132] = struct.pack("<H", block_size) + struct.pack(">H", block_size)
    data[at + 156:at + 190] = self_rec(root, root_size)


# Where filler records end a directory sector, by sector number modulo 4: all within the last
# 32 bytes of the sector, where a record's fixed part no longer fits, so that one changed byte
# (the zero length behind the last record) makes a record that leaves its sector.
FILL_ENDS = (2042, 2030, 2047, 2016)


def archive(dirs, root=3, root_size=SECTOR, num_entries=0, sectors=17, fill=True):
    """dirs: {image sector: [records]}, sectors 3-15 and 17 on; the base sector is 0. With
    `fill`, file records are added behind the records of every sector up to its FILL_ENDS
    byte, when there is room."""
    if fill:
        dirs = {sector: filled(records, FILL_ENDS[sector % 4], first_file=100 + 20 * sector)
                if sum(len(r) for r in records) <= FILL_ENDS[sector % 4] - 34 else records
                for sector, records in dirs.items()}
    sectors = max([sectors] + [s + 1 for s in dirs])
    data = bytearray(sectors * SECTOR)
    data[0:12] = chunk_header(b"CVMH", 2036)
    data[0x80:0x84] = struct.pack(">i", num_entries)
    data[0x88:0x8C] = struct.pack(">I", 0)
    zone = SECTOR
    data[zone:zone + 12] = chunk_header(b"ZONE", len(data) - zone - 12)
    data[zone + 0x20:zone + 0x24] = struct.pack(">I", 2)
    data[zone + 0x24:zone + 0x2C] = struct.pack(">Q", SECTOR)
    for sector, records in dirs.items():
        assert sector >= 3 and sector != 16, sector
        blob = b"".join(records)
        assert len(blob) <= SECTOR
        data[sector * SECTOR:sector * SECTOR + len(blob)] = blob
    put_pvd(data, 16 * SECTOR, root, root_size)
    return data


def tree():
    return {
        3: [self_rec(3), parent_rec(3), record(20, 6, 0, b"A.TXT;1"), record(4, SECTOR, 2, b"SUB"),
            record(21, 100, 0, b"Z.ADX;1")],
        4: [self_rec(4), parent_rec(3), record(22, 7, 0, b"B.ADX;1"), record(5, SECTOR, 2, b"DEEP", ext_attr=1)],
        6: [self_rec(6), parent_rec(4), record(23, 8, 0x80, b"C" * 40)],
    }


def deep_chain(depth, first=17):
    """A root at sector 3 and a chain of `depth` directories, sector first + i at level i."""
    dirs = {3: [self_rec(3), parent_rec(3), record(first, SECTOR, 2, b"L0")]}
    for i in range(depth):
        here = first + i
        up = 3 if i == 0 else here - 1
        recs = [self_rec(here), parent_rec(up), record(40 + i, i, 0, b"F%d.ADX;1" % i)]
        if i + 1 < depth:
            recs.append(record(here + 1, SECTOR, 2, b"L%d" % (i + 1)))
        dirs[here] = recs
    return dirs


def many_chunks(pairs):
    """CVMH and ZONE chunks of one sector each, alternating, every ZONE block spanning all the
    chunks; then a ZONE chunk that reaches to the end of the file, whose sector is the image's
    sector 0. The image holds the tree."""
    base = 2 * pairs
    data = bytearray((base + 17) * SECTOR)
    for i in range(pairs):
        cvmh = 2 * i * SECTOR
        data[cvmh:cvmh + 12] = chunk_header(b"CVMH", 2036)
        data[cvmh + 0x80:cvmh + 0x84] = struct.pack(">i", i)
        data[cvmh + 0x88:cvmh + 0x8C] = struct.pack(">I", base)
        zone = cvmh + SECTOR
        data[zone:zone + 12] = chunk_header(b"ZONE", 2036)
        data[zone + 0x20:zone + 0x24] = struct.pack(">I", 0)
        data[zone + 0x24:zone + 0x2C] = struct.pack(">Q", base * SECTOR)
    last = base * SECTOR
    data[last:last + 12] = chunk_header(b"ZONE", len(data) - last - 12)
    data[last + 0x20:last + 0x24] = struct.pack(">I", base + 2)
    data[last + 0x24:last + 0x2C] = struct.pack(">Q", SECTOR)
    for sector, records in tree().items():
        at = (base + sector) * SECTOR
        blob = b"".join(records)
        data[at:at + len(blob)] = blob
    put_pvd(data, (base + 16) * SECTOR, 3, SECTOR)
    return data


def tiny_chunks():
    """170 CVMH chunks with a body size of 0, 12 bytes apart: each body (read as 2036 bytes
    whatever its size) shows the zero high half of a later chunk's body size as its base sector.
    A ZONE chunk follows whose body runs past the end of the file."""
    data = archive(tree())
    run = 170
    for i in range(run):
        data[12 * i:12 * i + 12] = chunk_header(b"CVMH", 0)
    zone = 12 * run
    data[SECTOR:SECTOR + 12] = bytes(12)
    # The last CVMH bodies reach into this chunk: the one 12 * 160 bytes in reads the low half
    # of its body size as numEntries, so that half must read as a negative count.
    data[zone:zone + 12] = chunk_header(b"ZONE", 0x1FFFFFFFF)
    data[zone + 0x20:zone + 0x24] = struct.pack(">I", 2)
    data[zone + 0x24:zone + 0x2C] = struct.pack(">Q", SECTOR)
    return data


def archive_seeds():
    seeds = {}
    seeds["valid-tree"] = archive(tree())
    seeds["valid-tree-unfilled"] = archive(tree(), fill=False)
    two = {3: [self_rec(3, 2049), parent_rec(3, 2049), b"\x00\x00", record(20, 6, 0, b"HIDDEN;1")],
           4: [record(21, 7, 0, b"C.TXT;1"), record(22, 8, 0, b"D.TXT;1")]}
    seeds["valid-2049-byte-root"] = archive(two, root_size=2049)
    seeds["valid-entries-447"] = archive(tree(), num_entries=447)

    # Directory sectors filled to their last byte, and to byte 2042 (six zero bytes left).
    full = tree()
    full[3] = filled(full[3], SECTOR)
    seeds["valid-root-filled-to-end"] = archive(full, fill=False)
    short_fill = tree()
    short_fill[3] = filled(short_fill[3], 2042)
    short_fill[4] = filled(short_fill[4], 2042, first_file=60)
    seeds["valid-filled-to-2042"] = archive(short_fill, fill=False)

    # A root of three sectors: the first filled to its end, the second to byte 2042, the
    # third holding a subdirectory, whose walk happens between the root's sectors.
    multi = {3: filled([self_rec(3, 3 * SECTOR), parent_rec(3, 3 * SECTOR)], SECTOR),
             4: filled([record(50, 1, 0, b"SECOND.ADX;1")], 2042, first_file=70),
             5: [record(6, 2 * SECTOR, 2, b"SUBDIR"), record(51, 2, 0, b"AFTER.ADX;1")],
             6: [self_rec(6, 2 * SECTOR), parent_rec(3, 3 * SECTOR), record(52, 3, 0, b"IN6.ADX;1")],
             7: filled([record(53, 4, 0, b"IN7.ADX;1")], SECTOR, first_file=90)}
    seeds["valid-multi-sector"] = archive(multi, root_size=3 * SECTOR, fill=False)

    # A root that takes every free sector of the system area, each ending near its last byte:
    # the densest seed in near-end record starts.
    long_root = {3: [self_rec(3, 13 * SECTOR), parent_rec(3, 13 * SECTOR)]}
    for sector in range(4, 16):
        long_root[sector] = [record(200 + sector, sector, 0, b"R%02d.ADX;1" % sector)]
    seeds["valid-13-sector-root"] = archive(long_root, root_size=13 * SECTOR)

    seeds["valid-deep-tree"] = archive(deep_chain(80), fill=False)

    # A directory of size 0, a negative size, a directory named by one byte, an identifier
    # longer than the entry keeps, a record longer than it needs.
    odd = tree()
    odd[3] = [self_rec(3), parent_rec(3), record(9, 0, 2, b"EMPTY"), record(9, 0x80000000, 2, b"NEG"),
              record(6, SECTOR, 2, b"X"), record(24, 1, 0, b"N" * 200), record(25, 1, 0, b"LONG;1", length=255)]
    seeds["valid-odd-records"] = archive(odd)

    # The same subdirectory listed 40 times: no loop, but more sector reads than the file has.
    shared = tree()
    shared[3] = [self_rec(3), parent_rec(3)] + [record(4, SECTOR, 2, b"S%02d" % i) for i in range(40)]
    seeds["shared-subdirectory"] = archive(shared)

    # Each level names the next directory twice: 2^12 walks of the last one if followed.
    levels = {3: [self_rec(3), parent_rec(3), record(17, SECTOR, 2, b"A"), record(17, SECTOR, 2, b"B")]}
    for i in range(12):
        here = 17 + i
        levels[here] = [self_rec(here), parent_rec(3 if i == 0 else here - 1)]
        if i + 1 < 12:
            levels[here] += [record(here + 1, SECTOR, 2, b"A"), record(here + 1, SECTOR, 2, b"B")]
    seeds["shared-directory-levels"] = archive(levels, fill=False)
    # A directory of two sectors whose second sector is another directory's first.
    overlap = tree()
    overlap[3] = [self_rec(3), parent_rec(3), record(4, 2 * SECTOR, 2, b"WIDE"), record(5, SECTOR, 2, b"INSIDE")]
    overlap[5] = [self_rec(5), parent_rec(3)]
    seeds["overlapping-directories"] = archive(overlap)
    # Folders that the listing reads as empty and extract refuses: recorded sizes 0 and 2^31.
    for name, size in ((b"folder-size-0", 0), (b"folder-size-2gib", 0x80000000)):
        damaged = tree()
        damaged[3].insert(2, record(7, size, 2, b"DAMAGED"))
        seeds[name.decode()] = archive(damaged)

    loop = tree()
    loop[6].append(record(3, SECTOR, 2, b"BACK"))
    seeds["loop"] = archive(loop)
    short = tree()
    short[3].append(record(24, 1, 0, b"S", length=33))
    seeds["record-length-33"] = archive(short)
    crossing = tree()
    # Starts at byte 2000 and claims 60 bytes; its first 48 are in the sector.
    crossing[3] = filled(crossing[3], 2000) + [record(26, 1, 0, b"CROSSING.ADX;1", length=60)[:48]]
    seeds["record-leaves-sector"] = archive(crossing)
    long_name = tree()
    long_name[3].append(record(27, 1, 0, b"ABCDEFGH", length=40)[:32] + bytes([20]) + b"ABCDEFG")
    seeds["identifier-past-record"] = archive(long_name)
    outside = tree()
    outside[4].append(record(5000, SECTOR, 2, b"FAR"))
    seeds["directory-beyond-end"] = archive(outside)

    bad_pvd = archive(tree())
    bad_pvd[16 * SECTOR + 1:16 * SECTOR + 6] = b"CD002"
    seeds["bad-descriptor"] = bad_pvd
    seeds["block-size-512"] = archive(tree())
    put_pvd(seeds["block-size-512"], 16 * SECTOR, 3, SECTOR, block_size=512)
    beyond = archive(tree())
    beyond[0x88:0x8C] = struct.pack(">I", 100)
    seeds["image-beyond-end"] = beyond

    # The chunk walk.
    seeds["many-chunks"] = many_chunks(50)
    seeds["many-tiny-chunks"] = tiny_chunks()
    bad_zone = archive(tree())
    bad_zone[SECTOR + 0x24:SECTOR + 0x2C] = struct.pack(">Q", 0xFFFFFFFF)
    seeds["zone-beyond-end"] = bad_zone
    empty_block = archive(tree())
    empty_block[SECTOR + 0x24:SECTOR + 0x2C] = struct.pack(">Q", 0x100000000)
    seeds["zone-block-length-0"] = empty_block
    seeds["zone-body-cut"] = archive(tree())[:SECTOR + 500]
    seeds["header-body-cut"] = archive(tree())[:1000]
    too_many = archive(tree(), num_entries=448)
    seeds["entries-448"] = too_many
    seeds["entries-negative"] = archive(tree(), num_entries=-5)
    lower = archive(tree())
    lower[SECTOR:SECTOR + 4] = b"zone"
    seeds["unknown-chunk"] = lower
    no_header = archive(tree())
    no_header[0:12] = chunk_header(b"ZONE", 2036)
    no_header[0x20:0x24] = struct.pack(">I", 2)
    no_header[0x24:0x2C] = struct.pack(">Q", SECTOR)
    seeds["no-header-chunk"] = no_header
    huge = archive(tree())
    huge[SECTOR + 4:SECTOR + 12] = struct.pack(">Q", 0xFFFFFFFFFFFFFFF8)
    seeds["body-size-past-2-64"] = huge
    seeds["truncated-header"] = archive(tree())[:100]
    seeds["empty"] = b""
    return seeds


def large_seeds():
    # One level deeper than the walk accepts: 1001 directories need 1001 sectors of their own.
    return {"deeper-than-limit": archive(deep_chain(1001), fill=False)}


# The track names seeds: one entry per line. NAME is a file in original/, NAME/ a folder there;
# STEM/NAME a file in additional/STEM/, STEM/NAME/ a folder there; /NAME a file in additional/.
def track_name_seeds():
    seeds = {}
    seeds["two-tracks"] = b"01.ADX\n19.ADX\n01/a.adx\n01/b.ADX\n"
    seeds["shared-tracks"] = b"26.ADX\nTHEME.ADX\n01.ADX\nTHEME/x.adx\n26/one.ADX\n26/two.adx\n26/three.adx\n"
    seeds["passed-over"] = b"01.ADX\n01.adx\nREADME.TXT\nsub/\n01/x.Adx\n01/x.wav\n01/y.adx\n01.ADX/z.adx\n"
    seeds["not-a-folder"] = b"100.ADX\n115.ADX\n/100\n115/other.adx\n115/sub/\n"
    seeds["folder-as-song"] = b"01.ADX\n115.ADX\n01/a.adx\n115/song.adx/\n115/other.adx\n"
    seeds["folder-as-track"] = b"01.ADX/\n19.ADX\n19/a.adx\n"
    seeds["full-track"] = b"THEME.ADX\n" + b"".join(b"THEME/%02d.adx\n" % i for i in range(30))
    every = ["01.ADX", "26.ADX", "THEME.ADX"] + ["%d.ADX" % i for i in range(19, 116)]
    seeds["every-track"] = "".join(n + "\n" for n in every).encode()
    seeds["empty"] = b""
    return seeds


# WAV files: "RIFF", u32 size, "WAVE", then chunks of a 4-byte id, a u32 size and the body,
# padded to an even length; all little-endian. Written out here again on purpose, as the
# archive layouts above are.
def wav_chunk(chunk_id, body, size=None, pad=True):
    out = chunk_id + struct.pack("<I", len(body) if size is None else size) + body
    return out + b"\x00" if pad and len(body) % 2 else out


# fmt body: u16 format, u16 channels, u32 rate, u32 bytes a second, u16 block align, u16 bits;
# the extensible one (format 0xFFFE) goes on with u16 extra size, u16 valid bits, u32 channel
# mask and the sub-format GUID, whose first two bytes are the format code.
GUID_TAIL = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def fmt_body(fmt=1, channels=1, rate=44100, bits=16, extensible=False):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else fmt, channels, rate, rate * align, align, bits)
    if extensible:
        body += struct.pack("<HHIH", 22, bits, 4 if channels == 1 else 3, fmt) + GUID_TAIL
    return body


# smpl body: 28 bytes (manufacturer to SMPTE offset), u32 loop count, u32 extra data size, then
# 24-byte loop records: id, type, start, end (inclusive), fraction, play count.
def smpl_body(loops, count=None):
    body = bytes(28) + struct.pack("<II", len(loops) if count is None else count, 0)
    for start, end in loops:
        body += struct.pack("<6I", 0, 0, start, end, 0, 0)
    return body


def samples(frames, channels=1, bits=16, fmt=1, level=0.5):
    """A tone of `frames` frames in the format, the same in every channel."""
    out = bytearray()
    for i in range(frames):
        value = level * math.sin(2 * math.pi * i / 37)
        for _ in range(channels):
            if fmt == 3:
                out += struct.pack("<f" if bits == 32 else "<d", value * 3)  # beyond full scale too
            elif bits == 8:
                out.append(int(value * 127) + 128)
            else:
                out += int(value * (2 ** (bits - 1) - 1)).to_bytes(bits // 8, "little", signed=True)
    return bytes(out)


def wav(chunks, riff_size=None, magic=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return magic + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def plain_wav(frames=64, channels=1, bits=16, fmt=1, rate=44100, extensible=False):
    return wav([wav_chunk(b"fmt ", fmt_body(fmt, channels, rate, bits, extensible)),
                wav_chunk(b"data", samples(frames, channels, bits, fmt))])


def wav_seeds():
    seeds = {}
    mono = wav_chunk(b"fmt ", fmt_body())
    tone = samples(64)
    seeds["pcm8-mono"] = plain_wav(bits=8, rate=8000)
    seeds["pcm16-stereo"] = plain_wav(channels=2)
    seeds["pcm24-mono"] = plain_wav(bits=24, rate=48000)
    seeds["pcm32-stereo"] = plain_wav(channels=2, bits=32, rate=22050)
    seeds["float32-mono-clipped"] = plain_wav(fmt=3, bits=32, rate=32000)
    seeds["float64-stereo"] = plain_wav(fmt=3, channels=2, bits=64, rate=96000)
    seeds["extensible-pcm24"] = plain_wav(channels=2, bits=24, rate=48000, extensible=True)
    seeds["extensible-float"] = plain_wav(fmt=3, bits=32, rate=192000, extensible=True)
    seeds["mp3"] = wav([wav_chunk(b"fmt ", fmt_body(0x55, 2)), wav_chunk(b"data", bytes(40))])
    seeds["six-channels"] = plain_wav(channels=6)
    seeds["rf64"] = wav([mono, wav_chunk(b"data", tone[:16])], magic=b"RF64")
    seeds["wave64"] = b"riff" + bytes([0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB]) + bytes(28)
    seeds["no-data"] = wav([mono])
    seeds["data-claims-more"] = wav([mono, wav_chunk(b"data", tone, size=100000)])
    seeds["odd-chunk"] = wav([wav_chunk(b"junk", b"abc"), mono, wav_chunk(b"LIST", b"INFOx"),
                              wav_chunk(b"data", tone)])
    seeds["smpl-before-data"] = wav([mono, wav_chunk(b"smpl", smpl_body([(10, 50)])), wav_chunk(b"data", tone)])
    seeds["smpl-after-data"] = wav([wav_chunk(b"fmt ", fmt_body(channels=2)),
                                    wav_chunk(b"data", samples(64, 2)), wav_chunk(b"smpl", smpl_body([(0, 63)]))])
    seeds["smpl-loop-outside"] = wav([mono, wav_chunk(b"data", tone), wav_chunk(b"smpl", smpl_body([(10, 64)]))])
    seeds["smpl-no-loops"] = wav([mono, wav_chunk(b"data", tone), wav_chunk(b"smpl", smpl_body([]))])
    # Chunks that claim far more than the file holds, and a loop count far beyond the records.
    seeds["fmt-claims-4gib"] = wav([wav_chunk(b"fmt ", fmt_body(), size=0xFFFFFFF0), wav_chunk(b"data", tone)])
    seeds["smpl-claims-4gib"] = wav([mono, wav_chunk(b"data", tone),
                                     wav_chunk(b"smpl", smpl_body([(1, 9)]), size=0xFFFFFFF0)])
    seeds["smpl-loop-count-4g"] = wav([mono, wav_chunk(b"data", tone),
                                       wav_chunk(b"smpl", smpl_body([(1, 9)], count=0xFFFFFFFF))])
    # Zero bytes after the song read as empty chunks, and a loop after them.
    seeds["trailing-zeros"] = plain_wav() + bytes(4096)
    seeds["smpl-after-zeros"] = wav([mono, wav_chunk(b"data", tone), bytes(2048),
                                     wav_chunk(b"smpl", smpl_body([(3, 40)]))])
    # Streamed: the data chunk, last, of size 0xFFFFFFFF (and the RIFF size too) or 0.
    seeds["streamed-ffffffff"] = wav([wav_chunk(b"fmt ", fmt_body(channels=2)), wav_chunk(b"LIST", b"INFOISFT"),
                                      wav_chunk(b"data", samples(64, 2), size=0xFFFFFFFF)], riff_size=0xFFFFFFFF)
    seeds["streamed-zero"] = wav([mono, wav_chunk(b"data", bytes(8) + tone, size=0)], riff_size=0)
    seeds["empty-data-then-list"] = wav([mono, wav_chunk(b"data", b""), wav_chunk(b"LIST", b"INFO")])
    # Odd-sized chunks written without their pad byte: the chunk after each starts a byte early.
    seeds["smpl-unpadded"] = wav([wav_chunk(b"fmt ", fmt_body(bits=8)), wav_chunk(b"data", samples(63, bits=8), pad=False),
                                  wav_chunk(b"smpl", smpl_body([(5, 60)]))])
    seeds["odd-chunk-unpadded"] = wav([wav_chunk(b"junk", b"abc", pad=False), mono, wav_chunk(b"data", tone)])
    # A chunk that claims more than the file holds, the smpl chunk after it.
    seeds["smpl-unreachable"] = wav([mono, wav_chunk(b"data", tone), wav_chunk(b"junk", b"1234", size=1000),
                                     wav_chunk(b"smpl", smpl_body([(3, 40)]))])
    # A second fmt chunk that says otherwise.
    seeds["two-fmt"] = wav([mono, wav_chunk(b"fmt ", fmt_body(channels=2)), wav_chunk(b"data", tone)])
    return seeds


def tone_wav(rate, channels, frames):
    """A 16-bit WAV file of a 440 Hz tone, the second channel lower in level."""
    data = bytearray()
    for i in range(frames):
        value = 0.5 * math.sin(2 * math.pi * 440 * i / rate)
        for c in range(channels):
            data += struct.pack("<h", int(round(value * (1 if c == 0 else 0.7) * 32767)))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def ogg_seeds():
    """Short songs at the lowest quality (the setup header is most of each), so that every seed
    stays below the target's input limit (scripts/lib.sh, max_len_of)."""
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        def oggenc(name, rate, channels, frames, comments=(), serial=1):
            with open(path(name + ".wav"), "wb") as handle:
                handle.write(tone_wav(rate, channels, frames))
            command = ["oggenc", "-Q", "-q", "-1", "-s", str(serial), "-o", path(name)]
            for comment in comments:
                command += ["-c", comment]
            subprocess.run(command + [path(name + ".wav")], check=True)
            with open(path(name), "rb") as handle:
                return handle.read()

        def ffmpeg(name, codec, rate, channels, frames):
            with open(path(name + ".wav"), "wb") as handle:
                handle.write(tone_wav(rate, channels, frames))
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path(name + ".wav"), "-c:a", codec,
                            "-f", "ogg", "-fflags", "+bitexact", path(name)], check=True)
            with open(path(name), "rb") as handle:
                return handle.read()

        seeds["mono-8k"] = oggenc("mono", 8000, 1, 400)
        seeds["stereo-22k-looplength"] = oggenc("stereo", 22050, 2, 1500, ["LOOPSTART=100", "LOOPLENGTH=900"])
        seeds["mono-48k-loopend"] = oggenc("loopend", 48000, 1, 2000, ["loopstart=10", "LoopEnd=1999"])
        seeds["mono-96k-loopstart"] = oggenc("loopstart", 96000, 1, 1000, ["LOOPSTART=500"])
        seeds["tag-not-a-number"] = oggenc("nan", 11025, 1, 300, ["LOOPSTART=abc"])
        seeds["loop-outside"] = oggenc("outside", 11025, 1, 300, ["LOOPSTART=100", "LOOPEND=300"])
        seeds["six-channels"] = oggenc("six", 8000, 6, 200)
        seeds["one-sample"] = oggenc("one", 16000, 2, 1)
        seeds["ffmpeg-stereo-44k"] = ffmpeg("ffmpeg", "libvorbis", 44100, 2, 1000)
        seeds["opus"] = ffmpeg("opus", "libopus", 48000, 1, 960)
        chained = oggenc("first", 8000, 1, 200) + oggenc("second", 8000, 1, 200, serial=2)
        seeds["chained"] = chained
        seeds["cut-short"] = seeds["stereo-22k-looplength"][:len(seeds["stereo-22k-looplength"]) * 2 // 3]
    return seeds


def write(folder, seeds):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(bytes(data))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--large":
        write(sys.argv[2], large_seeds())
        return
    if len(sys.argv) != 1:
        sys.exit("usage: make_corpus.py [--large DIR]")
    write(os.path.join(CORPUS, "archive"), archive_seeds())
    write(os.path.join(CORPUS, "track_names"), track_name_seeds())
    write(os.path.join(CORPUS, "wav_reader"), wav_seeds())


    write(os.path.join(CORPUS, "ogg_reader"), ogg_seeds())


if __name__ == "__main__":
    main()
