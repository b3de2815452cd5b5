// The extract command, run as a process: archives made by xorriso and wrapped by cvmpack are
// extracted and compared with xorriso's own extraction; crafted archives show the refusals.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cvm_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

using namespace cvmfix;
namespace fs = std::filesystem;

const std::string kInput = "Input file: BGM.CVM\n";
const std::string kQuestion =
    "Warning - folder \"original\" already exists. Files within may be overwritten. Ok, Y/N? ";

std::string listFolder(const std::string& folder) {
  return runShell("find . -mindepth 1 | LC_ALL=C sort", folder).out;
}

// Makes `tree` (under `dir`) into an ISO image with xorriso, without Rock Ridge so that the
// image's own names are the ones extracted, and wraps it into dir/BGM.CVM with cvmpack.
void packTree(const TempDir& dir, const std::string& tree) {
  const RunResult iso = runProgram(
      {"xorriso", "-as", "mkisofs", "--norock", "-quiet", "-o", dir / "image.iso", dir / tree}, dir.path());
  ASSERT_EQ(iso.exitCode, 0) << iso.err;
  const RunResult pack = runProgram({helperPath("cvmpack"), dir / "image.iso", dir / "BGM.CVM"}, dir.path());
  ASSERT_EQ(pack.exitCode, 0) << pack.err;
}

// A tree that has what an archive's extraction must keep apart: folders two deep, the same name
// in the root and in a folder, a root file that the image lists after a folder, an empty file,
// a name without extension, and a file of several MiB.
void putTree(const TempDir& dir) {
  makeDirs(dir / "tree/SUB/DEEP");
  makeDirs(dir / "tree/EMPTYDIR");
  writeText(dir / "tree/A.TXT", "root a");
  writeText(dir / "tree/SUB/A.TXT", "sub a, longer");
  writeText(dir / "tree/SUB/DEEP/01.ADX", "deep");
  writeText(dir / "tree/README", "no extension");
  writeText(dir / "tree/ZZ.BIN", "after the folders");
  writeBytes(dir / "tree/EMPTY.BIN", {});
  ASSERT_EQ(runShell("head -c 3000000 /dev/urandom > tree/BIG.ADX", dir.path()).exitCode, 0);
}

// The tree of putTree made into BGM.CVM once, for the tests that extract it in many folders.
class PackedTree {
 public:
  PackedTree() {
    putTree(dir_);
    packTree(dir_, "tree");
  }
  std::string tree() const { return dir_ / "tree"; }
  void copyArchiveTo(const TempDir& to) const { writeBytes(to / "BGM.CVM", readBytes(dir_ / "BGM.CVM")); }

 private:
  TempDir dir_;
};

TEST(Extract, ArchiveFromXorrisoEqualsXorrisosOwnExtraction) {
  TempDir dir;
  putTree(dir);
  packTree(dir, "tree");

  const RunResult run = runTool({"extract"}, dir.path());
  EXPECT_EQ(run.out, kBanner + kInput + "Extracted 7 files and 3 folders (3000052 bytes) into ./original/\n");
  EXPECT_EQ(run.exitCode, 0);

  const RunResult reference = runProgram(
      {"xorriso", "-osirrox", "on", "-indev", dir / "image.iso", "-extract", "/", dir / "reference"},
      dir.path());
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const RunResult diff = runProgram({"diff", "-r", "reference", "original"}, dir.path());
  EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
  // The same against the tree itself, whose names are the image's.
  EXPECT_EQ(runProgram({"diff", "-r", "tree", "original"}, dir.path()).exitCode, 0);
  EXPECT_EQ(listFolder(dir / "original"),
            "./A.TXT\n./BIG.ADX\n./EMPTY.BIN\n./EMPTYDIR\n./README\n./SUB\n./SUB/A.TXT\n./SUB/DEEP\n"
            "./SUB/DEEP/01.ADX\n./ZZ.BIN\n");
}

// The cycle closes: what extract writes, built with no added songs and rebuilt, lists the same
// names and sizes in cvmdata as the archive it came from.
TEST(Extract, ExtractBuildAndRebuildGiveTheSameListing) {
  TempDir dir;
  makeDirs(dir / "tree/OTHER");
  writeText(dir / "tree/01.ADX", "track one");
  writeText(dir / "tree/02.ADX", "track two, a little longer");
  writeText(dir / "tree/SE.BIN", "not a track");
  writeText(dir / "tree/OTHER/X.ADX", "in a folder");
  packTree(dir, "tree");
  const auto listing = [&]() {
    const RunResult run = runTool({"cvmdata"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    // Extents differ between the two images; names, sizes and flags must not.
    return std::regex_replace(run.out, std::regex(", extent: 0x[0-9A-F]+"), "");
  };
  const std::string before = listing();
  ASSERT_NE(before.find("X.ADX;1 - size: 0xB,"), std::string::npos) << before;

  ASSERT_EQ(runTool({"extract"}, dir.path()).exitCode, 0);
  makeDirs(dir / "additional");  // no added songs; without the folder the catalogue stays empty
  const RunResult build = runTool({"build"}, dir.path(), "Y\n");
  ASSERT_EQ(build.exitCode, 0) << build.out;
  const RunResult rebuild =
      runShell("rm BGM.CVM image.iso && xorriso -as mkisofs -quiet -o image.iso out/ && " +
                   helperPath("cvmpack") + " image.iso BGM.CVM",
               dir.path());
  ASSERT_EQ(rebuild.exitCode, 0) << rebuild.err;
  EXPECT_EQ(listing(), before);
}

// One sector holding `text` from its first byte.
ByteVector sectorOf(const std::string& text) {
  ByteVector sector(text.begin(), text.end());
  sector.resize(kSector, 0);
  return sector;
}

// An archive whose root directory (image sector 18) holds `records` after its self and parent
// records; `sectors` follow from image sector 19 on.
ByteVector archiveOf(const std::vector<ByteVector>& records, const std::vector<ByteVector>& sectors = {}) {
  std::vector<ByteVector> root = {selfRecord(18), parentRecord(18)};
  root.insert(root.end(), records.begin(), records.end());
  std::vector<ByteVector> all = {dirSector(root)};
  all.insert(all.end(), sectors.begin(), sectors.end());
  return cvmArchive(isoImage(all));
}

// A file record of 5 bytes in image sector 19.
ByteVector fileRecord(const std::string& id) { return dirRecord(19, 5, 0, id); }

ByteVector withByte(ByteVector record, std::size_t offset, std::uint8_t value) {
  record.at(offset) = value;
  return record;
}

std::string hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

TEST(Extract, RefusesRecordsThatCannotBeWrittenSafely) {
  const ByteVector data = sectorOf("HELLO");
  const ByteVector beyond = archiveOf({dirRecord(40, 5, 0, "FAR.BIN;1")}, {data});
  const ByteVector lastByteOut = archiveOf({dirRecord(19, kSector + 1, 0, "LONG.BIN;1")}, {data});
  const ByteVector subWithDots = archiveOf(
      {dirRecord(20, kSector, 2, "SUB")},
      {data, dirSector({selfRecord(20), parentRecord(18), fileRecord("OK.TXT;1"), fileRecord("...")})});
  const std::string longId(38, 'L');
  const ByteVector dotsFolder =
      archiveOf({dirRecord(20, kSector, 2, "..")},
                {data, dirSector({selfRecord(20), parentRecord(18), fileRecord("X;1")})});

  struct Case {
    const char* name;
    std::optional<ByteVector> archive;  // nothing: no BGM.CVM
    std::string line;                   // what follows "Input file: BGM.CVM\n"
  };
  const auto refused = [](const std::string& record, const std::string& reason) {
    return kInput + "Cannot extract \"" + record + "\" from BGM.CVM: " + reason + "\n";
  };
  const std::vector<Case> cases = {
      {"no archive", std::nullopt, "Error opening 'BGM.CVM' for reading\nError reading BGM.CVM!\n"},
      {"damaged archive", archiveOf({dirRecord(19, 5, 0, "A", 0, 33)}, {data}),
       kInput + "Bad entry size: 0x21\nError reading BGM.CVM!\n"},
      {"a folder named \"..\"", dotsFolder, refused("/..", "its name \"..\" is not a plain name")},
      {"\"..;1\" gives \".\"", archiveOf({fileRecord("..;1")}, {data}),
       refused("/..;1", "its name \".\" is not a plain name")},
      {"\".;1\" gives an empty name", archiveOf({fileRecord(".;1")}, {data}),
       refused("/.;1", "its name is empty")},
      {"slash", archiveOf({fileRecord("A/B;1")}, {data}), refused("/A/B;1", "its name holds \"/\"")},
      {"backslash", archiveOf({fileRecord("A\\B;1")}, {data}), refused("/A\\B;1", "its name holds \"\\\"")},
      {"colon", archiveOf({fileRecord("C:X;1")}, {data}), refused("/C:X;1", "its name holds \":\"")},
      {"control byte", archiveOf({fileRecord("A\x1B;1")}, {data}),
       refused("/A\\x1B;1", "its name holds the control byte 0x1B")},
      {"NUL", archiveOf({fileRecord(std::string("A\0B;1", 5))}, {data}),
       refused("/A\\x00B;1", "its name holds the control byte 0x00")},
      {"a byte that is not UTF-8", archiveOf({fileRecord("\xC9T\xC9;1")}, {data}),
       refused("/\\xC9T\\xC9;1", "its name is not UTF-8 text")},
      {"a temporary file's name", archiveOf({fileRecord("A;1"), fileRecord(".A.bgmpatcher-tmp")}, {data}),
       refused("/.A.bgmpatcher-tmp", "its name has the pattern of this tool's temporary files")},
      {"identifier longer than the walk keeps", archiveOf({fileRecord(longId)}, {data}),
       refused("/" + longId.substr(0, 37) + "...",
               "its identifier is longer than 37 bytes, which is not supported")},
      {"two versions of one file", archiveOf({fileRecord("A.TXT;1"), fileRecord("A.TXT;2")}, {data}),
       refused("/A.TXT;2", "its folder holds another record that gives the name \"A.TXT\"")},
      {"names that differ in letter case", archiveOf({fileRecord("A.TXT;1"), fileRecord("a.txt;1")}, {data}),
       refused("/a.txt;1", "its folder holds another record that gives the name \"a.txt\"")},
      {"a name with and without its trailing dot",
       archiveOf({fileRecord("README.;1"), fileRecord("README;1")}, {data}),
       refused("/README;1", "its folder holds another record that gives the name \"README\"")},
      {"a refusal in a folder names the folder", subWithDots,
       refused("/SUB/...", "its name \"..\" is not a plain name")},
      {"multi-extent", archiveOf({dirRecord(19, 5, 0x80, "PART.BIN;1")}, {data}),
       refused("/PART.BIN;1", "it is one part of a file stored in several extents, which is not supported")},
      {"file unit size", archiveOf({withByte(fileRecord("IL.BIN;1"), 26, 2)}, {data}),
       refused("/IL.BIN;1", "it is interleaved (file unit size 2, gap 0), which is not supported")},
      {"interleave gap", archiveOf({withByte(fileRecord("IL.BIN;1"), 27, 1)}, {data}),
       refused("/IL.BIN;1", "it is interleaved (file unit size 0, gap 1), which is not supported")},
      {"a file beyond the end", beyond,
       refused("/FAR.BIN;1", "its 5 bytes at archive offset " + hex((kBaseSector + 40) * kSector) +
                                 " end past the end of the archive (" + std::to_string(beyond.size()) +
                                 " bytes)")},
      {"a folder whose recorded size is 0", archiveOf({dirRecord(19, 0, 2, "EMPTY")}, {data}),
       refused("/EMPTY", "it is a folder whose recorded size is 0, so its contents cannot be read")},
      {"a folder whose recorded size is 2 GiB", archiveOf({dirRecord(19, 0x80000000, 2, "HUGE")}, {data}),
       refused("/HUGE",
               "it is a folder whose recorded size, 0x80000000, is 2 GiB or more, so its contents cannot be "
               "read")},
      {"a file whose last byte is one past the end", lastByteOut,
       refused("/LONG.BIN;1", "its 2049 bytes at archive offset " + hex(imageOffset(19)) +
                                  " end past the end of the archive (" + std::to_string(lastByteOut.size()) +
                                  " bytes)")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    if (test.archive) writeBytes(dir / "BGM.CVM", *test.archive);
    const RunResult run = runTool({"extract"}, dir.path());
    EXPECT_EQ(run.out, kBanner + test.line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fileExists(dir / "original"));
  }
}

// Names are taken as Windows creates and compares them, on Linux too: what it would write to one
// file, drop a part of, or refuse half-way, is refused before anything is written, with the same
// line on both systems.
TEST(Extract, RefusesNamesThatWindowsTakesAsOneOrCannotHold) {
  const ByteVector data = sectorOf("HELLO");
  // Folders `other` and then `name` (image sectors 20 and 21), each holding one file.
  const auto folders = [&](const std::string& name, const std::string& other) {
    return archiveOf({dirRecord(20, kSector, 2, other), dirRecord(21, kSector, 2, name)},
                     {data, dirSector({selfRecord(20), parentRecord(18), fileRecord("X;1")}),
                      dirSector({selfRecord(21), parentRecord(18), fileRecord("X;1")})});
  };
  const auto refused = [](const std::string& record, const std::string& reason) {
    return "Cannot extract \"" + record + "\" from BGM.CVM: " + reason + "\n";
  };
  const auto notAscii = [&](const std::string& record, const char* point) {
    return refused(record, std::string("its name holds ") + point +
                               ", which is not ASCII; only ASCII names are taken, since systems differ in "
                               "which other names they hold as one");
  };
  const auto device = [&](const std::string& record, const char* name) {
    return refused(record, std::string("its name is taken by the device ") + name + " on Windows");
  };
  struct Case {
    const char* name;
    ByteVector archive;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"\u00c9T\u00c9.TXT beside \u00e9t\u00e9.txt",
       archiveOf({fileRecord("\xC3\x89T\xC3\x89.TXT;1"), fileRecord("\xC3\xA9t\xC3\xA9.txt;1")}, {data}),
       notAscii("/\\xC3\\x89T\\xC3\\x89.TXT;1", "U+00C9")},
      {"folders \u00c4 and \u00e4", folders("\xC3\xA4", "\xC3\x84"), notAscii("/\\xC3\\x84", "U+00C4")},
      {"full-width \uff21.TXT", archiveOf({fileRecord("\xEF\xBC\xA1.TXT;1")}, {data}),
       notAscii("/\\xEF\\xBC\\xA1.TXT;1", "U+FF21")},
      {"A and A. (a file's empty extension)", archiveOf({fileRecord("A;1"), fileRecord("A.;1")}, {data}),
       refused("/A.;1", "its folder holds another record that gives the name \"A\"")},
      {"a file's name ending in a dot", archiveOf({fileRecord("A..;1")}, {data}),
       refused("/A..;1", "its name ends in \".\", which Windows drops")},
      {"B and \"B \"", archiveOf({fileRecord("B;1"), fileRecord("B ;1")}, {data}),
       refused("/B ;1", "its name ends in a blank, which Windows drops")},
      {"folders D and D.", folders("D.", "D"), refused("/D.", "its name ends in \".\", which Windows drops")},
      {"a folder named ...", folders("...", "E"),
       refused("/...", "its name ends in \".\", which Windows drops")},
      {"a temporary name in upper case",
       archiveOf({fileRecord("A.ADX;1"), fileRecord(".A.ADX.BGMPATCHER-TMP")}, {data}),
       refused("/.A.ADX.BGMPATCHER-TMP", "its name has the pattern of this tool's temporary files")},
      {"CON", archiveOf({fileRecord("CON;1")}, {data}), device("/CON;1", "CON")},
      {"NUL", archiveOf({fileRecord("NUL")}, {data}), device("/NUL", "NUL")},
      {"AUX", archiveOf({fileRecord("AUX.;1")}, {data}), device("/AUX.;1", "AUX")},
      {"COM1", archiveOf({fileRecord("COM1;1")}, {data}), device("/COM1;1", "COM1")},
      {"LPT9 as a folder", folders("LPT9", "E"), device("/LPT9", "LPT9")},
      {"NUL.ADX", archiveOf({fileRecord("NUL.ADX;1")}, {data}), device("/NUL.ADX;1", "NUL")},
      {"nul .txt", archiveOf({fileRecord("nul .txt;1")}, {data}), device("/nul .txt;1", "NUL")},
      {"CONOUT$", archiveOf({fileRecord("conout$.log;1")}, {data}), device("/conout$.log;1", "CONOUT$")},
      {"A<B", archiveOf({fileRecord("A<B;1")}, {data}), refused("/A<B;1", "its name holds \"<\"")},
      {"A>B", archiveOf({fileRecord("A>B;1")}, {data}), refused("/A>B;1", "its name holds \">\"")},
      {"A|B", archiveOf({fileRecord("A|B;1")}, {data}), refused("/A|B;1", "its name holds \"|\"")},
      {"A*B", archiveOf({fileRecord("A*B;1")}, {data}), refused("/A*B;1", "its name holds \"*\"")},
      {"A?B", archiveOf({fileRecord("A?B;1")}, {data}), refused("/A?B;1", "its name holds \"?\"")},
      {"A\"B", archiveOf({fileRecord("A\"B;1")}, {data}), refused("/A\"B;1", "its name holds \"\"\"")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    writeBytes(dir / "BGM.CVM", test.archive);
    const RunResult run = runTool({"extract"}, dir.path());
    EXPECT_EQ(run.out, kBanner + kInput + test.line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fileExists(dir / "original"));
  }
  // Names that only look close to those are taken: a device name inside a longer name, a dot
  // inside, a blank in front, COM10.
  TempDir dir;
  writeBytes(dir / "BGM.CVM", archiveOf({fileRecord("CONSOLE.TXT;1"), fileRecord("A.B.C;1"),
                                         fileRecord(" LEAD;1"), fileRecord("COM10;1"), fileRecord("X.CON;1")},
                                        {data}));
  const RunResult run = runTool({"extract"}, dir.path());
  EXPECT_EQ(run.out, kBanner + kInput + "Extracted 5 files and 0 folders (25 bytes) into ./original/\n");
  EXPECT_EQ(listFolder(dir / "original"), "./ LEAD\n./A.B.C\n./COM10\n./CONSOLE.TXT\n./X.CON\n");
}

// A folder chain of 37-byte names: the folder at depth d has a path of 8 + 38 d bytes
// ("original" and "/NAME" per level), so 106 levels leave room for a file of 33 bytes whose
// temporary name ("/.NAME.UNIQUE.bgmpatcher-tmp", 26 bytes more) takes the path to the 4095 bytes
// Linux takes, and not one byte more.
TEST(Extract, RefusesPathsLongerThanTheSystemTakesBeforeWritingAnything) {
  const std::string folder(37, 'N');
  const auto chain = [&](std::uint32_t depth, const std::string& file) {
    std::vector<ByteVector> sectors;
    for (std::uint32_t level = 0; level <= depth; ++level) {
      const std::uint32_t self = 18 + level;
      std::vector<ByteVector> records = {selfRecord(self), parentRecord(level == 0 ? 18 : self - 1)};
      records.push_back(level < depth ? dirRecord(self + 1, kSector, 2, folder) : dirRecord(0, 0, 0, file));
      sectors.push_back(dirSector(records));
    }
    return cvmArchive(isoImage(sectors));
  };
  const auto recordAt = [&](std::uint32_t depth, const std::string& last) {
    std::string record;
    for (std::uint32_t level = 0; level < depth; ++level) record += "/" + folder;
    return record + "/" + last;
  };
  {
    TempDir dir;
    writeBytes(dir / "BGM.CVM", chain(106, std::string(33, 'F') + ";1"));
    const RunResult run = runTool({"extract"}, dir.path());
    EXPECT_EQ(run.out, kBanner + kInput + "Extracted 1 file and 106 folders (0 bytes) into ./original/\n");
    EXPECT_EQ(run.exitCode, 0);
  }
  struct Case {
    const char* name;
    ByteVector archive;
    std::string record;
    std::string reason;
  };
  const Case cases[] = {
      {"a file whose temporary name passes the limit", chain(106, std::string(34, 'F') + ";1"),
       recordAt(106, std::string(34, 'F') + ";1"),
       "its path would be 4096 bytes long as the temporary file it is first written to; the system takes at "
       "most 4095"},
      {"a folder whose path passes the limit", chain(108, "F;1"), recordAt(108, ""),
       "its path is 4112 bytes long; the system takes at most 4095"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    writeBytes(dir / "BGM.CVM", test.archive);
    const RunResult run = runTool({"extract"}, dir.path());
    std::string record = test.record;
    if (record.back() == '/') record = record.substr(0, record.size() - 1);
    EXPECT_EQ(run.out,
              kBanner + kInput + "Cannot extract \"" + record + "\" from BGM.CVM: " + test.reason + "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(fileExists(dir / "original"));
  }
}

// Extraction keeps each record's folder, not its whole path: a 700-level tree with 100,000
// files in its deepest folder, refused at its very last record, takes a few MB where whole paths
// took 700 MB. Nothing is written.
TEST(Extract, PlanMemoryGrowsWithTheRecordsNotWithTheirDepth) {
  TempDir dir;
  const RunResult made =
      runProgram({helperPath("cvmgen"), "deep", dir / "BGM.CVM", "700", "100000", "CON"}, dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  long peakKiB = 0;
  const RunResult run = runToolMeasured({"extract"}, dir.path(), peakKiB);
  EXPECT_EQ(run.exitCode, 1);
  // CON is the last record: every other one was planned before it.
  const std::string line = "/D700/CON;1\" from BGM.CVM: its name is taken by the device CON on Windows\n";
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), line.size())), line);
  EXPECT_FALSE(fileExists(dir / "original"));
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, 64 * 1024);
}

// Where a file's bytes are: extAttrLen sectors after its extent, counted from the archive's ISO
// base sector; a file may end exactly at the archive's end; an empty file's extent is not looked at.
TEST(Extract, TakesEachFilesBytesFromItsOwnSectors) {
  const ByteVector archive = archiveOf(
      {dirRecord(19, 5, 0, "ATTR.BIN;1", 1), dirRecord(22, kSector, 0, "LAST.BIN;1"),
       dirRecord(0xFFFFFF, 0, 0, "NONE.BIN;1"), dirRecord(20, 2, 0, "ETE;1"), dirRecord(21, kSector, 2, "D")},
      {sectorOf("WRONG"), sectorOf("RIGHT"),
       dirSector({selfRecord(21), parentRecord(18), dirRecord(20, 3, 0, "IN.TXT;1")}),
       sectorOf(std::string(kSector, 'z'))});
  TempDir dir;
  writeBytes(dir / "BGM.CVM", archive);
  const RunResult run = runTool({"extract"}, dir.path());
  EXPECT_EQ(run.out, kBanner + kInput + "Extracted 5 files and 1 folder (2058 bytes) into ./original/\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readText(dir / "original/ATTR.BIN"), "RIGHT");
  EXPECT_EQ(readText(dir / "original/LAST.BIN"), std::string(kSector, 'z'));
  EXPECT_EQ(readText(dir / "original/NONE.BIN"), "");
  EXPECT_EQ(readText(dir / "original/ETE"), "RI");
  EXPECT_EQ(readText(dir / "original/D/IN.TXT"), "RIG");
}

// original/ as an earlier extraction or the user left it: A.TXT with other bytes and a file the
// archive does not have.
void putEarlierOriginal(const TempDir& dir) {
  makeDirs(dir / "original");
  writeText(dir / "original/A.TXT", "earlier");
  writeText(dir / "original/MINE.TXT", "mine");
}

TEST(Extract, AsksBeforeWritingIntoAnExistingOriginal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // empty: the command is typed at the prompt
    std::string input;
    bool goesOn;
  };
  const std::vector<Case> cases = {
      {"y", {"extract"}, "y\n", true},
      {"Yes", {"extract"}, "Yes\n", true},
      {"n", {"extract"}, "n\n", false},
      {"empty line", {"extract"}, "\n", false},
      {"end of input", {"extract"}, "", false},
      {"a blank before Y", {"extract"}, " Y\n", false},
      {"typed, then y on the next line", {}, "extract\ny\n", true},
      {"typed, then an empty line", {}, "extract  \n\ny\n", false},
      {"typed with y on the same line", {}, "extract y\n", true},
  };
  const PackedTree packed;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    packed.copyArchiveTo(dir);
    putEarlierOriginal(dir);
    const RunResult run = runTool(test.args, dir.path(), test.input);
    const std::string before = kBanner + (test.args.empty() ? std::string(kUsage) : "") + kInput + kQuestion;
    EXPECT_EQ(run.out,
              before + (test.goesOn ? "Extracted 7 files and 3 folders (3000052 bytes) into ./original/\n"
                                    : "Aborting.\n"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readText(dir / "original/MINE.TXT"), "mine");
    if (test.goesOn) {
      EXPECT_EQ(runProgram({"diff", "-r", "-x", "MINE.TXT", packed.tree(), "original"}, dir.path()).exitCode,
                0);
    } else {
      EXPECT_EQ(listFolder(dir / "original"), "./A.TXT\n./MINE.TXT\n");
      EXPECT_EQ(readText(dir / "original/A.TXT"), "earlier");
    }
  }
}

TEST(Extract, RefusesWhatStandsInTheWayBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string line;
    bool asked;  // original/ exists, so the question would come after the checks
  };
  const std::vector<Case> cases = {
      {"a link where a folder goes",
       [](const TempDir& dir) {
         makeDirs(dir / "original");
         makeDirs(dir / "outside");
         fs::create_directory_symlink(dir / "outside", dir / "original/SUB");
       },
       "Could not write into \"original/SUB\": it is a link, and nothing is written through a link\n", true},
      {"a dangling link where a folder goes",
       [](const TempDir& dir) {
         makeDirs(dir / "original");
         fs::create_directory_symlink(dir / "outside", dir / "original/SUB");
       },
       "Could not write into \"original/SUB\": it is a link, and nothing is written through a link\n", true},
      {"a file where a folder goes",
       [](const TempDir& dir) {
         makeDirs(dir / "original");
         writeText(dir / "original/SUB", "x");
       },
       "Could not create folder \"original/SUB\": a file is in the way\n", true},
      {"a folder where a file goes", [](const TempDir& dir) { makeDirs(dir / "original/SUB/DEEP/01.ADX"); },
       "Could not write \"original/SUB/DEEP/01.ADX\": a folder is in the way\n", true},
      {"a file named original", [](const TempDir& dir) { writeText(dir / "original", "x"); },
       "Could not create folder \"original\": a file is in the way\n", false},
  };
  const PackedTree packed;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    packed.copyArchiveTo(dir);
    test.prepare(dir);
    const std::string before = listFolder(dir.path());
    const RunResult run = runTool({"extract"}, dir.path(), "y\n");
    EXPECT_EQ(run.out, kBanner + kInput + test.line);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(listFolder(dir.path()), before);
  }
}

TEST(Extract, ReplacesALinkAtAFilesNameInsteadOfWritingThroughIt) {
  TempDir dir;
  putTree(dir);
  packTree(dir, "tree");
  makeDirs(dir / "original");
  writeText(dir / "precious.txt", "untouched");
  fs::create_symlink(dir / "precious.txt", dir / "original/A.TXT");

  const RunResult run = runTool({"extract"}, dir.path(), "y\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(readText(dir / "precious.txt"), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir / "original/A.TXT"));
  EXPECT_EQ(readText(dir / "original/A.TXT"), "root a");
}

// original/ on a small file system of its own: the kernel may decline to copy across file
// systems, so the bytes go through the buffer; a full disk stops the command at the file that
// does not fit, with no partial file under a final name and no temporary file left.
TEST(Extract, OnASeparateFileSystemCopiesOrFailsCleanly) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"room enough", 8 << 20, "Extracted 7 files and 3 folders (3000052 bytes) into ./original/\n"},
      {"full", 1 << 20, "Could not write \"original/BIG.ADX\": No space left on device\n"},
  };
  const PackedTree packed;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    packed.copyArchiveTo(dir);
    TmpfsMount disk(dir / "original", test.bytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const RunResult run = runTool({"extract"}, dir.path(), "y\n");
    EXPECT_EQ(run.out, kBanner + kInput + kQuestion + test.end);
    if (test.bytes > 4 << 20) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(runProgram({"diff", "-r", packed.tree(), "original"}, dir.path()).exitCode, 0);
    } else {
      EXPECT_EQ(run.exitCode, 1);
      // The files before BIG.ADX in walk order are written; BIG.ADX and its temporary file are not.
      EXPECT_EQ(listFolder(dir / "original"), "./A.TXT\n");
    }
  }
}

}  // namespace
}  // namespace bgm::test
