/*
 * Turns the measured inputs of a patch into a list of edits, turns that list into streaming
 * passes, and checks a finished file against the same list. preparePatch measures the inputs, has
 * planPatch check them and compute offsets, addresses and growth, then looks for songs that the
 * file table lacks. passPatch maps one pass's edits to FilePatch actions. comparePatched rebuilds
 * the expected bytes from the source, the block files and the plan, piece by piece, and stops at
 * the first difference. The edit list is the shared description, so a change to an edit kind must
 * be made in both passPatch and comparePatched.
 */
#include "patch/patch_plan.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::patch {

namespace {

// The largest value that a table's end plus kLoadBias may take. Ends are exclusive, so a sum of
// exactly 2^32 is refused as well, which lets each accepted offset and address be cast to 32 bits
// without loss.
constexpr std::uint64_t kAddressLimit = 0xFFFFFFFFu;

// Builds a result that carries a refusal and no plan; preparePatch tests for the missing plan to
// stop early.
PlanResult refuse(Refusal::Kind kind, std::string file, std::string message) {
  PlanResult result;
  result.refusal = {kind, std::move(file), std::move(message)};
  return result;
}

// The size of 4 is what comparePatched uses to place the word. `meaning` is not written anywhere
// in the file: it is the text by which describeDifference names the place.
Edit word(std::uint32_t offset, std::uint32_t value, const char* meaning) {
  return {Edit::kWord, offset, 4, value, {}, meaning};
}

// Here `value` is the amount to add, not the word that will stand in the file; that sum depends on
// what the source holds and is formed when the pass runs or the comparison is set up.
Edit growth(std::uint32_t offset, std::uint32_t addend, const char* meaning) {
  return {Edit::kGrowth, offset, 4, addend, {}, meaning};
}

// The path is given twice: once as the file to read and once as the meaning, so a difference
// inside a block is reported under its file's name.
Edit block(std::uint32_t offset, std::uint32_t size, const std::string& path) {
  return {Edit::kBlock, offset, size, 0, path, path};
}

}  // namespace

// Returns the reason without the path, worded to follow it ("PATH is not a ..."), or nothing when
// the executable is acceptable. The header array is zero-filled past the file's end, so reading
// its fields stays in bounds whatever the size; the checks run from the most general to the most
// specific, and the first failure is the one reported.
std::optional<std::string> sourceFault(const SourceFacts& source) {
  const std::uint8_t* header = source.header.data();
  const std::string notElf = "is not a 32-bit little-endian MIPS ELF executable: ";
  if (source.size < elf::kHeaderSize) {
    return notElf + formatText("it is %u bytes long, shorter than an ELF header (%zu bytes)",
                               unsigned(source.size), elf::kHeaderSize);
  }
  // The magic comes before the other fields, because their offsets mean nothing in a file that is
  // not ELF.
  if (!std::equal(std::begin(elf::kMagic), std::end(elf::kMagic), header)) {
    const auto magic = [](const std::uint8_t* bytes) {
      return formatText("%02X %02X %02X %02X", unsigned(bytes[0]), unsigned(bytes[1]), unsigned(bytes[2]),
                        unsigned(bytes[3]));
    };
    return notElf + "its e_ident magic is " + magic(header) + ", not " + magic(elf::kMagic);
  }
  // Kept in a named variable because the table below stores its c_str(); a temporary there would
  // be gone before the loop reads the pointer.
  const std::string phoffMeans = formatText(
      " (right after the ELF header), so the word at 0x%X is not p_filesz of the first program header",
      unsigned(kProgramFileSizeOffset));
  const struct {
    const char* field;
    unsigned found, expected;
    const char* means;
  } fields[] = {
      {"EI_CLASS", header[elf::kClass], elf::kClass32, " (ELFCLASS32)"},
      {"EI_DATA", header[elf::kData], elf::kLittleEndian, " (ELFDATA2LSB)"},
      {"e_machine", readLE16(header + elf::kMachine), elf::kMips, " (MIPS)"},
      {"e_type", readLE16(header + elf::kType), elf::kExecutable, " (EXEC)"},
      {"e_phoff", readLE32(header + elf::kProgramHeaderOffset), elf::kHeaderSize, phoffMeans.c_str()},
  };
  // The value of e_phoff matters as much as the format fields: the plan grows p_filesz at a fixed
  // offset, which is right only when the program headers start directly after the ELF header.
  for (const auto& field : fields) {
    if (field.found != field.expected) {
      return notElf + formatText("%s is %u, not %u%s", field.field, field.found, field.expected, field.means);
    }
  }
  // Tested last, so that a short file of another kind is refused for its format rather than its
  // length. Passing it means that the fixed words the plan patches lie within the source.
  if (source.size < kMinSourceSize) {
    return formatText(
        "is 0x%X bytes long, too short for the game's executable: patch writes words up to 0x%X "
        "and the padding before the tables at 0x%X, so it needs at least 0x%X bytes",
        unsigned(source.size), unsigned(kSecondSizeOffset), unsigned(kPaddingOffset),
        unsigned(kMinSourceSize));
  }
  return std::nullopt;
}

// Works from the measured numbers alone and opens no file. The refusals come first, so the
// arithmetic further down can rely on a source of the right form, a routine that fits and table
// addresses within 32 bits.
PlanResult planPatch(const PatchInputs& inputs) {
  const PatchFiles& files = inputs.files;
  if (const std::optional<std::string> fault = sourceFault(inputs.source)) {
    return refuse(Refusal::kNotTheExecutable, files.source, files.source + " " + *fault);
  }
  // A repeat is refused because growth edits add to what is there: words written twice would come
  // out the same, but the two sizes would be increased a second time.
  if (inputs.source.holdsJump) {
    return refuse(
        Refusal::kPatchedBefore, files.source,
        files.source +
            formatText(" already holds the jump to the routine at 0x%X, so it was patched before, and "
                       "a second patch would grow p_filesz and the word at 0x%X again; the game's "
                       "unpatched executable is needed",
                       unsigned(kJumpOffset), unsigned(kSecondSizeOffset)));
  }
  // The routine must end at or before the second size word, which the second pass increases; a
  // longer one would have four of its own bytes altered. A routine of exactly kMaxRoutineSize
  // bytes is accepted.
  if (inputs.routineSize > kMaxRoutineSize) {
    return refuse(
        Refusal::kRoutineTooLong, files.routine,
        files.routine + formatText(" is 0x%X bytes long; placed at 0x%X it would reach the word at 0x%X "
                                   "(at most 0x%X bytes fit)",
                                   unsigned(inputs.routineSize), unsigned(kRoutineOffset),
                                   unsigned(kSecondSizeOffset), unsigned(kMaxRoutineSize)));
  }

  // The tables go back to back from kSongNameTableOffset; each one's end, and its load address,
  // must stay within 32 bits. Summed in 64 bits so that nothing wraps on the way.
  const std::uint64_t lookupOffset = std::uint64_t(kSongNameTableOffset) + inputs.songNameTableSize;
  // The exclusive end of one table is the start of the next, so an empty table simply gives two
  // equal offsets.
  const std::uint64_t fileTableOffset = lookupOffset + inputs.lookupTableSize;
  const std::uint64_t tablesEnd = fileTableOffset + inputs.fileTableSize;
  const struct {
    std::uint64_t end;
    const std::string& path;
  } ends[] = {{lookupOffset, files.songNameTable},
              {fileTableOffset, files.lookupTable},
              {tablesEnd, files.fileTable}};
  // Goes through the ends in file order, so the refusal names the first table that crosses the
  // limit and not one that merely follows it.
  for (const auto& table : ends) {
    if (table.end + kLoadBias > kAddressLimit) {
      return refuse(
          Refusal::kTablesTooLong, table.path,
          table.path + formatText(" makes the tables reach 0x%llX, past the 4 GiB that the executable's "
                                  "32-bit offsets and addresses cover",
                                  static_cast<unsigned long long>(table.end + kLoadBias)));
    }
  }

  // sourceSize and finalSize are kept in the plan beside the edits; comparePatched holds the
  // patched file's length against finalSize before it looks at any bytes.
  PatchPlan plan;
  plan.files = files;
  plan.sourceSize = inputs.source.size;
  plan.firstPass = {
      word(kJumpOffset, kJumpWord, "the jump to the routine"),
      word(kDelaySlotOffset, kDelaySlotWord, "the jump's delay slot"),
      word(kSecondArgumentOffset, kSecondArgumentWord, "the routine's second argument"),
      block(kRoutineOffset, inputs.routineSize, files.routine),
      {Edit::kPadding, kPaddingOffset, kPaddingSize, 0, {}, "the padding before the tables"},
      block(kSongNameTableOffset, inputs.songNameTableSize, files.songNameTable),
      block(std::uint32_t(lookupOffset), inputs.lookupTableSize, files.lookupTable),
      block(std::uint32_t(fileTableOffset), inputs.fileTableSize, files.fileTable),
  };

  // Every edit of the first pass lies in ascending order, so it only grows the file where the
  // tables reach past the source's end.
  plan.finalSize = std::max(plan.sourceSize, std::uint32_t(tablesEnd));
  // Cannot pass 2^32: finalSize - sourceSize is at most tablesEnd, which stays below 2^32 - kLoadBias.
  plan.growth = plan.finalSize - plan.sourceSize + kSizeSlack;
  // The tables are found at run time by address, which is the file offset plus kLoadBias. Neither
  // sum can wrap, since both offsets are ends that the loop above has checked. For an address of
  // 0x0012ABCD the lui takes 0x0012 and the ori 0xABCD; a sign-extending instruction in place of
  // ori would have needed 0x0013.
  const std::uint32_t lookupAddress = std::uint32_t(lookupOffset) + kLoadBias;
  const std::uint32_t fileTableAddress = std::uint32_t(fileTableOffset) + kLoadBias;
  plan.fileTableAddress = fileTableAddress;

  // ori does not sign-extend, so the upper half is the plain upper 16 bits.
  plan.secondPass = {
      growth(kProgramFileSizeOffset, plan.growth, "p_filesz of the first program header"),
      word(kLookupTableLuiOffset, kLuiV0 | (lookupAddress >> 16),
           "the lui of the track lookup table's address"),
      word(kLookupTableOriOffset, kOriV0 | (lookupAddress & 0xFFFF),
           "the ori of the track lookup table's address"),
      word(kFileTableLuiOffset, kLuiA1 | (fileTableAddress >> 16), "the lui of the file table's address"),
      word(kFileTableOriOffset, kOriA1 | (fileTableAddress & 0xFFFF), "the ori of the file table's address"),
      growth(kSecondSizeOffset, plan.growth, "the second size word"),
  };

  PlanResult result;
  result.plan = std::move(plan);
  return result;
}

PreparedPatch preparePatch(const PatchFiles& files) {
  PreparedPatch prepared;
  prepared.measured = measurePatchInputs(files);
  if (prepared.measured.outcome != MeasuredInputs::kMeasured) return prepared;
  prepared.planned = planPatch(prepared.measured.inputs);
  if (!prepared.planned.plan) return prepared;

  // Last, as it reads the tables: a song the game would look for in a file table without it.
  std::string error;
  // An empty result has two meanings, every song listed or a read error, and only `error` tells
  // them apart; hence it is tested before `unlisted`.
  const std::optional<UnlistedSong> unlisted = firstUnlistedSong(files, error);
  if (!error.empty()) {
    // Assigning the refusal replaces the whole result, so the plan made above is dropped and
    // cannot be carried out by mistake.
    prepared.planned = refuse(Refusal::kTablesUnreadable, files.fileTable, error);
  } else if (unlisted) {
    const std::string song = formatText("%s (track ID %zu, song %u)", unlisted->name.c_str(),
                                        unlisted->trackId, unsigned(unlisted->song));
    // `further` counts the other missing names, without the one shown: with three missing, the
    // message names the first and says "and 2 more songs".
    const std::string message =
        unlisted->further == 0 ? song + " is not in " + files.fileTable
                               : formatText("%s and %zu more %s that %s names are not in %s", song.c_str(),
                                            unlisted->further, unlisted->further == 1 ? "song" : "songs",
                                            files.songNameTable.c_str(), files.fileTable.c_str());
    prepared.planned = refuse(Refusal::kUnlistedSong, files.fileTable, message);
  }
  return prepared;
}

// `blocks` runs parallel to `edits`: entry i holds the bytes of edit i and is looked at only for a
// block. The returned pass borrows those bytes, so `blocks` must stay alive and unchanged until
// its last apply(), and each block must hold at least edit.size bytes.
FilePatch passPatch(const std::vector<Edit>& edits, const BlockBytes& blocks, const std::string& from,
                    const std::string& to) {
  // Static because addWrite keeps the pointer and the pass is applied after this function has
  // returned.
  static const std::uint8_t kZeros[kPaddingSize] = {};
  FilePatch pass(from, to);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& edit = edits[i];
    switch (edit.kind) {
      case Edit::kWord:
        pass.addWriteUInt32(edit.offset, edit.value);
        break;
      case Edit::kGrowth:
        pass.addIncUInt32(edit.offset, edit.value);
        break;
      case Edit::kBlock:
        pass.addWrite(edit.offset, blocks[i].data(), edit.size);
        break;
      case Edit::kPadding:
        static_assert(sizeof kZeros == kPaddingSize, "the padding is the only run of zeros a pass writes");
        pass.addWrite(edit.offset, kZeros, edit.size);
        break;
    }
  }
  return pass;
}

namespace {

// One stretch of the patched file that the plan decides: a word, a growth or the padding, whose
// bytes it holds, or a block, read from its file.
struct Region {
  // Points into the plan's own edit lists, so the plan must outlive the region and its lists must
  // not change meanwhile.
  const Edit* edit;
  std::vector<std::uint8_t> bytes;  // all but a block's
  // Null for the other kinds; comparePatched tests this pointer to choose between copying `bytes`
  // and reading the file.
  const NativeFile* file;           // a block's
};

// Reads up to `length` bytes at `offset`; `got` says how many were there. False on a read error.
bool readAt(const NativeFile& file, std::uint64_t offset, std::uint8_t* data, std::size_t length,
            std::size_t& got) {
  // A short read is a success with a smaller `got`, so callers that need the full length have to
  // compare it themselves.
  got = 0;
  return !file.readAt(offset, data, length, got);
}

// Words one differing byte according to the region it falls in. `expected` and `found` are single
// bytes, used for blocks, padding and kept bytes; a word or growth is shown whole instead, as one
// odd byte of an address or size says little.
std::string describeDifference(const std::vector<Region>& regions, std::uint64_t offset,
                               std::uint8_t expected, std::uint8_t found, const NativeFile& patched,
                               const std::string& sourcePath) {
  for (const Region& region : regions) {
    const Edit& edit = *region.edit;
    // The end is summed in 64 bits so that it cannot wrap. A region of size zero contains no
    // offset and is passed over.
    if (offset < edit.offset || offset >= std::uint64_t(edit.offset) + edit.size) continue;
    if (edit.kind == Edit::kWord || edit.kind == Edit::kGrowth) {
      std::uint8_t held[4] = {};
      std::size_t got = 0;
      readAt(patched, edit.offset, held, sizeof held, got);
      return formatText("at 0x%X (%s): 0x%08X expected, 0x%08X found", unsigned(edit.offset),
                        edit.meaning.c_str(), unsigned(readLE32(region.bytes.data())),
                        unsigned(readLE32(held)));
    }
    // Gives the position in the patched file and within the block: for a block at 0x1000, a
    // difference at 0x1010 is byte 0x10 of its file.
    return formatText("at 0x%llX (byte 0x%llX of %s): 0x%02X expected, 0x%02X found",
                      static_cast<unsigned long long>(offset),
                      static_cast<unsigned long long>(offset - edit.offset), edit.meaning.c_str(),
                      unsigned(expected), unsigned(found));
  }
  // No edit covers the offset, so the expected byte is the source's own, or zero past the source's
  // end.
  return formatText("at 0x%llX (a byte of %s that patch keeps): 0x%02X expected, 0x%02X found",
                    static_cast<unsigned long long>(offset), sourcePath.c_str(), unsigned(expected),
                    unsigned(found));
}

}  // namespace

// Compares against the files as they are now, with the sizes recorded in the plan as a check that
// they are still the ones planned for. The outcome is changed from its initial value only for a
// difference or a read failure.
PlanComparison comparePatched(const PatchPlan& plan) {
  PlanComparison result;
  const auto unreadable = [&](const std::string& detail) {
    result.outcome = PlanComparison::kUnreadable;
    result.detail = detail;
    return result;
  };
  const std::string& sourcePath = plan.files.source;
  const std::string& patchedPath = plan.files.final;
  const InputFile source = openInputFile(sourcePath);
  if (!source.file.isOpen()) return unreadable("could not read " + sourcePath + ": " + source.reason);
  const InputFile patched = openInputFile(patchedPath);
  if (!patched.file.isOpen()) return unreadable("could not read " + patchedPath + ": " + patched.reason);

  // Both passes' edits, as the final file holds them. A growth adds to the source's word: the
  // first pass writes nothing where the second grows a word.
  std::vector<InputFile> blocks;
  // Reserved, so that the regions' pointers into it stay valid.
  blocks.reserve(plan.firstPass.size() + plan.secondPass.size());
  std::vector<Region> regions;
  // Collects read errors on the source and the patched file, which share the one message at the
  // end; a block that fails returns at once with its own path.
  bool readable = true;
  for (const std::vector<Edit>* pass : {&plan.firstPass, &plan.secondPass}) {
    for (const Edit& edit : *pass) {
      Region region{&edit, {}, nullptr};
      if (edit.kind == Edit::kBlock) {
        blocks.push_back(openInputFile(edit.path));
        const InputFile& file = blocks.back();
        if (!file.file.isOpen()) return unreadable("could not read " + edit.path + ": " + file.reason);
        // The later tables' offsets were derived from the planned size, so a block of another
        // length no longer belongs to this plan.
        if (file.size != edit.size) {
          return unreadable("could not read " + edit.path + ": it changed while it was being compared");
        }
        region.file = &file.file;
      } else if (edit.kind == Edit::kPadding) {
        region.bytes.assign(edit.size, 0);
      } else {
        std::uint32_t value = edit.value;
        if (edit.kind == Edit::kGrowth) {
          // Bytes missing at the source's end count as zero, as in the patch pass.
          std::uint8_t held[4] = {};
          std::size_t got = 0;
          readable = readable && readAt(source.file, edit.offset, held, sizeof held, got);
          // Unsigned addition, modulo 2^32 like IncUInt32Action: a source word of 0x100 with a
          // growth of 0x40 is expected as 0x140.
          value += readLE32(held);
        }
        region.bytes.resize(4);
        writeLE32(region.bytes.data(), value);
      }
      regions.push_back(std::move(region));
    }
  }
  // Settled before the bytes, so that the loop below can require a full piece from the patched
  // file each time.
  if (patched.size != plan.finalSize) {
    result.outcome = PlanComparison::kDiffers;
    result.detail = formatText("is 0x%llX bytes long, patch makes it 0x%X",
                               static_cast<unsigned long long>(patched.size), unsigned(plan.finalSize));
    return result;
  }

  std::vector<std::uint8_t> expected(kPieceSize);
  std::vector<std::uint8_t> found(kPieceSize);
  // `at` is 64 bits wide because stepping past a finalSize close to 4 GiB would wrap a 32-bit
  // counter and never end the loop.
  for (std::uint64_t at = 0; readable && at < plan.finalSize; at += kPieceSize) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, plan.finalSize - at));
    std::size_t fromSource = 0;
    std::size_t fromPatched = 0;
    // The two files are held to different rules: the source may end within or before the piece,
    // but the patched file was just found to have the full length, so a short read there counts as
    // a failure.
    if (!readAt(source.file, at, expected.data(), length, fromSource) ||
        !readAt(patched.file, at, found.data(), length, fromPatched) || fromPatched != length) {
      readable = false;
      break;
    }
    // Past the source's end the patch pass leaves zeros until the tables.
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(fromSource),
              expected.begin() + static_cast<std::ptrdiff_t>(length), 0);
    // Lays the edits over the source's bytes in plan order, first pass before second.
    for (const Region& region : regions) {
      const Edit& edit = *region.edit;
      // Cuts the region to the part inside this piece. With a piece of 0x1000 bytes at 0x1000 and
      // a word at 0x1FFE, begin is 0x1FFE and end 0x2000, so the word's first two bytes go to
      // index 0xFFE; the next piece takes the other two.
      const std::uint64_t begin = std::max<std::uint64_t>(edit.offset, at);
      const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(edit.offset) + edit.size, at + length);
      // Must precede the subtractions below, which are unsigned and would wrap for a region that
      // lies outside the piece.
      if (begin >= end) continue;
      if (region.file == nullptr) {
        std::copy(region.bytes.begin() + static_cast<std::ptrdiff_t>(begin - edit.offset),
                  region.bytes.begin() + static_cast<std::ptrdiff_t>(end - edit.offset),
                  expected.begin() + static_cast<std::ptrdiff_t>(begin - at));
        continue;
      }
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(end - begin);
      // Reads straight into the expected piece, so a large table is never held whole in memory.
      // The block's size matched when it was opened, so fewer bytes than wanted mean that it has
      // shrunk since.
      if (!readAt(*region.file, begin - edit.offset, &expected[begin - at], want, got) || got != want) {
        return unreadable("could not read " + edit.path + ": it changed while it was being compared");
      }
    }
    // memcmp first: the byte-wise search below only runs on the piece that differs.
    if (std::memcmp(expected.data(), found.data(), length) == 0) continue;
    const auto mismatch = std::mismatch(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), found.begin());
    // The index within the piece plus the piece's start gives the file offset: index 5 in the
    // piece at 0x10000 is 0x10005. Pieces run in ascending order, so this is the lowest differing
    // offset.
    const std::uint64_t offset = at + std::uint64_t(mismatch.first - expected.begin());
    result.outcome = PlanComparison::kDiffers;
    result.detail =
        describeDifference(regions, offset, *mismatch.first, *mismatch.second, patched.file, sourcePath);
    return result;
  }
  // Tested after the loop because a failed read ends the loop just as reaching the end does;
  // without this test it would pass for a match.
  if (!readable) return unreadable("could not read " + sourcePath + " or " + patchedPath);
  return result;
}

}  // namespace bgm::patch
