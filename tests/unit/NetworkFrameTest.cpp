/*
 * Checks which byte strings CNetworkFrame accepts as valid, how it reads the type, and that
 * PayloadChecksum agrees with worked sums and a plain reference. Frames are built by hand, with a
 * 32-byte header that holds the checksum at offset 26 and the payload after it. Single bytes are
 * then changed to show which ones the checksum covers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frames/Checksum.h"
#include "frames/NetworkFrame.h"
#include "support/Frames.h"

using testframes::Bytes;
using testframes::PutLe32;

namespace {

// A 35-byte frame, the header and "abc", whose right checksum is 413. The caller picks the value
// to store, right or wrong.
Bytes AbcFrame(uint32_t dwChecksum) {
  Bytes frame(35, 0);
  frame[32] = 'a';
  frame[33] = 'b';
  frame[34] = 'c';
  PutLe32(frame, 26, dwChecksum);
  return frame;
}

// With bNull set, the test passes a null pointer but keeps the frame's length, so the pointer
// alone must cause the refusal.
struct CheckCase {
  std::string strName;
  Bytes frame;
  bool bNull;
  bool bValid;
};

std::vector<CheckCase> CheckCases() {
  // 413 is 0x19D, stored as 9D 01 00 00. The big-endian case stores 00 00 01 9D, the same number
  // in the wrong byte order, and must fail.
  std::vector<CheckCase> cases = {
      {"abc_413", AbcFrame(413), false, true},
      {"abc_412", AbcFrame(412), false, false},
      {"abc_414", AbcFrame(414), false, false},
      {"abc_413_big_endian", AbcFrame(0x9D010000u), false, false},
      {"empty_payload_checksum_0", Bytes(32, 0), false, true},
      {"empty_payload_checksum_1", [] { Bytes b(32, 0); b[26] = 1; return b; }(), false, false},
      {"zeros_96_12771", [] { Bytes b(128, 0); PutLe32(b, 26, 12771); return b; }(), false, true},
      {"zeros_96_wrong", [] { Bytes b(128, 0); PutLe32(b, 26, 12770); return b; }(), false, false},
      {"null_pointer", Bytes(128, 0), true, false},
      {"long_frame", testframes::MakeFrame(1, 5, 1500), false, true},
  };
  // Lengths 0 to 31 are refused, even with a checksum field that would match.
  for (size_t n = 0; n < 32; ++n) cases.push_back({"short_" + std::to_string(n), Bytes(n, 0), false, false});
  return cases;
}

TEST(NetworkFrameTest, CheckTable) {
  for (const CheckCase &c : CheckCases()) {
    const DWORD dwLength = static_cast<DWORD>(c.frame.size());
    const CNetworkFrame frame(c.bNull ? nullptr : c.frame.data(), dwLength);
    EXPECT_EQ(frame.IsValid(), c.bValid) << c.strName;
  }
}

TEST(NetworkFrameTest, WorkedExampleSumsTo413And96ZerosTo12771) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(orvane::PayloadChecksum(abc, 3), 413u);
  const Bytes zeros(96, 0);
  EXPECT_EQ(orvane::PayloadChecksum(zeros.data(), zeros.size()), 12771u);
  // A null pointer is allowed when the length is 0, and the sum is then 0.
  EXPECT_EQ(orvane::PayloadChecksum(nullptr, 0), 0u);
}

TEST(NetworkFrameTest, MatchesThePlainChainOnRandomPayloads) {
  std::mt19937 rng(20261222);
  for (int i = 0; i < 200; ++i) {
    Bytes payload(rng() % 3000);
    for (unsigned char &b : payload) b = static_cast<unsigned char>(rng());
    ASSERT_EQ(orvane::PayloadChecksum(payload.data(), payload.size()),
              testframes::ReferenceChecksum(payload.data(), payload.size()));
  }
}

TEST(NetworkFrameTest, HeaderBytesOutsideTheChecksumDoNotMatter) {
  const Bytes valid = testframes::MakeFrame(1, 42);
  for (size_t off = 0; off < 32; ++off) {
    // Skips the checksum field itself. The type bytes are flipped too, so a frame of unknown type
    // still counts as valid here.
    if (off >= 26 && off < 30) continue;
    Bytes frame = valid;
    frame[off] ^= 0xA5;
    EXPECT_TRUE(CNetworkFrame(frame.data(), 128).IsValid()) << "offset " << off;
  }
}

TEST(NetworkFrameTest, AnyPayloadByteFlipIsCaught) {
  const Bytes valid = testframes::MakeFrame(2, 9);
  for (size_t off = 32; off < valid.size(); ++off) {
    Bytes frame = valid;
    frame[off] ^= 0x01;
    EXPECT_FALSE(CNetworkFrame(frame.data(), 128).IsValid()) << "offset " << off;
  }
}

TEST(NetworkFrameTest, TypeIsTheWholeLittleEndianWord) {
  Bytes frame(32, 0);
  // Bytes 01 01 make 0x0101 = 257. A reader of the low byte alone would see type 1 and take the
  // frame.
  frame[8] = 0x01;
  frame[9] = 0x01;
  const CNetworkFrame check(frame.data(), 32);
  ASSERT_TRUE(check.IsValid());
  EXPECT_EQ(check.GetType(), 257u);
}

}  // namespace
