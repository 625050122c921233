// Every class's property list, as `voxa classes` prints it, against the kept
// text in tests/golden/classes.txt. The property lists are the project file
// format and the addressing scheme of compiled scripts: any change to a name,
// type, order, default, flag or reference class shows up here.
//
// After an intended change, regenerate the file with
//   VOXA_UPDATE_GOLDEN=1 ctest -R ClassesGolden
// and review the difference before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

const std::string kGoldenPath = std::string(VOXA_SOURCE_DIR) + "/tests/golden/classes.txt";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A unified-style difference (" " kept, "-" only expected, "+" only actual) from
// the longest common subsequence, so that one inserted line reads as one line.
std::vector<std::string> Difference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  const size_t n = expected.size(), m = actual.size();
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = expected[i] == actual[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::vector<std::string> lines;
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && expected[i] == actual[j]) {
      lines.push_back("  " + expected[i++]);
      j++;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      lines.push_back("- " + expected[i++]);
    } else {
      lines.push_back("+ " + actual[j++]);
    }
  }
  return lines;
}

bool IsClassLine(const std::string& line) { return line.size() > 2 && line[2] != ' '; }

// The changed lines with two lines of context, each hunk headed by the class it
// falls in.
std::string Readable(const std::vector<std::string>& difference) {
  constexpr size_t kContext = 2;
  std::vector<bool> shown(difference.size(), false);
  for (size_t k = 0; k < difference.size(); k++) {
    if (difference[k][0] == ' ') continue;
    for (size_t c = k >= kContext ? k - kContext : 0; c <= std::min(k + kContext, difference.size() - 1); c++)
      shown[c] = true;
  }
  std::string out, currentClass;
  for (size_t k = 0; k < difference.size(); k++) {
    if (IsClassLine(difference[k])) currentClass = difference[k].substr(2);
    if (!shown[k]) continue;
    if (k == 0 || !shown[k - 1]) out += "@@ " + currentClass + "\n";
    out += difference[k] + "\n";
  }
  return out;
}

class ClassesGolden : public testing::VoxaProcess {};

TEST_F(ClassesGolden, VoxaClassesPrintsTheKeptListOfEveryClass) {
  testing::RunResult classes = Voxa("classes");
  ASSERT_EQ(classes.status, 0) << classes.err;
  if (std::getenv("VOXA_UPDATE_GOLDEN")) {
    std::ofstream(kGoldenPath, std::ios::binary) << classes.out;
    GTEST_SKIP() << "wrote " << kGoldenPath;
  }
  std::ifstream file(kGoldenPath, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << kGoldenPath;
  std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (classes.out == golden) return;
  ADD_FAILURE() << "voxa classes differs from " << kGoldenPath << " (- kept, + now):\n"
                << Readable(Difference(Lines(golden), Lines(classes.out)))
                << "If the change is intended: VOXA_UPDATE_GOLDEN=1 ctest -R ClassesGolden, then review the file.";
}

TEST_F(ClassesGolden, OneClassByNameAndAnUnknownName) {
  testing::RunResult camera = Voxa("classes TCamera");
  ASSERT_EQ(camera.status, 0) << camera.err;
  EXPECT_EQ(camera.out.rfind("67 TCamera\n  0 ObjId Integer = 0 NoClone\n", 0), 0u) << camera.out;
  testing::RunResult unknown = Voxa("classes TNoSuchClass");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no class named \"TNoSuchClass\""), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace voxa
