#include "cvm/file_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "io/bytes.h"
#include "io/folders.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"

namespace bgm::cvm {

std::optional<std::vector<CvmDirEntry>> requireCvmEntries(const std::string& path, std::ostream& out) {
  std::vector<CvmDirEntry> list;
  if (loadCvmEntries(path, list, out) != 0) {
    out << "Error reading BGM.CVM!\n";
    return std::nullopt;
  }
  return list;
}

std::vector<std::uint8_t> fileTableBytes(const std::vector<CvmDirEntry>& list) {
  using namespace file_table;
  std::vector<std::uint8_t> bytes(kHeaderSize + kEntrySize * list.size(), 0);
  const std::uint32_t count = std::uint32_t(list.size());
  writeLE32(&bytes[kCount], count);
  writeLE32(&bytes[kCountAgain], count);
  writeLE32(&bytes[kTwenty], 20);
  std::memcpy(&bytes[kTag], "#DirLst#", 8);
  writeLE32(&bytes[kZero], 0);

  for (std::size_t i = 0; i < list.size(); ++i) {
    const CvmDirEntry& entry = list[i];
    std::uint8_t* out = &bytes[kHeaderSize + kEntrySize * i];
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
      const std::size_t limit =
          std::min<std::size_t>({std::size_t(std::max(entry.nameLength, 0)), entry.name.size(), kNameSize});
      for (std::size_t j = 0; j < limit && entry.name[j] != ';'; ++j) name[j] = std::uint8_t(entry.name[j]);
    }
  }
  return bytes;
}

bool writeFileTable(const std::vector<CvmDirEntry>& list, const std::string& path, std::ostream& out) {
  out << "Writing BGM.CVM file table to " << path << "...";
  out.flush();

  // The table's folder is made when absent, one level only. A file in its way is reported
  // when the table is created inside it.
  const std::filesystem::path folder = pathFromUtf8(path).parent_path();
  std::string error;
  if (!folder.empty()) {
    std::error_code reason;
    const std::filesystem::file_status status = statusOf(folder, reason);
    if (status.type() == std::filesystem::file_type::not_found && !makeFolder(folder, error)) {
      out << "\n" << error << "\n";
      return false;
    }
  }
  if (!replaceFileContents(path, fileTableBytes(list), error)) {
    out << "\n" << error << "\n";
    return false;
  }
  out << "done.\n";
  return true;
}

}  // namespace bgm::cvm
