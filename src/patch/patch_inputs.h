#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "io/input_file.h"
#include "patch/executable_layout.h"

namespace bgm::patch {

// The files of a patch: what it reads and the two files it writes.
struct PatchFiles {
  std::string source;         // the game executable, only ever read
  std::string routine;        // the routine placed at kRoutineOffset
  std::string songNameTable;  // the three tables, placed back to back from kSongNameTableOffset
  std::string lookupTable;
  std::string fileTable;
  std::string appending;  // the first pass's result
  std::string final;      // the second pass's result
};

// What patch needs to know of the executable before it plans.
struct SourceFacts {
  std::uint32_t size = 0;
  std::array<std::uint8_t, elf::kHeaderSize> header{};  // its first bytes; zeros past its end
  bool holdsJump = false;  // it holds the jump to the routine and its delay slot, as a patched one does
};

// The facts of the executable at `path`; nothing when it cannot be read or is 4 GiB or larger.
std::optional<SourceFacts> readSourceFacts(const std::string& path);

// What patch reads, measured before anything is written.
struct PatchInputs {
  PatchFiles files;
  SourceFacts source;
  std::uint32_t routineSize = 0;
  std::uint32_t songNameTableSize = 0;
  std::uint32_t lookupTableSize = 0;
  std::uint32_t fileTableSize = 0;
};

// What patch measures before it plans, or why it cannot: its inputs must be regular files
// (the source, then the three tables), the source must not be one of its outputs through a
// link, and every input must be readable and below 4 GiB.
struct MeasuredInputs {
  enum Outcome {
    kMeasured,
    kSourceMissing,      // the source is not a regular file
    kTablesMissing,      // a table is not a regular file
    kSourceIsOutput,     // the source is the same file as `path`, an output of patch
    kSourceUnreadable,   // the source cannot be opened, or is 4 GiB or larger
    kBlockUnmeasurable,  // the routine or a table at `path` cannot be measured: `failure`
  } outcome = kMeasured;
  PatchInputs inputs;  // kMeasured
  std::string path;
  FileFailure failure;
};

MeasuredInputs measurePatchInputs(const PatchFiles& files);

// A song that the song tables name and the file table does not hold.
struct UnlistedSong {
  std::string name;
  std::size_t trackId = 0;
  std::uint32_t song = 0;   // its number in its track, 0 for the game's own file
  std::size_t further = 0;  // how many other names the tables give that the file table lacks
};

// The first song, by track ID and song number, that the song name table names (through the
// records of the track lookup table that lie inside it) and that no file entry of the file
// table holds under that name; nothing when the file table holds them all. Records without a
// name, which the game cannot look up anyway, are passed over: the tables' form is not judged
// here. The file table is read in pieces and only as far as its entry count goes, so memory does
// not follow its size. Nothing, with `error` set ("could not read PATH: REASON"), on a read error.
std::optional<UnlistedSong> firstUnlistedSong(const PatchFiles& files, std::string& error);

}  // namespace bgm::patch
