/*
 * Gives the tests their expected texts, throwaway folders, binary fixtures, file access and a way
 * to run programs. runTool, runToolMeasured and runShell all end in runProgram, which passes input
 * and output through unlinked temporary files and returns them with the exit status. The folder
 * and mount classes undo their work in their destructors, so the order in which a test declares
 * them decides the order of cleanup. File helpers throw on failure, while runProgram reports
 * failures in its result.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bgm::test {

// Tests compare whole outputs with this text, so each character counts, including the empty line
// at the end. The extern declaration in support.h gives the array external linkage, which a const
// array at namespace scope would not have by itself.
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

const char kBuildExplanation[] =
    "Export the entirety of BGM.CVM into ./original/\n"
    "Place any songs you wish to add in ./additional/ORIGINALFILENAME/ \n"
    "    (filename doesn't matter, songs above 99 will probably break)\n"
    "The original and additional folders will be merged in ./out/ \n"
    "    (new files will be renamed appropriately)\n"
    "Part of the source code patch will be generated in ./patch/ \n"
    "Enter Y to continue ";
const char kBuildComplete[] =
    "Build complete. Use the ./out/ directory to make BGM.CVM next (create ISO, then use makecvm).\n";
const char kBuildCopies[] = "   Copying non-track files...done\n   Copying and naming track files...done\n";
const char kOutQuestion[] =
    "Warning - folder \"out\" already exists. Files within may be overwritten. Ok, Y/N? ";

// An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place, so
// it needs a writable buffer, and path_ is set only once the folder exists.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bgmtest-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps remove_all from throwing, since an exception leaving a destructor
// would end the whole test program.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

// previous_ is filled before the body changes the folder. The current folder belongs to the whole
// process, so relative paths everywhere in the test program follow it until the destructor runs.
ScopedCurrentDir::ScopedCurrentDir(const std::string& path) : previous_(fs::current_path().string()) {
  fs::current_path(path);
}

// Declare this object after the TempDir it enters: it is then destroyed first, and the process
// leaves the folder before it is deleted.
ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

// The appending methods return the object itself, so calls chain and the bytes land in the order
// written.
Bytes& Bytes::u8(std::uint8_t value) {
  data_.push_back(value);
  return *this;
}
// Low byte first: le16(0x1234) appends 34 12.
Bytes& Bytes::le16(std::uint16_t value) { return u8(std::uint8_t(value)).u8(std::uint8_t(value >> 8)); }
Bytes& Bytes::le32(std::uint32_t value) {
  return le16(std::uint16_t(value)).le16(std::uint16_t(value >> 16));
}
Bytes& Bytes::be32(std::uint32_t value) {
  return u8(std::uint8_t(value >> 24))
      .u8(std::uint8_t(value >> 16))
      .u8(std::uint8_t(value >> 8))
      .u8(std::uint8_t(value));
}
// High half first, each half through be32, so the eight bytes run from most to least significant.
Bytes& Bytes::be64(std::uint64_t value) {
  return be32(std::uint32_t(value >> 32)).be32(std::uint32_t(value));
}
Bytes& Bytes::text(const std::string& value) {
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}
Bytes& Bytes::zeros(std::size_t count) {
  data_.insert(data_.end(), count, 0);
  return *this;
}
Bytes& Bytes::raw(const std::vector<std::uint8_t>& value) {
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}
// Padding to the current size changes nothing. A smaller offset throws, because resize would
// otherwise cut off bytes already written.
Bytes& Bytes::padTo(std::size_t offset) {
  if (offset < data_.size()) throw std::logic_error("Bytes::padTo behind the end");
  data_.resize(offset, 0);
  return *this;
}
// Writing at offset 6 of a 3-byte buffer grows it to 10 bytes, with zeros in bytes 3 to 5. Inside
// the buffer the size stays as it is.
Bytes& Bytes::putLE32(std::size_t offset, std::uint32_t value) {
  if (data_.size() < offset + 4) data_.resize(offset + 4, 0);
  for (int i = 0; i < 4; ++i) data_[offset + i] = std::uint8_t(value >> (8 * i));
  return *this;
}
Bytes& Bytes::putBE32(std::size_t offset, std::uint32_t value) {
  if (data_.size() < offset + 4) data_.resize(offset + 4, 0);
  // The shifts run 24, 16, 8, 0, so 0x11223344 is stored as 11 22 33 44.
  for (int i = 0; i < 4; ++i) data_[offset + i] = std::uint8_t(value >> (24 - 8 * i));
  return *this;
}

// The stream buffer iterators copy each byte as it is, without skipping white space. A file that
// cannot be opened throws, so it is not mistaken for an empty one.
std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a late write error to light, which the stream's destructor would swallow.
  // A failed open is caught by the same check. The parent folder must already exist.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text) {
  writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

bool fileExists(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing, and so does a folder.
  return fs::exists(fs::symlink_status(path, error));
}

std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  if (offset + 4 > bytes.size()) throw std::out_of_range("le32At past the end");
  // Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a
  // signed int. The bytes 78 56 34 12 give 0x12345678.
  return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
         std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

std::string hexDump(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
    if (i) text += ' ';
    text += cell;
  }
  return text;
}

namespace {

// The child's descriptors share their file position with the parent's, so after the run it stands
// behind the output. Without going back to the start the read would find nothing.
std::string slurp(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again; end of file or another error ends the loop
    // with the text read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The name is removed at once but the open descriptor keeps the file alive, so the system frees it
// when the last descriptor closes, even after a crash.
int anonymousFile() {
  char name[] = "/tmp/bgmtest-io-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd >= 0) ::unlink(name);
  return fd;
}

}  // namespace

// Files are used instead of pipes so that neither side can block: the input is complete before the
// child starts, and the child can write a lot of output without anyone reading it meanwhile.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input) {
  RunResult result;
  const int inFd = anonymousFile();
  const int outFd = anonymousFile();
  const int errFd = anonymousFile();
  if (inFd < 0 || outFd < 0 || errFd < 0 || argv.empty()) {
    result.exitCode = 127;
    result.err = "runProgram: cannot set up";
    return result;
  }
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. The position
  // is then set back to 0, because the child inherits it and would otherwise start reading at the
  // end.
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t wrote = ::write(inFd, input.data() + done, input.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::lseek(inFd, 0, SEEK_SET);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execvp finds the end of the argument list by this null pointer.
  args.push_back(nullptr);

  // Empties the stdio buffers before the fork, so the child holds no copy of pending text that
  // could be written a second time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Only the child changes folder, so the tests' own current folder stays. Its standard error is
    // already redirected, so the message ends up in result.err. It leaves through _exit, which
    // skips the exit handlers and buffers inherited from the test program.
    if (::chdir(cwd.c_str()) != 0) {
      std::fprintf(stderr, "runProgram: cannot enter %s: %s", cwd.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    ::execvp(args[0], args.data());
    // Reached only when execvp fails, since on success the new program replaces this code.
    std::fprintf(stderr, "runProgram: cannot start %s: %s", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (child > 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // exitCode keeps its initial -1 here, which sets a killed program apart from one that
      // exited.
      result.signal = WTERMSIG(status);
    }
  } else {
    result.exitCode = 127;
  }
  result.out = slurp(outFd);
  result.err += slurp(errFd);
  ::close(inFd);
  ::close(outFd);
  ::close(errFd);
  return result;
}

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
  std::vector<std::string> argv{toolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, cwd, input);
}

// The command is a chain: env sets ASAN_OPTIONS and starts time, which runs the tool and writes
// its peak to the report. The added options come after those already in the environment, so they
// win over an earlier quarantine setting.
RunResult runToolMeasured(const std::vector<std::string>& args, const std::string& cwd, long& peakKiB,
                          const std::string& input) {
  const TempDir scratch;
  // A separate report file keeps the figure out of the tool's captured standard error.
  const std::string report = scratch / "peak-kib";
  std::vector<std::string> argv{
      "/usr/bin/env",
      "ASAN_OPTIONS=" +
          std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
          ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0",
      "/usr/bin/time",
      "-f",
      "%M",
      "-o",
      report,
      toolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult run = runProgram(argv, cwd, input);
  // time(1) puts "Command exited with non-zero status N" before the figure when the run fails.
  const std::string text = fileExists(report) ? readText(report) : "";
  // The search starts before the final newline, so it finds the one that ends the previous line.
  // For "Command exited with non-zero status 1\n5120\n" the number is read from 5120; with only
  // "5120\n" there is no earlier newline and reading starts at 0.
  const std::size_t last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
  peakKiB = text.empty() ? -1 : std::atol(text.c_str() + (last == std::string::npos ? 0 : last + 1));
  return run;
}

// No input is passed on, so a command that reads standard input meets its end at once.
RunResult runShell(const std::string& command, const std::string& cwd) {
  return runProgram({"/bin/sh", "-c", command}, cwd);
}

// runProgram enters cwd before it starts the program, so a relative path here would be looked up
// from the test's folder; the macro should hold an absolute one.
std::string toolPath() { return BGM_TOOL_PATH; }
std::string helperPath(const std::string& name) { return std::string(BGM_BUILD_DIR) + "/" + name; }
std::string sourceDir() { return BGM_SOURCE_DIR; }

// A refused mount does not throw but leaves mounted_ false and the reason in why_. While mounted,
// the tmpfs hides whatever dir already held.
TmpfsMount::TmpfsMount(const std::string& dir, std::size_t bytes) : dir_(dir) {
  makeDirs(dir);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    // Mounting needs root (CAP_SYS_ADMIN); containers and ordinary users are often refused.
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno) +
           " (this test needs root, allowed to mount)";
  }
}

TmpfsMount::~TmpfsMount() {
  // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even while
  // files in it are open. Declare the object after the TempDir around it, so that the mount is
  // gone before the folder is removed.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace bgm::test
