// The pack command run as a process: the new BGM.CVM is judged by outside tools (isovfy, isoinfo,
// xorriso) and byte for byte against the game's own archive, whose head it keeps. Every refusal
// leaves the folder as it was; a run killed at any moment leaves the old archive or the new one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>

#include "cvm/folder_compare.h"
#include "cvm/iso_volume.h"
#include "cvm_fixture.h"
#include "support.h"

namespace bgm::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;
using cvmfix::putBE32;
using cvmfix::putBE64;

constexpr std::size_t kSector = 2048;
// The game-like head, restated here on purpose to check pack against an independent reading of
// the layout: six sectors, the zone chunk in sector 2, its data block in sectors 3 and 4, the
// image from sector 6 on.
constexpr std::size_t kHeadSectors = 6;
constexpr std::size_t kHead = kHeadSectors * kSector;
constexpr std::size_t kZone = 2 * kSector;
// The three size fields: "CVMH" + 0x1C, "ZONE" + 0x04, "ZONE" + 0x30.
constexpr std::size_t kSizeFields[] = {0x1C, kZone + 0x04, kZone + 0x30};

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::uint32_t be32At(const ByteVector& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | bytes.at(offset + i);
  return value;
}

std::uint64_t be64At(const ByteVector& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes.at(offset + i);
  return value;
}

// Wraps `image` into a head shaped like a real one: a header chunk with three entries and every
// byte that no check reads set to a pattern that pack must keep, its body reaching to the zone
// chunk in sector 2, whose data block of 3000 bytes starts in sector 3.
ByteVector gameArchive(const ByteVector& image) {
  ByteVector archive(kHead);
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = std::uint8_t(i * 7 + 3);
  std::memcpy(&archive[0], "CVMH", 4);
  putBE64(archive, 4, kZone - 12);
  putBE32(archive, 0x30, 0);  // flags
  putBE32(archive, 0x80, 3);  // numEntries
  putBE32(archive, 0x84, 2);  // the zone chunk's sector
  putBE32(archive, 0x88, kHeadSectors);
  std::memcpy(&archive[kZone], "ZONE", 4);
  putBE32(archive, kZone + 0x20, 3);
  putBE64(archive, kZone + 0x24, 3000);
  putBE32(archive, kZone + 0x2C, kHeadSectors);
  archive.insert(archive.end(), image.begin(), image.end());
  putBE64(archive, kSizeFields[0], archive.size());
  putBE64(archive, kSizeFields[1], archive.size() - kZone - 12);
  putBE64(archive, kSizeFields[2], archive.size() - kHead);
  return archive;
}

void putFile(const std::string& path, const std::string& text) {
  makeDirs(path.substr(0, path.rfind('/')));
  writeText(path, text);
}

// A folder with what pack meets in out/: files with and without a dot, in lower case, empty,
// on and just past a sector's end; a folder of 150 long names (its records take several sectors);
// 150 folders with long names (the path tables take several sectors); a chain of twelve folders
// (past the eight levels that ISO 9660 recommends); the tool's temporary file, which is passed over.
void putOutFolder(const std::string& out) {
  std::string random(5000, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = char((i * 2654435761u) >> 13);
  putFile(out + "/01.ADX", random);
  putFile(out + "/01A.ADX", random.substr(17));
  putFile(out + "/README", "read me\n");
  putFile(out + "/lower.txt", "lower case is kept\n");
  putFile(out + "/EMPTY", "");
  putFile(out + "/SECTOR.BIN", std::string(2048, 's'));
  putFile(out + "/PAST.BIN", std::string(2049, 'p'));
  putFile(out + "/.01.ADX.bgmpatcher-tmp", "left by a run that was stopped");
  for (int i = 0; i < 150; ++i) {
    putFile(out + "/MANY/A_RATHER_LONG_FILE_NAME_" + std::to_string(i) + ".DAT", std::to_string(i));
  }
  for (int i = 0; i < 150; ++i) makeDirs(out + "/FOLDERS/FOLDER_WITH_A_LONG_NAME_" + std::to_string(i));
  std::string chain = out;
  for (int level = 1; level <= 12; ++level) {
    chain += "/LEVEL" + std::to_string(level);
    putFile(chain + "/AT" + std::to_string(level) + ".TXT", "level " + std::to_string(level) + "\n");
  }
}

// One record of a path table: its folder's number is its place, counted from 1.
struct PathRecord {
  std::uint32_t parent;
  std::uint32_t extent;
  std::string name;
  bool operator==(const PathRecord& other) const {
    return parent == other.parent && extent == other.extent && name == other.name;
  }
};

std::ostream& operator<<(std::ostream& out, const PathRecord& record) {
  return out << "{" << record.parent << ", " << record.extent << ", " << record.name << "}";
}

// Each folder's extent, by its path ("/", "/SUB/"), as `isoinfo -l` lists it: the extent of the
// first record (".") under the folder's heading.
std::map<std::string, std::uint32_t> folderExtents(const std::string& image) {
  const RunResult run = runProgram({"isoinfo", "-l", "-i", image}, ".");
  std::map<std::string, std::uint32_t> extents;
  std::istringstream lines(run.out);
  std::string line, folder;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, std::regex("^Directory listing of (.*)$"))) {
      folder = match[1];
    } else if (!folder.empty() && std::regex_search(line, match, std::regex(R"(\[\s*(\d+) 02\]  \. $)"))) {
      extents[folder] = std::uint32_t(std::stoul(match[1]));
      folder.clear();
    }
  }
  return extents;
}

// The path table that the folder `root` gives, level by level, each level in the order of its
// parents, each parent's folders by name (the folders' names here sort the same by bytes as with
// ISO 9660's padding).
std::vector<PathRecord> pathTableOf(const std::string& root,
                                    const std::map<std::string, std::uint32_t>& extents) {
  std::vector<PathRecord> table = {{1, extents.count("/") ? extents.at("/") : 0, ""}};
  std::vector<std::string> paths = {"/"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root + paths[i])) {
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      paths.push_back(paths[i] + name + "/");
      const auto extent = extents.find(paths.back());
      table.push_back({std::uint32_t(i + 1), extent == extents.end() ? 0 : extent->second, name});
    }
  }
  return table;
}

// The type L path table as `isoinfo -p` lists it.
std::vector<PathRecord> isoinfoPathTable(const std::string& image) {
  const RunResult run = runProgram({"isoinfo", "-p", "-i", image}, ".");
  std::vector<PathRecord> table;
  std::istringstream lines(run.out);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, match, std::regex(R"(^\s*(\d+):\s+(\d+) ([0-9a-f]+) (.*)$)"))) continue;
    EXPECT_EQ(std::stoul(match[1]), table.size() + 1) << line;
    table.push_back(
        {std::uint32_t(std::stoul(match[2])), std::uint32_t(std::stoul(match[3], nullptr, 16)), match[4]});
  }
  return table;
}

// The type M path table, read from the image's bytes: its sector (big-endian at 148 of the
// descriptor) and size (at 132), each record's extent and parent big-endian.
std::vector<PathRecord> typeMPathTable(const ByteVector& image) {
  const std::size_t descriptor = 16 * kSector;
  const std::uint32_t size = le32At(image, descriptor + 132);
  const std::size_t at = std::size_t(be32At(image, descriptor + 148)) * kSector;
  std::vector<PathRecord> table;
  for (std::size_t offset = at; offset < at + size;) {
    const std::size_t length = image.at(offset);
    const std::uint32_t extent = be32At(image, offset + 2);
    const std::uint32_t parent = std::uint32_t(image.at(offset + 6)) << 8 | image.at(offset + 7);
    const std::string name(image.begin() + std::ptrdiff_t(offset + 8),
                           image.begin() + std::ptrdiff_t(offset + 8 + length));
    table.push_back({parent, extent, name == std::string(1, '\0') ? "" : name});
    offset += 8 + length + length % 2;
  }
  return table;
}

class PackCommand : public ::testing::Test {
 protected:
  // dir holds game/ (the game's tree), BGM.CVM made of it and out/.
  void SetUp() override {
    putFile(dir / "game/01.ADX", "the game's own song");
    putFile(dir / "game/SE/SE1.BIN", "a sound effect");
    // Joliet names give the image a supplementary volume descriptor, which is not carried over.
    const RunResult made =
        runShell("xorriso -as mkisofs -quiet -J -V GAME_BGM -publisher KORVATH -o game.iso game", dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ByteVector image = readBytes(dir / "game.iso");
    // A system area of bytes that pack must carry.
    for (std::size_t i = 0; i < 16 * kSector; ++i) image[i] = std::uint8_t(i % 251 + 1);
    game = gameArchive(image);
    writeBytes(dir / "BGM.CVM", game);
    putOutFolder(dir / "out");
  }

  // The image of the archive at `path`: everything behind the head, written to `imagePath`.
  static void imageOf(const std::string& path, const std::string& imagePath) {
    const ByteVector archive = readBytes(path);
    ASSERT_GT(archive.size(), kHead);
    writeBytes(imagePath, ByteVector(archive.begin() + kHead, archive.end()));
  }

  TempDir dir;
  ByteVector game;
};

TEST_F(PackCommand, KeepsTheGameHeadAndOutsideToolsReadTheImage) {
  const RunResult run = runTool({"pack"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.err, "");
  const ByteVector packed = readBytes(dir / "BGM.CVM");
  // 7 files in the root, 150 in MANY/, 12 in the chain; 2 + 150 + 12 folders.
  std::uint64_t bytes = 5000 + 4983 + 8 + 19 + 0 + 2048 + 2049;
  for (int i = 0; i < 150; ++i) bytes += std::to_string(i).size();
  for (int level = 1; level <= 12; ++level) bytes += ("level " + std::to_string(level) + "\n").size();
  EXPECT_EQ(run.out,
            std::string(kBanner) +
                "Base archive: BGM.CVM (the game's own; kept as BGM.original.CVM)\n"
                "Not carried over from BGM.CVM's image: a supplementary volume descriptor (the new image "
                "has only the primary volume descriptor)\n"
                "Packed 169 files and 164 folders (" +
                grouped(bytes) + " bytes) from ./out/ into BGM.CVM (" + grouped(packed.size()) +
                " bytes).\n");
  EXPECT_EQ(readBytes(dir / "BGM.original.CVM"), game);

  // The head: every byte kept but the three size fields, which follow the new length.
  ASSERT_GT(packed.size(), kHead);
  ByteVector head(packed.begin(), packed.begin() + kHead);
  EXPECT_EQ(be64At(head, kSizeFields[0]), packed.size());
  EXPECT_EQ(be64At(head, kSizeFields[1]), packed.size() - kZone - 12);
  EXPECT_EQ(be64At(head, kSizeFields[2]), packed.size() - kHead);
  for (const std::size_t field : kSizeFields)
    std::copy(game.begin() + field, game.begin() + field + 8, head.begin() + field);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), game.begin()));

  // The image: the game's system area, and its descriptor but for the layout fields (volume space
  // size at 80, path tables at 132 to 155, the root record at 156 to 189).
  imageOf(dir / "BGM.CVM", dir / "new.iso");
  const ByteVector image(packed.begin() + kHead, packed.end());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 16 * kSector, game.begin() + kHead));
  for (std::size_t i = 0; i < kSector; ++i) {
    const bool layout = (i >= 80 && i < 88) || (i >= 132 && i < 190);
    if (!layout) {
      EXPECT_EQ(image[16 * kSector + i], game[kHead + 16 * kSector + i]) << "descriptor byte " << i;
    }
  }

  const RunResult isovfy = runShell("isovfy new.iso", dir.path());
  EXPECT_EQ(isovfy.exitCode, 0) << isovfy.out << isovfy.err;
  EXPECT_NE(isovfy.out.find("No errors found"), std::string::npos) << isovfy.out;
  EXPECT_EQ(isovfy.out.find("rror"), isovfy.out.find("No errors found") + 4) << isovfy.out;

  const RunResult listed = runShell("xorriso -indev new.iso -find / -exec lsdl 2>&1", dir.path());
  EXPECT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_NE(
      listed.out.find("'/LEVEL1/LEVEL2/LEVEL3/LEVEL4/LEVEL5/LEVEL6/LEVEL7/LEVEL8/LEVEL9/LEVEL10/LEVEL11/"
                      "LEVEL12/AT12.TXT'"),
      std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("WARNING"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("FAILURE"), std::string::npos) << listed.out;
  const RunResult extracted = runShell(
      "xorriso -osirrox on -indev new.iso -extract / copy 2>&1 && diff -r -x '.*.bgmpatcher-tmp' out copy",
      dir.path());
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;

  // isoinfo lists every record with the sectors that cvmdata prints.
  std::string expected = std::string(kBanner) + "Input file: BGM.CVM\n";
  for (const cvmfix::Listed& record : cvmfix::isoinfoRecords(dir / "new.iso"))
    expected += cvmfix::listedLine(record);
  EXPECT_EQ(runTool({"cvmdata"}, dir.path()).out, expected);
  const RunResult table = runTool({"buildfiletable"}, dir.path());
  EXPECT_EQ(table.exitCode, 0) << table.out;

  // The path tables, which the listings above do not read. The type L table, as isoinfo lists it,
  // holds every folder by level, then by its parent's number, then by name, with its parent's
  // number and its extent as isoinfo's listing gives it; the type M table holds the same records
  // big-endian.
  const std::vector<PathRecord> expectedTable = pathTableOf(dir / "out", folderExtents(dir / "new.iso"));
  EXPECT_EQ(expectedTable.size(), 1u + 164u);
  EXPECT_EQ(isoinfoPathTable(dir / "new.iso"), expectedTable);
  EXPECT_EQ(typeMPathTable(image), expectedTable);
}

// A second pack takes the kept archive as its base and writes the same bytes; so does one after a
// run that stopped between its two renames (the kept archive there, BGM.CVM gone, the temporary
// file left).
TEST_F(PackCommand, PacksAgainFromTheKeptArchiveToTheSameBytes) {
  ASSERT_EQ(runTool({"pack"}, dir.path()).exitCode, 0);
  const ByteVector first = readBytes(dir / "BGM.CVM");
  const std::string again =
      std::string(kBanner) +
      "Base archive: BGM.original.CVM (the game's own; kept since an earlier pack)\n"
      "Not carried over from BGM.original.CVM's image: a supplementary volume descriptor (the "
      "new image has only the primary volume descriptor)\n"
      "Packed 169 files and 164 folders (";
  const RunResult second = runTool({"pack"}, dir.path());
  EXPECT_EQ(second.out.substr(0, again.size()), again);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(readBytes(dir / "BGM.CVM"), first);
  EXPECT_EQ(readBytes(dir / "BGM.original.CVM"), game);

  ASSERT_EQ(
      runShell("rm BGM.CVM && head -c 5000 BGM.original.CVM > .BGM.CVM.bgmpatcher-tmp", dir.path()).exitCode,
      0);
  const RunResult resumed = runTool({"pack"}, dir.path());
  EXPECT_EQ(resumed.out, second.out);
  EXPECT_EQ(resumed.exitCode, 0);
  EXPECT_EQ(readBytes(dir / "BGM.CVM"), first);
  EXPECT_EQ(readBytes(dir / "BGM.original.CVM"), game);
  EXPECT_FALSE(fileExists(dir / ".BGM.CVM.bgmpatcher-tmp"));
}

// Every refusal comes before anything is written: the archive stays as it was, nothing is kept
// under the other name, no temporary file is left.
TEST_F(PackCommand, RefusesBeforeWritingAnything) {
  const std::size_t length = game.size();
  const struct Case {
    const char* name;
    std::function<void(const std::string&)> setUp;  // in the case's copy of dir
    std::string line;                               // the last line printed
  } cases[] = {
      {"no archive", [](const std::string& d) { std::remove((d + "/BGM.CVM").c_str()); },
       "Cannot pack: BGM.CVM is missing (copy the game's own BGM.CVM here first)"},
      {"no out/", [](const std::string& d) { runShell("rm -r out", d); }, "Missing out path!"},
      {"out/ a file", [](const std::string& d) { runShell("rm -r out && touch out", d); },
       "Cannot pack \"out\": it is not a folder"},
      {"a folder as the archive", [](const std::string& d) { runShell("rm BGM.CVM && mkdir BGM.CVM", d); },
       "Cannot pack: BGM.CVM is a folder, not the game's archive"},
      {"the archive's length",
       [](const std::string& d) {
         ByteVector a = readBytes(d + "/BGM.CVM");
         putBE64(a, 0x1C, a.size() - 2048);
         writeBytes(d + "/BGM.CVM", a);
       },
       "Cannot pack: BGM.CVM's header field at 0x1C holds " + std::to_string(length - 2048) +
           ", not the archive's length " + std::to_string(length) +
           "; pack keeps only archives whose header it understands"},
      {"an enciphered directory",
       [](const std::string& d) {
         ByteVector a = readBytes(d + "/BGM.CVM");
         putBE32(a, 0x30, 0x10);
         writeBytes(d + "/BGM.CVM", a);
       },
       "Cannot pack: BGM.CVM's header field at 0x30 holds 0x10, not 0 (archives whose directory is "
       "enciphered set "
       "it); pack keeps only archives whose header it understands"},
      {"a bad descriptor",
       [](const std::string& d) {
         ByteVector a = readBytes(d + "/BGM.CVM");
         std::memcpy(&a[kHead + 16 * kSector + 1], "CD002", 5);
         writeBytes(d + "/BGM.CVM", a);
       },
       "Cannot pack: BGM.CVM's image cannot be read (Bad PVD header (CD002\x01); bad decryption key?)"},
      {"a chunk the reader does not know",
       [](const std::string& d) {
         ByteVector a = readBytes(d + "/BGM.CVM");
         std::memcpy(&a[kZone], "ZONF", 4);
         writeBytes(d + "/BGM.CVM", a);
       },
       "Cannot pack: BGM.CVM cannot be read (Unknown chunk type!)"},
      {"a name holding ;", [](const std::string& d) { putFile(d + "/out/SUB/A;B", "x"); },
       "Cannot pack \"out/SUB/A;B\": its name holds \";\", which stands before a file's version in a record"},
      {"a control byte", [](const std::string& d) { putFile(d + "/out/A\x01.TXT", "x"); },
       "Cannot pack \"out/A\\x01.TXT\": its name holds the control byte 0x01"},
      {"a name outside ASCII", [](const std::string& d) { putFile(d + "/out/\xC3\x89T\xC3\x89.TXT", "x"); },
       "Cannot pack \"out/\\xC3\\x89T\\xC3\\x89.TXT\": its name holds the byte 0xC3, which is not ASCII"},
      {"a name ending in a dot", [](const std::string& d) { putFile(d + "/out/A.", "x"); },
       "Cannot pack \"out/A.\": its name ends in \".\", which the archive's reader drops from a file's name"},
      {"a name too long", [](const std::string& d) { putFile(d + "/out/" + std::string(220, 'N'), "x"); },
       "Cannot pack \"out/" + std::string(220, 'N') +
           "\": its name is 220 bytes long; a directory record holds names of at most 218 bytes with the "
           "version "
           "\";1\" after them"},
      {"a link", [](const std::string& d) { runShell("ln -s README out/LINK", d); },
       "Cannot pack \"out/LINK\": it is a link; pack takes only files and folders"},
      {"a FIFO", [](const std::string& d) { runShell("mkfifo out/MANY/PIPE", d); },
       "Cannot pack \"out/MANY/PIPE\": it is a FIFO; pack takes only files and folders"},
      {"a file of 4 GiB", [](const std::string& d) { runShell("truncate -s 4G out/BIG.BIN", d); },
       "Cannot pack \"out/BIG.BIN\": it is 4294967296 bytes, 4 GiB or more, which a directory record cannot "
       "hold"},
      // 2049 files of 4 GiB - 1 (sparse): each takes 2^21 sectors, so the 2048th in the image's
      // order would reach past the volume's 2^32 - 1 sectors.
      {"an image of 8 TiB",
       [](const std::string& d) {
         makeDirs(d + "/out/HUGE");
         for (int i = 0; i <= 2048; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "F%04d", i);
           writeText(d + "/out/HUGE/" + name, "");
           std::filesystem::resize_file(d + "/out/HUGE/" + name, 0xFFFFFFFFu);
         }
       },
       "Cannot pack \"out/HUGE/F2047\": with it the image would take more than 2^32 - 1 sectors (8 TiB)"},
      {"1000 levels of folders",
       [](const std::string& d) {
         std::string path = d + "/out";
         for (int i = 0; i < 1000; ++i) path += "/a";
         makeDirs(path);
       },
       ""},  // worded below: the path is long
  };
  std::string deep = "out";
  for (int i = 0; i < 1000; ++i) deep += "/a";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir copy;
    ASSERT_EQ(runShell("cp -a " + dir.path() + "/. .", copy.path()).exitCode, 0);
    c.setUp(copy.path());
    const bool archiveIsFile = std::filesystem::is_regular_file(copy / "BGM.CVM");
    const ByteVector before = archiveIsFile ? readBytes(copy / "BGM.CVM") : ByteVector();
    const RunResult run = runTool({"pack"}, copy.path());
    const std::string line = c.line.empty()
                                 ? "Cannot pack \"" + deep +
                                       "\": it lies 1000 folders deep; the archive's reader takes at most 999"
                                 : c.line;
    EXPECT_EQ(run.out, std::string(kBanner) + line + "\n");
    EXPECT_EQ(run.exitCode, 1);
    if (archiveIsFile) {
      EXPECT_EQ(readBytes(copy / "BGM.CVM"), before);
    }
    EXPECT_FALSE(fileExists(copy / "BGM.original.CVM"));
    EXPECT_FALSE(fileExists(copy / ".BGM.CVM.bgmpatcher-tmp"));
  }
}

TEST_F(PackCommand, AFullDiskLeavesTheOldArchive) {
  // A file system that holds the game's archive and out/, but not the new archive too.
  TempDir disk;
  constexpr std::size_t kSong = 256 * 1024;
  TmpfsMount mount(disk.path(), game.size() + kSong + kSong / 2);
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  writeBytes(disk / "BGM.CVM", game);
  putFile(disk / "out/SONG.ADX", std::string(kSong, 'x'));
  const RunResult run = runTool({"pack"}, disk.path());
  EXPECT_EQ(run.out, std::string(kBanner) + "Could not write \"BGM.CVM\": No space left on device\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(readBytes(disk / "BGM.CVM"), game);
  EXPECT_FALSE(fileExists(disk / "BGM.original.CVM"));
  EXPECT_FALSE(fileExists(disk / ".BGM.CVM.bgmpatcher-tmp"));
}

// Killed at any moment (kill -9), a run leaves the game's archive whole, as BGM.CVM or as
// BGM.original.CVM, and BGM.CVM, when there, is the old archive or the whole new one; the next
// run finishes the work.
TEST_F(PackCommand, AKilledRunLeavesTheOldArchiveOrTheNew) {
  putFile(dir / "out/BIG.ADX", std::string(48 << 20, 'b'));
  TempDir reference;
  ASSERT_EQ(runShell("cp -a " + dir.path() + "/. .", reference.path()).exitCode, 0);
  ASSERT_EQ(runTool({"pack"}, reference.path()).exitCode, 0);
  const ByteVector packed = readBytes(reference / "BGM.CVM");
  for (const char* after : {"0.001", "0.005", "0.01", "0.02", "0.04", "0.08", "0.16", "0.3"}) {
    SCOPED_TRACE(after);
    const RunResult killed =
        runShell("timeout -s KILL " + std::string(after) + " " + toolPath() + " pack", dir.path());
    const bool kept = fileExists(dir / "BGM.original.CVM");
    if (kept) {
      EXPECT_EQ(readBytes(dir / "BGM.original.CVM"), game);
    }
    if (fileExists(dir / "BGM.CVM")) {
      const ByteVector now = readBytes(dir / "BGM.CVM");
      EXPECT_TRUE(now == packed || (!kept && now == game)) << now.size() << " bytes";
    } else {
      EXPECT_TRUE(kept);
    }
  }
  const RunResult finished = runTool({"pack"}, dir.path());
  EXPECT_EQ(finished.exitCode, 0) << finished.out;
  EXPECT_EQ(readBytes(dir / "BGM.CVM"), packed);
  EXPECT_EQ(readBytes(dir / "BGM.original.CVM"), game);
  EXPECT_FALSE(fileExists(dir / ".BGM.CVM.bgmpatcher-tmp"));
}

// A file that grows while pack runs fails the run: its size no longer fits the layout when it is
// copied, or no longer matches the archive when the new archive is read back.
TEST_F(PackCommand, AFileThatChangesWhilePackedFailsTheRun) {
  putFile(dir / "out/BIG.ADX", std::string(32 << 20, 'b'));
  const RunResult run = runShell("(while :; do echo x >> out/GROW.BIN; done) & grower=$!; " + toolPath() +
                                     " pack; code=$?; kill $grower; exit $code",
                                 dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex("\n(Cannot pack \"out/GROW\\.BIN\": it changed while it was packed "
                          "|Cannot pack: the new archive was written, but it does not hold "
                          "out/ as it is now \\(out/GROW\\.BIN is )")))
      << run.out;
  EXPECT_EQ(readBytes(dir / "BGM.CVM"), game);
  EXPECT_FALSE(fileExists(dir / "BGM.original.CVM"));
  EXPECT_FALSE(fileExists(dir / ".BGM.CVM.bgmpatcher-tmp"));
}

// 100,000 files in 100 folders: the memory follows the records (about a hundred bytes each), far
// below 64 MB, and the archive holds every file.
TEST_F(PackCommand, HundredThousandFilesInLittleMemory) {
  runShell("rm -r out", dir.path());
  for (int f = 0; f < 100; ++f) {
    const std::string folder = dir / ("out/F" + std::to_string(f));
    makeDirs(folder);
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(folder + "/SONG_" + std::to_string(i) + ".ADX", std::ios::binary) << f << ' ' << i;
    }
  }
  long peakKiB = 0;
  const RunResult run = runToolMeasured({"pack"}, dir.path(), peakKiB);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Packed 100,000 files and 100 folders ("), std::string::npos) << run.out;
  EXPECT_GT(peakKiB, 0);
  EXPECT_LT(peakKiB, 64 * 1024);
  ScopedCurrentDir inside(dir.path());
  const cvm::CvmListing listing = cvm::loadCvmEntries("BGM.CVM");
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(cvm::folderDifference(listing, "BGM.CVM", "BGM.CVM", "out", cvm::Compare::kBytes), std::nullopt);
}

}  // namespace
}  // namespace bgm::test
