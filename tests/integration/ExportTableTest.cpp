// What the built module offers a host's dynamic linker, read from the binary's own
// dynamic symbol table rather than from the headers that promise it.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Symbols.h"

namespace {

// Parses a built ELF64 module by hand and checks which dynamic symbols it defines. The module's
// bytes are loaded whole, then DefinedDynamicSymbols walks the section headers to .dynsym and its
// string table, with a bounds check before each read, and collects name and type pairs. The first
// test sorts each pair into entry point, CSensor member or class symbol and fails on anything
// else; the second looks up particular demangled members. The tests share no state, as each reads
// the module anew.
struct DynamicSymbol {
  std::string strName;   // as stored: mangled for C++ names
  unsigned char byType;  // STT_FUNC, STT_OBJECT, ...
};

// A file that cannot be opened yields an empty vector, not an error, so callers notice it by the
// empty result or by the failed ELF check.
std::vector<char> ReadFile(const char *pszPath) {
  std::ifstream file(pszPath, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Copies with memcpy because an offset taken from the file need not be aligned for T.
template <typename T>
bool ReadAt(const std::vector<char> &image, size_t cbOffset, T *pValue) {
  // The offset is compared first so that the subtraction cannot wrap. With a 100-byte image,
  // offset 96 and an 8-byte T, 4 bytes remain and the read is refused.
  if (cbOffset > image.size() || image.size() - cbOffset < sizeof(T)) return false;
  std::memcpy(pValue, image.data() + cbOffset, sizeof(T));
  return true;
}

// The defined symbols of .dynsym (what `nm -D --defined-only` lists), or a
// failure naming what was wrong with the file.
::testing::AssertionResult DefinedDynamicSymbols(const std::vector<char> &image,
                                                 std::vector<DynamicSymbol> *pSymbols) {
  Elf64_Ehdr ehdr;
  if (!ReadAt(image, 0, &ehdr) || std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0) {
    return ::testing::AssertionFailure() << "not an ELF file";
  }
  // Must come before any other header field is used, since ELF32 lays those fields out
  // differently.
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64) return ::testing::AssertionFailure() << "not ELF64";
  for (size_t i = 0; i < ehdr.e_shnum; ++i) {
    Elf64_Shdr shdr;
    if (!ReadAt(image, ehdr.e_shoff + i * ehdr.e_shentsize, &shdr)) {
      return ::testing::AssertionFailure() << "section header " << i << " out of the file";
    }
    if (shdr.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab;
    // For a symbol table section, sh_link is the index of the section holding its names.
    if (!ReadAt(image, ehdr.e_shoff + shdr.sh_link * ehdr.e_shentsize, &strtab)) {
      return ::testing::AssertionFailure() << "no string table for .dynsym";
    }
    // The order of the tests matters: the range and the nonzero size are settled before the last
    // byte is indexed.
    if (strtab.sh_offset > image.size() || image.size() - strtab.sh_offset < strtab.sh_size ||
        strtab.sh_size == 0 || image[strtab.sh_offset + strtab.sh_size - 1] != '\0') {
      // Every name read below then ends inside the file.
      return ::testing::AssertionFailure() << "string table of .dynsym out of the file";
    }
    // Entry 0 is the reserved null symbol.
    for (size_t j = 1; j < shdr.sh_size / sizeof(Elf64_Sym); ++j) {
      Elf64_Sym sym;
      if (!ReadAt(image, shdr.sh_offset + j * sizeof(Elf64_Sym), &sym) ||
          sym.st_name >= strtab.sh_size) {
        return ::testing::AssertionFailure() << "symbol " << j << " out of the file";
      }
      // Undefined entries are the module's imports, not something it offers.
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char *pszName = image.data() + strtab.sh_offset + sym.st_name;
      // The name is copied into a std::string, so the results do not depend on image staying
      // alive.
      pSymbols->push_back(
          DynamicSymbol{pszName, static_cast<unsigned char>(ELF64_ST_TYPE(sym.st_info))});
    }
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no .dynsym section";
}

using testsupport::Demangle;
using testsupport::StartsWith;

constexpr const char *kEntryPoints[] = {
    "Startup",     "Shutdown",       "Identify",     "Load",        "GetModuleVersion",
    "SendCommand", "RetrieveStatus", "RouteMessage", "ResetSensor", "IsSensorHealthy",
    "GetLinkStatistics"};

// The class's own symbols, by their demangled form.
constexpr const char *kClassSymbols[] = {"vtable for CSensor", "typeinfo for CSensor",
                                         "typeinfo name for CSensor"};

// Compares the stored name, not the demangled one: a Load with C++ linkage would be stored
// mangled, fail to match here and be reported as an unexpected export.
bool IsEntryPoint(const std::string &strName) {
  for (const char *pszEntryPoint : kEntryPoints) {
    if (strName == pszEntryPoint) return true;
  }
  return false;
}

TEST(ExportTableTest, OnlyTheEntryPointsAndTheSensorClassAreExported) {
  const std::vector<char> image = ReadFile(ORVANE_MODULE_PATH);
  ASSERT_FALSE(image.empty()) << ORVANE_MODULE_PATH;
  std::vector<DynamicSymbol> symbols;
  ASSERT_TRUE(DefinedDynamicSymbols(image, &symbols));

  // Counts rather than just notes names, so a name defined twice fails as well as a missing one,
  // which reads as 0.
  std::map<std::string, int> entryPointsSeen;
  std::set<std::string> classSymbolsSeen;
  size_t cMembers = 0;
  for (const DynamicSymbol &symbol : symbols) {
    if (IsEntryPoint(symbol.strName)) {
      // Undecorated, and code: a host finds them by these plain names.
      EXPECT_EQ(symbol.byType, STT_FUNC) << symbol.strName;
      ++entryPointsSeen[symbol.strName];
      continue;
    }
    const std::string strDemangled = Demangle(symbol.strName);
    if (StartsWith(strDemangled, "CSensor::")) {
      ++cMembers;
      continue;
    }
    bool bClassSymbol = false;
    for (const char *pszClassSymbol : kClassSymbols) {
      if (strDemangled == pszClassSymbol) {
        classSymbolsSeen.insert(strDemangled);
        bClassSymbol = true;
      }
    }
    EXPECT_TRUE(bClassSymbol) << "exported but not part of the interface: " << symbol.strName
                              << " (" << strDemangled << ")";
  }

  for (const char *pszEntryPoint : kEntryPoints) {
    EXPECT_EQ(entryPointsSeen[pszEntryPoint], 1) << pszEntryPoint;
  }
  for (const char *pszClassSymbol : kClassSymbols) {
    EXPECT_EQ(classSymbolsSeen.count(pszClassSymbol), 1u) << pszClassSymbol;
  }
  // Without this, a module that exported no members at all would pass the loop above.
  EXPECT_GT(cMembers, 0u) << "no member of CSensor is exported";
}

// The members a derived sensor outside the module needs to link against: the
// constructors, the destructor and the reference count.
TEST(ExportTableTest, TheSensorClassKeepsItsLinkableMembers) {
  const std::vector<char> image = ReadFile(ORVANE_MODULE_PATH);
  std::vector<DynamicSymbol> symbols;
  ASSERT_TRUE(DefinedDynamicSymbols(image, &symbols));
  std::set<std::string> demangled;
  // Constructor and destructor variants have distinct mangled names but demangle alike; the set
  // merges them, so each count below is 0 or 1.
  for (const DynamicSymbol &symbol : symbols) demangled.insert(Demangle(symbol.strName));
  for (const char *pszMember :
       {"CSensor::CSensor(int const&)", "CSensor::CSensor(CSensor const&)", "CSensor::~CSensor()",
        "CSensor::operator=(CSensor const&)", "CSensor::AddRef()", "CSensor::ReleaseRef()",
        "CSensor::RefCount()", "CSensor::SensorIndex() const", "CSensor::IsStarted() const"}) {
    EXPECT_EQ(demangled.count(pszMember), 1u) << pszMember;
  }
}

}  // namespace
