#include "platform/RegFile.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/Registry.h"

namespace orvane {
namespace {

const char kVersion5Header[] = "Windows Registry Editor Version 5.00";
const char kVersion4Header[] = "REGEDIT4";

// The roots a section may name; a section under any other is skipped.
const char *const kRoots[] = {"hkey_local_machine", "hkey_current_user", "hkey_classes_root",
                              "hkey_users", "hkey_current_config"};

// One physical line, decoded to the narrow form. bValid is false when its UTF-16
// did not decode; strText then holds what decoded before the fault.
struct Line {
  std::string strText;
  bool bValid = true;
};

void AppendUtf8(std::uint32_t dwCodePoint, std::string &out) {
  if (dwCodePoint < 0x80) {
    out += static_cast<char>(dwCodePoint);
  } else if (dwCodePoint < 0x800) {
    out += static_cast<char>(0xC0 | (dwCodePoint >> 6));
    out += static_cast<char>(0x80 | (dwCodePoint & 0x3F));
  } else if (dwCodePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (dwCodePoint >> 12));
    out += static_cast<char>(0x80 | ((dwCodePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (dwCodePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (dwCodePoint >> 18));
    out += static_cast<char>(0x80 | ((dwCodePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((dwCodePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (dwCodePoint & 0x3F));
  }
}

std::uint32_t Utf16Unit(const unsigned char *pby, std::size_t iUnit) {
  return static_cast<std::uint32_t>(pby[2 * iUnit] | (pby[2 * iUnit + 1] << 8));
}

// False on a lone or reversed surrogate; out then holds what came before it.
bool AppendUtf16AsUtf8(const unsigned char *pby, std::size_t cUnits, std::string &out) {
  for (std::size_t i = 0; i < cUnits; ++i) {
    std::uint32_t dwUnit = Utf16Unit(pby, i);
    if (dwUnit >= 0xDC00 && dwUnit <= 0xDFFF) return false;
    if (dwUnit >= 0xD800 && dwUnit <= 0xDBFF) {
      if (i + 1 == cUnits) return false;
      const std::uint32_t dwLow = Utf16Unit(pby, ++i);
      if (dwLow < 0xDC00 || dwLow > 0xDFFF) return false;
      dwUnit = 0x10000 + ((dwUnit - 0xD800) << 10) + (dwLow - 0xDC00);
    }
    AppendUtf8(dwUnit, out);
  }
  return true;
}

// Hands out the file's lines one by one, LF or CRLF ended, in either encoding.
// Non-owning: the bytes must outlive the reader.
class LineReader {
 public:
  LineReader(const unsigned char *pbyData, std::size_t cbData) : m_pbyData(pbyData), m_cb(cbData) {
    if (m_cb >= 2 && m_pbyData[0] == 0xFF && m_pbyData[1] == 0xFE) {
      m_bUtf16 = true;
      m_pos = 2;
    } else if (m_cb >= 3 && m_pbyData[0] == 0xEF && m_pbyData[1] == 0xBB && m_pbyData[2] == 0xBF) {
      m_pos = 3;
    }
  }

  bool Next(Line &line) {
    if (m_pos >= m_cb) return false;
    line = Line();
    if (m_bUtf16) {
      NextUtf16(line);
    } else {
      NextNarrow(line);
    }
    return true;
  }

 private:
  void NextNarrow(Line &line) {
    std::size_t end = m_pos;
    while (end < m_cb && m_pbyData[end] != '\n') ++end;
    std::size_t stop = end;
    if (stop > m_pos && m_pbyData[stop - 1] == '\r') --stop;
    line.strText.assign(reinterpret_cast<const char *>(m_pbyData + m_pos), stop - m_pos);
    m_pos = end + 1;
  }

  void NextUtf16(Line &line) {
    const unsigned char *pbyStart = m_pbyData + m_pos;
    const std::size_t cUnitsLeft = (m_cb - m_pos) / 2;
    std::size_t cUnits = 0;
    while (cUnits < cUnitsLeft && Utf16Unit(pbyStart, cUnits) != 0x0A) ++cUnits;
    const bool bEnded = cUnits < cUnitsLeft;
    std::size_t cText = cUnits;
    if (cText > 0 && Utf16Unit(pbyStart, cText - 1) == 0x0D) --cText;
    line.bValid = AppendUtf16AsUtf8(pbyStart, cText, line.strText);
    // A dangling odd byte means the last line was cut inside a character.
    if (!bEnded && (m_cb - m_pos) % 2 != 0) line.bValid = false;
    m_pos = bEnded ? m_pos + 2 * (cUnits + 1) : m_cb;
  }

  const unsigned char *m_pbyData;  // the whole file, not owned
  std::size_t m_cb;                // its length in bytes
  std::size_t m_pos = 0;           // byte offset of the next line
  bool m_bUtf16 = false;           // true after a UTF-16LE byte-order mark
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view sv) {
  while (!sv.empty() && IsBlank(sv.front())) sv.remove_prefix(1);
  return sv;
}

std::string_view Trim(std::string_view sv) {
  sv = TrimLeft(sv);
  while (!sv.empty() && IsBlank(sv.back())) sv.remove_suffix(1);
  return sv;
}

// prefix is ASCII and given lowercase; sv may have it in any case.
bool StartsWithNoCase(std::string_view sv, std::string_view prefix) {
  return sv.size() >= prefix.size() &&
         RegFoldCase(std::string(sv.substr(0, prefix.size()))) == prefix;
}

bool ConsumePrefix(std::string_view &sv, std::string_view prefix) {
  if (!StartsWithNoCase(sv, prefix)) return false;
  sv.remove_prefix(prefix.size());
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits and nothing else.
bool ParseHexDword(std::string_view sv, DWORD &dw) {
  if (sv.empty() || sv.size() > 8) return false;
  dw = 0;
  for (const char c : sv) {
    const int iDigit = HexDigit(c);
    if (iDigit < 0) return false;
    dw = (dw << 4) | static_cast<DWORD>(iDigit);
  }
  return true;
}

// "aa,bb,..": two digits per byte, blanks around them allowed, no trailing comma.
bool ParseHexBytes(std::string_view sv, std::vector<unsigned char> &bytes) {
  sv = Trim(sv);
  if (sv.empty()) return true;
  while (true) {
    const std::size_t comma = sv.find(',');
    const std::string_view item = Trim(sv.substr(0, comma));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
    bytes.push_back(static_cast<unsigned char>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (comma == std::string_view::npos) return true;
    sv.remove_prefix(comma + 1);
  }
}

// sv starts at the opening quote; consumes through the closing one. Only \\ and
// \" are escapes, as the registry editor writes them.
bool ConsumeQuoted(std::string_view &sv, std::string &out) {
  std::size_t i = 1;
  for (; i < sv.size() && sv[i] != '"'; ++i) {
    if (sv[i] == '\\') {
      if (++i == sv.size() || (sv[i] != '\\' && sv[i] != '"')) return false;
    }
    out += sv[i];
  }
  if (i >= sv.size()) return false;
  sv.remove_prefix(i + 1);
  return true;
}

// Consumes `"name" =` or `@ =` and the blanks after it.
bool ConsumeNameAndEquals(std::string_view &sv, std::string &strName) {
  if (!sv.empty() && sv.front() == '@') {
    sv.remove_prefix(1);
  } else if (sv.empty() || sv.front() != '"' || !ConsumeQuoted(sv, strName)) {
    return false;
  }
  sv = TrimLeft(sv);
  if (sv.empty() || sv.front() != '=') return false;
  sv = TrimLeft(sv.substr(1));
  return true;
}

bool IsUtf16TextType(DWORD dwType) {
  return dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ;
}

// A Version 5.00 file stores text types as UTF-16LE; the narrow query returns UTF-8.
bool NarrowTextData(std::vector<unsigned char> &data) {
  if (data.size() % 2 != 0) return false;
  std::string strNarrow;
  if (!AppendUtf16AsUtf8(data.data(), data.size() / 2, strNarrow)) return false;
  data.assign(strNarrow.begin(), strNarrow.end());
  return true;
}

bool ParseHexData(std::string_view sv, bool bVersion5, RegValue &value) {
  value.dwType = REG_BINARY;
  if (!ConsumePrefix(sv, "hex:")) {
    if (!ConsumePrefix(sv, "hex(")) return false;
    const std::size_t close = sv.find("):");
    if (close == std::string_view::npos || !ParseHexDword(sv.substr(0, close), value.dwType)) {
      return false;
    }
    sv.remove_prefix(close + 2);
  }
  if (!ParseHexBytes(sv, value.data)) return false;
  return !bVersion5 || !IsUtf16TextType(value.dwType) || NarrowTextData(value.data);
}

// Parses what follows '='. bDelete is set for "-", which removes the value.
bool ParseData(std::string_view sv, bool bVersion5, RegValue &value, bool &bDelete) {
  sv = Trim(sv);
  bDelete = sv == "-";
  if (bDelete) return true;
  if (!sv.empty() && sv.front() == '"') {
    std::string strText;
    if (!ConsumeQuoted(sv, strText) || !Trim(sv).empty()) return false;
    value.dwType = REG_SZ;
    value.data.assign(strText.begin(), strText.end());
    value.data.push_back(0);
    return true;
  }
  if (ConsumePrefix(sv, "dword:")) {
    DWORD dw = 0;
    if (!ParseHexDword(sv, dw)) return false;
    value.dwType = REG_DWORD;
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<unsigned char>(dw >> (8 * i)));
    return true;
  }
  return ParseHexData(sv, bVersion5, value);
}

bool IsKnownRoot(const std::string &strRoot) {
  for (const char *pszRoot : kRoots) {
    if (strRoot == pszRoot) return true;
  }
  return false;
}

// A usable key path: a known root, then non-empty names.
bool IsValidKeyPath(const std::string &strPath) {
  const std::size_t rootEnd = strPath.find('\\');
  if (!IsKnownRoot(strPath.substr(0, rootEnd))) return false;
  if (rootEnd == std::string::npos) return true;
  if (strPath.back() == '\\') return false;
  return strPath.find("\\\\") == std::string::npos;
}

void DeleteKeyTree(RegFileContents &out, const std::string &strPath) {
  out.keys.erase(strPath);
  const std::string strPrefix = strPath + '\\';
  auto it = out.keys.lower_bound(strPrefix);
  while (it != out.keys.end() && it->first.compare(0, strPrefix.size(), strPrefix) == 0) {
    it = out.keys.erase(it);
  }
}

class Parser {
 public:
  Parser(LineReader &reader, bool bVersion5, RegFileContents &out)
      : m_reader(reader), m_bVersion5(bVersion5), m_out(out) {}

  void Run() {
    Line line;
    while (m_reader.Next(line)) ApplyLine(line);
  }

 private:
  void ApplyLine(const Line &line) {
    const std::string_view sv = Trim(line.strText);
    if (sv.empty() || sv.front() == ';') return;
    if (sv.front() == '[') {
      // Values under a section that failed must not land in the one before.
      m_pKey = nullptr;
      if (line.bValid) ApplySection(sv);
    } else if (sv.front() == '"' || sv.front() == '@') {
      ApplyValue(line);
    }
  }

  void ApplySection(std::string_view sv) {
    if (sv.size() < 2 || sv.back() != ']') return;
    sv = sv.substr(1, sv.size() - 2);
    const bool bDelete = !sv.empty() && sv.front() == '-';
    if (bDelete) sv.remove_prefix(1);
    const std::string strPath = RegFoldCase(std::string(sv));
    if (!IsValidKeyPath(strPath)) return;
    if (bDelete) {
      DeleteKeyTree(m_out, strPath);
    } else {
      m_pKey = &m_out.keys[strPath];
    }
  }

  void ApplyValue(const Line &line) {
    std::string_view sv = Trim(line.strText);
    std::string strName;
    bool bOk = line.bValid && ConsumeNameAndEquals(sv, strName);
    std::string strData(sv);
    // Only hex data continues: a text ending in a backslash is just unterminated.
    if (bOk && StartsWithNoCase(sv, "hex")) bOk = GatherContinuation(strData);
    if (!bOk || m_pKey == nullptr) return;
    RegValue value;
    bool bDelete = false;
    if (!ParseData(strData, m_bVersion5, value, bDelete)) return;
    strName = RegFoldCase(strName);
    if (bDelete) {
      m_pKey->erase(strName);
    } else {
      (*m_pKey)[strName] = std::move(value);
    }
  }

  // Joins the lines that follow a trailing backslash. False when one of them did
  // not decode or the file ends while a continuation is still due.
  bool GatherContinuation(std::string &strData) {
    bool bOk = true;
    Line line;
    while (!strData.empty() && strData.back() == '\\') {
      strData.pop_back();
      if (!m_reader.Next(line)) return false;
      bOk = bOk && line.bValid;
      strData.append(Trim(line.strText));
    }
    return bOk;
  }

  LineReader &m_reader;
  bool m_bVersion5;  // text types in hex(n) are UTF-16LE
  RegFileContents &m_out;
  RegValues *m_pKey = nullptr;  // the current section's values; null while skipping
};

}  // namespace

bool ParseRegFile(const unsigned char *pbyData, std::size_t cbData, RegFileContents &out) {
  out.keys.clear();
  if (pbyData == nullptr) return false;
  LineReader reader(pbyData, cbData);
  Line header;
  if (!reader.Next(header) || !header.bValid) return false;
  const std::string_view svHeader = Trim(header.strText);
  const bool bVersion5 = svHeader == kVersion5Header;
  if (!bVersion5 && svHeader != kVersion4Header) return false;
  Parser(reader, bVersion5, out).Run();
  return true;
}

std::string RegFoldCase(const std::string &str) {
  std::string strFolded(str);
  for (char &c : strFolded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strFolded;
}

}  // namespace orvane
