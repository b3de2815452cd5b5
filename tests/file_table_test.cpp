/*
 * Checks the bytes that cvm::fileTableBytes makes from a list of directory entries, and the file
 * that cvm::writeFileTable leaves on disk. The entries are built by hand, so no archive is needed.
 * The expected layout is a 24-byte header followed by one 48-byte record for each entry, in list
 * order. The first test spells out the whole table, the second looks at flags and names, and the
 * third covers the writer's handling of folders.
 */
#include "cvm/file_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace bgm::test {
namespace {

cvm::CvmDirEntry entry(const std::string& identifier, std::uint8_t flags = 0, std::int32_t extent = 0x20,
                       std::int32_t size = 0x800) {
  cvm::CvmDirEntry result;
  result.size = size;
  result.extAttrLen = 0;
  result.flags = flags;
  result.extent = extent;
  // The length stays that of the whole identifier though at most 37 bytes are copied: a 40-byte
  // name gets nameLength 40.
  result.nameLength = std::int32_t(identifier.size());
  std::memcpy(result.name.data(), identifier.data(), std::min<std::size_t>(identifier.size(), 37));
  return result;
}

// Built by count, because the literal "\0" would give an empty string, not a one-byte identifier.
const std::string kSelf(1, '\0');
const std::string kParent(1, '\1');

TEST(FileTable, HeaderAndRootRecordsMakeA120ByteTable) {
  std::vector<cvm::CvmDirEntry> root = {entry(kSelf, 2, 0x12), entry(kParent, 2, 0x12)};
  root[1].extAttrLen = 3;
  // clang-format off
  const std::vector<std::uint8_t> expected = Bytes()
      .le32(2).le32(2).le32(20).text("#DirLst#").le32(0)
      .le32(0x800).le32(0).le32(0x12).u8(2).u8(0).text(".").zeros(33)
      .le32(0x800).le32(3).le32(0x12).u8(2).u8(0).text("..").zeros(32);
  // clang-format on
  EXPECT_EQ(cvm::fileTableBytes(root), expected);
  EXPECT_EQ(cvm::fileTableBytes({}),
            (std::vector<std::uint8_t>(Bytes().le32(0).le32(0).le32(20).text("#DirLst#").le32(0))));
}

TEST(FileTable, NamesStopAtTheVersionAndFillAtMost34Bytes) {
  const std::string exactly34(34, 'N');
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  const std::vector<cvm::CvmDirEntry> list = {
      entry(kSelf, 2),   entry(kParent, 2), entry("01.ADX;1"), entry("SUB", 2),      entry(kSelf, 2),
      entry(kParent, 2), entry(exactly34),  entry(forty),      entry("X;1;2", 0x82),
  };
  // Only the first two entries turn into "." and ".."; the same identifiers at indexes 4 and 5
  // stay raw. "X;1;2" is cut at its first ";", and a 34-byte name leaves no room for a closing
  // zero.
  const std::vector<std::string> names = {
      ".", "..", "01.ADX", "SUB", "", "\x01", exactly34, forty.substr(0, 34), "X",
  };
  const std::vector<std::uint8_t> table = cvm::fileTableBytes(list);
  ASSERT_EQ(table.size(), 24 + 48 * list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* at = &table[24 + 48 * i];
    EXPECT_EQ(at[12], list[i].flags);
    EXPECT_EQ(at[13], 0);
    std::string field(reinterpret_cast<const char*>(at + 14), 34);
    std::string padded = names[i];
    padded.resize(34, '\0');
    EXPECT_EQ(field, padded);
  }
}

TEST(FileTable, WriterMakesTheFolderOneLevelDeep) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  std::string error;
  EXPECT_TRUE(cvm::writeFileTable({entry(kSelf, 2), entry(kParent, 2)}, "patch/filetable.asm", error))
      << error;
  // 24 + 2 * 48 = 120.
  EXPECT_EQ(readBytes("patch/filetable.asm").size(), 120u);

  // One level only: a missing grandparent is reported, not created.
  EXPECT_FALSE(cvm::writeFileTable({}, "a/b/filetable.asm", error));
  EXPECT_EQ(error, "Could not create folder \"a/b\": No such file or directory");
  EXPECT_FALSE(fileExists("a"));
}

}  // namespace
}  // namespace bgm::test
