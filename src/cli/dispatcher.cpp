#include "cli/dispatcher.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"

namespace bgm::cli {

namespace {

struct Command {
  const char* name;
  int (*operation)(std::istream& in, std::ostream& out);
  bool writes;  // holds the working folder's lock for its run
};

// Compared in this order, exactly and case-sensitively.
const Command kCommands[] = {
    {"build", runBuild, true},      {"patch", runPatch, true},
    {"cvmdata", runCvmData, false}, {"buildfiletable", runBuildFileTable, true},
    {"extract", runExtract, true},  {"verify", runVerify, false},
    {"encode", runEncode, true},    {"pack", runPack, true},
    {"all", runAll, true},          {"preview", runPreview, true},
    {"songs", runSongs, false},
};

const char kBanner[] =
    "-Korvath BGM Patcher Tool, written by Emberlin-\n"
    "https://bgmpatcher.example.org/\n"
    "\n";

const char kUsage[] =
    "USAGE: \n"
    "  build          - compose patch data and BGM.CVM directory (./out/)\n"
    "            (you must create BGM.CVM through an ISO builder + cvmtool's mkcvm)\n"
    "  buildfiletable - compose remaining patch data from your final BGM.CVM\n"
    "  patch          - apply patch to source.asm (output as source_final.asm)\n"
    "  cvmdata        - print data about BGM.CVM\n"
    "  extract        - export the entirety of BGM.CVM into ./original/\n"
    "  verify         - check that the patch data, BGM.CVM and source_final.asm agree\n"
    "  encode         - turn the WAV and Ogg songs in ./additional/ into ADX files beside them\n"
    "  pack           - make BGM.CVM from ./out/, keeping the game's own archive header\n"
    "  all            - run encode, build, pack, buildfiletable, patch and verify in one go\n"
    "  preview        - write WAV files that let you hear each added song's loop as the game plays it\n"
    "  songs          - list the songs each track will play and the names they get in the game\n"
    " (specify either as a command-line argument, or type now)\n";

// Arguments that ask for the usage text rather than name a command.
const char* const kHelpWords[] = {"--help", "-h", "help", "/?"};

// Drops the blanks that follow a typed command and, when nothing else follows on its line, the
// line's end: a question that reads a whole line (extract's) then takes the next line typed,
// not what was left of this one. A further word on the line stays for the command (build takes
// it as its confirmation).
void dropRestOfBlankLine(std::istream& in) {
  while (in.peek() == ' ' || in.peek() == '\t') in.get();
  if (in.peek() == '\r') in.get();
  if (in.peek() == '\n') in.get();
}

bool isCommand(const std::string& word) {
  return std::any_of(std::begin(kCommands), std::end(kCommands),
                     [&](const Command& command) { return word == command.name; });
}

int dispatch(const std::string& word, std::istream& in, std::ostream& out) {
  for (const Command& command : kCommands) {
    if (word != command.name) continue;
    // Two runs that write in one folder would share temporary names and rename each other's
    // files into place; the second is turned away before it reads or writes anything.
    WorkingFolderLock lock;
    if (command.writes && !lock.acquire()) {
      out << "Another run of bgmpatcher is working in this folder; run this command again once it has "
             "ended.\n";
      return 1;
    }
    return runGuarded(command.operation, in, out);
  }
  return 0;
}

}  // namespace

int runMain(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out) {
  const std::string argument = arguments.empty() ? std::string() : arguments.front();
  if (argument == "--version") {
    out << "bgmpatcher " << BGM_VERSION << "\n";
    return 0;
  }
  out << kBanner;
  if (std::find(std::begin(kHelpWords), std::end(kHelpWords), argument) != std::end(kHelpWords)) {
    out << kUsage;
    return 0;
  }
  // The argument is a command first. Otherwise an existing folder (on Windows, a folder dropped
  // onto the executable arrives so) becomes the working folder, and the command is asked for.
  std::string word = argument;
  bool ask = arguments.empty();
  if (!ask && !isCommand(word) && kindOf(argument) == FileKind::folder) {
    if (const std::error_code error = changeCurrentFolder(pathFromUtf8(argument))) {
      out << "Could not work in the folder \"" << argument << "\": " << error.message() << "\n";
      return 1;
    }
    ask = true;
  }
  if (ask) {
    out << kUsage;
    out.flush();
    if (in >> word) {
      dropRestOfBlankLine(in);
    } else {
      word.clear();
    }
  }
  const int code = dispatch(word, in, out);
  out.flush();
  return code;
}

int runGuarded(int (*operation)(std::istream& in, std::ostream& out), std::istream& in, std::ostream& out) {
  try {
    return operation(in, out);
  } catch (const std::filesystem::filesystem_error& error) {
    out << "File system error: " << error.code().message();
    if (!error.path1().empty()) out << ": \"" << utf8(error.path1()) << "\"";
    if (!error.path2().empty()) out << " -> \"" << utf8(error.path2()) << "\"";
    out << "\n";
  } catch (const std::bad_alloc&) {
    out << "Out of memory.\n";
  } catch (const std::exception& error) {
    out << "Error: " << error.what() << "\n";
  }
  out.flush();
  return 1;
}

}  // namespace bgm::cli
