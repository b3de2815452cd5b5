// The verify command run as a process: on a good cycle made with xorriso and our packer, on one
// broken hand-off at a time, with inputs missing, and on crafted song tables. Verify reads only:
// every case also checks that each file and folder is as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "cycle_fixture.h"
#include "io/text.h"
#include "support.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

const char* const kChecks[] = {
    "1. the song tables are well formed",
    "2. the song tables and out/ are current",
    "3. the file table is current",
    "4. every song the tables name is in BGM.CVM",
    "5. source_final.asm is what patch would write",
    "6. source.asm is the unpatched executable",
    "7. the songs are ADX files the game can play",
    "8. BGM.CVM's header agrees with its length",
    "9. BGM.CVM holds out/ byte for byte",
};
constexpr int kCheckCount = int(sizeof kChecks / sizeof kChecks[0]);

// The transcript of a run whose checks all hold, except those given by number with their lines.
std::string transcript(const std::map<int, std::string>& others) {
  std::string text = kBanner;
  int failed = 0, skipped = 0;
  for (int number = 1; number <= kCheckCount; ++number) {
    const auto other = others.find(number);
    if (other == others.end()) {
      text += std::string("[ok]      ") + kChecks[number - 1] + "\n";
    } else {
      text += other->second + "\n";
      if (other->second.rfind("[FAILED]", 0) == 0) ++failed;
      if (other->second.rfind("[skipped]", 0) == 0) ++skipped;
    }
  }
  const int held = kCheckCount - int(others.size());
  return text + "Checks: " + std::to_string(held) + " hold, " + std::to_string(failed) + " failed, " +
         std::to_string(skipped) + " skipped.\n";
}

std::string failedLine(int number, const std::string& detail) {
  return std::string("[FAILED]  ") + kChecks[number - 1] + ": " + detail;
}
std::string skippedLine(int number, const std::string& detail) {
  return std::string("[skipped] ") + kChecks[number - 1] + ": " + detail;
}

// Every file and folder under `dir` with its kind, size, mode, modification time and, for files,
// content checksum, as find and md5sum report them.
std::string snapshot(const std::string& dir) {
  const RunResult listing = runShell(
      "find . -printf '%y %p %s %m %T@\\n' | sort && find . -type f -exec md5sum {} + | sort -k2", dir);
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  return listing.out;
}

// One good cycle on the sample data, made once; each test works on a copy of it.
class VerifyCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cycle = std::make_unique<TempDir>();
    putSampleData(cycle->path());
    if (HasFatalFailure()) return;
    std::map<std::string, std::string> transcripts;
    runCycle(cycle->path(), "Y\n", transcripts);
  }
  static void TearDownTestSuite() { cycle.reset(); }

  void SetUp() override {
    ASSERT_TRUE(fileExists(*cycle / "source_final.asm")) << "the good cycle could not be made";
    ASSERT_EQ(runShell("cp -a " + cycle->path() + "/. .", dir.path()).exitCode, 0);
  }

  // Runs `setup` in a copy of the folder of its own, then verify there; checks that verify changed
  // nothing. For the tests that try several cases.
  RunResult verifyInCopy(const std::string& setup) {
    TempDir scratch;
    EXPECT_EQ(runShell("cp -a . " + scratch.path(), dir.path()).exitCode, 0);
    return verifyIn(scratch.path(), setup);
  }

  // Runs `setup` in the folder, then verify; checks that verify changed nothing.
  RunResult verifyAfter(const std::string& setup) { return verifyIn(dir.path(), setup); }

  static RunResult verifyIn(const std::string& folder, const std::string& setup) {
    if (!setup.empty()) {
      const RunResult prepared = runShell(setup, folder);
      EXPECT_EQ(prepared.exitCode, 0) << setup << "\n" << prepared.out << prepared.err;
    }
    const std::string before = snapshot(folder);
    const RunResult run = runTool({"verify"}, folder);
    EXPECT_EQ(snapshot(folder), before) << "verify changed a file or folder";
    EXPECT_EQ(run.err, "");
    return run;
  }

  static std::unique_ptr<TempDir> cycle;
  TempDir dir;
};

std::unique_ptr<TempDir> VerifyCommand::cycle;

TEST_F(VerifyCommand, GoodCycleHoldsEverywhere) {
  const RunResult run = verifyAfter("");
  EXPECT_EQ(run.out, transcript({}));
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(VerifyCommand, EachBrokenHandOffFailsItsCheckAndNamesWhatDisagrees) {
  const std::string tool = toolPath();
  const std::string packer = helperPath("cvmpack");
  const std::uint64_t archiveLength = std::filesystem::file_size(dir / "BGM.CVM");
  const struct {
    const char* name;
    std::string setup;
    std::map<int, std::string> lines;
  } cases[] = {
      {"a song added after build",
       "cp additional/100/first.adx additional/100/zz_fourth.adx",
       {{2, failedLine(
                2,
                "patch/songnametable.asm at 0x41A: build would now write 100D.ADX (track ID 100, song 4), "
                "the file holds 101.ADX (track ID 101, song 0) (run build again)")}}},
      {"a song added, built, but BGM.CVM not rebuilt",
       "cp additional/100/first.adx additional/100/zz_fourth.adx && printf 'Y\\ny\\n' | " + tool + " build",
       {{4, failedLine(
                4,
                "1 of the 90 songs that the tables name is not in BGM.CVM: 100D.ADX (rebuild BGM.CVM from "
                "out/)")},
        {5, failedLine(5,
                       "patch would refuse: 100D.ADX (track ID 100, song 4) is not in patch/filetable.asm "
                       "(rebuild BGM.CVM from out/, then run buildfiletable)")},
        {9, failedLine(9, "out/100D.ADX is not in BGM.CVM (run pack again)")}}},
      {"BGM.CVM rebuilt after buildfiletable",
       "cp out/README.TXT out/AAA.TXT && xorriso -as mkisofs -quiet -o bgm.iso out/ && " + packer +
           " bgm.iso BGM.CVM",
       {{3, failedLine(3,
                       "patch/filetable.asm, record 89: BGM.CVM now has \"AAA.TXT\" there, the file table "
                       "\"README.TXT\" (run buildfiletable again)")}}},
      {"a song missing from the archive",
       "cp -a out less && rm less/01A.ADX && xorriso -as mkisofs -quiet -o bgm.iso less/ && " + packer +
           " bgm.iso BGM.CVM && rm -r less && " + tool + " buildfiletable",
       {{4,
         failedLine(4,
                    "1 of the 89 songs that the tables name is not in BGM.CVM: 01A.ADX (rebuild BGM.CVM from "
                    "out/)")},
        {5,
         failedLine(5,
                    "patch would refuse: 01A.ADX (track ID 0, song 1) is not in patch/filetable.asm (rebuild "
                    "BGM.CVM from out/, then run buildfiletable)")},
        {9, failedLine(9, "out/01A.ADX is not in BGM.CVM (run pack again)")}}},
      // One cause fails one check: the first that reads the archive.
      {"a damaged BGM.CVM",
       "truncate -s 1000 BGM.CVM",
       {{3, failedLine(3, "could not read BGM.CVM: read error")},
        {4, skippedLine(4, "BGM.CVM cannot be read (see check 3)")},
        {8, skippedLine(8, "BGM.CVM cannot be read (see check 3)")},
        {9, skippedLine(9, "BGM.CVM cannot be read (see check 3)")}}},
      {"a file of out/ with another size",
       "echo more >> out/THEMEA.ADX",
       {{2,
         failedLine(
             2,
             "out/THEMEA.ADX is 12523 bytes, build copies 12518 bytes from additional/THEME/orchestral.adx "
             "(run build again)")},
        {9, failedLine(
                9, "out/THEMEA.ADX is 12523 bytes, BGM.CVM's THEMEA.ADX;1 12518 bytes (run pack again)")}}},
      // An archive made by a packer that left a size field as it was.
      {"a stale length in BGM.CVM's header",
       "printf '\\000\\000\\000\\000\\000\\000\\000\\001' | dd of=BGM.CVM bs=1 seek=28 conv=notrunc "
       "status=none",
       {{8, failedLine(8, "BGM.CVM's header field at 0x1C holds 1, not the archive's length " +
                              std::to_string(archiveLength))}}},
      {"a byte of out/ changed since BGM.CVM was made",
       "printf Z | dd of=out/README.TXT bs=1 seek=3 conv=notrunc status=none",
       {{9,
         failedLine(9, "out/README.TXT differs from BGM.CVM's README.TXT;1 at byte 0x3 (run pack again)")}}},
      {"a changed word in source_final.asm",
       "printf '\\000' | dd of=source_final.asm bs=1 seek=$((0x928C)) conv=notrunc status=none",
       {{5, failedLine(5,
                       "source_final.asm at 0x928C (the ori of the track lookup table's address): 0x3442D2DC "
                       "expected, 0x3442D200 found (run patch again)")}}},
      {"a patched source.asm",
       "cp source_final.asm source.asm",
       {{5, skippedLine(5, "source.asm was patched before (see check 6)")},
        {6,
         failedLine(6,
                    "source.asm already holds the jump to the routine at 0x9294: it was patched before, and "
                    "patch needs the game's unpatched executable")}}},
      {"a source.asm for another machine",
       "printf '\\076' | dd of=source.asm bs=1 seek=18 conv=notrunc status=none",
       {{5, skippedLine(5, "patch would refuse source.asm (see check 6)")},
        {6, failedLine(6,
                       "source.asm is not a 32-bit little-endian MIPS ELF executable: e_machine is 62, not 8 "
                       "(MIPS)")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = verifyInCopy(c.setup);
    EXPECT_EQ(run.out, transcript(c.lines));
    EXPECT_EQ(run.exitCode, 1);
  }
}

// An archive cut short after its directory still lists every song: check 4 also wants each
// song's bytes inside the archive, and names the first one that is not.
TEST_F(VerifyCommand, ACutArchiveFailsTheSongCheck) {
  const RunResult listing = runTool({"cvmdata"}, dir.path());
  ASSERT_EQ(listing.exitCode, 0);
  // The first song that the tables name is 01.ADX (track ID 0); the archive is cut one byte into it.
  std::smatch found;
  ASSERT_TRUE(
      std::regex_search(listing.out, found,
                        std::regex("\n01\\.ADX;1 - size: 0x([0-9A-F]+), extAttrLen: 0x0, flags: 0x00, "
                                   "extent: 0x([0-9A-F]+)\n")))
      << listing.out;
  const unsigned long size = std::stoul(found[1], nullptr, 16);
  const unsigned long offset = (3 + std::stoul(found[2], nullptr, 16)) * 2048;
  const RunResult run = verifyAfter("truncate -s " + std::to_string(offset + 1) + " BGM.CVM");
  EXPECT_EQ(run.out,
            transcript(
                {{4, failedLine(4, formatText("01.ADX (%lu bytes at archive offset 0x%lX) ends past "
                                              "the end of BGM.CVM, which is %lu bytes long "
                                              "(rebuild BGM.CVM from out/)",
                                              size, offset, offset + 1))},
                 {8, failedLine(8, formatText("BGM.CVM's header field at 0x1C holds %lu, not the archive's "
                                              "length %lu",
                                              (unsigned long)(std::filesystem::file_size(*cycle / "BGM.CVM")),
                                              offset + 1))},
                 {9, failedLine(9, formatText("BGM.CVM's 01.ADX;1 (%lu bytes at archive offset 0x%lX) ends "
                                              "past the end of BGM.CVM (run pack again)",
                                              size, offset))}}));
  EXPECT_EQ(run.exitCode, 1);
}

// Tables are compared and searched in pieces: a 3 GiB table (sparse) in place of each of them
// keeps verify's memory as small as with the real one.
TEST_F(VerifyCommand, MemoryStaysFlatWhateverTheTablesSize) {
  for (const char* table : {"patch/songnametable.asm", "patch/tracklookuptable.asm", "patch/filetable.asm"}) {
    SCOPED_TRACE(table);
    TempDir scratch;
    ASSERT_EQ(
        runShell("cp -a . " + scratch.path() + " && truncate -s 3G " + scratch / table, dir.path()).exitCode,
        0);
    long peakKiB = 0;
    const RunResult run = runToolMeasured({"verify"}, scratch.path(), peakKiB);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 64 * 1024);
    // The executable patch would now write is 3 GiB longer than the one there.
    EXPECT_NE(run.out.find("\n[FAILED]  5. source_final.asm is what patch would write: source_final.asm is "
                           "0x8AEA54 bytes long, patch makes it 0xC08A"),
              std::string::npos)
        << run.out;
  }
}

// The seventh check reads every song of a track in out/ as the game would and wants every WAV
// song encoded; a song in another format than its track's own file is worth a warning only. A song
// put into out/ by hand is not in BGM.CVM yet, which the ninth check says.
TEST_F(VerifyCommand, TheSongsCheckNamesWhatTheGameCouldNotPlay) {
  const std::string tone = helperPath("adxsnr") + " --tone 262 100 44100 2 ";
  const struct {
    const char* name;
    std::string setup;
    std::string line;  // the seventh check's line, or "" when it holds
    std::string warning;
    std::string archiveLine;  // the ninth check's line, or "" when it holds
  } cases[] = {
      {"an added song cut short, built as it is",
       "truncate -s 1000 additional/01/battle_remix.adx && cp additional/01/battle_remix.adx out/01A.ADX",
       // The song is 300 ms at 48 kHz: 13230 samples at its track's 44.1 kHz, and 9 of silence
       // that put its loop start on a frame.
       failedLine(7,
                  "out/01A.ADX: it holds 0x3E8 bytes, its 13239 samples need 0x3A76 (from "
                  "additional/01/battle_remix.adx)"),
       "", failedLine(9, "out/01A.ADX is 1000 bytes, BGM.CVM's 01A.ADX;1 15002 bytes (run pack again)")},
      {"a song in another format than its track",
       "cp original/SE_MENU.ADX additional/01/battle_remix.adx && cp original/SE_MENU.ADX out/01A.ADX", "",
       "out/01A.ADX is 22050 Hz mono, its track's own file out/01.ADX 44100 Hz stereo",
       failedLine(9, "out/01A.ADX is 86 bytes, BGM.CVM's 01A.ADX;1 15002 bytes (run pack again)")},
      {"a WAV song never encoded", tone + "additional/01/new.wav",
       failedLine(7, "additional/01/new.wav has no new.adx beside it (run encode)"), "", ""},
      {"a WAV song changed since it was encoded",
       tone + "additional/THEME/orchestral.wav && touch -d '-1 hour' additional/THEME/orchestral.adx",
       failedLine(7, "additional/THEME/orchestral.wav is newer than orchestral.adx beside it (run encode)"),
       "", ""},
      // Encode encodes such a song again, and verify agrees.
      {"a WAV song as new as its ADX file, without a record",
       tone + "additional/THEME/orchestral.wav && touch -r additional/THEME/orchestral.wav "
              "additional/THEME/orchestral.adx",
       failedLine(7, "additional/THEME/orchestral.wav is as new as orchestral.adx beside it (run encode)"),
       "", ""},
      {"a WAV song replaced by another with an older date after it was encoded",
       tone + "additional/THEME/orchestral.wav && echo y | " + toolPath() +
           " encode >/dev/null && cp additional/THEME/orchestral.adx out/THEMEA.ADX && " +
           helperPath("adxsnr") +
           " --tone 300 100 44100 2 other.wav && touch -d 2001-09-09 other.wav && mv other.wav "
           "additional/THEME/orchestral.wav",
       failedLine(
           7,
           "additional/THEME/orchestral.wav changed since orchestral.adx was encoded from it (run encode)"),
       "", failedLine(9, "out/THEMEA.ADX is 5066 bytes, BGM.CVM's THEMEA.ADX;1 12518 bytes (run pack again)")},
      {"a folder that names no track",
       "mkdir additional/theme && cp additional/THEME/orchestral.adx additional/theme/", "",
       "additional/theme/: not converted; no track is named theme; did you mean THEME?", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = verifyInCopy(c.setup);
    std::map<int, std::string> lines;
    if (!c.line.empty()) lines[7] = c.line;
    if (!c.archiveLine.empty()) lines[9] = c.archiveLine;
    std::string expected = transcript(lines);
    if (!c.warning.empty()) {
      const std::string seventh =
          c.line.empty() ? std::string("[ok]      ") + kChecks[6] + "\n" : c.line + "\n";
      expected.insert(expected.find(seventh) + seventh.size(), "[warning] " + c.warning + "\n");
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.exitCode, lines.empty() ? 0 : 1);
  }
}

TEST_F(VerifyCommand, ChecksWithoutTheirInputsAreSkipped) {
  const struct {
    const char* name;
    std::string setup;
    std::map<int, std::string> lines;
  } cases[] = {
      {"no BGM.CVM",
       "rm BGM.CVM",
       {{3, skippedLine(3, "BGM.CVM is missing")},
        {4, skippedLine(4, "BGM.CVM is missing")},
        {8, skippedLine(8, "BGM.CVM is missing")},
        {9, skippedLine(9, "BGM.CVM is missing")}}},
      {"no out/ and additional/ a file",
       "rm -r out additional && touch additional",
       {{2, skippedLine(2, "additional/ is not a folder, out/ is missing")},
        {7, skippedLine(7, "additional/ is not a folder, out/ is missing")},
        {9, skippedLine(9, "out/ is missing")}}},
      {"the file table a folder, no source_final.asm",
       "rm patch/filetable.asm source_final.asm && mkdir patch/filetable.asm",
       {{3, skippedLine(3, "patch/filetable.asm is not a file")},
        {5, skippedLine(5, "patch/filetable.asm is not a file, source_final.asm is missing")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = verifyInCopy(c.setup);
    EXPECT_EQ(run.out, transcript(c.lines));
    EXPECT_EQ(run.exitCode, 0) << "the checks that ran all hold";
  }
}

TEST(VerifyCommandAlone, NothingToCheckFails) {
  TempDir dir;
  // Typed at the prompt, in a folder without any input.
  const RunResult run = runTool({}, dir.path(), "verify\n");
  EXPECT_EQ(
      run.out,
      std::string(kBanner) + kUsage +
          "[skipped] 1. the song tables are well formed: patch/songnametable.asm is missing, "
          "patch/tracklookuptable.asm is missing\n"
          "[skipped] 2. the song tables and out/ are current: patch/songnametable.asm is missing, "
          "patch/tracklookuptable.asm is missing, original/ is missing, additional/ is missing, out/ is "
          "missing\n"
          "[skipped] 3. the file table is current: patch/filetable.asm is missing, BGM.CVM is missing\n"
          "[skipped] 4. every song the tables name is in BGM.CVM: patch/songnametable.asm is missing, "
          "patch/tracklookuptable.asm is missing, BGM.CVM is missing\n"
          "[skipped] 5. source_final.asm is what patch would write: source.asm is missing, routine.asm is "
          "missing, patch/songnametable.asm is missing, patch/tracklookuptable.asm is missing, "
          "patch/filetable.asm is missing, source_final.asm is missing\n"
          "[skipped] 6. source.asm is the unpatched executable: source.asm is missing\n"
          "[skipped] 7. the songs are ADX files the game can play: original/ is missing, additional/ is "
          "missing, "
          "out/ is missing\n"
          "[skipped] 8. BGM.CVM's header agrees with its length: BGM.CVM is missing\n"
          "[skipped] 9. BGM.CVM holds out/ byte for byte: BGM.CVM is missing, out/ is missing\n"
          "Checks: 0 hold, 0 failed, 9 skipped.\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(runShell("ls -A", dir.path()).out, "");
}

// Crafted song tables alone: only the first check can run. The lookup table is 116 records of 12
// bytes (address, song count, reserved, record size), addresses counting from 0x9ACE10.
TEST(VerifyCommandAlone, MalformedSongTablesNameTheRecord) {
  const ByteVector names = Bytes().text("01.ADX").zeros(2).text("01A.ADX").zeros(1).data();
  auto lookupWith = [](std::uint32_t address, std::uint8_t count, std::uint32_t size,
                       std::size_t records = 116) {
    Bytes table;
    table.le32(address).u8(count).zeros(3).le32(size);
    return table.zeros((records - 1) * 12).data();
  };
  const struct {
    const char* name;
    ByteVector names, lookup;
    std::string line;  // "" when the check holds
  } cases[] = {
      {"two songs of 8 bytes", names, lookupWith(0x9ACE10, 2, 8), ""},
      {"no songs at all", ByteVector(), lookupWith(0, 0, 0), ""},
      {"115 records", names, lookupWith(0x9ACE10, 2, 8, 115),
       "patch/tracklookuptable.asm is 1380 bytes, not 116 records of 12 bytes (1392)"},
      {"address before the table", names, lookupWith(0x9ACE0C, 2, 8),
       "patch/tracklookuptable.asm, record for track ID 0: address 0x9ACE0C lies before the song name table "
       "(0x9ACE10)"},
      {"three songs where two are", names, lookupWith(0x9ACE10, 3, 8),
       "patch/tracklookuptable.asm, record for track ID 0: 3 songs of 8 bytes from address 0x9ACE10 reach "
       "past the "
       "end of patch/songnametable.asm (0x9ACE20)"},
      {"a name without its zero byte", Bytes().text("01.ADX").zeros(2).text("01A.ADXX").data(),
       lookupWith(0x9ACE10, 2, 8),
       "patch/songnametable.asm at 0x8 (track ID 0, song 1): the name has no zero byte within its 8-byte "
       "record"},
      {"records of 0 bytes", names, lookupWith(0x9ACE10, 2, 0),
       "patch/tracklookuptable.asm, record for track ID 0: its name records are 0 bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    makeDirs(dir / "patch");
    writeBytes(dir / "patch/songnametable.asm", c.names);
    writeBytes(dir / "patch/tracklookuptable.asm", c.lookup);
    const RunResult run = runTool({"verify"}, dir.path());
    const std::string first = run.out.substr(0, run.out.find('\n', std::string(kBanner).size()) + 1);
    EXPECT_EQ(first, std::string(kBanner) +
                         (c.line.empty() ? "[ok]      1. the song tables are well formed\n"
                                         : "[FAILED]  1. the song tables are well formed: " + c.line + "\n"));
    EXPECT_EQ(run.exitCode, c.line.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace bgm::test
