// Settings that the module falls back from: the host names the
// file, the key it looked for and why, on one warning line before it starts.
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

enum class File {
  kGarbage,
  kEmpty,
  kDirectory,
  kOtherHive,
  kLongTextPort,
  kShortTextPort,
  kHexPort
};

struct FallbackCase {
  const char *pszName;
  File file;
  const char *pszWhy;  // after "<file>, key <key>: "
};

const char kKey[] = "key HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane: ";

const FallbackCase kFallbacks[] = {
    {"Garbage", File::kGarbage, "not used (not a registry file); the defaults stay"},
    {"Empty", File::kEmpty, "not used (not a registry file); the defaults stay"},
    {"Directory", File::kDirectory, "not used (not a regular file); the defaults stay"},
    {"OtherHive", File::kOtherHive, "not used (no such key); the defaults stay"},
    {"LongTextPort", File::kLongTextPort, "Port is text, not a dword, so the default stays"},
    {"ShortTextPort", File::kShortTextPort, "Port is text, not a dword, so the default stays"},
    {"HexPort", File::kHexPort,
     "Port is stored as hex bytes, not as a dword; its 4 bytes read as 3101"},
};

void PrintTo(const FallbackCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class SettingsFallbackTest : public ToolsTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  std::string Prepare(File file) const {
    const std::string strPath = Path("fallback.reg");
    switch (file) {
      case File::kGarbage:
        WriteFile(strPath, "Port=3101\n");
        break;
      case File::kEmpty:
        WriteFile(strPath, "");
        break;
      case File::kDirectory:
        std::filesystem::create_directory(strPath);
        break;
      case File::kOtherHive:
        WriteFile(strPath,
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n" +
                      PortLine(m_wPort));
        break;
      case File::kLongTextPort:
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=\"3101\"\r\n"));
        break;
      case File::kShortTextPort:
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=\"31\"\r\n"));
        break;
      case File::kHexPort:
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=hex:1d,0c,00,00\r\n"));
        break;
    }
    return strPath;
  }
};

// The line alone is checked: with the defaults the host may find port 3100 taken.
TEST_P(SettingsFallbackTest, OneWarningLineNamesFileKeyAndReason) {
  const FallbackCase &c = GetParam();
  const std::string strFile = Prepare(c.file);
  Process host({ORVANE_HOST_PATH, "-d", "0.1"}, {{"ORVANE_REGISTRY", strFile}},
               Path("host"));
  const Finished finished = host.Wait();
  const std::string strLine =
      "orvane-host: warning: settings: " + strFile + ", " + kKey + c.pszWhy;
  EXPECT_NE(finished.strErr.find(strLine), std::string::npos) << finished.strErr;
}

INSTANTIATE_TEST_SUITE_P(Tools, SettingsFallbackTest, ::testing::ValuesIn(kFallbacks),
                         [](const ::testing::TestParamInfo<FallbackCase> &param) {
                           return param.param.pszName;
                         });

TEST_F(ToolsTest, EmptyRegistryVariableIsTakenAsUnsetAndSaysSo) {
  Process host({ORVANE_HOST_PATH, "-d", "0.1"}, {{"ORVANE_REGISTRY", ""}}, Path("host"));
  const Finished finished = host.Wait();
  EXPECT_NE(finished.strErr.find("orvane-host: warning: ORVANE_REGISTRY is empty, so taken as "
                                 "unset: settings from /etc/orvane/registry.reg\n"),
            std::string::npos)
      << finished.strErr;
}

TEST_F(ToolsTest, UsableSettingsGiveNoWarning) {
  const Finished finished = Run(ORVANE_HOST_PATH, {"-d", "0.1"});
  EXPECT_EQ(finished.iStatus, 0) << finished.strErr;
  EXPECT_EQ(finished.strErr.find("warning"), std::string::npos) << finished.strErr;
}

}  // namespace
}  // namespace toolstest
