/*
 * Turns a list of directory records into the bytes of a file table, writes them to disk, and tells
 * where an existing table departs from them. Writing and comparing both take their bytes from
 * fileTableBytes, so a layout change there reaches both. Records are matched by list position
 * alone, so the order of the list matters, and its first two must be the root's self and parent
 * records.
 */
#include "cvm/file_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "io/bytes.h"
#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::cvm {

std::vector<std::uint8_t> fileTableBytes(const std::vector<CvmDirEntry>& list) {
  using namespace file_table;
  // Starting from zeros pads short names and gives equal lists equal bytes. An empty list yields
  // the header alone.
  std::vector<std::uint8_t> bytes(kHeaderSize + kEntrySize * list.size(), 0);
  const std::uint32_t count = std::uint32_t(list.size());
  writeLE32(&bytes[kCount], count);
  writeLE32(&bytes[kCountAgain], count);
  // This is the offset just past the tag text, counted from the start of the table, not the text's
  // length.
  writeLE32(&bytes[kTagEnd], std::uint32_t(kTag + kTagText.size()));
  std::memcpy(&bytes[kTag], kTagText.data(), kTagText.size());
  writeLE32(&bytes[kReserved], 0);

  for (std::size_t i = 0; i < list.size(); ++i) {
    const CvmDirEntry& entry = list[i];
    std::uint8_t* out = &bytes[kHeaderSize + kEntrySize * i];
    // The cast keeps the bit pattern of a negative size: -1 is stored as FF FF FF FF.
    writeLE32(out + kSize, std::uint32_t(entry.size));
    writeLE32(out + kExtAttrLen, std::uint32_t(entry.extAttrLen));
    writeLE32(out + kExtent, std::uint32_t(entry.extent));
    out[kFlags] = entry.flags;
    std::uint8_t* name = out + kName;
    // The root's self and parent records are named by their position alone.
    if (i == 0) {
      name[0] = '.';
    } else if (i == 1) {
      name[0] = '.';
      name[1] = '.';
    } else {
      const std::string text = withoutVersion(identifierOf(entry));
      // A longer name is cut to the field, and one that fills it has no terminating zero.
      std::memcpy(name, text.data(), std::min(text.size(), kNameSize));
    }
  }
  return bytes;
}

namespace {

// The zero-terminated name in the name field of an entry.
std::string entryName(const std::uint8_t* entry) {
  const std::uint8_t* name = entry + file_table::kName;
  // The search is bounded by the field, so a name without a zero is taken whole and no byte past
  // it is read.
  return std::string(name, std::find(name, name + file_table::kNameSize, 0));
}

}  // namespace

std::optional<std::string> fileTableDifference(const NativeFile& file, std::uint64_t size,
                                               const std::vector<CvmDirEntry>& list,
                                               const std::string& path) {
  using namespace file_table;
  const std::vector<std::uint8_t> planned = fileTableBytes(list);
  // The test keeps the unsigned subtraction from wrapping on a file shorter than the header. The
  // division drops a partial last entry: two and a half entries count as 2.
  const std::uint64_t haveCount = size < kHeaderSize ? 0 : (size - kHeaderSize) / kEntrySize;
  const std::uint64_t wantCount = list.size();
  const std::uint64_t common = std::min(haveCount, wantCount);
  std::error_code error;
  // The entries first: a record that moved says more than the count in the header.
  const std::optional<std::uint64_t> entryDifference =
      firstDifference(file, kHeaderSize, planned.data() + kHeaderSize, common * kEntrySize, error);
  if (error) return "could not read " + path + ": " + error.message();
  if (entryDifference) {
    // The offset counts from the first entry, not from the start of the file, so a difference at 2
    // * kEntrySize + 5 is in record 2.
    const std::uint64_t i = *entryDifference / kEntrySize;
    const std::uint8_t* want = planned.data() + kHeaderSize + i * kEntrySize;
    const std::vector<std::uint8_t> have = readUpTo(file, kHeaderSize + i * kEntrySize, kEntrySize, error);
    if (error || have.size() < kEntrySize) return "could not read " + path;
    const std::string wantName = entryName(want);
    const std::string haveName = entryName(have.data());
    // Differing names mean that another record stands at this position, so the names are reported
    // instead of the fields.
    if (wantName != haveName) {
      return formatText("%s, record %llu: BGM.CVM now has \"%s\" there, the file table \"%s\"", path.c_str(),
                        static_cast<unsigned long long>(i), wantName.c_str(), haveName.c_str());
    }
    return formatText(
        "%s, record %llu (\"%s\"): BGM.CVM now has size %s, extent %s, flags 0x%02X; the file table size %s, "
        "extent %s, flags 0x%02X",
        path.c_str(), static_cast<unsigned long long>(i), wantName.c_str(),
        hexPrefixed(readLE32(want + kSize)).c_str(), hexPrefixed(readLE32(want + kExtent)).c_str(),
        unsigned(want[kFlags]), hexPrefixed(readLE32(&have[kSize])).c_str(),
        hexPrefixed(readLE32(&have[kExtent])).c_str(), unsigned(have[kFlags]));
  }
  // The count misses stray bytes that make up less than one entry; comparing the sizes catches
  // them.
  if (haveCount != wantCount || size != planned.size()) {
    // The shared entries are equal by now, so haveCount is the position of the first missing
    // record: with 5 present and 7 wanted, it is list[5].
    const std::string firstExtra = wantCount > haveCount
                                       ? ", the first missing one is \"" +
                                             withoutVersion(identifierOf(list[std::size_t(haveCount)])) + "\""
                                       : "";
    return formatText("%s lists %llu records in %llu bytes; BGM.CVM now holds %llu", path.c_str(),
                      static_cast<unsigned long long>(haveCount), static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(wantCount)) +
           firstExtra;
  }
  // The header repeats the count, so checking it earlier would report a missing record as a mere
  // byte offset.
  const std::optional<std::uint64_t> header = firstDifference(file, 0, planned.data(), kHeaderSize, error);
  if (error) return "could not read " + path + ": " + error.message();
  if (!header) return std::nullopt;
  return formatText("%s: its header differs at byte %llu from what buildfiletable writes", path.c_str(),
                    static_cast<unsigned long long>(*header));
}

bool writeFileTable(const std::vector<CvmDirEntry>& list, const std::string& path, std::string& error) {
  // The table's folder is made when absent, one level only. A file in its way is reported
  // when the table is created inside it.
  const std::filesystem::path folder = pathFromUtf8(path).parent_path();
  // A bare file name has an empty parent path, which leaves no folder to make.
  if (!folder.empty()) {
    std::error_code reason;
    const std::filesystem::file_status status = statusOf(folder, reason);
    if (status.type() == std::filesystem::file_type::not_found && !makeFolder(folder, error)) return false;
  }
  return replaceFileContents(path, fileTableBytes(list), error);
}

}  // namespace bgm::cvm
