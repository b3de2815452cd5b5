#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "cli/dispatcher.h"
#include "io/console.h"

namespace {

// Passes everything on to standard output's own buffer and remembers why the first write that
// failed did, since by the end of the run errno no longer tells.
class FailureRecordingBuffer : public std::streambuf {
 public:
  explicit FailureRecordingBuffer(std::streambuf* inner) : inner_(inner) {}
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
    errno = 0;
    const int_type result = inner_->sputc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(result, traits_type::eof())) record();
    return result;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    errno = 0;
    const std::streamsize written = inner_->sputn(data, count);
    if (written < count) record();
    return written;
  }
  int sync() override {
    errno = 0;
    const int result = inner_->pubsync();
    if (result != 0) record();
    return result;
  }

 private:
  void record() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::streambuf* inner_;
  int error_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bgm::prepareConsole();
  FailureRecordingBuffer buffer(std::cout.rdbuf());
  std::ostream out(&buffer);
  int code = bgm::cli::runMain(bgm::commandLineArguments(argc, argv), std::cin, out);
  out.flush();
  // Everything the user reads goes to standard output; when that cannot be written (a full disk,
  // a closed pipe) the run has failed, and standard error is the only place left to say so.
  if (!out || buffer.error() != 0) {
    std::fprintf(stderr, "bgmpatcher: could not write to standard output: %s\n",
                 std::strerror(buffer.error() != 0 ? buffer.error() : EIO));
    code = 1;
  }
  // A window that Windows opened for this run alone closes when the run ends: keep it open
  // until the user has read it (after the message above too, if there was one).
  const bgm::ConsoleUse console = bgm::queryConsoleUse();
  if (bgm::waitsBeforeClosing(console.consoleProcessCount, console.inputIsConsole)) {
    out.clear();
    out << "Press Enter to close this window.\n";
    out.flush();
    std::cin.clear();
    std::string line;
    bgm::readLine(std::cin, line);
  }
  return code;
}
