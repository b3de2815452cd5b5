#include "patch/patch_plan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm {

using namespace patch_plan;

namespace {

constexpr std::uint64_t kAddressLimit = 0xFFFFFFFFu;

PlanResult refuse(std::string path, std::string reason) {
  PlanResult result;
  result.path = std::move(path);
  result.reason = std::move(reason);
  return result;
}

}  // namespace

MeasuredInputs measurePatchInputs() {
  MeasuredInputs measured;
  const auto stop = [&](MeasuredInputs::Outcome outcome, std::string path = {}) {
    measured.outcome = outcome;
    measured.path = std::move(path);
    return measured;
  };
  // The throwing queries: a path that cannot be queried at all (a loop of links) is reported by
  // the command layer's backstop, naming the path, rather than taken for a missing file.
  if (!std::filesystem::is_regular_file(kSourcePath)) return stop(MeasuredInputs::kSourceMissing);
  for (const char* table : {kSongNameTablePath, kTrackLookupTablePath, kFileTablePath}) {
    if (!std::filesystem::is_regular_file(table)) return stop(MeasuredInputs::kTablesMissing, table);
  }
  // Through a link, source.asm may be one of the outputs: writing that would destroy the game's
  // executable before it was ever read whole.
  for (const char* output : {kAppendingPath, kFinalPath}) {
    if (sameFile(kSourcePath, output)) return stop(MeasuredInputs::kSourceIsOutput, output);
  }
  const std::optional<std::uint32_t> sourceSize = getFileSize(kSourcePath);
  const std::optional<bool> patched = holdsRoutineJump(kSourcePath);
  if (!sourceSize || !patched) return stop(MeasuredInputs::kSourceUnreadable, kSourcePath);
  measured.inputs.sourceSize = *sourceSize;
  measured.inputs.sourceHoldsJump = *patched;
  const std::pair<const char*, std::uint32_t*> blocks[] = {
      {kRoutinePath, &measured.inputs.routineSize},
      {kSongNameTablePath, &measured.inputs.songNameTableSize},
      {kTrackLookupTablePath, &measured.inputs.lookupTableSize},
      {kFileTablePath, &measured.inputs.fileTableSize},
  };
  for (const auto& [path, size] : blocks) {
    const std::optional<std::uint32_t> length = measureFile(path, measured.failure);
    if (!length) return stop(MeasuredInputs::kBlockUnmeasurable, path);
    *size = *length;
  }
  return measured;
}

PlanResult planPatch(const PatchInputs& inputs) {
  if (inputs.sourceHoldsJump) {
    return refuse(kSourcePath,
                  formatText("already holds the jump to the routine at 0x%X, so it was patched before, "
                             "and a second patch would grow p_filesz and the word at 0x%X again; "
                             "the game's unpatched executable is needed",
                             unsigned(kJumpOffset), unsigned(kSecondSizeOffset)));
  }
  if (inputs.routineSize > kMaxRoutineSize) {
    return refuse(kRoutinePath,
                  formatText("is 0x%X bytes long; placed at 0x%X it would reach the word at 0x%X "
                             "(at most 0x%X bytes fit)",
                             unsigned(inputs.routineSize), unsigned(kRoutineOffset),
                             unsigned(kSecondSizeOffset), unsigned(kMaxRoutineSize)));
  }

  // The tables go back to back from kSongNameTableOffset; each one's end, and its load address,
  // must stay within 32 bits. Summed in 64 bits so that nothing wraps on the way.
  const std::uint64_t lookupOffset = std::uint64_t(kSongNameTableOffset) + inputs.songNameTableSize;
  const std::uint64_t fileTableOffset = lookupOffset + inputs.lookupTableSize;
  const std::uint64_t tablesEnd = fileTableOffset + inputs.fileTableSize;
  const struct {
    std::uint64_t end;
    const char* path;
  } ends[] = {{lookupOffset, kSongNameTablePath},
              {fileTableOffset, kTrackLookupTablePath},
              {tablesEnd, kFileTablePath}};
  for (const auto& table : ends) {
    if (table.end + kLoadBias > kAddressLimit) {
      return refuse(table.path,
                    formatText("makes the tables reach 0x%llX, past the 4 GiB that the executable's "
                               "32-bit offsets and addresses cover",
                               static_cast<unsigned long long>(table.end + kLoadBias)));
    }
  }

  PatchPlan plan;
  plan.sourceSize = inputs.sourceSize;
  plan.jumpWords = {{kJumpOffset, kJumpWord, false, "the jump to the routine"},
                    {kDelaySlotOffset, kDelaySlotWord, false, "the jump's delay slot"},
                    {kSecondArgumentOffset, kSecondArgumentWord, false, "the routine's second argument"}};
  plan.routine = {kRoutineOffset, inputs.routineSize, kRoutinePath};
  plan.songNameTable = {kSongNameTableOffset, inputs.songNameTableSize, kSongNameTablePath};
  plan.lookupTable = {std::uint32_t(lookupOffset), inputs.lookupTableSize, kTrackLookupTablePath};
  plan.fileTable = {std::uint32_t(fileTableOffset), inputs.fileTableSize, kFileTablePath};

  // Every block lies in ascending order behind the jump words, so the first pass only grows the
  // file where the tables reach past the source's end.
  plan.finalSize = std::max(inputs.sourceSize, std::uint32_t(tablesEnd));
  // Cannot pass 2^32: finalSize - sourceSize is at most tablesEnd, which stays below 2^32 - kLoadBias.
  plan.growth = plan.finalSize - inputs.sourceSize + kSizeSlack;
  plan.lookupTableAddress = plan.lookupTable.offset + kLoadBias;
  plan.fileTableAddress = plan.fileTable.offset + kLoadBias;

  // ori does not sign-extend, so the upper half is the plain upper 16 bits.
  const std::uint32_t lookup = plan.lookupTableAddress;
  const std::uint32_t files = plan.fileTableAddress;
  plan.secondPassWords = {
      {kProgramFileSizeOffset, plan.growth, true, "p_filesz of the first program header"},
      {kLookupTableLuiOffset, kLuiV0 | (lookup >> 16), false, "the lui of the track lookup table's address"},
      {kLookupTableOriOffset, kOriV0 | (lookup & 0xFFFF), false,
       "the ori of the track lookup table's address"},
      {kFileTableLuiOffset, kLuiA1 | (files >> 16), false, "the lui of the file table's address"},
      {kFileTableOriOffset, kOriA1 | (files & 0xFFFF), false, "the ori of the file table's address"},
      {kSecondSizeOffset, plan.growth, true, "the second size word"},
  };

  PlanResult result;
  result.plan = std::move(plan);
  return result;
}

namespace {

// One stretch of the patched file that the plan decides: a word or the padding, whose bytes it
// holds, or a block, read from its file.
struct Region {
  std::uint32_t offset;
  std::uint64_t size;
  std::vector<std::uint8_t> bytes;  // a word's or the padding's
  const NativeFile* file;           // a block's
  bool word;
  std::string meaning;
};

// Reads up to `length` bytes at `offset`; `got` says how many were there. False on a read error.
bool readAt(const NativeFile& file, std::uint64_t offset, std::uint8_t* data, std::size_t length,
            std::size_t& got) {
  got = 0;
  return !file.readAt(offset, data, length, got);
}

std::vector<Region> planRegions(const PatchPlan& plan, const InputFile (&blocks)[4], const NativeFile& source,
                                bool& readable) {
  std::vector<Region> regions;
  auto addWord = [&](const PlanWord& word) {
    std::uint32_t value = word.value;
    if (word.grows) {
      // Bytes missing at the source's end count as zero, as in the patch pass.
      std::uint8_t held[4] = {};
      std::size_t got = 0;
      readable = readable && readAt(source, word.offset, held, sizeof held, got);
      value += readLE32(held);
    }
    std::vector<std::uint8_t> bytes(4);
    writeLE32(bytes.data(), value);
    regions.push_back({word.offset, 4, std::move(bytes), nullptr, true, word.meaning});
  };
  auto addBlock = [&](const PlanBlock& block, const InputFile& file) {
    regions.push_back({block.offset, block.size, {}, &file.file, false, block.path});
  };
  for (const PlanWord& word : plan.jumpWords) addWord(word);
  addBlock(plan.routine, blocks[0]);
  regions.push_back({kPaddingOffset, kPaddingSize, std::vector<std::uint8_t>(kPaddingSize, 0), nullptr, false,
                     "the padding before the tables"});
  addBlock(plan.songNameTable, blocks[1]);
  addBlock(plan.lookupTable, blocks[2]);
  addBlock(plan.fileTable, blocks[3]);
  for (const PlanWord& word : plan.secondPassWords) addWord(word);
  return regions;
}

std::string describeDifference(const std::vector<Region>& regions, std::uint64_t offset,
                               std::uint8_t expected, std::uint8_t found, const NativeFile& patched,
                               const std::string& sourcePath) {
  for (const Region& region : regions) {
    if (offset < region.offset || offset >= region.offset + region.size) continue;
    if (region.word) {
      std::uint8_t held[4] = {};
      std::size_t got = 0;
      readAt(patched, region.offset, held, sizeof held, got);
      return formatText("at 0x%X (%s): 0x%08X expected, 0x%08X found", unsigned(region.offset),
                        region.meaning.c_str(), unsigned(readLE32(region.bytes.data())),
                        unsigned(readLE32(held)));
    }
    return formatText("at 0x%llX (byte 0x%llX of %s): 0x%02X expected, 0x%02X found",
                      static_cast<unsigned long long>(offset),
                      static_cast<unsigned long long>(offset - region.offset), region.meaning.c_str(),
                      unsigned(expected), unsigned(found));
  }
  return formatText("at 0x%llX (a byte of %s that patch keeps): 0x%02X expected, 0x%02X found",
                    static_cast<unsigned long long>(offset), sourcePath.c_str(), unsigned(expected),
                    unsigned(found));
}

}  // namespace

PlanComparison comparePatched(const PatchPlan& plan, const PlanBlockFiles& blockFiles,
                              const std::string& sourcePath, const std::string& patchedPath) {
  PlanComparison result;
  const auto unreadable = [&](const std::string& detail) {
    result.outcome = PlanComparison::kUnreadable;
    result.detail = detail;
    return result;
  };
  const InputFile source = openInputFile(sourcePath);
  if (!source.file.isOpen()) return unreadable("could not read " + sourcePath + ": " + source.reason);
  const InputFile patched = openInputFile(patchedPath);
  if (!patched.file.isOpen()) return unreadable("could not read " + patchedPath + ": " + patched.reason);
  const std::pair<const std::string*, const PlanBlock*> named[4] = {
      {&blockFiles.routine, &plan.routine},
      {&blockFiles.songNameTable, &plan.songNameTable},
      {&blockFiles.lookupTable, &plan.lookupTable},
      {&blockFiles.fileTable, &plan.fileTable}};
  InputFile blocks[4];
  for (std::size_t i = 0; i < 4; ++i) {
    blocks[i] = openInputFile(*named[i].first);
    if (!blocks[i].file.isOpen())
      return unreadable("could not read " + *named[i].first + ": " + blocks[i].reason);
    if (blocks[i].size != named[i].second->size) {
      return unreadable("could not read " + *named[i].first + ": it changed while it was being compared");
    }
  }
  if (patched.size != plan.finalSize) {
    result.outcome = PlanComparison::kDiffers;
    result.detail = formatText("is 0x%llX bytes long, patch makes it 0x%X",
                               static_cast<unsigned long long>(patched.size), unsigned(plan.finalSize));
    return result;
  }

  bool readable = true;
  const std::vector<Region> regions = planRegions(plan, blocks, source.file, readable);
  std::vector<std::uint8_t> expected(kPieceSize);
  std::vector<std::uint8_t> found(kPieceSize);
  for (std::uint64_t at = 0; readable && at < plan.finalSize; at += kPieceSize) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, plan.finalSize - at));
    std::size_t fromSource = 0;
    std::size_t fromPatched = 0;
    if (!readAt(source.file, at, expected.data(), length, fromSource) ||
        !readAt(patched.file, at, found.data(), length, fromPatched) || fromPatched != length) {
      readable = false;
      break;
    }
    // Past the source's end the patch pass leaves zeros until the tables.
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(fromSource),
              expected.begin() + static_cast<std::ptrdiff_t>(length), 0);
    for (const Region& region : regions) {
      const std::uint64_t begin = std::max<std::uint64_t>(region.offset, at);
      const std::uint64_t end = std::min<std::uint64_t>(region.offset + region.size, at + length);
      if (begin >= end) continue;
      if (region.file == nullptr) {
        std::copy(region.bytes.begin() + static_cast<std::ptrdiff_t>(begin - region.offset),
                  region.bytes.begin() + static_cast<std::ptrdiff_t>(end - region.offset),
                  expected.begin() + static_cast<std::ptrdiff_t>(begin - at));
        continue;
      }
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(end - begin);
      if (!readAt(*region.file, begin - region.offset, &expected[begin - at], want, got) || got != want) {
        return unreadable("could not read " + region.meaning + ": it changed while it was being compared");
      }
    }
    // memcmp first: the byte-wise search below only runs on the piece that differs.
    if (std::memcmp(expected.data(), found.data(), length) == 0) continue;
    const auto mismatch = std::mismatch(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), found.begin());
    const std::uint64_t offset = at + std::uint64_t(mismatch.first - expected.begin());
    result.outcome = PlanComparison::kDiffers;
    result.detail =
        describeDifference(regions, offset, *mismatch.first, *mismatch.second, patched.file, sourcePath);
    return result;
  }
  if (!readable) return unreadable("could not read " + sourcePath + " or " + patchedPath);
  return result;
}

std::optional<bool> holdsRoutineJump(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen()) return std::nullopt;
  std::uint8_t words[8] = {};
  std::size_t got = 0;
  if (!readAt(input.file, kJumpOffset, words, sizeof words, got)) return std::nullopt;
  // A file that ends before the jump's two words cannot hold them.
  return got == sizeof words && readLE32(words) == kJumpWord && readLE32(words + 4) == kDelaySlotWord;
}

}  // namespace bgm
