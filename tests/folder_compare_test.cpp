// Comparing an archive's directory with a folder: each kind of difference is named, and names
// longer than the reader keeps are still matched. The archive is packed from the folder first.

#include "cvm/folder_compare.h"

#include <gtest/gtest.h>

#include "cvm/pack.h"
#include "support.h"

namespace bgm::test {
namespace {

// Packs out/ into BGM.CVM once, then for each case applies one shell command to a fresh copy of
// out/ and compares that copy with the archive in both modes.
TEST(FolderCompare, NamesTheFirstDifference) {
  TempDir dir;
  ScopedCurrentDir inside(dir.path());
  // 45 bytes long. The file of this name and the folder named by its first 40 bytes agree in their
  // first 37, which is all the messages show before "...", so telling the two apart takes more
  // than the shortened name.
  const std::string longName = "A_NAME_LONGER_THAN_THE_READER_KEEPS_WHOLE.TXT";
  makeDirs("out/SUB/" + longName.substr(0, 40));
  writeText("out/A.TXT", "alpha");
  writeText("out/SUB/B.TXT", "bravo");
  writeText("out/SUB/" + longName, "long");
  // Gives the folder some content: when the folder is removed below, the difference names the
  // folder, not the C inside it.
  writeText("out/SUB/" + longName.substr(0, 40) + "/C", "charlie");
  makeDirs("base");
  // X is in the base image only; the first case expects no difference from out/, so packing must
  // not carry it over.
  writeText("base/X", "x");
  ASSERT_EQ(runShell("xorriso -as mkisofs -quiet -o base.iso base && " + helperPath("cvmpack") +
                         " base.iso BGM.CVM",
                     ".")
                .exitCode,
            0);
  const cvm::PackResult packed = cvm::packFolder({"out", "BGM.CVM", "BGM.original.CVM"});
  ASSERT_TRUE(packed.ok) << packed.failure;
  const cvm::CvmListing listing = cvm::loadCvmEntries("BGM.CVM");
  ASSERT_TRUE(listing.ok());

  const struct {
    const char* name;
    std::string change;  // a shell command run on a copy of out/ named "copy"
    std::string bytes;   // the difference with Compare::kBytes, "" for none
    // Parts from `bytes` in one case: "alpha" to "alphA" keeps 5 bytes and differs at offset 4,
    // which names and sizes cannot show. Appending "more" and its newline to the 4-byte file makes
    // 9, so both modes see that.
    std::string sizes;   // with Compare::kNamesAndSizes
  } cases[] = {
      {"the same", "", "", ""},
      {"the tool's temporary file", "echo left > copy/.A.TXT.bgmpatcher-tmp", "", ""},
      {"a file more", "echo new > copy/SUB/NEW", "copy/SUB/NEW is not in BGM.CVM",
       "copy/SUB/NEW is not in BGM.CVM"},
      {"a file less", "rm copy/SUB/B.TXT", "BGM.CVM holds SUB/B.TXT;1, which copy/ does not",
       "BGM.CVM holds SUB/B.TXT;1, which copy/ does not"},
      {"a folder for a file", "rm copy/A.TXT && mkdir copy/A.TXT",
       "copy/A.TXT is a folder, BGM.CVM's A.TXT;1 a file",
       "copy/A.TXT is a folder, BGM.CVM's A.TXT;1 a file"},
      {"a folder less", "rm -r copy/SUB/" + longName.substr(0, 40),
       "BGM.CVM holds SUB/" + longName.substr(0, 37) + "..., which copy/ does not",
       "BGM.CVM holds SUB/" + longName.substr(0, 37) + "..., which copy/ does not"},
      {"another size", "echo more >> copy/SUB/" + longName,
       "copy/SUB/" + longName + " is 9 bytes, BGM.CVM's SUB/" + longName.substr(0, 37) + "... 4 bytes",
       "copy/SUB/" + longName + " is 9 bytes, BGM.CVM's SUB/" + longName.substr(0, 37) + "... 4 bytes"},
      {"another byte", "printf alphA > copy/A.TXT", "copy/A.TXT differs from BGM.CVM's A.TXT;1 at byte 0x4",
       ""},
      {"a link", "ln -s A.TXT copy/LINK", "copy/LINK is a link, not a file or folder",
       "copy/LINK is a link, not a file or folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting again from out/ keeps one case's change out of the next, and the && chain makes a
    // failed change stop the test.
    ASSERT_EQ(
        runShell("rm -rf copy && cp -a out copy" + (c.change.empty() ? "" : " && " + c.change), ".").exitCode,
        0);
    EXPECT_EQ(cvm::folderDifference(listing, "BGM.CVM", "BGM.CVM", "copy", cvm::Compare::kBytes).value_or(""),
              c.bytes);
    EXPECT_EQ(cvm::folderDifference(listing, "BGM.CVM", "BGM.CVM", "copy", cvm::Compare::kNamesAndSizes)
                  .value_or(""),
              c.sizes);
  }
}

}  // namespace
}  // namespace bgm::test
