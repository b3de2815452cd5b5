#pragma once

// The added-song folders as encode and verify read them: which sound file of additional/<stem>/
// gives which ADX file, whether that file is up to date, and what is passed over and why.
//
// Whether an ADX file is up to date is decided by a record beside it, written when the song is
// encoded: ".NAME.bgmpatcher-record" for the ADX file NAME (a dot-file, which the catalogue
// passes over like every name not ending in .adx or .ADX). It holds the song's size and content
// hash, the encoder's revision, the format of the track's own file, and the ADX file's size and
// content hash, each file also with its modification time, by which an unchanged file is known
// without reading it. A song is up to date when its record names the ADX file beside it and the
// song, the encoder and the track's format as they are now. Without a record (an ADX file made
// before records were kept, or by another tool) the dates decide: the ADX file must be newer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace bgm::tracks {

// The kinds of sound file that encode reads, each through a reader of its own.
enum class SourceKind { wav, ogg };
// The kind as messages name it: "WAV", "Ogg Vorbis".
const char* sourceKindName(SourceKind kind);

// A sound file that encode reads, by its name: its kind and the name of its ADX file beside it.
// Nothing for any other name. The extensions count in exactly the spellings of the table in
// added_songs.cpp: "x.wav" gives "x.adx", "X.WAV" gives "X.ADX", "x.ogg" gives "x.adx", "X.OGG"
// gives "X.ADX", "x.Wav" nothing.
struct SourceName {
  SourceKind kind;
  std::string adxName;
};
std::optional<SourceName> sourceNameOf(const std::string& fileName);

// Where a song stands.
enum class SongState {
  toEncode,  // no ADX file beside it
  upToDate,  // its ADX file was made from it as it is now
  olderAdx,  // an ADX file is there, but not made from the song as it is now: encode replaces it
};

// When a file was last written and how long it is: a file whose stamp is unchanged is taken to
// hold the same bytes.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's unit (modificationTimeOf)
  bool operator==(const FileStamp& other) const { return size == other.size && modified == other.modified; }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A file's content: its stamp and the content hash of its bytes (io/content_hash.h, as hashText
// writes it).
struct FileContent {
  FileStamp stamp;
  std::string digest;
};

struct AddedSong {
  std::string sourcePath;  // "additional/01/x.wav"
  SourceKind kind = SourceKind::wav;
  std::string adxPath;    // "additional/01/x.adx"
  std::string trackPath;  // "original/01.ADX": the track's own file, whose format the ADX takes
  SongState state = SongState::toEncode;
  // For upToDate, the reason as encode shows it in brackets: "x.adx was encoded from it" or
  // "x.adx is newer". For the others, what follows the song's path in verify's line: "has no
  // x.adx beside it", "is newer than x.adx beside it", "changed since x.adx was encoded from it".
  std::string why;
  // Why encode could not write this song's files, or empty: a song that is not a regular file,
  // something else where its ADX file or record goes, two ADX names that Windows takes as one,
  // a path longer than the system takes. The state is then toEncode, and why empty.
  std::string problem;
  // The song's content, when judging it took reading it: encode records it unless the song has
  // changed since.
  std::optional<FileContent> source;
};

// A file or folder of additional/ that gives no song, and why: "additional/theme/" with
// "not converted; no track is named theme; did you mean THEME?".
struct PassedOver {
  std::string path;  // a folder's ends in "/"
  std::string why;
};

// What besides the song decides the bytes of its ADX file: the encoder's revision (any text,
// changed whenever the encoder writes other bytes), and the format of the track's own file as
// one line of text, which `trackFormat` gives for the file's path (nothing when it cannot read
// it: the format is then not compared).
struct EncodingInputs {
  std::string encoderRevision;
  std::function<std::optional<std::string>(const std::string& trackPath)> trackFormat;
};

struct AddedSongs {
  // Every sound file of the track folders, in the order of the folders' and files' names (the
  // bytes of their UTF-8).
  std::vector<AddedSong> songs;
  // In the order met.
  std::vector<PassedOver> passedOver;
  // One line when additional/ cannot be read (songs and passedOver are then incomplete):
  //   Missing additional path!   (no such folder)
  //   Could not query "PATH": REASON     Could not read folder "PATH": REASON
  std::string failure;
};

// The songs of the track folders of `additionalFolder` (additional/<stem>/ for a track file
// <stem>.ADX of the table, whose own file is `originalFolder`/<stem>.ADX), each with its state,
// and every file or folder passed over that might have been meant as a song: a folder that names
// no track (with the track whose name differs only in letter case or leading zeros), a sound
// file directly in additional/ or not in a kind encode reads, a sub-folder of a track's folder.
// Names that begin with a dot (the records among them) and the tool's temporary files are
// passed over in silence. Reads every song whose stamp differs from its record's.
AddedSongs findAddedSongs(const std::string& originalFolder, const std::string& additionalFolder,
                          const EncodingInputs& inputs);

// The song's content as it is now, read only when its stamp differs from what `song.source`
// holds. Nothing on failure, with `error`: Could not read "PATH": REASON
std::optional<FileContent> currentContent(const AddedSong& song, std::string& error);

// Writes the record of the song's ADX file, just encoded from `source` (the song's content when
// encoding began) for the track format `trackFormat`, through a temporary file. False on
// failure, with a one-line `error` that names the file.
bool writeSongRecord(const AddedSong& song, const FileContent& source, const std::string& encoderRevision,
                     const std::string& trackFormat, std::string& error);

// The stamp of the file at `path`; nothing on failure, with the reason in `error`.
std::optional<FileStamp> stampOf(const std::string& path, std::error_code& error);

}  // namespace bgm::tracks
