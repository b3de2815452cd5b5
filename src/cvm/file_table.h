#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvm/iso_volume.h"
#include "io/native_file.h"

namespace bgm::cvm {

// The game's file table: a 24-byte header, then one 48-byte entry per directory record in
// walk order. Numbers are 32-bit little-endian.
//
// Header:  0  entry count
//          4  entry count again
//          8  20, the offset at which the tag ends
//         12  "#DirLst#" (8 bytes, no terminator)
//         20  0 (reserved)
// Entry:   0  size
//          4  extAttrLen
//          8  extent
//         12  flags (1 byte)
//         13  0 (1 byte)
//         14  name, 34 bytes, zero-padded
namespace file_table {
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kCount = 0;
constexpr std::size_t kCountAgain = 4;
constexpr std::size_t kTagEnd = 8;
constexpr std::size_t kTag = 12;
constexpr std::size_t kReserved = 20;
constexpr std::string_view kTagText = "#DirLst#";
static_assert(kTag + kTagText.size() == kReserved, "the tag ends where the reserved word begins");

constexpr std::size_t kEntrySize = 48;
constexpr std::size_t kSize = 0;
constexpr std::size_t kExtAttrLen = 4;
constexpr std::size_t kExtent = 8;
constexpr std::size_t kFlags = 12;
constexpr std::size_t kName = 14;
constexpr std::size_t kNameSize = 34;
static_assert(kName + kNameSize == kEntrySize, "the name field ends the entry");
static_assert(kReserved + 4 == kHeaderSize, "the header is 24 bytes");
}  // namespace file_table

// The file table's bytes for `list`. Entries 0 and 1, the root's self and parent records, are
// named "." and ".."; every other entry takes its identifier up to the first ';', at most 34 bytes.
std::vector<std::uint8_t> fileTableBytes(const std::vector<CvmDirEntry>& list);

// The first difference between the file table in `file` (of `size` bytes, named `path` in the
// message) and the one fileTableBytes makes of `list`: the first entry that differs, naming the
// record, else the entry count, else the header. Nothing when the two are equal. The file is read
// in pieces, so a table of any size is compared in the same memory.
std::optional<std::string> fileTableDifference(const NativeFile& file, std::uint64_t size,
                                               const std::vector<CvmDirEntry>& list, const std::string& path);

// Writes the file table for `list` to `path`, creating the folder that holds `path` when it is
// absent (one level). The file is replaced only when complete. False on failure, with `error`
// naming the path and the reason, e.g.
//   Could not replace "patch/filetable.asm": Is a directory
bool writeFileTable(const std::vector<CvmDirEntry>& list, const std::string& path, std::string& error);

}  // namespace bgm::cvm
