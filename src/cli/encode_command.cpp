// `encode`: turns the WAV and Ogg Vorbis songs in the added-song folders into ADX files beside them, in the
// format of each track's own file in original/. Every song and track file it needs is read and
// checked before the first byte is written; one song's file is open at a time.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "audio/adx_format.h"
#include "audio/encoding_inputs.h"
#include "audio/ogg_reader.h"
#include "audio/song_encoding.h"
#include "audio/wav_reader.h"
#include "cli/commands.h"
#include "cli/dialogue.h"
#include "cli/fixed_paths.h"
#include "cli/progress_line.h"
#include "cli/wording.h"
#include "io/console.h"
#include "io/input_file.h"
#include "io/native_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"
#include "io/text.h"
#include "tracks/added_songs.h"

namespace bgm::cli {

namespace fs = std::filesystem;

namespace {

// One song to encode, checked and planned. Its file is closed once planned and opened again
// when its turn comes, so that any number of songs takes one open song file.
struct Song {
  const tracks::AddedSong* added = nullptr;
  audio::SourceInfo source;  // as it was when planned
  audio::EncodePlan plan;
  std::string trackFormat;  // for the record
};

// The song's file opened by the reader of its kind; nothing, with `reason`, when it cannot be read.
std::unique_ptr<audio::SampleSource> openSource(const tracks::AddedSong& song, std::string& reason) {
  switch (song.kind) {
    case tracks::SourceKind::wav: {
      auto wav = std::make_unique<audio::WavFile>();
      if (wav->open(song.sourcePath)) return wav;
      reason = wav->reason();
      return nullptr;
    }
    case tracks::SourceKind::ogg: {
      auto ogg = std::make_unique<audio::OggFile>();
      if (ogg->open(song.sourcePath)) return ogg;
      reason = ogg->reason();
      return nullptr;
    }
  }
  reason = "no reader for its kind";
  return nullptr;
}

bool sameLayout(const audio::SourceInfo& a, const audio::SourceInfo& b) {
  return a.formatName == b.formatName && a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.length == b.length && a.loop.has_value() == b.loop.has_value() &&
         (!a.loop || (a.loop->start == b.loop->start && a.loop->end == b.loop->end));
}

// What the encoding line says of a song: its source, what was converted, its length and loop.
std::string songLine(const audio::EncodePlan& plan) {
  const audio::AdxHeader& header = plan.header;
  std::string text = plan.sourceFormat + ", ";
  text += plan.resampled()
              ? formatText("%u Hz to %u Hz", unsigned(plan.sourceRate), unsigned(header.sampleRate))
              : formatText("%u Hz", unsigned(header.sampleRate));
  text += ", ";
  text += plan.channelsChanged()
              ? std::string(channelWord(plan.sourceChannels)) + " to " + channelWord(header.channels)
              : channelWord(header.channels);
  text += ", " + audio::durationText(plan.convertedSamples, header.sampleRate) + ", ";
  if (!header.loop) return text + "no loop";
  // The loop in the song's own time: the silence put before it for the frame boundary aside.
  const std::uint32_t silence = header.insertedSilence;
  return text + "loop " + audio::durationText(header.loop->startSample - silence, header.sampleRate) +
         " to " + audio::durationText(header.loop->endSample - silence, header.sampleRate);
}

// The header of a track's own file, or why it cannot be had, read once a track.
struct TrackFile {
  std::optional<audio::AdxHeader> header;
  std::string problem;  // as the refusal words it
};

TrackFile readTrackFile(const std::string& path) {
  const InputFile input = openInputFile(path);
  if (!input.file.isOpen()) {
    if (kindOf(path) == FileKind::missing) {
      std::error_code error;
      // Missing only when the system says so: a folder that may not be read is no missing file.
      if (statusOf(pathFromUtf8(path), error).type() == fs::file_type::not_found) {
        return {std::nullopt, "its track's own file " + path + " is missing (run extract first)"};
      }
    }
    return {std::nullopt, "its track's own file " + path + " cannot be read: " + input.reason};
  }
  const audio::AdxHeaderResult read = audio::readAdxHeader(input.file);
  if (read.header) return {read.header, ""};
  return {std::nullopt, "its track's own file " + path +
                            " is not an ADX file the tool can read: " + read.reason + " (run extract first)"};
}

// Audio after a song's own loop (a WAV's smpl loop, an Ogg's tags) is never heard: the game
// jumps back at the loop's end. One line when more than a tenth of a second follows it:
//   [warning] additional/01/x.wav: 13.9 s after the loop end will never play
std::optional<std::string> unheardTailWarning(const std::string& path, const audio::SourceInfo& source) {
  if (!source.loop || source.sampleRate == 0 || source.loop->end + 1 >= source.length) return std::nullopt;
  const std::uint64_t tail = source.length - 1 - source.loop->end;
  if (tail * 10 < source.sampleRate) return std::nullopt;
  // Tenths of a second, rounded in whole numbers: the same text on every system.
  const std::uint64_t tenths = (tail * 10 + source.sampleRate / 2) / source.sampleRate;
  return formatText("[warning] %s: %llu.%llu s after the loop end will never play", path.c_str(),
                    static_cast<unsigned long long>(tenths / 10),
                    static_cast<unsigned long long>(tenths % 10));
}

// Checks and plans every song that is not up to date, printing the lines of those that are.
// False, after printing the refusal, when a song cannot be encoded.
bool planSongs(const tracks::AddedSongs& found, std::vector<Song>& songs, std::ostream& out) {
  const auto refuse = [&](const std::string& path, const std::string& reason) {
    out << "Cannot encode \"" << path << "\": " << reason << "\n";
    return false;
  };
  std::map<std::string, TrackFile> tracks;
  for (const tracks::AddedSong& added : found.songs) {
    if (!added.problem.empty()) return refuse(added.sourcePath, added.problem);
    if (added.state == tracks::SongState::upToDate) {
      out << added.sourcePath << ": up to date (" << added.why << ")\n";
      continue;
    }
    auto track = tracks.find(added.trackPath);
    if (track == tracks.end()) track = tracks.emplace(added.trackPath, readTrackFile(added.trackPath)).first;
    if (!track->second.header) return refuse(added.sourcePath, track->second.problem);
    std::string reason;
    const std::unique_ptr<audio::SampleSource> source = openSource(added, reason);
    if (!source) return refuse(added.sourcePath, reason);
    const audio::PlanResult planned = audio::planEncoding(source->info(), *track->second.header);
    if (!planned.plan) return refuse(added.sourcePath, planned.reason);
    if (const std::optional<std::string> warning = unheardTailWarning(added.sourcePath, source->info()))
      out << *warning << "\n";
    songs.push_back({&added, source->info(), *planned.plan, audio::trackFormatText(*track->second.header)});
  }
  return true;
}

// Asks before older ADX files are replaced, naming the first few. True when there are none, or
// the answer lets them go.
bool confirmReplacing(const std::vector<Song>& songs, std::istream& in, std::ostream& out) {
  std::vector<std::string> replaced;
  for (const Song& song : songs) {
    if (song.added->state == tracks::SongState::olderAdx) replaced.push_back(song.added->adxPath);
  }
  if (replaced.empty()) return true;
  out << "Will replace " << counted(replaced.size(), "older ADX file", "older ADX files") << ": "
      << firstFew(replaced) << "\n";
  return confirmOverwrite(kAdditionalFolder, in, out);
}

// Encodes the opened song into the sink: the one call into the encoder. At a console, a song
// that takes more than a second shows its percent done after its line, in `progress`.
bool encodeInto(const Song& song, audio::SampleSource& source, audio::ByteSink& sink, std::string& reason,
                ProgressLine* progress, std::ostream& out) {
  audio::EncodeProgress told;
  if (progress != nullptr) {
    const auto start = std::chrono::steady_clock::now();
    told = [&out, progress, start](std::uint64_t done, std::uint64_t total) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const std::string bytes = progress->update(done, total, elapsed.count());
      if (bytes.empty()) return;
      out << bytes;
      out.flush();
    };
  }
  return audio::encodeSong(song.plan, source, sink, reason, audio::EncodeOptions(), told);
}

// Writes one song's ADX file under a temporary name, renamed into place when complete, then its
// record. False, after printing why, on failure. `console`: standard output is a console, where
// a long song shows its progress.
bool encodeSong(const Song& song, bool console, std::ostream& out) {
  const tracks::AddedSong& added = *song.added;
  out << "Encoding " << added.sourcePath << ": " << songLine(song.plan) << "...";
  out.flush();
  ProgressLine progress;
  const auto failed = [&](const std::string& line) {
    out << progress.clear() << "\n" << line << "\n";
    return false;
  };
  const auto changed = [&](const char* when) {
    return failed("Could not encode \"" + added.sourcePath + "\": it changed " + when + "; run encode again");
  };
  std::string error;
  const std::optional<tracks::FileContent> content = tracks::currentContent(added, error);
  if (!content) return failed(error);
  std::string reason;
  const std::unique_ptr<audio::SampleSource> source = openSource(added, reason);
  if (!source) return failed("Could not encode \"" + added.sourcePath + "\": " + reason);
  if (!sameLayout(source->info(), song.source)) return changed("since it was checked");

  ReplacementFile file(added.adxPath);
  audio::ReplacementFileSink sink(file);
  if (!file.open()) return failed(file.error());
  if (!encodeInto(song, *source, sink, reason, console ? &progress : nullptr, out)) {
    // The sink's errors name the ADX file; anything else is the song's, named here.
    return failed(sink.error().empty() ? "Could not encode \"" + added.sourcePath + "\": " + reason : reason);
  }
  std::error_code stampError;
  const std::optional<tracks::FileStamp> after = tracks::stampOf(added.sourcePath, stampError);
  if (!after || *after != content->stamp) return changed("while it was encoded");
  if (!file.commit()) return failed(file.error());
  if (!tracks::writeSongRecord(added, *content, audio::kEncoderRevision, song.trackFormat, error)) {
    return failed(error);
  }
  out << progress.clear() << "done\n";
  return true;
}

}  // namespace

// Encodes every song of the added-song folders that is not up to date into an ADX file beside
// it. 0 when every song was encoded or is up to date (also when there is none) or the user
// declines to replace older ADX files; 1 when additional/ is missing or cannot be read, a song
// cannot be encoded (nothing is written then), or a write fails.
int runEncode(std::istream& in, std::ostream& out) {
  const tracks::AddedSongs found = tracks::findAddedSongs(kOriginalFolder, kAdditionalFolder,
                                                          {audio::kEncoderRevision, audio::trackFormatOf});
  if (!found.failure.empty()) {
    out << found.failure << "\n";
    return 1;
  }
  for (const tracks::PassedOver& passed : found.passedOver) out << passed.path << ": " << passed.why << "\n";
  std::vector<Song> songs;
  if (!planSongs(found, songs, out)) return 1;
  if (!confirmReplacing(songs, in, out)) return 0;
  const bool console = outputIsConsole();
  for (const Song& song : songs) {
    if (!encodeSong(song, console, out)) return 1;
  }
  out << "Encoded " << songs.size() << (songs.size() == 1 ? " song.\n" : " songs.\n");
  return 0;
}

}  // namespace bgm::cli
