/*
 * Lays out and writes an ISO 9660 image of a tree of folders and files. layOutImage stores first
 * sectors in the tree and returns the path tables' place and the image's length; writeImage then
 * sends everything to a sink from front to back, never going back to fill in a number. Both passes
 * use the same helpers for record lengths and places, so the sectors counted are the sectors
 * written. Nodes must be in their final order before the layout, and the tree must stay as it is
 * until the writing ends.
 */
#include "cvm/iso_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "io/bytes.h"
#include "io/text.h"

namespace bgm::cvm {

namespace {

constexpr char kVersionSuffix[] = ";1";
constexpr std::uint8_t kSelfIdentifier = 0x00;
constexpr std::uint8_t kParentIdentifier = 0x01;

// The longest identifier: the record's length byte counts 33 bytes, the identifier and a zero
// byte after an identifier of even length.
constexpr std::size_t kMaxIdentifierLength = dir_record::kMaxLength - dir_record::kName - 1;
// 255 - 33 - 1 is 221, odd, which makes a record of 254 bytes. An identifier of 222 bytes would
// need the zero byte too and reach 256, more than the length byte holds.
static_assert((dir_record::kName + kMaxIdentifierLength) % 2 == 0, "the longest identifier needs no padding");

// Path table record (type L little-endian, type M big-endian):
//   0  1 byte   identifier length
//   1  1 byte   extended attribute record length
//   2  4 bytes  the folder's first sector
//   6  2 bytes  the number of its parent folder in the table, counted from 1 (the root's is 1)
//   8  n bytes  identifier (the root's is one zero byte), then a zero byte when n is odd
namespace path_record {
constexpr std::size_t kNameLength = 0;
// Byte 1 has no constant: writePathTable clears each record first and leaves that byte 0.
constexpr std::size_t kExtent = 2;
constexpr std::size_t kParent = 6;
constexpr std::size_t kName = 8;
}  // namespace path_record

// Keeps every record's length even: 1 byte of identifier gives 34, 7 bytes give 40, and 8 bytes
// give 42 with the zero byte.
std::size_t recordLength(std::size_t identifierLength) {
  return dir_record::kName + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
}

// The fixed part is 8 bytes, even, so here it is the odd identifier that is padded: 3 bytes give
// 12, 4 bytes also 12.
std::size_t pathRecordLength(std::size_t identifierLength) {
  return path_record::kName + identifierLength + identifierLength % 2;
}

// The file name and extension of a record, as the order of records compares them.
struct SortKey {
  std::string name;
  std::string extension;
};

// Splits at the first dot, so a file "A.B.C" has the name "A" and the extension "B.C". A folder's
// dots are part of its name.
SortKey sortKeyOf(const ImageNode& node) {
  if (node.isFolder()) return {node.name, std::string()};
  const std::string::size_type dot = node.name.find('.');
  if (dot == std::string::npos) return {node.name, std::string()};
  return {node.name.substr(0, dot), node.name.substr(dot + 1)};
}

// Compares as if the shorter were padded with blanks: <0, 0 or >0.
int comparePadded(const std::string& a, const std::string& b) {
  // "AB" stands before "AB1", since a blank (0x20) is less than "1" (0x31), and "A" equals "A ".
  // The bytes are compared unsigned, so that those from 0x80 on do not turn negative where char is
  // signed.
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// 0x0102 is stored as 02 01 01 02.
void putBoth16(std::uint8_t* at, std::uint16_t value) {
  at[0] = std::uint8_t(value);
  at[1] = std::uint8_t(value >> 8);
  writeBE16(at + 2, value);
}

void putBoth32(std::uint8_t* at, std::uint32_t value) {
  writeLE32(at, value);
  writeBE32(at + 4, value);
}

// One directory record at `at`, which has room for it; returns its length.
std::size_t putRecord(std::uint8_t* at, std::uint32_t extent, std::uint32_t dataLength, bool isFolder,
                      const std::uint8_t* identifier, std::size_t identifierLength,
                      const std::array<std::uint8_t, dir_record::kRecordingDateSize>& date,
                      std::uint16_t volumeSequence) {
  const std::size_t length = recordLength(identifierLength);
  // Clearing first also sets what is not written below: the extended attribute length, the
  // interleaving bytes and the zero byte after an even identifier.
  std::memset(at, 0, length);
  at[dir_record::kLength] = std::uint8_t(length);
  putBoth32(at + dir_record::kExtent, extent);
  putBoth32(at + dir_record::kDataLength, dataLength);
  std::memcpy(at + dir_record::kRecordingDate, date.data(), date.size());
  at[dir_record::kFlags] = isFolder ? kDirectoryFlag : 0;
  putBoth16(at + dir_record::kVolumeSequence, volumeSequence);
  at[dir_record::kNameLength] = std::uint8_t(identifierLength);
  std::memcpy(at + dir_record::kName, identifier, identifierLength);
  return length;
}

// A folder's data length counts whole sectors, the unused end of each included. The product fits
// 32 bits because layOutImage refuses folders of 2 GiB or more.
std::uint32_t folderBytes(const ImageFolder& folder) { return folder.sectors * kSectorSize; }

// The records of `folder` in sector after sector: calls put(sectorIndex, offset, length) for each
// record in order, "." and ".." first, and returns the number of sectors they take.
template <typename Put>
std::uint64_t forEachRecordPlace(const ImageTree& tree, const ImageFolder& folder, Put put) {
  std::uint64_t sector = 0;
  std::size_t used = 0;
  const auto place = [&](std::size_t length, std::size_t index) {
    // A record never crosses a sector boundary: with 2020 bytes used, a 40-byte record goes to
    // offset 0 of the next sector. The 28 bytes left over must be zero, as a length byte of 0 is
    // what sends the reader on to the next sector.
    if (used + length > kSectorSize) {
      ++sector;
      used = 0;
    }
    // The third argument is the node's position in tree.nodes, or size_t(-1) for the folder's self
    // record and size_t(-2) for its parent record.
    put(sector, used, index);
    used += length;
  };
  const std::size_t selfLength = recordLength(1);
  place(selfLength, std::size_t(-1));
  place(selfLength, std::size_t(-2));
  for (std::size_t i = folder.firstNode; i < folder.firstNode + folder.nodeCount; ++i) {
    const ImageNode& node = tree.nodes[i];
    place(recordLength(recordIdentifier(node.name, node.isFolder()).size()), i);
  }
  // The last index plus one, so an empty folder still takes one sector for its self and parent
  // records.
  return sector + 1;
}

// Sends the image to the sink in one pass. It only borrows the tree, layout, base and sink, which
// must outlive it.
class Writer {
 public:
  Writer(const ImageTree& tree, const ImageLayout& layout, const ImageBase& base, ImageSink& sink)
      : tree_(tree), layout_(layout), base_(base), sink_(sink) {
    // Each record written gets this one date and volume sequence number, both taken from the base
    // descriptor.
    date_ = recordDate(base.descriptor.data() + pvd::kCreationDate);
    volumeSequence_ = readLE16(base.descriptor.data() + pvd::kVolumeSequence);
  }

  bool run() {
    // The order must be the one layOutImage counted in, since position in the stream is all that
    // puts a part at its sector. The system area has to fill the 16 sectors before the
    // descriptors. The first failed write ends the chain.
    return sink_.write(base_.systemArea.data(), base_.systemArea.size()) && writeDescriptors() &&
           writePathTable(false) && writePathTable(true) && writeFolders() && writeFiles();
  }

 private:
  bool zeros(std::uint64_t count) {
    static const std::uint8_t kZeros[kSectorSize] = {};
    while (count > 0) {
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(count, sizeof kZeros));
      if (!sink_.write(kZeros, piece)) return false;
      count -= piece;
    }
    return true;
  }

  // The outer remainder turns a full 2048 into 0: after 2048 bytes nothing is added, after 2050
  // bytes 2046 zeros. An empty file therefore takes no sector, as in the layout.
  bool padToSector(std::uint64_t written) {
    return zeros((kSectorSize - written % kSectorSize) % kSectorSize);
  }

  bool writeDescriptors() {
    // Starts from the base descriptor and replaces only what depends on the new layout; its other
    // fields, such as the creation date, are carried over.
    std::array<std::uint8_t, kSectorSize> primary = base_.descriptor;
    std::uint8_t* d = primary.data();
    putBoth32(d + pvd::kVolumeSpaceSize, std::uint32_t(layout_.sectors));
    putBoth32(d + pvd::kPathTableSize, layout_.pathTableSize);
    writeLE32(d + pvd::kTypeLPathTable, layout_.typeLPathTable);
    writeLE32(d + pvd::kOptionalTypeLPathTable, 0);
    writeBE32(d + pvd::kTypeMPathTable, layout_.typeMPathTable);
    writeBE32(d + pvd::kOptionalTypeMPathTable, 0);
    const ImageFolder& root = tree_.folders.front();
    // With a one-byte identifier the record is 34 bytes, exactly the descriptor's root record
    // field.
    putRecord(d + pvd::kRootRecord, root.extent, folderBytes(root), true, &kSelfIdentifier, 1, date_,
              volumeSequence_);

    std::array<std::uint8_t, kSectorSize> terminator{};
    terminator[pvd::kType] = pvd::kTerminatorType;
    std::memcpy(terminator.data() + pvd::kIdentifier, "CD001", 5);
    terminator[pvd::kVersion] = 1;
    return sink_.write(primary.data(), primary.size()) && sink_.write(terminator.data(), terminator.size());
  }

  bool writePathTable(bool bigEndian) {
    std::uint8_t record[path_record::kName + kMaxIdentifierLength + 1];
    std::uint64_t written = 0;
    for (std::uint32_t i = 0; i < tree_.folders.size(); ++i) {
      const ImageFolder& folder = tree_.folders[i];
      const std::string& name = i == 0 ? std::string() : tree_.nodes[folder.node].name;
      // The root's identifier is one zero byte, which the clearing below has already put in place,
      // so nothing is copied for it.
      const std::size_t identifierLength = i == 0 ? 1 : name.size();
      const std::size_t length = pathRecordLength(identifierLength);
      std::memset(record, 0, length);
      record[path_record::kNameLength] = std::uint8_t(identifierLength);
      // Table numbers count from 1 and follow the order of tree_.folders: a folder whose parent is
      // at index 0 stores 1.
      const std::uint16_t parent = std::uint16_t(folder.parent + 1);
      if (bigEndian) {
        writeBE32(record + path_record::kExtent, folder.extent);
        writeBE16(record + path_record::kParent, parent);
      } else {
        writeLE32(record + path_record::kExtent, folder.extent);
        record[path_record::kParent] = std::uint8_t(parent);
        record[path_record::kParent + 1] = std::uint8_t(parent >> 8);
      }
      if (i != 0) std::memcpy(record + path_record::kName, name.data(), name.size());
      if (!sink_.write(record, length)) return false;
      written += length;
    }
    // Cannot wrap below zero as long as the tree is the one laid out, since the table's size was
    // summed with the same pathRecordLength.
    return zeros(std::uint64_t(layout_.pathTableSectors) * kSectorSize - written);
  }

  bool writeFolders() {
    std::array<std::uint8_t, kSectorSize> sector{};
    for (const ImageFolder& folder : tree_.folders) {
      const ImageFolder& parent = tree_.folders[folder.parent];
      std::uint64_t current = 0;
      sector.fill(0);
      bool ok = true;
      forEachRecordPlace(tree_, folder, [&](std::uint64_t index, std::size_t offset, std::size_t node) {
        // The placing loop has no way to stop early, so after a failed write the remaining calls
        // do nothing.
        if (!ok) return;
        // A new index means the sector held is complete: it is written and cleared, so that its
        // old bytes do not show up as records in the next one.
        if (index != current) {
          ok = sink_.write(sector.data(), sector.size());
          sector.fill(0);
          current = index;
        }
        std::uint8_t* at = sector.data() + offset;
        if (node == std::size_t(-1)) {
          putRecord(at, folder.extent, folderBytes(folder), true, &kSelfIdentifier, 1, date_,
                    volumeSequence_);
        } else if (node == std::size_t(-2)) {
          // The root has no folder above it, so its `parent` must be its own index for ".." to
          // lead back to the root.
          putRecord(at, parent.extent, folderBytes(parent), true, &kParentIdentifier, 1, date_,
                    volumeSequence_);
        } else {
          const ImageNode& child = tree_.nodes[node];
          const std::string identifier = recordIdentifier(child.name, child.isFolder());
          const std::uint32_t length =
              child.isFolder() ? folderBytes(tree_.folders[child.folder]) : std::uint32_t(child.size);
          putRecord(at, child.extent, length, child.isFolder(),
                    reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size(), date_,
                    volumeSequence_);
        }
      });
      // The last sector has no record after it to trigger its write, so it is written here.
      if (!ok || !sink_.write(sector.data(), sector.size())) return false;
    }
    return true;
  }

  bool writeFiles() {
    for (std::uint32_t f = 0; f < tree_.folders.size(); ++f) {
      const ImageFolder& folder = tree_.folders[f];
      const std::string path = tree_.pathOf(f);
      for (std::size_t i = folder.firstNode; i < folder.firstNode + folder.nodeCount; ++i) {
        const ImageNode& node = tree_.nodes[i];
        if (node.isFolder()) continue;
        // The sink must deliver exactly node.size bytes: the padding is worked out from that
        // number, and a different count would shift every later file off its extent.
        if (!sink_.copyFile(node, path.empty() ? node.name : path + "/" + node.name) ||
            !padToSector(node.size)) {
          return false;
        }
      }
    }
    return true;
  }

  const ImageTree& tree_;
  const ImageLayout& layout_;
  const ImageBase& base_;
  ImageSink& sink_;
  std::array<std::uint8_t, dir_record::kRecordingDateSize> date_{};
  std::uint16_t volumeSequence_ = 1;
};

}  // namespace

// The root is index 0 and gives an empty path, which callers test before putting "/" between it
// and a name.
std::string ImageTree::pathOf(std::uint32_t folder) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t f = folder; f != 0; f = folders[f].parent) chain.push_back(f);
  std::string path;
  for (auto f = chain.rbegin(); f != chain.rend(); ++f) {
    if (!path.empty()) path += '/';
    path += nodes[folders[*f].node].name;
  }
  return path;
}

// A file's identifier always holds a dot: "README" gives "README.;1" and "A.ADX" gives "A.ADX;1".
std::string recordIdentifier(const std::string& name, bool isFolder) {
  if (isFolder) return name;
  return name + (name.find('.') == std::string::npos ? "." : "") + kVersionSuffix;
}

std::optional<std::string> recordNameProblem(const std::string& name, bool isFolder) {
  if (name.empty()) return "its name is empty";
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 on would be negative and pass for a control byte in
    // the test below.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == ';')
      return std::string("its name holds \";\", which stands before a file's version in a record");
    if (c == '/') return std::string("its name holds \"/\"");
    if (byte < 0x20 || byte == 0x7F)
      return formatText("its name holds the control byte 0x%02X", unsigned(byte));
    if (byte >= 0x80) return formatText("its name holds the byte 0x%02X, which is not ASCII", unsigned(byte));
  }
  // "README." would also get the identifier "README.;1", the same as "README".
  if (!isFolder && name.back() == '.') {
    return std::string("its name ends in \".\", which the archive's reader drops from a file's name");
  }
  // 2 bytes for a file name with a dot, 3 without one, 0 for a folder, so the longest names are
  // 219, 218 and 221 bytes.
  const std::size_t added = recordIdentifier(name, isFolder).size() - name.size();
  if (name.size() + added > kMaxIdentifierLength) {
    return formatText("its name is %zu bytes long; a directory record holds names of at most %zu bytes%s",
                      name.size(), kMaxIdentifierLength - added,
                      isFolder ? "" : " with the version \";1\" after them");
  }
  return std::nullopt;
}

// Names are compared before extensions, which differs from plain byte order: "A.X" stands before
// "A-B.X" because the blank that pads "A" is less than "-", although "." is greater than "-".
bool recordBefore(const ImageNode& a, const ImageNode& b) {
  const SortKey x = sortKeyOf(a);
  const SortKey y = sortKeyOf(b);
  if (const int byName = comparePadded(x.name, y.name)) return byName < 0;
  if (const int byExtension = comparePadded(x.extension, y.extension)) return byExtension < 0;
  // Every version is 1; names equal but for trailing blanks go by their bytes.
  return recordIdentifier(a.name, a.isFolder()) < recordIdentifier(b.name, b.isFolder());
}

// Sorting moves the nodes, so a node position stored in ImageFolder::node holds only if it is set
// afterwards.
void sortRecords(ImageTree& tree, std::uint32_t folder) {
  const ImageFolder& f = tree.folders[folder];
  const auto first = tree.nodes.begin() + std::ptrdiff_t(f.firstNode);
  std::sort(first, first + std::ptrdiff_t(f.nodeCount), recordBefore);
}

std::array<std::uint8_t, dir_record::kRecordingDateSize> recordDate(const std::uint8_t* date) {
  std::array<std::uint8_t, dir_record::kRecordingDateSize> result{};
  // "YYYYMMDDHHMMSScc": the hundredths are not kept.
  int fields[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < widths[i]; ++k, ++at) {
      // Anything but a digit gives a date of seven zero bytes, with nothing kept of the fields
      // before it.
      if (date[at] < '0' || date[at] > '9') return result;
      fields[i] = fields[i] * 10 + (date[at] - '0');
    }
  }
  // The year is one byte counted from 1900, so 1900 to 2155 can be stored: 2004 becomes 104.
  if (fields[0] < 1900 || fields[0] > 1900 + 255) return result;
  result[0] = std::uint8_t(fields[0] - 1900);
  for (int i = 1; i < 6; ++i) result[std::size_t(i)] = std::uint8_t(fields[i]);
  result[6] = date[pvd::kCreationDateSize - 1];
  return result;
}

ImageLayout layOutImage(ImageTree& tree) {
  ImageLayout layout;
  // The volume space size that counts the image's sectors is 32 bits.
  constexpr std::uint64_t kMaxSectors = 0xFFFFFFFFu;
  const char* const kTooLarge = "with it the image would take more than 2^32 - 1 sectors (8 TiB)";
  // Clears the numbers worked out so far, so a failed layout carries only the path and the reason.
  // Extents already stored in the tree stay there.
  const auto fail = [&layout](std::string path, std::string why) {
    layout = ImageLayout();
    layout.ok = false;
    layout.failedPath = std::move(path);
    layout.failure = std::move(why);
    return layout;
  };

  if (tree.folders.size() > kMaxImageFolders) {
    // Indexes count from 0, so this one is the first folder beyond the limit.
    return fail(
        tree.pathOf(std::uint32_t(kMaxImageFolders)),
        formatText("with it the image would hold more than %zu folders, which its path table cannot number",
                   kMaxImageFolders));
  }
  std::uint64_t tableSize = 0;
  for (std::uint32_t i = 0; i < tree.folders.size(); ++i) {
    tableSize += pathRecordLength(i == 0 ? 1 : tree.nodes[tree.folders[i].node].name.size());
  }
  const std::uint64_t tableSectors = std::max<std::uint64_t>(1, (tableSize + kSectorSize - 1) / kSectorSize);
  layout.pathTableSize = std::uint32_t(tableSize);
  layout.pathTableSectors = std::uint32_t(tableSectors);
  // Sector 16 holds the primary descriptor and 17 the terminator, so the first table starts at 18.
  // With tables of one sector each, the second is at 19 and the first folder at 20.
  layout.typeLPathTable = pvd::kSector + 2;
  layout.typeMPathTable = std::uint32_t(layout.typeLPathTable + tableSectors);

  std::uint64_t next = layout.typeMPathTable + tableSectors;
  // Every folder is placed before any file, so a record can name its subfolder's sector wherever
  // that folder stands in the list.
  for (std::uint32_t f = 0; f < tree.folders.size(); ++f) {
    ImageFolder& folder = tree.folders[f];
    const std::uint64_t sectors =
        forEachRecordPlace(tree, folder, [](std::uint64_t, std::size_t, std::size_t) {});
    if (sectors * kSectorSize > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
      return fail(
          tree.pathOf(f),
          "its records would take 2 GiB or more, which the archive's reader reads as an empty folder");
    }
    if (next + sectors > kMaxSectors) return fail(tree.pathOf(f), kTooLarge);
    folder.extent = std::uint32_t(next);
    folder.sectors = std::uint32_t(sectors);
    next += sectors;
  }
  for (std::uint32_t f = 0; f < tree.folders.size(); ++f) {
    const ImageFolder& folder = tree.folders[f];
    for (std::size_t i = folder.firstNode; i < folder.firstNode + folder.nodeCount; ++i) {
      ImageNode& node = tree.nodes[i];
      if (node.isFolder()) {
        // The parent's record takes its extent from the node, so the folder's own is copied there.
        node.extent = tree.folders[node.folder].extent;
        continue;
      }
      // Rounds up: 5000 bytes take 3 sectors, 0 bytes none.
      const std::uint64_t sectors = (node.size + kSectorSize - 1) / kSectorSize;
      // An empty file takes no sector; its extent is where the next file begins.
      if (next + sectors > kMaxSectors) {
        const std::string above = tree.pathOf(f);
        return fail(above.empty() ? node.name : above + "/" + node.name, kTooLarge);
      }
      node.extent = std::uint32_t(next);
      next += sectors;
    }
  }
  // Sectors count from 0, so the next free one is also the image's length.
  layout.sectors = next;
  return layout;
}

// Needs a layout that layOutImage made of this same tree without failing. False as soon as the
// sink refuses a write or a file; what it took before that is not undone here.
bool writeImage(const ImageTree& tree, const ImageLayout& layout, const ImageBase& base, ImageSink& sink) {
  return Writer(tree, layout, base, sink).run();
}

}  // namespace bgm::cvm
