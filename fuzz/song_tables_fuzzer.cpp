// The track catalogue and the two song tables on fuzzed folder contents. The input is a list
// of names, one a line, that become entries of a fresh original/ and additional/ tree:
//
//   NAME         a file original/NAME          NAME/         a folder original/NAME
//   STEM/NAME    a file additional/STEM/NAME   STEM/NAME/    a folder additional/STEM/NAME
//   /NAME        a file additional/NAME (where an added-song folder may belong)
//
// Lines the file system refuses (a name too long, a file where a folder must go) are passed
// over. The catalogue is then built and both tables are checked against the tree on disk:
// the lookup table is 116 records of 12 bytes, every record points inside the song name table
// at its ID's own run of records, each record holds the song's name and at least one zero. A
// folder in place of a game file or an added song refuses the whole catalogue, which leaves
// both tables without a Track.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "tracks/song_tables.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

namespace {

namespace fs = std::filesystem;
using fuzz::require;

// Enough for every track file and a full set of added songs, while keeping a run short.
constexpr std::size_t kMaxLines = 200;

bool usableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

void makeEntry(const fs::path& path, bool folder) {
  if (folder) {
    ::mkdir(path.c_str(), 0755);
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void makeTree(const fs::path& root, std::string_view input) {
  const fs::path original = root / "original";
  const fs::path additional = root / "additional";
  std::size_t lines = 0;
  while (!input.empty() && lines++ < kMaxLines) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));

    if (!line.empty() && line.front() == '/') {
      line.remove_prefix(1);
      if (usableName(line)) makeEntry(additional / std::string(line), false);
      continue;
    }
    const bool folder = !line.empty() && line.back() == '/';
    if (folder) line.remove_suffix(1);
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) {
      if (usableName(line)) makeEntry(original / std::string(line), folder);
      continue;
    }
    const std::string_view stem = line.substr(0, slash);
    const std::string_view name = line.substr(slash + 1);
    if (!usableName(stem) || !usableName(name)) continue;
    ::mkdir((additional / std::string(stem)).c_str(), 0755);
    makeEntry(additional / std::string(stem) / std::string(name), folder);
  }
}

std::string extensionOfName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What the tree on disk says one track ID should get.
struct Expected {
  bool present = false;     // the ID's file is an entry of original/
  std::size_t songs = 0;    // game file plus added songs, at most 27
  std::size_t skipped = 0;  // added songs beyond the 26th
  bool notAFolder = false;  // additional/STEM exists but is no folder
  bool refused = false;     // the game file or an added song is a folder: no catalogue at all
};

Expected lookExpected(const fs::path& root, const char* fileName) {
  Expected expected;
  std::error_code error;
  if (fileName == nullptr || !fs::exists(fs::symlink_status(root / "original" / fileName, error)))
    return expected;
  expected.present = true;
  expected.refused = fs::is_directory(fs::symlink_status(root / "original" / fileName, error));
  const std::string name = fileName;
  const fs::path folder = root / "additional" / name.substr(0, name.rfind('.'));
  const fs::file_status status = fs::status(folder, error);
  std::size_t added = 0;
  if (fs::is_directory(status)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string extension = extensionOfName(entry.path().filename().string());
      if (extension != ".ADX" && extension != ".adx") continue;
      ++added;
      expected.refused = expected.refused || entry.is_directory();
    }
  } else if (fs::exists(status)) {
    expected.notAFolder = true;
  }
  expected.songs = 1 + std::min(added, bgm::tracks::kMaxAddedSongs);
  expected.skipped = added - (expected.songs - 1);
  return expected;
}

// lookExpected once per file name and run: the IDs that share a file ask again.
Expected expectedFor(const fs::path& root, const char* fileName, std::map<std::string, Expected>& known) {
  if (fileName == nullptr) return Expected{};
  const auto found = known.find(fileName);
  if (found != known.end()) return found->second;
  return known[fileName] = lookExpected(root, fileName);
}

// The name that song `j` of the track of `fileName` gets: the game's name for song 0, then the
// stem, a letter from 'A' on and the extension.
std::string songName(const std::string& fileName, std::size_t j) {
  if (j == 0) return fileName;
  const std::size_t dot = fileName.rfind('.');
  return fileName.substr(0, dot) + char('A' + j - 1) + fileName.substr(dot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bgm::tracks;
  static const fuzz::ScratchDir scratch;
  scratch.clear();
  const fs::path& root = scratch.path();
  fs::create_directory(root / "original");
  fs::create_directory(root / "additional");
  makeTree(root, std::string_view(reinterpret_cast<const char*>(data), size));

  // Each file is looked at once for the scan's outcome and messages, however many IDs it serves.
  std::map<std::string, Expected> known;
  bool refused = false;
  std::size_t skippedSongs = 0;
  std::size_t notFolders = 0;
  std::size_t tracks = 0;
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const char* fileName = trackFileTable[id];
    if (fileName == nullptr || known.count(fileName) != 0) continue;
    const Expected expected = expectedFor(root, fileName, known);
    refused = refused || expected.refused;
    tracks += expected.present;
    skippedSongs += expected.skipped;
    notFolders += expected.notAFolder;
  }

  const TrackLibrary library((root / "original").string(), (root / "additional").string(),
                             (root / "out").string());
  std::size_t notesOf[2] = {};
  for (const CatalogueNote& note : library.notes()) ++notesOf[note.kind];
  if (refused) {
    // A folder where a game file or an added song should be leaves the catalogue empty.
    require(!library.ok() && library.tracks().empty(), "a folder in place of a song refuses the catalogue");
    require(countOf(library.failure(), ", not a file") == 1, "the refusal names the folder");
    for (auto& [name, expected] : known) expected = Expected{};
  } else {
    if (!library.ok()) std::fprintf(stderr, "%s\n", library.failure().c_str());
    require(library.ok(), "the scratch tree is catalogued");
    require(library.tracks().size() == tracks, "one Track per track file in original/");
    require(notesOf[CatalogueNote::kSongSkipped] == skippedSongs,
            "every added song past the 26th is reported");
    require(notesOf[CatalogueNote::kNotAFolder] == notFolders,
            "every added-song path that is no folder is reported");
  }

  const SongTable nameTable = songNameTable(library);
  const SongTable lookupTable = trackLookupTable(library);
  const std::vector<std::uint8_t>& names = nameTable.bytes;
  const std::vector<std::uint8_t>& lookup = lookupTable.bytes;
  const auto noted = [](const SongTable& table, TableNote::Kind kind) {
    return std::size_t(std::count_if(table.notes.begin(), table.notes.end(),
                                     [&](const TableNote& note) { return note.kind == kind; }));
  };
  require(lookup.size() == kTrackCount * kLookupRecordSize, "the lookup table is 116 records of 12 bytes");

  std::uint32_t offset = 0;  // where the next ID's records start in the song name table
  std::size_t nullTracks = 0;
  std::size_t missing = 0;
  for (std::size_t id = 0; id < kTrackCount; ++id) {
    const std::uint8_t* record = &lookup[id * kLookupRecordSize];
    const Expected expected = expectedFor(root, trackFileTable[id], known);
    if (!expected.present) {
      for (std::size_t k = 0; k < kLookupRecordSize; ++k)
        require(record[k] == 0, "an ID without a Track is zero");
      ++nullTracks;
      missing += trackFileTable[id] != nullptr;
      continue;
    }
    const std::string fileName = trackFileTable[id];
    const std::uint32_t address = le32(record + kLookupAddressOffset);
    const std::uint32_t recordSize = le32(record + kLookupRecordSizeOffset);
    const std::size_t songs = record[kLookupSongCountOffset];
    require(record[5] == 0 && record[6] == 0 && record[7] == 0, "the reserved bytes are zero");
    require(songs == expected.songs, "the song count is the game file plus the added songs, at most 26");
    require(recordSize % 4 == 0 && recordSize >= fileName.size() + 2 && recordSize < fileName.size() + 6,
            "records hold the name and two zeros, rounded up to 4 bytes");
    require(address == songNameTableAddress + offset, "each ID's records follow those of the IDs before it");
    require(std::size_t(offset) + songs * recordSize <= names.size(),
            "the records lie inside the song name table");
    for (std::size_t j = 0; j < songs; ++j) {
      const std::uint8_t* name = &names[offset + j * recordSize];
      const std::string expectedName = songName(fileName, j);
      require(std::memcmp(name, expectedName.data(), expectedName.size()) == 0,
              "the record holds the song's name");
      for (std::size_t k = expectedName.size(); k < recordSize; ++k)
        require(name[k] == 0, "the name ends in zeros");
    }
    offset += std::uint32_t(songs * recordSize);
    require(std::any_of(lookupTable.notes.begin(), lookupTable.notes.end(),
                        [&](const TableNote& note) {
                          return note.kind == TableNote::kTrack && note.trackId == id &&
                                 note.name == fileName && note.address == address;
                        }),
            "each Track's lookup note gives its address");
  }
  require(offset == names.size(),
          "the song name table holds the records of every ID with a Track, nothing else");
  require(noted(lookupTable, TableNote::kNullTrack) == nullTracks, "one NULL note per ID without a Track");
  require(noted(nameTable, TableNote::kTrackNotFound) == missing,
          "the names pass reports each missing file once per ID");
  return 0;
}
