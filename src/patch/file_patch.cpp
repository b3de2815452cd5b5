/*
 * Turns a source file and a list of edits into a patched destination file. FilePatch::apply opens
 * both and runs the actions in the order they were added; each has copyUpTo bring the output to
 * its offset before it writes, and the rest of the source is copied last. Source and output
 * positions must be equal between actions, because copyUpTo works out from the output's position
 * alone how much source to copy.
 */
#include "patch/file_patch.h"

#include <algorithm>

#include "io/bytes.h"
#include "io/input_file.h"
#include "io/paths.h"
#include "io/replacement_file.h"

namespace bgm::patch {

bool PatchSource::open(const std::string& path) {
  path_ = path;
  std::uint64_t size = 0;
  FileKind kind = FileKind::regular;
  if (const std::error_code error = file_.openForReading(pathFromUtf8(path), size, kind)) {
    error_ = "Could not read \"" + path + "\": " +
             (kind == FileKind::regular || kind == FileKind::folder ? error.message()
                                                                    : std::string("it is ") + describe(kind));
    return false;
  }
  if (size > kMaxFileSize) {
    error_ = "Could not read \"" + path + "\": it is 4 GiB or larger";
    return false;
  }
  size_ = static_cast<std::uint32_t>(size);
  return true;
}

// With 2 source bytes left, a 4-byte read gives those 2 and then two zeros. The position moves
// only on success.
bool PatchSource::read(std::uint8_t* data, std::size_t length) {
  // A skip or seek can leave position_ past size_, where the unsigned subtraction would wrap.
  const std::uint64_t available = position_ < size_ ? size_ - position_ : 0;
  const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(available, length));
  std::size_t got = 0;
  const std::error_code error = file_.readAt(position_, data, present, got);
  if (error || got < present) {
    error_ = "Could not read \"" + path_ +
             "\": " + (error ? error.message() : "it became shorter while being read");
    return false;
  }
  // Past the source's end there is nothing to copy: the destination gets zeros there.
  std::fill(data + present, data + length, std::uint8_t(0));
  skip(length);
  return true;
}

// A failure in copyFrom or write leaves its text in output, while a source that ends early sets
// error_; FilePatch::apply reports whichever is set, looking at the source first.
bool PatchSource::copyTo(ReplacementFile& output, std::uint64_t length) {
  const std::uint64_t available = position_ < size_ ? size_ - position_ : 0;
  const std::uint64_t present = std::min(available, length);
  std::uint64_t copied = 0;
  if (!output.copyFrom(file_, position_, present, copied)) return false;
  if (copied < present) {
    error_ = "Could not read \"" + path_ + "\": it became shorter while being read";
    return false;
  }
  // Past the source's end there is nothing to copy: the destination gets zeros there.
  static const std::uint8_t kZeros[4096] = {};
  // Goes out in pieces of the buffer's size: 10000 zeros are written as 4096, 4096 and 1808.
  for (std::uint64_t zeros = length - present; zeros > 0;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(zeros, sizeof kZeros));
    if (!output.write(kZeros, piece)) return false;
    zeros -= piece;
  }
  skip(length);
  return true;
}

// The position moves by the full length even past the end, to stay level with the output. Stopping
// exactly at the end does not set exhausted_; only asking for more than is left does.
void PatchSource::skip(std::uint64_t length) {
  const std::uint64_t available = position_ < size_ ? size_ - position_ : 0;
  if (length > available) exhausted_ = true;
  position_ += length;
}

void PatchSource::seek(std::uint32_t position) {
  position_ = position;
  // A rewound source can be read again; a position past its end has nothing left to give.
  exhausted_ = position_ > size_;
}

// Brings both positions to target. Going from 100 to 132 copies 32 source bytes. Going back copies
// nothing: bytes already written beyond target stay until later writes or resumed copying
// overwrite them.
bool copyUpTo(PatchSource& input, ReplacementFile& output, std::uint32_t target, PatchReport& report) {
  const std::uint64_t position = output.position();
  if (position > target) {
    report.goingBackwards();
    input.seek(target);
    return output.seek(target);
  }
  return input.copyTo(output, target - position);
}

// Only the pointer is kept, so the caller's bytes must stay valid until apply has run.
WriteAction::WriteAction(std::uint32_t offsetValue, const std::uint8_t* dataValue, std::uint32_t lengthValue)
    : PatchAction(offsetValue), data(dataValue), length(lengthValue) {}

// data and length are read before the move empties owned, so owned_ must be declared after them,
// as members are initialized in declaration order. Moving a vector hands over its buffer, so data
// still points at the bytes.
WriteAction::WriteAction(std::uint32_t offsetValue, std::vector<std::uint8_t> owned)
    : PatchAction(offsetValue),
      data(owned.data()),
      length(static_cast<std::uint32_t>(owned.size())),
      owned_(std::move(owned)) {}

// A zero-length write is reported but is no failure; the source is still copied up to its offset.
bool WriteAction::apply(PatchSource& input, ReplacementFile& output, PatchReport& report) const {
  if (length == 0) report.zeroLengthWrite();
  if (!copyUpTo(input, output, offset, report)) return false;
  if (length > 0 && !output.write(data, length)) return false;
  // The replaced source bytes are passed over, keeping both positions equal.
  input.skip(length);
  return true;
}

// read moves the source by four bytes and write the output by four, so no skip is needed. The sum
// wraps at 32 bits: 0xFFFFFFFF plus 2 gives 1.
bool IncUInt32Action::apply(PatchSource& input, ReplacementFile& output, PatchReport& report) const {
  if (!copyUpTo(input, output, offset, report)) return false;
  std::uint8_t word[4];
  // Bytes missing at the source's end count as zero.
  if (!input.read(word, sizeof word)) return false;
  const std::uint32_t value = readLE32(word);
  const std::uint32_t sum = value + addend;
  report.incremented(value, sum);
  writeLE32(word, sum);
  return output.write(word, sizeof word);
}

namespace {

// A write action over 4 bytes of its own.
class OwnedWordAction : public WriteAction {
 public:
  // The base class takes over the vector, so the word lives as long as the action.
  OwnedWordAction(std::uint32_t offsetValue, std::uint32_t value)
      : WriteAction(offsetValue, littleEndian(value)) {}

 private:
  static std::vector<std::uint8_t> littleEndian(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    writeLE32(bytes.data(), value);
    return bytes;
  }
};

}  // namespace

void FilePatch::addWrite(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
  actions.push_back(std::make_unique<WriteAction>(offset, data, length));
}

void FilePatch::addWriteUInt32(std::uint32_t offset, std::uint32_t value) {
  actions.push_back(std::make_unique<OwnedWordAction>(offset, value));
}

void FilePatch::addIncUInt32(std::uint32_t offset, std::uint32_t addend) {
  actions.push_back(std::make_unique<IncUInt32Action>(offset, addend));
}

bool FilePatch::apply(PatchReport& report, std::string& error) const {
  PatchSource input;
  if (!input.open(sourcePath)) {
    error = input.error();
    return false;
  }
  ReplacementFile output(destPath);
  if (!output.open()) {
    error = output.error();
    return false;
  }
  bool ok = true;
  for (const std::unique_ptr<PatchAction>& action : actions) {
    ok = action->apply(input, output, report);
    if (!ok) break;
  }
  // Whatever of the source lies beyond the last edit.
  if (ok && !input.exhausted()) ok = copyUpTo(input, output, input.size(), report);
  // Until this rename the destination keeps its earlier contents; without it, output's destructor
  // removes the temporary file.
  if (ok) ok = output.commit();
  if (!ok) error = input.error().empty() ? output.error() : input.error();
  return ok;
}

}  // namespace bgm::patch
