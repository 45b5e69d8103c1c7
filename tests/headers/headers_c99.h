// The C side of the public headers' test: a translation unit compiled as strict
// C99 that includes every public header and uses what they declare.
#ifndef TESTS_HEADERS_HEADERS_C99_H
#define TESTS_HEADERS_HEADERS_C99_H

#include <stddef.h>
#include <stdint.h>

#include "OrvaneFrame.h"
#include "OrvaneRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

// OrvaneFrameChecksum, as a C caller sees it.
uint32_t C99FrameChecksum(const unsigned char *pbyPayload, size_t cbPayload);
// The frame builder that the README shows: a type-1 frame around the payload.
void BuildOrvaneFrame(unsigned char frame[ORVANE_FRAME_LENGTH],
                      const unsigned char payload[ORVANE_FRAME_PAYLOAD_SIZE]);
// Looks every export up through its PFN_ type; returns how many were found, and
// GetModuleVersion's result through pdVersion.
int C99LookUpExports(void *hModule, double *pdVersion);
// The frame sizes and offsets as C sees them, in the order of the header.
void C99FrameLayout(unsigned int auiLayout[8]);
// ORVANE_LINK_STATISTICS as C lays it out: its size, the smallest size taken, the
// offsets of ullDatagrams, dwLastForeignSender, ullKernelDrops, ullRecordsRefused
// and dwReceiveBuffer, and the bytes of its fields.
void C99LinkStatisticsLayout(size_t acbLayout[8]);
// The record's queue number and frame count as a C host reads them (OrvaneRecord.h).
void C99RecordFields(const unsigned char *pbyRecord, uint32_t *pdwQueue, uint32_t *pdwFrames);

#ifdef __cplusplus
}
#endif

#endif  // TESTS_HEADERS_HEADERS_C99_H
