/*
 * Runs the tool's build command on small folder trees in a temporary directory and checks what it
 * prints, how it exits and what it leaves on disk. Each test lays out its input with
 * putSmallBuild, may alter it further, and passes the typed answers as one string. Expected
 * transcripts are joined from the constants here and exampleTableLines, in the tool's own order:
 * explanation, listing, two tables, then the copies into out/. Because of that order, the last
 * lines of a failed run tell how far it got and what must still be untouched.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support.h"
#include "track_fixture.h"

namespace bgm::test {
namespace {

// The text ends without a newline, being a prompt. The line breaks after it are expected
// separately: one before a missing-folder message, two before the listing.
const char kExplanation[] =
    "Export the entirety of BGM.CVM into ./original/\n"
    "Place any songs you wish to add in ./additional/ORIGINALFILENAME/ \n"
    "    (filename doesn't matter, songs above 99 will probably break)\n"
    "The original and additional folders will be merged in ./out/ \n"
    "    (new files will be renamed appropriately)\n"
    "Part of the source code patch will be generated in ./patch/ \n"
    "Enter Y to continue ";
// Asked when out/ already exists, after both tables are written; a first build does not show it.
const char kQuestion[] =
    "Warning - folder \"out\" already exists. Files within may be overwritten. Ok, Y/N? ";
// Printed after a declined overwrite too, so this line alone does not prove that out/ was filled.
const char kComplete[] =
    "Build complete. Use the ./out/ directory to make BGM.CVM next (create ISO, then use makecvm).\n";
// When the overwrite question is declined, `Aborting.` stands in place of these two lines.
const char kCopies[] = "   Copying non-track files...done\n   Copying and naming track files...done\n";

// Printed once per lookup rather than once per ID, so a run repeats the line for the same ID.
std::string notFound(int id) {
  return "Track for ID " + std::to_string(id) + " not found! Is your 'original' folder correct?\n";
}

// The sizes are compared first because the subtraction would wrap round for a text shorter than
// `end`.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Sorting by byte value gives the same order under any locale: `./01.ADX` comes before
// `./01A.ADX`, and `./X` before `./sub`.
std::string listFolder(const std::string& folder) {
  return runShell("find . -mindepth 1 | LC_ALL=C sort", folder).out;
}

// The example catalogue with a non-track file and a non-track sub-folder.
void putSmallBuild(const std::string& root) {
  putExampleCatalogue(root);
  putFile(root, "original/X");
  putFile(root, "original/sub/inner.bin");
}

// What the two table writers print for the example catalogue, whose only track files are 01.ADX
// (IDs 0 and 1) and 19.ADX (ID 19): every other ID with a file is missing.
std::string exampleTableLines() {
  // IDs without a file name of their own: they get a NULL row in the lookup table but no not-found
  // line in either table.
  const std::set<int> noFile = {3, 7, 9, 11, 13, 15, 17};
  auto missing = [&](int id) { return !noFile.count(id) && id != 0 && id != 1 && id != 19; };
  std::string text = "Writing song name table to patch/songnametable.asm...";
  // Of the 116 IDs, 7 have no file and 3 are found, which leaves 106 lines. The first of them
  // continues the line that ends in `...`.
  for (int id = 0; id < 116; ++id) {
    if (missing(id)) text += notFound(id);
  }
  text += "done\nWriting track lookup table to patch/tracklookuptable.asm...";
  for (int id = 0; id < 116; ++id) {
    if (id == 0) {
      // Addresses rise by 0x18 from one found ID to the next: 9ace10, 9ace28, 9ace40. IDs 0 and 1
      // share a file yet have an address each.
      text += "Writing track 01.ADX (9ace10)\n";
    } else if (id == 1) {
      text += "Writing track 01.ADX (9ace28)\n";
    } else if (id == 19) {
      // The address of ID 19 looks up IDs 0 to 18 again.
      for (int lower = 0; lower < 19; ++lower) {
        // Adds ten lines, for IDs 2, 4, 5, 6, 8, 10, 12, 14, 16 and 18, all of which were already
        // reported in their own rows.
        if (missing(lower)) text += notFound(lower);
      }
      text += "Writing track 19.ADX (9ace40)\n";
    } else {
      // A missing ID such as 2 prints two lines here, while ID 3, which has no file, prints just
      // the NULL one.
      if (missing(id)) text += notFound(id);
      text += "Writing NULL track\n";
    }
  }
  return text + "done\n";
}

// The count covers the `-` lines, which are tracks; added songs are the `+` lines under their
// track and are not counted.
const char kExampleListing[] = "Track count: 2\n-01.ADX\n   +a.adx\n   +b.ADX\n-19.ADX\n------------------\n";

TEST(BuildCommand, SmallBuildTranscriptAndOutput) {
  TempDir dir;
  putSmallBuild(dir.path());
  // There is no out/ yet, so the overwrite question is not asked and one answer is enough.
  const RunResult run = runTool({"build"}, dir.path(), "Y\n");
  EXPECT_EQ(run.out, std::string(kBanner) + kExplanation + "\n\n" + kExampleListing + exampleTableLines() +
                         "Building final directory in \"out\"...\n" + kCopies + kComplete);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");

  // Added songs take their track's number and a letter, with the extension in capitals: a.adx
  // becomes 01A.ADX and b.ADX becomes 01B.ADX. X and sub keep their names.
  EXPECT_EQ(listFolder(dir / "out"),
            "./01.ADX\n./01A.ADX\n./01B.ADX\n./19.ADX\n./X\n./sub\n./sub/inner.bin\n");
  for (const char* same :
       {"original/01.ADX out/01.ADX", "additional/01/a.adx out/01A.ADX", "additional/01/b.ADX out/01B.ADX",
        "original/19.ADX out/19.ADX", "original/X out/X"}) {
    EXPECT_EQ(runShell(std::string("cmp ") + same, dir.path()).exitCode, 0) << same;
  }
  EXPECT_EQ(runShell("diff -r original/sub out/sub", dir.path()).exitCode, 0);
  // The tables are checked by size alone here. 1392 bytes come to 12 for each of the 116 IDs.
  EXPECT_EQ(readBytes(dir / "patch/songnametable.asm").size(), 56u);
  EXPECT_EQ(readBytes(dir / "patch/tracklookuptable.asm").size(), 1392u);
}

// The overwrite question takes the line after the confirmation's line, and only its first
// character counts. Input is given whole; a run that declines still writes the tables.
TEST(BuildCommand, OverwriteQuestionAnswers) {
  struct Case {
    const char* name;
    const char* args;  // "build" as argument, or "" to type it at the usage prompt
    const char* input;
    bool copies;
  };
  // In `Yyes` the Y confirms and the rest of that line is thrown away, so the answer is the `n`
  // below it; `Yy` leaves no answer at all, which declines. Blank characters are skipped before
  // the confirmation but not before the answer, so ` y` declines. At the usage prompt, `build Y`
  // holds both the command and the confirmation, and the answer is again on the next line.
  const Case cases[] = {
      {"Y", "build", "Y\nY\n", true},
      {"y", "build", "Y\ny\n", true},
      {"yes", "build", "n\nyes\n", true},  // any confirmation continues
      {"y without newline", "build", "Y\ny", true},
      {"n", "build", "Y\nn\n", false},
      {"N", "build", "Y\nN\n", false},
      {"empty line", "build", "Y\n\ny\n", false},
      {"line beginning with a blank", "build", "Y\n y\n", false},
      {"end of input", "build", "Y\n", false},
      {"nothing typed at all", "build", "", false},
      {"rest of the confirmation line is not the answer", "build", "Yyes\nn\n", false},
      {"rest of the confirmation line at end of input", "build", "Yy", false},
      {"blank lines before the confirmation", "build", "\n \n\tY\ny\n", true},
      {"typed at the usage prompt, answered ahead", "", "build Y\ny\n", true},
      {"typed at the usage prompt, declined", "", "build Y\nn\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putSmallBuild(dir.path());
    // out/ must exist for the question to be asked. 01.ADX shares its name with a track and shows
    // whether files are overwritten; keep.me matches nothing in the build and shows that out/ is
    // not emptied first.
    putFile(dir.path(), "out/01.ADX", "stale");
    putFile(dir.path(), "out/keep.me", "untouched");
    const std::vector<std::string> args =
        *c.args ? std::vector<std::string>{c.args} : std::vector<std::string>{};
    const RunResult run = runTool(args, dir.path(), c.input);
    // The usage text is expected just for the runs that type the command instead of passing it.
    const std::string head = std::string(kBanner) + (*c.args ? "" : kUsage) + kExplanation + "\n\n" +
                             kExampleListing + exampleTableLines() +
                             "Building final directory in \"out\"...\n" + kQuestion;
    EXPECT_EQ(run.out, head + (c.copies ? kCopies : "Aborting.\n") + kComplete);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readText(dir / "out/keep.me"), "untouched");
    // The catalogue's files hold their own path as text, so the content of a copy tells which file
    // it came from.
    EXPECT_EQ(readText(dir / "out/01.ADX"), c.copies ? "original/01.ADX" : "stale");
    EXPECT_EQ(fileExists(dir / "out/01A.ADX"), c.copies);
    // Holds for declined runs as well, since both tables are written before the question.
    EXPECT_EQ(readBytes(dir / "patch/tracklookuptable.asm").size(), 1392u);
  }
}

// Every name, kind, size and modification time below `folder`, links not followed.
std::string treeState(const std::string& folder) {
  // The listing includes `.` and the sub-folders with their times, so even a file that was created
  // and removed again shows up as a changed folder. Content is not read: a rewrite is noticed by
  // its size or time.
  return runShell("find . -printf '%p %y %s %T@\\n' | LC_ALL=C sort", folder).out;
}

// Inputs that can only give a broken build are refused with one line and exit code 1 before
// anything is written: the earlier tables and out/ stay exactly as they were.
TEST(BuildCommand, RefusesBeforeWritingAnything) {
  struct Case {
    const char* name;
    const char* setUp;
    const char* ending;
  };
  // The start of each ending pins the moment of refusal. `Enter Y to continue` means nothing but
  // the prompt came before; the dashes close the listing, so the refusal falls between cataloguing
  // and the first table. Link targets are relative to the folder that holds the link, hence
  // `../out` from original/ but `../../out` from additional/01/.
  const Case cases[] = {
      {"no original folder", "rm -r original", "Enter Y to continue \nMissing original path!\n"},
      {"no additional folder", "rm -r additional", "Enter Y to continue \nMissing additional path!\n"},
      {"a folder named like a track", "mkdir original/50.ADX",
       "Enter Y to continue \nCould not catalogue \"original/50.ADX\": it is a folder, not a file\n"},
      {"a folder named like a song", "mkdir additional/01/zz.adx",
       "\nCould not catalogue \"additional/01/zz.adx\": it is a folder, not a file\n"},
      {"a FIFO named like a song", "mkfifo additional/01/zz.adx",
       "\nCould not catalogue \"additional/01/zz.adx\": it is a FIFO, not a file\n"},
      {"a dangling link named like a song", "ln -s nowhere additional/01/zz.adx",
       "\nCould not catalogue \"additional/01/zz.adx\": it is a link that leads nowhere, not a file\n"},
      {"a link in original/ to out/", "ln -s ../out original/OUTLINK",
       "------------------\nCould not copy \"original/OUTLINK\": it leads into the output folder \"out\"\n"},
      {"a song that links into out/", "ln -s ../../out/keep.me additional/01/c.adx",
       "------------------\nCould not copy \"additional/01/c.adx\": it leads into the output folder "
       "\"out\"\n"},
      {"out/ a link to original/", "rm -r out && ln -s original out",
       "------------------\nCould not build into \"out\": it is, or lies inside, the folder \"original\"\n"},
      {"out/ a link into additional/", "rm -r out && ln -s additional/01 out",
       "------------------\nCould not build into \"out\": it is, or lies inside, the folder "
       "\"additional\"\n"},
      {"a FIFO among the non-track entries", "mkfifo original/sub/pipe",
       "------------------\nCould not copy \"original/sub/pipe\": it is a FIFO, not a file or folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putSmallBuild(dir.path());
    putFile(dir.path(), "patch/songnametable.asm", "earlier names");
    putFile(dir.path(), "patch/tracklookuptable.asm", "earlier lookup");
    putFile(dir.path(), "out/keep.me", "untouched");
    // A failed set-up has to stop the test, or an ordinary build would be judged against a
    // refusal.
    ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    // Taken after the set-up, so that the comparison covers the tool's changes and not the test's
    // own.
    const std::string before = treeState(dir.path());
    // Both questions are answered with yes, so a run that wrongly went on would really copy and
    // alter the tree.
    const RunResult run = runTool({"build"}, dir.path(), "Y\ny\n");
    EXPECT_TRUE(endsWith(run.out, c.ending))
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(treeState(dir.path()), before);
  }
}

// Temporary files that an interrupted run left beside the outputs are removed by the next run.
TEST(BuildCommand, RemovesTemporaryFilesAnEarlierRunLeft) {
  TempDir dir;
  putSmallBuild(dir.path());
  // A temporary name is a dot, the final name and `.bgmpatcher-tmp`. This build makes no 01C.ADX,
  // so that leftover can't vanish by being reused and must be found by its name pattern.
  for (const char* stale :
       {"out/.01C.ADX.bgmpatcher-tmp", "out/sub/.inner.bin.bgmpatcher-tmp",
        "patch/.songnametable.asm.bgmpatcher-tmp", "patch/.tracklookuptable.asm.bgmpatcher-tmp"}) {
    putFile(dir.path(), stale, "partial");
  }
  // Hidden, but without the suffix: a leading dot alone must not get a file removed.
  putFile(dir.path(), "out/.hidden", "not ours, kept");
  const RunResult run = runTool({"build"}, dir.path(), "Y\ny\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(runShell("find . -name '*.bgmpatcher-tmp'", dir.path()).out, "");
  EXPECT_EQ(readText(dir / "out/.hidden"), "not ours, kept");
  EXPECT_EQ(readText(dir / "out/01A.ADX"), "additional/01/a.adx");
}

// The tool's own temporary files, which a killed extract or build can leave anywhere in
// original/ or additional/, are never catalogued, never a song and never copied into out/ (so
// never into the rebuilt archive), in any letter case and at any depth.
TEST(BuildCommand, PassesOverTemporaryFilesInTheFoldersItBuildsFrom) {
  TempDir dir;
  putSmallBuild(dir.path());
  // If it were taken for a song, .c.adx would add a `+` line and a third added file for track 01;
  // the two in original/ would show up as extra entries in out/.
  for (const char* left : {"original/.BIG.ADX.bgmpatcher-tmp", "original/.19.ADX.BGMPATCHER-TMP",
                           "original/sub/.deep.bin.bgmpatcher-tmp", "additional/01/.c.adx.bgmpatcher-tmp"}) {
    putFile(dir.path(), left, "partial");
  }
  const RunResult run = runTool({"build"}, dir.path(), "Y\n");
  // The same transcript as for a build without leftovers, so they are passed over without a
  // message.
  EXPECT_EQ(run.out, std::string(kBanner) + kExplanation + "\n\n" + kExampleListing + exampleTableLines() +
                         "Building final directory in \"out\"...\n" + kCopies + kComplete);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(listFolder(dir / "out"),
            "./01.ADX\n./01A.ADX\n./01B.ADX\n./19.ADX\n./X\n./sub\n./sub/inner.bin\n");
}

// File-system trouble ends the build with one line naming the path and the reason, exit code 1;
// a table that cannot be written stops the build before out/ is touched.
TEST(BuildCommand, FileSystemErrorsStopTheBuild) {
  struct Case {
    const char* name;
    const char* setUp;
    const char* ending;
  };
  // The cases fail at successive stages. With its name taken by a folder, a table fails when it is
  // put in place, after its last row: the name table's ending follows a not-found line, the lookup
  // table's follows the NULL row of ID 115. `ln -s 19 additional/19` makes a link to itself, which
  // fails while cataloguing, before any table.
  const Case cases[] = {
      {"a file named patch", "touch patch",
       "------------------\nCould not create folder \"patch/\": File exists\n"},
      {"the song name table's name taken by a folder", "mkdir -p patch/songnametable.asm",
       "folder correct?\nCould not replace \"patch/songnametable.asm\": Is a directory\n"},
      {"the lookup table's name taken by a folder", "mkdir -p patch/tracklookuptable.asm/x",
       "Writing NULL track\nCould not replace \"patch/tracklookuptable.asm\": Is a directory\n"},
      {"a file named out", "touch out",
       "Building final directory in \"out\"...\nCould not create folder \"out\": File exists\n"},
      {"an added-song folder that cannot be read", "ln -s 19 additional/19",
       "Enter Y to continue \nCould not query \"additional/19\": Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putSmallBuild(dir.path());
    ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    const RunResult run = runTool({"build"}, dir.path(), "Y\ny\n");
    EXPECT_TRUE(endsWith(run.out, c.ending))
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_EQ(run.exitCode, 1);
    // The tool must end by its own exit, not be killed by a signal.
    EXPECT_EQ(run.signal, 0);
    // In that one case the test itself made `out`, so its presence says nothing; in the others the
    // run stops before out/ is created.
    if (std::string(c.name) != "a file named out") {
      EXPECT_FALSE(fileExists(dir / "out"));
    }
    EXPECT_EQ(runShell("find . -name '.*tmp*' -o -name '.*.part'", dir.path()).out, "");
  }
}

// out/ on another file system than original/: the copies must still be made (the kernel's
// copy_file_range refuses such pairs on recent kernels).
TEST(BuildCommand, CopiesAcrossFileSystems) {
  TempDir dir;
  putSmallBuild(dir.path());
  putFile(dir.path(), "original/19.ADX", std::string(300000, 'q'));
  // The mount makes out/ exist before the run, so the overwrite question is asked and needs the
  // second answer. Declared after `dir`, it is destroyed before it.
  TmpfsMount mount(dir / "out", 4 * 1024 * 1024);
  // Mounting may be refused where the tests run; that skips the test instead of failing it.
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  const RunResult run = runTool({"build"}, dir.path(), "Y\ny\n");
  EXPECT_TRUE(endsWith(run.out, std::string(kCopies) + kComplete)) << run.out;
  EXPECT_EQ(run.exitCode, 0);
  for (const char* same : {"original/19.ADX out/19.ADX", "additional/01/b.ADX out/01B.ADX"}) {
    EXPECT_EQ(runShell(std::string("cmp ") + same, dir.path()).exitCode, 0) << same;
  }
}

TEST(BuildCommand, FullDiskIsReported) {
  struct Case {
    const char* name;
    const char* mountOn;
    const char* setUp;  // run after mounting
    const char* ending;
  };
  // Both cases put 200000 bytes against a disk of 64 KiB (65536 bytes). In the first the track
  // itself is too big for out/. In the second the filler uses up patch/ before the run; head fails
  // on the full disk, and `; true` keeps the set-up's exit code 0 for the ASSERT below.
  const Case cases[] = {
      {"out/ on a full disk", "out", "head -c 200000 /dev/zero > original/01.ADX",
       "   Copying and naming track files...Could not copy \"original/01.ADX\" to \"out/01.ADX\": No space "
       "left on device\n"},
      {"patch/ on a full disk", "patch", "head -c 200000 /dev/zero > patch/filler; true",
       "Could not write \"patch/songnametable.asm\": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    putSmallBuild(dir.path());
    TmpfsMount mount(dir / c.mountOn, 64 * 1024);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    ASSERT_EQ(runShell(c.setUp, dir.path()).exitCode, 0);
    const RunResult run = runTool({"build"}, dir.path(), "Y\ny\n");
    EXPECT_TRUE(endsWith(run.out, c.ending))
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    EXPECT_EQ(run.exitCode, 1);
    // In the first case this shows that no partial copy keeps the final name; in the second the
    // build stops at the name table, before out/.
    EXPECT_FALSE(fileExists(dir / "out/01.ADX"));
    // The failed write must also remove its temporary file, on the full disk as elsewhere.
    EXPECT_EQ(runShell("find . -name '.*tmp*' -o -name '.*.part'", dir.path()).out, "");
  }
}

}  // namespace
}  // namespace bgm::test
