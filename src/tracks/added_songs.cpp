#include "tracks/added_songs.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "io/content_hash.h"
#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

namespace bgm::tracks {

namespace fs = std::filesystem;

namespace {

// The sound files that encode reads: one row a kind, its extension in lower case. "x.wav" gives
// "x.adx" and "X.WAV" gives "X.ADX", the two spellings the catalogue takes for added songs.
struct SourceFormat {
  SourceKind kind;
  const char* name;       // as messages name the kind
  const char* word;       // as the record names the kind: one word
  const char* extension;  // lower case, dot included
};
constexpr SourceFormat kSourceFormats[] = {
    {SourceKind::wav, "WAV", "WAV", ".wav"},
    {SourceKind::ogg, "Ogg Vorbis", "OGG", ".ogg"},
};
constexpr char kAdxLower[] = ".adx";

// Extensions of sound files that editors save and encode does not read (looked up after the
// kinds above, which take precedence): they are named, so that a song meant to be added is not
// passed over in silence.
const char* const kOtherSoundExtensions[] = {".mp3",  ".oga",  ".opus", ".flac", ".aif",
                                             ".aiff", ".aifc", ".m4a",  ".aac",  ".wma",
                                             ".mp2",  ".ac3",  ".caf",  ".au",   ".snd"};

// The record beside an ADX file NAME: ".NAME.bgmpatcher-record". Text of five lines:
//   bgmpatcher song record 1
//   source KIND SIZE HASH MODIFIED     (the song encoded, as it was when encoding began)
//   encoder REVISION
//   track FORMAT                       (of the track's own file, as EncodingInputs gives it)
//   adx SIZE HASH MODIFIED             (the ADX file as it was written)
// HASH is the content hash of the file's bytes (hashText); MODIFIED the system's own time
// (modificationTimeOf).
constexpr char kRecordSuffix[] = ".bgmpatcher-record";
constexpr char kRecordHeading[] = "bgmpatcher song record 1";
// A record is a few hundred bytes; anything longer is damaged.
constexpr std::size_t kMaxRecordSize = 4096;

std::string recordPathOf(const std::string& adxPath) {
  const std::string::size_type slash = adxPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : adxPath.substr(0, slash + 1);
  return folder + "." + adxPath.substr(slash + 1) + kRecordSuffix;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// ---- names that Windows takes as one ------------------------------------------------------

// The upper-case letter of `c` as Windows compares names, for the letters that song names
// commonly hold: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the full-width Latin
// letters. Windows' own table has more; a letter outside these is compared as it is.
std::uint32_t windowsUpper(std::uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs of an upper-case letter and its lower-case one, the upper first;
  // from U+0139 to U+0148 and from U+0179 to U+017E the pairs start one later.
  const bool oddLower =
      (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((oddLower && c % 2 == 1) || (evenLower && c % 2 == 0)) return c - 1;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

// `name` with every letter as windowsUpper gives it; bytes that are not UTF-8 stay as they are.
std::string windowsFolded(const std::string& name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    bool valid = length > 0 && i + length <= name.size();
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    if (!valid) {
      folded += name[i++];
      continue;
    }
    code = windowsUpper(code);
    if (code < 0x80) {
      folded += char(code);
    } else if (code < 0x800) {
      folded += char(0xC0 | code >> 6);
      folded += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      folded += char(0xE0 | code >> 12);
      folded += char(0x80 | (code >> 6 & 0x3F));
      folded += char(0x80 | (code & 0x3F));
    } else {
      folded += char(0xF0 | code >> 18);
      folded += char(0x80 | (code >> 12 & 0x3F));
      folded += char(0x80 | (code >> 6 & 0x3F));
      folded += char(0x80 | (code & 0x3F));
    }
    i += length;
  }
  return folded;
}

// ---- what is passed over -------------------------------------------------------------------

// The track's stem that a folder name `name` means when it differs only in letter case, leading
// zeros or an added ".ADX" ("theme" -> "THEME", "1" -> "01", "01.adx" -> "01"); nothing else.
std::optional<std::string> meantTrack(const std::string& name) {
  const auto key = [](std::string text) {
    text = asciiUpper(std::move(text));
    if (text.size() > 4 && text.compare(text.size() - 4, 4, ".ADX") == 0) text.resize(text.size() - 4);
    const std::size_t digits = text.find_first_not_of('0');
    return digits == std::string::npos ? std::string("0") : text.substr(digits);
  };
  const std::string wanted = key(name);
  for (const char* file : trackFileTable) {
    if (file != nullptr && key(stemOf(file)) == wanted) return stemOf(file);
  }
  return std::nullopt;
}

// "WAV" or "WAV or Ogg Vorbis": the kinds encode reads.
std::string kindNames() {
  std::string names;
  for (const SourceFormat& format : kSourceFormats)
    names += (names.empty() ? "" : " or ") + std::string(format.name);
  return names;
}

// The row of `kind` in the table of kinds encode reads.
const SourceFormat& formatOf(SourceKind kind) {
  for (const SourceFormat& format : kSourceFormats) {
    if (format.kind == kind) return format;
  }
  return kSourceFormats[0];  // not reached: every kind has its row
}

// The kind's word in the record.
std::string recordWordOf(SourceKind kind) { return formatOf(kind).word; }

// The kind a record's word names, with its article: "a WAV file", "an Ogg Vorbis file"; a word
// of no kind the tool reads (a record written by a later revision) as "a file of another kind".
std::string kindByWord(const std::string& word) {
  for (const SourceFormat& format : kSourceFormats) {
    if (word == format.word) {
      const bool vowel = std::string("AEIOU").find(format.name[0]) != std::string::npos;
      return std::string(vowel ? "an " : "a ") + format.name + " file";
    }
  }
  return "a file of another kind";
}

// Why a file of a track's folder named `name` that gives no song is named, or nothing: a kind
// that encode reads with its extension in another spelling, another sound file.
std::optional<std::string> unreadSoundReason(const std::string& name) {
  const std::string extension = asciiLower(extensionOf(name));
  for (const SourceFormat& format : kSourceFormats) {
    if (extension == format.extension) {
      return std::string("not converted; name it ") + format.extension + " or " +
             asciiUpper(format.extension);
    }
  }
  for (const char* other : kOtherSoundExtensions) {
    if (extension == other) return "not converted; save it as " + kindNames() + " first";
  }
  return std::nullopt;
}

// ---- file content --------------------------------------------------------------------------

// The content hash of the file at `path`, read in pieces; nothing on failure, with `error`.
std::optional<std::string> digestOf(const std::string& path, std::string& error) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen()) {
    error = "Could not read \"" + path + "\": " + input.reason;
    return std::nullopt;
  }
  ContentHash hash;
  std::vector<std::uint8_t> piece(kPieceSize);
  for (std::uint64_t position = 0;;) {
    std::size_t got = 0;
    if (const std::error_code reason = input.file.readAt(position, piece.data(), piece.size(), got)) {
      error = "Could not read \"" + path + "\": " + reason.message();
      return std::nullopt;
    }
    if (got == 0) break;
    hash.update(piece.data(), got);
    position += got;
  }
  return hashText(hash.value());
}

// ---- the record ----------------------------------------------------------------------------

struct SongRecord {
  std::string kind;
  FileContent source;
  std::string encoder;
  std::string track;
  FileContent adx;
};

bool isDigest(const std::string& text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A decimal number that fits in 63 bits, "-" before it where `negative` may be.
template <typename Number>
bool parseNumber(const std::string& text, bool negative, Number& value) {
  const bool minus = negative && !text.empty() && text[0] == '-';
  const std::string digits = text.substr(minus ? 1 : 0);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  std::uint64_t number = 0;
  for (const char digit : digits) {
    if (number > (std::uint64_t(INT64_MAX) - std::uint64_t(digit - '0')) / 10) return false;
    number = number * 10 + std::uint64_t(digit - '0');
  }
  value = minus ? Number(-std::int64_t(number)) : Number(number);
  return true;
}

// "SIZE HASH MODIFIED"
bool parseContent(const std::string& text, FileContent& content) {
  const std::size_t first = text.find(' ');
  const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
  if (second == std::string::npos) return false;
  content.digest = text.substr(first + 1, second - first - 1);
  return parseNumber(text.substr(0, first), false, content.stamp.size) && isDigest(content.digest) &&
         parseNumber(text.substr(second + 1), true, content.stamp.modified);
}

std::string contentText(const FileContent& content) {
  return std::to_string(content.stamp.size) + " " + content.digest + " " +
         std::to_string(content.stamp.modified);
}

// The record in `text`, or nothing when it is not one.
std::optional<SongRecord> parseRecord(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;  // every line ends in "\n"
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto field = [&](std::size_t line, const char* name, std::string& value) {
    const std::string prefix = std::string(name) + " ";
    if (lines[line].compare(0, prefix.size(), prefix) != 0) return false;
    value = lines[line].substr(prefix.size());
    return true;
  };
  SongRecord record;
  std::string source, adx;
  if (lines.size() != 5 || lines[0] != kRecordHeading || !field(1, "source", source) ||
      !field(2, "encoder", record.encoder) || !field(3, "track", record.track) || !field(4, "adx", adx)) {
    return std::nullopt;
  }
  const std::size_t space = source.find(' ');
  if (space == std::string::npos) return std::nullopt;
  record.kind = source.substr(0, space);
  if (!parseContent(source.substr(space + 1), record.source) || !parseContent(adx, record.adx))
    return std::nullopt;
  return record;
}

// ---- the scan ------------------------------------------------------------------------------

// What stands at `path`, or an error other than its absence.
struct Standing {
  FileKind kind = FileKind::missing;
  std::error_code error;  // set when the path cannot be queried (not for a missing one)
};

Standing standingOf(const std::string& path) {
  std::error_code error;
  const fs::file_status status = statusOf(pathFromUtf8(path), error);
  if (status.type() == fs::file_type::none) return {FileKind::other, error};
  return {kindOf(path), {}};
}

class FolderScan {
 public:
  FolderScan(const EncodingInputs& inputs, AddedSongs& result) : inputs_(inputs), result_(result) {}

  // The songs of the track folder `folder`, whose track's own file is `trackPath`.
  bool scan(const fs::path& folder, const std::string& trackPath);

 private:
  void judge(AddedSong& song);
  void judgeByDates(AddedSong& song, const std::string& adxName);
  bool checkNames(AddedSong& song);
  void checkLengths(AddedSong& song);
  const std::optional<std::string>& trackFormat(const std::string& trackPath);

  const EncodingInputs& inputs_;
  AddedSongs& result_;
  std::map<std::string, std::optional<std::string>> trackFormats_;  // by the track file's path
  // Of the folder being scanned, by their names as Windows compares them: its entries' names,
  // and the song (its place in result_.songs) whose ADX file has that name.
  std::map<std::string, std::vector<std::string>> entryNames_;
  std::map<std::string, std::size_t> adxNames_;
};

const std::optional<std::string>& FolderScan::trackFormat(const std::string& trackPath) {
  const auto found = trackFormats_.find(trackPath);
  if (found != trackFormats_.end()) return found->second;
  return trackFormats_[trackPath] = inputs_.trackFormat ? inputs_.trackFormat(trackPath) : std::nullopt;
}

bool FolderScan::scan(const fs::path& folder, const std::string& trackPath) {
  std::vector<fs::path> entries;
  if (!catalogueEntries(folder, entries, result_.failure)) return false;
  std::vector<std::string> names;
  entryNames_.clear();
  adxNames_.clear();
  for (const fs::path& entry : entries) {
    names.push_back(utf8(entry.filename()));
    entryNames_[windowsFolded(names.back())].push_back(names.back());
  }
  // A folder where a song's ADX file goes is that song's refusal, not a folder passed over.
  std::set<std::string> adxNames;
  for (const std::string& name : names) {
    if (const std::optional<SourceName> source = sourceNameOf(name)) adxNames.insert(source->adxName);
  }
  const std::string folderText = utf8(folder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = names[i];
    if (name[0] == '.') continue;
    const std::string path = folderText + "/" + name;
    const Standing standing = standingOf(path);
    if (standing.kind == FileKind::folder) {
      if (adxNames.count(name) == 0) {
        result_.passedOver.push_back(
            {path + "/", "not converted; folders inside a track's folder are not read"});
      }
      continue;
    }
    const std::optional<SourceName> source = sourceNameOf(name);
    if (!source) {
      if (const std::optional<std::string> reason = unreadSoundReason(name))
        result_.passedOver.push_back({path, *reason});
      continue;
    }
    AddedSong song;
    song.sourcePath = path;
    song.kind = source->kind;
    song.adxPath = folderText + "/" + source->adxName;
    song.trackPath = trackPath;
    if (standing.error) {
      song.problem = "it cannot be queried: " + standing.error.message();
    } else if (standing.kind != FileKind::regular) {
      song.problem = std::string("it is ") + describe(standing.kind) + ", not a file";
    } else if (checkNames(song)) {
      judge(song);
      if (song.problem.empty() && song.state != SongState::upToDate) checkLengths(song);
    }
    if (!song.problem.empty()) {
      song.state = SongState::toEncode;
      song.why.clear();
    }
    result_.songs.push_back(std::move(song));
  }
  return true;
}

// Two songs whose ADX names differ only in letter case would be encoded into one file on
// Windows, as would a song whose ADX name differs so from another file beside it.
bool FolderScan::checkNames(AddedSong& song) {
  const std::string adxName = fileNameOf(song.adxPath);
  const std::string folded = windowsFolded(adxName);
  const auto claimed = adxNames_.emplace(folded, result_.songs.size());
  if (!claimed.second) {
    const AddedSong& other = result_.songs[claimed.first->second];
    const std::string otherName = fileNameOf(other.adxPath);
    song.problem = "its ADX file " + adxName + " and " + otherName + ", that of " + other.sourcePath +
                   (otherName == adxName ? ", would be one file"
                                         : ", would be one file on Windows, which ignores letter case") +
                   "; rename one of them";
    return false;
  }
  for (const std::string& name : entryNames_[folded]) {
    if (name == adxName) continue;
    song.problem = "its ADX file " + adxName + " and the file " + name +
                   " beside it would be one file on Windows, which ignores letter case; rename one of them";
    return false;
  }
  return true;
}

void FolderScan::judge(AddedSong& song) {
  const std::string adxName = fileNameOf(song.adxPath);
  const std::string recordPath = recordPathOf(song.adxPath);
  for (const std::string* path : {static_cast<const std::string*>(&song.adxPath), &recordPath}) {
    const Standing standing = standingOf(*path);
    if (standing.error) {
      song.problem = "could not query " + *path + ": " + standing.error.message();
      return;
    }
    if (standing.kind != FileKind::regular && standing.kind != FileKind::missing) {
      song.problem =
          *path + " is " + describe(standing.kind) +
          (path == &recordPath ? ", where the record of its ADX file goes" : ", where its ADX file goes");
      return;
    }
  }
  if (kindOf(song.adxPath) == FileKind::missing) {
    song.state = SongState::toEncode;
    song.why = "has no " + adxName + " beside it";
    return;
  }
  std::optional<SongRecord> record;
  if (kindOf(recordPath) == FileKind::regular) {
    const InputFile input = openInputFile(recordPath);
    std::error_code error;
    std::vector<std::uint8_t> bytes;
    if (input.file.isOpen() && input.size <= kMaxRecordSize)
      bytes = readUpTo(input.file, 0, kMaxRecordSize, error);
    if (input.file.isOpen() && !error) record = parseRecord(std::string(bytes.begin(), bytes.end()));
    if (!record) {
      song.state = SongState::olderAdx;
      song.why = "has " + adxName + " beside it, whose record " + fileNameOf(recordPath) + " is damaged";
      return;
    }
  }
  if (!record) return judgeByDates(song, adxName);

  std::error_code error;
  const std::optional<FileStamp> adxStamp = stampOf(song.adxPath, error);
  if (!adxStamp) {
    song.problem = "could not query " + song.adxPath + ": " + error.message();
    return;
  }
  // The record speaks of this ADX file only if it was written with it; otherwise another tool or
  // an earlier run made the file, and the dates decide.
  bool sameAdx = *adxStamp == record->adx.stamp;
  if (!sameAdx && adxStamp->size == record->adx.stamp.size) {
    std::string reason;
    const std::optional<std::string> digest = digestOf(song.adxPath, reason);
    if (!digest) {
      song.problem = reason;
      return;
    }
    sameAdx = *digest == record->adx.digest;
  }
  if (!sameAdx) return judgeByDates(song, adxName);

  song.state = SongState::olderAdx;
  if (record->kind != recordWordOf(song.kind)) {
    song.why = "has " + adxName + " beside it, encoded from " + kindByWord(record->kind);
    return;
  }
  if (record->encoder != inputs_.encoderRevision) {
    song.why = "has " + adxName + " beside it, made by another revision of the encoder";
    return;
  }
  const std::optional<std::string>& format = trackFormat(song.trackPath);
  if (format && *format != record->track) {
    song.why = "has " + adxName + " beside it, encoded for another format of " + song.trackPath;
    return;
  }
  const std::optional<FileStamp> sourceStamp = stampOf(song.sourcePath, error);
  if (!sourceStamp) {
    song.problem = "it cannot be queried: " + error.message();
    return;
  }
  bool sameSource = *sourceStamp == record->source.stamp;
  if (!sameSource && sourceStamp->size == record->source.stamp.size) {
    std::string reason;
    const std::optional<std::string> digest = digestOf(song.sourcePath, reason);
    if (!digest) {
      song.problem = reason;
      return;
    }
    song.source = FileContent{*sourceStamp, *digest};
    sameSource = *digest == record->source.digest;
  }
  if (!sameSource) {
    song.why = "changed since " + adxName + " was encoded from it";
    return;
  }
  song.state = SongState::upToDate;
  song.why = adxName + " was encoded from it";
}

// Equal dates are not enough: a song saved within the time a file system's dates can tell
// apart from the ADX file would otherwise be taken as encoded.
void FolderScan::judgeByDates(AddedSong& song, const std::string& adxName) {
  std::error_code sourceError, adxError;
  const std::int64_t sourceTime = modificationTimeOf(pathFromUtf8(song.sourcePath), sourceError);
  const std::int64_t adxTime = modificationTimeOf(pathFromUtf8(song.adxPath), adxError);
  if (sourceError || adxError) {
    song.problem = "could not query " + (sourceError ? song.sourcePath : song.adxPath) + ": " +
                   (sourceError ? sourceError : adxError).message();
    return;
  }
  if (adxTime > sourceTime) {
    song.state = SongState::upToDate;
    song.why = adxName + " is newer";
    return;
  }
  song.state = SongState::olderAdx;
  song.why = (adxTime == sourceTime ? "is as new as " : "is newer than ") + adxName + " beside it";
}

// Every path that encoding the song creates, its temporary files' included, within what the
// system takes.
void FolderScan::checkLengths(AddedSong& song) {
  const std::string recordPath = recordPathOf(song.adxPath);
  const std::pair<std::string, const char*> created[] = {
      {song.adxPath, "its ADX file"},
      {temporaryPathFor(song.adxPath), "the temporary file of its ADX file"},
      {recordPath, "the record of its ADX file"},
      {temporaryPathFor(recordPath), "the temporary file of that record"},
  };
  for (const auto& [path, what] : created) {
    if (const std::optional<PathLengthExcess> excess = pathLengthExcess(path)) {
      song.problem =
          formatText("%s would have a %s %zu %s long; the system takes at most %zu", what,
                     excess->ofName ? "name" : "path", excess->length, excess->unit, excess->limit);
      return;
    }
  }
}

}  // namespace

const char* sourceKindName(SourceKind kind) { return formatOf(kind).name; }

std::optional<SourceName> sourceNameOf(const std::string& fileName) {
  const std::string extension = extensionOf(fileName);
  for (const SourceFormat& format : kSourceFormats) {
    if (extension == format.extension) return SourceName{format.kind, stemOf(fileName) + kAdxLower};
    if (extension == asciiUpper(format.extension))
      return SourceName{format.kind, stemOf(fileName) + asciiUpper(kAdxLower)};
  }
  return std::nullopt;
}

std::optional<FileStamp> stampOf(const std::string& path, std::error_code& error) {
  const fs::path where = pathFromUtf8(path);
  FileStamp stamp;
  stamp.size = fileSizeOf(where, error);
  if (!error) stamp.modified = modificationTimeOf(where, error);
  if (error) return std::nullopt;
  return stamp;
}

AddedSongs findAddedSongs(const std::string& originalFolder, const std::string& additionalFolder,
                          const EncodingInputs& inputs) {
  AddedSongs result;
  const fs::path root = pathFromUtf8(additionalFolder);
  fs::file_status status;
  if (!queryStatus(root, status, result.failure)) return result;
  if (!fs::is_directory(status)) {
    result.failure = kMissingAdditionalPath;
    return result;
  }
  std::vector<fs::path> entries;
  if (!catalogueEntries(root, entries, result.failure)) return result;
  FolderScan songs(inputs, result);
  for (const fs::path& entry : entries) {
    const std::string name = utf8(entry.filename());
    if (name[0] == '.') continue;
    const std::string path = additionalFolder + "/" + name;
    const Standing standing = standingOf(path);
    const std::string trackName = name + asciiUpper(kAdxLower);
    if (isTrackFile(trackName)) {
      if (standing.kind == FileKind::folder) {
        if (!songs.scan(pathFromUtf8(path), originalFolder + "/" + trackName)) return result;
      } else {
        result.passedOver.push_back(
            {path, std::string("not converted; it is ") + describe(standing.kind) + ", not a folder"});
      }
    } else if (standing.kind == FileKind::folder) {
      std::string why = "not converted; no track is named " + name;
      if (const std::optional<std::string> meant = meantTrack(name)) why += "; did you mean " + *meant + "?";
      result.passedOver.push_back({path + "/", why});
    } else if (sourceNameOf(name) || unreadSoundReason(name)) {
      result.passedOver.push_back({path, "not converted; a song goes in the folder of its track (" +
                                             additionalFolder + "/01/ for 01.ADX)"});
    }
  }
  return result;
}

std::optional<FileContent> currentContent(const AddedSong& song, std::string& error) {
  std::error_code reason;
  const std::optional<FileStamp> stamp = stampOf(song.sourcePath, reason);
  if (!stamp) {
    error = "Could not read \"" + song.sourcePath + "\": " + reason.message();
    return std::nullopt;
  }
  if (song.source && song.source->stamp == *stamp) return song.source;
  const std::optional<std::string> digest = digestOf(song.sourcePath, error);
  if (!digest) return std::nullopt;
  return FileContent{*stamp, *digest};
}

bool writeSongRecord(const AddedSong& song, const FileContent& source, const std::string& encoderRevision,
                     const std::string& trackFormat, std::string& error) {
  std::error_code reason;
  const std::optional<FileStamp> adxStamp = stampOf(song.adxPath, reason);
  if (!adxStamp) {
    error = "Could not read \"" + song.adxPath + "\": " + reason.message();
    return false;
  }
  const std::optional<std::string> adxDigest = digestOf(song.adxPath, error);
  if (!adxDigest) return false;
  const std::string text = std::string(kRecordHeading) + "\n" + "source " + recordWordOf(song.kind) + " " +
                           contentText(source) + "\n" + "encoder " + encoderRevision + "\n" + "track " +
                           trackFormat + "\n" + "adx " + contentText(FileContent{*adxStamp, *adxDigest}) +
                           "\n";
  return replaceFileContents(recordPathOf(song.adxPath), std::vector<std::uint8_t>(text.begin(), text.end()),
                             error);
}

}  // namespace bgm::tracks
