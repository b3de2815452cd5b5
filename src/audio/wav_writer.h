#pragma once

// The header of the WAV files the tool writes: 16-bit PCM, the samples following it.

#include <cstdint>
#include <vector>

namespace bgm::audio {

// A RIFF/WAVE header of 44 bytes for `samples` samples a channel of 16-bit PCM (channels
// interleaved, little-endian) at `sampleRate`: "RIFF", the size of what follows, "WAVE", a
// 16-byte fmt chunk (format 1, channels, rate, bytes a second, bytes a sample of every channel,
// 16 bits) and the data chunk's header.
std::vector<std::uint8_t> wavHeader16(unsigned channels, std::uint32_t sampleRate, std::uint64_t samples);

}  // namespace bgm::audio
