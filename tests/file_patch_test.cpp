/*
 * Runs the patch engine on real files in a temporary directory and checks both the bytes it leaves
 * and the events it reports. Each pass follows the same path: a source is written to disk, edits
 * are queued on a FilePatch, apply streams its events into a text-collecting report, and the
 * destination is read back. Fixed cases pin down single behaviours, two further tests cover
 * repeated runs and failures, and the last one compares seeded random passes with an in-memory
 * model. The model works from the same edits but shares no code with the engine, so engine and
 * model must agree on bytes and on report text, including its order.
 */
#include "patch/file_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ios>
#include <random>
#include <sstream>

#include "support.h"

namespace bgm::test {
namespace {

using namespace patch;
using ByteVector = std::vector<std::uint8_t>;

// Source bytes 0, 1, 2, ... (mod 251) so that every offset is recognisable.
ByteVector patternedSource(std::size_t size) {
  ByteVector bytes(size);
  // The period is not a power of two, so a copy shifted by a round amount still shows: offset 256
  // holds 5, not 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i % 251);
  return bytes;
}

// What a pass reported, a line per event, in the words the patch command prints them.
class RecordedReport : public PatchReport {
 public:
  void goingBackwards() override { text += "WARNING - going backwards in patch!\n"; }
  void zeroLengthWrite() override { text += "WARNING - WRITING 0-LENGTH DATA\n"; }
  void incremented(std::uint32_t before, std::uint32_t after) override {
    std::ostringstream line;
    // Numbers come out as bare upper-case hex, without prefix or padding, so 0x2C prints as "2C".
    line << " IncUInt32 " << std::uppercase << std::hex << before << " -> " << after << "\n";
    text += line.str();
  }
  // Nothing here clears it, so a report passed to several apply calls holds the events of them
  // all, in order.
  std::string text;
};

ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Half-open range [from, to). The bounds are not checked: callers must keep from <= to <=
// bytes.size().
ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t to) {
  return ByteVector(bytes.begin() + from, bytes.begin() + to);
}

// Both blocks have static storage, so the captureless lambdas below can name them and their data()
// pointers are still valid when apply runs.
const ByteVector kBlockA{0xA1, 0xA2, 0xA3, 0xA4};
const ByteVector kBlockB{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};

// One row of the table: addActions queues the edits on a fresh patch, and printed is the whole
// report text expected, not just a part of it.
struct EngineCase {
  const char* name;
  ByteVector source;
  std::function<void(FilePatch&)> addActions;
  ByteVector expected;
  std::string printed;
};

std::vector<EngineCase> engineCases() {
  const ByteVector s200 = patternedSource(200);
  // 20 bytes, with the word 0x2C at offset 8 and 0xFFFFFFF0 at offset 12; the zeros around them
  // show whether an edit spills over.
  const ByteVector incSource = Bytes().zeros(8).le32(0x2C).le32(0xFFFFFFF0).zeros(4).data();
  return {
      {"empty action list copies the source", s200, [](FilePatch&) {}, s200, ""},
      {"empty source gives an empty destination", {}, [](FilePatch&) {}, {}, ""},
      {"write at 0", s200, [](FilePatch& p) { p.addWrite(0, kBlockA.data(), 4); },
       concat({kBlockA, slice(s200, 4, 200)}), ""},
      {"write ending at the source's end", s200, [](FilePatch& p) { p.addWrite(196, kBlockA.data(), 4); },
       concat({slice(s200, 0, 196), kBlockA}), ""},
      {"appends at S and at S + length", s200,
       [](FilePatch& p) {
         // The second offset counts the bytes the first append added (200 + 4), because offsets
         // are positions in the output.
         p.addWrite(200, kBlockA.data(), 4);
         p.addWrite(204, kBlockB.data(), 6);
       },
       concat({s200, kBlockA, kBlockB}), ""},
      {"zero-length write changes nothing but warns", s200,
       [](FilePatch& p) { p.addWrite(50, kBlockA.data(), 0); }, s200, "WARNING - WRITING 0-LENGTH DATA\n"},
      {"addWriteUInt32(258) is little-endian", s200, [](FilePatch& p) { p.addWriteUInt32(10, 258); },
       concat({slice(s200, 0, 10), {0x02, 0x01, 0x00, 0x00}, slice(s200, 14, 200)}), ""},
      {"increments carry and wrap", incSource,
       [](FilePatch& p) {
         // 0x2C + 0x180 is 0x1AC; 0xFFFFFFF0 + 0x20 overflows 32 bits and keeps 0x10, without
         // touching the zeros after it.
         p.addIncUInt32(8, 0x180);
         p.addIncUInt32(12, 0x20);
       },
       Bytes().zeros(8).le32(0x1AC).le32(0x10).zeros(4).data(),
       " IncUInt32 2C -> 1AC\n IncUInt32 FFFFFFF0 -> 10\n"},
      {"a step backwards re-copies the source over the earlier edit", s200,
       [](FilePatch& p) {
         // The first write leaves the position at 104, so offset 50 is a step back. After the
         // second write the source is copied on from 54, which puts the original bytes back at 100
         // to 103.
         p.addWrite(100, kBlockA.data(), 4);
         p.addWrite(50, kBlockB.data(), 4);
       },
       concat({slice(s200, 0, 50), slice(kBlockB, 0, 4), slice(s200, 54, 200)}),
       "WARNING - going backwards in patch!\n"},
      {"an increment after a write at the same offset adds to the source's word", incSource,
       [](FilePatch& p) {
         // The write ends at 12, so an increment at 8 is already behind the position and warns.
         // Its operand is the source's 0x2C, not the A1.. bytes just written, hence 0x2D.
         p.addWrite(8, kBlockA.data(), 4);
         p.addIncUInt32(8, 1);
       },
       Bytes().zeros(8).le32(0x2D).le32(0xFFFFFFF0).zeros(4).data(),
       "WARNING - going backwards in patch!\n IncUInt32 2C -> 2D\n"},
      {"a gap past the source's end is zero", patternedSource(10),
       [](FilePatch& p) { p.addWrite(16, kBlockA.data(), 4); },
       concat({patternedSource(10), ByteVector(6, 0), kBlockA}), ""},
      {"an increment short of source bytes counts the missing ones as zero",
       ByteVector{1, 2, 3, 4, 0xAA, 0xBB}, [](FilePatch& p) { p.addIncUInt32(4, 0x10000); },
       ByteVector{1, 2, 3, 4, 0xAA, 0xBB, 0x01, 0x00}, " IncUInt32 BBAA -> 1BBAA\n"},
      {"a rewind after the source is exhausted reads the source again", patternedSource(10),
       [](FilePatch& p) {
         // This write reaches 16, past the 10-byte source. After the rewind, source bytes 4 to 9
         // are copied again, but the two zeros and the block at 10 to 15 stay: going back does not
         // shorten the output.
         p.addWrite(12, kBlockA.data(), 4);
         p.addWrite(2, kBlockA.data(), 2);
       },
       concat({slice(patternedSource(10), 0, 2), slice(kBlockA, 0, 2), slice(patternedSource(10), 4, 10),
               ByteVector(2, 0), kBlockA}),
       "WARNING - going backwards in patch!\n"},
  };
}

TEST(FilePatch, EngineCases) {
  for (const EngineCase& c : engineCases()) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no destination from the previous case can hide a missing
    // write.
    TempDir dir;
    writeBytes(dir / "src.bin", c.source);
    FilePatch patch(dir / "src.bin", dir / "dst.bin");
    c.addActions(patch);
    RecordedReport report;
    std::string error;
    // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_TRUE(patch.apply(report, error)) << error;
    EXPECT_EQ(report.text, c.printed);
    EXPECT_EQ(hexDump(readBytes(dir / "dst.bin")), hexDump(c.expected));
    EXPECT_EQ(readBytes(dir / "src.bin"), c.source) << "the source is only read";
  }
}

TEST(FilePatch, RunsAgainAndRewritesTheDestination) {
  TempDir dir;
  writeBytes(dir / "src.bin", patternedSource(64));
  writeBytes(dir / "dst.bin", patternedSource(500));  // longer than the result: must not survive
  FilePatch patch(dir / "src.bin", dir / "dst.bin");
  patch.addWriteUInt32(0, 7);
  RecordedReport report;
  std::string error;
  ASSERT_TRUE(patch.apply(report, error)) << error;
  // The second pass has to find the same edits again: if the first had used them up, the result
  // would start with the source's 0, 1, 2, 3 instead of 7, 0, 0, 0.
  ASSERT_TRUE(patch.apply(report, error)) << error;
  EXPECT_EQ(readBytes(dir / "dst.bin"), concat({{7, 0, 0, 0}, slice(patternedSource(64), 4, 64)}));
  EXPECT_EQ(report.text, "");
}

TEST(FilePatch, FailuresAreReportedAndLeaveTheDestinationAlone) {
  TempDir dir;
  const ByteVector earlier{9, 9, 9};
  writeBytes(dir / "dst.bin", earlier);
  RecordedReport report;
  std::string error;

  FilePatch missingSource(dir / "absent.bin", dir / "dst.bin");
  EXPECT_FALSE(missingSource.apply(report, error));
  EXPECT_EQ(error, "Could not read \"" + (dir / "absent.bin") + "\": No such file or directory");
  EXPECT_EQ(readBytes(dir / "dst.bin"), earlier);

  makeDirs(dir / "folder");
  FilePatch folderSource(dir / "folder", dir / "dst.bin");
  EXPECT_FALSE(folderSource.apply(report, error));
  // On POSIX a folder can usually be opened for reading and fails at the read itself, so this
  // message needs read errors to be checked as well as open errors.
  EXPECT_EQ(error, "Could not read \"" + (dir / "folder") + "\": Is a directory");

  writeBytes(dir / "src.bin", patternedSource(32));
  makeDirs(dir / "dst-folder");
  FilePatch folderDest(dir / "src.bin", dir / "dst-folder");
  EXPECT_FALSE(folderDest.apply(report, error));
  // The wording differs from the "Could not create" below: a folder in the destination's place
  // fails at the replacing step, a missing parent folder at the creating step.
  EXPECT_EQ(error, "Could not replace \"" + (dir / "dst-folder") + "\": Is a directory");

  FilePatch noFolder(dir / "src.bin", dir / "missing/dst.bin");
  EXPECT_FALSE(noFolder.apply(report, error));
  EXPECT_EQ(error, "Could not create \"" + (dir / "missing/dst.bin") + "\": No such file or directory");
  EXPECT_EQ(report.text, "");

  // No temporary file is left behind by any of these.
  const RunResult listing = runShell("ls -A", dir.path());
  // -A also lists dot files, so a hidden leftover would show up. The expected order is byte order,
  // in which '-' sorts before '.'.
  EXPECT_EQ(listing.out, "dst-folder\ndst.bin\nfolder\nsrc.bin\n");
}

// ---- the engine against a model ---------------------------------------------------------------

// One edit of a random pass, as plain data that both the engine and the model read.
struct ModelAction {
  enum Kind { kWrite, kWriteWord, kIncrement };
  Kind kind;
  std::uint32_t offset;
  ByteVector bytes;     // kWrite
  std::uint32_t value;  // kWriteWord: the word; kIncrement: the addend
};

// Gives sizes and offsets but no contents, such as " write@12+4"; the seed printed beside it
// recreates the rest.
std::string describe(const ByteVector& source, const std::vector<ModelAction>& actions) {
  std::ostringstream text;
  text << "source of " << source.size() << " bytes;";
  for (const ModelAction& a : actions) {
    switch (a.kind) {
      case ModelAction::kWrite:
        text << " write@" << a.offset << "+" << a.bytes.size();
        break;
      case ModelAction::kWriteWord:
        text << " word@" << a.offset;
        break;
      case ModelAction::kIncrement:
        text << " inc@" << a.offset;
        break;
    }
  }
  return text.str();
}

// What a pass must produce, worked out on a byte vector. `at` is the one position shared by
// source and destination: edits land there, gaps before them are filled from the source (zero
// past its end), an offset behind it moves it back. Whatever of the source lies beyond the
// final position is appended; once the position has passed the source's end (some read or
// skip asked for more than there was) nothing is. A rewind makes the source readable again.
struct ModelResult {
  ByteVector bytes;
  std::string printed;
  // Which of the unusual paths this pass took, to show that the seeds reach them all.
  bool rewound = false, rewoundPastEnd = false, zeroGapPastEnd = false, shortIncrement = false;
};

ModelResult runModel(const ByteVector& source, const std::vector<ModelAction>& actions) {
  ModelResult r;
  const std::size_t size = source.size();
  auto sourceAt = [&](std::size_t i) { return i < size ? source[i] : std::uint8_t(0); };
  auto put = [&](std::size_t i, std::uint8_t byte) {
    // Grows the output when needed and never shrinks it, so bytes written before a rewind stay
    // until something overwrites them.
    if (r.bytes.size() <= i) r.bytes.resize(i + 1);
    r.bytes[i] = byte;
  };
  std::size_t at = 0;
  for (const ModelAction& a : actions) {
    // This comes before the rewind check because the texts are compared exactly: an empty write
    // behind the position reports its zero length first, then the step back. It still moves the
    // position.
    if (a.kind == ModelAction::kWrite && a.bytes.empty()) r.printed += "WARNING - WRITING 0-LENGTH DATA\n";
    if (a.offset < at) {
      r.printed += "WARNING - going backwards in patch!\n";
      r.rewound = true;
      r.rewoundPastEnd |= at > size && a.offset < size;
    }
    // Must be worked out before the loop below, which brings `at` up to the offset and would make
    // the second condition false.
    r.zeroGapPastEnd |= a.offset > size && a.offset > at;
    for (; at < a.offset; ++at) put(at, sourceAt(at));
    // Changes something just for a rewind; after a forward gap the loop has already arrived here.
    at = a.offset;
    ByteVector edit = a.bytes;
    if (a.kind != ModelAction::kWrite) {
      std::uint32_t word = a.value;
      if (a.kind == ModelAction::kIncrement) {
        // Read from the source rather than from r.bytes, so earlier edits to the same word do not
        // count. The casts come before the shifts because a byte would otherwise promote to signed
        // int, which 0x80 << 24 overflows.
        const std::uint32_t old = std::uint32_t(sourceAt(at)) | std::uint32_t(sourceAt(at + 1)) << 8 |
                                  std::uint32_t(sourceAt(at + 2)) << 16 |
                                  std::uint32_t(sourceAt(at + 3)) << 24;
        word = old + a.value;
        std::ostringstream line;
        line << std::hex << std::uppercase << " IncUInt32 " << old << " -> " << word << "\n";
        r.printed += line.str();
        // True when the word is partly inside the source: with 6 bytes, offset 4 counts, but
        // offset 6, where every byte is missing, does not.
        r.shortIncrement |= at < size && at + 4 > size;
      }
      edit = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
              std::uint8_t(word >> 24)};
    }
    for (std::uint8_t byte : edit) put(at++, byte);
  }
  for (; at < size; ++at) put(at, source[at]);
  return r;
}

// A random source (empty, tiny or up to a few thousand bytes) and 0 to 14 random edits: mostly
// in ascending order, back to back or with gaps, some behind the previous one, some at or
// beyond the source's end, some of length zero.
std::pair<ByteVector, std::vector<ModelAction>> randomPass(std::mt19937& rng) {
  // Uses the generator's raw output, which the C++ standard fixes, so a seed does not depend on
  // how a library implements its distributions. A bound of 0 gives 0 and draws nothing.
  auto below = [&](std::uint32_t bound) { return bound == 0 ? 0u : std::uint32_t(rng() % bound); };
  const std::uint32_t sizeKind = below(8);
  const std::uint32_t size = sizeKind == 0 ? 0 : sizeKind < 3 ? below(16) : below(4000);
  ByteVector source(size);
  for (std::uint8_t& byte : source) byte = std::uint8_t(rng());

  std::vector<ModelAction> actions(below(15));
  std::uint32_t end = 0;  // where the previous edit ended
  for (ModelAction& a : actions) {
    const std::uint32_t where = below(10);
    if (where == 0) {
      a.offset = below(end + 1);  // behind or at the previous end
    } else if (where == 1) {
      a.offset = size;  // appends
    } else if (where == 2) {
      a.offset = size + below(40);  // beyond the source's end
    } else if (where == 3) {
      // Picks one of the last three bytes, so a 4-byte edit runs 1 to 3 bytes over the end. Sizes
      // up to 2 are kept out because the unsigned subtraction could wrap.
      a.offset = size > 2 ? size - 1 - below(3) : 0;  // straddles the end
    } else if (where < 6) {
      a.offset = end;  // back to back
    } else {
      a.offset = end + below(size / 4 + 8);  // a gap
    }
    const std::uint32_t kind = below(6);
    a.kind = kind < 3 ? ModelAction::kWrite : kind < 4 ? ModelAction::kWriteWord : ModelAction::kIncrement;
    // Drawn for every kind, although a kWrite ignores it; the two word kinds in turn leave bytes
    // empty.
    a.value = std::uint32_t(rng());
    if (a.kind == ModelAction::kWrite) {
      a.bytes.resize(below(6) == 0 ? 0 : below(4) == 0 ? below(600) : 1 + below(8));
      for (std::uint8_t& byte : a.bytes) byte = std::uint8_t(rng());
    }
    // Has to match where the model's position stops, or "back to back" and "behind" above would
    // lose their meaning; the word kinds cover 4 bytes.
    end = a.offset + (a.kind == ModelAction::kWrite ? std::uint32_t(a.bytes.size()) : 4);
  }
  return {source, actions};
}

TEST(FilePatch, AgreesWithAModelOnRandomPasses) {
  TempDir dir;
  ModelResult reached;
  // The seed alone determines the pass. Adding, removing or reordering draws in randomPass changes
  // what the seeds produce, and with it possibly which paths are reached.
  for (std::uint32_t seed = 1; seed <= 600; ++seed) {
    std::mt19937 rng(seed);
    const auto [source, actions] = randomPass(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + describe(source, actions));
    // The directory is shared by all seeds, so from the second on, apply also has to replace the
    // previous seed's destination, whether longer or shorter.
    writeBytes(dir / "src.bin", source);
    FilePatch patch(dir / "src.bin", dir / "dst.bin");
    for (const ModelAction& a : actions) {
      switch (a.kind) {
        case ModelAction::kWrite:
          patch.addWrite(a.offset, a.bytes.data(), std::uint32_t(a.bytes.size()));
          break;
        case ModelAction::kWriteWord:
          patch.addWriteUInt32(a.offset, a.value);
          break;
        case ModelAction::kIncrement:
          patch.addIncUInt32(a.offset, a.value);
          break;
      }
    }
    RecordedReport report;
    std::string error;
    ASSERT_TRUE(patch.apply(report, error)) << error;

    const ModelResult want = runModel(source, actions);
    const ByteVector got = readBytes(dir / "dst.bin");
    EXPECT_EQ(report.text, want.printed);
    EXPECT_EQ(got.size(), want.bytes.size());
    // The four-iterator form stops at the shorter range. If one result is a prefix of the other,
    // an iterator is at its end, the block below is skipped and the size check above reports the
    // difference.
    const auto firstDifference = std::mismatch(got.begin(), got.end(), want.bytes.begin(), want.bytes.end());
    if (firstDifference.first != got.end() && firstDifference.second != want.bytes.end()) {
      const std::size_t at = std::size_t(firstDifference.first - got.begin());
      ADD_FAILURE() << "first differing byte at " << at << ": engine "
                    << hexDump(slice(got, at, std::min(got.size(), at + 8))) << ", model "
                    << hexDump(slice(want.bytes, at, std::min(want.bytes.size(), at + 8)));
    }
    if (HasFailure()) return;  // one seed's report is enough to reproduce it
    // Collected from the model's flags, since the engine does not tell which path it took.
    reached.rewound |= want.rewound;
    reached.rewoundPastEnd |= want.rewoundPastEnd;
    reached.zeroGapPastEnd |= want.zeroGapPastEnd;
    reached.shortIncrement |= want.shortIncrement;
  }
  // The seeds must keep reaching the paths that ordered edits never take.
  EXPECT_TRUE(reached.rewound);
  EXPECT_TRUE(reached.rewoundPastEnd);
  EXPECT_TRUE(reached.zeroGapPastEnd);
  EXPECT_TRUE(reached.shortIncrement);
}

}  // namespace
}  // namespace bgm::test
