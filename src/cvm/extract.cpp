#include "cvm/extract.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "io/folders.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::cvm {

namespace fs = std::filesystem;

namespace {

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

// The first character of `text` that is not ASCII, as a code point; `text` is UTF-8.
std::uint32_t firstNonAscii(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) continue;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::uint32_t point = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return point;
  }
  return 0;
}

// Names compare without letter case: a folder may not hold "A.TXT" and "a.txt", since a file
// system that ignores case (Windows') would write both to one file. Names are ASCII by then.
std::string folded(const std::string& name) { return asciiUpper(name); }

// The device names that Windows reserves, whatever follows them after a dot.
const char* const kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",    "COM0",   "COM1", "COM2",
                                    "COM3", "COM4", "COM5", "COM6",   "COM7",   "COM8", "COM9",
                                    "LPT0", "LPT1", "LPT2", "LPT3",   "LPT4",   "LPT5", "LPT6",
                                    "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};

// The device that `name` names on Windows, or nothing: the part before the first dot, less the
// blanks that end it, compared without letter case ("nul .txt" is NUL too).
const char* deviceNamed(const std::string& name) {
  std::string base = folded(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : kDeviceNames) {
    if (base == device) return device;
  }
  return nullptr;
}

// Why a record's path, as the system is handed it, is too long to be created, or nothing.
// A file is first written under its temporary name, which is the longer of its two names.
std::optional<std::string> lengthProblem(const std::string& path, bool isFolder) {
  const std::optional<PathLengthExcess> excess = pathLengthExcess(isFolder ? path : temporaryPathFor(path));
  if (!excess) return std::nullopt;
  return formatText("its %s %s %zu %s long%s; the system takes at most %zu", excess->ofName ? "name" : "path",
                    isFolder ? "is" : "would be", excess->length, excess->unit,
                    isFolder ? "" : " as the temporary file it is first written to", excess->limit);
}

}  // namespace

std::optional<std::string> nameProblem(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name \"" + name + "\" is not a plain name";
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::strchr("/\\:<>\"|?*", c) != nullptr && c != '\0') {
      return std::string("its name holds \"") + c + "\"";
    }
    if (byte < 0x20 || byte == 0x7F) {
      return formatText("its name holds the control byte 0x%02X", unsigned(byte));
    }
  }
  if (!isUtf8(name)) return "its name is not UTF-8 text";
  if (const std::uint32_t point = firstNonAscii(name)) {
    return formatText(
        "its name holds U+%04X, which is not ASCII; only ASCII names are taken, since systems differ "
        "in which other names they hold as one",
        unsigned(point));
  }
  if (name.back() == '.') return "its name ends in \".\", which Windows drops";
  if (name.back() == ' ') return "its name ends in a blank, which Windows drops";
  if (const char* device = deviceNamed(name)) {
    return std::string("its name is taken by the device ") + device + " on Windows";
  }
  // Writing the file of the shorter name would remove this one, as a temporary file left by a run.
  if (isTemporaryName(name)) return "its name has the pattern of this tool's temporary files";
  return std::nullopt;
}

std::string extractedName(const std::string& identifier, bool isFolder) {
  std::string name = withoutVersion(identifier);
  if (!isFolder && !name.empty() && name.back() == '.') name.pop_back();
  return name;
}

ExtractPlanResult planExtraction(const std::vector<CvmDirEntry>& list, const CvmImageLocation& location,
                                 const std::string& destination) {
  ExtractPlanResult result;
  ExtractPlan plan;
  // The folders that hold the current record, innermost last, with their paths below the
  // destination and the folded names given in them so far. The walk lists a folder's records
  // right after its own, so a folder is done with once a record of an outer folder comes.
  struct Open {
    std::size_t entry;  // its record's list position
    std::size_t item;   // its position in the plan
    std::string path;
    std::set<std::string> names;
  };
  std::vector<Open> open(1);
  open[0].entry = kInRoot;
  open[0].item = kInDestination;

  for (std::size_t i = 0; i < list.size(); ++i) {
    const CvmDirEntry& entry = list[i];
    if (isSelfOrParent(entry)) continue;
    while (open.size() > 1 && open.back().entry != entry.parent) open.pop_back();
    if (open.back().entry != entry.parent)
      throw std::logic_error("planExtraction: records out of walk order");
    Open& folder = open.back();
    const std::string below = folder.path.empty() ? std::string() : folder.path + "/";
    const std::string identifier = identifierOf(entry);
    const auto refuse = [&](const std::string& reason) {
      result.record = "/" + below + printableText(identifier) +
                      (std::size_t(entry.nameLength) > identifier.size() ? "..." : "");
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
    if (!folder.names.insert(folded(name)).second) {
      return refuse("its folder holds another record that gives the name \"" + name + "\"");
    }
    // The listing commands read such a folder as empty; extracting it so would leave its files out.
    if (isFolder && entry.size == 0) {
      return refuse("it is a folder whose recorded size is 0, so its contents cannot be read");
    }
    if (isFolder && entry.size < 0) {
      return refuse(
          formatText("it is a folder whose recorded size, 0x%X, is 2 GiB or more, so its contents "
                     "cannot be read",
                     unsigned(entry.size)));
    }
    if ((entry.flags & kMultiExtentFlag) != 0) {
      return refuse("it is one part of a file stored in several extents, which is not supported");
    }
    if (entry.fileUnitSize != 0 || entry.interleaveGap != 0) {
      return refuse(formatText("it is interleaved (file unit size %u, gap %u), which is not supported",
                               unsigned(entry.fileUnitSize), unsigned(entry.interleaveGap)));
    }
    if (const std::optional<std::string> problem =
            lengthProblem(destination + "/" + below + name, isFolder)) {
      return refuse(*problem);
    }

    ExtractItem item;
    item.name = name;
    item.folder = folder.item;
    if (isFolder) {
      item.isFolder = true;
      ++plan.folderCount;
      open.push_back({i, plan.items.size(), below + name, {}});
    } else {
      item.offset = archiveOffsetOf(entry, location);
      item.size = std::uint32_t(entry.size);
      if (!liesInside(entry, location)) {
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
  std::optional<std::string> problem;
  forEachItemPath(plan, destination, [&](const ExtractItem& item, const std::string& path) {
    std::error_code error;
    const fs::file_status status = linkStatusOf(pathFromUtf8(path), error);
    if (status.type() == fs::file_type::not_found) return true;
    if (error) {
      problem = "Could not query \"" + path + "\": " + error.message();
    } else if (item.isFolder && fs::is_symlink(status)) {
      problem = "Could not write into \"" + path + "\": it is a link, and nothing is written through a link";
    } else if (item.isFolder && !fs::is_directory(status)) {
      problem = "Could not create folder \"" + path + "\": a file is in the way";
    } else if (!item.isFolder && fs::is_directory(status)) {
      problem = "Could not write \"" + path + "\": a folder is in the way";
    }
    return !problem;
  });
  return problem;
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
  return forEachItemPath(plan, destination, [&](const ExtractItem& item, const std::string& path) {
    if (item.isFolder) return makeFolder(pathFromUtf8(path), error);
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
    return true;
  });
}

}  // namespace bgm::cvm
