/*
 * Judges whether the game can play a song, going from tests on the header to a walk over the
 * frames, and stops at the first problem. The result is filled in along the way, so a song that
 * fails late still carries the header read early. The order matters: the sample count must be
 * above zero and the file long enough before the loop and the scales are looked at. The track
 * check applies this to a list of paths, the track's own file first, because its header is what
 * the added songs are compared with.
 */
#include "audio/adx_check.h"

#include <vector>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/text.h"

namespace bgm::audio {

namespace {

// The game's library ends a channel at the first frame whose scale has its top bit set (the
// end-of-stream frame's 0x8001 among them).
constexpr std::uint16_t kEndOfStreamBit = 0x8000;

// Takes the result by value, so whatever the caller has already filled in, such as the header,
// goes out together with the reason.
AdxCheck fails(AdxCheck check, std::string reason) {
  check.reason = std::move(reason);
  check.ok = false;
  return check;
}

// The frames of every channel that hold sample `sample` begin here: frames go in groups, one a
// channel, 32 samples each.
std::uint64_t frameGroupAt(const AdxHeader& header, std::uint64_t sample) {
  // The division comes first so that it drops the position inside the frame: in stereo, sample 100
  // gives 100 / 32 = 3 groups, so 3 * 18 * 2 = 108 bytes after the data start.
  return header.dataStart() + sample / kSamplesPerFrame * kFrameBytes * header.channels;
}

// The first frame scale that the game would misplay: an end-of-stream mark in a frame group
// before the last one the samples need, or (unless `anyScale`) a scale above kMaxScale.
// Reads the frames in pieces of whole frames. Returns the reason, or "".
std::string checkScales(const NativeFile& file, const AdxHeader& header, bool anyScale) {
  const std::uint64_t frames = header.framesPerChannel() * header.channels;
  // Counts single frames in file order, as `first + i` does below: 9 frames a channel in stereo
  // make 18, and the last group starts at index 16. With no frames the subtraction would wrap
  // around, so the caller must have refused an empty song.
  const std::uint64_t lastGroupAt = (header.framesPerChannel() - 1) * header.channels;
  // Rounds down to whole frames, so a scale's two bytes are never split between two pieces.
  constexpr std::size_t kFramesAPiece = kPieceSize / kFrameBytes;
  std::vector<std::uint8_t> piece(kFramesAPiece * kFrameBytes);
  for (std::uint64_t first = 0; first < frames; first += kFramesAPiece) {
    const std::size_t count = std::size_t(std::min<std::uint64_t>(kFramesAPiece, frames - first));
    const std::uint64_t pieceAt = header.dataStart() + first * kFrameBytes;
    std::size_t got = 0;
    if (const std::error_code error = file.readAt(pieceAt, piece.data(), count * kFrameBytes, got)) {
      return error.message();
    }
    // The caller has already compared the size with what the samples need, so a short read here
    // means that the file changed since.
    if (got < count * kFrameBytes) return "the file became shorter while it was read";
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint16_t scale = readBE16(piece.data() + i * kFrameBytes);
      const std::uint64_t at = pieceAt + i * kFrameBytes;
      // Applies under `anyScale` too. A mark in the last group gets past this test, but for an
      // added song the next one still refuses it, since its top bit puts it above kMaxScale.
      if ((scale & kEndOfStreamBit) != 0 && first + i < lastGroupAt) {
        return formatText("an end-of-stream mark at %s, before the last of the %llu frames its samples need",
                          hexPrefixed(at).c_str(),
                          static_cast<unsigned long long>(header.framesPerChannel()));
      }
      if (!anyScale && scale > kMaxScale) {
        return formatText("a scale of 0x%04X at %s, above 0x%X", unsigned(scale), hexPrefixed(at).c_str(),
                          unsigned(kMaxScale));
      }
    }
  }
  return "";
}

}  // namespace

AdxCheck checkAdxFile(const std::string& path, const AdxRules& rules) {
  AdxCheck check;
  InputFile input = openInputFile(path);
  if (!input.file.isOpen()) return fails(check, input.reason);
  const AdxHeaderResult read = readAdxHeader(input.file);
  if (!read.header) return fails(check, read.reason);
  const AdxHeader& header = *read.header;
  // Stored before the remaining checks, so that checkTrackSongs can keep the header of a song that
  // fails one of them.
  check.header = header;

  if (header.encrypted() && !rules.mayBeEncrypted) {
    return fails(check,
                 formatText("its flags byte 0x%02X marks it encrypted; only the game's own files may be",
                            unsigned(header.flags)));
  }
  if (header.totalSamples == 0) return fails(check, "it has no samples");
  const std::uint64_t end = header.dataEnd();
  // Only a shortage fails; bytes after the last needed frame are allowed.
  if (input.size < end) {
    return fails(check, formatText("it holds 0x%llX bytes, its %u samples need 0x%llX",
                                   static_cast<unsigned long long>(input.size), unsigned(header.totalSamples),
                                   static_cast<unsigned long long>(end)));
  }
  if (header.loop) {
    const AdxLoop& loop = *header.loop;
    // The end is exclusive: it may equal the sample count, while a start equal to the end would be
    // an empty loop.
    if (loop.startSample >= loop.endSample || loop.endSample > header.totalSamples) {
      return fails(check, formatText("the loop from sample %u to %u lies outside the song of %u samples",
                                     unsigned(loop.startSample), unsigned(loop.endSample),
                                     unsigned(header.totalSamples)));
    }
    const std::uint64_t startFrame = frameGroupAt(header, loop.startSample);
    // The start byte must match exactly, whereas the end byte below is only held between two
    // bounds. For end sample 50 in mono, the lower bound is 18 bytes into the data, and an end
    // byte rounded up to the next frame, at 36, passes as well.
    if (loop.startByte != startFrame) {
      return fails(
          check,
          formatText("the loop start byte 0x%X is not %s, where the frame of its start sample %u begins",
                     unsigned(loop.startByte), hexPrefixed(startFrame).c_str(), unsigned(loop.startSample)));
    }
    const std::uint64_t endFrame = frameGroupAt(header, loop.endSample);
    if (loop.endByte > input.size) {
      return fails(check, formatText("the loop end byte 0x%X lies past the end of the file (0x%llX bytes)",
                                     unsigned(loop.endByte), static_cast<unsigned long long>(input.size)));
    }
    if (loop.endByte < endFrame) {
      return fails(
          check,
          formatText("the loop end byte 0x%X lies before %s, where the frame of its end sample %u begins",
                     unsigned(loop.endByte), hexPrefixed(endFrame).c_str(), unsigned(loop.endSample)));
    }
  }
  const std::string scales = checkScales(input.file, header, rules.anyScale);
  if (!scales.empty()) return fails(check, scales);
  std::uint8_t mark[2] = {};
  std::size_t got = 0;
  // A failed or short read only leaves `endFrame` false; a file that stops right after its last
  // audio frame is still ok.
  if (!input.file.readAt(end, mark, sizeof mark, got) && got == sizeof mark) {
    check.endFrame = readBE16(mark) == kEndMark;
  }
  check.ok = true;
  return check;
}

TrackSongsCheck checkTrackSongs(const std::vector<std::string>& paths) {
  TrackSongsCheck check;
  // Sized up front so that indexes match `paths`: a missing file, or one after the first failure,
  // keeps an empty header.
  check.headers.resize(paths.size());
  for (std::size_t j = 0; j < paths.size(); ++j) {
    if (kindOf(paths[j]) == FileKind::missing) continue;
    const AdxCheck song = checkAdxFile(paths[j], j == 0 ? kGameFileRules : kAddedSongRules);
    check.headers[j] = song.header;
    if (!song.ok) {
      check.failure = std::make_pair(j, song.reason);
      return check;
    }
    // Without the track's own file there is nothing to compare with, and no added song is
    // reported. `song.header` can be read here because `ok` is set only after the header was.
    const std::optional<AdxHeader>& own = check.headers[0];
    if (j > 0 && own &&
        (song.header->sampleRate != own->sampleRate || song.header->channels != own->channels)) {
      check.otherFormat.push_back(j);
    }
  }
  return check;
}

}  // namespace bgm::audio
