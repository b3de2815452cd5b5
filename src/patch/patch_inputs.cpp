#include "patch/patch_inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "cvm/file_table.h"
#include "io/bytes.h"
#include "tracks/song_table_check.h"

namespace bgm::patch {

std::optional<SourceFacts> readSourceFacts(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen() || input.size > kMaxFileSize) return std::nullopt;
  SourceFacts facts;
  facts.size = static_cast<std::uint32_t>(input.size);
  std::size_t got = 0;
  if (input.file.readAt(0, facts.header.data(), facts.header.size(), got)) return std::nullopt;
  std::uint8_t jump[8] = {};
  if (input.file.readAt(kJumpOffset, jump, sizeof jump, got)) return std::nullopt;
  // A file that ends before the jump's two words cannot hold them.
  facts.holdsJump = got == sizeof jump && readLE32(jump) == kJumpWord && readLE32(jump + 4) == kDelaySlotWord;
  return facts;
}

MeasuredInputs measurePatchInputs(const PatchFiles& files) {
  MeasuredInputs measured;
  const auto stop = [&](MeasuredInputs::Outcome outcome, std::string path = {}) {
    measured.outcome = outcome;
    measured.path = std::move(path);
    return measured;
  };
  // The throwing queries: a path that cannot be queried at all (a loop of links) is reported by
  // the command layer's backstop, naming the path, rather than taken for a missing file.
  if (!std::filesystem::is_regular_file(files.source)) return stop(MeasuredInputs::kSourceMissing);
  for (const std::string* table : {&files.songNameTable, &files.lookupTable, &files.fileTable}) {
    if (!std::filesystem::is_regular_file(*table)) return stop(MeasuredInputs::kTablesMissing, *table);
  }
  // Through a link, the source may be one of the outputs: writing that would destroy the game's
  // executable before it was ever read whole.
  for (const std::string* output : {&files.appending, &files.final}) {
    if (sameFile(files.source, *output)) return stop(MeasuredInputs::kSourceIsOutput, *output);
  }
  PatchInputs& inputs = measured.inputs;
  inputs.files = files;
  const std::optional<SourceFacts> source = readSourceFacts(files.source);
  if (!source) return stop(MeasuredInputs::kSourceUnreadable, files.source);
  inputs.source = *source;
  const std::pair<const std::string*, std::uint32_t*> blocks[] = {
      {&files.routine, &inputs.routineSize},
      {&files.songNameTable, &inputs.songNameTableSize},
      {&files.lookupTable, &inputs.lookupTableSize},
      {&files.fileTable, &inputs.fileTableSize},
  };
  for (const auto& [path, size] : blocks) {
    const std::optional<std::uint32_t> length = measureFile(*path, measured.failure);
    if (!length) return stop(MeasuredInputs::kBlockUnmeasurable, *path);
    *size = *length;
  }
  return measured;
}

namespace {

namespace layout = cvm::file_table;

// Removes from `wanted` every name that a file entry of the file table in `table` holds, reading
// the entries that its count gives (as far as the file holds them) in pieces, and stopping once
// nothing is wanted. False on a read error.
bool removeListedNames(const InputFile& table, std::set<std::string>& wanted, std::error_code& error) {
  const std::vector<std::uint8_t> header = readUpTo(table.file, 0, layout::kHeaderSize, error);
  if (error) return false;
  if (header.size() < layout::kHeaderSize) return true;
  const std::uint64_t count = std::min<std::uint64_t>(
      readLE32(header.data() + layout::kCount), (table.size - layout::kHeaderSize) / layout::kEntrySize);
  constexpr std::size_t kEntriesAPiece = kPieceSize / layout::kEntrySize;
  for (std::uint64_t first = 0; first < count && !wanted.empty(); first += kEntriesAPiece) {
    const std::size_t entries =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - first, kEntriesAPiece));
    const std::vector<std::uint8_t> piece = readUpTo(
        table.file, layout::kHeaderSize + first * layout::kEntrySize, entries * layout::kEntrySize, error);
    if (error) return false;
    for (std::size_t at = 0; at + layout::kEntrySize <= piece.size(); at += layout::kEntrySize) {
      const std::uint8_t* entry = piece.data() + at;
      if ((entry[layout::kFlags] & cvm::kDirectoryFlag) != 0) continue;
      const std::uint8_t* name = entry + layout::kName;
      wanted.erase(std::string(name, std::find(name, name + layout::kNameSize, 0)));
    }
    if (piece.size() < entries * layout::kEntrySize) break;  // the file ended early
  }
  return true;
}

}  // namespace

std::optional<UnlistedSong> firstUnlistedSong(const PatchFiles& files, std::string& error) {
  const std::optional<tracks::SongTableFiles> tables =
      tracks::openSongTables(files.songNameTable, files.lookupTable, error);
  if (!tables) return std::nullopt;

  // The names in the order of their records. A name longer than a file table entry's can never be
  // held there: its first kNameSize + 1 bytes say so as well as the whole.
  std::optional<std::vector<tracks::NamedSong>> named = tracks::namedSongs(*tables, error);
  if (!named) return std::nullopt;
  std::set<std::string> wanted;
  for (tracks::NamedSong& song : *named) {
    song.name.resize(std::min(song.name.size(), layout::kNameSize + 1));
    wanted.insert(song.name);
  }
  if (wanted.empty()) return std::nullopt;

  const InputFile table = openInputFile(files.fileTable);
  if (!table.file.isOpen()) {
    error = "could not read " + files.fileTable + ": " + table.reason;
    return std::nullopt;
  }
  std::error_code readError;
  if (!removeListedNames(table, wanted, readError)) {
    error = "could not read " + files.fileTable + ": " + readError.message();
    return std::nullopt;
  }
  for (const tracks::NamedSong& song : *named) {
    if (wanted.count(song.name) == 0) continue;
    return UnlistedSong{song.name, song.record.id, song.record.song, wanted.size() - 1};
  }
  return std::nullopt;
}

}  // namespace bgm::patch
