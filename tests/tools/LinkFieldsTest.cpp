// The tools' own reading of the link's statistics (tools/common/LinkFields.h)
// against the module's structure: every field where the structure has it, and
// none of the structure's fields left out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "OrvaneVC.h"
#include "tools/common/LinkFields.h"

namespace {

// Checks two descriptions of the same statistics against each other, row by row: one the compiler
// derives here from ORVANE_LINK_STATISTICS, the other the tools' kLinkFieldLayout. Rows are paired
// by index, so both tables must keep the same order as well as the same names, offsets and sizes.
struct ModuleField {
  const char *pszName;
  size_t cbAt;
  size_t cbSize;
};

// Offset and size come from the member itself, so moving or resizing it changes the expected row
// without an edit here.
#define ORVANE_FIELD(name, member) \
  { name, offsetof(ORVANE_LINK_STATISTICS, member), sizeof(ORVANE_LINK_STATISTICS::member) }

// A member holding a value per queue takes two rows written by hand, the second starting 8 bytes
// after the first, since the macro would give one row with the whole member's size.
const ModuleField kModuleFields[] = {
    ORVANE_FIELD("datagrams", ullDatagrams),
    {"frames_q0", offsetof(ORVANE_LINK_STATISTICS, ullFrames), 8},
    {"frames_q1", offsetof(ORVANE_LINK_STATISTICS, ullFrames) + 8, 8},
    ORVANE_FIELD("empty", ullEmpty),
    ORVANE_FIELD("short", ullShort),
    ORVANE_FIELD("bad_checksum", ullBadChecksum),
    ORVANE_FIELD("unknown_type", ullUnknownType),
    ORVANE_FIELD("wrong_length", ullWrongLength),
    ORVANE_FIELD("foreign", ullForeign),
    ORVANE_FIELD("last_foreign_sender", dwLastForeignSender),
    ORVANE_FIELD("kernel_drops", ullKernelDrops),
    {"records_q0", offsetof(ORVANE_LINK_STATISTICS, ullRecords), 8},
    {"records_q1", offsetof(ORVANE_LINK_STATISTICS, ullRecords) + 8, 8},
    {"records_by_span_q0", offsetof(ORVANE_LINK_STATISTICS, ullRecordsBySpan), 8},
    {"records_by_span_q1", offsetof(ORVANE_LINK_STATISTICS, ullRecordsBySpan) + 8, 8},
    ORVANE_FIELD("frames_discarded", ullFramesDiscarded),
    ORVANE_FIELD("records_refused", ullRecordsRefused),
    ORVANE_FIELD("last_datagram_tick", dwLastDatagramTick),
    ORVANE_FIELD("receive_buffer", dwReceiveBuffer),
    ORVANE_FIELD("address", dwAddress),
    ORVANE_FIELD("port", wPort),
    ORVANE_FIELD("socket_open", wSocketOpen),
    ORVANE_FIELD("time_source", dwTimeSource),
};

TEST(LinkFieldsTest, EveryFieldLiesWhereTheModulesStructureHasIt) {
  // Fatal on a mismatch, because the loop indexes both tables up to kLinkFields and could run past
  // the end of a shorter kModuleFields.
  ASSERT_EQ(sizeof kModuleFields / sizeof kModuleFields[0],
            static_cast<size_t>(orvtools::kLinkFields));
  for (int i = 0; i < orvtools::kLinkFields; ++i) {
    const orvtools::LinkFieldLayout &tools = orvtools::kLinkFieldLayout[i];
    const ModuleField &module = kModuleFields[i];
    SCOPED_TRACE(module.pszName);
    EXPECT_STREQ(tools.pszName, module.pszName);
    EXPECT_EQ(tools.cbAt, module.cbAt);
    EXPECT_EQ(tools.cbSize, module.cbSize);
  }
  // A field the module adds at the end joins the table.
  const orvtools::LinkFieldLayout &last = orvtools::kLinkFieldLayout[orvtools::kLinkFields - 1];
  // For example, a last field of 4 bytes at offset 100 needs a fields size of 104.
  EXPECT_EQ(last.cbAt + last.cbSize, ORVANE_LINK_STATISTICS_FIELDS_SIZE);
}

}  // namespace
