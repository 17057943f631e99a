#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/ClassArchive.h"
#include "agent/OptionTable.h"
#include "agent/Options.h"
#include "tests/agent/UsageText.h"

namespace {

// The fenced block of the README that holds the usage text: the one whose
// first line is the usage text's title line.
std::vector<std::string> usageInTheREADME() {
  std::ifstream file(std::string(CVP_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<std::string> all = textLines(text.str());
  std::vector<std::string> block;
  for (size_t i = 0; i + 1 < all.size(); i++) {
    if (all[i].compare(0, 3, "```") != 0 || all[i + 1].compare(0, 27, "Corvane Java Profiler 9.0.8") != 0) continue;
    for (size_t k = i + 1; k < all.size() && all[k].compare(0, 3, "```") != 0; k++) block.push_back(all[k]);
    break;
  }
  return block;
}

// Users read the options in the README: what it prints is what "help"
// prints, line for line (but for the empty first line), so that neither can
// change without the other.
TEST(Usage, TheREADMEPrintsItAsTheAgentDoes) {
  const std::vector<std::string> printed = textLines(printedUsage());
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed[0], "");
  const std::vector<std::string> published = usageInTheREADME();
  ASSERT_FALSE(published.empty()) << "no block of the usage text in README.md";
  EXPECT_EQ(std::vector<std::string>(printed.begin() + 1, printed.end()), published);
}

TEST(Usage, EntriesFollowTheNineteenColumnLayout) {
  const std::string text = printedUsage();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> printed = textLines(text);
  // The entries of both groups: an option shorter than 19 characters is
  // padded to 19 and followed by its description; a longer one (or one
  // that shares the next one's description) stands alone, and its
  // description follows on lines of their own, 19 blanks in.
  auto isContinuation = [](const std::string& line) { return line.find_first_not_of(' ') == 19u; };
  auto isEntry = [](const std::string& line) { return !line.empty() && line[0] != ' '; };
  size_t entries = 0;
  for (const OptionRow& row : optionTable()) {
    SCOPED_TRACE(row.myUsage);
    const size_t length = std::strlen(row.myUsage);
    size_t at = 0;
    while (at < printed.size() && (printed[at].compare(0, length, row.myUsage) != 0 ||
                                   (printed[at].size() > length && printed[at][length] != ' '))) {
      at++;
    }
    ASSERT_LT(at + 1, printed.size());
    const std::string& line = printed[at];
    entries++;
    if (line.size() > length) {
      EXPECT_LT(length, 19u);
      EXPECT_EQ(line.find_first_not_of(' ', length), 19u) << line;
    } else {
      // What follows is its description, or the entry of another option
      // whose description covers both.
      EXPECT_TRUE(isContinuation(printed[at + 1]) || isEntry(printed[at + 1]));
      EXPECT_TRUE(row.myDescription != nullptr || isEntry(printed[at + 1]));
    }
    for (size_t k = at + 1; k < printed.size() && printed[k][0] == ' '; k++) EXPECT_TRUE(isContinuation(printed[k]));
  }
  EXPECT_GT(entries, 50u);
}

// A refused class archive sends the user to the same start-up options page
// as the usage text.
TEST(Usage, ClassArchiveHintNamesTheUsageTextsAddress) {
  std::string address;
  for (const std::string& line : textLines(printedUsage())) {
    if (line.compare(0, 8, "https://") == 0) address = line;
  }
  ASSERT_FALSE(address.empty());
  const unsigned char bytes[] = {'P', 'K'};
  std::string path;
  std::string error;
  std::string notes;
  ASSERT_FALSE(ClassArchive::extract("/nonexistent/cvp-options-test", bytes, sizeof bytes, "0", path, error, notes));
  const std::string hint = "; consider 'tmpdir' startup option (see " + address + ")";
  ASSERT_GE(error.size(), hint.size()) << error;
  EXPECT_EQ(error.substr(error.size() - hint.size()), hint);
}

}  // namespace
