#pragma once

// Shared helpers for the tests: temporary folders, a byte builder, file reading and writing,
// and a runner that starts a program with given standard input and captures its output.

#include <cstdint>
#include <string>
#include <vector>

namespace bgm::test {

// The banner and usage text every run prints before anything else.
extern const char kBanner[];
extern const char kUsage[];

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Makes `path` the current folder for the object's lifetime.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

// Little builder for binary fixtures.
class Bytes {
 public:
  Bytes& u8(std::uint8_t value);
  Bytes& le16(std::uint16_t value);
  Bytes& le32(std::uint32_t value);
  Bytes& be32(std::uint32_t value);
  Bytes& be64(std::uint64_t value);
  Bytes& text(const std::string& value);  // the bytes of value, no terminator
  Bytes& zeros(std::size_t count);
  Bytes& raw(const std::vector<std::uint8_t>& value);
  // Zero-pads up to `offset` (which must not lie behind the current size).
  Bytes& padTo(std::size_t offset);
  // Overwrites 4 bytes at `offset` (little-endian / big-endian); grows the buffer if needed.
  Bytes& putLE32(std::size_t offset, std::uint32_t value);
  Bytes& putBE32(std::size_t offset, std::uint32_t value);

  std::size_t size() const { return data_.size(); }
  const std::vector<std::uint8_t>& data() const { return data_; }
  operator const std::vector<std::uint8_t>&() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

std::vector<std::uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
void writeText(const std::string& path, const std::string& text);
// Creates the folder and its parents.
void makeDirs(const std::string& path);
bool fileExists(const std::string& path);
std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t offset);
// "0a 1b ..." for readable failure messages.
std::string hexDump(const std::vector<std::uint8_t>& bytes);

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // the exit status, or -1 when the program was killed by a signal
  int signal = 0;     // the signal that ended it, if any
};

// Runs argv[0] (a path, or a name searched in PATH) with the other arguments, in folder `cwd`,
// with `input` as its whole standard input. Never throws; a program that cannot be started
// gives exitCode 127 and the reason in err.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& input = std::string());
// Runs the built bgmpatcher with `args` (not including the program name).
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& input = std::string());
// Runs the built bgmpatcher like runTool and sets `peakKiB` to the most memory it held at once
// (its peak resident set, as /usr/bin/time reports it; -1 when that could not be measured). In a
// sanitizer build the allocator's quarantine is off for the run: it holds freed memory back on
// purpose, and would be counted as the program's own.
RunResult runToolMeasured(const std::vector<std::string>& args, const std::string& cwd, long& peakKiB,
                          const std::string& input = std::string());
// Runs a shell command line with /bin/sh -c.
RunResult runShell(const std::string& command, const std::string& cwd = ".");

// Paths of the build: the bgmpatcher executable, and a helper program built from tools/.
std::string toolPath();
std::string helperPath(const std::string& name);
std::string sourceDir();

// Mounts a tmpfs of `bytes` bytes on `dir` for the object's lifetime. mounted() is false
// (and why() says why) where the machine does not allow it; tests then skip.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace bgm::test
