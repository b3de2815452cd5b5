// The cvmdata and buildfiletable commands, run as processes on archives in a temporary folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "cvm_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

using namespace cvmfix;

// Printed once BGM.CVM has been opened; a missing or refused archive gives an "Error opening" line
// in its place.
const std::string kInput = "Input file: BGM.CVM\n";
// Has no line end because the tool prints the outcome after it: "done." on success, or a line
// break and then the error message.
const std::string kWriting = "Writing BGM.CVM file table to patch/filetable.asm...";

// The listing expected for sampleArchive(), in walk order, with SUB's own records right behind
// SUB. A self record has no printable name and shows as one padding space, a parent record as the
// byte 0x01. Some cases cut this text at "SUB" or "A.TXT" to get the lines of a smaller tree that
// starts the same way.
const std::string kSampleListing =
    "  - size: 0x800, extAttrLen: 0x0, flags: 0x02, extent: 0x12\n"
    "\x01 - size: 0x800, extAttrLen: 0x0, flags: 0x02, extent: 0x12\n"
    "A.TXT;1 - size: 0x6, extAttrLen: 0x0, flags: 0x00, extent: 0x1E\n"
    "SUB - size: 0x800, extAttrLen: 0x0, flags: 0x02, extent: 0x13\n"
    "  - size: 0x800, extAttrLen: 0x0, flags: 0x02, extent: 0x13\n"
    "\x01 - size: 0x800, extAttrLen: 0x0, flags: 0x02, extent: 0x12\n"
    "B.ADX;1 - size: 0x1234, extAttrLen: 0x0, flags: 0x00, extent: 0x1F\n";

// The sectors follow one another from image sector 18, where the root directory begins. The root's
// size is passed apart from them so that a case can disagree with the sector count, such as 2049
// bytes over two sectors or 0 bytes over none.
ByteVector withRoot(const std::vector<ByteVector>& sectors, std::uint32_t rootSize = kSector) {
  return cvmArchive(isoImage(sectors, rootSize));
}

// Each call changes its own copy of the sample archive, so one case's damage cannot reach another.
ByteVector mutated(std::function<void(ByteVector&)> change) {
  ByteVector archive = sampleArchive();
  change(archive);
  return archive;
}

// Only lengths below the sample's size cut anything off; a greater one would make resize append
// zero bytes instead. prefix(7), for example, ends inside the first 12-byte chunk header.
ByteVector prefix(std::size_t length) {
  ByteVector archive = sampleArchive();
  archive.resize(length);
  return archive;
}

// A record of length 200 with a short identifier: accepted, the rest of it is skipped.
const ByteVector kLongRecord = dirRecord(30, 6, 0, "A.TXT;1", 0, 200);

// One archive and what both commands must make of it. The expected text holds only the loader's
// part; the test adds what each command prints around it.
struct ArchiveCase {
  const char* name;
  std::optional<ByteVector> archive;  // nothing: no BGM.CVM at all
  std::string loaderOutput;           // what the loader prints, after the banner
  // Sets the expected exit code and whether buildfiletable may write. When it is false,
  // loaderOutput holds no listing lines, even if good records come before the bad one, so nothing
  // may be listed until the whole tree has been read.
  bool readable;                      // the whole tree was read
};

// Cases come in three kinds: the sample with one structure altered, the sample cut short, and an
// image built around handmade directory sectors. Altering a single thing ties the expected message
// to that one cause.
std::vector<ArchiveCase> archiveCases() {
  // 26 letters, 10 digits and 4 more letters make 40 characters. The listing keeps 37 of them but
  // still pads to the identifier's full length, hence the three leading spaces in the expected
  // line.
  const std::string fortyChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  std::vector<ByteVector> nineFillers(9, kLongRecord);
  std::vector<ByteVector> pastSector = {selfRecord(18), parentRecord(18)};
  pastSector.insert(pastSector.end(), nineFillers.begin(), nineFillers.end());
  // The self and parent records take 34 bytes each and the nine fillers 9 * 200, so the next free
  // byte is 68 + 1800 = 1868. Only 180 bytes remain up to 2048, which is why just that much of the
  // tenth record is copied.
  ByteVector rootPastSector = dirSector(pastSector);
  // A tenth 200-byte record at 1868 would end at 2068, past the sector.
  std::copy(kLongRecord.begin(), kLongRecord.begin() + 180, rootPastSector.begin() + 1868);

  // A file whose one chunk is a well-formed zone, so that the absent header chunk is the only
  // reason left to refuse it.
  ByteVector onlyZone(4 * kSector, 0);
  std::memcpy(&onlyZone[0], "ZONE", 4);
  // A chunk's size field leaves out its own 12-byte header: 8192 - 12 = 8180, so the chunk ends
  // exactly where the file does.
  putBE64(onlyZone, 4, onlyZone.size() - 12);
  // The block's start sector at 0x20 stays 0, so its 2048 bytes lie inside the file and the zone
  // itself raises no error.
  putBE64(onlyZone, 0x24, kSector);

  // Extents in listings count from the start of the image, but sectors in error messages count
  // from the start of the file, where the sample's image begins at sector 3. A cut inside image
  // sector 19 is thus reported as sector 22, and a loop back to the root at 18 as sector 21. With
  // the image start at 0x88 set to 0x10000, the descriptor at image sector 16 is looked for at
  // 65536 + 16 = 65552.
  return {
      {"missing archive", std::nullopt, "Error opening 'BGM.CVM' for reading\n", false},
      {"empty file", ByteVector{}, kInput + "No CVMH header chunk in 'BGM.CVM'\n", false},
      {"zone chunk but no header chunk", onlyZone, kInput + "No CVMH header chunk in 'BGM.CVM'\n", false},
      {"numEntries 447", mutated([](ByteVector& a) { putBE32(a, 0x80, 447); }), kInput + kSampleListing,
       true},
      {"numEntries 448", mutated([](ByteVector& a) { putBE32(a, 0x80, 448); }),
       kInput + "bad numEntries!\nbad cvmh header\n", false},
      {"numEntries negative", mutated([](ByteVector& a) { putBE32(a, 0x80, 0x80000000u); }),
       kInput + kSampleListing, true},
      {"lower-case chunk id", mutated([](ByteVector& a) { std::memcpy(&a[0], "cvmh", 4); }),
       kInput + "Unknown chunk type!\n", false},
      {"unknown second chunk", mutated([](ByteVector& a) { std::memcpy(&a[kZoneOffset], "ZONF", 4); }),
       kInput + "Unknown chunk type!\n", false},
      {"header body size 0: next chunk looked for at offset 12",
       mutated([](ByteVector& a) { putBE64(a, 4, 0); }), kInput + "Unknown chunk type!\n", false},
      {"ends inside a chunk header", prefix(7), kInput + "parseChunkHeader: read error\n", false},
      {"ends inside the second chunk header", prefix(kZoneOffset + 11),
       kInput + "parseChunkHeader: read error\n", false},
      {"ends inside the header body", prefix(100), kInput + "read error\n", false},
      {"ends inside the zone body", prefix(kZoneOffset + 12 + 100), kInput + "parse_zone: read error\n",
       false},
      {"zone block far beyond the end", mutated([](ByteVector& a) {
         // The start is counted in sectors: 0x7FFFFFFF * 2048 is just under 4 TiB, a byte offset
         // that does not fit in 32 bits.
         putBE32(a, kZoneOffset + 0x20, 0x7FFFFFFF);
         putBE64(a, kZoneOffset + 0x24, 0xFFFFFFFFu);
       }),
       kInput + "parse_zone: read error\n", false},
      {"zone block partly beyond the end", mutated([](ByteVector& a) {
         // The block starts at the file's last whole sector and is two sectors long, so its first
         // half can be read and its second cannot.
         putBE32(a, kZoneOffset + 0x20, std::uint32_t(a.size() / kSector - 1));
         putBE64(a, kZoneOffset + 0x24, 2 * kSector);
       }),
       kInput + "parse_zone: read error\n", false},
      {"zone block of length 0 (size 2^32)",
       mutated([](ByteVector& a) { putBE64(a, kZoneOffset + 0x24, 1ull << 32); }),
       kInput + "parse_zone: read error\n", false},
      {"chunk offset past 2^64", mutated([](ByteVector& a) { putBE64(a, kZoneOffset + 4, ~0ull); }),
       kInput + "parseChunkHeader: chunk at offset 0x800 has an impossible body size 0xFFFFFFFFFFFFFFFF\n",
       false},
      {"descriptor type 2", mutated([](ByteVector& a) { a[imageOffset(16)] = 2; }),
       kInput + "Bad PVD header (CD001\x01); bad decryption key?\n", false},
      {"descriptor identifier CD002", mutated([](ByteVector& a) { a[imageOffset(16) + 5] = '2'; }),
       kInput + "Bad PVD header (CD002\x01); bad decryption key?\n", false},
      {"descriptor without a zero byte",
       mutated([](ByteVector& a) { std::fill_n(a.begin() + long(imageOffset(16)), kSector, 'A'); }),
       kInput + "Bad PVD header (" + std::string(2047, 'A') + "); bad decryption key?\n", false},
      {"descriptor version 2 is accepted", mutated([](ByteVector& a) { a[imageOffset(16) + 6] = 2; }),
       kInput + kSampleListing, true},
      {"block size 512", mutated([](ByteVector& a) {
         // The block size is stored little-endian first, so the bytes 00 02 read as 0x0200 = 512.
         a[imageOffset(16) + 128] = 0;
         a[imageOffset(16) + 129] = 2;
       }),
       kInput + "Bad block size: 512 (expected 2048)\n", false},
      {"image beyond the end of the file", mutated([](ByteVector& a) { putBE32(a, 0x88, 0x10000); }),
       kInput + "read error for sector 65552\n", false},
      {"directory sector beyond the end of the file", prefix(imageOffset(19) + 100),
       kInput + "read error for sector 22\n", false},
      {"record length 33",
       withRoot({dirSector({selfRecord(18), parentRecord(18), dirRecord(30, 6, 0, "A", 0, 33)})}),
       kInput + "Bad entry size: 0x21\n", false},
      {"record length 200", withRoot({dirSector({selfRecord(18), parentRecord(18), kLongRecord})}),
       kInput + std::string(kSampleListing, 0, kSampleListing.find("SUB")), true},
      {"zero record length mid-sector ends that sector's scan",
       withRoot({dirSector({selfRecord(18), parentRecord(18), {0, 0}, dirRecord(30, 6, 0, "HIDDEN;1")}),
                 dirSector({dirRecord(31, 7, 0, "C.TXT;1")})},
                2 * kSector),
       kInput + std::string(kSampleListing, 0, kSampleListing.find("A.TXT")) +
           "C.TXT;1 - size: 0x7, extAttrLen: 0x0, flags: 0x00, extent: 0x1F\n",
       true},
      {"directory of 2049 bytes: only byte 0 of its second sector",
       withRoot({dirSector({selfRecord(18, 2049), parentRecord(18, 2049)}),
                 dirSector({dirRecord(31, 7, 0, "C.TXT;1"), dirRecord(32, 8, 0, "D.TXT;1")})},
                2049),
       kInput + "  - size: 0x801, extAttrLen: 0x0, flags: 0x02, extent: 0x12\n"
                "\x01 - size: 0x801, extAttrLen: 0x0, flags: 0x02, extent: 0x12\n"
                "C.TXT;1 - size: 0x7, extAttrLen: 0x0, flags: 0x00, extent: 0x1F\n",
       true},
      {"root of size 0", withRoot({}, 0), kInput, true},
      {"flags 0x82 and extended attributes on an empty directory",
       withRoot({dirSector({selfRecord(18), parentRecord(18), dirRecord(30, 0, 0x82, "F", 0xAB)})}),
       kInput + std::string(kSampleListing, 0, kSampleListing.find("A.TXT")) +
           "F - size: 0x0, extAttrLen: 0xAB, flags: 0x82, extent: 0x1E\n",
       true},
      {"identifier of 40 bytes is cut to 37",
       withRoot({dirSector({selfRecord(18), parentRecord(18), dirRecord(30, 6, 0, fortyChars)})}),
       kInput + std::string(kSampleListing, 0, kSampleListing.find("A.TXT")) + "   " +
           fortyChars.substr(0, 37) + " - size: 0x6, extAttrLen: 0x0, flags: 0x00, extent: 0x1E\n",
       true},
      {"record past the end of its sector", withRoot({rootPastSector}), kInput + "Bad entry size: 0xC8\n",
       false},
      {"identifier past the end of its record",
       withRoot({dirSector({selfRecord(18), parentRecord(18), dirRecord(30, 6, 0, "A.TXT;1", 0, 34)})}),
       kInput + "Bad entry size: 0x22\n", false},
      {"directory loop",
       withRoot({dirSector({selfRecord(18), parentRecord(18), dirRecord(19, kSector, 2, "SUB")}),
                 dirSector({selfRecord(19), parentRecord(18), dirRecord(18, kSector, 2, "BACK")})}),
       kInput + "Directory loop at sector 21\n", false},
  };
}

// Both commands run on the same archive, which checks that they report a damaged one in the same
// words and differ only in what follows.
TEST(ArchiveCommands, EveryArchiveGivesItsMessagesAndExitCode) {
  for (const ArchiveCase& test : archiveCases()) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    // Without a value no file is made at all; an empty vector still makes a file of zero bytes,
    // which is a different case with a different message.
    if (test.archive) writeBytes(dir / "BGM.CVM", *test.archive);

    const RunResult list = runTool({"cvmdata"}, dir.path());
    EXPECT_EQ(list.out, kBanner + test.loaderOutput);
    EXPECT_EQ(list.exitCode, test.readable ? 0 : 1);
    EXPECT_EQ(list.err, "");

    const RunResult table = runTool({"buildfiletable"}, dir.path());
    // The outcome of buildfiletable depends on the whole tree having been read: either a complete
    // table or no patch/ folder.
    if (test.readable) {
      // The listing lines are cvmdata's own; buildfiletable prints only the progress line.
      const std::string::size_type listing = test.loaderOutput.find('\n');
      // Keeps the loader's text up to and including its first line break, that is the input line,
      // and drops the listing after it.
      EXPECT_EQ(table.out, kBanner + test.loaderOutput.substr(0, listing + 1) + kWriting + "done.\n");
      EXPECT_EQ(table.exitCode, 0);
      // Each record prints one line, and the input line is taken off the count. The sample has 8
      // lines, so 7 records and a table of 24 + 48 * 7 = 360 bytes; a root of size 0 leaves just
      // the 24-byte header.
      const std::size_t lines =
          std::size_t(std::count(test.loaderOutput.begin(), test.loaderOutput.end(), '\n')) - 1;
      EXPECT_EQ(readBytes(dir / "patch/filetable.asm").size(), 24 + 48 * lines);
    } else {
      EXPECT_EQ(table.out, kBanner + test.loaderOutput + "Error reading BGM.CVM!\n");
      EXPECT_EQ(table.exitCode, 1);
      EXPECT_FALSE(fileExists(dir / "patch")) << "nothing is written for an unreadable archive";
    }
    EXPECT_EQ(table.err, "");
  }
}

// One record as `isoinfo -l` lists it.
struct Listed {
  std::string name;  // "." and ".." for self and parent records
  std::uint32_t size;
  std::uint32_t extent;
  std::uint32_t flags;
};

// Reads `isoinfo -l -i IMAGE` into each directory's records, keyed by the directory's path.
std::map<std::string, std::vector<Listed>> isoinfoListing(const std::string& image) {
  const RunResult run = runProgram({"isoinfo", "-l", "-i", image}, ".");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, std::vector<Listed>> listing;
  std::istringstream lines(run.out);
  std::string line, directory;
  // A heading opens a directory, and the record lines after it belong to that directory until the
  // next heading.
  const std::regex heading("^Directory listing of (.*)$");
  // Captures, in order, the size, the extent and flags from inside the brackets, and the name. The
  // space before the closing $ is matched outside the last group, so the blank that ends each line
  // does not become part of the name.
  const std::regex record(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) ([0-9A-Fa-f]+)\]  (.*) $)");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, heading)) {
      directory = match[1];
    } else if (std::regex_match(line, match, record)) {
      // Size and extent are decimal in this output, but the flags are hexadecimal and need base
      // 16.
      listing[directory].push_back({match[4], std::uint32_t(std::stoul(match[1])),
                                    std::uint32_t(std::stoul(match[2])),
                                    std::uint32_t(std::stoul(match[3], nullptr, 16))});
    }
  }
  return listing;
}

// Depth-first pre-order: each subdirectory's records right behind its own record.
void preorder(const std::map<std::string, std::vector<Listed>>& listing, const std::string& directory,
              std::vector<Listed>& out) {
  // Throws if the directory has no heading in the listing. Keys must therefore match isoinfo's
  // paths exactly, with the closing slash: "/" for the root, "/M/N/" two levels down.
  for (const Listed& entry : listing.at(directory)) {
    out.push_back(entry);
    // Bit 2 marks a directory. Self and parent records carry it too, and following them would make
    // the recursion endless.
    if ((entry.flags & 2) && entry.name != "." && entry.name != "..") {
      preorder(listing, directory + entry.name + "/", out);
    }
  }
}

std::string listedLine(const Listed& entry) {
  // The image stores self and parent as a zero byte and a 0x01 byte, not as dots. An empty string
  // printed to width 1 gives the single space that cvmdata shows for self.
  const std::string name = entry.name == "." ? "" : entry.name == ".." ? "\x01" : entry.name;
  const int width = entry.name == "." || entry.name == ".." ? 1 : int(entry.name.size());
  char line[256];
  // The extended attribute length is written as a fixed 0, since it is not among the fields taken
  // from isoinfo.
  std::snprintf(line, sizeof line, "%*s - size: 0x%X, extAttrLen: 0x0, flags: 0x%02X, extent: 0x%X\n", width,
                name.c_str(), entry.size, entry.flags, entry.extent);
  return line;
}

// The table written independently of the reader: header, then 48 bytes per record.
ByteVector expectedTable(const std::vector<Listed>& records) {
  // Starts as zeros, so the bytes not set below, such as those after the header's label and after
  // short names, are expected to be zero.
  ByteVector table(24 + 48 * records.size(), 0);
  // The record count stands in the header twice, at 0 and at 4.
  putLE32(table, 0, std::uint32_t(records.size()));
  putLE32(table, 4, std::uint32_t(records.size()));
  putLE32(table, 8, 20);
  // Copies the 8 characters without a terminator, filling bytes 12 to 19; bytes 20 to 23 stay
  // zero.
  std::memcpy(&table[12], "#DirLst#", 8);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = 24 + 48 * i;
    putLE32(table, at, records[i].size);
    putLE32(table, at + 8, records[i].extent);
    table[at + 12] = std::uint8_t(records[i].flags);
    // Drops the version suffix: "A.TXT;1" becomes "A.TXT". A name without a semicolon is kept
    // whole, because find then returns npos.
    std::string name = records[i].name.substr(0, records[i].name.find(';'));
    // The first two records are the root's own and keep "." and ".." as text; in every later
    // directory they become an empty name and the byte 0x01.
    if (i > 1 && name == ".") name = "";
    if (i > 1 && name == "..") name = "\x01";
    // The name field runs from 14 to the record's end at 48, so at most 34 bytes fit, and a name
    // that long has no zero after it.
    std::memcpy(&table[at + 14], name.data(), std::min<std::size_t>(name.size(), 34));
  }
  return table;
}

// The expected output comes from isoinfo, not from the fixtures' own image builder, so a mistaken
// idea of the format shared by the fixtures and the tool would still show up.
TEST(ArchiveCommands, RealImagesMatchAnIndependentListing) {
  struct Tree {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, contents
    std::vector<std::string> emptyFolders;
  };
  std::vector<std::pair<std::string, std::string>> many;
  // A directory record takes 33 bytes plus its name, so at least 44 for FILE101.TXT. Sixty of them
  // need 2640 bytes or more, which forces ALPHA's directory past one 2048-byte sector.
  for (int i = 1; i <= 60; ++i)
    many.push_back({"ALPHA/FILE" + std::to_string(100 + i) + ".TXT", std::string(i, 'x')});
  many.push_back({"M/N/O/DEEP.BIN", "deep"});
  // 70000 bytes is more than 16 bits can hold, so a size cut to its low half would be noticed.
  many.push_back({"M/AFTER.ADX", std::string(70000, 'a')});
  // A sibling after the deep branch checks that the walk comes back up to the root and carries on
  // there.
  many.push_back({"Z/Z.ADX", "z"});
  const std::vector<Tree> trees = {
      {"files only", {{"01.ADX", std::string(5000, '1')}, {"02.ADX", "2"}, {"README.TXT", ""}}, {}},
      {"nested folders, siblings, a directory of several sectors", many, {"EMPTY", "M/N/VOID"}},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    TempDir dir;
    for (const auto& [path, contents] : tree.files) {
      makeDirs(std::filesystem::path(dir / "tree/" + path).parent_path().string());
      writeText(dir / "tree/" + path, contents);
    }
    for (const std::string& folder : tree.emptyFolders) makeDirs(dir / "tree/" + folder);
    // ISO level 1 holds file names to the 8.3 form, which the names above already follow.
    const RunResult iso = runProgram(
        {"xorriso", "-as", "mkisofs", "-iso-level", "1", "-quiet", "-o", dir / "image.iso", dir / "tree"},
        dir.path());
    ASSERT_EQ(iso.exitCode, 0) << iso.err;
    const RunResult pack =
        runProgram({helperPath("cvmpack"), dir / "image.iso", dir / "BGM.CVM"}, dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;

    std::vector<Listed> records;
    preorder(isoinfoListing(dir / "image.iso"), "/", records);
    // An image with nothing but the root's self and parent records would compare equal without
    // testing much.
    ASSERT_GT(records.size(), 2u);
    std::string lines;
    for (const Listed& entry : records) lines += listedLine(entry);

    const RunResult list = runTool({"cvmdata"}, dir.path());
    EXPECT_EQ(list.out, kBanner + kInput + lines);
    EXPECT_EQ(list.exitCode, 0);

    // patch/ is absent: the command makes it. A second run gives the same bytes.
    for (int run = 0; run < 2; ++run) {
      // The second run finds the first run's table in place, so it also covers replacing an
      // existing file.
      const RunResult table = runTool({"buildfiletable"}, dir.path());
      EXPECT_EQ(table.out, kBanner + kInput + kWriting + "done.\n");
      EXPECT_EQ(table.exitCode, 0);
      const ByteVector written = readBytes(dir / "patch/filetable.asm");
      EXPECT_EQ(written, expectedTable(records)) << hexDump(written);
    }
  }
}

TEST(ArchiveCommands, TableThatCannotBeWrittenFailsWithoutDone) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string message;
  };
  // The cases block three different steps: creating a file below patch/, putting the finished
  // table under its name, and making the folder itself.
  const std::vector<Case> cases = {
      {"a file named patch", [](const TempDir& dir) { writeText(dir / "patch", "x"); },
       "Could not create \"patch/filetable.asm\": Not a directory\n"},
      {"a folder under the table's name", [](const TempDir& dir) { makeDirs(dir / "patch/filetable.asm"); },
       "Could not replace \"patch/filetable.asm\": Is a directory\n"},
      {"a dangling link named patch",
       [](const TempDir& dir) { std::filesystem::create_symlink(dir / "nowhere", dir / "patch"); },
       "Could not create folder \"patch\": File exists\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    writeBytes(dir / "BGM.CVM", sampleArchive());
    test.prepare(dir);
    const RunResult run = runTool({"buildfiletable"}, dir.path());
    // The progress line is already out when the failure comes, so a line break closes it before
    // the message, and "done." must not appear.
    EXPECT_EQ(run.out, kBanner + kInput + kWriting + "\n" + test.message);
    EXPECT_EQ(run.exitCode, 1);
  }
}

TEST(ArchiveCommands, FullDiskLeavesTheEarlierTableAndNoTemporaryFile) {
  TempDir dir;
  writeBytes(dir / "BGM.CVM", sampleArchive());
  // A small file system of its own lets the disk fill up without touching the rest of the machine.
  // With 4096-byte pages, 8192 bytes leave one page for the earlier table and one for the filler.
  TmpfsMount mount(dir / "patch", 8192);
  // Mounting needs rights that not every machine grants, so the test is skipped there instead of
  // failing.
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  writeText(dir / "patch/filetable.asm", "earlier table");
  // Fill the rest of the folder's space.
  runShell("cat /dev/zero > patch/filler 2>/dev/null", dir.path());

  const RunResult run = runTool({"buildfiletable"}, dir.path());
  EXPECT_EQ(run.out, kBanner + kInput + kWriting +
                         "\nCould not write \"patch/filetable.asm\": No space left on device\n");
  EXPECT_EQ(run.exitCode, 1);
  // The old table must still be whole: the failed write may not have emptied or shortened it.
  EXPECT_EQ(readText(dir / "patch/filetable.asm"), "earlier table");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "patch")) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so the names are sorted before comparing. A
  // leftover temporary file would show up as a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filetable.asm", "filler"}));
}

// Anything but a regular file as BGM.CVM is refused before it is read: a FIFO would block the
// tool forever, a device never end.
TEST(ArchiveCommands, RefusesAnArchiveThatIsNotARegularFile) {
  struct Case {
    const char* name;
    const char* setUp;
    const char* kind;
  };
  // The device is reached through a link, so the refusal has to go by what the link leads to. The
  // socket's file stays in the folder after the Python process that bound it has ended.
  const Case cases[] = {
      {"a FIFO", "mkfifo BGM.CVM", "it is a FIFO"},
      {"a device", "ln -s /dev/zero BGM.CVM", "it is a device"},
      {"a socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"BGM.CVM\")'",
       "it is a socket"},
      {"a folder", "mkdir BGM.CVM", "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    // The kind is added in brackets to the usual open error, and the "Input file" line does not
    // appear.
    const std::string refusal = std::string("Error opening 'BGM.CVM' for reading (") + c.kind + ")\n";
    RunResult run = runTool({"cvmdata"}, dir.path());
    EXPECT_EQ(run.out, std::string(kBanner) + refusal);
    EXPECT_EQ(run.exitCode, 1);
    run = runTool({"buildfiletable"}, dir.path());
    EXPECT_EQ(run.out, std::string(kBanner) + refusal + "Error reading BGM.CVM!\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fileExists(dir / "patch"));
  }
}

// A listing that cannot be written is a failed run, said on standard error.
TEST(ArchiveCommands, AFailedWriteToStandardOutputFails) {
  TempDir dir;
  writeBytes(dir / "BGM.CVM", sampleArchive());
  // /dev/full can be opened, but writes to it fail with "No space left on device". Only standard
  // output is redirected, so the message can still be read from standard error.
  const RunResult run = runShell("'" + toolPath() + "' cvmdata > /dev/full", dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "bgmpatcher: could not write to standard output: No space left on device\n");
}

// Directories whose records all name one shared directory, in a sparse file of 1 GiB: followed
// name by name, the walk listed the shared directory again and again until it had read as many
// sectors as the file holds (2.3 GB of records). Every command that reads the archive refuses it
// at the second visit, in little memory.
TEST(ArchiveCommands, ADirectoryReachedTwiceIsRefusedByEveryCommand) {
  TempDir dir;
  const RunResult made =
      runProgram({helperPath("cvmgen"), "shared", dir / "BGM.CVM", "12", "50", "1073741824"}, dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  makeDirs(dir / "patch");
  writeText(dir / "patch/filetable.asm", "");  // so that verify's file table check runs
  // Each of image sectors 18 to 29 names the next one 50 times. The walk goes down the first names
  // to the last directory (image sector 30), then meets it again through the second name above it.
  const std::string refused = "Input file: BGM.CVM\nDirectory reached twice at sector 33\n";
  const struct {
    const char* command;
    // Empty for verify, which prints a whole table of checks; there only the line of the failed
    // check is looked for.
    std::string out;
  } cases[] = {
      {"cvmdata", kBanner + refused},
      {"buildfiletable", kBanner + refused + "Error reading BGM.CVM!\n"},
      {"extract", kBanner + refused + "Error reading BGM.CVM!\n"},
      {"verify", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    long peakKiB = 0;
    const RunResult run = runToolMeasured({c.command}, dir.path(), peakKiB);
    if (c.out.empty()) {
      EXPECT_NE(
          run.out.find("[FAILED]  3. the file table is current: could not read BGM.CVM: Directory reached "
                       "twice at sector 33\n"),
          std::string::npos)
          << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.exitCode, 1);
    // A peak of 0 would mean that nothing was measured, and the upper bound below would then pass
    // without proving anything.
    EXPECT_GT(peakKiB, 0);
    // 64 * 1024 KiB is 64 MiB, a sixteenth of the archive's 1 GiB, so reading the file whole would
    // exceed it.
    EXPECT_LT(peakKiB, 64 * 1024);
  }
  // After all four commands the folder holds only what the test put there: no folder from extract
  // and no temporary file. LC_ALL=C fixes the sort order whatever the machine's locale.
  EXPECT_EQ(runShell("find . | LC_ALL=C sort", dir.path()).out,
            ".\n./BGM.CVM\n./patch\n./patch/filetable.asm\n");
  // Still empty, so buildfiletable did not replace the table before it refused the archive.
  EXPECT_EQ(readText(dir / "patch/filetable.asm"), "");
}

}  // namespace
}  // namespace bgm::test
