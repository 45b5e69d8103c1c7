// What the README shows a host's author compiles: every code block that the README
// marks as taken from a source file appears in that file word for word, and that
// file is built and run by the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string &strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadmeExamples, EveryMarkedBlockIsVerbatimFromItsSource) {
  const std::string strReadme = ReadFile(ORVANE_SOURCE_DIR "/README.md");
  ASSERT_FALSE(strReadme.empty());
  const std::string strMarker = "<!-- verbatim from ";
  int iBlocks = 0;
  for (size_t at = strReadme.find(strMarker); at != std::string::npos;
       at = strReadme.find(strMarker, at + 1)) {
    const size_t pathAt = at + strMarker.size();
    const size_t pathEnd = strReadme.find(" -->", pathAt);
    ASSERT_NE(pathEnd, std::string::npos);
    const std::string strPath = strReadme.substr(pathAt, pathEnd - pathAt);
    const size_t open = strReadme.find("```c\n", pathEnd);
    ASSERT_NE(open, std::string::npos) << strPath;
    const size_t bodyAt = open + 5;
    const size_t close = strReadme.find("\n```", bodyAt);
    ASSERT_NE(close, std::string::npos) << strPath;
    const std::string strBlock = strReadme.substr(bodyAt, close - bodyAt + 1);
    const std::string strSource = ReadFile(ORVANE_SOURCE_DIR "/" + strPath);
    ASSERT_FALSE(strSource.empty()) << strPath;
    EXPECT_NE(strSource.find(strBlock), std::string::npos)
        << "README block not found in " << strPath << ":\n" << strBlock;
    ++iBlocks;
  }
  EXPECT_GT(iBlocks, 0) << "no marked block: the marker moved?";
}

}  // namespace
