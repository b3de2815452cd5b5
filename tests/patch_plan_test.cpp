// The patch plan: what the sizes of the inputs make `patch` write, what it refuses, and how a
// patched executable is compared with the plan. The expected values below are worked out by
// hand from the executable's layout, not taken from the plan's own constants.

#include "patch/patch_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "cvm/file_table.h"
#include "io/bytes.h"
#include "io/text.h"
#include "support.h"

namespace bgm::test {
namespace {

using namespace patch;
using ByteVector = std::vector<std::uint8_t>;

// The ELF header of the game's executable, written out here rather than from the tool's
// constants: 7F 'E' 'L' 'F', ELFCLASS32, ELFDATA2LSB, version 1; e_type 2 (EXEC) at 16, e_machine
// 8 (MIPS) at 18, e_phoff 52 at 28; 52 bytes in all.
ByteVector gameHeader() {
  return Bytes()
      .raw({0x7F, 'E', 'L', 'F', 1, 1, 1})
      .padTo(16)
      .le16(2)
      .le16(8)
      .le32(1)
      .le32(0x100000)
      .le32(52)
      .padTo(52);
}

SourceFacts sourceFacts(std::uint32_t size, const ByteVector& header = gameHeader(), bool patched = false) {
  SourceFacts facts;
  facts.size = size;
  std::copy(header.begin(), header.begin() + std::min(header.size(), facts.header.size()),
            facts.header.begin());
  facts.holdsJump = patched;
  return facts;
}

PatchFiles filesIn(const std::string& folder) {
  const std::string at = folder.empty() ? "" : folder + "/";
  return {at + "source.asm",
          at + "routine.asm",
          at + "patch/songnametable.asm",
          at + "patch/tracklookuptable.asm",
          at + "patch/filetable.asm",
          at + "source_appending.asm",
          at + "source_final.asm"};
}

PatchInputs sizes(std::uint32_t source, std::uint32_t routine, std::uint32_t names, std::uint32_t lookup,
                  std::uint32_t files, bool patched = false) {
  PatchInputs inputs;
  inputs.files = filesIn("");
  inputs.source = sourceFacts(source, gameHeader(), patched);
  inputs.routineSize = routine;
  inputs.songNameTableSize = names;
  inputs.lookupTableSize = lookup;
  inputs.fileTableSize = files;
  return inputs;
}

struct ExpectedEdit {
  Edit::Kind kind;
  std::uint32_t offset, size, value;
  const char* path;
};

struct PlanCase {
  const char* name;
  PatchInputs inputs;
  std::uint32_t lookupOffset, fileTableOffset, fileTableAddress, finalSize, growth;
  std::uint32_t luiV0, oriV0, luiA1, oriA1;
};

TEST(PatchPlan, EditsOfBothPasses) {
  const PlanCase cases[] = {
      // Tables of 0x100, 0x200 and 0x200 bytes behind a source that ends at the padding.
      {"worked example", sizes(0x8ACE86, 100, 0x100, 0x200, 0x200), 0x8ACF90, 0x8AD190, 0x9AD110, 0x8AD390,
       0x68A, 0x3C02009A, 0x3442CF10, 0x3C05009A, 0x34A5D110},
      // The lookup table loads at 0x9B8000: the lui keeps 0x9B, since ori does not sign-extend.
      {"lower half 0x8000", sizes(0x8ACE86, 100, 0xB1F0, 0x8000, 0x10), 0x8B8080, 0x8C0080, 0x9C0000,
       0x8C0090, 0x1338A, 0x3C02009B, 0x34428000, 0x3C05009C, 0x34A50000},
      // An empty song name table: the lookup table starts where it would have.
      {"empty song name table", sizes(0x8ACE86, 16, 0, 0x570, 0x18), 0x8ACE90, 0x8AD400, 0x9AD380, 0x8AD418,
       0x712, 0x3C02009A, 0x3442CE10, 0x3C05009A, 0x34A5D380},
      // A source longer than the tables: the file keeps its size, both words grow by the slack alone.
      {"source reaches past the tables", sizes(0x900000, 100, 0x100, 0x570, 0x30), 0x8ACF90, 0x8AD500,
       0x9AD480, 0x900000, 0x180, 0x3C02009A, 0x3442CF10, 0x3C05009A, 0x34A5D480},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanResult result = planPatch(c.inputs);
    ASSERT_TRUE(result.plan) << result.refusal.message;
    const PatchPlan& plan = *result.plan;
    EXPECT_EQ(plan.fileTableAddress, c.fileTableAddress);
    EXPECT_EQ(plan.finalSize, c.finalSize);
    EXPECT_EQ(plan.growth, c.growth);

    const std::vector<ExpectedEdit> first = {
        {Edit::kWord, 0x9294, 4, 0x08175005, ""},
        {Edit::kWord, 0x9298, 4, 0x27A40050, ""},
        {Edit::kWord, 0x929C, 4, 0x27858848, ""},
        {Edit::kBlock, 0x4D4094, c.inputs.routineSize, 0, "routine.asm"},
        {Edit::kPadding, 0x8ACE86, 10, 0, ""},
        {Edit::kBlock, 0x8ACE90, c.inputs.songNameTableSize, 0, "patch/songnametable.asm"},
        {Edit::kBlock, c.lookupOffset, c.inputs.lookupTableSize, 0, "patch/tracklookuptable.asm"},
        {Edit::kBlock, c.fileTableOffset, c.inputs.fileTableSize, 0, "patch/filetable.asm"}};
    const std::vector<ExpectedEdit> second = {
        {Edit::kGrowth, 0x44, 4, c.growth, ""}, {Edit::kWord, 0x9288, 4, c.luiV0, ""},
        {Edit::kWord, 0x928C, 4, c.oriV0, ""},  {Edit::kWord, 0x98230, 4, c.luiA1, ""},
        {Edit::kWord, 0x98234, 4, c.oriA1, ""}, {Edit::kGrowth, 0x67F514, 4, c.growth, ""}};
    for (const auto& [pass, expected] :
         {std::make_pair(&plan.firstPass, &first), std::make_pair(&plan.secondPass, &second)}) {
      const std::size_t count = expected->size();
      ASSERT_EQ(pass->size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        const Edit& edit = (*pass)[i];
        SCOPED_TRACE(edit.meaning);
        EXPECT_EQ(edit.kind, (*expected)[i].kind);
        EXPECT_EQ(edit.offset, (*expected)[i].offset);
        EXPECT_EQ(edit.size, (*expected)[i].size);
        EXPECT_EQ(edit.value, (*expected)[i].value);
        EXPECT_EQ(edit.path, (*expected)[i].path);
      }
    }
  }
}

TEST(PatchPlan, RefusesInputsThatCanOnlyBreakTheExecutable) {
  // The tables end at 0xFFFFFFFF - 0xFFF80 at most, so that the last byte's load address fits.
  constexpr std::uint32_t kRoom = 0xFFFFFFFFu - 0xFFF80 - 0x8ACE90;
  PatchInputs machine = sizes(0x8ACE86, 100, 8, 1392, 72);
  machine.source.header[18] = 62;
  PatchInputs patchedElsewhere = sizes(0x8ACE86, 100, 8, 1392, 72, true);
  patchedElsewhere.source.header[18] = 62;
  const struct {
    const char* name;
    PatchInputs inputs;
    const char* refused;  // the file named, or "" when the plan is made
    Refusal::Kind kind;
  } cases[] = {
      {"source one byte short of the padding", sizes(0x8ACE85, 100, 8, 1392, 72), "source.asm",
       Refusal::kNotTheExecutable},
      {"source for another machine", machine, "source.asm", Refusal::kNotTheExecutable},
      {"patched source for another machine", patchedElsewhere, "source.asm", Refusal::kNotTheExecutable},
      {"patched source", sizes(0x8ACE86, 100, 8, 1392, 72, true), "source.asm", Refusal::kPatchedBefore},
      {"patched source and too long a routine", sizes(0x8ACE86, 0x1AB481, 8, 1392, 72, true), "source.asm",
       Refusal::kPatchedBefore},
      {"routine ends at the second size word", sizes(0x8ACE86, 0x1AB480, 8, 1392, 72), "", {}},
      {"routine covers the second size word", sizes(0x8ACE86, 0x1AB481, 8, 1392, 72), "routine.asm",
       Refusal::kRoutineTooLong},
      {"tables end at the last address", sizes(0x8ACE86, 100, kRoom - 0x1000, 0x800, 0x800), "", {}},
      {"song name table passes the last address", sizes(0x8ACE86, 100, kRoom + 1, 0, 0),
       "patch/songnametable.asm", Refusal::kTablesTooLong},
      {"lookup table passes it", sizes(0x8ACE86, 100, kRoom - 0x10, 0x11, 0), "patch/tracklookuptable.asm",
       Refusal::kTablesTooLong},
      {"file table passes it", sizes(0x8ACE86, 100, kRoom - 0x10, 0x10, 1), "patch/filetable.asm",
       Refusal::kTablesTooLong},
      {"three large tables whose sum would wrap", sizes(0x8ACE86, 100, 0xC0000000, 0xC0000000, 0xC0000000),
       "patch/tracklookuptable.asm", Refusal::kTablesTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanResult result = planPatch(c.inputs);
    const bool planned = std::string(c.refused).empty();
    EXPECT_EQ(result.plan.has_value(), planned);
    if (planned) continue;
    EXPECT_EQ(result.refusal.file, c.refused);
    EXPECT_EQ(result.refusal.kind, c.kind);
    EXPECT_EQ(result.refusal.message.rfind(std::string(c.refused) + " ", 0), 0u) << result.refusal.message;
  }
}

// Each field that makes the file the executable patch knows is named with the value found. As a
// check from outside, readelf must see the same field differ from the game's.
TEST(PatchPlan, NamesWhatMakesTheSourceAnotherFile) {
  TempDir dir;
  const auto readelfSays = [&](const ByteVector& header) {
    writeBytes(dir / "header.elf", Bytes().raw(header).zeros(32));
    const RunResult run = runShell("mips-linux-gnu-readelf -h header.elf 2>&1", dir.path());
    std::string summary;
    for (const char* field : {"Class", "Data", "Type", "Machine", "Start of program headers"}) {
      std::smatch found;
      if (std::regex_search(run.out, found, std::regex(std::string("\n +") + field + ": +([^\n]*)"))) {
        summary += std::string(field) + ": " + found[1].str() + "\n";
      }
    }
    return summary;
  };
  EXPECT_EQ(readelfSays(gameHeader()),
            "Class: ELF32\nData: 2's complement, little endian\nType: EXEC (Executable file)\n"
            "Machine: MIPS R3000\nStart of program headers: 52 (bytes into file)\n");

  const std::string notElf = "is not a 32-bit little-endian MIPS ELF executable: ";
  const auto with = [](std::size_t at, ByteVector bytes) {
    ByteVector header = gameHeader();
    std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
    return header;
  };
  const struct {
    const char* name;
    ByteVector header;
    std::string fault;
  } cases[] = {
      {"a WAV file", Bytes().text("RIFF").le32(100000 - 8).text("WAVEfmt ").padTo(52),
       notElf + "its e_ident magic is 52 49 46 46, not 7F 45 4C 46"},
      {"64-bit", with(4, {2}), notElf + "EI_CLASS is 2, not 1 (ELFCLASS32)"},
      {"big-endian", with(5, {2}), notElf + "EI_DATA is 2, not 1 (ELFDATA2LSB)"},
      {"another machine", with(18, {62, 0}), notElf + "e_machine is 62, not 8 (MIPS)"},
      {"a shared object", with(16, {3, 0}), notElf + "e_type is 3, not 2 (EXEC)"},
      {"program headers further on", with(28, {64, 0, 0, 0}),
       notElf + "e_phoff is 64, not 52 (right after the ELF header), so the word at 0x44 is not p_filesz of "
                "the first program header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sourceFault(sourceFacts(0x8ACE86, c.header)), std::optional<std::string>(c.fault));
    EXPECT_NE(readelfSays(c.header), readelfSays(gameHeader()));
  }

  // Too short: for a header, or for the fixed places (the game's own size, 0x8ACE86, is enough).
  EXPECT_EQ(
      sourceFault(sourceFacts(51)),
      std::optional<std::string>(notElf + "it is 51 bytes long, shorter than an ELF header (52 bytes)"));
  EXPECT_EQ(
      sourceFault(sourceFacts(100000)),
      std::optional<std::string>(
          "is 0x186A0 bytes long, too short for the game's executable: patch writes words up to 0x67F514 "
          "and the padding before the tables at 0x8ACE86, so it needs at least 0x8ACE86 bytes"));
  EXPECT_TRUE(sourceFault(sourceFacts(0x8ACE85)));
  EXPECT_EQ(sourceFault(sourceFacts(0x8ACE86)), std::nullopt);
}

TEST(PatchPlan, ReadsTheSourcesSizeHeaderAndJump) {
  TempDir dir;
  const ByteVector jump = {0x05, 0x50, 0x17, 0x08, 0x50, 0x00, 0xA4, 0x27};
  const struct {
    const char* name;
    ByteVector bytes;
    bool patched;
  } cases[] = {
      {"jump and delay slot", Bytes().raw(gameHeader()).padTo(0x9294).raw(jump).zeros(16), true},
      {"jump and delay slot at the very end", Bytes().raw(gameHeader()).padTo(0x9294).raw(jump), true},
      {"jump alone", Bytes().zeros(0x9294).raw(ByteVector(jump.begin(), jump.begin() + 4)).zeros(16), false},
      {"ends inside the delay slot", Bytes().zeros(0x9294).raw(ByteVector(jump.begin(), jump.begin() + 6)),
       false},
      {"the game's own words", Bytes().zeros(0x9294).le32(0x0C0A1B2C).le32(0x27A40050).zeros(16), false},
      {"shorter than a header", Bytes().text("ELF"), false},
      {"empty", ByteVector(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir / "source.asm", c.bytes);
    const std::optional<SourceFacts> facts = readSourceFacts(dir / "source.asm");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, c.bytes.size());
    EXPECT_EQ(facts->holdsJump, c.patched);
    // The header's bytes as far as the file has them, zeros after.
    ByteVector header = c.bytes;
    header.resize(52, 0);
    EXPECT_EQ(ByteVector(facts->header.begin(), facts->header.end()), header);
  }
  EXPECT_EQ(readSourceFacts(dir / "absent.asm"), std::nullopt);
}

// The patch command's own output, compared with the plan, and then altered one byte at a time.
TEST(PatchPlan, ComparesAPatchedExecutableWithThePlan) {
  TempDir dir;
  ASSERT_EQ(
      runProgram({helperPath("sampleelf"), dir / "source.asm", std::to_string(0x8ACE86), "74560"}, dir.path())
          .exitCode,
      0);
  ByteVector routine(100), names(0x100), lookup(0x200), files(0x200);
  for (ByteVector* block : {&routine, &names, &lookup, &files}) {
    for (std::size_t i = 0; i < block->size(); ++i) (*block)[i] = std::uint8_t(0x11 + block->size() + i * 7);
  }
  makeDirs(dir / "patch");
  writeBytes(dir / "routine.asm", routine);
  writeBytes(dir / "patch/songnametable.asm", names);
  writeBytes(dir / "patch/tracklookuptable.asm", lookup);
  writeBytes(dir / "patch/filetable.asm", files);
  const RunResult patched = runTool({"patch"}, dir.path());
  ASSERT_EQ(patched.exitCode, 0) << patched.out;

  PatchInputs inputs = sizes(0x8ACE86, 100, 0x100, 0x200, 0x200);
  inputs.files = filesIn(dir.path());
  const PlanResult result = planPatch(inputs);
  ASSERT_TRUE(result.plan);
  const std::string& source = inputs.files.source;
  const std::string& final = inputs.files.final;
  PlanComparison same = comparePatched(*result.plan);
  EXPECT_EQ(same.outcome, PlanComparison::kSame) << same.detail;

  const ByteVector good = readBytes(final);
  const struct {
    const char* name;
    std::size_t offset;  // the byte flipped, or the length cut to
    bool cut;
    std::string detail;
  } cases[] = {
      {"the jump", 0x9295, false,
       "at 0x9294 (the jump to the routine): 0x08175005 expected, 0x0817AF05 found"},
      {"p_filesz", 0x44, false,
       "at 0x44 (p_filesz of the first program header): 0x008AD490 expected, 0x008AD46F found"},
      {"the second size word", 0x67F516, false,
       "at 0x67F514 (the second size word): 0x000129CA expected, 0x00FE29CA found"},
      {"the file table's lui", 0x98231, false,
       "at 0x98230 (the lui of the file table's address): 0x3C05009A expected, 0x3C05FF9A found"},
      {"a routine byte", 0x4D4094 + 5, false,
       "at 0x4D4099 (byte 0x5 of " + dir / "routine.asm" + "): 0x98 expected, 0x67 found"},
      {"the padding", 0x8ACE88, false,
       "at 0x8ACE88 (byte 0x2 of the padding before the tables): 0x00 expected, 0xFF found"},
      {"a file table byte", 0x8AD190 + 0x10, false,
       "at 0x8AD1A0 (byte 0x10 of " + dir / "patch/filetable.asm" + "): 0x81 expected, 0x7E found"},
      {"a kept byte", 0x100, false, ""},
      {"cut short", 0x8AD38F, true, "is 0x8AD38F bytes long, patch makes it 0x8AD390"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector altered = good;
    if (c.cut) {
      altered.resize(c.offset);
    } else {
      altered[c.offset] = std::uint8_t(~altered[c.offset]);
    }
    writeBytes(final, altered);
    const PlanComparison comparison = comparePatched(*result.plan);
    EXPECT_EQ(comparison.outcome, PlanComparison::kDiffers);
    const std::string kept =
        formatText("at 0x%zX (a byte of %s that patch keeps): 0x%02X expected, 0x%02X found", c.offset,
                   source.c_str(), unsigned(good[c.offset]), unsigned(altered[c.offset]));
    EXPECT_EQ(comparison.detail, c.detail.empty() ? kept : c.detail);
  }
}

// The songs of a track ID as build writes them, restated here: the lookup table's record i
// (12 bytes) holds the address of the ID's first name record, counted from 0x9ACE10, the song
// count and the record size; the song name table holds each name, zero-padded to the record size.
struct TrackSongs {
  std::size_t id;
  std::uint32_t recordSize;
  std::vector<std::string> names;
};

void writeSongTables(const PatchFiles& files, const std::vector<TrackSongs>& tracks) {
  Bytes names;
  ByteVector lookup(116 * 12, 0);
  for (const TrackSongs& track : tracks) {
    std::uint8_t* record = &lookup[track.id * 12];
    writeLE32(record, 0x9ACE10 + std::uint32_t(names.size()));
    record[4] = std::uint8_t(track.names.size());
    writeLE32(record + 8, track.recordSize);
    for (const std::string& name : track.names) names.text(name).zeros(track.recordSize - name.size());
  }
  writeBytes(files.songNameTable, names);
  writeBytes(files.lookupTable, lookup);
}

cvm::CvmDirEntry entry(const std::string& identifier, std::uint8_t flags = 0) {
  cvm::CvmDirEntry record;
  record.flags = flags;
  record.nameLength = std::int32_t(identifier.size());
  std::copy(identifier.begin(), identifier.end(), record.name.begin());
  return record;
}

// A file table as buildfiletable writes it, of the root's own two records and `records`.
ByteVector fileTableOf(const std::vector<cvm::CvmDirEntry>& records) {
  std::vector<cvm::CvmDirEntry> list = {entry(std::string(1, '\0'), cvm::kDirectoryFlag),
                                        entry(std::string(1, '\1'), cvm::kDirectoryFlag)};
  list.insert(list.end(), records.begin(), records.end());
  return cvm::fileTableBytes(list);
}

TEST(PatchPlan, FindsTheFirstSongTheFileTableLacks) {
  TempDir dir;
  makeDirs(dir / "patch");
  const PatchFiles files = filesIn(dir.path());
  // IDs 0 and 1 share 01.ADX and its added song; ID 5 has THEME.ADX; ID 9's record has no name.
  writeSongTables(
      files,
      {{0, 8, {"01.ADX", "01A.ADX"}}, {1, 8, {"01.ADX", "01A.ADX"}}, {5, 12, {"THEME.ADX"}}, {9, 8, {""}}});
  const auto all = [] {
    return std::vector<cvm::CvmDirEntry>{entry("SUB", cvm::kDirectoryFlag), entry("01.ADX;1"),
                                         entry("01A.ADX;1"), entry("THEME.ADX;1")};
  };
  const ByteVector whole = fileTableOf(all());
  const auto without = [&](const std::string& identifier) {
    std::vector<cvm::CvmDirEntry> list = all();
    for (cvm::CvmDirEntry& record : list) {
      if (cvm::identifierOf(record) == identifier) record = entry("OTHER.TXT;1");
    }
    return fileTableOf(list);
  };
  ByteVector counted = whole;  // the header counts one entry fewer than the file holds
  counted[cvm::file_table::kCount] -= 1;
  std::vector<cvm::CvmDirEntry> withFolder = all();
  withFolder[2] = entry("01A.ADX", cvm::kDirectoryFlag);
  std::vector<cvm::CvmDirEntry> twoMissing = all();
  twoMissing[2] = entry("A;1");
  twoMissing[3] = entry("B;1");

  const struct {
    const char* name;
    ByteVector table;
    std::optional<UnlistedSong> expected;
  } cases[] = {
      {"every song listed", whole, std::nullopt},
      {"an added song missing", without("01A.ADX;1"), UnlistedSong{"01A.ADX", 0, 1, 0}},
      {"a folder of the song's name", fileTableOf(withFolder), UnlistedSong{"01A.ADX", 0, 1, 0}},
      {"two missing, the first by track ID", fileTableOf(twoMissing), UnlistedSong{"01A.ADX", 0, 1, 1}},
      {"an entry past the header's count", counted, UnlistedSong{"THEME.ADX", 5, 0, 0}},
      {"a table cut inside its last entry", ByteVector(whole.begin(), whole.end() - 1),
       UnlistedSong{"THEME.ADX", 5, 0, 0}},
      {"a table shorter than its header", ByteVector(whole.begin(), whole.begin() + 23),
       UnlistedSong{"01.ADX", 0, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(files.fileTable, c.table);
    std::string error;
    const std::optional<UnlistedSong> found = firstUnlistedSong(files, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(found.has_value(), c.expected.has_value());
    if (!found || !c.expected) continue;
    EXPECT_EQ(found->name, c.expected->name);
    EXPECT_EQ(found->trackId, c.expected->trackId);
    EXPECT_EQ(found->song, c.expected->song);
    EXPECT_EQ(found->further, c.expected->further);
  }

  // A name that fills the file table's 34-byte field has no zero byte there, and is found; one
  // byte longer, it cannot be held, though its first 34 bytes match.
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.ADX";
  ASSERT_EQ(full.size(), 34u);
  writeSongTables(files, {{10, 36, {full}}, {11, 36, {full + "X"}}});
  writeBytes(files.fileTable, fileTableOf({entry(full + ";1"), entry(full + "X;1")}));
  std::string error;
  const std::optional<UnlistedSong> found = firstUnlistedSong(files, error);
  ASSERT_TRUE(found) << error;
  EXPECT_EQ(found->trackId, 11u);

  // Tables that name no song need no file table; an unreadable one is an error.
  writeSongTables(files, {});
  writeBytes(files.fileTable, {});
  EXPECT_EQ(firstUnlistedSong(files, error), std::nullopt);
  writeSongTables(files, {{0, 8, {"01.ADX"}}});
  ASSERT_EQ(std::remove(files.fileTable.c_str()), 0);
  EXPECT_EQ(firstUnlistedSong(files, error), std::nullopt);
  EXPECT_EQ(error, "could not read " + files.fileTable + ": No such file or directory");
}

}  // namespace
}  // namespace bgm::test
