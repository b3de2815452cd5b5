#include "cvm/extract.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "io/folders.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::cvm {

namespace fs = std::filesystem;

namespace {

bool isSelfOrParent(const CvmDirEntry& entry) {
  return entry.nameLength == 1 && (entry.name[0] == 0x00 || entry.name[0] == 0x01);
}

// The identifier as a message shows it: printable ASCII as it is, every other byte as \xNN.
std::string shown(const std::string& identifier) {
  std::string text;
  for (const char c : identifier) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      text += formatText("\\x%02X", unsigned(byte));
    }
  }
  return text;
}

// True when `text` is well-formed UTF-8: the tool's paths are UTF-8 text, and on Windows a name
// that is not could not be turned into a path at all.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    unsigned char low = 0x80;  // the range of the byte after the lead byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Why `name` is not a plain name for a file or folder on any system, or nothing when it is.
std::optional<std::string> nameProblem(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name \"" + name + "\" is not a plain name";
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':') return std::string("its name holds \"") + c + "\"";
    if (byte < 0x20 || byte == 0x7F) {
      return formatText("its name holds the control byte 0x%02X", unsigned(byte));
    }
  }
  if (!isUtf8(name)) return "its name is not UTF-8 text";
  // Writing the file of the shorter name would remove this one, as a temporary file left by a run.
  if (isTemporaryName(name)) return "its name has the pattern of this tool's temporary files";
  return std::nullopt;
}

// Names compare without letter case: a folder may not hold "A.TXT" and "a.txt", since a file
// system that ignores case would write both to one file.
std::string folded(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return name;
}

}  // namespace

std::string extractedName(const std::string& identifier, bool isFolder) {
  std::string name = identifier.substr(0, identifier.find(';'));
  if (!isFolder && !name.empty() && name.back() == '.') name.pop_back();
  return name;
}

ExtractPlanResult planExtraction(const std::vector<CvmDirEntry>& list, const CvmImageLocation& location) {
  ExtractPlanResult result;
  ExtractPlan plan;
  // The relative path of each folder record, by list position.
  std::vector<std::string> folderPaths(list.size());
  // The folded names given so far in each folder, by the folder record's list position.
  std::map<std::size_t, std::set<std::string>> namesInFolder;

  for (std::size_t i = 0; i < list.size(); ++i) {
    const CvmDirEntry& entry = list[i];
    if (isSelfOrParent(entry)) continue;
    // The walk lists a folder's record before its contents, so its path is known by now.
    const std::string folder = entry.parent == kInRoot ? std::string() : folderPaths.at(entry.parent) + "/";
    const std::size_t storedLength =
        std::min<std::size_t>(std::size_t(std::max(entry.nameLength, 0)), kMaxStoredNameLength);
    const std::string identifier(entry.name.data(), storedLength);
    const auto refuse = [&](const std::string& reason) {
      result.record =
          "/" + folder + shown(identifier) + (std::size_t(entry.nameLength) > storedLength ? "..." : "");
      result.reason = reason;
      return result;
    };

    if (std::size_t(entry.nameLength) > kMaxStoredNameLength) {
      return refuse(formatText("its identifier is longer than %zu bytes, which is not supported",
                               kMaxStoredNameLength));
    }
    const bool isFolder = (entry.flags & kDirectoryFlag) != 0;
    const std::string name = extractedName(identifier, isFolder);
    if (const std::optional<std::string> problem = nameProblem(name)) return refuse(*problem);
    if (!namesInFolder[entry.parent].insert(folded(name)).second) {
      return refuse("its folder holds another record that gives the name \"" + name + "\"");
    }
    if ((entry.flags & kMultiExtentFlag) != 0) {
      return refuse("it is one part of a file stored in several extents, which is not supported");
    }
    if (entry.fileUnitSize != 0 || entry.interleaveGap != 0) {
      return refuse(formatText("it is interleaved (file unit size %u, gap %u), which is not supported",
                               unsigned(entry.fileUnitSize), unsigned(entry.interleaveGap)));
    }

    ExtractItem item;
    item.path = folder + name;
    if (isFolder) {
      item.isFolder = true;
      folderPaths[i] = item.path;
      ++plan.folderCount;
    } else {
      item.offset = (std::uint64_t(location.baseSector) + std::uint32_t(entry.extent) +
                     std::uint32_t(entry.extAttrLen)) *
                    kSectorSize;
      item.size = std::uint32_t(entry.size);
      // An empty file has no bytes to lie anywhere; its extent is not looked at.
      if (item.size != 0 && item.offset + item.size > location.archiveLength) {
        return refuse(
            formatText("its %u bytes at archive offset 0x%llX end past the end of the archive "
                       "(%llu bytes)",
                       unsigned(item.size), static_cast<unsigned long long>(item.offset),
                       static_cast<unsigned long long>(location.archiveLength)));
      }
      ++plan.fileCount;
      plan.byteCount += item.size;
    }
    plan.items.push_back(std::move(item));
  }
  result.plan = std::move(plan);
  return result;
}

std::optional<std::string> checkDestination(const ExtractPlan& plan, const std::string& destination) {
  for (const ExtractItem& item : plan.items) {
    const std::string path = destination + "/" + item.path;
    std::error_code error;
    const fs::file_status status = linkStatusOf(pathFromUtf8(path), error);
    if (status.type() == fs::file_type::not_found) continue;
    if (error) return "Could not query \"" + path + "\": " + error.message();
    if (item.isFolder && fs::is_symlink(status)) {
      return "Could not write into \"" + path + "\": it is a link, and nothing is written through a link";
    }
    if (item.isFolder && !fs::is_directory(status)) {
      return "Could not create folder \"" + path + "\": a file is in the way";
    }
    if (!item.isFolder && fs::is_directory(status)) {
      return "Could not write \"" + path + "\": a folder is in the way";
    }
  }
  return std::nullopt;
}

bool writeExtraction(const ExtractPlan& plan, const std::string& archivePath, const std::string& destination,
                     std::string& error) {
  NativeFile archive;
  std::uint64_t archiveLength = 0;
  FileKind kind = FileKind::regular;
  if (const std::error_code failure =
          archive.openForReading(pathFromUtf8(archivePath), archiveLength, kind)) {
    error = "Could not read \"" + archivePath + "\": " + failure.message();
    return false;
  }
  for (const ExtractItem& item : plan.items) {
    const std::string path = destination + "/" + item.path;
    if (item.isFolder) {
      if (!makeFolder(pathFromUtf8(path), error)) return false;
      continue;
    }
    ReplacementFile file(path);
    std::uint64_t copied = 0;
    if (!file.open() || !file.copyFrom(archive, item.offset, item.size, copied)) {
      error = file.error();
      return false;
    }
    // The archive was checked to hold every file; it can only have been cut since.
    if (copied < item.size) {
      error = "Could not write \"" + path + "\": \"" + archivePath + "\" ends before byte " +
              std::to_string(item.offset + item.size);
      return false;
    }
    if (!file.commit()) {
      error = file.error();
      return false;
    }
  }
  return true;
}

}  // namespace bgm::cvm
