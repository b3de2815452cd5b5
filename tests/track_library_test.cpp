/*
 * Builds small folder trees in temporary directories and checks the catalogue that TrackLibrary
 * makes of them. Each test fills a folder, makes it the current one and constructs the library
 * last, because the library is given relative paths and must find the files already in place.
 * Results come back as relative paths too, and the helpers flatten them into strings, so one
 * comparison covers content, order and the absence of extras.
 */
#include "tracks/track_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"
#include "track_fixture.h"

namespace bgm::tracks {
namespace {

using test::putExampleCatalogue;
using test::putFile;
using test::ScopedCurrentDir;
using test::TempDir;

// Index 0 is the track's own file from original/ and added songs follow from 1, so a track without
// added songs still gives one name.
std::vector<std::string> songNames(const Track& track) {
  std::vector<std::string> names;
  for (std::size_t j = 0; j < track.songCount(); ++j) names.push_back(track.songPath(j).string());
  return names;
}

// Each Track's songs, for comparing a whole catalogue at once.
std::vector<std::vector<std::string>> catalogue(const TrackLibrary& library) {
  std::vector<std::vector<std::string>> tracks;
  for (const Track& track : library.tracks()) tracks.push_back(songNames(track));
  return tracks;
}

// The notes of the scan, one line each: "not a folder: PATH" or "skipped: PATH".
std::vector<std::string> notes(const TrackLibrary& library) {
  std::vector<std::string> lines;
  for (const CatalogueNote& note : library.notes()) {
    lines.push_back((note.kind == CatalogueNote::kNotAFolder ? "not a folder: " : "skipped: ") + note.path);
  }
  return lines;
}

TEST(TrackLibrary, ListsTheWorkedExample) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  EXPECT_TRUE(notes(library).empty());
  EXPECT_TRUE(library.ok()) << library.failure();
  EXPECT_EQ(catalogue(library),
            (std::vector<std::vector<std::string>>{
                {"original/01.ADX", "additional/01/a.adx", "additional/01/b.ADX"}, {"original/19.ADX"}}));
  EXPECT_EQ(library.tracks()[0].name(), "01.ADX");
}

TEST(TrackLibrary, ClassifiesEntriesAndTakesThemInByteOrder) {
  TempDir dir;
  // 01.ADX beside 01.adx, and b.adx beside B.adx, need a case-sensitive file system; elsewhere
  // each pair would be one file.
  for (const char* relative : {
           "original/THEME.ADX",
           "original/19.ADX",
           "original/01.ADX",
           "original/01.adx",         // lower case: not a track file
           "original/sub/inner.ADX",  // a sub-folder is a non-track entry
           "original/26.ADX.bak",
           "additional/01/b.adx",
           "additional/01/a.ADX",
           "additional/01/B.adx",
           "additional/01/c.Adx",
           "additional/01/d.wav",
           "additional/01/e.adx.old",
           "additional/01/noextension",
           "additional/01.ADX/z.adx",  // named after the file, not its stem: not looked at
           "additional/19/only.adx",
       }) {
    putFile(dir.path(), relative);
  }
  putFile(dir.path(), "additional/THEME", "a file where a folder belongs");
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  // With this as the one note, c.Adx, d.wav, e.adx.old and noextension must be dropped silently.
  // The extension counts as .adx or .ADX, but not in mixed case.
  EXPECT_EQ(notes(library), std::vector<std::string>{"not a folder: additional/THEME"});
  EXPECT_TRUE(library.ok());

  ASSERT_EQ(library.tracks().size(), 3u);
  // Byte order: upper case before lower case, digits before letters.
  EXPECT_EQ(songNames(library.tracks()[0]),
            (std::vector<std::string>{"original/01.ADX", "additional/01/B.adx", "additional/01/a.ADX",
                                      "additional/01/b.adx"}));
  EXPECT_EQ(songNames(library.tracks()[1]),
            (std::vector<std::string>{"original/19.ADX", "additional/19/only.adx"}));
  // The plain file at additional/THEME costs this track only its added songs: it is still listed
  // with its own file.
  EXPECT_EQ(songNames(library.tracks()[2]), (std::vector<std::string>{"original/THEME.ADX"}));
  std::vector<std::string> others;
  for (const auto& path : library.nonTrackFiles()) others.push_back(path.string());
  // The scan does not descend into original/sub: the folder is listed as one entry and inner.ADX
  // appears nowhere.
  EXPECT_EQ(others, (std::vector<std::string>{"original/01.adx", "original/26.ADX.bak", "original/sub"}));
}

TEST(TrackLibrary, FindTrackGivesTheTrackThatServesAnId) {
  TempDir dir;
  putExampleCatalogue(dir.path());
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  const Track* first = library.findTrack(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "01.ADX");
  // IDs 0 and 1 share 01.ADX. Comparing pointers asks for the very same Track, not just one with
  // an equal name.
  EXPECT_EQ(library.findTrack(1), first);
  EXPECT_EQ(library.findTrack(19)->name(), "19.ADX");
  EXPECT_EQ(library.findTrack(3), nullptr);  // no file for this ID
  EXPECT_EQ(library.findTrack(2), nullptr);  // its file is not in original/
  EXPECT_EQ(library.findTrack(115), nullptr);
}

// With both folders missing, as in the first case, the message names original. A plain file under
// either name counts as a missing folder and fails the scan, whereas a file in place of a single
// track's folder only leaves a note.
TEST(TrackLibrary, MissingFoldersStopTheCatalogue) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", {}, "Missing original path!"},
      {"no original", {"additional/01/a.adx"}, "Missing original path!"},
      {"original is a file", {"original", "additional/01/a.adx"}, "Missing original path!"},
      {"no additional", {"original/01.ADX", "original/X"}, "Missing additional path!"},
      {"additional is a file", {"original/01.ADX", "additional"}, "Missing additional path!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* relative : c.files) putFile(dir.path(), relative);
    ScopedCurrentDir cd(dir.path());
    const TrackLibrary library("original", "additional", "out");
    EXPECT_EQ(library.failure(), c.message);
    EXPECT_FALSE(library.ok());
    EXPECT_TRUE(library.tracks().empty());
    // In the "no additional" case original/ holds 01.ADX and X, a candidate for each list, yet
    // both lists stay empty: a failed scan leaves no partial catalogue.
    EXPECT_TRUE(library.nonTrackFiles().empty());
  }
}

TEST(TrackLibrary, EmptyOriginalFolderListsNoTracks) {
  TempDir dir;
  test::makeDirs(dir / "original");
  // This folder has no matching file in original/, so it must give neither a track nor a note.
  test::makeDirs(dir / "additional/01");
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  EXPECT_TRUE(library.ok());
  EXPECT_TRUE(notes(library).empty());
  EXPECT_TRUE(library.tracks().empty());
  EXPECT_TRUE(library.nonTrackFiles().empty());
}

TEST(TrackLibrary, TakesAtMost26AddedSongsPerTrack) {
  TempDir dir;
  putFile(dir.path(), "original/01.ADX");
  putFile(dir.path(), "original/19.ADX");
  // 28 songs s00 ... s27; the first 26 in byte order are taken.
  for (int i = 0; i < 28; ++i) {
    // Two digits keep byte order equal to number order: i = 7 gives s07 and i = 27 gives s27.
    // Without the zero, s10 would sort before s2 and other songs would be skipped.
    putFile(dir.path(), std::string("additional/01/s") + char('0' + i / 10) + char('0' + i % 10) + ".adx");
  }
  putFile(dir.path(), "additional/19/one.adx");
  ScopedCurrentDir cd(dir.path());
  const TrackLibrary library("original", "additional", "out");
  EXPECT_EQ(notes(library),
            (std::vector<std::string>{"skipped: additional/01/s26.adx", "skipped: additional/01/s27.adx"}));
  ASSERT_EQ(library.tracks().size(), 2u);
  const Track& track = library.tracks()[0];
  // 27 is the track's own file plus 26 added songs, which puts s25 at index 26.
  ASSERT_EQ(track.songCount(), 27u);
  EXPECT_EQ(track.songPath(1).string(), "additional/01/s00.adx");
  EXPECT_EQ(track.songPath(26).string(), "additional/01/s25.adx");
  EXPECT_EQ(library.tracks()[1].songCount(), 2u);  // the limit is per track
}

TEST(TrackLibrary, FileSystemErrorsAreReportedAndMarkTheScanFailed) {
  struct Case {
    const char* name;
    const char* loop;  // made a symbolic link to itself, which no status query gets through
    const char* message;
  };
  const Case cases[] = {
      {"original", "original", "Could not query \"original\": Too many levels of symbolic links"},
      {"additional", "additional", "Could not query \"additional\": Too many levels of symbolic links"},
      {"added-song folder", "additional/01",
       "Could not query \"additional/01\": Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putExampleCatalogue(dir.path());
    // The old entry has to go first, since ln -s would otherwise put the link inside an existing
    // folder. A link's target is resolved from the folder that holds the link, so additional/01
    // must point to plain 01; the target additional/01 would lead to additional/additional/01 and
    // make no loop.
    test::runShell(std::string("rm -rf ") + c.loop + " && ln -s " +
                       std::filesystem::path(c.loop).filename().string() + " " + c.loop,
                   dir.path());
    ScopedCurrentDir cd(dir.path());
    const TrackLibrary library("original", "additional", "out");
    EXPECT_EQ(library.failure(), c.message);
    EXPECT_FALSE(library.ok());
    // In the last case only the added songs of 01.ADX are out of reach, yet 19.ADX is not listed
    // either.
    EXPECT_TRUE(library.tracks().empty());
  }
}

}  // namespace
}  // namespace bgm::tracks
