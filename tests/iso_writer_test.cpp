// The ISO 9660 writer's rules, each checked on its own: record names, the order of records, the
// record date and the layout's limits. Whole images are checked by outside tools in
// pack_command_test.cpp.

#include "cvm/iso_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace bgm::test {
namespace {

using cvm::ImageNode;

ImageNode file(const std::string& name, std::uint64_t size = 0) {
  ImageNode node;
  node.name = name;
  node.size = size;
  return node;
}

ImageNode folder(const std::string& name) {
  ImageNode node = file(name);
  node.folder = 0;
  return node;
}

TEST(IsoWriter, FileNamesTakeTheFormTheReaderStripsAgain) {
  EXPECT_EQ(cvm::recordIdentifier("01.ADX", false), "01.ADX;1");
  EXPECT_EQ(cvm::recordIdentifier("README", false), "README.;1");
  EXPECT_EQ(cvm::recordIdentifier("a.b.c", false), "a.b.c;1");
  EXPECT_EQ(cvm::recordIdentifier("SUB", true), "SUB");
  EXPECT_EQ(cvm::recordIdentifier("S.B", true), "S.B");
}

TEST(IsoWriter, RefusesNamesThatARecordCannotHold) {
  struct Case {
    std::string name;
    bool isFolder;
    std::string problem;  // empty: taken
  };
  const std::vector<Case> cases = {
      {"lower.adx", false, ""},
      {"with blank.txt", false, ""},
      {".hidden", false, ""},
      {"", false, "its name is empty"},
      {"A;1", false, "its name holds \";\", which stands before a file's version in a record"},
      {"A/B", true, "its name holds \"/\""},
      {"A\tB", false, "its name holds the control byte 0x09"},
      {"A\x7F", false, "its name holds the control byte 0x7F"},
      {"\xC3\x89T\xC3\x89", false, "its name holds the byte 0xC3, which is not ASCII"},
      {"README.", false, "its name ends in \".\", which the archive's reader drops from a file's name"},
      {"FOLDER.", true, ""},
      // A record's length byte counts 33 bytes, the identifier and a padding byte when its length
      // is even: 221 bytes at most, the version and a "." included.
      {std::string(219, 'A') + ".", false,
       "its name ends in \".\", which the archive's reader drops from a file's name"},
      {std::string(217, 'A') + ".X", false, ""},
      {std::string(218, 'A') + ".X", false,
       "its name is 220 bytes long; a directory record holds names of at most 219 bytes with the version "
       "\";1\" after "
       "them"},
      {std::string(218, 'A'), false, ""},
      {std::string(219, 'A'), false,
       "its name is 219 bytes long; a directory record holds names of at most 218 bytes with the version "
       "\";1\" after "
       "them"},
      {std::string(221, 'A'), true, ""},
      {std::string(222, 'A'), true,
       "its name is 222 bytes long; a directory record holds names of at most 221 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = cvm::recordNameProblem(c.name, c.isFolder);
    EXPECT_EQ(problem.value_or(""), c.problem);
  }
}

// Records go by file name, the shorter padded with blanks, then by extension: not by the bytes
// of the identifier, which put "A-B.;1" before "A.B;1" ('-' is below '.').
TEST(IsoWriter, OrdersRecordsByNameThenExtensionPaddedWithBlanks) {
  const std::vector<ImageNode> expected = {
      file("A.B"), file("A.Z"),  file("A!"),  file("A-B"), folder("AB"), file("AB.A"),
      file("B.A"), file("B.AB"), file("B.B"), folder("C"), file("C.A"),  file("a.A"),
  };
  std::vector<ImageNode> nodes = expected;
  std::reverse(nodes.begin(), nodes.end());
  std::stable_sort(nodes.begin(), nodes.end(), cvm::recordBefore);
  std::vector<std::string> names, wanted;
  for (const ImageNode& node : nodes) names.push_back(node.name);
  for (const ImageNode& node : expected) wanted.push_back(node.name);
  EXPECT_EQ(names, wanted);
  // Names equal but for trailing blanks still have one order.
  EXPECT_NE(cvm::recordBefore(file("A "), file("A")), cvm::recordBefore(file("A"), file("A ")));
}

TEST(IsoWriter, RecordDateComesFromTheDescriptorsDate) {
  struct Case {
    std::string date;  // the 17 bytes: 16 digits and the offset from GMT
    std::array<std::uint8_t, 7> record;
  };
  const std::vector<Case> cases = {
      {std::string("2026121716523400") + char(8), {126, 12, 17, 16, 52, 34, 8}},
      {std::string("1900010100000000") + char(-4), {0, 1, 1, 0, 0, 0, 0xFC}},
      {std::string("2155123123595999") + char(0), {255, 12, 31, 23, 59, 59, 0}},
      // Not given, or not a date that a record can hold: all zeros.
      {std::string("0000000000000000") + char(0), {}},
      {std::string("2156010100000000") + char(0), {}},
      {std::string("20261217 6523400") + char(0), {}},
      {std::string(17, '\0'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.substr(0, 16));
    EXPECT_EQ(cvm::recordDate(reinterpret_cast<const std::uint8_t*>(c.date.data())), c.record);
  }
}

// A tree of `files` files of `size` bytes in the root and `folders` empty folders below it.
cvm::ImageTree flatTree(std::size_t files, std::uint64_t size, std::size_t folders) {
  cvm::ImageTree tree;
  tree.folders.resize(1);
  for (std::size_t i = 0; i < files; ++i) tree.nodes.push_back(file("F" + std::to_string(i), size));
  for (std::size_t i = 0; i < folders; ++i) {
    ImageNode node = folder("D" + std::to_string(i));
    node.folder = std::uint32_t(tree.folders.size());
    cvm::ImageFolder sub;
    sub.node = std::uint32_t(tree.nodes.size());
    sub.firstNode = files + folders;
    tree.folders.push_back(sub);
    tree.nodes.push_back(node);
  }
  tree.folders[0].nodeCount = tree.nodes.size();
  return tree;
}

TEST(IsoWriter, LaysOutTablesFoldersAndFilesOnSectors) {
  // 100 files of 3000 bytes: the root's records (34 + 34 + 100 records of 38 to 40 bytes) take
  // two sectors, none crossing a sector's end; each file takes two sectors.
  cvm::ImageTree tree = flatTree(100, 3000, 0);
  const cvm::ImageLayout layout = cvm::layOutImage(tree);
  ASSERT_TRUE(layout.ok) << layout.failure;
  EXPECT_EQ(layout.pathTableSize, 10u);
  EXPECT_EQ(layout.typeLPathTable, 18u);
  EXPECT_EQ(layout.typeMPathTable, 19u);
  EXPECT_EQ(tree.folders[0].extent, 20u);
  EXPECT_EQ(tree.folders[0].sectors, 2u);
  EXPECT_EQ(tree.nodes[0].extent, 22u);
  EXPECT_EQ(tree.nodes[99].extent, 22u + 2 * 99);
  EXPECT_EQ(layout.sectors, 22u + 2 * 100);
}

TEST(IsoWriter, RefusesImagesPastWhatTheirFieldsCount) {
  // 2049 files of 4 GiB - 1 bytes take 2049 * 2^21 sectors, more than the volume size counts.
  cvm::ImageTree large = flatTree(2049, 0xFFFFFFFFu, 0);
  const cvm::ImageLayout tooLarge = cvm::layOutImage(large);
  EXPECT_FALSE(tooLarge.ok);
  EXPECT_EQ(tooLarge.failedPath, "F2047");
  EXPECT_EQ(tooLarge.failure, "with it the image would take more than 2^32 - 1 sectors (8 TiB)");
  cvm::ImageTree fits = flatTree(2047, 0xFFFFFFFFu, 0);
  EXPECT_TRUE(cvm::layOutImage(fits).ok);

  // The path table numbers folders in 16 bits: the root and 65,534 folders below it fit.
  cvm::ImageTree most = flatTree(0, 0, 65534);
  EXPECT_TRUE(cvm::layOutImage(most).ok);
  cvm::ImageTree tooMany = flatTree(0, 0, 65535);
  const cvm::ImageLayout numbered = cvm::layOutImage(tooMany);
  EXPECT_FALSE(numbered.ok);
  EXPECT_EQ(numbered.failedPath, "D65534");
  EXPECT_EQ(numbered.failure,
            "with it the image would hold more than 65535 folders, which its path table cannot number");
}

}  // namespace
}  // namespace bgm::test
