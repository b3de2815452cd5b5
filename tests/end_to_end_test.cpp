// The whole modding cycle on sample data, checked with outside tools: build, rebuild BGM.CVM
// with xorriso and our packer, buildfiletable, cvmdata, patch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cvm_fixture.h"
#include "cycle_fixture.h"
#include "support.h"
#include "track_fixture.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Restated on purpose: the cycle is checked against the executable's layout as written down
// here, not as the tool declares it.
constexpr std::uint32_t kLoadBias = 0xFFF80;
constexpr std::uint32_t kSongNameTableAddress = 0x9ACE10;

std::string trackFileOf(int id) { return oracleTrackFile(id); }

std::string stemOf(const std::string& name) { return name.substr(0, name.rfind('.')); }
std::string extensionOf(const std::string& name) { return name.substr(name.rfind('.')); }

std::string zeroTerminated(const ByteVector& bytes, std::size_t offset, std::size_t limit) {
  std::string text;
  for (std::size_t i = offset; i < bytes.size() && i < offset + limit && bytes[i] != 0; ++i)
    text += char(bytes[i]);
  return text;
}

// The address a lui/ori pair loads, as mips-linux-gnu-objdump decodes the two words at `offset`.
std::uint32_t decodedAddress(const std::string& folder, const std::string& file, std::uint32_t offset,
                             const std::string& reg) {
  std::ostringstream command;
  command << "mips-linux-gnu-objdump -D -b binary -m mips -EL --start-address=" << offset
          << " --stop-address=" << offset + 8 << " " << file;
  const RunResult dump = runShell(command.str(), folder);
  std::smatch lui, ori;
  const std::regex luiPattern("lui\\t" + reg + ",0x([0-9a-f]+)");
  const std::regex oriPattern("ori\\t" + reg + "," + reg + ",0x([0-9a-f]+)");
  if (!std::regex_search(dump.out, lui, luiPattern) || !std::regex_search(dump.out, ori, oriPattern)) {
    ADD_FAILURE() << "no lui/ori pair at " << offset << ":\n" << dump.out << dump.err;
    return 0;
  }
  return std::uint32_t(std::stoul(lui[1].str(), nullptr, 16) << 16 | std::stoul(ori[1].str(), nullptr, 16));
}

std::uint32_t programFileSize(const std::string& folder, const std::string& file) {
  const RunResult elf = runShell("mips-linux-gnu-readelf -l " + file, folder);
  std::smatch match;
  if (!std::regex_search(elf.out, match,
                         std::regex("LOAD +0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ (0x[0-9a-f]+)"))) {
    ADD_FAILURE() << elf.out << elf.err;
    return 0;
  }
  return std::uint32_t(std::stoul(match[1].str(), nullptr, 16));
}

struct FileTableEntry {
  std::uint32_t size, extent;
  std::uint8_t flags;
};

// Entries of a file table by name (the root's own "." and ".." included).
std::map<std::string, FileTableEntry> fileTableEntries(const ByteVector& table) {
  std::map<std::string, FileTableEntry> entries;
  for (std::size_t at = 24; at + 48 <= table.size(); at += 48) {
    entries[zeroTerminated(table, at + 14, 34)] = {le32At(table, at), le32At(table, at + 8), table[at + 12]};
  }
  return entries;
}

// The songs that scripts/sample-data adds, by track file, in the order build takes them.
std::map<std::string, std::vector<std::string>> sampleSongs(bool fourth) {
  std::map<std::string, std::vector<std::string>> songs = {
      {"01.ADX", {"battle_remix.adx", "calm_theme.ADX"}},
      {"THEME.ADX", {"orchestral.adx"}},
      {"100.ADX", {"first.adx", "second.adx", "third.adx"}},
  };
  if (fourth) songs["100.ADX"].push_back("zz_fourth.adx");
  return songs;
}

// What build prints on the sample data (every track file there), worked out from the track-ID
// oracle above: the listing in byte order of the names, no missing track, and each ID's address
// counted from 0x9ACE10 over the records of the IDs below it.
std::string expectedBuild(const std::map<std::string, std::vector<std::string>>& songs, bool outExists) {
  std::set<std::string> names;
  for (int id = 0; id < 116; ++id) {
    if (!trackFileOf(id).empty()) names.insert(trackFileOf(id));
  }
  std::string text =
      std::string(kBanner) + kBuildExplanation + "\n\nTrack count: " + std::to_string(names.size()) + "\n";
  for (const std::string& name : names) {
    text += "-" + name + "\n";
    if (songs.count(name)) {
      for (const std::string& song : songs.at(name)) text += "   +" + song + "\n";
    }
  }
  text +=
      "------------------\nWriting song name table to patch/songnametable.asm...done\n"
      "Writing track lookup table to patch/tracklookuptable.asm...";
  std::uint32_t address = kSongNameTableAddress;
  for (int id = 0; id < 116; ++id) {
    const std::string name = trackFileOf(id);
    if (name.empty()) {
      text += "Writing NULL track\n";
      continue;
    }
    char line[64];
    std::snprintf(line, sizeof line, "Writing track %s (%x)\n", name.c_str(), address);
    text += line;
    const std::size_t count = 1 + (songs.count(name) ? songs.at(name).size() : 0);
    address += std::uint32_t((name.size() + 2 + 3) / 4 * 4 * count);
  }
  return text + "done\nBuilding final directory in \"out\"...\n" + (outExists ? kOutQuestion : "") +
         kBuildCopies + kBuildComplete;
}

// What the archive commands and patch print for the cycle in `dir`: cvmdata's lines from isoinfo's
// own listing of the image, patch's numbers from the sizes of the files it placed.
void expectArchiveAndPatchTranscripts(const std::string& dir,
                                      std::map<std::string, std::string>& transcripts) {
  const std::string input = "Input file: BGM.CVM\n";
  const std::vector<cvmfix::Listed> records = cvmfix::isoinfoRecords(dir + "/bgm.iso");
  std::string lines;
  for (const cvmfix::Listed& record : records) lines += cvmfix::listedLine(record);
  EXPECT_EQ(transcripts["cvmdata"], kBanner + input + lines);
  EXPECT_EQ(transcripts["buildfiletable"],
            kBanner + input + "Writing BGM.CVM file table to patch/filetable.asm...done.\n");

  const ByteVector source = readBytes(dir + "/source.asm");
  const std::uint32_t tablesEnd =
      0x8ACE90 +
      std::uint32_t(readBytes(dir + "/patch/songnametable.asm").size() +
                    readBytes(dir + "/patch/tracklookuptable.asm").size() + 24 + 48 * records.size());
  const std::uint32_t growth = tablesEnd - std::uint32_t(source.size()) + 0x180;
  const std::uint32_t fileTableAddress = tablesEnd - std::uint32_t(24 + 48 * records.size()) + kLoadBias;
  char text[256];
  std::snprintf(text, sizeof text,
                "Data appended length difference: 0x%08X\nfileTableAddr: %x\n IncUInt32 %X -> %X\n"
                " IncUInt32 %X -> %X\nDone. source_final.asm is your new SLUS file.\n",
                growth, fileTableAddress, le32At(source, 0x44), le32At(source, 0x44) + growth,
                le32At(source, 0x67F514), le32At(source, 0x67F514) + growth);
  EXPECT_EQ(transcripts["patch"], kBanner + std::string(text));
}

class ModdingCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    putSampleData(dir.path());
    if (HasFatalFailure()) return;
    sourceBefore = readBytes(dir / "source.asm");
  }

  // build (answering the confirmation, and the overwrite question when out/ exists), the
  // archive rebuilt from out/, buildfiletable, cvmdata and patch.
  void runCycle(const std::string& answers) { test::runCycle(dir.path(), answers, transcripts); }

  // The files of the rebuilt image, as isoinfo lists them ("01A.ADX;1", ...).
  std::set<std::string> archiveFiles() {
    const RunResult listing = runShell("isoinfo -f -i bgm.iso", dir.path());
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    std::set<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind('/') + 1));
    return names;
  }

  TempDir dir;
  ByteVector sourceBefore;
  std::map<std::string, std::string> transcripts;
};

TEST_F(ModdingCycle, TablesAddressesAndWordsAgreeWithTheRebuiltArchive) {
  runCycle("Y\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(transcripts["build"], expectedBuild(sampleSongs(false), false));
  expectArchiveAndPatchTranscripts(dir.path(), transcripts);
  const ByteVector final = readBytes(dir / "source_final.asm");
  const std::set<std::string> inArchive = archiveFiles();
  const std::map<std::string, int> addedSongs{{"01.ADX", 2}, {"THEME.ADX", 1}, {"100.ADX", 3}};

  // The jump to the routine and its delay slot, as decoded by objdump.
  const RunResult jump = runShell(
      "mips-linux-gnu-objdump -D -b binary -m mips -EL --start-address=0x9294 --stop-address=0x92a0 "
      "source_final.asm",
      dir.path());
  EXPECT_NE(jump.out.find("j\t0x5d4014"), std::string::npos) << jump.out;
  EXPECT_NE(jump.out.find("addiu\ta0,sp,80"), std::string::npos) << jump.out;
  EXPECT_NE(jump.out.find("addiu\ta1,gp,-30648"), std::string::npos) << jump.out;
  EXPECT_EQ(ByteVector(final.begin() + 0x4D4094, final.begin() + 0x4D4094 + 16),
            readBytes(dir / "routine.asm"));

  // Every track lookup record, read where the lui/ori pair at 0x9288 says the table is, points
  // at its ID's own song name records, and every name there is a file of the archive.
  const std::uint32_t lookupAt = decodedAddress(dir.path(), "source_final.asm", 0x9288, "v0") - kLoadBias;
  std::uint32_t expectedAddress = kSongNameTableAddress;
  for (int id = 0; id < 116; ++id) {
    SCOPED_TRACE("track ID " + std::to_string(id));
    const std::size_t record = lookupAt + 12 * id;
    const std::string track = trackFileOf(id);
    if (track.empty()) {
      EXPECT_EQ(ByteVector(final.begin() + record, final.begin() + record + 12), ByteVector(12, 0));
      continue;
    }
    const std::uint32_t address = le32At(final, record);
    const std::uint32_t count = final[record + 4];
    const std::uint32_t size = le32At(final, record + 8);
    EXPECT_EQ(address, expectedAddress);
    EXPECT_EQ(count, 1u + (addedSongs.count(track) ? addedSongs.at(track) : 0));
    EXPECT_EQ(size, (track.size() + 2 + 3) / 4 * 4);
    for (std::uint32_t j = 0; j < count; ++j) {
      const std::string name = zeroTerminated(final, address - kLoadBias + j * size, size);
      const std::string expected = j == 0 ? track : stemOf(track) + char('A' + j - 1) + extensionOf(track);
      EXPECT_EQ(name, expected);
      EXPECT_TRUE(inArchive.count(name + ";1")) << name << " is not in the rebuilt archive";
    }
    expectedAddress += count * size;
  }
  EXPECT_EQ(lookupAt + kLoadBias, expectedAddress) << "the lookup table follows the song name table";

  // The file table sits where the lui/ori pair at 0x98230 points, and lists the archive.
  const ByteVector fileTable = readBytes(dir / "patch/filetable.asm");
  const std::uint32_t fileTableAt = decodedAddress(dir.path(), "source_final.asm", 0x98230, "a1") - kLoadBias;
  EXPECT_EQ(fileTableAt, lookupAt + 116 * 12);
  ASSERT_EQ(final.size(), fileTableAt + fileTable.size());
  EXPECT_TRUE(std::equal(fileTable.begin(), fileTable.end(), final.begin() + fileTableAt));
  EXPECT_EQ(std::string(fileTable.begin() + 12, fileTable.begin() + 20), "#DirLst#");
  EXPECT_EQ(le32At(fileTable, 0), inArchive.size() + 2) << "every file plus the root's own two records";

  // p_filesz grew by D, and source.asm was only read.
  std::smatch growth;
  ASSERT_TRUE(std::regex_search(transcripts["patch"], growth,
                                std::regex("Data appended length difference: 0x([0-9A-F]{8})\n")));
  const std::uint32_t d = std::uint32_t(std::stoul(growth[1].str(), nullptr, 16));
  EXPECT_EQ(d, final.size() - sourceBefore.size() + 0x180);
  EXPECT_EQ(programFileSize(dir.path(), "source_final.asm"), programFileSize(dir.path(), "source.asm") + d);
  EXPECT_TRUE(readBytes(dir / "source.asm") == sourceBefore);
}

TEST_F(ModdingCycle, OneMoreSongChangesOnlyWhereItBelongs) {
  runCycle("Y\n");
  if (HasFatalFailure()) return;
  const ByteVector songNames = readBytes(dir / "patch/songnametable.asm");
  const ByteVector lookup = readBytes(dir / "patch/tracklookuptable.asm");
  const ByteVector fileTable = readBytes(dir / "patch/filetable.asm");

  // A fourth song for 100.ADX (track ID 100 alone), then the cycle again over the old out/.
  ASSERT_EQ(runShell("cp additional/100/first.adx additional/100/zz_fourth.adx", dir.path()).exitCode, 0);
  runCycle("Y\ny\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(transcripts["build"], expectedBuild(sampleSongs(true), true));
  expectArchiveAndPatchTranscripts(dir.path(), transcripts);

  // The song name table gains one 12-byte record, right behind the three that ID 100 had.
  const std::uint32_t record100 = le32At(lookup, 100 * 12) - kSongNameTableAddress;
  const std::size_t insertAt = record100 + 4 * 12;
  ByteVector expectedNames = songNames;
  const std::string newName = "100D.ADX";
  ByteVector newRecord(newName.begin(), newName.end());
  newRecord.resize(12, 0);
  expectedNames.insert(expectedNames.begin() + insertAt, newRecord.begin(), newRecord.end());
  EXPECT_EQ(hexDump(readBytes(dir / "patch/songnametable.asm")), hexDump(expectedNames));

  // The lookup table: record 100 has one more song, later records point 12 bytes further.
  ByteVector expectedLookup = lookup;
  expectedLookup[100 * 12 + 4] += 1;
  for (int id = 101; id < 116; ++id) {
    const std::uint32_t address = le32At(lookup, id * 12);
    if (address != 0) {
      const ByteVector shifted = Bytes().le32(address + 12).data();
      std::copy(shifted.begin(), shifted.end(), expectedLookup.begin() + id * 12);
    }
  }
  EXPECT_EQ(hexDump(readBytes(dir / "patch/tracklookuptable.asm")), hexDump(expectedLookup));

  // The file table: one more entry, 100D.ADX; every other entry keeps its size and flags.
  const std::map<std::string, FileTableEntry> before = fileTableEntries(fileTable);
  const std::map<std::string, FileTableEntry> after =
      fileTableEntries(readBytes(dir / "patch/filetable.asm"));
  EXPECT_EQ(after.size(), before.size() + 1);
  ASSERT_TRUE(after.count("100D.ADX"));
  EXPECT_EQ(after.at("100D.ADX").size, readBytes(dir / "additional/100/zz_fourth.adx").size());
  for (const auto& [name, entry] : before) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    EXPECT_EQ(after.at(name).size, entry.size);
    EXPECT_EQ(after.at(name).flags, entry.flags);
  }
}

}  // namespace
}  // namespace bgm::test
