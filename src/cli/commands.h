#pragma once

#include <iosfwd>

#include "cvm/iso_volume.h"

namespace bgm::cli {

// The command operations. Each reads answers from `in`, prints to `out`, and returns the
// process exit code: 0 when the command reaches its end, 1 for the failures it reports.
int runBuild(std::istream& in, std::ostream& out);
int runPatch(std::istream& in, std::ostream& out);
int runCvmData(std::istream& in, std::ostream& out);
int runBuildFileTable(std::istream& in, std::ostream& out);
int runExtract(std::istream& in, std::ostream& out);
// Reads only: checks that the patch data, BGM.CVM and source_final.asm agree, one line per
// check. 0 when at least one check ran and every check that ran holds.
int runVerify(std::istream& in, std::ostream& out);
// Turns the WAV songs in the added-song folders into ADX files beside them.
int runEncode(std::istream& in, std::ostream& out);
// Makes BGM.CVM from out/, keeping the head of the game's own archive (kept as BGM.original.CVM).
int runPack(std::istream& in, std::ostream& out);
// Runs encode, build, pack, buildfiletable, patch and verify in one go, after one question.
int runAll(std::istream& in, std::ostream& out);
// Writes a WAV file into preview/ for every added song, that lets its loop's seam be heard.
int runPreview(std::istream& in, std::ostream& out);
// Reads only: lists the songs each track will play and the names they get in the game.
int runSongs(std::istream& in, std::ostream& out);

// Runs a command's operation with the backstop for the errors that the file-system library or
// the allocator raise: one line naming the path and the reason, and exit code 1, never an abort.
int runGuarded(int (*operation)(std::istream& in, std::ostream& out), std::istream& in, std::ostream& out);

// Reads BGM.CVM's directory for a command: prints "Input file: BGM.CVM" once the archive is open,
// then the reader's own lines if it fails. The listing's ok() says which.
cvm::CvmListing readArchive(std::ostream& out);
// readArchive for a command that cannot go on without the archive: on failure the reader's
// lines are followed by "Error reading BGM.CVM!".
cvm::CvmListing requireCvmEntries(std::ostream& out);

}  // namespace bgm::cli
