// The registry functions over temporary registry files, queried as the module does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RegTestUtil.h"
#include "platform/Registry.h"

namespace orvane {
namespace {

using test::ReadBytes;
using test::Utf16LeFile;

// Runs the registry functions against files that each test writes to its own folder and names in
// ORVANE_REGISTRY. RegistryTest prepares folder and variable, and the fixtures derived from it add
// case tables or an open key. QueryAsModule performs open, two queries and close, and returns the
// results as Settings for the tests to compare. A test writes its file before it opens a key,
// because a handle keeps the values it was opened with. The variable and the effective user belong
// to the whole process, so these tests must not overlap within one process.
const char kSubKey[] = ".DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane";

// The port 0c1c is 3100. The header line is 36 characters and a newline, so substr(37) in the
// tables below yields this file without its header.
const char kDesignFile[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\n"
    "\"Address\"=\"127.0.0.1\"\n"
    "\"Port\"=dword:00000c1c\n";

// A file with the Orvane key and the given value lines.
std::string OrvaneFile(const std::string &strValueLines) {
  // kSubKey has no root in front, since the calls get the root as a handle; the file needs the
  // full path.
  return std::string(test::kHeader5) + "\n\n[HKEY_USERS\\" + kSubKey + "]\n" + strValueLines + "\n";
}

// Drops to an unprivileged user for its lifetime, so that file modes bind even when
// the tests run as root. Active() is false when that is not possible.
class ScopedUnprivileged {
 public:
  ScopedUnprivileged() {
    // Changes just the effective user. The saved user stays root, which is what lets the
    // destructor switch back.
    if (geteuid() == 0) m_bSwitched = seteuid(65534) == 0;
  }
  ~ScopedUnprivileged() {
    // Going on without root would run the later tests with the wrong rights and make them fail for
    // no visible reason, so the process ends here.
    if (m_bSwitched && seteuid(0) != 0) std::abort();
  }
  ScopedUnprivileged(const ScopedUnprivileged &) = delete;
  ScopedUnprivileged &operator=(const ScopedUnprivileged &) = delete;
  // Asks for the effective user instead of m_bSwitched, so it is also true when the tests were
  // started by an ordinary user and nothing had to be switched.
  bool Active() const { return geteuid() != 0; }

 private:
  bool m_bSwitched = false;  // true when the destructor must restore root
};

// Each test gets its own folder and names its registry file in ORVANE_REGISTRY.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and it creates
    // the folder with mode 0700.
    std::string strTemplate = testing::TempDir() + "orvane-registry-XXXXXX";
    ASSERT_NE(mkdtemp(&strTemplate[0]), nullptr);
    m_strDir = strTemplate;
    chmod(m_strDir.c_str(), 0755);  // an unprivileged user must reach the file
    m_strFile = m_strDir + "/registry.reg";
    // Replaces a value set outside the tests. A test may point the variable elsewhere afterwards;
    // TearDown removes it in either case.
    setenv("ORVANE_REGISTRY", m_strFile.c_str(), 1);
  }

  // The file goes first, because rmdir removes empty folders only. A test that creates something
  // else in the folder has to delete it itself, as the FIFO test does.
  void TearDown() override {
    unsetenv("ORVANE_REGISTRY");
    std::remove(m_strFile.c_str());
    rmdir(m_strDir.c_str());
  }

  void WriteRegistry(const std::string &bytes, mode_t mode = 0644) {
    {
      // The inner block closes the stream, so the bytes are in the file before the mode changes
      // and before a test opens the key.
      std::ofstream file(m_strFile, std::ios::binary | std::ios::trunc);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Setting the mode afterwards makes it exact, whereas a mode given at creation would be
    // reduced by the umask. It also lets a file be filled that ends up unwritable.
    chmod(m_strFile.c_str(), mode);
  }

  std::string m_strDir;   // the test's own folder
  std::string m_strFile;  // the registry file in it
};

// What the module gets: the open, then both queries with its buffer sizes.
struct Settings {
  // The results start at -1, which is none of the codes the tests expect. After a failed open both
  // queries keep it, which shows that they did not run.
  LONG lOpen = -1;
  LONG lAddress = -1;
  std::string strAddress;
  DWORD cbAddress = 0;
  LONG lPort = -1;
  DWORD dwPort = 0;
  DWORD cbPort = 0;
};

// Leaves early when the open fails, since there is then no handle to query or to close. Otherwise
// both queries run, even if the first one fails, and the key is closed before returning.
Settings QueryAsModule() {
  Settings s;
  HKEY hKey = nullptr;
  s.lOpen = RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, &hKey);
  if (s.lOpen != ERROR_SUCCESS) return s;
  // Sixteen bytes hold an address of 15 characters and its zero, the longest dotted IPv4 form. The
  // zero fill keeps the text terminated when a stored value is shorter and brings no zero of its
  // own.
  char szAddress[16] = {};
  DWORD dwType = 0;
  s.cbAddress = sizeof szAddress;
  s.lAddress = RegQueryValueExA(hKey, "Address", nullptr, &dwType,
                                reinterpret_cast<LPBYTE>(szAddress), &s.cbAddress);
  // The length is bounded by the buffer, because a stored value of 16 bytes without a final zero
  // would leave nothing to stop an ordinary strlen.
  s.strAddress.assign(szAddress, strnlen(szAddress, sizeof szAddress));
  s.cbPort = sizeof s.dwPort;
  s.lPort = RegQueryValueExA(hKey, "Port", nullptr, &dwType, reinterpret_cast<LPBYTE>(&s.dwPort),
                             &s.cbPort);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  return s;
}

TEST_F(RegistryTest, NoFileMeansNoKey) {
  // Starts as a non-null handle, so the check for null below proves that a failed open clears the
  // output.
  HKEY hKey = HKEY_USERS;
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hKey, nullptr);
}

TEST_F(RegistryTest, FolderInsteadOfFileMeansNoKey) {
  setenv("ORVANE_REGISTRY", m_strDir.c_str(), 1);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
}

// The open as the module does it, given at most a second. A reader stuck on a file
// that blocks is freed by release, so that the fault fails the test, not hangs it.
LONG OpenWithin(const std::function<void()> &release) {
  // The open needs a thread of its own, or the time limit could not be watched; launch::async
  // rules out a deferred run inside get.
  auto open = std::async(std::launch::async, [] { return QueryAsModule().lOpen; });
  if (open.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the open blocked";
    // Must come before get, which waits for the thread without a limit. A reader that is still
    // blocked would otherwise hang the whole test program.
    release();
  }
  return open.get();
}

// Joins file and reason into one string, so a test checks both at once. The text "none" means that
// the last open recorded no problem.
std::string LastProblem() {
  std::string strFile;
  std::string strReason;
  if (!RegLastOpenProblem(strFile, strReason)) return "none";
  return strFile + ": " + strReason;
}

// An ordinary open of a FIFO for reading waits until a writer appears. The registry must see that
// this is no regular file and give up at once.
TEST_F(RegistryTest, FifoWithoutWriterMeansNoKeyAtOnce) {
  const std::string strFifo = m_strDir + "/fifo.reg";
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  setenv("ORVANE_REGISTRY", strFifo.c_str(), 1);
  // Opening the write end for a moment wakes a waiting reader and then gives it end of file.
  // O_NONBLOCK keeps this call from waiting in turn if no reader is there.
  EXPECT_EQ(OpenWithin([&strFifo] { close(open(strFifo.c_str(), O_WRONLY | O_NONBLOCK)); }),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastProblem(), strFifo + ": not a regular file");
  // TearDown knows only registry.reg, and its rmdir would fail with the FIFO still in the folder.
  std::remove(strFifo.c_str());
}

TEST_F(RegistryTest, TerminalThatNeverSpeaksMeansNoKeyAtOnce) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (fdMaster < 0 || grantpt(fdMaster) != 0 || unlockpt(fdMaster) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const std::string strTerminal = ptsname(fdMaster);
  setenv("ORVANE_REGISTRY", strTerminal.c_str(), 1);
  // Tells whether the release ran, so the master is closed exactly once. It stays open during the
  // test, since a terminal without its master would report an end instead of staying silent.
  bool bClosed = false;
  EXPECT_EQ(OpenWithin([&] {
              close(fdMaster);
              bClosed = true;
            }),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastProblem(), strTerminal + ": not a regular file");
  if (!bClosed) close(fdMaster);
}

TEST_F(RegistryTest, FolderAndDeviceMeanNoKey) {
  // Opening these does not block, but reading them would go wrong in different ways: a folder
  // gives an error, /dev/null is empty and /dev/zero has no end. One check of the file type has to
  // catch the three of them.
  for (const std::string &strPath : {m_strDir, std::string("/dev/null"), std::string("/dev/zero")}) {
    setenv("ORVANE_REGISTRY", strPath.c_str(), 1);
    EXPECT_EQ(QueryAsModule().lOpen, ERROR_FILE_NOT_FOUND) << strPath;
    EXPECT_EQ(LastProblem(), strPath + ": not a regular file");
  }
}

struct ProblemCase {
  const char *pszName;
  std::string bytes;  // written to the file, unless bNoFile
  bool bNoFile;
  const char *pszReason;  // "none" when the file was used
};

class ProblemTest : public RegistryTest, public testing::WithParamInterface<ProblemCase> {};

// The settings themselves are ignored here; the call is made for the reason it records. Used files
// must report "none", even when the key has no values.
TEST_P(ProblemTest, LastOpenSaysWhyTheFileWasNotUsed) {
  if (!GetParam().bNoFile) WriteRegistry(GetParam().bytes);
  QueryAsModule();
  const std::string strReason = GetParam().pszReason;
  EXPECT_EQ(LastProblem(), strReason == "none" ? strReason : m_strFile + ": " + strReason);
}

// The reasons follow the order in which an open can fail: no file, no valid header, then no such
// key. An empty file exists, so it counts as a bad registry file and not as a missing one.
INSTANTIATE_TEST_SUITE_P(
    Files, ProblemTest,
    testing::Values(ProblemCase{"Used", kDesignFile, false, "none"},
                    ProblemCase{"UsedWithoutValues", OrvaneFile(""), false, "none"},
                    ProblemCase{"Missing", "", true, "no such file"},
                    ProblemCase{"NoHeader", std::string(kDesignFile).substr(37), false,
                                "not a registry file"},
                    ProblemCase{"Empty", "", false, "not a registry file"},
                    ProblemCase{"OtherKeyOnly", "REGEDIT4\n[HKEY_USERS\\.DEFAULT\\Other]\n", false,
                                "no such key"}),
    test::CaseName());

// Without the variable the default path applies. Its absence still means no key but is not
// recorded as a problem, unlike a missing file that the variable names. A machine that has a
// default file cannot show this, hence the skip.
TEST_F(RegistryTest, MissingDefaultFileIsNoProblem) {
  unsetenv("ORVANE_REGISTRY");
  if (access("/etc/orvane/registry.reg", F_OK) == 0) GTEST_SKIP() << "a default file exists";
  EXPECT_EQ(QueryAsModule().lOpen, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastProblem(), "none");
}

TEST_F(RegistryTest, UnreadableFileIsAProblem) {
  WriteRegistry(kDesignFile, 0000);
  // Comes after the file is written, because root must own it for the mode to shut out the other
  // user. The destructor restores root before TearDown removes the folder.
  ScopedUnprivileged unprivileged;
  if (!unprivileged.Active()) GTEST_SKIP() << "root cannot give up its rights here";
  EXPECT_EQ(QueryAsModule().lOpen, ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastProblem(), m_strFile + ": cannot be read: Permission denied");
}

TEST_F(RegistryTest, OversizedFileCountsAsUnreadable) {
  // The start of the file is valid and holds the key, so nothing but the size can be the reason
  // for the refusal. The comment line alone has 16 MiB of x, and the rest pushes the file over the
  // limit.
  std::string bytes = OrvaneFile("\"Port\"=dword:1");
  bytes += "; " + std::string(16u << 20, 'x') + "\n";
  WriteRegistry(bytes);
  EXPECT_EQ(QueryAsModule().lOpen, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastProblem(), m_strFile + ": larger than 16 MiB");
}

struct OpenCase {
  const char *pszName;
  std::string bytes;
  LONG lExpected;
};

class OpenTest : public RegistryTest, public testing::WithParamInterface<OpenCase> {};

// Looks at the result of the open alone; the values are the subject of SettingsTest.
TEST_P(OpenTest, KeyOpensOnlyWhenTheFileHoldsIt) {
  WriteRegistry(GetParam().bytes);
  EXPECT_EQ(QueryAsModule().lOpen, GetParam().lExpected);
}

// A key exists when the file names it or a key below it, in any letter case, so Orvane\Sub is
// enough to open Orvane. A longer name such as OrvaneX is not, nor is the same path under another
// root. Deleting a parent removes the key as well, and a file without a valid header counts as
// having no keys.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenTest,
    testing::Values(
        OpenCase{"Design", kDesignFile, ERROR_SUCCESS},
        OpenCase{"OtherKeyOnly",
                 "REGEDIT4\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Other]\n",
                 ERROR_FILE_NOT_FOUND},
        OpenCase{"OtherRoot",
                 "REGEDIT4\n[HKEY_LOCAL_MACHINE\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\n",
                 ERROR_FILE_NOT_FOUND},
        OpenCase{"NoHeader", std::string(kDesignFile).substr(37), ERROR_FILE_NOT_FOUND},
        OpenCase{"Empty", "", ERROR_FILE_NOT_FOUND},
        OpenCase{"BinaryGarbage",
                 std::string("\x7f"
                             "ELF\x02\x01\x01\0\0\0",
                             10),
                 ERROR_FILE_NOT_FOUND},
        OpenCase{"SubkeyOnly",
                 "REGEDIT4\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane\\Sub]\n",
                 ERROR_SUCCESS},
        OpenCase{"OtherCase", "REGEDIT4\n[hkey_users\\.default\\software\\ZELTHA\\5183\\orvane]\n",
                 ERROR_SUCCESS},
        OpenCase{"NamePrefixOnly",
                 "REGEDIT4\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\OrvaneX]\n",
                 ERROR_FILE_NOT_FOUND},
        OpenCase{"KeyDeleted",
                 std::string(kDesignFile) + "[-HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha]\n",
                 ERROR_FILE_NOT_FOUND}),
    test::CaseName());

struct SettingsCase {
  const char *pszName;
  std::string bytes;
  LONG lAddress;
  std::string strAddress;  // compared when lAddress is ERROR_SUCCESS
  // For kMore this is the size that would have been needed, not the size of the buffer passed in.
  DWORD cbAddress;         // the byte count the query reports
  LONG lPort;
  DWORD dwPort;  // compared when lPort is ERROR_SUCCESS
  DWORD cbPort;
};

class SettingsTest : public RegistryTest, public testing::WithParamInterface<SettingsCase> {};

// Compares in steps, because a field means something only for certain results. The open has to
// succeed in every case, or the remaining fields would hold their starting values.
TEST_P(SettingsTest, ModuleQueriesGiveWhatTheSystemWould) {
  const SettingsCase &c = GetParam();
  WriteRegistry(c.bytes);
  const Settings s = QueryAsModule();
  ASSERT_EQ(s.lOpen, ERROR_SUCCESS);
  EXPECT_EQ(s.lAddress, c.lAddress);
  if (c.lAddress == ERROR_SUCCESS) {
    EXPECT_EQ(s.strAddress, c.strAddress);
  }
  // A missing value leaves the byte count as the caller set it, so the zero in the table is just a
  // filler. It is compared on success and when the buffer is too small.
  if (c.lAddress != ERROR_FILE_NOT_FOUND) {
    EXPECT_EQ(s.cbAddress, c.cbAddress);
  }
  EXPECT_EQ(s.lPort, c.lPort);
  if (c.lPort == ERROR_SUCCESS) {
    EXPECT_EQ(s.dwPort, c.dwPort);
  }
  // The same rule as for the address: a port that was not found leaves its count at the 4 passed
  // in.
  if (c.lPort != ERROR_FILE_NOT_FOUND) {
    EXPECT_EQ(s.cbPort, c.cbPort);
  }
}

// The registry editor's export of the design's file: UTF-16LE, CRLF, a blank line at the end.
std::string EditorExport() {
  return Utf16LeFile(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
      u"\"Address\"=\"127.0.0.1\"\r\n"
      u"\"Port\"=dword:00000c1c\r\n\r\n");
}

const LONG kOk = ERROR_SUCCESS;
const LONG kMore = ERROR_MORE_DATA;
const LONG kNone = ERROR_FILE_NOT_FOUND;

// The byte counts include the final zero of a text: 15 characters make 16 bytes and just fit, 16
// characters make 17 and give kMore. The type is not checked by the queries, so the text "310"
// fills the port with 33 31 30 00, read as 0x00303133, while "3100" needs 5 bytes and fails.
// Binary data has no zero added and reports 7. In BadLineNotApplied the later lines have a ninth
// digit and a missing quote, so the earlier values stay.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    testing::Values(
        SettingsCase{"Design", kDesignFile, kOk, "127.0.0.1", 10, kOk, 3100, 4},
        SettingsCase{"EditorExportUtf16", EditorExport(), kOk, "127.0.0.1", 10, kOk, 3100, 4},
        SettingsCase{"Regedit4",
                     "REGEDIT4\r\n\r\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\r\n"
                     "\"Address\"=\"10.1.2.3\"\r\n\"Port\"=dword:0000ffff\r\n",
                     kOk, "10.1.2.3", 9, kOk, 65535, 4},
        SettingsCase{"OtherCase",
                     "REGEDIT4\n[hkey_users\\.default\\software\\ZELTHA\\5183\\orvane]\n"
                     "\"ADDRESS\"=\"10.0.0.1\"\n\"pOrT\"=dword:7\n",
                     kOk, "10.0.0.1", 9, kOk, 7, 4},
        SettingsCase{"Address15", OrvaneFile("\"Address\"=\"192.168.100.200\""), kOk,
                     "192.168.100.200", 16, kNone, 0, 0},
        SettingsCase{"Address16", OrvaneFile("\"Address\"=\"192.168.100.2000\""), kMore, "", 17,
                     kNone, 0, 0},
        SettingsCase{"AddressEmpty", OrvaneFile("\"Address\"=\"\""), kOk, "", 1, kNone, 0, 0},
        SettingsCase{"PortZero", OrvaneFile("\"Port\"=dword:00000000"), kNone, "", 0, kOk, 0, 4},
        SettingsCase{"PortAsText", OrvaneFile("\"Port\"=\"3100\""), kNone, "", 0, kMore, 0, 5},
        SettingsCase{"PortShortText", OrvaneFile("\"Port\"=\"310\""), kNone, "", 0, kOk, 0x00303133,
                     4},
        SettingsCase{"PortQword", OrvaneFile("\"Port\"=hex(b):1c,0c,00,00,00,00,00,00"), kNone, "",
                     0, kMore, 0, 8},
        SettingsCase{"AddressAsBinary", OrvaneFile("\"Address\"=hex:31,2e,32,2e,33,2e,34"), kOk,
                     "1.2.3.4", 7, kNone, 0, 0},
        SettingsCase{"AddressExpandNarrowed",
                     OrvaneFile("\"Address\"=hex(2):31,00,2e,00,32,00,2e,00,33,00,2e,00,34,00,\\\n"
                                "  00,00"),
                     kOk, "1.2.3.4", 8, kNone, 0, 0},
        SettingsCase{"LaterDuplicateWins",
                     OrvaneFile("\"Port\"=dword:1\n\"PORT\"=dword:2\n\"Address\"=\"1.1.1.1\"\n"
                                "\"address\"=\"2.2.2.2\""),
                     kOk, "2.2.2.2", 8, kOk, 2, 4},
        SettingsCase{"BadLineNotApplied",
                     OrvaneFile("\"Port\"=dword:00000c1c\n\"Port\"=dword:000000c1d\n"
                                "\"Address\"=\"1.1.1.1\"\n\"Address\"=\"2.2.2.2"),
                     kOk, "1.1.1.1", 8, kOk, 3100, 4},
        SettingsCase{
            "ValuesDeleted",
            std::string(kDesignFile) + "[HKEY_USERS\\" + kSubKey + "]\n\"Port\"=-\n\"Address\"=-\n",
            kNone, "", 0, kNone, 0, 0}),
    test::CaseName());

TEST_F(RegistryTest, SampleFilesGiveTheirSettings) {
  const std::string strData = ORVANE_REGISTRY_DATA_DIR;
  struct Sample {
    const char *pszFile;
    const char *pszAddress;
    DWORD dwPort;
  };
  for (const Sample &sample : {Sample{"/orvane-utf8.reg", "192.168.10.20", 3100},
                               Sample{"/orvane-utf16.reg", "10.0.0.7", 3101}}) {
    // setenv copies the string, so the temporary path may vanish after the call.
    setenv("ORVANE_REGISTRY", (strData + sample.pszFile).c_str(), 1);
    const Settings s = QueryAsModule();
    ASSERT_EQ(s.lOpen, ERROR_SUCCESS) << sample.pszFile;
    EXPECT_EQ(s.lAddress, ERROR_SUCCESS);
    EXPECT_EQ(s.strAddress, sample.pszAddress);
    EXPECT_EQ(s.lPort, ERROR_SUCCESS);
    EXPECT_EQ(s.dwPort, sample.dwPort);
  }
}

TEST_F(RegistryTest, OpenTakesParentsRelativePathsAndTheKeyItself) {
  WriteRegistry(kDesignFile);
  HKEY hParent = nullptr;
  // The file has no section for this key; it exists as a parent of the Orvane key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".default\\Software", 0, KEY_READ, &hParent), ERROR_SUCCESS);
  DWORD cb = 0;
  // A parent does not answer for the values of the keys below it.
  EXPECT_EQ(RegQueryValueExA(hParent, "Address", nullptr, nullptr, nullptr, &cb),
            ERROR_FILE_NOT_FOUND);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(hParent, "ZELTHA\\5183\\Orvane", 0, KEY_READ, &hKey), ERROR_SUCCESS);
  // A null and an empty subkey both mean the key itself. The result is a separate handle that has
  // to be closed on its own, and closing it leaves hKey usable for the next turn. The cast gives
  // both list entries one type.
  for (const char *pszSelf : {static_cast<const char *>(nullptr), ""}) {
    HKEY hSelf = nullptr;
    ASSERT_EQ(RegOpenKeyExA(hKey, pszSelf, 0, KEY_READ, &hSelf), ERROR_SUCCESS);
    EXPECT_NE(hSelf, hKey);
    EXPECT_EQ(RegQueryValueExA(hSelf, "port", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(RegCloseKey(hSelf), ERROR_SUCCESS);
  }
  HKEY hMissing = nullptr;
  // Part of a name does not match, and neither does a path with a trailing backslash, though
  // Zeltha itself exists.
  EXPECT_EQ(RegOpenKeyExA(hParent, "Zeltha\\5183\\Orv", 0, KEY_READ, &hMissing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(hParent, "Zeltha\\", 0, KEY_READ, &hMissing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hParent), ERROR_SUCCESS);
}

TEST_F(RegistryTest, RootOpensAndAnswersQueriesDirectly) {
  WriteRegistry("REGEDIT4\n[HKEY_CURRENT_USER]\n\"Top\"=\"yes\"\n");
  // The file mentions one root, yet all five open. Closing a root handle reports success and has
  // no effect, as the query on HKEY_CURRENT_USER after the loop shows.
  for (HKEY hRoot : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                     HKEY_CURRENT_CONFIG}) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(hRoot, nullptr, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(hRoot), ERROR_SUCCESS);
  }
  char szTop[8] = {};
  DWORD cb = sizeof szTop;
  EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "top", nullptr, nullptr,
                             reinterpret_cast<LPBYTE>(szTop), &cb),
            ERROR_SUCCESS);
  EXPECT_STREQ(szTop, "yes");
  // The same name under another root is not found, so the roots keep their values apart.
  EXPECT_EQ(RegQueryValueExA(HKEY_USERS, "top", nullptr, nullptr, nullptr, &cb),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, OpenRejectsBadArguments) {
  WriteRegistry(kDesignFile);
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // The address of a local variable serves as a non-null value that no open call has returned, so
  // a lookup among the known handles must refuse it.
  int iNotAKey = 0;
  // Set to a real handle first, so that the null check below shows that the call cleared it.
  HKEY hKey = HKEY_USERS;
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&iNotAKey), nullptr, 0, KEY_READ, &hKey),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(hKey, nullptr);
  EXPECT_EQ(RegOpenKeyExA(nullptr, kSubKey, 0, KEY_READ, &hKey), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, HandleKeepsTheValuesItWasOpenedWith) {
  WriteRegistry(kDesignFile);
  HKEY hOld = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, &hOld), ERROR_SUCCESS);
  // Rewrites the file while the old handle is open. The handle must go on giving 3100, and a new
  // open must read the file again and find 1.
  WriteRegistry(OrvaneFile("\"Port\"=dword:1"));
  DWORD dwPort = 0;
  DWORD cb = sizeof dwPort;
  EXPECT_EQ(
      RegQueryValueExA(hOld, "Port", nullptr, nullptr, reinterpret_cast<LPBYTE>(&dwPort), &cb),
      ERROR_SUCCESS);
  EXPECT_EQ(dwPort, 3100u);
  EXPECT_EQ(RegCloseKey(hOld), ERROR_SUCCESS);
  EXPECT_EQ(QueryAsModule().dwPort, 1u);
}

struct AccessCase {
  const char *pszName;
  mode_t mode;
  REGSAM sam;
  LONG lExpected;
};

class AccessTest : public RegistryTest, public testing::WithParamInterface<AccessCase> {};

// The file is written before the rights are dropped, so under root the last digit of the mode, the
// one for others, decides. The key exists in each case, which leaves the access rights as the sole
// cause of a refusal.
TEST_P(AccessTest, FileModeBoundsTheAccessGranted) {
  const AccessCase &c = GetParam();
  WriteRegistry(kDesignFile, c.mode);
  ScopedUnprivileged unprivileged;
  if (!unprivileged.Active()) GTEST_SKIP() << "root cannot give up its rights here";
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, c.sam, &hKey), c.lExpected);
  // A refused open leaves the handle null, and closing that would be an error of its own.
  if (hKey != nullptr) {
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  }
}

// Any right that changes something needs a writable file, including the single rights for setting
// values and creating links. Reading is needed in every case, because the file must be parsed to
// find the key, so write access to a file with mode 0222 is refused.
INSTANTIATE_TEST_SUITE_P(
    Modes, AccessTest,
    testing::Values(AccessCase{"ReadOnlyRead", 0444, KEY_READ, ERROR_SUCCESS},
                    AccessCase{"ReadOnlyQuery", 0444, KEY_QUERY_VALUE, ERROR_SUCCESS},
                    AccessCase{"ReadOnlyWrite", 0444, KEY_WRITE, ERROR_ACCESS_DENIED},
                    AccessCase{"ReadOnlyAll", 0444, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
                    AccessCase{"ReadOnlySetValue", 0444, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
                    AccessCase{"ReadOnlyCreateLink", 0444, KEY_CREATE_LINK, ERROR_ACCESS_DENIED},
                    AccessCase{"WritableAll", 0666, KEY_ALL_ACCESS, ERROR_SUCCESS},
                    AccessCase{"Unreadable", 0000, KEY_READ, ERROR_ACCESS_DENIED},
                    AccessCase{"WriteOnly", 0222, KEY_WRITE, ERROR_ACCESS_DENIED}),
    test::CaseName());

// Asking for full access checks the rights but must not write. The file is compared byte by byte,
// and opening a missing key with the same access must not create it.
TEST_F(RegistryTest, WriteAccessLeavesTheFileAsItWas) {
  WriteRegistry(kDesignFile);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  EXPECT_EQ(ReadBytes(m_strFile), kDesignFile);
  HKEY hMissing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "Nowhere", 0, KEY_ALL_ACCESS, &hMissing),
            ERROR_FILE_NOT_FOUND);
}

// KEY_WRITE does not contain the query right. The open succeeds, but even asking for the size
// alone, without a buffer, is denied.
TEST_F(RegistryTest, QueryNeedsTheQueryRight) {
  WriteRegistry(kDesignFile);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_WRITE, &hKey), ERROR_SUCCESS);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, nullptr, &cb), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
}

// An open Orvane key over a file that holds one value of each kind.
class QueryTest : public RegistryTest {
 protected:
  void SetUp() override {
    // Must run first, because it creates the folder and sets the path that WriteRegistry uses.
    RegistryTest::SetUp();
    WriteRegistry(
        OrvaneFile("\"Address\"=\"127.0.0.1\"\n\"Port\"=dword:00000c1c\n\"Blob\"=hex:01,02,03\n"
                   "\"Path\"=hex(2):25,00,50,00,25,00,00,00\n\"Empty\"=hex:\n@=\"default\""));
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, kSubKey, 0, KEY_READ, &m_hKey), ERROR_SUCCESS);
  }

  void TearDown() override {
    // The handle is null when the set-up failed or when a test has closed the key itself. It is
    // closed before the base class removes the file and the folder.
    if (m_hKey != nullptr) {
      EXPECT_EQ(RegCloseKey(m_hKey), ERROR_SUCCESS);
    }
    RegistryTest::TearDown();
  }

  HKEY m_hKey = nullptr;  // the open Orvane key
};

TEST_F(QueryTest, SizeAndTypeWithoutData) {
  struct Case {
    const char *pszValue;
    DWORD dwType;
    DWORD cb;
  };
  for (const Case &c :
       {Case{"Address", REG_SZ, 10}, Case{"PORT", REG_DWORD, 4}, Case{"blob", REG_BINARY, 3},
        Case{"Path", REG_EXPAND_SZ, 4}, Case{"Empty", REG_BINARY, 0}, Case{"", REG_SZ, 8}}) {
    // Neither 99 nor 1000 is an expected answer, so a call that forgets to write its outputs is
    // noticed. The type is set to 99 again before the second call, which passes no size at all.
    DWORD dwType = 99;
    DWORD cb = 1000;
    EXPECT_EQ(RegQueryValueExA(m_hKey, c.pszValue, nullptr, &dwType, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(dwType, c.dwType) << c.pszValue;
    EXPECT_EQ(cb, c.cb) << c.pszValue;
    dwType = 99;
    EXPECT_EQ(RegQueryValueExA(m_hKey, c.pszValue, nullptr, &dwType, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(dwType, c.dwType) << c.pszValue;
  }
}

TEST_F(QueryTest, ExactBufferTakesAndOneLessLeavesItUntouched) {
  unsigned char abyData[10];
  std::memset(abyData, 0xAA, sizeof abyData);
  DWORD dwType = 0;
  // One less than the 10 bytes needed. The failed call must store 10 here and leave the AA pattern
  // alone, and the second call then uses that reported size as its buffer size.
  DWORD cb = 9;
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Address", nullptr, &dwType, abyData, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 10u);
  EXPECT_EQ(dwType, REG_SZ);
  for (const unsigned char by : abyData) EXPECT_EQ(by, 0xAA);
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Address", nullptr, nullptr, abyData, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(abyData), sizeof abyData),
            std::string("127.0.0.1") + '\0');
}

// On success the count changes from the space offered to the bytes written, here from 64 to 4.
TEST_F(QueryTest, LargerBufferReportsTheValueSize) {
  unsigned char abyData[64] = {};
  DWORD cb = sizeof abyData;
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Path", nullptr, nullptr, abyData, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(abyData), 4), std::string("%P%") + '\0');
}

// A null name finds the same value as the empty name used in SizeAndTypeWithoutData.
TEST_F(QueryTest, NullNameIsTheDefaultValue) {
  char szDefault[16] = {};
  DWORD cb = sizeof szDefault;
  EXPECT_EQ(
      RegQueryValueExA(m_hKey, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(szDefault), &cb),
      ERROR_SUCCESS);
  EXPECT_STREQ(szDefault, "default");
}

TEST_F(QueryTest, BadArgumentsAndMissingValue) {
  DWORD dwReserved = 0;
  DWORD cb = 4;
  DWORD dw = 0;
  LPBYTE pby = reinterpret_cast<LPBYTE>(&dw);
  // The reserved pointer must be null, and a data buffer without a size is refused because its
  // length would be unknown.
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Port", &dwReserved, nullptr, pby, &cb),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Port", nullptr, nullptr, pby, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(m_hKey, "Missing", nullptr, nullptr, pby, &cb), ERROR_FILE_NOT_FOUND);
  // A missing value leaves the size as it was, so the caller cannot take it for an answer.
  EXPECT_EQ(cb, 4u);
}

TEST_F(QueryTest, UnknownAndClosedHandles) {
  int iNotAKey = 0;
  DWORD cb = 0;
  const HKEY hBogus = reinterpret_cast<HKEY>(&iNotAKey);
  EXPECT_EQ(RegQueryValueExA(hBogus, "Port", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(nullptr, "Port", nullptr, nullptr, nullptr, &cb),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(hBogus), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  const HKEY hKey = m_hKey;
  // Cleared before the key is closed, so that TearDown does not close it a second time and report
  // a failure.
  m_hKey = nullptr;
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  // No key is opened in between, so the old handle value cannot have been given out again and must
  // be unknown now.
  EXPECT_EQ(RegCloseKey(hKey), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(hKey, "Port", nullptr, nullptr, nullptr, &cb), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, HandlesWorkFromManyThreads) {
  WriteRegistry(kDesignFile);
  std::vector<std::thread> threads;
  // One counter for each thread, made before the threads start. The vector does not change its
  // size afterwards and each thread writes its own element, so no lock is needed.
  std::vector<int> failures(4, 0);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    // The counter vector is captured by reference but the index by value, since i goes on changing
    // while the threads run.
    threads.emplace_back([&failures, i] {
      // Each round opens, queries and closes a handle of its own, so what the threads share is the
      // registry's own state.
      for (int iRound = 0; iRound < 200; ++iRound) {
        const Settings s = QueryAsModule();
        if (s.lOpen != ERROR_SUCCESS || s.dwPort != 3100 || s.strAddress != "127.0.0.1") {
          ++failures[i];
        }
      }
    });
  }
  // The counters may be read only after all threads have ended, and a thread object destroyed
  // without join would end the program.
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orvane
