// The parts of native_file.h that are the same on every system.
#include "io/native_file.h"

#include <algorithm>
#include <vector>

namespace bgm {

// Alternates positional reads of the source with writes at this file's current position; the POSIX
// copyFrom hands it whatever range the kernel declined and adds `copied` to its own count.
std::error_code NativeFile::copyThroughBuffer(const NativeFile& source, std::uint64_t position,
                                              std::uint64_t length, std::uint64_t& copied) {
  copied = 0;
  // A 2.5 MiB copy goes in pieces of 1, 1 and 0.5 MiB.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
  while (copied < length) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, buffer.size()));
    std::size_t got = 0;
    if (std::error_code error = source.readAt(position + copied, buffer.data(), piece, got)) return error;
    if (got == 0) break;
    if (std::error_code error = write(buffer.data(), got)) return error;
    // Counted only after a complete write, so a failed write may leave uncounted bytes behind.
    copied += got;
  }
  return {};
}

}  // namespace bgm
