#pragma once

#include <cstddef>
#include <cstdint>

namespace bgm::patch {

// The game executable as patch knows it: a 32-bit little-endian MIPS ELF executable whose
// program header table follows its 52-byte ELF header, so that the word at 0x44 is p_filesz of
// the first program header. Every number in it is stored least significant byte first.
namespace elf {
// ELF header, 52 bytes:
//    0  e_ident: the magic 7F 'E' 'L' 'F', then EI_CLASS, EI_DATA, ... (16 bytes)
//   16  e_type (2 bytes)
//   18  e_machine (2 bytes)
//   28  e_phoff, where the program header table starts (4 bytes)
// Program header, 32 bytes: p_filesz at 16 (4 bytes).
constexpr std::size_t kHeaderSize = 52;
constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClass = 4;
constexpr std::uint8_t kClass32 = 1;  // ELFCLASS32
constexpr std::size_t kData = 5;
constexpr std::uint8_t kLittleEndian = 1;  // ELFDATA2LSB
constexpr std::size_t kType = 16;
constexpr std::uint16_t kExecutable = 2;  // ET_EXEC
constexpr std::size_t kMachine = 18;
constexpr std::uint16_t kMips = 8;  // EM_MIPS
constexpr std::size_t kProgramHeaderOffset = 28;
constexpr std::size_t kProgramHeaderFileSize = 16;  // p_filesz, within a program header
}  // namespace elf

// A byte at file offset F of the executable is loaded at F + kLoadBias.
constexpr std::uint32_t kLoadBias = 0xFFF80;

// First pass: the jump to the routine and the two argument words around it.
constexpr std::uint32_t kJumpOffset = 0x9294;
constexpr std::uint32_t kJumpWord = 0x08175005;  // j 0x5D4014, the routine's load address
constexpr std::uint32_t kDelaySlotOffset = 0x9298;
constexpr std::uint32_t kDelaySlotWord = 0x27A40050;  // addiu a0, sp, 0x50
constexpr std::uint32_t kSecondArgumentOffset = 0x929C;
constexpr std::uint32_t kSecondArgumentWord = 0x27858848;  // addiu a1, gp, -0x77b8

// The routine, then ten zero bytes up to the tables, which follow back to back: song name table,
// track lookup table, file table.
constexpr std::uint32_t kRoutineOffset = 0x4D4094;
constexpr std::uint32_t kPaddingOffset = 0x8ACE86;
constexpr std::uint32_t kPaddingSize = 10;
constexpr std::uint32_t kSongNameTableOffset = 0x8ACE90;

// Second pass: the address words and the two words that grow with the file.
constexpr std::uint32_t kProgramFileSizeOffset = 0x44;   // p_filesz of the first program header
constexpr std::uint32_t kLookupTableLuiOffset = 0x9288;  // lui v0, %hi(lookup table)
constexpr std::uint32_t kLookupTableOriOffset = 0x928C;  // ori v0, v0, %lo(lookup table)
constexpr std::uint32_t kFileTableLuiOffset = 0x98230;   // lui a1, %hi(file table)
constexpr std::uint32_t kFileTableOriOffset = 0x98234;   // ori a1, a1, %lo(file table)
constexpr std::uint32_t kSecondSizeOffset = 0x67F514;    // another word that grows with the file
constexpr std::uint32_t kLuiV0 = 0x3C020000;
constexpr std::uint32_t kOriV0 = 0x34420000;
constexpr std::uint32_t kLuiA1 = 0x3C050000;
constexpr std::uint32_t kOriA1 = 0x34A50000;
// The growth written into both size words is the file's growth plus this much.
constexpr std::uint32_t kSizeSlack = 0x180;

// The longest routine that ends before the word at kSecondSizeOffset, which the second pass
// increments; a longer one would be overwritten there, and longer still would run into the tables.
constexpr std::uint32_t kMaxRoutineSize = kSecondSizeOffset - kRoutineOffset;

// The shortest executable that holds every fixed place patch writes: each word it writes or
// grows lies inside it, and the padding starts no later than its end, so that the padding and
// the tables after it continue the file without a gap (the game's own executable ends exactly
// where the padding starts).
constexpr std::uint32_t kMinSourceSize = kPaddingOffset;

static_assert(kProgramFileSizeOffset == elf::kHeaderSize + elf::kProgramHeaderFileSize,
              "p_filesz of a program header table right behind the ELF header");
static_assert(kPaddingOffset + kPaddingSize == kSongNameTableOffset,
              "the padding ends where the tables begin");
static_assert(kJumpWord == (0x08000000 | ((kRoutineOffset + kLoadBias) >> 2)),
              "the jump reaches the routine");
static_assert(kMaxRoutineSize == 0x1AB480, "the routine's room");
static_assert(kSecondSizeOffset + 4 <= kPaddingOffset, "the second size word lies before the tables");
static_assert(kFileTableOriOffset < kRoutineOffset && kRoutineOffset < kMinSourceSize,
              "every fixed word and the routine's start lie inside an executable of kMinSourceSize bytes");

}  // namespace bgm::patch
