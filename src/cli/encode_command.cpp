// `encode`: turns the WAV songs in the added-song folders into ADX files beside them, in the
// format of each track's own file in original/. Every WAV and track file it needs is read and
// checked before the first byte is written.

#include <algorithm>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "audio/adx_format.h"
#include "audio/wav_reader.h"
#include "cli/commands.h"
#include "cli/dialogue.h"
#include "cli/fixed_paths.h"
#include "io/folders.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/track_library.h"
#include "tracks/track_table.h"

namespace bgm::cli {

namespace fs = std::filesystem;

namespace {

// Extensions of sound files that editors save and the tool does not read: they are named, so
// that a song the user meant to add is not passed over in silence.
const char* const kOtherSoundExtensions[] = {".mp3",  ".ogg",  ".oga", ".opus", ".flac", ".aif",
                                             ".aiff", ".aifc", ".m4a", ".aac",  ".wma",  ".mp2",
                                             ".ac3",  ".caf",  ".au",  ".snd"};

// One song to encode, checked and planned.
struct Song {
  std::string wavPath;
  std::string adxPath;
  audio::WavFile wav;
  audio::EncodePlan plan;
  bool replaces = false;  // an older ADX file of that name is there
};

// What the encoding line says of a song: its source, what was converted, its length and loop.
std::string songLine(const audio::EncodePlan& plan) {
  const audio::AdxHeader& header = plan.header;
  std::string text = plan.sourceFormat + ", ";
  text += plan.resampled()
              ? formatText("%u Hz to %u Hz", unsigned(plan.sourceRate), unsigned(header.sampleRate))
              : formatText("%u Hz", unsigned(header.sampleRate));
  text += ", ";
  text += plan.channelsChanged() ? std::string(audio::channelWord(plan.sourceChannels)) + " to " +
                                       audio::channelWord(header.channels)
                                 : audio::channelWord(header.channels);
  text += ", " + audio::durationText(plan.convertedSamples, header.sampleRate) + ", ";
  if (!header.loop) return text + "no loop";
  // The loop in the song's own time: the silence put before it for the frame boundary aside.
  const std::uint32_t silence = header.insertedSilence;
  return text + "loop " + audio::durationText(header.loop->startSample - silence, header.sampleRate) +
         " to " + audio::durationText(header.loop->endSample - silence, header.sampleRate);
}

// Finds and checks every song; prints the notes for files that are up to date or not read.
// False, after printing the refusal, when a song cannot be encoded.
bool planSongs(std::vector<std::unique_ptr<Song>>& songs, std::ostream& out) {
  const auto refuse = [&](const std::string& wav, const std::string& reason) {
    out << "Cannot encode \"" << wav << "\": " << reason << "\n";
    return false;
  };
  std::vector<fs::path> folders;
  std::string error;
  if (!tracks::catalogueEntries(pathFromUtf8(kAdditionalFolder), folders, error)) {
    out << error << "\n";
    return false;
  }
  for (const fs::path& folder : folders) {
    const std::string stem = utf8(folder.filename());
    const std::string trackName = stem + ".ADX";
    if (!tracks::isTrackFile(trackName) || kindOf(utf8(folder)) != FileKind::folder) continue;
    const std::string trackPath = std::string(kOriginalFolder) + "/" + trackName;
    std::optional<audio::AdxHeader> track;  // read when the folder's first song needs it
    std::vector<fs::path> entries;
    if (!tracks::catalogueEntries(folder, entries, error)) {
      out << error << "\n";
      return false;
    }
    for (const fs::path& entry : entries) {
      const std::string path = utf8(entry);
      const std::string name = utf8(entry.filename());
      const std::optional<std::string> adxName = tracks::encodedNameOf(name);
      if (!adxName) {
        const std::string lower = asciiLower(tracks::extensionOf(name));
        if (lower == ".wav") {
          out << path << ": not converted; name it .wav or .WAV\n";
        } else if (std::find(std::begin(kOtherSoundExtensions), std::end(kOtherSoundExtensions), lower) !=
                   std::end(kOtherSoundExtensions)) {
          out << path << ": not converted; save it as WAV first\n";
        }
        continue;
      }
      const FileKind kind = kindOf(path);
      if (kind != FileKind::regular)
        return refuse(path, std::string("it is ") + describe(kind) + ", not a file");
      auto song = std::make_unique<Song>();
      song->wavPath = path;
      song->adxPath = utf8(folder) + "/" + *adxName;
      const FileKind adxKind = kindOf(song->adxPath);
      if (adxKind != FileKind::regular && adxKind != FileKind::missing) {
        return refuse(path, song->adxPath + " is " + describe(adxKind) + ", where its ADX file goes");
      }
      if (adxKind == FileKind::regular) {
        std::error_code wavError, adxError;
        const std::int64_t wavTime = modificationTimeOf(entry, wavError);
        const std::int64_t adxTime = modificationTimeOf(pathFromUtf8(song->adxPath), adxError);
        if (wavError || adxError) return refuse(path, (wavError ? wavError : adxError).message());
        if (adxTime > wavTime) {
          out << path << ": up to date (" << utf8(pathFromUtf8(song->adxPath).filename()) << " is newer)\n";
          continue;
        }
        song->replaces = true;
      }
      if (!track) {
        const audio::AdxHeaderResult read = audio::readAdxHeaderFile(trackPath);
        if (!read.header) {
          return refuse(path, kindOf(trackPath) == FileKind::missing
                                  ? "its track's own file " + trackPath + " is missing (run extract first)"
                                  : "its track's own file " + trackPath +
                                        " is not an ADX file the tool can read: " + read.reason +
                                        " (run extract first)");
        }
        track = read.header;
      }
      if (!song->wav.open(path)) return refuse(path, song->wav.reason());
      const audio::PlanResult planned = audio::planEncoding(song->wav.info(), *track);
      if (!planned.plan) return refuse(path, planned.reason);
      song->plan = *planned.plan;
      songs.push_back(std::move(song));
    }
  }
  return true;
}

// Writes one song's ADX file under a temporary name, renamed into place when complete.
bool encodeSong(Song& song, std::ostream& out) {
  out << "Encoding " << song.wavPath << ": " << songLine(song.plan) << "...";
  out.flush();
  ReplacementFile file(song.adxPath);
  std::string reason;
  audio::ReplacementFileSink sink(file);
  if (!file.open() || !audio::encodeAdx(song.plan, song.wav, sink, reason) || !file.commit()) {
    out << "\n" << (reason.empty() ? file.error() : reason) << "\n";
    return false;
  }
  out << "done\n";
  return true;
}

}  // namespace

// Encodes every WAV song of the added-song folders into an ADX file beside it. 0 when every song
// was encoded or is up to date (also when there is none) or the user declines to replace older
// ADX files; 1 when additional/ is missing, a song cannot be encoded (nothing is written then),
// or a write fails.
int runEncode(std::istream& in, std::ostream& out) {
  fs::file_status status;
  std::string error;
  if (!queryStatus(pathFromUtf8(kAdditionalFolder), status, error)) {
    out << error << "\n";
    return 1;
  }
  if (!fs::is_directory(status)) {
    out << "Missing additional path!\n";
    return 1;
  }
  std::vector<std::unique_ptr<Song>> songs;
  if (!planSongs(songs, out)) return 1;
  const bool replaces = std::any_of(songs.begin(), songs.end(),
                                    [](const std::unique_ptr<Song>& song) { return song->replaces; });
  if (replaces && !confirmOverwrite(kAdditionalFolder, in, out)) return 0;
  for (const std::unique_ptr<Song>& song : songs) {
    if (!encodeSong(*song, out)) return 1;
  }
  out << "Encoded " << songs.size() << (songs.size() == 1 ? " song.\n" : " songs.\n");
  return 0;
}

}  // namespace bgm::cli
