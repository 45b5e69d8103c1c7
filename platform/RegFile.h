// The parser of registry files (.reg) that serves the registry stand-in.
//
// Accepts what the registry editor exports: a first line "Windows Registry Editor
// Version 5.00" or "REGEDIT4"; UTF-16LE with a byte-order mark, or UTF-8 / ASCII
// (with or without a byte-order mark); [key] sections and [-key] deletions;
// "name"="text", @="text", "name"=dword:hhhhhhhh, "name"=hex:.. and
// "name"=hex(n):.. values, continued over lines with a trailing backslash;
// "name"=- deletions; ';' comments. A line that does not parse is skipped whole;
// nothing of it is applied. Never throws on bad input.
#ifndef ORVANE_PLATFORM_REGFILE_H
#define ORVANE_PLATFORM_REGFILE_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "hostutil/HostTypes.h"

namespace orvane {

// One value as RegQueryValueExA returns it: its type and its bytes (a text value
// in the ANSI form, with its terminating NUL).
struct RegValue {
  DWORD dwType = 0;
  std::vector<unsigned char> data;
};

// Value names lowercased; "" is the default value (@).
typedef std::map<std::string, RegValue> RegValues;

// Key paths lowercased and in full form, for example
// "hkey_users\.default\software\zeltha\5183\orvane".
struct RegFileContents {
  std::map<std::string, RegValues> keys;
};

// Parses a whole file. False when the file has no known first line (it then counts
// as no registry at all and out is left empty); true otherwise, with every line that
// parsed applied in order.
bool ParseRegFile(const unsigned char *pbyData, std::size_t cbData, RegFileContents &out);

// Lowercases ASCII letters, as registry names compare.
std::string RegFoldCase(const std::string &str);

}  // namespace orvane

#endif  // ORVANE_PLATFORM_REGFILE_H
