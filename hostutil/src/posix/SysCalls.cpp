/*
 * Keeps the table that new receivers copy. Reads and replacements copy the whole struct under one
 * mutex, so no reader sees a half-written table.
 */
#include "SysCalls.h"

#include <unistd.h>

#include <mutex>

#include "Clock.h"

namespace {

// Filled by position: swapping the two clocks, which share a type, would still compile.
constexpr hostutil::SysCalls kReal = {
    &::socket,
    &::setsockopt,
    &::getsockopt,
    &::bind,
    &::getsockname,
    &::recvmmsg,
    &::recvmsg,
    &::shutdown,
    &::sendto,
    &::close,
    &hostutil::MonotonicNs,
    &hostutil::RealtimeNs,
};

std::mutex g_mxInForce;                // guards g_inForce
hostutil::SysCalls g_inForce = kReal;  // what a receiver constructed now copies

}  // namespace

const hostutil::SysCalls &hostutil::RealSysCalls() { return kReal; }

hostutil::SysCalls hostutil::SysCallsInForce() {
  std::lock_guard<std::mutex> lock(g_mxInForce);
  return g_inForce;
}

void hostutil::PutSysCallsInForce(const SysCalls *pTable) {
  std::lock_guard<std::mutex> lock(g_mxInForce);
  g_inForce = pTable != nullptr ? *pTable : kReal;
}
