#include "audio/adx_check.h"

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

AdxCheck fails(AdxCheck check, std::string reason) {
  check.reason = std::move(reason);
  check.ok = false;
  return check;
}

}  // namespace

AdxCheck checkAdxFile(const std::string& path) {
  AdxCheck check;
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) return fails(check, input.reason);
  const AdxHeaderResult read = readAdxHeader(input.file);
  if (!read.header) return fails(check, read.reason);
  const AdxHeader& header = *read.header;
  check.header = header;

  if (header.totalSamples == 0) return fails(check, "it has no samples");
  const std::uint64_t end = header.dataEnd();
  if (input.size < end) {
    return fails(check, formatText("it holds 0x%llX bytes, its %u samples need 0x%llX",
                                   static_cast<unsigned long long>(input.size), unsigned(header.totalSamples),
                                   static_cast<unsigned long long>(end)));
  }
  if (header.loop) {
    const AdxLoop& loop = *header.loop;
    if (loop.startSample >= loop.endSample || loop.endSample > header.totalSamples) {
      return fails(check, formatText("the loop from sample %u to %u lies outside the song of %u samples",
                                     unsigned(loop.startSample), unsigned(loop.endSample),
                                     unsigned(header.totalSamples)));
    }
    if (loop.startByte < header.dataStart() || loop.startByte >= end) {
      return fails(check, formatText("the loop start byte 0x%X lies outside the audio (0x%X to 0x%llX)",
                                     unsigned(loop.startByte), unsigned(header.dataStart()),
                                     static_cast<unsigned long long>(end)));
    }
  }
  std::uint8_t mark[2] = {};
  std::size_t got = 0;
  if (!input.file.readAt(end, mark, sizeof mark, got) && got == sizeof mark) {
    check.endFrame = readBE16(mark) == kEndMark;
  }
  check.ok = true;
  return check;
}

}  // namespace bgm::audio
