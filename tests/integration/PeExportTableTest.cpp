// What the built DLLs offer a Windows host and what they need, read from their own
// export and import tables rather than from the headers that promise them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Symbols.h"

namespace {

std::vector<char> ReadFile(const char *pszPath) {
  std::ifstream file(pszPath, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A PE image read from its file: its sections map addresses to file offsets.
class PeImage {
 public:
  explicit PeImage(std::vector<char> image) : m_image(std::move(image)) {}

  // Reads the headers; a failure names what was wrong with the file.
  ::testing::AssertionResult Parse() {
    uint32_t dwPe = 0;
    uint32_t dwSignature = 0;
    if (!ReadAt(0x3C, &dwPe) || !ReadAt(dwPe, &dwSignature) || dwSignature != 0x4550) {
      return ::testing::AssertionFailure() << "not a PE file";
    }
    uint16_t wSections = 0;
    uint16_t cbOptional = 0;
    uint16_t wMagic = 0;
    ReadAt(dwPe + 6, &wSections);
    ReadAt(dwPe + 20, &cbOptional);
    const size_t cbOptionalStart = dwPe + 24;
    ReadAt(cbOptionalStart, &wMagic);
    // The data directories start 96 bytes into a PE32 header, 112 into a PE32+ one.
    const size_t cbDirectories = cbOptionalStart + (wMagic == 0x20B ? 112 : 96);
    if (!ReadAt(cbDirectories, &m_dwExportRva) || !ReadAt(cbDirectories + 8, &m_dwImportRva)) {
      return ::testing::AssertionFailure() << "no data directories";
    }
    for (size_t i = 0; i < wSections; ++i) {
      const size_t cbHeader = cbOptionalStart + cbOptional + i * 40;
      Section section{};
      if (!ReadAt(cbHeader + 8, &section.dwSize) || !ReadAt(cbHeader + 12, &section.dwRva) ||
          !ReadAt(cbHeader + 20, &section.dwFileOffset)) {
        return ::testing::AssertionFailure() << "section header " << i << " out of the file";
      }
      m_sections.push_back(section);
    }
    return ::testing::AssertionSuccess();
  }

  // The names in the export table.
  std::vector<std::string> Exports() const {
    std::vector<std::string> names;
    uint32_t cNames = 0;
    uint32_t dwNamesRva = 0;
    if (m_dwExportRva == 0 || !ReadAtRva(m_dwExportRva + 24, &cNames) ||
        !ReadAtRva(m_dwExportRva + 32, &dwNamesRva)) {
      return names;
    }
    for (uint32_t i = 0; i < cNames; ++i) {
      uint32_t dwNameRva = 0;
      if (ReadAtRva(dwNamesRva + 4 * i, &dwNameRva)) names.push_back(StringAtRva(dwNameRva));
    }
    return names;
  }

  // The machine the image is for: 0x8664 (x86-64) or 0x14C (x86); 0 when unreadable.
  uint16_t Machine() const {
    uint32_t dwPe = 0;
    uint16_t wMachine = 0;
    return ReadAt(0x3C, &dwPe) && ReadAt(dwPe + 4, &wMachine) ? wMachine : 0;
  }

  // The DLLs named in the import table, lowercased.
  std::vector<std::string> Imports() const {
    std::vector<std::string> names;
    for (uint32_t dwEntry = m_dwImportRva; m_dwImportRva != 0; dwEntry += 20) {
      uint32_t dwNameRva = 0;
      if (!ReadAtRva(dwEntry + 12, &dwNameRva) || dwNameRva == 0) break;
      std::string strName = StringAtRva(dwNameRva);
      std::transform(strName.begin(), strName.end(), strName.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      names.push_back(strName);
    }
    return names;
  }

 private:
  struct Section {
    uint32_t dwSize;        // bytes in memory
    uint32_t dwRva;         // where it starts in memory
    uint32_t dwFileOffset;  // where its bytes start in the file
  };

  template <typename T>
  bool ReadAt(size_t cbOffset, T *pValue) const {
    if (cbOffset > m_image.size() || m_image.size() - cbOffset < sizeof(T)) return false;
    std::memcpy(pValue, m_image.data() + cbOffset, sizeof(T));
    return true;
  }
  // The file offset of an address; 0 when no section holds it.
  size_t Offset(uint32_t dwRva) const {
    for (const Section &s : m_sections) {
      if (dwRva >= s.dwRva && dwRva - s.dwRva < s.dwSize) return s.dwFileOffset + (dwRva - s.dwRva);
    }
    return 0;
  }
  template <typename T>
  bool ReadAtRva(uint32_t dwRva, T *pValue) const {
    const size_t cbOffset = Offset(dwRva);
    return cbOffset != 0 && ReadAt(cbOffset, pValue);
  }
  std::string StringAtRva(uint32_t dwRva) const {
    std::string str;
    for (size_t i = Offset(dwRva); i != 0 && i < m_image.size() && m_image[i] != '\0'; ++i) {
      str.push_back(m_image[i]);
    }
    return str;
  }

  std::vector<char> m_image;        // the whole file
  std::vector<Section> m_sections;  // from the section table
  uint32_t m_dwExportRva = 0;       // the export directory; 0 when none
  uint32_t m_dwImportRva = 0;       // the import directory; 0 when none
};

// One entry of an import library in the short form Microsoft's linker reads: the
// symbol a host's object refers to, and what the loader looks up for it.
struct ImportEntry {
  uint16_t wMachine;
  std::string strSymbol;  // "Startup"; on x86 "_Startup", the C name as decorated
  std::string strDll;     // the DLL the entry imports from
  std::string strImport;  // the name looked up in the DLL's export table
};

// The short import entries of an archive (.lib); the rest of its members are skipped.
std::vector<ImportEntry> ReadImportLibrary(const std::vector<char> &archive) {
  std::vector<ImportEntry> entries;
  const std::string strMagic = "!<arch>\n";
  if (archive.size() < strMagic.size() ||
      std::string(archive.begin(), archive.begin() + strMagic.size()) != strMagic) {
    return entries;
  }
  constexpr size_t kHeader = 60;        // an archive member's header
  constexpr size_t kImportHeader = 20;  // IMPORT_OBJECT_HEADER
  for (size_t i = strMagic.size(); i + kHeader <= archive.size();) {
    const size_t cbMember =
        std::strtoul(std::string(archive.data() + i + 48, 10).c_str(), nullptr, 10);
    const size_t iData = i + kHeader;
    if (cbMember > archive.size() - iData) break;
    uint16_t awHead[4];
    if (cbMember > kImportHeader) std::memcpy(awHead, archive.data() + iData, sizeof awHead);
    if (cbMember > kImportHeader && awHead[0] == 0 && awHead[1] == 0xFFFF) {
      uint16_t wType = 0;
      std::memcpy(&wType, archive.data() + iData + 18, sizeof wType);
      const char *pszSymbol = archive.data() + iData + kImportHeader;
      const std::string strSymbol(pszSymbol, strnlen(pszSymbol, cbMember - kImportHeader));
      const char *pszDll = pszSymbol + strSymbol.size() + 1;
      const std::string strDll(pszDll,
                               strnlen(pszDll, cbMember - kImportHeader - strSymbol.size() - 1));
      // Name types: 1 the symbol as it is, 2 without its prefix, 3 undecorated.
      std::string strImport = strSymbol;
      const unsigned uNameType = (wType >> 2) & 7u;
      if ((uNameType == 2 || uNameType == 3) && !strImport.empty() &&
          (strImport[0] == '_' || strImport[0] == '@' || strImport[0] == '?')) {
        strImport.erase(0, 1);
      }
      if (uNameType == 3) strImport = strImport.substr(0, strImport.find('@'));
      entries.push_back({awHead[3], strSymbol, strDll, strImport});
    }
    i = iData + cbMember + (cbMember % 2);
  }
  return entries;
}

using testsupport::Demangle;
using testsupport::StartsWith;

// A class's own symbols: its members, vtable, typeinfo, VTT and virtual thunks.
bool IsOfClass(const std::string &strDemangled, const std::string &strClass) {
  for (const char *pszPrefix : {"", "vtable for ", "typeinfo for ", "typeinfo name for ",
                                "VTT for ", "virtual thunk to "}) {
    if (StartsWith(strDemangled, pszPrefix + strClass + "::") ||
        strDemangled == pszPrefix + strClass) {
      return true;
    }
  }
  return false;
}

// The compiler marks for export the type information of the standard types that a
// DLL's exported code throws or shares; it is the run time's, not our interface.
bool IsRunTimeTypeInfo(const std::string &strDemangled) {
  return StartsWith(strDemangled, "typeinfo for std::");
}

struct ExportCase {
  const char *pszName;
  const char *pszPath;
  std::vector<std::string> plain;    // exported C functions, each exactly once
  std::vector<std::string> classes;  // exported C++ classes
  std::vector<std::string> imports;  // the DLLs it may import, lowercased
  const char *pszImportLibrary;      // the .lib for Microsoft's linker; NULL: not built
};

#ifdef ORVANE_MSVC_LIB_DIR
#define ORVANE_MSVC_LIB(name) ORVANE_MSVC_LIB_DIR "/" name ".lib"
#else
#define ORVANE_MSVC_LIB(name) nullptr
#endif

void PrintTo(const ExportCase &c, std::ostream *pOut) { *pOut << c.pszName; }

const std::vector<std::string> kSystemDlls = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll",
                                              "advapi32.dll",
#ifdef __i386__
                                              // 32-bit: the shared unwinder (cmake/mingw-w64.cmake)
                                              "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"
#endif
};

std::vector<std::string> With(std::vector<std::string> names, const std::string &strName) {
  names.push_back(strName);
  return names;
}

class PeExportTableTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(PeExportTableTest, ExportsExactlyItsInterfaceAndImportsOnlyTheSystem) {
  const ExportCase &c = GetParam();
  PeImage image(ReadFile(c.pszPath));
  ASSERT_TRUE(image.Parse()) << c.pszPath;
  std::multiset<std::string> plainSeen;
  std::set<std::string> classesSeen;
  for (const std::string &strName : image.Exports()) {
    if (std::find(c.plain.begin(), c.plain.end(), strName) != c.plain.end()) {
      plainSeen.insert(strName);
      continue;
    }
    const std::string strDemangled = Demangle(strName);
    bool bOurs = false;
    for (const std::string &strClass : c.classes) {
      if (IsOfClass(strDemangled, strClass)) {
        classesSeen.insert(strClass);
        bOurs = true;
      }
    }
    EXPECT_TRUE(bOurs || IsRunTimeTypeInfo(strDemangled))
        << "exported but not part of the interface: " << strName << " (" << strDemangled << ")";
  }
  for (const std::string &strName : c.plain) EXPECT_EQ(plainSeen.count(strName), 1u) << strName;
  for (const std::string &strClass : c.classes) {
    EXPECT_EQ(classesSeen.count(strClass), 1u) << "nothing of " << strClass << " exported";
  }
  for (const std::string &strDll : image.Imports()) {
    EXPECT_NE(std::find(c.imports.begin(), c.imports.end(), strDll), c.imports.end())
        << "imports " << strDll;
  }
}

// The .lib a Visual Studio host links holds the C exports and nothing else, for
// the DLL's own machine, each resolving to the DLL's export of that name.
TEST_P(PeExportTableTest, ItsImportLibraryForMicrosoftsLinkerHoldsExactlyTheCExports) {
  const ExportCase &c = GetParam();
  if (c.pszImportLibrary == nullptr) GTEST_SKIP() << "built without llvm-dlltool";
  PeImage image(ReadFile(c.pszPath));
  ASSERT_TRUE(image.Parse()) << c.pszPath;
  const std::vector<std::string> exports = image.Exports();
  const std::vector<ImportEntry> entries = ReadImportLibrary(ReadFile(c.pszImportLibrary));
  std::multiset<std::string> seen;
  for (const ImportEntry &entry : entries) {
    SCOPED_TRACE(entry.strSymbol);
    EXPECT_EQ(entry.wMachine, image.Machine());
    EXPECT_EQ(entry.strDll, std::string(c.pszName) + ".dll");
    // x86 decorates a C name with an underscore; x86-64 does not.
    EXPECT_EQ(entry.strSymbol, (image.Machine() == 0x14C ? "_" : "") + entry.strImport);
    EXPECT_NE(std::find(exports.begin(), exports.end(), entry.strImport), exports.end())
        << "not exported by the DLL: " << entry.strImport;
    seen.insert(entry.strImport);
  }
  EXPECT_EQ(seen, std::multiset<std::string>(c.plain.begin(), c.plain.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Dlls, PeExportTableTest,
    ::testing::Values(ExportCase{"orvanevc",
                                 ORVANE_MODULE_PATH,
                                 {"Startup", "Shutdown", "Identify", "Load", "GetModuleVersion",
                                  "SendCommand", "RetrieveStatus", "RouteMessage", "ResetSensor",
                                  "IsSensorHealthy", "GetLinkStatistics"},
                                 {"CSensor"},
                                 With(kSystemDlls, "hostutil.dll"),
                                 ORVANE_MSVC_LIB("orvanevc")},
                      ExportCase{"hostutil",
                                 HOSTUTIL_PATH,
                                 {"HostUtilSetRecordSink"},
                                 {"CCritical", "CUDPSocket", "CWatchSentinel", "CPLCSensorData",
                                  "CPLCWriteSensorData", "CSystemTime"},
                                 kSystemDlls,
                                 ORVANE_MSVC_LIB("hostutil")}),
    [](const ::testing::TestParamInfo<ExportCase> &param) {
      return std::string(param.param.pszName);
    });

}  // namespace
