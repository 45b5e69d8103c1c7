// Fuzz target: the registry file parser (ParseRegFile).
//
// Besides the sanitizers, every parse is checked for what the module relies on:
// a refused file leaves nothing behind; key paths and value names are folded, and
// keys name a known root with non-empty parts. An input of ASCII bytes is parsed
// a second time as the same text in UTF-16LE with a byte-order mark, and must give
// the same contents.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/RegFile.h"
#include "platform/Registry.h"

namespace {

[[noreturn]] void Fail(const char *pszWhat, const std::string &strDetail = std::string()) {
  std::fprintf(stderr, "fuzz_regfile: %s %s\n", pszWhat, strDetail.c_str());
  std::abort();
}

bool HasUpper(const std::string &str) {
  for (const char c : str) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

void CheckContents(const orvane::RegFileContents &contents) {
  static const char *const kRoots[] = {"hkey_local_machine", "hkey_current_user",
                                       "hkey_classes_root", "hkey_users", "hkey_current_config"};
  for (const auto &key : contents.keys) {
    const std::string &strPath = key.first;
    if (HasUpper(strPath)) Fail("key path not folded:", strPath);
    const std::string strRoot = strPath.substr(0, strPath.find('\\'));
    bool bKnown = false;
    for (const char *pszRoot : kRoots) bKnown = bKnown || strRoot == pszRoot;
    if (!bKnown) Fail("key under an unknown root:", strPath);
    if (strPath.back() == '\\' || strPath.find("\\\\") != std::string::npos) {
      Fail("key path with an empty part:", strPath);
    }
    for (const auto &value : key.second) {
      if (HasUpper(value.first)) Fail("value name not folded:", value.first);
      // Text given as "..." always ends with its NUL; text given as hex(1): need
      // not, as in the registry itself, so no NUL is asserted here.
    }
  }
}

bool SameContents(const orvane::RegFileContents &a, const orvane::RegFileContents &b) {
  if (a.keys.size() != b.keys.size()) return false;
  auto ia = a.keys.begin();
  auto ib = b.keys.begin();
  for (; ia != a.keys.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
    auto va = ia->second.begin();
    auto vb = ib->second.begin();
    for (; va != ia->second.end(); ++va, ++vb) {
      if (va->first != vb->first || va->second.dwType != vb->second.dwType ||
          va->second.data != vb->second.data) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t cbData) {
  orvane::RegFileContents contents;
  // Something left over must be cleared by the parse.
  contents.keys["hkey_users\\stale"]["x"] = orvane::RegValue();
  const bool bParsed = orvane::ParseRegFile(pData, cbData, contents);
  if (!bParsed && !contents.keys.empty()) Fail("a refused file left contents behind");
  CheckContents(contents);

  bool bAscii = true;
  for (size_t i = 0; i < cbData && bAscii; ++i) bAscii = pData[i] < 0x80;
  // Leading FF FE or EF BB BF are not ASCII, so the input is plain narrow text here.
  if (bAscii) {
    std::vector<unsigned char> wide = {0xFF, 0xFE};
    wide.reserve(2 + 2 * cbData);
    for (size_t i = 0; i < cbData; ++i) {
      wide.push_back(pData[i]);
      wide.push_back(0);
    }
    orvane::RegFileContents wideContents;
    const bool bWideParsed = orvane::ParseRegFile(wide.data(), wide.size(), wideContents);
    if (bWideParsed != bParsed) Fail("UTF-16 form accepted differently");
    if (!SameContents(contents, wideContents)) Fail("UTF-16 form parsed differently");
  }
  return 0;
}
