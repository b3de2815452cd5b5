// Opening, measuring and loading inputs: every kind that is not a regular file is refused for
// what it is, without ever waiting on a FIFO, and reads in pieces find what whole reads would.

#include "io/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace bgm {
namespace {

using test::runShell;
using test::TempDir;
using test::writeBytes;

// A folder with one of each kind: a file, an empty file, a folder, a FIFO, a socket, a link that
// leads nowhere (and /dev/null for a device).
class Kinds : public ::testing::Test {
 protected:
  void SetUp() override {
    writeBytes(dir / "file", {1, 2, 3, 4, 5});
    writeBytes(dir / "empty", {});
    ASSERT_EQ(runShell("mkdir folder && mkfifo fifo && ln -s nowhere dangling", dir.path()).exitCode, 0);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir / "socket";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override { ::close(socket_); }

  TempDir dir;
  int socket_ = -1;
};

TEST_F(Kinds, EachKindIsNamedAndRefusedForWhatItIs) {
  struct Case {
    std::string path;
    FileKind kind;
    FileFailure::Kind failure;  // of measureFile and loadFile
    std::string reason;
  };
  const Case cases[] = {
      {dir / "file", FileKind::regular, FileFailure::kNone, ""},
      {dir / "folder", FileKind::folder, FileFailure::kNotOpened, "it is a folder"},
      {dir / "fifo", FileKind::fifo, FileFailure::kUnreadable, "it is a FIFO"},
      {dir / "socket", FileKind::socket, FileFailure::kUnreadable, "it is a socket"},
      {"/dev/null", FileKind::device, FileFailure::kUnreadable, "it is a device"},
      {dir / "dangling", FileKind::danglingLink, FileFailure::kMissing, ""},
      {dir / "absent", FileKind::missing, FileFailure::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(kindOf(c.path), c.kind);
    FileFailure failure;
    const std::optional<std::uint32_t> size = measureFile(c.path, failure);
    EXPECT_EQ(size.has_value(), c.failure == FileFailure::kNone);
    EXPECT_EQ(failure.kind, c.failure);
    EXPECT_EQ(failure.reason, c.reason);
    FileFailure loadFailure;
    EXPECT_EQ(loadFile(c.path, loadFailure).has_value(), c.failure == FileFailure::kNone);
    EXPECT_EQ(loadFailure.kind, c.failure);
  }
  EXPECT_STREQ(describe(FileKind::danglingLink), "a link that leads nowhere");
  EXPECT_STREQ(describe(FileKind::other), "not a regular file");
}

TEST_F(Kinds, AnEmptyFileIsAPresentEmptyBlock) {
  FileFailure failure;
  const std::optional<std::vector<std::uint8_t>> bytes = loadFile(dir / "empty", failure);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(measureFile(dir / "file", failure), std::optional<std::uint32_t>(5));
}

// Comparisons and searches read 64 KiB at a time: what lies at a piece's edge, past the file's
// end or in a file shorter than expected must come out as a whole read would give it.
TEST(InputFile, PiecesFindWhatAWholeReadWould) {
  TempDir dir;
  std::vector<std::uint8_t> bytes(3 * kPieceSize + 100, 7);
  writeBytes(dir / "file", bytes);
  const InputFile input = openInputFile(dir / "file");
  ASSERT_TRUE(input.file.isOpen()) << input.reason;
  std::error_code error;
  struct Case {
    std::size_t at;  // the byte that differs from `bytes` in what is expected
    std::uint64_t length;
  };
  for (const Case c : {Case{0, bytes.size()}, Case{kPieceSize - 1, bytes.size()},
                       Case{kPieceSize, bytes.size()}, Case{bytes.size() - 1, bytes.size()}}) {
    SCOPED_TRACE(c.at);
    std::vector<std::uint8_t> expected = bytes;
    expected[c.at] = 8;
    EXPECT_EQ(firstDifference(input.file, 0, expected.data(), c.length, error),
              std::optional<std::uint64_t>(c.at));
  }
  EXPECT_EQ(firstDifference(input.file, 0, bytes.data(), bytes.size(), error), std::nullopt);
  // Expecting more than the file holds: the first byte missing differs.
  std::vector<std::uint8_t> longer = bytes;
  longer.resize(bytes.size() + 10, 7);
  EXPECT_EQ(firstDifference(input.file, 0, longer.data(), longer.size(), error),
            std::optional<std::uint64_t>(bytes.size()));
  // From an offset, counted from there.
  EXPECT_EQ(firstDifference(input.file, kPieceSize + 3, longer.data(), bytes.size() - kPieceSize - 3, error),
            std::nullopt);

  bytes[2 * kPieceSize] = 0;
  writeBytes(dir / "file", bytes);
  const InputFile again = openInputFile(dir / "file");
  EXPECT_EQ(findByte(again.file, 10, bytes.size(), 0, error),
            std::optional<std::uint64_t>(2 * kPieceSize - 10));
  EXPECT_EQ(findByte(again.file, 2 * kPieceSize + 1, bytes.size(), 0, error), std::nullopt);
  EXPECT_EQ(readUpTo(again.file, bytes.size() - 2, 10, error).size(), 2u);
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace bgm
