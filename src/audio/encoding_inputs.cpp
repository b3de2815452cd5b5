/*
 * Reduces an ADX header to one comparable line of text, from a header already parsed or from a
 * file's path.
 */
#include "audio/encoding_inputs.h"

#include "io/text.h"

namespace bgm::audio {

std::string trackFormatText(const AdxHeader& track) {
  // Of the loop only its presence counts, so tracks that differ just in loop points give equal
  // text.
  return formatText("%u Hz, %u channels, version %u, cutoff %u Hz, copyright offset 0x%X, %s",
                    unsigned(track.sampleRate), unsigned(track.channels), unsigned(track.version),
                    unsigned(track.cutoff), unsigned(track.copyrightOffset),
                    track.loop ? "looping" : "not looping");
}

std::optional<std::string> trackFormatOf(const std::string& path) {
  const AdxHeaderResult read = readAdxHeaderFile(path);
  if (!read.header) return std::nullopt;
  return trackFormatText(*read.header);
}

}  // namespace bgm::audio
