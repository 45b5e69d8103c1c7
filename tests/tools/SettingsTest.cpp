// Settings that the module falls back from: the host names the file, the key it
// looked for and why, and what the file holds instead; it does not run on the
// defaults unless --defaults tells it to, and then warns on one line before it
// starts.
#include "tests/tools/ToolsFixture.h"

namespace toolstest {
namespace {

// Runs the host on settings it cannot use, or can use only in part, and compares its standard
// error with the texts in a table. Each row goes through two tests, one with --defaults and one
// without. In both, Prepare puts the row's file in the test's own folder, ORVANE_REGISTRY carries
// its path to the host, and Wait brings back the exit status and output. Two further tests cover
// an empty variable and settings that are in order.
enum class File {
  kGarbage,
  kEmpty,
  kDirectory,
  kOtherHive,
  kLongTextPort,
  kShortTextPort,
  kHexPort,
  kMissing,
  kDwordAddress,
  kManyKeys
};

// The two texts are matched differently. pszWhy is searched for inside the error output, so it may
// stop partway through the host's line; pszRefusal becomes part of a message compared whole, so
// every character of it counts.
struct FallbackCase {
  const char *pszName;
  File file;
  const char *pszWhy;      // with --defaults, after "<file>, key <key>: "
  const char *pszRefusal;  // without, after "<file>, key <key>: "; nullptr: the host runs
};

// Ends in a colon and a space because the row's text is joined straight onto it.
const char kKey[] = "key HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane: ";

// Key and value names are expected in lower case even where Prepare writes capitals:
// SOFTWARE\Zeltha comes back as software\zeltha, and Port as port.
const FallbackCase kFallbacks[] = {
    {"Garbage", File::kGarbage, "not used (not a registry file); the defaults stay",
     "not used (not a registry file); not running"},
    {"Empty", File::kEmpty, "not used (not a registry file); the defaults stay",
     "not used (not a registry file); not running"},
    {"Directory", File::kDirectory, "not used (not a regular file); the defaults stay",
     "not used (not a regular file); not running"},
    {"OtherHive", File::kOtherHive,
     "not used (no such key); the defaults stay: Address \"127.0.0.1\", Port 3100; the file holds "
     "the key HKEY_LOCAL_MACHINE\\software\\zeltha\\5183\\orvane (values: port)\n",
     "not used (no such key); the file holds the key "
     "HKEY_LOCAL_MACHINE\\software\\zeltha\\5183\\orvane (values: port); not running"},
    {"LongTextPort", File::kLongTextPort, "Port is text, not a dword, so the default stays",
     "Port is text, not a dword; not running"},
    {"ShortTextPort", File::kShortTextPort, "Port is text, not a dword, so the default stays",
     "Port is text, not a dword; not running"},
    {"HexPort", File::kHexPort,
     "Port is stored as hex bytes, not as a dword; its 4 bytes read as 3101", nullptr},
    {"Missing", File::kMissing, "not used (no such file); the defaults stay",
     "not used (no such file); orvane-host --write-settings {file} writes one; not running"},
    {"DwordAddress", File::kDwordAddress, "Address is a dword, not text, so the default stays",
     "Address is a dword, not text; not running"},
    {"ManyKeys", File::kManyKeys, "not used (no such key); the defaults stay",
     "not used (no such key); the file holds 6 keys: HKEY_USERS\\a (values: @, port); "
     "HKEY_USERS\\b (no values); HKEY_USERS\\c (values: 1, 2, 3, 4, 5, 6 and 1 more); "
     "HKEY_USERS\\d (no values) and 2 more; not running"},
};

// GoogleTest finds this by argument lookup and prints the row's name when it reports a parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const FallbackCase &c, std::ostream *pOut) { *pOut << c.pszName; }

class SettingsFallbackTest : public ToolsTest, public ::testing::WithParamInterface<FallbackCase> {
 protected:
  // Gives back the path whether or not anything was made there; for kMissing nothing is. One fixed
  // name serves all rows, since SetUp makes a new folder for each test.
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
        // The header and the port are in order here; only the root key differs from the one in
        // kKey.
        WriteFile(strPath,
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n" +
                      PortLine(m_wPort));
        break;
      case File::kLongTextPort:
        // Four characters here and two in the next case: the same complaint is expected for both,
        // so the length of the text must not matter.
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=\"3101\"\r\n"));
        break;
      case File::kShortTextPort:
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=\"31\"\r\n"));
        break;
      case File::kHexPort:
        // Lowest byte first: 0x1d + 0x0c * 256 = 29 + 3072 = 3101, the number the warning must
        // show.
        WriteFile(strPath, testsupport::SettingsText("\"Port\"=hex:1d,0c,00,00\r\n"));
        break;
      case File::kMissing:
        break;
      case File::kDwordAddress:
        WriteFile(strPath, testsupport::SettingsText("\"Address\"=dword:7f000001\r\n"));
        break;
      case File::kManyKeys: {
        // Six keys in all, A to f, against four that the message spells out, hence its "and 2
        // more". The unnamed value @ and the lower-case hkey_users are there to be listed as @ and
        // HKEY_USERS.
        std::string strText =
            "REGEDIT4\r\n[HKEY_USERS\\A]\r\n@=\"x\"\r\n\"Port\"=dword:1\r\n"
            "[HKEY_USERS\\b]\r\n[hkey_users\\C]\r\n";
        // These land under C, the last key opened so far. Seven values are one above the six the
        // message lists, which gives "and 1 more".
        for (int i = 1; i <= 7; ++i) strText += "\"" + std::to_string(i) + "\"=\"v\"\r\n";
        WriteFile(strPath, strText + "[HKEY_USERS\\d]\r\n[HKEY_USERS\\e]\r\n[HKEY_USERS\\f]\r\n");
        break;
      }
    }
    return strPath;
  }
  // Needs a row whose pszRefusal is not null, as a std::string cannot be built from a null
  // pointer; the caller returns before this for such rows.
  static std::string Refusal(const FallbackCase &c, const std::string &strFile) {
    std::string strRefusal = c.pszRefusal;
    const size_t iFile = strRefusal.find("{file}");
    // 6 is the length of "{file}". Only the Missing row has the mark, because its advice repeats
    // the path.
    if (iFile != std::string::npos) strRefusal.replace(iFile, 6, strFile);
    // The row's text ends in "not running", and the sentence is completed here.
    return "orvane-host: settings: " + strFile + ", " + kKey + strRefusal +
           " on the defaults (Address \"127.0.0.1\", Port 3100) unless told so with --defaults\n";
  }
};

// The line alone is checked: with the defaults the host may find port 3100 taken.
TEST_P(SettingsFallbackTest, OneWarningLineNamesFileKeyAndReason) {
  const FallbackCase &c = GetParam();
  const std::string strFile = Prepare(c.file);
  Process host({ORVANE_HOST_PATH, "-d", "0.1", "--defaults"}, {{"ORVANE_REGISTRY", strFile}},
               Path("host"));
  const Finished finished = host.Wait();
  // No line end is added, as most rows stop before the host's line does; OtherHive brings its own
  // and so fixes where the line ends.
  const std::string strLine = "orvane-host: warning: settings: " + strFile + ", " + kKey + c.pszWhy;
  EXPECT_NE(finished.strErr.find(strLine), std::string::npos) << finished.strErr;
  // It goes on, as far as the port: free, or taken by someone else.
  EXPECT_NE(finished.iStatus, 2) << finished.strErr;
  EXPECT_TRUE(finished.strErr.find("listening on UDP port") != std::string::npos ||
              finished.strErr.find("already in use") != std::string::npos)
      << finished.strErr;
}

// Without --defaults the host stops before it makes a capture or loads the module.
TEST_P(SettingsFallbackTest, RefusesToRunOnTheDefaults) {
  const FallbackCase &c = GetParam();
  const std::string strFile = Prepare(c.file);
  const std::string strCapture = Path("never.orvcap");
  Process host({ORVANE_HOST_PATH, "-d", "0.1", "-o", strCapture}, {{"ORVANE_REGISTRY", strFile}},
               Path("host"));
  const Finished finished = host.Wait();
  // HexPort is the row that gets here: its port can still be read, so the host must not refuse
  // even without --defaults.
  if (c.pszRefusal == nullptr) {
    EXPECT_NE(finished.iStatus, 2) << finished.strErr;
    EXPECT_EQ(finished.strErr.find("not running"), std::string::npos) << finished.strErr;
    return;
  }
  EXPECT_EQ(finished.iStatus, 2) << finished.strErr;
  // Equality, not a search: one more warning or log line would fail the test.
  EXPECT_EQ(finished.strErr, Refusal(c, strFile) + "Try 'orvane-host --help'.\n");
  EXPECT_EQ(finished.strOut, "");
  EXPECT_FALSE(std::filesystem::exists(strCapture));
}

// The row's name becomes the end of the test's name, as in
// Tools/SettingsFallbackTest.RefusesToRunOnTheDefaults/HexPort, so names must be unique and free
// of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Tools, SettingsFallbackTest, ::testing::ValuesIn(kFallbacks),
                         [](const ::testing::TestParamInfo<FallbackCase> &param) {
                           return param.param.pszName;
                         });

// Process drops any inherited ORVANE_REGISTRY and passes "ORVANE_REGISTRY=", which is set but
// empty. The exit status is not checked, since the settings then come from a path outside the
// test's folder.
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
