// The registry file parser: encodings, lines, values, and what it does with bad input.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "RegTestUtil.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"

namespace orvane {
namespace {

using test::kHeader5;
using test::Parse;
using test::Text;
using test::Typed;
using test::Utf16LeFile;

// Builds registry file text in memory, hands it to the parser and compares the resulting map of
// keys and values. FileWithLines wraps value lines in one key, ParseOk parses and ValuesOfK picks
// that key's values, while tests about sections or encodings look at the whole contents. A wrong
// first line refuses the input and leaves the contents empty, whereas a later bad line is dropped
// and the parse still succeeds. Expected keys and names are in lower case, because the parser
// stores them folded.
const char kKey[] = "hkey_users\\k";

// A 5.00 file with one key [HKEY_USERS\k] and the given lines under it.
std::string FileWithLines(const std::string &strLines) {
  // The final newline ends the last given line, so callers pass their lines without one. A test
  // about a missing line end has to cut the bytes itself.
  return std::string(kHeader5) + "\n\n[HKEY_USERS\\k]\n" + strLines + "\n";
}

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller therefore goes on with whatever the parser left in contents.
RegFileContents ParseOk(const std::string &bytes) {
  RegFileContents contents;
  EXPECT_TRUE(Parse(bytes, contents));
  return contents;
}

// The values of [HKEY_USERS\k], empty when the key is absent.
RegValues ValuesOfK(const std::string &bytes) {
  const RegFileContents contents = ParseOk(bytes);
  // The search uses the folded spelling, although the files write HKEY_USERS in capitals. An
  // absent key and a key without values look alike to the caller; a test that must tell them apart
  // looks at contents.keys.
  const auto it = contents.keys.find(kKey);
  return it == contents.keys.end() ? RegValues() : it->second;
}

struct HeaderCase {
  const char *pszName;
  // The start of the file up to the first line's end; the test appends the newline and a small
  // key.
  std::string bytes;
  bool bKnown;
};

class HeaderTest : public testing::TestWithParam<HeaderCase> {};

// The same key and value follow each header, so the first line alone decides the outcome.
TEST_P(HeaderTest, OnlyKnownFirstLineMakesARegistry) {
  const HeaderCase &c = GetParam();
  RegFileContents contents;
  contents.keys["hkey_users\\stale"];  // must not survive a rejected file
  const std::string bytes = c.bytes + "\n[HKEY_USERS\\k]\n\"A\"=\"x\"\n";
  ASSERT_EQ(Parse(bytes, contents), c.bKnown);
  if (c.bKnown) {
    // A size of one also shows that an accepted file replaces the old contents: with the stale key
    // left in, there would be two.
    EXPECT_EQ(contents.keys.size(), 1u);
    EXPECT_EQ(contents.keys.at(kKey).at("a"), Text("x"));
  } else {
    EXPECT_TRUE(contents.keys.empty());
  }
}

// Blanks around the header, a CR before the newline and one UTF-8 byte-order mark are tolerated.
// An empty line, a comment or a second mark before the header is not, so the parser may strip one
// mark at most and must not search further down for a header.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    testing::Values(HeaderCase{"Version5", kHeader5, true},
                    HeaderCase{"Regedit4", "REGEDIT4", true},
                    HeaderCase{"Crlf", std::string(kHeader5) + "\r", true},
                    HeaderCase{"Blanks", std::string("  ") + kHeader5 + " \t", true},
                    HeaderCase{"Utf8Bom", std::string("\xEF\xBB\xBF") + kHeader5, true},
                    HeaderCase{"NoHeader", "", false}, HeaderCase{"Regedit5", "REGEDIT5", false},
                    HeaderCase{"ShortVersion", "Windows Registry Editor Version 5.0", false},
                    HeaderCase{"SecondLine", std::string("\n") + kHeader5, false},
                    HeaderCase{"Comment", std::string(";") + kHeader5, false},
                    HeaderCase{"BomTwice", std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + kHeader5,
                               false}),
    test::CaseName());

// Calls the parser directly, because Parse passes the data pointer of a std::string, which is not
// null even for an empty string. A null pointer and a valid one must give the same refusal when
// the length is zero.
TEST(RegFileTest, EmptyInputIsNoRegistry) {
  RegFileContents contents;
  EXPECT_FALSE(ParseRegFile(nullptr, 0, contents));
  const unsigned char byNone = 0;
  EXPECT_FALSE(ParseRegFile(&byNone, 0, contents));
}

struct ValueCase {
  const char *pszName;
  std::string strLine;
  // The folded name expected in the map; it is empty for the default value, which the file writes
  // as @.
  std::string strValueName;
  RegValue expected;
};

class ValueTest : public testing::TestWithParam<ValueCase> {};

// The size check comes first, so a line that yields the right value plus a stray one fails too.
TEST_P(ValueTest, LineGivesValue) {
  const ValueCase &c = GetParam();
  const RegValues values = ValuesOfK(FileWithLines(c.strLine));
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values.count(c.strValueName), 1u);
  EXPECT_EQ(values.at(c.strValueName), c.expected);
}

// Numbers are stored little-endian: dword:00000c1c becomes the bytes 1c 0c 00 00. Text types given
// as hex in a 5.00 file are UTF-16LE and stored as UTF-8: fc,00 becomes C3 BC, the pair
// 3d,d8,00,de becomes F0 9F 98 80, and with the final zero that makes 7 bytes. Binary and number
// types keep their bytes. Expected data containing zeros is given an explicit length, since a
// plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueTest,
    testing::Values(
        ValueCase{"Text", "\"A\"=\"127.0.0.1\"", "a", Text("127.0.0.1")},
        ValueCase{"EmptyText", "\"A\"=\"\"", "a", Text("")},
        ValueCase{"Escapes", "\"A\"=\"C:\\\\x \\\"q\\\"\"", "a", Text("C:\\x \"q\"")},
        ValueCase{"EscapedName", "\"a\\\\\\\"b\"=\"x\"", "a\\\"b", Text("x")},
        ValueCase{"Default", "@=\"d\"", "", Text("d")},
        ValueCase{"BlanksAroundEquals", "  \"A\" \t= \"x\"  ", "a", Text("x")},
        ValueCase{"NameFolded", "\"MiXeD\"=\"Keep Case\"", "mixed", Text("Keep Case")},
        ValueCase{"Dword", "\"A\"=dword:00000c1c", "a",
                  Typed(REG_DWORD, std::string("\x1c\x0c\0\0", 4))},
        ValueCase{"DwordZero", "\"A\"=dword:00000000", "a", Typed(REG_DWORD, std::string(4, '\0'))},
        ValueCase{"DwordShort", "\"A\"=DWORD:1", "a",
                  Typed(REG_DWORD, std::string("\x01\0\0\0", 4))},
        ValueCase{"DwordMax", "\"A\"=dword:FFFFffff", "a", Typed(REG_DWORD, "\xFF\xFF\xFF\xFF")},
        ValueCase{"Binary", "\"A\"=hex:01,ab,FF", "a", Typed(REG_BINARY, "\x01\xAB\xFF")},
        ValueCase{"BinaryBlanks", "\"A\"=hex: 01 , 02", "a", Typed(REG_BINARY, "\x01\x02")},
        ValueCase{"BinaryEmpty", "\"A\"=hex:", "a", Typed(REG_BINARY, "")},
        ValueCase{"Qword", "\"A\"=hex(b):01,00,00,00,00,00,00,80", "a",
                  Typed(REG_QWORD, std::string("\x01\0\0\0\0\0\0\x80", 8))},
        ValueCase{"HexDword", "\"A\"=hex(4):1c,0c,00,00", "a",
                  Typed(REG_DWORD, std::string("\x1c\x0c\0\0", 4))},
        ValueCase{"ExpandNarrowed", "\"A\"=hex(2):25,00,50,00,25,00,00,00", "a",
                  Typed(REG_EXPAND_SZ, std::string("%P%\0", 4))},
        ValueCase{"MultiNarrowed", "\"A\"=hex(7):61,00,00,00,62,00,00,00,00,00", "a",
                  Typed(REG_MULTI_SZ, std::string("a\0b\0\0", 5))},
        ValueCase{"TextNarrowedToUtf8", "\"A\"=hex(1):fc,00,3d,d8,00,de,00,00", "a",
                  Typed(REG_SZ, std::string("\xC3\xBC\xF0\x9F\x98\x80\0", 7))},
        ValueCase{"NoneType", "\"A\"=hex(0):", "a", Typed(REG_NONE, "")}),
    test::CaseName());

// The parameter is the raw text put after the good value; it may span two lines.
class MalformedLineTest : public testing::TestWithParam<const char *> {};

// Each bad line follows a good value of the same name: nothing of it may be applied.
TEST_P(MalformedLineTest, LeavesEarlierValueAlone) {
  // If any part of the bad line were applied, "old" would be replaced or removed. The size check
  // also catches a value stored under some other name.
  const RegValues values = ValuesOfK(FileWithLines(std::string("\"A\"=\"old\"\n") + GetParam()));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("a"), Text("old"));
}

// Some cases are one step from a valid line: 000000c1c has nine digits where eight are the most,
// hex:1,2 has one digit per byte, and hex(2):41,00,42 has three bytes, which do not make whole
// UTF-16 units. In hex(2):00,d8,41,00,00,00 the high surrogate D800 is followed by 0041 instead of
// a low one. The last cases break off in or after a continuation, where the bytes read so far must
// be dropped too.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLineTest,
    testing::Values("\"A\"=\"unterminated", "\"A\"=\"x\" trailing", "\"A\"=\"bad\\escape\"",
                    "\"A\"=\"x\\", "\"A\"=dword:000000c1c", "\"A\"=dword:", "\"A\"=dword:12g4",
                    "\"A\"=dword: 1 2", "\"A\"=dword:-1", "\"A\"=hex:1,2", "\"A\"=hex:01,02,",
                    "\"A\"=hex:01,,02", "\"A\"=hex:0x01", "\"A\"=hex:012", "\"A\"=hex(zz):01",
                    "\"A\"=hex(123456789):01", "\"A\"=hex(1:01", "\"A\"=hex(2):41,00,42",
                    "\"A\"=hex(2):00,d8,41,00,00,00", "\"A\"=hex(7):00,dc,00,00", "\"A\"=", "\"A\"",
                    "\"A\"=text", "\"A\"=-x", "\"A\"==\"x\"", "\"A\"=\"x\"\"y\"", "A=\"new\"",
                    "\"A=\"new\"", "@A=\"new\"", "; \"A\"=\"new\"", "\"A\"=hex:01,\\\n  zz",
                    "\"A\"=hex:01,\\", "\"A\"=hex:01\\"));

// In the older format the hex bytes of a text type are already single-byte text. Four bytes in
// must be four bytes out; narrowing them as in a 5.00 file would pair 25,50 into one unit and
// spoil the text.
TEST(RegFileTest, Regedit4KeepsTextTypesAsTheyAre) {
  const std::string bytes = "REGEDIT4\n\n[HKEY_USERS\\k]\n\"A\"=hex(2):25,50,25,00\n";
  EXPECT_EQ(ValuesOfK(bytes).at("a"), Typed(REG_EXPAND_SZ, std::string("%P%\0", 4)));
}

// With no section open there is no key to hold A. It must neither create one nor wait for the next
// section, which gets B alone.
TEST(RegFileTest, ValueBeforeAnySectionIsSkipped) {
  const std::string bytes = std::string(kHeader5) + "\n\"A\"=\"x\"\n[HKEY_USERS\\k]\n\"B\"=\"y\"\n";
  const RegFileContents contents = ParseOk(bytes);
  ASSERT_EQ(contents.keys.size(), 1u);
  EXPECT_EQ(contents.keys.at(kKey).size(), 1u);
  EXPECT_EQ(contents.keys.at(kKey).at("b"), Text("y"));
}

// Sections without values still create keys, and a bare root is a key of its own. The expected
// list is in sorted order, not file order, so the comparison relies on the map iterating by key.
TEST(RegFileTest, KeyPathsAndRootsAreFolded) {
  const RegFileContents contents = ParseOk(std::string(kHeader5) +
                                           "\n[HKEY_Users\\.DEFAULT\\Software]\n"
                                           "[HKEY_LOCAL_MACHINE\\a]\n[HKEY_CURRENT_USER\\a]\n"
                                           "[HKEY_CLASSES_ROOT\\a]\n[hkey_current_config\\A]\n"
                                           "[HKEY_USERS]\n");
  std::vector<std::string> paths;
  for (const auto &entry : contents.keys) paths.push_back(entry.first);
  EXPECT_EQ(paths, (std::vector<std::string>{"hkey_classes_root\\a", "hkey_current_config\\a",
                                             "hkey_current_user\\a", "hkey_local_machine\\a",
                                             "hkey_users", "hkey_users\\.default\\software"}));
}

class BadSectionTest : public testing::TestWithParam<const char *> {};

// The values after a section that does not parse must not land in the key before it.
TEST_P(BadSectionTest, SkipsItsValues) {
  // A good value stands before the bad section and another after it. If the parser kept the
  // previous key open, B would appear beside A; if it accepted the section, there would be a
  // second key.
  const RegFileContents contents =
      ParseOk(FileWithLines(std::string("\"A\"=\"1\"\n") + GetParam() + "\n\"B\"=\"2\""));
  ASSERT_EQ(contents.keys.size(), 1u);
  ASSERT_EQ(contents.keys.at(kKey).size(), 1u);
  EXPECT_EQ(contents.keys.at(kKey).at("a"), Text("1"));
}

// Short root names, empty path parts, a leading or trailing backslash and text after the bracket
// are refused. The last case is different: it is a well-formed deletion of a key that does not
// exist, and it too must close the current section, so that B is lost.
INSTANTIATE_TEST_SUITE_P(Sections, BadSectionTest,
                         testing::Values("[HKEY_NOWHERE\\x]", "[HKLM\\x]", "[HKEY_USERS\\x",
                                         "[HKEY_USERS\\x] junk", "[HKEY_USERS\\a\\\\b]",
                                         "[HKEY_USERS\\x\\]", "[\\HKEY_USERS\\x]", "[]", "[-]",
                                         "[-HKEY_NOWHERE\\x]", "[-HKEY_USERS\\other]"));

// The key is left for another one and entered again in different case. Its second section adds to
// the first instead of replacing it: A stays 1, while "b" overwrites the value stored for "B".
TEST(RegFileTest, RepeatedSectionsMergeAndLaterValuesWin) {
  const RegValues values = ValuesOfK(
      FileWithLines("\"A\"=\"1\"\n\"B\"=\"1\"\n[HKEY_USERS\\other]\n[hkey_users\\K]\n\"b\"=\"2\""));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("a"), Text("1"));
  EXPECT_EQ(values.at("b"), Text("2"));
}

// A subkey is recognised by the backslash after the deleted path, not by the shared beginning. In
// byte order "a b" sorts between "a" and "a\b", because a space comes before a backslash, so a
// deletion that walks on from "a" and stops at the first stranger would leave the subkeys behind.
TEST(RegFileTest, KeyDeletionTakesSubkeysButNotKeysSharingAPrefix) {
  const RegFileContents contents =
      ParseOk(std::string(kHeader5) +
              "\n[HKEY_USERS\\a]\n[HKEY_USERS\\a\\b]\n\"V\"=\"1\"\n[HKEY_USERS\\a\\b\\c]\n"
              "[HKEY_USERS\\ab]\n[HKEY_USERS\\a b]\n[-HKEY_USERS\\A]\n\"W\"=\"lost\"\n");
  std::vector<std::string> paths;
  for (const auto &entry : contents.keys) paths.push_back(entry.first);
  EXPECT_EQ(paths, (std::vector<std::string>{"hkey_users\\a b", "hkey_users\\ab"}));
  // W follows the deletion line, so it has no key to go to and must not land in one of the
  // survivors.
  for (const auto &entry : contents.keys) EXPECT_TRUE(entry.second.empty()) << entry.first;
}

// The second section starts from an empty key. A missing from the result shows that the deletion
// took the values along and did not just hide the key.
TEST(RegFileTest, DeletedKeyCanBeWrittenAgain) {
  const RegValues values =
      ValuesOfK(FileWithLines("\"A\"=\"1\"\n[-HKEY_USERS\\k]\n[HKEY_USERS\\k]\n\"B\"=\"2\""));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("b"), Text("2"));
}

// A lone minus removes the value, with the name folded, so "a" deletes "A". Deleting a name that
// is not there does nothing and must not leave an empty entry.
TEST(RegFileTest, ValueDeletion) {
  const RegValues values =
      ValuesOfK(FileWithLines("\"A\"=\"1\"\n\"B\"=\"2\"\n\"a\" = -\n\"Missing\"=-"));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("b"), Text("2"));
}

struct ContinuationCase {
  const char *pszName;
  // The text of value A with its line breaks, without the last one; the test adds B on the next
  // line.
  std::string strLines;
  RegValue expected;
};

class ContinuationTest : public testing::TestWithParam<ContinuationCase> {};

// Value A continues over lines; value B comes after it and must stay a value of its own.
TEST_P(ContinuationTest, JoinsLines) {
  const ContinuationCase &c = GetParam();
  // B detects a join that goes too far: if A took in one line too many, B would be gone and the
  // size would be one.
  const RegValues values = ValuesOfK(FileWithLines(c.strLines + "\n\"B\"=\"after\""));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("a"), c.expected);
  EXPECT_EQ(values.at("b"), Text("after"));
}

// Blanks may follow the backslash that continues a line and may lead the next one. In the last
// case the file holds "x\\" with an escaped backslash before the closing quote, so the text ends
// in one backslash and nothing is continued.
INSTANTIATE_TEST_SUITE_P(
    Lines, ContinuationTest,
    testing::Values(ContinuationCase{"Binary", "\"A\"=hex:01,02,\\\n  03,04",
                                     Typed(REG_BINARY, "\x01\x02\x03\x04")},
                    ContinuationCase{"SeveralCrlfTabs", "\"A\"=hex:01,\\\r\n\t02,\\  \r\n \t 03\r",
                                     Typed(REG_BINARY, "\x01\x02\x03")},
                    ContinuationCase{"NarrowedMulti",
                                     "\"A\"=hex(7):61,00,00,00,\\\n  62,00,00,00,00,00",
                                     Typed(REG_MULTI_SZ, std::string("a\0b\0\0", 5))},
                    ContinuationCase{"TextEndingInBackslash", "\"A\"=\"x\\\\\"", Text("x\\")}),
    test::CaseName());

// An unterminated text ending in a backslash must not swallow the value after it.
TEST(RegFileTest, OnlyHexValuesContinue) {
  // The line for A ends in a backslash, but it is text. Joining it with the next line would cost
  // B, so A is dropped as unterminated and B is read on its own.
  const RegValues values = ValuesOfK(FileWithLines("\"A\"=\"a\\\n\"B\"=\"b\""));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("b"), Text("b"));
}

// The line with zz ends in a backslash itself, so the 02 line still belongs to the spoilt value.
// The parser has to pass over the whole run before it takes lines as new values again.
TEST(RegFileTest, BadContinuationLineDropsTheWholeValueOnly) {
  const RegValues values = ValuesOfK(FileWithLines("\"A\"=hex:01,\\\n  zz,\\\n  02\n\"B\"=\"ok\""));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("b"), Text("ok"));
}

// A semicolon counts as a comment after leading blanks too. The commented section must not take
// effect, otherwise B would land in another key and be missing here.
TEST(RegFileTest, CommentsAndBlankLinesAreIgnored) {
  const RegValues values =
      ValuesOfK(FileWithLines("; \"A\"=\"no\"\n   ;[HKEY_USERS\\x]\n\n \t\n\"B\"=\"yes\""));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("b"), Text("yes"));
}

const char kDesignFile[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\n"
    "\"Address\"=\"127.0.0.1\"\n"
    "\"Port\"=dword:00000c1c\n";

// Expects text with bare LF; a CRLF already present would become CR CR LF.
std::string WithCrlf(const std::string &strLf) {
  std::string str;
  for (const char c : strLf) str += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return str;
}

// Turns each byte into one UTF-16 unit, which is right for ASCII alone. A byte of a longer UTF-8
// sequence would become a unit of its own, so other characters are written as u"" literals
// instead.
std::u16string Widen(const std::string &strAscii) {
  return std::u16string(strAscii.begin(), strAscii.end());
}

TEST(RegFileTest, EveryEncodingGivesTheSameContents) {
  // The LF version is checked value by value and then serves as the reference, so the other
  // encodings need just one comparison of all keys.
  const RegFileContents lf = ParseOk(kDesignFile);
  const RegValues &values = lf.keys.at("hkey_users\\.default\\software\\zeltha\\5183\\orvane");
  EXPECT_EQ(values.at("address"), Text("127.0.0.1"));
  EXPECT_EQ(values.at("port"), Typed(REG_DWORD, std::string("\x1c\x0c\0\0", 4)));
  for (const std::string &bytes :
       {WithCrlf(kDesignFile), "\xEF\xBB\xBF" + WithCrlf(kDesignFile),
        Utf16LeFile(Widen(WithCrlf(kDesignFile))), Utf16LeFile(Widen(kDesignFile))}) {
    const RegFileContents other = ParseOk(bytes);
    EXPECT_EQ(other.keys, lf.keys);
  }
}

TEST(RegFileTest, Utf16TextBecomesUtf8) {
  const std::string bytes =
      Utf16LeFile(Widen(FileWithLines("")) + u"\"Ort\"=\"S\u00fcd \U0001F600\"\r\n");
  // The literal is split before the d, because a hex escape takes in all hex digits that follow
  // and \xBCd would be read as one number.
  EXPECT_EQ(ValuesOfK(bytes).at("ort"), Text("S\xC3\xBC"
                                             "d \xF0\x9F\x98\x80"));
}

TEST(RegFileTest, Utf16LineWithBadSurrogateIsSkipped) {
  // B and D hold a high surrogate without its partner and C holds a pair in the wrong order. The
  // section name with a lone low surrogate does not parse, so E has no key. One good value ahead
  // shows that the file as a whole is still accepted.
  const std::u16string text = Widen(FileWithLines("\"A\"=\"1\"")) +
                              u"\"B\"=\"\xD800\"\r\n\"C\"=\"\xDC00\xD800\"\r\n"
                              u"\"D\"=\"\xD83D\"\r\n[HKEY_USERS\\\xDC00]\r\n\"E\"=\"lost\"\r\n";
  const RegFileContents contents = ParseOk(Utf16LeFile(text));
  ASSERT_EQ(contents.keys.size(), 1u);
  ASSERT_EQ(contents.keys.at(kKey).size(), 1u);
  EXPECT_EQ(contents.keys.at(kKey).at("a"), Text("1"));
}

TEST(RegFileTest, Utf16FileWithOddByteDropsOnlyTheCutLine) {
  // The file ends in the bytes 31 00 32 00 0A 00, and taking off three leaves 31 00 32. Since
  // dword accepts fewer than eight digits, dropping just the odd byte would leave a valid-looking
  // dword:1.
  std::string bytes = Utf16LeFile(Widen(FileWithLines("\"A\"=\"1\"\n\"B\"=dword:12")));
  bytes.resize(bytes.size() - 3);  // cut inside the '2': without care B would read as 1
  const RegValues values = ValuesOfK(bytes);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.at("a"), Text("1"));
}

// Pairs (key, value) and keys of a that b does not hold alike.
std::size_t Differences(const RegFileContents &a, const RegFileContents &b) {
  // Counts in one direction: what b has beyond a is not seen. The callers pass as a the contents
  // that may hold too much.
  std::size_t cDiff = 0;
  for (const auto &key : a.keys) {
    const auto it = b.keys.find(key.first);
    if (it == b.keys.end()) {
      // A missing key counts once for itself and once for each of its values, so a key with two
      // values adds three.
      cDiff += 1 + key.second.size();
      continue;
    }
    for (const auto &value : key.second) {
      const auto itValue = it->second.find(value.first);
      if (itValue == it->second.end() || !(itValue->second == value.second)) ++cDiff;
    }
  }
  return cDiff;
}

// Byte count of the whole lines in the first cb bytes (LF-ended, in the file's encoding).
std::size_t WholeLinesLength(const std::string &bytes, std::size_t cb, bool bUtf16) {
  const std::size_t step = bUtf16 ? 2 : 1;
  // The length is first rounded down to whole units, then searched backwards for a line end. For
  // UTF-16 the loop stops at 4, so the byte-order mark is not examined: with cb 7 it starts at 6
  // and looks at bytes 4 and 5.
  for (std::size_t end = (cb / step) * step; end >= step + (bUtf16 ? 2 : 0); end -= step) {
    if (bytes[end - step] == '\n' && (!bUtf16 || bytes[end - 1] == '\0')) return end;
  }
  // Not even the first line is complete. The caller then parses an empty string, which leaves no
  // keys.
  return 0;
}

// The Blob value runs over three lines, so that cuts also fall between the parts of one value.
const char kRichFile[] =
    "Windows Registry Editor Version 5.00\n\n"
    "; OrvaneVC settings\n"
    "[HKEY_USERS\\.DEFAULT\\SOFTWARE\\Zeltha\\5183\\Orvane]\n"
    "\"Address\"=\"127.0.0.1\"\n"
    "\"Port\"=dword:00000c1c\n"
    "\"Quoted \\\"name\\\"\"=\"C:\\\\dir\"\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,\\\n  0a,0b,0c,\\\n  0d\n"
    "\"Path\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00\n"
    "@=\"default\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeltha]\n"
    "\"Version\"=dword:3\n";

// Cut at every offset: whole lines parse as in the full file, the cut line adds at
// most one value of its own, and a value continued past the cut is never applied.
TEST(RegFileTest, EveryTruncationParsesWholeLinesOnly) {
  for (const std::string &full :
       {std::string(kRichFile), Utf16LeFile(Widen(WithCrlf(kRichFile)))}) {
    const bool bUtf16 = full[0] == '\xFF';
    const RegFileContents whole = ParseOk(full);
    ASSERT_EQ(whole.keys.size(), 2u);
    for (std::size_t cb = 0; cb <= full.size(); ++cb) {
      RegFileContents cut;
      RegFileContents lines;
      // The result is ignored on purpose, because a cut inside the header makes the parse fail;
      // the contents are then empty and the comparisons still hold.
      Parse(full.substr(0, cb), cut);
      Parse(full.substr(0, WholeLinesLength(full, cb, bUtf16)), lines);
      // Nothing read from whole lines may differ from the full file. A cut after the first Blob
      // line is the hard case: that line is complete but its value is not, so no Blob may appear.
      EXPECT_EQ(Differences(lines, whole), 0u) << "cut at " << cb;
      // The unfinished line may add one thing, such as a key whose bracket is closed but whose
      // newline is missing, or dword:0 from a shortened number.
      EXPECT_LE(Differences(cut, lines), 1u) << "cut at " << cb;
    }
  }
}

// Random bytes, random registry-like text, and valid files with a few bytes changed.
TEST(RegFileTest, GarbageNeverThrowsOrCrashes) {
  // The fixed seed gives the same rounds on each run with the same standard library, so a failing
  // round can be repeated.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byteDist(0, 255);
  const std::string alphabet = "[]\\\"@=-:,;(){}hexdwordHKEY_USERS0123456789abcdef \t\r\n\xFF\xFE";
  std::uniform_int_distribution<std::size_t> charDist(0, alphabet.size() - 1);
  const std::string valid[] = {kRichFile, Utf16LeFile(Widen(WithCrlf(kRichFile)))};
  for (int iRound = 0; iRound < 2000; ++iRound) {
    std::string body;
    for (int i = 0; i < 300; ++i) {
      // Even rounds draw from characters the format uses, which gets further into the parser; odd
      // rounds use any byte.
      body += iRound % 2 == 0 ? alphabet[charDist(rng)] : static_cast<char>(byteDist(rng));
    }
    std::string mutated = valid[iRound % 2];
    // Changes one to four bytes: one or three in the single-byte file, two or four in the UTF-16
    // one, because the parity of the round picks both.
    for (int i = 0; i < 1 + iRound % 4; ++i) {
      mutated[std::uniform_int_distribution<std::size_t>(0, mutated.size() - 1)(rng)] =
          static_cast<char>(byteDist(rng));
    }
    RegFileContents contents;
    // The body has no header and must be refused. The calls after it put a header in front, so
    // that the same bytes reach the line parser as single bytes and as UTF-16.
    EXPECT_FALSE(Parse(body, contents));
    EXPECT_TRUE(contents.keys.empty());
    EXPECT_NO_THROW(Parse(std::string(kHeader5) + "\n" + body, contents));
    EXPECT_NO_THROW(Parse(Utf16LeFile(Widen(std::string(kHeader5) + "\n")) + body, contents));
    EXPECT_NO_THROW(Parse(mutated, contents));
  }
}

TEST(RegFileTest, LongInputParsesWithoutRecursion) {
  std::string lines = "\"A\"=hex:00";
  // Each turn continues the value by one line and one byte, so with the leading 00 there are
  // 200001 bytes. A parser that called itself for each line would need a stack that deep.
  for (int i = 0; i < 200000; ++i) lines += ",\\\n  ff";
  lines += "\n\"B\"=\"" + std::string(1 << 20, 'x') + "\"";
  const RegValues values = ValuesOfK(FileWithLines(lines));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.at("a").data.size(), 200001u);
  // The extra byte is the terminating zero stored with a text.
  EXPECT_EQ(values.at("b").data.size(), (1u << 20) + 1);
}

// The characters @ [ ` { stand directly beside the letter ranges and catch a bound that is off by
// one. The bytes C3 9C are a capital letter in UTF-8 and must stay as they are.
TEST(RegFileTest, FoldCaseTouchesAsciiLettersOnly) {
  EXPECT_EQ(RegFoldCase("AZaz09_\\.@[`{\xC3\x9C"), "azaz09_\\.@[`{\xC3\x9C");
}

}  // namespace
}  // namespace orvane
