// `all`: the modding cycle in one run. It checks the files that the user brings, asks once,
// naming what the cycle replaces, then runs encode, build, pack, buildfiletable, patch and verify
// as their commands do, each under a heading, answering their own questions with that one answer.
// It stops at the first step that fails.

#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "audio/encoding_inputs.h"
#include "cli/commands.h"
#include "cli/dialogue.h"
#include "cli/fixed_paths.h"
#include "cli/wording.h"
#include "io/input_file.h"
#include "tracks/added_songs.h"

namespace bgm::cli {

namespace {

// The steps, in the order they run.
struct Step {
  const char* name;
  int (*operation)(std::istream& in, std::ostream& out);
};

const Step kSteps[] = {
    {"encode", runEncode}, {"build", runBuild},   {"pack", runPack}, {"buildfiletable", runBuildFileTable},
    {"patch", runPatch},   {"verify", runVerify},
};

// A file or folder that a step needs from the user, and what it is for.
struct UserInput {
  const char* path;
  bool folder;
  const char* use;  // completes "Missing PATH: ..."
};

// Names each file or folder that a step needs from the user and that is not there as its kind,
// one line each. True when every one is there.
bool checkUserInputs(std::ostream& out) {
  // Once pack has kept the game's own archive under its other name, that is the one it builds on.
  const bool archiveKept = kindOf(kOriginalArchivePath) != FileKind::missing;
  const UserInput inputs[] = {
      {kOriginalFolder, true,
       "encode and build read the game's own songs there (extract makes it from BGM.CVM)"},
      {kAdditionalFolder, true, "encode and build read your added songs there, one folder per track"},
      {archiveKept ? kOriginalArchivePath : kArchivePath, false,
       "pack builds on the game's own archive (copy it here from the game)"},
      {kSourcePath, false, "patch reads the game's executable from it"},
      {kRoutinePath, false, "patch adds the routine that it holds"},
  };
  bool complete = true;
  for (const UserInput& input : inputs) {
    const FileKind kind = kindOf(input.path);
    if (kind == (input.folder ? FileKind::folder : FileKind::regular)) continue;
    complete = false;
    const std::string name = std::string(input.path) + (input.folder ? "/" : "");
    if (kind == FileKind::missing) {
      out << "Missing " << name;
    } else if (kind == FileKind::other) {
      out << name << " cannot be queried";
    } else {
      out << name << " is " << describe(kind) << (input.folder ? ", not a folder" : ", not a file");
    }
    out << ": " << input.use << "\n";
  }
  return complete;
}

// The ADX files of additional/ that encode will replace, as its own question names them.
std::vector<std::string> olderAdxFiles() {
  const tracks::AddedSongs found = tracks::findAddedSongs(kOriginalFolder, kAdditionalFolder,
                                                          {audio::kEncoderRevision, audio::trackFormatOf});
  std::vector<std::string> older;
  for (const tracks::AddedSong& song : found.songs) {
    if (song.state == tracks::SongState::olderAdx && song.problem.empty()) older.push_back(song.adxPath);
  }
  return older;
}

// The one question, naming what the cycle replaces.
bool confirmCycle(std::istream& in, std::ostream& out) {
  std::vector<std::string> steps;
  for (const Step& step : kSteps) steps.push_back(step.name);
  out << "all runs " << listed(steps) << ", replacing:\n";
  const std::vector<std::string> older = olderAdxFiles();
  if (!older.empty()) {
    out << "  " << counted(older.size(), "older ADX file", "older ADX files") << " in " << kAdditionalFolder
        << "/: " << firstFew(older) << "\n";
  }
  out << "  " << kOutFolder << "/\n"
      << "  " << kPatchFolderPath << "\n"
      << "  " << kArchivePath << " (the game's own kept as " << kOriginalArchivePath << ")\n"
      << "  " << kFinalPath << "\n";
  return confirm("these may be overwritten.", in, out);
}

// The answers the steps read: a few lines of "Y", each character echoed to the transcript as
// it is read, so that a question reads as answered where someone typed the answer.
class EchoedAnswers : public std::streambuf {
 public:
  explicit EchoedAnswers(std::ostream& echo) : echo_(echo) {}

 protected:
  int_type underflow() override {
    if (next_ == kAnswers.size()) return traits_type::eof();
    current_ = kAnswers[next_++];
    echo_.put(current_);
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }

 private:
  // More than any step asks (build asks twice).
  inline static const std::string kAnswers = "Y\nY\nY\nY\n";
  std::ostream& echo_;
  std::size_t next_ = 0;
  char current_ = 0;
};

}  // namespace

// 1 when a file the user brings is missing (nothing run); 0 when the user declines (nothing
// written); otherwise the exit code of the first step that fails, or verify's.
int runAll(std::istream& in, std::ostream& out) {
  if (!checkUserInputs(out)) {
    out << "Nothing was run: put the files named above into this folder first.\n";
    return 1;
  }
  if (!confirmCycle(in, out)) return 0;
  const std::size_t count = sizeof kSteps / sizeof kSteps[0];
  for (std::size_t i = 0; i < count; ++i) {
    out << "== " << kSteps[i].name << "\n";
    out.flush();
    EchoedAnswers answers(out);
    std::istream stepIn(&answers);
    const int code = runGuarded(kSteps[i].operation, stepIn, out);
    out.flush();
    if (code == 0) continue;
    std::vector<std::string> notRun;
    for (std::size_t later = i + 1; later < count; ++later) notRun.push_back(kSteps[later].name);
    out << "The cycle stopped at " << kSteps[i].name << ", which failed; "
        << (notRun.empty() ? std::string("every step before it ran") : listed(notRun) + " did not run")
        << ".\n";
    return code;
  }
  return 0;
}

}  // namespace bgm::cli
