// Small helpers shared by the registry tests: building file bytes and parsing them.
#ifndef ORVANE_TESTS_REGISTRY_REGTESTUTIL_H
#define ORVANE_TESTS_REGISTRY_REGTESTUTIL_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/RegFile.h"

namespace orvane {
namespace test {

// The registry editor's own header line, for files built in the tests.
inline const char kHeader5[] = "Windows Registry Editor Version 5.00";

// A file as the registry editor writes it: byte-order mark FF FE, then UTF-16LE.
// Code units go out as they are, so a test can write lone surrogates too.
inline std::string Utf16LeFile(const std::u16string &text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Names a parameterized case after its pszName field.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case> &param) const {
    return param.param.pszName;
  }
};

inline bool Parse(const std::string &bytes, RegFileContents &out) {
  return ParseRegFile(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out);
}

inline RegValue Text(const std::string &str) {
  RegValue value;
  value.dwType = 1;
  value.data.assign(str.begin(), str.end());
  value.data.push_back(0);
  return value;
}

inline RegValue Typed(DWORD dwType, const std::string &bytes) {
  RegValue value;
  value.dwType = dwType;
  value.data.assign(bytes.begin(), bytes.end());
  return value;
}

inline std::string ReadBytes(const std::string &strPath) {
  std::ifstream file(strPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace test

// Lets gtest compare and print parsed values.
inline bool operator==(const RegValue &a, const RegValue &b) {
  return a.dwType == b.dwType && a.data == b.data;
}

inline void PrintTo(const RegValue &value, std::ostream *os) {
  *os << "type " << value.dwType << " bytes {";
  for (const unsigned char by : value.data) *os << ' ' << static_cast<int>(by);
  *os << " }";
}

}  // namespace orvane

#endif  // ORVANE_TESTS_REGISTRY_REGTESTUTIL_H
