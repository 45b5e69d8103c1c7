// The Linux socket when a system call fails or answers otherwise than usual: each
// call made to fail in turn through the library's table of system calls, over
// loopback. Whatever fails, every descriptor the socket opened is closed, once.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Datagrams.h"
#include "SysCallFaults.h"
#include "Wait.h"
#include "hostutil/UDPSocket.h"
#include "tests/support/Loopback.h"

namespace hostutil_test {
namespace {

using testsupport::kLoopback;
using testsupport::kOtherLoopback;
using testsupport::PlainSocket;

constexpr DWORD kMaxDatagram = 65536;  // what the module passes

std::unique_ptr<CUDPSocket> OpenSocket(Collector &collector, DWORD dwSender = 0) {
  return std::make_unique<CUDPSocket>(EMODE_RECEIVE, 0, false, dwSender, &Collector::Callback,
                                      &collector, kMaxDatagram);
}

// Once the sockets are gone.
void ExpectEveryDescriptorClosedOnce(SysCallFaults &faults) {
  EXPECT_EQ(faults.OpenDescriptors(), std::vector<int>());
  EXPECT_EQ(faults.StrayCloses(), 0u);
}

Bytes Numbered(size_t i) { return Bytes(1 + i % 40, static_cast<unsigned char>(i)); }

TEST(SysCallFaultTest, AnOpenThatFailsNamesThePortAndTheSystemsErrorAndLeavesNothingOpen) {
  struct Case {
    const char *pszName;
    Call eCall;           // fails, the first time
    int iError;           // with this errno
    const char *pszWhat;  // the error's text before the port
  };
  const Case kCases[] = {
      {"socket", Call::kSocket, EMFILE, "cannot open a socket for UDP port "},
      {"bind", Call::kBind, EACCES, "cannot bind UDP port "},
      {"getsockname", Call::kGetSockName, ENOBUFS, "cannot read the address of UDP port "},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    faults.Add({c.eCall, c.iError});
    const unsigned short wPort = testsupport::FreeUdpPort();
    Collector collector;
    try {
      CUDPSocket socket(EMODE_RECEIVE, wPort, false, 0, &Collector::Callback, &collector,
                        kMaxDatagram);
      ADD_FAILURE() << "opened";
    } catch (const std::system_error &e) {
      EXPECT_EQ(e.code(), std::error_code(c.iError, std::system_category()));
      const std::string strExpected = c.pszWhat + std::to_string(wPort) + ": ";
      EXPECT_EQ(std::string(e.what()).rfind(strExpected, 0), 0u) << e.what();
    }
    EXPECT_TRUE(testsupport::PortIsFree(wPort));
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

TEST(SysCallFaultTest, TheReceiveBufferIsWhatTheSystemGrantsOrUnknown) {
  struct Case {
    const char *pszName;
    std::vector<Fault> faults;
    std::vector<int> optionsSet;  // what the socket asks, in order
    bool bKnown;                  // a granted size is reported
  };
  const Case kCases[] = {
      {"forcing refused, as without CAP_NET_ADMIN",
       {{Call::kSetSockOpt, EPERM, SO_RCVBUFFORCE}},
       {SO_RCVBUFFORCE, SO_RCVBUF},
       true},
      {"no size taken: the system's default",
       {{Call::kSetSockOpt, EPERM, SO_RCVBUFFORCE}, {Call::kSetSockOpt, ENOBUFS, SO_RCVBUF}},
       {SO_RCVBUFFORCE, SO_RCVBUF},
       true},
      {"the size granted unreadable",
       {{Call::kSetSockOpt, EPERM, SO_RCVBUFFORCE}, {Call::kGetSockOpt, ENOBUFS, SO_RCVBUF}},
       {SO_RCVBUFFORCE, SO_RCVBUF},
       false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    for (const Fault &fault : c.faults) faults.Add(fault);
    Collector collector;
    {
      auto pSocket = OpenSocket(collector);
      std::vector<int> buffer;  // the options that size the receive buffer
      for (const int iOption : faults.OptionsSet()) {
        if (iOption == SO_RCVBUFFORCE || iOption == SO_RCVBUF) buffer.push_back(iOption);
      }
      EXPECT_EQ(buffer, c.optionsSet);
      tagUDPSTATISTICS stats;
      pSocket->GetStatistics(stats);
      EXPECT_EQ(stats.dwReceiveBuffer > 0, c.bKnown) << stats.dwReceiveBuffer;
      ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(pSocket->GetPort(), kMarker));
      EXPECT_TRUE(collector.WaitForDatagram(kMarker));
    }
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

// The same traffic, with the kernel's filter and with the check in user space that
// replaces it: the named sender's datagrams all arrive, whole without the filter,
// and every other sender's datagram is counted.
TEST(SysCallFaultTest, WithoutTheSocketFilterEachDatagramsSenderIsReadInstead) {
  if (!testsupport::SendsFromOtherLoopback()) {
    GTEST_SKIP() << "this system sends nothing from 127.0.0.2";
  }
  struct Case {
    const char *pszName;
    bool bFilterRefused;         // SO_ATTACH_FILTER fails
    std::vector<Bytes> arrived;  // in order
    uint64_t ullForeign;
    uint64_t ullKernelDrops;
    bool bSenderNamed;  // every foreign sender is read, so the latest is named
  };
  const std::vector<Bytes> named = {{}, {1}, {2, 2}, {3, 3, 3}, Bytes(100, 4)};
  const std::vector<Bytes> other = {{}, {5}, {6, 6}, {7, 7, 7}, Bytes(100, 8)};
  const Case kCases[] = {
      // Too short to mark, the other sender's empty and 1-byte datagrams are dropped
      // by the kernel; the named sender's 2-byte one arrives cut by the mark.
      {"filter attached", false, {{}, {1}, {2}, {3, 3, 3}, Bytes(100, 4), kMarker}, 3, 2, false},
      {"filter refused", true, {{}, {1}, {2, 2}, {3, 3, 3}, Bytes(100, 4), kMarker}, 5, 0, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    if (c.bFilterRefused) faults.Add({Call::kSetSockOpt, ENOMEM, SO_ATTACH_FILTER});
    Collector collector;
    {
      auto pSocket = OpenSocket(collector, kLoopback);
      const PlainSocket namedSender(kLoopback, 0);
      const PlainSocket otherSender(kOtherLoopback, 0);
      ASSERT_TRUE(namedSender.Bound() && otherSender.Bound());
      for (size_t i = 0; i < named.size(); ++i) {
        ASSERT_TRUE(namedSender.SendTo(pSocket->GetPort(), named[i]));
        ASSERT_TRUE(otherSender.SendTo(pSocket->GetPort(), other[i]));
      }
      ASSERT_TRUE(namedSender.SendTo(pSocket->GetPort(), kMarker));
      ASSERT_TRUE(collector.WaitForDatagram(kMarker));
      EXPECT_EQ(Payloads(collector.Arrivals()), c.arrived);
      tagUDPSTATISTICS stats;
      pSocket->GetStatistics(stats);
      EXPECT_EQ(stats.ullForeign, c.ullForeign);
      EXPECT_EQ(stats.ullKernelDrops, c.ullKernelDrops);
      if (c.bSenderNamed) {
        EXPECT_EQ(stats.dwLastForeignSender, kOtherLoopback);
      }
    }
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

// A read whose sender the system leaves unnamed cannot be the named sender's.
TEST(SysCallFaultTest, WithoutTheSocketFilterADatagramOfAnUnnamedSenderIsForeign) {
  SysCallFaults faults;
  faults.Add({Call::kSetSockOpt, ENOMEM, SO_ATTACH_FILTER});
  const Bytes unnamed = {'U', 'U', 'U'};
  faults.ShapeReads([&unnamed](mmsghdr *pMessages, int iCount) {
    for (int i = 0; i < iCount; ++i) {
      const auto *pbyData =
          static_cast<const unsigned char *>(pMessages[i].msg_hdr.msg_iov->iov_base);
      if (Bytes(pbyData, pbyData + pMessages[i].msg_len) == unnamed) {
        pMessages[i].msg_hdr.msg_namelen = 0;
      }
    }
  });
  Collector collector;
  {
    auto pSocket = OpenSocket(collector, kLoopback);
    const PlainSocket sender(kLoopback, 0);
    ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), unnamed));
    ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), kMarker));
    ASSERT_TRUE(collector.WaitForDatagram(kMarker));
    EXPECT_EQ(Payloads(collector.Arrivals()), std::vector<Bytes>{kMarker});
    tagUDPSTATISTICS stats;
    pSocket->GetStatistics(stats);
    EXPECT_EQ(stats.ullForeign, 1u);
    EXPECT_EQ(stats.dwLastForeignSender, 0u);
  }
  ExpectEveryDescriptorClosedOnce(faults);
}

TEST(SysCallFaultTest, AReadThatFailsLosesNoDatagramTheSocketHolds) {
  struct Case {
    const char *pszName;
    int iError;  // of the first three reads
  };
  const Case kCases[] = {
      {"interrupted", EINTR},
      {"out of memory", ENOMEM},
      {"an earlier send's pending error", ECONNREFUSED},
      {"nothing to read after all", EAGAIN},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    faults.Add({Call::kRecvMmsg, c.iError, 0, 0, 3});
    Collector collector;
    {
      auto pSocket = OpenSocket(collector);
      const PlainSocket sender(kLoopback, 0);
      std::vector<Bytes> sent;
      for (size_t i = 0; i < 20; ++i) {
        sent.push_back(Numbered(i));
        ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), sent.back()));
      }
      sent.push_back(kMarker);
      ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), kMarker));
      ASSERT_TRUE(collector.WaitForDatagram(kMarker));
      EXPECT_GE(faults.Calls(Call::kRecvMmsg), 4u);
      // And it goes on reading.
      const Bytes last = {'L'};
      sent.push_back(last);
      ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), last));
      ASSERT_TRUE(collector.WaitForDatagram(last));
      EXPECT_EQ(Payloads(collector.Arrivals()), sent);
    }
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

TEST(SysCallFaultTest, ASocketWhoseReadsAllFailStillStopsAtOnceAndFreesItsPort) {
  SysCallFaults faults;
  faults.Add({Call::kRecvMmsg, ENOMEM});
  Collector collector;
  auto pSocket = OpenSocket(collector);
  const unsigned short wPort = pSocket->GetPort();
  ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(wPort, kMarker));
  ASSERT_TRUE(WaitUntil([&] { return faults.Calls(Call::kRecvMmsg) >= 3; }));
  pSocket.reset();
  EXPECT_TRUE(collector.Arrivals().empty());
  EXPECT_TRUE(testsupport::PortIsFree(wPort));
  ExpectEveryDescriptorClosedOnce(faults);
}

TEST(SysCallFaultTest, AReadOfABrokenDescriptorEndsTheThreadOnly) {
  SysCallFaults faults;
  faults.Add({Call::kRecvMmsg, EBADF});
  Collector collector;
  unsigned short wPort = 0;
  {
    auto pSocket = OpenSocket(collector);
    wPort = pSocket->GetPort();
    ASSERT_TRUE(WaitUntil([&] { return faults.Calls(Call::kRecvMmsg) >= 1; }));
    ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(wPort, kMarker));
  }
  // Nothing more can arrive on such a descriptor: one read, no spinning.
  EXPECT_EQ(faults.Calls(Call::kRecvMmsg), 1u);
  EXPECT_TRUE(collector.Arrivals().empty());
  EXPECT_TRUE(testsupport::PortIsFree(wPort));
  ExpectEveryDescriptorClosedOnce(faults);
}

// The thread waits in the read, with no timeout; a stop shuts the reading down,
// and where that fails a datagram to the socket's own port ends the wait.
TEST(SysCallFaultTest, TheSocketStopsAndFreesItsPortWhenItsWakeFailsOrItsCloseFails) {
  struct Case {
    const char *pszName;
    Fault fault;
    unsigned cWakeDatagrams;
  };
  const Case kCases[] = {
      {"shutting the reading down fails", {Call::kShutdown, EINVAL}, 1},
      // Linux has released the descriptor all the same: closing it again could
      // close another thread's new one.
      {"close reports an error", {Call::kClose, EIO}, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    faults.Add(c.fault);
    Collector collector;
    auto pSocket = OpenSocket(collector);
    const unsigned short wPort = pSocket->GetPort();
    ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(wPort, kMarker));
    ASSERT_TRUE(collector.WaitForDatagram(kMarker));
    const auto start = std::chrono::steady_clock::now();
    pSocket.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(testsupport::PortIsFree(wPort));
    EXPECT_EQ(faults.Calls(Call::kSendTo), c.cWakeDatagrams);
    // The socket's own close, and the waking socket's.
    EXPECT_EQ(faults.Calls(Call::kClose), 1u + c.cWakeDatagrams);
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

// Datagrams that come one by one are read one by one, each with one recvmsg; a
// datagram read alone that waited in the queue makes the next read a batch, which
// takes what waited behind it. Without the kernel's dates every read is a batch.
TEST(SysCallFaultTest, ReadsComeOneAtATimeUntilADatagramHasWaitedThenInABatch) {
  for (const bool bKernelTime : {true, false}) {
    SCOPED_TRACE(bKernelTime ? "kernel timestamps" : "no kernel timestamps");
    SysCallFaults faults;
    if (!bKernelTime) faults.Add({Call::kSetSockOpt, ENOPROTOOPT, SO_TIMESTAMPNS});
    // Holds the receive thread in its first read, and keeps each read's size.
    std::mutex mutex;
    std::condition_variable changed;
    bool bInFirstRead = false, bReleased = false;
    std::vector<int> reads;
    faults.ShapeReads([&](mmsghdr *, int iCount) {
      std::unique_lock<std::mutex> lock(mutex);
      reads.push_back(iCount);
      if (reads.size() == 1) {
        bInFirstRead = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bReleased; });
      }
    });
    Collector collector;
    {
      auto pSocket = OpenSocket(collector);
      const PlainSocket sender(kLoopback, 0);
      ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), Numbered(0)));
      {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return bInFirstRead; }));
      }
      for (size_t i = 1; i < 5; ++i) ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), Numbered(i)));
      // Long past the backlog's age, and the queue already holds all four.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = true;
      }
      changed.notify_all();
      ASSERT_TRUE(collector.WaitForDatagram(Numbered(4)));
      // Then the vehicle's pace again: each datagram alone.
      for (size_t i = 5; i < 8; ++i) {
        ASSERT_TRUE(sender.SendTo(pSocket->GetPort(), Numbered(i)));
        ASSERT_TRUE(collector.WaitForDatagram(Numbered(i)));
      }
      std::vector<Bytes> sent;
      for (size_t i = 0; i < 8; ++i) sent.push_back(Numbered(i));
      EXPECT_EQ(Payloads(collector.Arrivals()), sent);
      std::lock_guard<std::mutex> lock(mutex);
      if (bKernelTime) {
        // A batch that found one, one alone that had waited, the batch behind it,
        // a batch that found one, then one alone (and the next alone unless the
        // machine was slow to wake the thread for it).
        EXPECT_EQ(reads, (std::vector<int>{1, 1, 3, 1, 1, 1}));
        EXPECT_GE(faults.Calls(Call::kRecvMmsg), 3u);
        EXPECT_LE(faults.Calls(Call::kRecvMmsg), 4u);
        EXPECT_GE(faults.Calls(Call::kRecvMsg), 2u);
      } else {
        EXPECT_EQ(reads, (std::vector<int>{1, 4, 1, 1, 1}));
        EXPECT_EQ(faults.Calls(Call::kRecvMsg), 0u);
      }
    }
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

// Each datagram is dated by the kernel where it arrived, and the date is placed
// on the tick clock through one reading of both clocks after the read: a late
// read, or one that takes several datagrams, still dates each where it came.
TEST(SysCallFaultTest, EachDatagramOfAReadIsDatedByItsKernelTimestamp) {
  SysCallFaults faults;
  constexpr int64_t kWallNow = int64_t{1800000000} * 1000000000 + 500000000;
  constexpr int64_t kMonoNow = int64_t{7000} * 1000000 + 250000;
  faults.StopWallClockAt(kWallNow);
  faults.StopClockAt(kMonoNow);
  // The kernel's dates, as if datagram i arrived 3 ms + i * 1.1 ms before the read.
  faults.ShapeReads([](mmsghdr *pMessages, int iCount) {
    for (int i = 0; i < iCount; ++i) {
      msghdr &hdr = pMessages[i].msg_hdr;
      cmsghdr *pControl = CMSG_FIRSTHDR(&hdr);
      // The read that the stop's shutdown ends carries nothing.
      if (pControl == nullptr) continue;
      ASSERT_EQ(pControl->cmsg_type, SCM_TIMESTAMPNS);
      const int64_t ns = kWallNow - 3000000 - (iCount - 1 - i) * 1100000;
      timespec ts{};
      ts.tv_sec = ns / 1000000000;
      ts.tv_nsec = ns % 1000000000;
      std::memcpy(CMSG_DATA(pControl), &ts, sizeof ts);
    }
  });
  ArrivalCollector collector;
  tagUDPSTATISTICS stats;
  {
    CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &ArrivalCollector::Callback, &collector,
                      kMaxDatagram);
    socket.GetStatistics(stats);
    const PlainSocket sender(kLoopback, 0);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.SendTo(socket.GetPort(), Numbered(i)));
    ASSERT_TRUE(collector.WaitForCount(3));
  }
  EXPECT_EQ(stats.dwTimeSource, UDP_TIME_KERNEL);
  // Whatever reads the three took, the last of each read arrived 3 ms before it.
  for (const ArrivalCollector::Dated &d : collector.Datagrams()) {
    const int64_t ns = d.arrival.time.llSeconds * 1000000000 + d.arrival.time.dwNanoseconds;
    const int64_t llAge = kWallNow - ns;
    EXPECT_GE(llAge, 3000000);
    EXPECT_EQ((llAge - 3000000) % 1100000, 0);
    // The same instant on the tick clock.
    EXPECT_EQ(d.arrival.dwTick, static_cast<DWORD>((kMonoNow - llAge) / 1000000));
  }
  ExpectEveryDescriptorClosedOnce(faults);
}

// Where the kernel refuses to date datagrams, the clock read after each read dates
// every datagram of it, to the nanosecond, and the statistics say so.
TEST(SysCallFaultTest, WithoutKernelTimestampsTheClockAtTheReadDatesIt) {
  SysCallFaults faults;
  faults.Add({Call::kSetSockOpt, ENOPROTOOPT, SO_TIMESTAMPNS});
  constexpr int64_t kWallNow = int64_t{1800000000} * 1000000000 + 123456789;
  faults.StopWallClockAt(kWallNow);
  faults.StopClockAt(int64_t{9000} * 1000000 + 999999);
  ArrivalCollector collector;
  tagUDPSTATISTICS stats;
  {
    CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &ArrivalCollector::Callback, &collector,
                      kMaxDatagram);
    socket.GetStatistics(stats);
    ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(socket.GetPort(), kMarker));
    ASSERT_TRUE(collector.WaitForCount(1));
  }
  EXPECT_EQ(stats.dwTimeSource, UDP_TIME_READ);
  const std::vector<ArrivalCollector::Dated> dated = collector.Datagrams();
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].arrival.time.llSeconds, 1800000000);
  EXPECT_EQ(dated[0].arrival.time.dwNanoseconds, 123456789u) << "not rounded to a millisecond";
  EXPECT_EQ(dated[0].arrival.dwTick, 9000u);
  ExpectEveryDescriptorClosedOnce(faults);
}

// SO_MEMINFO's answer, as the kernel fills it: the first cbValue bytes of its fields.
int MemInfo(uint32_t dwDrops, void *pValue, socklen_t *pcbValue) {
  uint32_t adwInfo[SK_MEMINFO_VARS] = {};
  adwInfo[SK_MEMINFO_DROPS] = dwDrops;
  *pcbValue = std::min<socklen_t>(*pcbValue, sizeof adwInfo);
  std::memcpy(pValue, adwInfo, *pcbValue);
  return 0;
}

TEST(SysCallFaultTest, WithoutTheSystemsDropCountTheDropsAreUnknownAndTheRestStands) {
  struct Case {
    const char *pszName;
    bool bRefused;       // getsockopt fails
    socklen_t cbAnswer;  // else the length of its answer, bytes
  };
  const Case kCases[] = {
      {"refused, as by kernels before SO_MEMINFO", true, 0},
      // Kernels that had SO_MEMINFO before it counted drops gave one field fewer.
      {"an answer without the drops", false, SK_MEMINFO_DROPS * sizeof(uint32_t)},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszName);
    SysCallFaults faults;
    faults.ShapeOptions([&c](int iName, void *pValue, socklen_t *pcbValue, int *piResult) {
      if (iName != SO_MEMINFO) return false;
      if (c.bRefused) {
        errno = ENOPROTOOPT;
        *piResult = -1;
        return true;
      }
      *pcbValue = std::min(*pcbValue, c.cbAnswer);
      *piResult = MemInfo(7, pValue, pcbValue);
      return true;
    });
    Collector collector;
    {
      auto pSocket = OpenSocket(collector);
      ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(pSocket->GetPort(), kMarker));
      ASSERT_TRUE(collector.WaitForDatagram(kMarker));
      tagUDPSTATISTICS stats;
      pSocket->GetStatistics(stats);
      EXPECT_EQ(stats.ullKernelDrops, UDP_DROPS_UNKNOWN);
      EXPECT_GT(stats.dwReceiveBuffer, 0u);
    }
    ExpectEveryDescriptorClosedOnce(faults);
  }
}

// The kernel's count is 32 bits wide; the socket's carries on past it, and a read
// that fails loses none of the drops, which the next read brings.
TEST(SysCallFaultTest, DropsCountedWhileTheCountWasUnreadableOrPastItsWrapAreKept) {
  struct Read {
    const char *pszName;
    bool bRefused;         // getsockopt fails
    uint32_t dwKernel;     // else the kernel's count
    uint64_t ullReported;  // what the statistics give
  };
  const Read kReads[] = {
      {"first", false, 5, 5},
      {"refused", true, 0, UDP_DROPS_UNKNOWN},
      {"after the refusal", false, 9, 9},
      {"just before the wrap", false, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {"past the wrap", false, 3, 0x100000003u},
  };
  SysCallFaults faults;
  const Read *pRead = nullptr;  // the read in progress; GetStatistics asks on this thread
  faults.ShapeOptions([&pRead](int iName, void *pValue, socklen_t *pcbValue, int *piResult) {
    if (iName != SO_MEMINFO || pRead == nullptr) return false;
    if (pRead->bRefused) {
      errno = ENOPROTOOPT;
      *piResult = -1;
    } else {
      *piResult = MemInfo(pRead->dwKernel, pValue, pcbValue);
    }
    return true;
  });
  Collector collector;
  {
    auto pSocket = OpenSocket(collector);
    for (const Read &read : kReads) {
      SCOPED_TRACE(read.pszName);
      pRead = &read;
      tagUDPSTATISTICS stats;
      pSocket->GetStatistics(stats);
      EXPECT_EQ(stats.ullKernelDrops, read.ullReported);
    }
    pRead = nullptr;
  }
  ExpectEveryDescriptorClosedOnce(faults);
}

// The read's tick comes from the clock of the system calls, so a test can set it
// (where the kernel dates datagrams, their age moves it: see the test above).
TEST(SysCallFaultTest, EachReadsArrivalTickIsTheMonotonicClockCutToMilliseconds) {
  SysCallFaults faults;
  faults.Add({Call::kSetSockOpt, ENOPROTOOPT, SO_TIMESTAMPNS});
  const int64_t ns = (int64_t{1} << 32) * 1000000 + 1234567890;  // past one wrap of the tick
  faults.StopClockAt(ns);
  Collector collector;
  {
    auto pSocket = OpenSocket(collector);
    ASSERT_TRUE(PlainSocket(kLoopback, 0).SendTo(pSocket->GetPort(), kMarker));
    ASSERT_TRUE(collector.WaitForDatagram(kMarker));
  }
  ASSERT_EQ(collector.Arrivals().size(), 1u);
  EXPECT_EQ(collector.Arrivals()[0].dwTime, 1234u);
  ExpectEveryDescriptorClosedOnce(faults);
}

}  // namespace
}  // namespace hostutil_test
