// The patch plan: what the sizes of the inputs make `patch` write, what it refuses, and how a
// patched executable is compared with the plan. The expected values below are worked out by
// hand from the executable's layout, not taken from the plan's own constants.

#include "patch/patch_plan.h"

#include <gtest/gtest.h>

#include "io/text.h"
#include "support.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

PatchInputs sizes(std::uint32_t source, std::uint32_t routine, std::uint32_t names, std::uint32_t lookup,
                  std::uint32_t files, bool patched = false) {
  PatchInputs inputs;
  inputs.sourceSize = source;
  inputs.sourceHoldsJump = patched;
  inputs.routineSize = routine;
  inputs.songNameTableSize = names;
  inputs.lookupTableSize = lookup;
  inputs.fileTableSize = files;
  return inputs;
}

struct PlanCase {
  const char* name;
  PatchInputs inputs;
  std::uint32_t lookupOffset, fileTableOffset, fileTableAddress, finalSize, growth;
  std::uint32_t luiV0, oriV0, luiA1, oriA1;
};

TEST(PatchPlan, OffsetsAddressWordsAndGrowth) {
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
    ASSERT_TRUE(result.plan) << result.path << " " << result.reason;
    const PatchPlan& plan = *result.plan;
    EXPECT_EQ(plan.routine.offset, 0x4D4094u);
    EXPECT_EQ(plan.songNameTable.offset, 0x8ACE90u);
    EXPECT_EQ(plan.lookupTable.offset, c.lookupOffset);
    EXPECT_EQ(plan.fileTable.offset, c.fileTableOffset);
    EXPECT_EQ(plan.fileTableAddress, c.fileTableAddress);
    EXPECT_EQ(plan.finalSize, c.finalSize);
    EXPECT_EQ(plan.growth, c.growth);

    ASSERT_EQ(plan.jumpWords.size(), 3u);
    EXPECT_EQ(plan.jumpWords[0].offset, 0x9294u);
    EXPECT_EQ(plan.jumpWords[0].value, 0x08175005u);
    EXPECT_EQ(plan.jumpWords[1].offset, 0x9298u);
    EXPECT_EQ(plan.jumpWords[1].value, 0x27A40050u);
    EXPECT_EQ(plan.jumpWords[2].offset, 0x929Cu);
    EXPECT_EQ(plan.jumpWords[2].value, 0x27858848u);

    const struct {
      std::uint32_t offset, value;
      bool grows;
    } second[] = {{0x44, c.growth, true},    {0x9288, c.luiV0, false},  {0x928C, c.oriV0, false},
                  {0x98230, c.luiA1, false}, {0x98234, c.oriA1, false}, {0x67F514, c.growth, true}};
    ASSERT_EQ(plan.secondPassWords.size(), std::size(second));
    for (std::size_t i = 0; i < std::size(second); ++i) {
      SCOPED_TRACE(plan.secondPassWords[i].meaning);
      EXPECT_EQ(plan.secondPassWords[i].offset, second[i].offset);
      EXPECT_EQ(plan.secondPassWords[i].value, second[i].value);
      EXPECT_EQ(plan.secondPassWords[i].grows, second[i].grows);
    }
  }
}

TEST(PatchPlan, RefusesInputsThatCanOnlyBreakTheExecutable) {
  // The tables end at 0xFFFFFFFF - 0xFFF80 at most, so that the last byte's load address fits.
  constexpr std::uint32_t kRoom = 0xFFFFFFFFu - 0xFFF80 - 0x8ACE90;
  const struct {
    const char* name;
    PatchInputs inputs;
    const char* refused;  // the file named, or "" when the plan is made
  } cases[] = {
      {"patched source", sizes(0x8ACE86, 100, 8, 1392, 72, true), "source.asm"},
      {"patched source and too long a routine", sizes(0x8ACE86, 0x1AB481, 8, 1392, 72, true), "source.asm"},
      {"routine ends at the second size word", sizes(0x8ACE86, 0x1AB480, 8, 1392, 72), ""},
      {"routine covers the second size word", sizes(0x8ACE86, 0x1AB481, 8, 1392, 72), "routine.asm"},
      {"tables end at the last address", sizes(0x8ACE86, 100, kRoom - 0x1000, 0x800, 0x800), ""},
      {"song name table passes the last address", sizes(0x8ACE86, 100, kRoom + 1, 0, 0),
       "patch/songnametable.asm"},
      {"lookup table passes it", sizes(0x8ACE86, 100, kRoom - 0x10, 0x11, 0), "patch/tracklookuptable.asm"},
      {"file table passes it", sizes(0x8ACE86, 100, kRoom - 0x10, 0x10, 1), "patch/filetable.asm"},
      {"three large tables whose sum would wrap", sizes(0x8ACE86, 100, 0xC0000000, 0xC0000000, 0xC0000000),
       "patch/tracklookuptable.asm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanResult result = planPatch(c.inputs);
    EXPECT_EQ(result.path, c.refused);
    EXPECT_EQ(result.plan.has_value(), std::string(c.refused).empty());
    EXPECT_EQ(result.reason.empty(), std::string(c.refused).empty()) << result.reason;
  }
}

TEST(PatchPlan, TellsAPatchedExecutableByTheJumpAndItsDelaySlot) {
  TempDir dir;
  const ByteVector jump = {0x05, 0x50, 0x17, 0x08, 0x50, 0x00, 0xA4, 0x27};
  const struct {
    const char* name;
    ByteVector bytes;
    bool patched;
  } cases[] = {
      {"jump and delay slot", Bytes().zeros(0x9294).raw(jump).zeros(16), true},
      {"jump and delay slot at the very end", Bytes().zeros(0x9294).raw(jump), true},
      {"jump alone", Bytes().zeros(0x9294).raw(ByteVector(jump.begin(), jump.begin() + 4)).zeros(16), false},
      {"ends inside the delay slot", Bytes().zeros(0x9294).raw(ByteVector(jump.begin(), jump.begin() + 6)),
       false},
      {"the game's own words", Bytes().zeros(0x9294).le32(0x0C0A1B2C).le32(0x27A40050).zeros(16), false},
      {"empty", ByteVector(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(dir / "source.asm", c.bytes);
    EXPECT_EQ(holdsRoutineJump(dir / "source.asm"), std::optional<bool>(c.patched));
  }
  EXPECT_EQ(holdsRoutineJump(dir / "absent.asm"), std::nullopt);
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

  const PlanResult result = planPatch(sizes(0x8ACE86, 100, 0x100, 0x200, 0x200));
  ASSERT_TRUE(result.plan);
  const PlanBlockFiles blocks{dir / "routine.asm", dir / "patch/songnametable.asm",
                              dir / "patch/tracklookuptable.asm", dir / "patch/filetable.asm"};
  const std::string source = dir / "source.asm";
  const std::string final = dir / "source_final.asm";
  PlanComparison same = comparePatched(*result.plan, blocks, source, final);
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
       "at 0x4D4099 (byte 0x5 of routine.asm): 0x98 expected, 0x67 found"},
      {"the padding", 0x8ACE88, false,
       "at 0x8ACE88 (byte 0x2 of the padding before the tables): 0x00 expected, 0xFF found"},
      {"a file table byte", 0x8AD190 + 0x10, false,
       "at 0x8AD1A0 (byte 0x10 of patch/filetable.asm): 0x81 expected, 0x7E found"},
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
    const PlanComparison comparison = comparePatched(*result.plan, blocks, source, final);
    EXPECT_EQ(comparison.outcome, PlanComparison::kDiffers);
    const std::string kept =
        formatText("at 0x%zX (a byte of %s that patch keeps): 0x%02X expected, 0x%02X found", c.offset,
                   source.c_str(), unsigned(good[c.offset]), unsigned(altered[c.offset]));
    EXPECT_EQ(comparison.detail, c.detail.empty() ? kept : c.detail);
  }
}

}  // namespace
}  // namespace bgm::test
