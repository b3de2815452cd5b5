// The patch command run as a process on a synthetic game executable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "cvm/file_table.h"
#include "support.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

constexpr std::uint32_t kSourceSize = 0x8ACE86;
constexpr std::uint32_t kSecondSizeWord = 0x67F514;
constexpr std::uint32_t kMarker = 0x00012340;
const char kDone[] = "Done. source_final.asm is your new SLUS file.\n";
const char kMissingData[] =
    "Missing patch data!  Make sure you run \"build\" and \"buildfiletable\" first!\n";

ByteVector filled(std::size_t size, std::uint8_t seed) {
  ByteVector bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 13);
  return bytes;
}

void place(ByteVector& image, std::size_t offset, const ByteVector& block) {
  if (image.size() < offset + block.size()) image.resize(offset + block.size(), 0);
  std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

ByteVector word(std::uint32_t value) { return Bytes().le32(value).data(); }

// A folder holding everything the command reads: the executable, a routine, and tables of
// 0x100, 0x200 and 0x200 bytes, so that the tables end at 0x8AD390.
class PatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = runProgram(
        {helperPath("sampleelf"), dir / "source.asm", std::to_string(kSourceSize), std::to_string(kMarker)},
        dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    source = readBytes(dir / "source.asm");
    makeDirs(dir / "patch");
    writeBytes(dir / "routine.asm", routine);
    writeBytes(dir / "patch/songnametable.asm", songNames);
    writeBytes(dir / "patch/tracklookuptable.asm", lookup);
    writeBytes(dir / "patch/filetable.asm", fileTable);
  }

  RunResult patch() { return runTool({"patch"}, dir.path()); }

  // Lists the folder, so that a test can see that no output (or temporary file) appeared.
  std::string listing(const std::string& sub = ".") { return runShell("ls -A " + sub, dir.path()).out; }

  TempDir dir;
  ByteVector source;
  const ByteVector routine = filled(100, 0x11);
  const ByteVector songNames = filled(0x100, 0x22);
  const ByteVector lookup = filled(0x200, 0x33);
  const ByteVector fileTable = filled(0x200, 0x44);
};

TEST_F(PatchCommand, WritesEveryWordAndBlockAtItsOffset) {
  const RunResult run = patch();
  // D = 0x8AD390 - 0x8ACE86 + 0x180; the file table lies at 0x8AD190, loaded at 0x9AD110.
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Data appended length difference: 0x0000068A\n"
                         "fileTableAddr: 9ad110\n"
                         " IncUInt32 8ACE06 -> 8AD490\n"
                         " IncUInt32 12340 -> 129CA\n" +
                         kDone);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  ByteVector expected = source;
  place(expected, 0x44, word(0x8ACE06 + 0x68A));
  place(expected, 0x9288, word(0x3C02009A));
  place(expected, 0x928C, word(0x3442CF10));
  place(expected, 0x9294, {0x05, 0x50, 0x17, 0x08});
  place(expected, 0x9298, word(0x27A40050));
  place(expected, 0x929C, word(0x27858848));
  place(expected, 0x98230, word(0x3C05009A));
  place(expected, 0x98234, word(0x34A5D110));
  place(expected, 0x4D4094, routine);
  place(expected, kSecondSizeWord, word(kMarker + 0x68A));
  place(expected, 0x8ACE86, ByteVector(10, 0));
  place(expected, 0x8ACE90, songNames);
  place(expected, 0x8ACF90, lookup);
  place(expected, 0x8AD190, fileTable);
  const ByteVector final = readBytes(dir / "source_final.asm");
  ASSERT_EQ(final.size(), 0x8AD390u);
  EXPECT_TRUE(final == expected) << "source_final.asm differs from the planned edits";

  // The first pass alone: blocks and jump words, no address words or size corrections yet.
  const ByteVector appending = readBytes(dir / "source_appending.asm");
  EXPECT_EQ(appending.size(), 0x8AD390u);
  EXPECT_EQ(le32At(appending, 0x44), 0x8ACE06u);
  EXPECT_EQ(le32At(appending, 0x9288), le32At(source, 0x9288));
  EXPECT_EQ(le32At(appending, 0x9294), 0x08175005u);
  EXPECT_EQ(readBytes(dir / "source.asm"), source) << "source.asm is only read";
}

TEST_F(PatchCommand, OutsideToolsReadTheResultAsIntended) {
  ASSERT_EQ(patch().exitCode, 0);
  const RunResult code = runShell(
      "mips-linux-gnu-objdump -D -b binary -m mips -EL --start-address=0x9288 --stop-address=0x92a0 "
      "source_final.asm && mips-linux-gnu-objdump -D -b binary -m mips -EL --start-address=0x98230 "
      "--stop-address=0x98238 source_final.asm",
      dir.path());
  ASSERT_EQ(code.exitCode, 0) << code.err;
  for (const char* decoded : {"9288:\t3c02009a \tlui\tv0,0x9a", "928c:\t3442cf10 \tori\tv0,v0,0xcf10",
                              "9294:\t08175005 \tj\t0x5d4014", "9298:\t27a40050 \taddiu\ta0,sp,80",
                              "929c:\t27858848 \taddiu\ta1,gp,-30648", "98230:\t3c05009a \tlui\ta1,0x9a",
                              "98234:\t34a5d110 \tori\ta1,a1,0xd110"}) {
    EXPECT_NE(code.out.find(decoded), std::string::npos) << "missing: " << decoded << "\n" << code.out;
  }
  // The jump's decoded target, less the load bias, is the file offset that holds the routine.
  std::smatch target;
  ASSERT_TRUE(std::regex_search(code.out, target, std::regex("\tj\t0x([0-9a-f]+)")));
  const std::size_t routineAt = std::stoul(target[1].str(), nullptr, 16) - 0xFFF80;
  const ByteVector final = readBytes(dir / "source_final.asm");
  ASSERT_LE(routineAt + routine.size(), final.size());
  EXPECT_EQ(ByteVector(final.begin() + routineAt, final.begin() + routineAt + routine.size()), routine);

  // The sample executable is what readelf calls a 32-bit little-endian MIPS executable whose
  // program headers follow its 52-byte header.
  const RunResult header = runShell("mips-linux-gnu-readelf -h source.asm", dir.path());
  for (const char* line : {"Class:                             ELF32\n",
                           "Data:                              2's complement, little endian\n",
                           "Type:                              EXEC (Executable file)\n",
                           "Machine:                           MIPS R3000\n",
                           "Start of program headers:          52 (bytes into file)\n"}) {
    EXPECT_NE(header.out.find(line), std::string::npos) << "missing: " << line << header.out << header.err;
  }
  EXPECT_EQ(header.err, "");

  for (const auto& [file, fileSize] :
       {std::pair<std::string, unsigned>{"source.asm", 0x8ACE06},
        std::pair<std::string, unsigned>{"source_final.asm", 0x8ACE06 + 0x68A}}) {
    const RunResult elf = runShell("mips-linux-gnu-readelf -l " + file, dir.path());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(elf.out, match,
                                  std::regex("LOAD +0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ (0x[0-9a-f]+)")))
        << elf.out << elf.err;
    EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), fileSize) << file;
  }
}

TEST_F(PatchCommand, EmptySongNameTableWarnsOnceAndSharesItsOffset) {
  writeBytes(dir / "patch/songnametable.asm", {});
  const RunResult run = patch();
  // The lookup table now starts at 0x8ACE90, the file table at 0x8AD090 (loaded at 0x9AD010).
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "WARNING - WRITING 0-LENGTH DATA\n"
                         "Data appended length difference: 0x0000058A\n"
                         "fileTableAddr: 9ad010\n"
                         " IncUInt32 8ACE06 -> 8AD390\n"
                         " IncUInt32 12340 -> 128CA\n" +
                         kDone);
  const ByteVector final = readBytes(dir / "source_final.asm");
  EXPECT_EQ(ByteVector(final.begin() + 0x8ACE90, final.begin() + 0x8AD090), lookup);
  EXPECT_EQ(le32At(final, 0x928C), 0x3442CE10u);
}

struct Precondition {
  const char* name;
  const char* setup;  // shell commands run in the folder first
  std::string printed;
};

TEST_F(PatchCommand, PreconditionsAndLoadFailures) {
  const Precondition cases[] = {
      {"source.asm missing (tables not looked at)", "rm source.asm; rm -r patch",
       "Missing source.asm to patch!\n"},
      {"source.asm is a folder", "rm source.asm; mkdir source.asm", "Missing source.asm to patch!\n"},
      {"song name table missing", "rm patch/songnametable.asm", kMissingData},
      {"track lookup table missing", "rm patch/tracklookuptable.asm", kMissingData},
      {"file table is a folder", "rm patch/filetable.asm; mkdir patch/filetable.asm", kMissingData},
      {"routine.asm missing", "rm routine.asm", "Could not find file for read: \"routine.asm\"!\n"},
      {"routine.asm is a folder", "rm routine.asm; mkdir routine.asm",
       "Could not open file for read: \"routine.asm\"!\n"},
      {"a dangling link as routine.asm", "rm routine.asm; ln -s nowhere routine.asm",
       "Could not find file for read: \"routine.asm\"!\n"},
      // Refused before they are opened: reading them would block forever or never end.
      {"routine.asm is a FIFO", "rm routine.asm; mkfifo routine.asm",
       "Could not read file: \"routine.asm\" (it is a FIFO)!\n"},
      {"routine.asm is a device", "rm routine.asm; ln -s /dev/zero routine.asm",
       "Could not read file: \"routine.asm\" (it is a device)!\n"},
      {"the file table is a link to a FIFO", "mkfifo pipe; ln -sf ../pipe patch/filetable.asm", kMissingData},
  };
  for (const Precondition& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    ASSERT_EQ(
        runShell(std::string("cp -a . ") + scratch.path() + " && cd " + scratch.path() + " && " + c.setup,
                 dir.path())
            .exitCode,
        0);
    const std::string before = runShell("ls -A", scratch.path()).out;
    const RunResult run = runTool({"patch"}, scratch.path());
    EXPECT_EQ(run.out, std::string(kBanner) + c.printed);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(runShell("ls -A", scratch.path()).out, before) << "no output file is created";
  }
}

// Inputs that can only give a broken executable: refused with one line after they are measured,
// before anything is loaded or written. An earlier source_final.asm stays as it was.
TEST_F(PatchCommand, RefusesInputsThatCanOnlyBreakTheExecutable) {
  const std::string tool = toolPath();
  const struct {
    const char* name;
    std::string setup;  // shell commands run in a copy of the folder
    std::string printed;
  } cases[] = {
      {"source.asm patched before",
       tool + " patch && cp source_final.asm source.asm && echo earlier > source_final.asm",
       "source.asm already holds the jump to the routine at 0x9294, so it was patched before, and a second "
       "patch "
       "would grow p_filesz and the word at 0x67F514 again; the game's unpatched executable is needed\n"},
      {"routine.asm one byte too long for its room", "truncate -s 1750145 routine.asm",
       "routine.asm is 0x1AB481 bytes long; placed at 0x4D4094 it would reach the word at 0x67F514 (at most "
       "0x1AB480 bytes fit)\n"},
      // Sparse files: each table is below 4 GiB, their sum is not. Nothing of them is read.
      {"tables whose offsets would pass 2^32",
       "truncate -s 3G patch/songnametable.asm patch/tracklookuptable.asm patch/filetable.asm",
       "patch/tracklookuptable.asm makes the tables reach 0x1809ACE10, past the 4 GiB that the executable's "
       "32-bit "
       "offsets and addresses cover\n"},
      {"a file table that ends one byte past the last address", "truncate -s 4284821232 patch/filetable.asm",
       "patch/filetable.asm makes the tables reach 0x100000000, past the 4 GiB that the executable's 32-bit "
       "offsets "
       "and addresses cover\n"},
      {"a WAV file as source.asm",
       "printf 'RIFF\\230\\206\\001\\000WAVEfmt ' > source.asm && truncate -s 100000 source.asm",
       "source.asm is not a 32-bit little-endian MIPS ELF executable: its e_ident magic is "
       "52 49 46 46, not 7F 45 4C 46\n"},
      {"source.asm for another machine",
       "printf '\\076' | dd of=source.asm bs=1 seek=18 conv=notrunc status=none",
       "source.asm is not a 32-bit little-endian MIPS ELF executable: e_machine is 62, not 8 (MIPS)\n"},
      {"source.asm cut off one byte before the padding", "truncate -s 9096837 source.asm",
       "source.asm is 0x8ACE85 bytes long, too short for the game's executable: patch writes words up to "
       "0x67F514 and the padding before the tables at 0x8ACE86, so it needs at least 0x8ACE86 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    ASSERT_EQ(
        runShell("cp -a . " + scratch.path() + " && cd " + scratch.path() + " && " + c.setup, dir.path())
            .exitCode,
        0);
    const std::string before = runShell("ls -lA --time-style=full-iso", scratch.path()).out;
    const RunResult run = runTool({"patch"}, scratch.path());
    EXPECT_EQ(run.out, std::string(kBanner) + c.printed);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(runShell("ls -lA --time-style=full-iso", scratch.path()).out, before) << "nothing is written";
  }
}

// A file table written from the records named, behind the root's own two.
ByteVector fileTableOf(const std::vector<std::string>& identifiers) {
  std::vector<cvm::CvmDirEntry> list;
  for (const std::string& identifier : std::vector<std::string>{{'\0'}, {'\1'}}) {
    list.emplace_back();
    list.back().flags = cvm::kDirectoryFlag;
    list.back().name[0] = identifier[0];
    list.back().nameLength = 1;
  }
  for (const std::string& identifier : identifiers) {
    list.emplace_back();
    std::copy(identifier.begin(), identifier.end(), list.back().name.begin());
    list.back().nameLength = std::int32_t(identifier.size());
  }
  return cvm::fileTableBytes(list);
}

// A song that the song tables name and the file table lacks would be missing in the game: it is
// refused before anything is written, and patched once the file table holds it.
TEST_F(PatchCommand, RefusesASongTheFileTableLacks) {
  // Track ID 0 holds 01.ADX and one added song, as build writes them: the lookup record (the
  // address from 0x9ACE10, the song count, the record size), then two 8-byte name records.
  writeBytes(dir / "patch/tracklookuptable.asm",
             Bytes().le32(0x9ACE10).u8(2).zeros(3).le32(8).padTo(116 * 12));
  writeBytes(dir / "patch/songnametable.asm", Bytes().text("01.ADX").zeros(2).text("01A.ADX").zeros(1));
  writeBytes(dir / "patch/filetable.asm", fileTableOf({"01.ADX;1", "02.ADX;1"}));
  const std::string before = runShell("ls -lA --time-style=full-iso", dir.path()).out;
  RunResult run = patch();
  EXPECT_EQ(run.out,
            std::string(kBanner) +
                "01A.ADX (track ID 0, song 1) is not in patch/filetable.asm; rebuild BGM.CVM from out/, "
                "then run buildfiletable\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(runShell("ls -lA --time-style=full-iso", dir.path()).out, before) << "nothing is written";

  writeBytes(dir / "patch/filetable.asm", fileTableOf({"01.ADX;1", "01A.ADX;1"}));
  run = patch();
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(kDone), std::string::npos) << run.out;
}

TEST_F(PatchCommand, RoutineThatFillsItsRoomIsPatched) {
  // 0x1AB480 bytes end right before the word at 0x67F514, which still grows by D.
  writeBytes(dir / "routine.asm", filled(0x1AB480, 0x55));
  const RunResult run = patch();
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const ByteVector final = readBytes(dir / "source_final.asm");
  ASSERT_EQ(final.size(), 0x8AD390u);
  EXPECT_EQ(le32At(final, kSecondSizeWord), kMarker + 0x68A);
  EXPECT_TRUE(std::equal(final.begin() + 0x4D4094, final.begin() + kSecondSizeWord,
                         readBytes(dir / "routine.asm").begin()));
}

TEST_F(PatchCommand, MissingRoutineLeavesEarlierOutputsUntouched) {
  writeText(dir / "source_appending.asm", "earlier appending");
  writeText(dir / "source_final.asm", "earlier final");
  struct stat before;
  ASSERT_EQ(::stat((dir / "source_final.asm").c_str(), &before), 0);
  ASSERT_EQ(runShell("rm routine.asm", dir.path()).exitCode, 0);

  const RunResult run = patch();
  EXPECT_EQ(run.out, std::string(kBanner) + "Could not find file for read: \"routine.asm\"!\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readText(dir / "source_appending.asm"), "earlier appending");
  EXPECT_EQ(readText(dir / "source_final.asm"), "earlier final");
  struct stat after;
  ASSERT_EQ(::stat((dir / "source_final.asm").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(PatchCommand, UnwritableDestinationsFailWithoutDone) {
  // source_final.asm taken by a folder: the second pass cannot put its result in place.
  makeDirs(dir / "source_final.asm/inside");
  RunResult run = patch();
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Data appended length difference: 0x0000068A\n"
                         "fileTableAddr: 9ad110\n"
                         " IncUInt32 8ACE06 -> 8AD490\n"
                         " IncUInt32 12340 -> 129CA\n"
                         "Could not replace \"source_final.asm\": Is a directory\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(listing("source_final.asm"), "inside\n");

  // source_appending.asm taken by a folder: the first pass fails, the second never runs.
  ASSERT_EQ(runShell("rm -r source_final.asm source_appending.asm && mkdir source_appending.asm && "
                     "echo earlier > source_final.asm",
                     dir.path())
                .exitCode,
            0);
  run = patch();
  EXPECT_EQ(run.out, std::string(kBanner) + "Could not replace \"source_appending.asm\": Is a directory\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readText(dir / "source_final.asm"), "earlier\n");
  EXPECT_EQ(listing(), "patch\nroutine.asm\nsource.asm\nsource_appending.asm\nsource_final.asm\n")
      << "no temporary file is left";
}

TEST_F(PatchCommand, FullDiskFailsWithoutDoneAndKeepsEarlierOutput) {
  // A tmpfs with room for the inputs and the first pass's output but not the second's.
  const std::string work = dir / "disk";
  TmpfsMount disk(work, 2 * kSourceSize + 0x10000);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_EQ(
      runShell("cp -a source.asm routine.asm patch disk/ && echo earlier > disk/source_final.asm", dir.path())
          .exitCode,
      0);
  const RunResult run = runTool({"patch"}, work);
  EXPECT_EQ(run.exitCode, 1);
  // The disk runs full while the second pass copies the bytes before its second increment.
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Data appended length difference: 0x0000068A\n"
                         "fileTableAddr: 9ad110\n"
                         " IncUInt32 8ACE06 -> 8AD490\n"
                         "Could not write \"source_final.asm\": No space left on device\n");
  EXPECT_EQ(readText(work + "/source_final.asm"), "earlier\n");
  EXPECT_EQ(runShell("ls -A", work).out,
            "patch\nroutine.asm\nsource.asm\nsource_appending.asm\nsource_final.asm\n");
}

// source.asm reached through a link to one of the outputs: writing that output would destroy the
// game's executable, so nothing is written at all.
TEST_F(PatchCommand, RefusesASourceThatIsOneOfTheOutputs) {
  for (const std::string output : {"source_final.asm", "source_appending.asm"}) {
    SCOPED_TRACE(output);
    TempDir scratch;
    ASSERT_EQ(runShell("cp -a . " + scratch.path() + " && cd " + scratch.path() + " && mv source.asm " +
                           output + " && ln -s " + output + " source.asm",
                       dir.path())
                  .exitCode,
              0);
    const std::string before = runShell("ls -Al --time-style=full-iso", scratch.path()).out;
    const RunResult run = runTool({"patch"}, scratch.path());
    EXPECT_EQ(run.out, std::string(kBanner) + "Could not patch: \"source.asm\" is the same file as \"" +
                           output +
                           "\", which patch writes; give it the game's executable as a file of its own\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(readBytes(scratch / output), source);
    EXPECT_EQ(runShell("ls -Al --time-style=full-iso", scratch.path()).out, before);
  }
}

// Temporary files of both outputs that an interrupted run left are gone after the next run.
TEST_F(PatchCommand, RemovesTemporaryFilesAnEarlierRunLeft) {
  writeText(dir / ".source_appending.asm.bgmpatcher-tmp", "partial");
  writeText(dir / ".source_final.asm.bgmpatcher-tmp", "partial");
  const RunResult run = patch();
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(listing(), "patch\nroutine.asm\nsource.asm\nsource_appending.asm\nsource_final.asm\n");
}

}  // namespace
}  // namespace bgm::test
