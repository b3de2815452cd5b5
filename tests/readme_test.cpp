// The README's list of added-song folders is the track table's: it is checked here against the
// table so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "tracks/track_table.h"

namespace bgm::test {
namespace {

const char kBegin[] = "<!-- added-song folders: begin -->\n```\n";
const char kEnd[] = "```\n<!-- added-song folders: end -->";

// One line per track file, in the order of its first track ID: its added-song folder, the file
// and the IDs it serves.
std::string folderList() {
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::size_t>> ids;
  for (std::size_t id = 0; id < tracks::kTrackCount; ++id) {
    const char* name = tracks::trackFileTable[id];
    if (name == nullptr) continue;
    if (ids[name].empty()) order.push_back(name);
    ids[name].push_back(id);
  }
  std::string text;
  for (const std::string& name : order) {
    std::string line = "additional/" + tracks::stemOf(name) + "/";
    line.resize(18, ' ');
    line += name;
    line.resize(29, ' ');
    const std::vector<std::size_t>& served = ids[name];
    line += served.size() == 1 ? "ID " : "IDs ";
    for (std::size_t i = 0; i < served.size(); ++i) line += (i == 0 ? "" : ", ") + std::to_string(served[i]);
    text += line + "\n";
  }
  return text;
}

TEST(Readme, ListsEveryAddedSongFolderOfTheTrackTable) {
  const std::string readme = readText(sourceDir() + "/README.md");
  const std::size_t begin = readme.find(kBegin);
  const std::size_t end = readme.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "no list in README.md";
  ASSERT_NE(end, std::string::npos) << "no end of the list in README.md";
  const std::string listed = readme.substr(begin + sizeof kBegin - 1, end - begin - (sizeof kBegin - 1));
  EXPECT_EQ(listed, folderList()) << "replace the list in README.md with:\n" << folderList();
}

}  // namespace
}  // namespace bgm::test
