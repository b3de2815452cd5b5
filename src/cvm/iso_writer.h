#pragma once

// Writes an ISO 9660 image of a tree of files and folders, as the archive's reader and every
// outside reader take one:
//
//   sectors 0-15   system area, copied from a base image
//   sector 16      primary volume descriptor: the base image's, with only its layout fields
//                  rewritten (volume space size, path table size and locations, root record);
//                  its identifiers, dates and application use bytes stay
//   sector 17      volume descriptor set terminator
//   then           the type L path table, then the type M path table, each from a sector's start
//   then           every folder's records, the root first, in path table order; a record never
//                  crosses a sector's end, and a folder takes whole sectors
//   then           every file in one extent from a sector's start, zero-padded to the sector's end,
//                  folder after folder in path table order, each folder's in record order
//
// Every record's date is the base descriptor's creation date, so the image depends only on the
// tree and the base image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cvm/iso_volume.h"

namespace bgm::cvm {

// A file or folder of the tree.
struct ImageNode {
  static constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;
  std::string name;                  // as in the folder it comes from
  std::uint64_t size = 0;            // a file's length in bytes
  std::uint32_t folder = kNoFolder;  // a folder's position in ImageTree::folders
  std::uint32_t extent = 0;          // the first image sector, set by layOutImage
  bool isFolder() const { return folder != kNoFolder; }
};

// A folder of the tree: its records are nodes [firstNode, firstNode + nodeCount).
struct ImageFolder {
  std::uint32_t parent = 0;  // the folder that holds it; the root (folder 0) holds itself
  std::uint32_t node = 0;    // its own node in the parent's records (none for the root)
  std::size_t firstNode = 0;
  std::size_t nodeCount = 0;
  std::uint32_t depth = 0;    // the root's is 0
  std::uint32_t extent = 0;   // set by layOutImage
  std::uint32_t sectors = 0;  // set by layOutImage
};

// The tree, folders in path table order: the root first, then level by level, each level in the
// order of its parents, a parent's folders in record order. Filled folder by folder: a folder's
// records are appended and sorted (sortRecords) before the next folder is filled, and its
// sub-folders are appended to `folders` in that order.
struct ImageTree {
  std::vector<ImageFolder> folders;
  std::vector<ImageNode> nodes;

  // The names from the root down to `folder`, joined by "/" ("" for the root).
  std::string pathOf(std::uint32_t folder) const;
};

// Folders past this many cannot be numbered by the path table (its parent numbers are 16 bits).
constexpr std::size_t kMaxImageFolders = 0xFFFF;

// The identifier of a record for `name`: a folder's is the name; a file's is the name, a "." when
// the name holds none, and the version ";1" ("01.ADX" gives "01.ADX;1", "README" gives
// "README.;1"), which the reader strips again.
std::string recordIdentifier(const std::string& name, bool isFolder);

// Why a record cannot hold `name`, or nothing: an empty name, one holding ";", "/", a control
// byte or a byte outside ASCII, a file's name ending in "." (the reader would drop it, as it
// drops the "." of "README.;1"), or one whose identifier makes the record longer than its
// length byte counts. Lower-case letters and other ASCII bytes are kept as they are.
std::optional<std::string> recordNameProblem(const std::string& name, bool isFolder);

// True when the record of `a` comes before that of `b` in a folder: by the file name (the
// identifier up to its first "."; a folder's whole identifier), the shorter padded with blanks,
// then by the extension likewise; identifiers that still compare equal go by their bytes.
bool recordBefore(const ImageNode& a, const ImageNode& b);

// Sorts the records of `folder` into that order.
void sortRecords(ImageTree& tree, std::uint32_t folder);

// Where layOutImage put things.
struct ImageLayout {
  std::uint64_t sectors = 0;  // the image's length in sectors
  std::uint32_t pathTableSize = 0;
  std::uint32_t pathTableSectors = 0;  // each table's
  std::uint32_t typeLPathTable = 0;
  std::uint32_t typeMPathTable = 0;
  // When the image cannot be laid out: the path below the root of the file or folder at which it
  // fails ("" for the root), and why; sectors is then 0.
  bool ok = true;
  std::string failedPath;
  std::string failure;
};

// Sets every folder's and file's extent. Fails when the tree has more than kMaxImageFolders
// folders (the root included), when the image would take more than 2^32 - 1 sectors, or when a
// folder's records would take 2 GiB or more (the reader reads such a size as an empty folder).
ImageLayout layOutImage(ImageTree& tree);

// What the image keeps of the base image: its system area and its primary volume descriptor.
struct ImageBase {
  std::vector<std::uint8_t> systemArea;  // 16 sectors
  std::array<std::uint8_t, kSectorSize> descriptor{};
};

// Where the image's bytes go, in order.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // Appends `length` bytes.
  virtual bool write(const std::uint8_t* data, std::size_t length) = 0;
  // Appends the node.size bytes of the file `node`, which is `path` below the tree's root.
  virtual bool copyFile(const ImageNode& node, const std::string& path) = 0;
};

// The 7-byte record date for the 17-byte descriptor date at `date`; all zeros ("not given")
// when that is not a date of digits from 1900 to 2155.
std::array<std::uint8_t, dir_record::kRecordingDateSize> recordDate(const std::uint8_t* date);

// Writes the image of `tree`, laid out by layOutImage, to `sink`. Stops at the first write or copy
// that fails and returns false.
bool writeImage(const ImageTree& tree, const ImageLayout& layout, const ImageBase& base, ImageSink& sink);

}  // namespace bgm::cvm
