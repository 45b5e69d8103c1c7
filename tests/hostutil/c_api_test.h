// The C side of the record-channel test: a sink written in C, installed and
// removed through the C interface.
#ifndef TESTS_HOSTUTIL_C_API_TEST_H
#define TESTS_HOSTUTIL_C_API_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Installs the C sink; it answers iAccept to every record.
void CApiInstallSink(int iAccept);
void CApiRemoveSink(void);

// What the C sink has seen so far.
int CApiSinkCalls(void);
int32_t CApiLastSensorIndex(void);
uint32_t CApiLastTime(void);
uint32_t CApiLastLength(void);
// Sum of the last record's bytes.
uint32_t CApiLastByteSum(void);

#ifdef __cplusplus
}
#endif

#endif  // TESTS_HOSTUTIL_C_API_TEST_H
