/*
 * Builds a new archive from a folder on disk and the head and volume descriptor of an existing
 * archive, then puts it in place of the current one. packFolder drives it: it picks the base
 * archive, readBase takes what is kept from it, scanFolder turns the folder into a tree, and
 * layOutImage gives that tree its sectors and so fixes the length. writeArchive then copies and
 * patches the head and sends the image through an ArchiveSink, and readBackProblem checks the
 * result. Renames come last, so a failure before them leaves the existing archives under their
 * names.
 */
#include "cvm/pack.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "cvm/cvm_archive.h"
#include "cvm/extract.h"
#include "cvm/folder_compare.h"
#include "cvm/iso_volume.h"
#include "cvm/iso_writer.h"
#include "io/bytes.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"

namespace bgm::cvm {

namespace fs = std::filesystem;

namespace {

// The most descriptors looked at behind the primary one for those that are not carried over.
constexpr std::uint32_t kMaxDescriptors = 64;
// Files up to this size are read into the output's buffer; larger ones are copied by the kernel.
constexpr std::uint64_t kBufferedFileSize = 64 * 1024;
// The limit for the bytes ArchiveSink gathers. Pieces of this size or more bypass the buffer, so
// it never has to grow past its first reservation.
constexpr std::size_t kOutputBuffer = 1024 * 1024;

// An empty `relative` means the packed folder itself, so no "/" follows its name.
std::string cannotPack(const std::string& folder, const std::string& relative, const std::string& reason) {
  return "Cannot pack \"" + folder + (relative.empty() ? "" : "/" + printableText(relative)) +
         "\": " + reason;
}

// What the new archive keeps of the game's own.
struct Base {
  // head.length() serves twice: as the offset of the image in the base archive, and as the number
  // of bytes copied in front of the new image.
  ContainerHead head;
  ImageBase image;
  // One text for each descriptor found behind the primary one, in image order. They are only
  // reported through PackResult and never stop the pack.
  std::vector<std::string> notCarried;
};

// Null for a type without a name here; readBase then reports the type's number instead.
const char* descriptorName(std::uint8_t type) {
  switch (type) {
    case pvd::kBootRecordType:
      return "a boot record";
    case pvd::kPrimaryType:
      return "a second primary volume descriptor";
    case pvd::kSupplementaryType:
      return "a supplementary volume descriptor";
    case pvd::kPartitionType:
      return "a volume partition descriptor";
    default:
      return nullptr;
  }
}

// Reads and checks the head and the image's descriptors of the archive at `path`.
std::optional<Base> readBase(const std::string& path, std::string& failure) {
  // The failure list can be empty even when a call fails, so the message falls back to "read
  // error" rather than calling back() on an empty list.
  CvmArchive archive;
  if (!archive.open(path) || !archive.walkChunks()) {
    failure = "Cannot pack: " + path + " cannot be read (" +
              (archive.failure().empty() ? std::string("read error") : archive.failure().back()) + ")";
    return std::nullopt;
  }
  const HeadCheck check = checkContainerHead(archive, true);
  if (!check.head) {
    failure = "Cannot pack: " + path + "'s " + check.fault +
              "; pack keeps only archives whose header it understands";
    return std::nullopt;
  }
  Base base;
  base.head = *check.head;
  // Sector numbers of the image count from here, not from the start of the archive, so each read
  // below adds this offset.
  const std::uint64_t image = base.head.length();
  base.image.systemArea.resize(std::size_t(pvd::kSector) * kSectorSize);
  if (!archive.readAt(image, base.image.systemArea.data(), base.image.systemArea.size()) ||
      !archive.readAt(image + std::uint64_t(pvd::kSector) * kSectorSize, base.image.descriptor.data(),
                      kSectorSize)) {
    failure = "Cannot pack: " + path + "'s image cannot be read (" +
              formatText("read error for sector %u", unsigned(base.head.baseSector + pvd::kSector)) + ")";
    return std::nullopt;
  }
  // writeImage reuses this descriptor with only its layout fields rewritten, so a faulty one has
  // to be refused before anything is written.
  if (const std::optional<std::string> fault = primaryVolumeFault(base.image.descriptor.data())) {
    failure = "Cannot pack: " + path + "'s image cannot be read (" + *fault + ")";
    return std::nullopt;
  }
  // The descriptors behind the primary one, up to the terminator: none is carried over.
  std::uint8_t descriptor[kSectorSize];
  // Counting from 1 starts at sector 17, right behind the primary descriptor in sector 16; the
  // limit of 64 makes sector 80 the last one looked at. A failed read or a sector without "CD001"
  // simply ends the search, as these descriptors are needed for the report alone.
  for (std::uint32_t i = 1; i <= kMaxDescriptors; ++i) {
    if (!archive.readAt(image + std::uint64_t(pvd::kSector + i) * kSectorSize, descriptor,
                        sizeof descriptor) ||
        std::memcmp(descriptor + pvd::kIdentifier, "CD001", 5) != 0 ||
        descriptor[pvd::kType] == pvd::kTerminatorType) {
      break;
    }
    const char* name = descriptorName(descriptor[pvd::kType]);
    base.notCarried.push_back(
        name != nullptr ? name : formatText("a descriptor of type %u", unsigned(descriptor[pvd::kType])));
  }
  return base;
}

// Lists `folder` into `tree`, folder by folder in path table order, and checks every name, kind
// and size. The tool's temporary files are passed over.
bool scanFolder(const std::string& folder, ImageTree& tree, PackResult& result) {
  // The root is its own parent, at depth 0 and without a node, which is what a default ImageFolder
  // holds.
  tree.folders.assign(1, ImageFolder());
  std::vector<FolderEntry> entries;
  // The list grows while it is walked, and that gives path table order: if the root holds A and B,
  // and A holds C, the folders become root, A, B, C. Folders are reached by index throughout, as a
  // reference into the vector would dangle after push_back.
  for (std::uint32_t f = 0; f < tree.folders.size(); ++f) {
    const std::string relative = tree.pathOf(f);
    const std::string path = relative.empty() ? folder : folder + "/" + relative;
    if (const std::error_code error = listFolderEntries(pathFromUtf8(path), entries)) {
      result.failure = "Could not read folder \"" + path + "\": " + error.message();
      return false;
    }
    // Only one folder is filled at a time, so its records lie side by side from here to the end of
    // tree.nodes.
    tree.folders[f].firstNode = tree.nodes.size();
    for (const FolderEntry& entry : entries) {
      ImageNode node;
      node.name = utf8(entry.path.filename());
      // Removed since the folder was read: not there to pack.
      if (isTemporaryName(node.name) || entry.type == fs::file_type::not_found) continue;
      const std::string below = relative.empty() ? node.name : relative + "/" + node.name;
      const bool isFolder = entry.type == fs::file_type::directory;
      if (!isFolder && entry.type != fs::file_type::regular) {
        result.failure =
            cannotPack(folder, below,
                       std::string("it is ") + describeListed(entry.type, "neither a file nor a folder") +
                           "; pack takes only files and folders");
        return false;
      }
      if (const std::optional<std::string> problem = recordNameProblem(node.name, isFolder)) {
        result.failure = cannotPack(folder, below, *problem);
        return false;
      }
      if (isFolder) {
        // depth + 1 is the depth of this entry: 1 for a folder directly in the root. The deepest
        // one accepted is at kMaxDirectoryDepth - 1.
        if (tree.folders[f].depth + 1 >= std::uint32_t(kMaxDirectoryDepth)) {
          result.failure =
              cannotPack(folder, below,
                         formatText("it lies %u folders deep; the archive's reader takes at most %d",
                                    unsigned(tree.folders[f].depth + 1), kMaxDirectoryDepth - 1));
          return false;
        }
        // Any value but kNoFolder makes isFolder() true, which the loop after the sort relies on
        // to find the folders. The real position cannot be known yet, since sub-folders are
        // numbered in record order and not in the order listed.
        node.folder = 0;  // a folder; its own entry in tree.folders is made once the records are sorted
        ++result.folderCount;
      } else {
        node.size = entry.size;
        // The largest size accepted is 4294967295 bytes, the most that 32 bits hold.
        if (node.size > 0xFFFFFFFFu) {
          result.failure =
              cannotPack(folder, below,
                         formatText("it is %llu bytes, 4 GiB or more, which a directory record cannot hold",
                                    static_cast<unsigned long long>(node.size)));
          return false;
        }
        ++result.fileCount;
        result.byteCount += node.size;
      }
      tree.nodes.push_back(std::move(node));
    }
    tree.folders[f].nodeCount = tree.nodes.size() - tree.folders[f].firstNode;
    sortRecords(tree, f);
    // Runs only after the sort: sub.node stores the index i, which would point to another record
    // if the nodes moved later. This folder's records are still the last ones, so the end of
    // tree.nodes is also their end.
    for (std::size_t i = tree.folders[f].firstNode; i < tree.nodes.size(); ++i) {
      ImageNode& node = tree.nodes[i];
      if (!node.isFolder()) continue;
      node.folder = std::uint32_t(tree.folders.size());
      ImageFolder sub;
      sub.parent = f;
      sub.node = std::uint32_t(i);
      sub.depth = tree.folders[f].depth + 1;
      tree.folders.push_back(sub);
    }
  }
  return true;
}

// The image's bytes into the new archive: small pieces gathered in a buffer, large files copied
// by the kernel.
class ArchiveSink : public ImageSink {
 public:
  // Keeps references to both arguments, so the file and the folder string must outlive the sink.
  ArchiveSink(ReplacementFile& out, const std::string& folder) : out_(out), folder_(folder) {
    buffer_.reserve(kOutputBuffer);
  }

  bool write(const std::uint8_t* data, std::size_t length) override {
    // Whatever is gathered goes out before a piece that does not fit beside it, which keeps the
    // bytes in order. With 1,000,000 bytes waiting, 60,000 more would pass the limit of 1,048,576,
    // so the first are written and the 60,000 start the buffer anew.
    if (buffer_.size() + length > kOutputBuffer && !flush()) return false;
    // The buffer is empty whenever this is reached with such a length, so the direct write cannot
    // overtake gathered bytes. failed() returns false, so the expression both records the error
    // and gives the result.
    if (length >= kOutputBuffer) return out_.write(data, length) || failed(out_.error());
    buffer_.insert(buffer_.end(), data, data + length);
    return true;
  }

  bool copyFile(const ImageNode& node, const std::string& path) override {
    NativeFile source;
    std::uint64_t size = 0;
    FileKind kind = FileKind::regular;
    if (const std::error_code error =
            source.openListedForReading(pathFromUtf8(folder_ + "/" + path), size, kind)) {
      return failed("Could not read \"" + folder_ + "/" + printableText(path) + "\": " + error.message());
    }
    // The layout was planned from the sizes listed; a file that changed since would not fit it.
    if (size != node.size) return changed(path, node.size, size);
    if (size <= kBufferedFileSize) {
      if (buffer_.size() + size > kOutputBuffer && !flush()) return false;
      const std::size_t at = buffer_.size();
      // The file is read straight into the buffer's new tail. A short read leaves part of that
      // tail unfilled, but it also returns false below, and writeArchive then stops without
      // flushing.
      buffer_.resize(at + std::size_t(size));
      std::size_t got = 0;
      if (const std::error_code error = source.readAt(0, buffer_.data() + at, std::size_t(size), got)) {
        return failed("Could not read \"" + folder_ + "/" + printableText(path) + "\": " + error.message());
      }
      return got == size || changed(path, size, got);
    }
    // copyFrom goes to the file directly, so the gathered bytes, which belong in front of this
    // file, must be written first.
    if (!flush()) return false;
    std::uint64_t copied = 0;
    if (!out_.copyFrom(source, 0, size, copied)) return failed(out_.error());
    return copied == size || changed(path, size, copied);
  }

  // Has to be called once more after the last write or copy, or the bytes still gathered never
  // reach the file. clear() keeps the capacity, so the buffer is not allocated again.
  bool flush() {
    if (buffer_.empty()) return true;
    if (!out_.write(buffer_.data(), buffer_.size())) return failed(out_.error());
    buffer_.clear();
    return true;
  }

  const std::string& failure() const { return failure_; }

 private:
  // Returns false so that a caller can record the message and give up in one expression.
  bool failed(std::string line) {
    failure_ = std::move(line);
    return false;
  }
  bool changed(const std::string& path, std::uint64_t planned, std::uint64_t now) {
    return failed(cannotPack(
        folder_, path,
        formatText("it changed while it was packed (%llu bytes when listed, %llu when copied)",
                   static_cast<unsigned long long>(planned), static_cast<unsigned long long>(now))));
  }

  ReplacementFile& out_;
  const std::string& folder_;
  std::vector<std::uint8_t> buffer_;
  std::string failure_;
};

// Writes the head of `basePath` with its size fields for `length`, then the image. The file is
// left complete and closed, not yet renamed.
bool writeArchive(ReplacementFile& out, const std::string& basePath, const Base& base, const ImageTree& tree,
                  const ImageLayout& layout, std::uint64_t length, const std::string& folder,
                  std::string& failure) {
  if (!out.open()) {
    failure = out.error();
    return false;
  }
  {
    // The inner block ends this handle's life once the head is copied, well before packFolder may
    // rename the same base archive.
    NativeFile source;
    std::uint64_t size = 0;
    FileKind kind = FileKind::regular;
    if (const std::error_code error = source.openForReading(pathFromUtf8(basePath), size, kind)) {
      failure = "Could not read \"" + basePath + "\": " + error.message();
      return false;
    }
    std::uint64_t copied = 0;
    if (!out.copyFrom(source, 0, base.head.length(), copied)) {
      failure = out.error();
      return false;
    }
    // A short copy is not reported as an error by copyFrom, so the count has to be checked here.
    if (copied != base.head.length()) {
      failure = "Could not read \"" + basePath + "\": it became shorter while it was read";
      return false;
    }
  }
  // The copied head still states the base archive's sizes. Each 8-byte field is overwritten in
  // place with the value for the new length.
  for (const HeadSizeField& field : headSizeFields(base.head.zoneOffset, base.head.baseSector, length)) {
    std::uint8_t value[8];
    writeBE64(value, field.value);
    if (!out.seek(field.offset) || !out.write(value, sizeof value)) {
      failure = out.error();
      return false;
    }
  }
  // The patches leave the write position inside the head; without this seek the image would
  // overwrite the rest of it.
  if (!out.seek(base.head.length())) {
    failure = out.error();
    return false;
  }
  ArchiveSink sink(out, folder);
  // If writeImage fails, flush is skipped and the sink's message is the one from the first
  // failure.
  if (!writeImage(tree, layout, base.image, sink) || !sink.flush()) {
    failure = sink.failure();
    return false;
  }
  // The head already states `length`, so an image that came out longer or shorter than laid out
  // must not be finished.
  if (out.position() != length) {
    failure =
        formatText("Could not write \"%s\": %llu bytes written, %llu planned", out.destPath().c_str(),
                   static_cast<unsigned long long>(out.position()), static_cast<unsigned long long>(length));
    return false;
  }
  if (!out.finish()) {
    failure = out.error();
    return false;
  }
  return true;
}

// Reads the new archive at `path` back through the reader: its head must agree with its length,
// and its directory with the folder.
std::optional<std::string> readBackProblem(const std::string& path, const std::string& folder) {
  // Opens the file anew by its path and shares nothing with the writing side, so the check rests
  // on what the file holds and not on the tree or layout in memory.
  CvmArchive archive;
  if (!archive.open(path) || !archive.walkChunks()) {
    return "it cannot be read back (" +
           (archive.failure().empty() ? std::string("read error") : archive.failure().back()) + ")";
  }
  const HeadCheck check = checkContainerHead(archive, true);
  if (!check.head) return "its " + check.fault;
  const CvmListing listing = loadCvmEntries(path);
  if (!listing.ok()) return "it cannot be read back (" + listing.failure.back() + ")";
  // Names and sizes are compared, not the bytes of the files. The folder is listed again, so a
  // file added or removed during the pack shows up here.
  if (const std::optional<std::string> difference =
          folderDifference(listing, path, "the new archive", folder, Compare::kNamesAndSizes)) {
    return "it does not hold " + folder + "/ as it is now (" + *difference + ")";
  }
  return std::nullopt;
}

// What stands at `path`: sets `type`; false with `failure` when it cannot be queried.
bool typeOf(const std::string& path, fs::file_type& type, std::string& failure) {
  // A missing path is not a failure: `type` becomes not_found and the caller decides what that
  // means. Only file_type::none, the status that could not be determined, gives false.
  std::error_code error;
  type = statusOf(pathFromUtf8(path), error).type();
  if (type == fs::file_type::none) {
    failure = "Could not query \"" + path + "\": " + error.message();
    return false;
  }
  return true;
}

}  // namespace

PackResult packFolder(const PackPaths& paths) {
  PackResult result;
  // Returns a copy of the result as filled so far, so a failed pack still carries the base, the
  // counts and notCarried when they were reached.
  const auto stop = [&result](std::string failure) {
    result.failure = std::move(failure);
    return result;
  };

  // The game's own archive: kept as paths.original, or paths.archive until this run keeps it.
  fs::file_type original = fs::file_type::none;
  fs::file_type archive = fs::file_type::none;
  std::string failure;
  if (!typeOf(paths.original, original, failure) || !typeOf(paths.archive, archive, failure))
    return stop(failure);
  // On a first run paths.original is missing: paths.archive is the base and takes the name
  // paths.original at the end. On later runs paths.original is the base and stays untouched, while
  // paths.archive, an earlier result, is replaced and may even be missing.
  const bool keepOriginal = original == fs::file_type::not_found;
  const std::string& basePath = keepOriginal ? paths.archive : paths.original;
  const fs::file_type baseType = keepOriginal ? archive : original;
  if (baseType == fs::file_type::not_found) {
    return stop("Cannot pack: " + paths.archive + " is missing (copy the game's own " + paths.archive +
                " here first)");
  }
  if (baseType != fs::file_type::regular) {
    return stop("Cannot pack: " + basePath + " is " + describe(kindOf(basePath)) +
                ", not the game's archive");
  }
  // Only for later runs; on a first run paths.archive is the base and its type was checked just
  // above.
  if (!keepOriginal && archive != fs::file_type::not_found) {
    if (archive != fs::file_type::regular) {
      return stop("Cannot pack: " + paths.archive + " is " + describe(kindOf(paths.archive)) +
                  ", and the new archive would take its name");
    }
    if (sameFile(paths.original, paths.archive)) {
      return stop("Cannot pack: " + paths.original + " and " + paths.archive +
                  " are the same file, and replacing one would lose the game's own archive");
    }
  }

  const std::optional<Base> base = readBase(basePath, failure);
  if (!base) return stop(failure);
  result.base = basePath;
  result.notCarried = base->notCarried;

  fs::file_type folderType = fs::file_type::none;
  if (!typeOf(paths.folder, folderType, failure)) return stop(failure);
  if (folderType == fs::file_type::not_found) return stop("Missing " + paths.folder + " path!");
  if (folderType != fs::file_type::directory) return stop(cannotPack(paths.folder, "", "it is not a folder"));

  ImageTree tree;
  // scanFolder sets result.failure itself, so the result is returned as it is rather than through
  // stop.
  if (!scanFolder(paths.folder, tree, result)) return result;
  const ImageLayout layout = layOutImage(tree);
  if (!layout.ok) return stop(cannotPack(paths.folder, layout.failedPath, layout.failure));
  // Fixed before anything is written, because the size fields in the head depend on it.
  // layout.sectors is 64 bits wide, so the product does not wrap for an image past 4 GiB.
  const std::uint64_t length = base->head.length() + layout.sectors * kSectorSize;

  ReplacementFile out(paths.archive);
  if (!writeArchive(out, basePath, *base, tree, layout, length, paths.folder, failure)) return stop(failure);
  tree = ImageTree();  // the read-back lists the folder afresh
  // Checks the file under its temporary name, while both existing archives still have theirs; a
  // problem here costs nothing but the new file.
  if (const std::optional<std::string> problem = readBackProblem(utf8(out.temporaryPath()), paths.folder)) {
    return stop("Cannot pack: the new archive was written, but " + *problem + "; " + paths.archive +
                " is left as it was");
  }

  // The base must leave the name paths.archive before commit takes it, or the only copy of it
  // would be replaced. If commit then fails, the base stands under paths.original, baseKept says
  // so, and the next run finds it there and uses it as its base.
  if (keepOriginal) {
    if (const std::error_code error =
            replaceByRename(pathFromUtf8(paths.archive), pathFromUtf8(paths.original))) {
      return stop("Could not rename \"" + paths.archive + "\" to \"" + paths.original +
                  "\": " + error.message());
    }
    result.baseKept = true;
  }
  if (!out.commit()) return stop(out.error());
  // Set only after the commit, so ok means that the new archive stands under its final name.
  result.archiveLength = length;
  result.ok = true;
  return result;
}

}  // namespace bgm::cvm
