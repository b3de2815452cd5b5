// sampleelf OUT [SIZE] [MARKER]
//
// Writes a stand-in for the game executable: a 32-bit little-endian MIPS ELF header with
// one program header right behind it, padded with a byte pattern to SIZE bytes (default
// 0x8ACE86, the size of the game's executable). The program header loads file offset F at
// F + 0xFFF80, like the game's. If MARKER is given, the 32-bit word at 0x67F514 holds it.
// For tests and the demo only: nothing in it runs.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patch/executable_layout.h"

namespace {

namespace elf = bgm::patch::elf;

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

bool parseNumber(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 0);
  return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: sampleelf OUT [SIZE] [MARKER]\n");
    return 2;
  }
  unsigned long long size = bgm::patch::kMinSourceSize, marker = 0;
  if (argc > 2 && (!parseNumber(argv[2], size) || size < 0x80 || size > 0x10000000)) {
    std::fprintf(stderr, "sampleelf: SIZE must be a number from 0x80 to 0x10000000\n");
    return 2;
  }
  if (argc > 3 && (!parseNumber(argv[3], marker) || marker > 0xFFFFFFFFull)) {
    std::fprintf(stderr, "sampleelf: MARKER must be a 32-bit number\n");
    return 2;
  }

  constexpr std::uint32_t kDataStart = 0x80;
  constexpr std::uint32_t kLoadBias = bgm::patch::kLoadBias;
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = kDataStart; i < image.size(); ++i) image[i] = std::uint8_t((i * 7 + 3) % 253);

  // ELF header, 52 bytes: e_ident (magic, 32-bit, little-endian, version 1), then the fields.
  std::memcpy(image.data(), elf::kMagic, sizeof elf::kMagic);
  image[elf::kClass] = elf::kClass32;
  image[elf::kData] = elf::kLittleEndian;
  image[6] = 1;                                 // EI_VERSION
  put16(image, elf::kType, elf::kExecutable);   // e_type
  put16(image, elf::kMachine, elf::kMips);      // e_machine
  put32(image, 20, 1);                          // e_version
  put32(image, 24, kDataStart + kLoadBias);     // e_entry
  put32(image, elf::kProgramHeaderOffset, elf::kHeaderSize);  // e_phoff: right behind this header
  put32(image, 32, 0);                          // e_shoff: no sections
  put32(image, 36, 0);                          // e_flags
  put16(image, 40, 52);                         // e_ehsize
  put16(image, 42, 32);                         // e_phentsize
  put16(image, 44, 1);                          // e_phnum
  put16(image, 46, 40);                         // e_shentsize
  put16(image, 48, 0);                          // e_shnum
  put16(image, 50, 0);                          // e_shstrndx

  // Program header at 52, 32 bytes; p_filesz lands at offset 68.
  const std::uint32_t fileSize = static_cast<std::uint32_t>(size) - kDataStart;
  put32(image, 52, 1);                          // p_type: PT_LOAD
  put32(image, 56, kDataStart);                 // p_offset
  put32(image, 60, kDataStart + kLoadBias);     // p_vaddr
  put32(image, 64, kDataStart + kLoadBias);     // p_paddr
  put32(image, elf::kHeaderSize + elf::kProgramHeaderFileSize, fileSize);  // p_filesz
  put32(image, 72, fileSize + 0x10000);         // p_memsz
  put32(image, 76, 7);                          // p_flags: rwx
  put32(image, 80, 0x80);                       // p_align
  for (std::size_t i = 84; i < kDataStart; ++i) image[i] = 0;

  constexpr std::uint32_t kMarkerAt = bgm::patch::kSecondSizeOffset;
  if (argc > 3 && image.size() >= kMarkerAt + 4) put32(image, kMarkerAt, static_cast<std::uint32_t>(marker));

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "sampleelf: cannot create \"%s\": %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "sampleelf: cannot write \"%s\": %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
