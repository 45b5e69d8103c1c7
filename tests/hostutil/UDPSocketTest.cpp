/*
 * Runs CUDPSocket against real loopback traffic: plain sockets send, and a callback on the
 * receiving side keeps what arrives for the test to compare. Since the callbacks come on another
 * thread, the contexts guard their state with locks or atomics and the tests wait for a condition
 * before they look. Many tests send a marker last; once it is delivered, the datagrams before it
 * have been dealt with, so one that is absent was refused and is not just late. Other tests hold
 * the first callback at a gate to let datagrams pile up, and then check batches, foreign senders
 * and drops. A context has to outlive the socket that calls into it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Datagrams.h"
#include "Wait.h"
#include "hostutil/SystemTime.h"
#include "hostutil/UDPSocket.h"
#include "tests/support/Loopback.h"

namespace {

using hostutil_test::Arrival;
using hostutil_test::Collector;
using hostutil_test::kMarker;
using hostutil_test::Payloads;
using hostutil_test::WaitUntil;
using testframes::Bytes;
using testsupport::kLoopback;
using testsupport::kOtherLoopback;
using testsupport::PlainSocket;

constexpr DWORD kMaxDatagram = 65536;  // what the module passes

TEST(CUDPSocketTest, DeliversEveryDatagramOnceInOrderWithItsArrivalTick) {
  Collector collector;
  // Port 0 lets the system pick a free one, so runs do not collide; GetPort tells the senders
  // which it was.
  CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &Collector::Callback, &collector, kMaxDatagram);
  ASSERT_NE(socket.GetPort(), 0);
  PlainSocket sender(kLoopback, 0);
  const size_t kLengths[] = {2, 17, 256, 1000, 1472};
  std::vector<Bytes> sent;
  for (size_t i = 0; i < 48; ++i) {
    Bytes bytes(kLengths[i % 5]);
    for (size_t j = 0; j < bytes.size(); ++j) {
      // The first byte is i * 31 modulo 256, which differs for all 48 datagrams: i = 9 gives 279,
      // stored as 23. A swapped, lost or repeated datagram therefore shows in the comparison.
      bytes[j] = static_cast<unsigned char>(i * 31 + j);
    }
    sent.push_back(bytes);
  }
  const DWORD dwBefore = CSystemTime::GetTickCount();
  for (const Bytes &bytes : sent) {
    ASSERT_TRUE(sender.SendTo(socket.GetPort(), bytes));
  }
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), kMarker));
  ASSERT_TRUE(collector.WaitForDatagram(kMarker));
  const DWORD dwAfter = CSystemTime::GetTickCount();

  // The marker is delivered like any other datagram, so it belongs in the expected list.
  sent.push_back(kMarker);
  const std::vector<Arrival> arrivals = collector.Arrivals();
  EXPECT_EQ(Payloads(arrivals), sent);
  for (const Arrival &arrival : arrivals) {
    // Both sides are unsigned distances from dwBefore, so the check holds across the tick
    // counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A tick earlier than dwBefore would turn
    // into a huge distance and fail.
    EXPECT_LE(arrival.dwTime - dwBefore, dwAfter - dwBefore);
  }
}

TEST(CUDPSocketTest, DeliversOnlyWholeDatagramsFromTheNamedSender) {
  struct Case {
    const char *name;
    DWORD dwFrom;         // address the datagram is sent from
    DWORD dwSender;       // the socket's sender argument
    DWORD dwMaxDatagram;  // the socket's longest datagram, bytes
    size_t cbLength;      // length of the datagram sent, bytes
    bool bDelivered;
  };
  // The last row is the IPv4 limit: 65535 bytes less 20 of IP header and 8 of UDP header leave
  // 65507, which is below kMaxDatagram. The rows with 64 and 65 bytes test both sides of the
  // length limit.
  const Case kCases[] = {
      {"any sender", kOtherLoopback, 0, kMaxDatagram, 100, true},
      {"the named sender", kOtherLoopback, kOtherLoopback, kMaxDatagram, 100, true},
      {"another sender", kOtherLoopback, kLoopback, kMaxDatagram, 100, false},
      {"another sender named", kLoopback, kOtherLoopback, kMaxDatagram, 100, false},
      {"exactly the longest", kLoopback, 0, 64, 64, true},
      {"one byte too long", kLoopback, 0, 64, 65, false},
      {"empty", kLoopback, 0, 64, 0, true},
      {"largest IPv4 datagram", kLoopback, 0, kMaxDatagram, 65507, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // A case needs the second loopback address either to send the datagram or, as the named
    // sender, to send the marker. Only such cases are passed over; the rest still run.
    if ((c.dwFrom == kOtherLoopback || c.dwSender == kOtherLoopback) &&
        !testsupport::SendsFromOtherLoopback()) {
      std::printf("skipped \"%s\": this system sends nothing from 127.0.0.2\n", c.name);
      continue;
    }
    Collector collector;
    CUDPSocket socket(EMODE_RECEIVE, 0, false, c.dwSender, &Collector::Callback, &collector,
                      c.dwMaxDatagram);
    PlainSocket sender(c.dwFrom, 0);
    // Sends from an address the socket accepts, so the marker gets through even where the datagram
    // under test is refused.
    PlainSocket accepted(c.dwSender != 0 ? c.dwSender : kLoopback, 0);
    ASSERT_TRUE(sender.Bound() && accepted.Bound());
    // With cbLength 0 this is an empty datagram, which must still reach the callback as a delivery
    // of length 0.
    const Bytes bytes(c.cbLength, 0xA5);
    ASSERT_TRUE(sender.SendTo(socket.GetPort(), bytes));
    ASSERT_TRUE(accepted.SendTo(socket.GetPort(), kMarker));
    ASSERT_TRUE(collector.WaitForDatagram(kMarker));
    // Compares the whole list, so a refused datagram that is delivered anyway, or an accepted one
    // delivered twice, fails as well.
    const std::vector<Bytes> expected =
        c.bDelivered ? std::vector<Bytes>{bytes, kMarker} : std::vector<Bytes>{kMarker};
    EXPECT_EQ(Payloads(collector.Arrivals()), expected);
  }
}

TEST(CUDPSocketTest, PortInUseThrowsNamingThePort) {
  struct Case {
    const char *name;
    bool bReuse;  // whether the occupant set SO_REUSEADDR and SO_REUSEPORT
  };
  // An occupant that allows reuse is the harder case: the bind would succeed if the new socket
  // asked for reuse too.
  for (const Case &c : {Case{"plain occupant", false}, Case{"occupant allowing reuse", true}}) {
    SCOPED_TRACE(c.name);
    PlainSocket occupant(INADDR_ANY, 0, c.bReuse);
    ASSERT_TRUE(occupant.Bound());
    Collector collector;
    try {
      CUDPSocket socket(EMODE_RECEIVE, occupant.Port(), false, 0, &Collector::Callback, &collector,
                        kMaxDatagram);
      // Does not leave the function as FAIL would, so the second case runs even when the first one
      // fails.
      ADD_FAILURE() << "opened a port in use";
    } catch (const std::runtime_error &e) {
      // The port was chosen by the system, so its digits in the text can only be there if the
      // error was built with the port at hand.
      EXPECT_NE(std::string(e.what()).find(std::to_string(occupant.Port())), std::string::npos)
          << e.what();
    }
  }
}

#ifdef _WIN32
// The system's message table's text for an error, as FormatMessage gives it.
bool SystemHasText(int iError) {
  // A text that does not fit makes the call return 0, which counts as no text. Ignoring inserts
  // matters because no arguments are passed for placeholders such as %1.
  char szText[512];
  return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                        static_cast<DWORD>(iError), 0, szText, sizeof szText, nullptr) > 0;
}
#endif

// The error carries the system's number; its text is the system's own, and where
// the system has none, it names the number (Wine's table lacks most of Winsock's).
TEST(CUDPSocketTest, APortInUseGivesTheSystemsErrorWithATextThatNamesIt) {
  PlainSocket occupant(INADDR_ANY, 0);
  ASSERT_TRUE(occupant.Bound());
  Collector collector;
  try {
    CUDPSocket socket(EMODE_RECEIVE, occupant.Port(), false, 0, &Collector::Callback, &collector,
                      kMaxDatagram);
    FAIL() << "opened a port in use";
  } catch (const std::system_error &e) {
    // Taken from the caught error, so its texts can be asked for numbers that were not thrown.
    const std::error_category &category = e.code().category();
#ifdef _WIN32
    EXPECT_EQ(e.code().value(), WSAEADDRINUSE);
    // The rows cover Winsock errors with a name, a number in their range without one, and errors
    // outside it. 0x20001234 is 536870912 + 4660 = 536875572; it has bit 29 set, which Windows
    // leaves to applications, so the system has no text for it.
    struct Case {
      int iError;
      const char *pszNumbered;  // the text where the system has none
    } const cases[] = {
        {WSAEADDRINUSE, "Winsock error 10048 (WSAEADDRINUSE)"},
        {WSAECONNRESET, "Winsock error 10054 (WSAECONNRESET)"},
        {WSAHOST_NOT_FOUND, "Winsock error 11001 (WSAHOST_NOT_FOUND)"},
        {10999, "Winsock error 10999"},
        {ERROR_ACCESS_DENIED, "Windows error 5"},
        {0x20001234, "Windows error 536875572"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.pszNumbered);
      // The expected text depends on the system the test runs on: its own where it has one,
      // otherwise the numbered form.
      EXPECT_EQ(category.message(c.iError), SystemHasText(c.iError)
                                                ? std::system_category().message(c.iError)
                                                : std::string(c.pszNumbered));
    }
#else
    EXPECT_EQ(e.code().value(), EADDRINUSE);
    // Goes through the category's mapping to the portable conditions, which the plain value check
    // above does not touch. Callers that compare with std::errc depend on it.
    EXPECT_EQ(e.code(), std::errc::address_in_use);
    EXPECT_EQ(category.message(EADDRINUSE), std::system_category().message(EADDRINUSE));
#endif
  }
}

TEST(CUDPSocketTest, NoOtherSocketSharesItsPort) {
  Collector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &Collector::Callback, &collector, kMaxDatagram);
  // The intruder asks for reuse. Linux shares a UDP port only when both sockets allow it, so a
  // successful bind would show that CUDPSocket had allowed it.
  EXPECT_FALSE(PlainSocket(kLoopback, socket.GetPort(), true).Bound());
  // Two sockets of this class must exclude each other too, and the second has to say so by
  // throwing.
  EXPECT_THROW(CUDPSocket(EMODE_RECEIVE, socket.GetPort(), false, 0, &Collector::Callback,
                          &collector, kMaxDatagram),
               std::runtime_error);
}

TEST(CUDPSocketTest, RefusesWhatItCannotDo) {
  struct Case {
    const char *name;
    tagEMODE eMode;
    bool bBroadcast;
    UDPRECEIVECALLBACK pfnCallback;
  };
  // Each row has one argument wrong and the others valid, so the exception can be put down to that
  // argument.
  const Case kCases[] = {
      {"another mode", static_cast<tagEMODE>(0), false, &Collector::Callback},
      {"broadcast", EMODE_RECEIVE, true, &Collector::Callback},
      {"no callback", EMODE_RECEIVE, false, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Collector collector;
    // invalid_argument is a logic_error, not a runtime_error, so callers can tell a wrong argument
    // from a port that is in use.
    EXPECT_THROW(CUDPSocket(c.eMode, 0, c.bBroadcast, 0, c.pfnCallback, &collector, kMaxDatagram),
                 std::invalid_argument);
  }
}

// Counts calls and notes any that comes after the socket's destructor returned.
struct Lifetime {
  std::atomic<int> iCalls{0};           // callbacks so far
  std::atomic<bool> bDestroyed{false};  // set once the destructor has returned
  std::atomic<int> iLateCalls{0};       // callbacks that began after bDestroyed

  // The context comes back as const; casting that away is allowed because the Lifetime objects
  // themselves are not const.
  static bool Callback(const void *pContext, const unsigned char *, const DWORD &, const DWORD &) {
    auto *self = static_cast<Lifetime *>(const_cast<void *>(pContext));
    // Looked at on entry, so a callback already running while the destructor waits is not counted
    // as late.
    if (self->bDestroyed.load()) {
      ++self->iLateCalls;
    }
    ++self->iCalls;
    return true;
  }
};

TEST(CUDPSocketTest, DestructorEndsCallbacksAndFreesThePortAtOnce) {
  Collector first;
  auto socket = std::make_unique<CUDPSocket>(EMODE_RECEIVE, 0, false, 0, &Collector::Callback,
                                             &first, kMaxDatagram);
  // The first socket serves only to find a free port, which the rounds below then ask for by
  // number.
  const unsigned short wPort = socket->GetPort();
  socket.reset();

  std::atomic<bool> bFlooding{true};
  std::thread flood([&] {
    PlainSocket sender(kLoopback, 0);
    const Bytes bytes(64, 1);
    while (bFlooding.load()) {
      // The result is ignored on purpose: between rounds nobody listens on the port and a send may
      // report an error, but the flood has to go on.
      sender.SendTo(wPort, bytes);
      std::this_thread::yield();
    }
  });
  // Kept until the end of the test, so a callback that came too late would be counted in a live
  // object instead of writing to freed memory.
  std::vector<std::unique_ptr<Lifetime>> rounds;
  for (int i = 0; i < 5; ++i) {
    rounds.push_back(std::make_unique<Lifetime>());
    Lifetime &round = *rounds.back();
    // Constructed on the port just released, while datagrams keep coming.
    ASSERT_NO_THROW(socket = std::make_unique<CUDPSocket>(
                        EMODE_RECEIVE, wPort, false, 0, &Lifetime::Callback, &round, kMaxDatagram));
    // Ten callbacks show that the thread is busy receiving, so the destructor is tried in the
    // middle of traffic.
    EXPECT_TRUE(WaitUntil([&] { return round.iCalls.load() >= 10; }));
    socket.reset();
    // Set only after reset has returned. Earlier, callbacks that the destructor still lets finish
    // would count as late.
    round.bDestroyed = true;
  }
  bFlooding = false;
  flood.join();
  // Checked after the flood has ended, so callbacks that came during later rounds are caught too.
  for (const auto &round : rounds) {
    EXPECT_EQ(round->iLateCalls.load(), 0);
  }
}

TEST(CUDPSocketTest, ThrowingCallbackDoesNotEndTheReceiver) {
  struct Thrower {
    Collector collector;  // keeps what arrives
    static bool Callback(const void *pContext, const unsigned char *pbyData, const DWORD &dwLength,
                         const DWORD &dwTime) {
      // Stores the datagram before throwing, so the test can see what arrived although no call
      // returns normally.
      Collector::Callback(&static_cast<const Thrower *>(pContext)->collector, pbyData, dwLength,
                          dwTime);
      throw std::runtime_error("refused");
    }
  } thrower;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &Thrower::Callback, &thrower, kMaxDatagram);
  PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), Bytes{1, 2, 3}));
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), kMarker));
  // The marker comes after a callback that threw, so its delivery shows that the thread carried
  // on.
  ASSERT_TRUE(thrower.collector.WaitForDatagram(kMarker));
  // The exact list also rules out that a datagram is delivered again because its callback threw.
  EXPECT_EQ(Payloads(thrower.collector.Arrivals()), (std::vector<Bytes>{{1, 2, 3}, kMarker}));
}

TEST(CUDPSocketTest, DestroyedFromItsOwnCallbackItStopsAndFreesThePort) {
  struct SelfDestroyer {
    std::atomic<CUDPSocket *> pSocket{nullptr};  // owned; destroyed by the first callback
    std::atomic<int> iCalls{0};                  // callbacks so far

    static bool Callback(const void *pContext, const unsigned char *, const DWORD &,
                         const DWORD &) {
      auto *self = static_cast<SelfDestroyer *>(const_cast<void *>(pContext));
      // The exchange leaves null behind, so a wrong second callback would delete nothing and show
      // up in iCalls instead of destroying the socket twice.
      delete self->pSocket.exchange(nullptr);
      // Still valid after the delete: self is the test's own object and not part of the socket.
      ++self->iCalls;
      return true;
    }
  } destroyer;
  // The pointer is stored before anything is sent, so the first callback finds it.
  destroyer.pSocket = new CUDPSocket(EMODE_RECEIVE, 0, false, 0, &SelfDestroyer::Callback,
                                     &destroyer, kMaxDatagram);
  const unsigned short wPort = destroyer.pSocket.load()->GetPort();
  PlainSocket sender(kLoopback, 0);
  // Whether or not both arrive in one batch, only the first is delivered.
  ASSERT_TRUE(sender.SendTo(wPort, kMarker));
  ASSERT_TRUE(sender.SendTo(wPort, kMarker));
  // The destruction happens on the socket's own thread, so the test can only watch from outside: a
  // plain bind without reuse succeeds once the descriptor is closed.
  EXPECT_TRUE(WaitUntil([&] { return PlainSocket(INADDR_ANY, wPort).Bound(); }));
  EXPECT_EQ(destroyer.iCalls.load(), 1);
}

// Holds the socket's thread in its first callback until opened, so that what is
// sent meanwhile waits in the kernel and comes in reads of many datagrams.
class Gate {
 public:
  // Waits, in the first call only, until Open or the patience runs out.
  void PassFirst() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_bPassed is set before the wait and stays set, so later calls go straight through, even if
    // the first one ran out of patience.
    if (m_bPassed) return;
    m_bPassed = true;
    m_bHeld = true;
    // Wakes WaitHeld. One condition variable serves both directions, hence notify_all and a
    // predicate in each wait.
    m_cv.notify_all();
    // Returns at once if Open has come already. The time limit keeps a test that leaves early,
    // without calling Open, from blocking the socket's thread for good.
    m_cv.wait_for(lock, hostutil_test::kPatience, [&] { return m_bOpen; });
  }
  // Waits until the thread is held in its first callback.
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_bHeld is not cleared again, so it does not matter whether the thread or the test gets here
    // first. False means that no callback came in time.
    return m_cv.wait_for(lock, hostutil_test::kPatience, [&] { return m_bHeld; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;            // guards the three flags
  std::condition_variable m_cv;  // signals each of them
  bool m_bPassed = false;        // the first call has come
  bool m_bHeld = false;          // the thread waits in it
  bool m_bOpen = false;          // it may go on
};

// Keeps every datagram of every batch, behind a gate.
class BatchCollector {
 public:
  // Called once per read, with dwCount entries in each of the three arrays; entry i of each
  // belongs to the same datagram.
  static bool Callback(const void *pContext, const unsigned char *const *ppbyData,
                       const DWORD *pdwLength, const tagUDPARRIVAL *pArrival,
                       const DWORD &dwCount) {
    auto *self = static_cast<BatchCollector *>(const_cast<void *>(pContext));
    // Passed before m_mutex is taken; otherwise a held thread would block the test in Arrivals or
    // WaitForCount.
    self->gate.PassFirst();
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_batches.push_back(dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
      // Copies the bytes, so the kept arrivals do not depend on the socket's buffers after the
      // callback returns.
      self->m_arrivals.push_back(
          {Bytes(ppbyData[i], ppbyData[i] + pdwLength[i]), pArrival[i].dwTick});
    }
    return true;
  }

  bool WaitForCount(size_t cDatagrams) {
    // Waits for at least this many and takes the lock anew for each look, so the callback can add
    // in between. Tests compare the exact list or count afterwards to catch surplus ones.
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_arrivals.size() >= cDatagrams;
    });
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }
  DWORD LargestBatch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD dwLargest = 0;
    for (DWORD dwCount : m_batches) dwLargest = std::max(dwLargest, dwCount);
    return dwLargest;
  }

  Gate gate;  // holds the first batch

 private:
  std::mutex m_mutex;               // guards the two below
  std::vector<Arrival> m_arrivals;  // in delivery order
  std::vector<DWORD> m_batches;     // datagrams per call, in call order
};

// Byte j is i * 7 + j modulo 256, so up to 256 consecutive numbers differ in their first byte: i =
// 40 starts with 280 - 256 = 24. Length 0 gives an empty datagram.
Bytes Numbered(size_t i, size_t cbLength) {
  Bytes bytes(cbLength);
  for (size_t j = 0; j < cbLength; ++j) bytes[j] = static_cast<unsigned char>(i * 7 + j);
  return bytes;
}

TEST(CUDPSocketTest, BatchCallbackGetsEveryDatagramOnceInOrderAReadAtATime) {
  BatchCollector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &BatchCollector::Callback, &collector,
                    kMaxDatagram);
  PlainSocket sender(kLoopback, 0);
  std::vector<Bytes> sent = {kMarker};
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), kMarker));
  // From here on the thread sits in the callback for the marker, so the 100 datagrams below gather
  // in the kernel.
  ASSERT_TRUE(collector.gate.WaitHeld());
  for (size_t i = 0; i < 100; ++i) {
    // Lengths run from 3 to 102, a different one for each datagram, so a length paired with the
    // wrong buffer in a batch is noticed.
    sent.push_back(Numbered(i, 3 + i % 200));
    ASSERT_TRUE(sender.SendTo(socket.GetPort(), sent.back()));
  }
  collector.gate.Open();
  ASSERT_TRUE(collector.WaitForCount(sent.size()));
  EXPECT_EQ(Payloads(collector.Arrivals()), sent);
  // With 100 datagrams waiting, a socket that still read them one by one would leave this at 1.
  EXPECT_GT(collector.LargestBatch(), 1u);
}

TEST(CUDPSocketTest, CountsEveryOtherSendersDatagramAndNamesTheLatest) {
  if (!testsupport::SendsFromOtherLoopback()) {
    GTEST_SKIP() << "this system sends nothing from 127.0.0.2";
  }
  // Sent while the thread is held, so most come in reads of many datagrams,
  // among them reads that do not ask for the senders.
  BatchCollector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, kLoopback, &BatchCollector::Callback, &collector,
                    kMaxDatagram);
  PlainSocket named(kLoopback, 0);
  PlainSocket other(kOtherLoopback, 0);
  ASSERT_TRUE(named.Bound() && other.Bound());
  ASSERT_TRUE(named.SendTo(socket.GetPort(), kMarker));
  ASSERT_TRUE(collector.gate.WaitHeld());
  // The named sender's lengths around the filter's mark (2 bytes), and others.
  const size_t kNamedLengths[] = {0, 1, 2, 3, 31, 32, 128, 1472};
  const size_t kOtherLengths[] = {2, 3, 31, 128, 1472};
  std::vector<Bytes> expected = {kMarker};
  size_t cOther = 0;
  // Each of the eight named lengths comes 15 times. Every third round the other sender joins in,
  // 40 times in all, so its datagrams lie scattered among the accepted ones.
  for (size_t i = 0; i < 120; ++i) {
    const Bytes bytes = Numbered(i, kNamedLengths[i % 8]);
    ASSERT_TRUE(named.SendTo(socket.GetPort(), bytes));
    // The named sender's 2-byte datagrams arrive cut to their first byte.
    expected.push_back(bytes.size() == 2 ? Bytes{bytes[0]} : bytes);
    if (i % 3 == 0) {
      ASSERT_TRUE(other.SendTo(socket.GetPort(), Numbered(i, kOtherLengths[i % 5])));
      ++cOther;
    }
  }
  collector.gate.Open();
  ASSERT_TRUE(collector.WaitForCount(expected.size()));
  // One more from the other sender, alone, so its sender is read.
  ASSERT_TRUE(other.SendTo(socket.GetPort(), Bytes(100, 1)));
  ++cOther;
  tagUDPSTATISTICS stats;
  // Foreign datagrams cause no callback, so there is nothing to wait for in the collector and the
  // counter itself has to be polled.
  EXPECT_TRUE(WaitUntil([&] {
    socket.GetStatistics(stats);
    return stats.ullForeign >= cOther;
  }));
  // The wait ends at cOther or above; this check catches counting too many. It must be 40 + 1 =
  // 41.
  EXPECT_EQ(stats.ullForeign, cOther);
  EXPECT_EQ(stats.dwLastForeignSender, kOtherLoopback);
  // Shows that the queue held everything and that refused foreign datagrams are not booked as
  // drops.
  EXPECT_EQ(stats.ullKernelDrops, 0u);
  ASSERT_TRUE(named.SendTo(socket.GetPort(), kMarker));
  expected.push_back(kMarker);
  // A last marker shows that delivery goes on after the foreign datagrams; the full comparison
  // then proves that none of them reached the callback.
  ASSERT_TRUE(collector.WaitForCount(expected.size()));
  EXPECT_EQ(Payloads(collector.Arrivals()), expected);
}

// Any thread may ask for the figures: two ask over and over while the named
// sender's datagrams and another's arrive; ThreadSanitizer watches the run.
TEST(CUDPSocketTest, StatisticsAskedFromTwoThreadsWhileDatagramsArrive) {
  const bool bOther = testsupport::SendsFromOtherLoopback();
  Collector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, kLoopback, &Collector::Callback, &collector,
                    kMaxDatagram);
  std::atomic<bool> bSending{true};
  auto ask = [&] {
    tagUDPSTATISTICS before{};
    // At least 200 rounds, and on until the sending is over, so the questions overlap with the
    // counting however fast either side runs.
    for (int i = 0; i < 200 || bSending.load(); ++i) {
      tagUDPSTATISTICS stats;
      socket.GetStatistics(stats);
      // Seen from one thread the counters may only grow; a smaller value would mean a torn or
      // stale reading.
      EXPECT_GE(stats.ullForeign, before.ullForeign);
      EXPECT_GE(stats.ullKernelDrops, before.ullKernelDrops);
      before = stats;
    }
  };
  std::thread first(ask);
  std::thread second(ask);
  PlainSocket named(kLoopback, 0);
  PlainSocket other(kOtherLoopback, 0);
  uint64_t cOther = 0;
  for (size_t i = 0; i < 400; ++i) {
    // EXPECT and not ASSERT while the two threads run: an early return would destroy joinable
    // threads, which terminates the program.
    EXPECT_TRUE(named.SendTo(socket.GetPort(), Numbered(i, 64)));
    // Every fourth round gives 100 foreign datagrams, or none where the second address cannot
    // send; the checks below then expect 0.
    if (bOther && i % 4 == 0) {
      EXPECT_TRUE(other.SendTo(socket.GetPort(), Numbered(i, 64)));
      ++cOther;
    }
  }
  EXPECT_TRUE(named.SendTo(socket.GetPort(), kMarker));
  EXPECT_TRUE(collector.WaitForDatagram(kMarker));
  tagUDPSTATISTICS stats;
  EXPECT_TRUE(WaitUntil([&] {
    socket.GetStatistics(stats);
    return stats.ullForeign >= cOther;
  }));
  // Cleared only after the count is complete, so both threads keep asking while the last datagrams
  // are counted.
  bSending = false;
  first.join();
  second.join();
  EXPECT_EQ(stats.ullForeign, cOther);
#ifndef _WIN32
  EXPECT_EQ(stats.ullKernelDrops, 0u);
#endif
  // The 400 numbered datagrams and the marker; the foreign ones must not be among them.
  EXPECT_EQ(collector.Arrivals().size(), 401u);
}

TEST(CUDPSocketTest, OtherSendersDatagramsTooShortToMarkCountAsDrops) {
#ifdef _WIN32
  GTEST_SKIP() << "the marks are the Linux socket filter's; Winsock's sender check has none";
#endif
  Collector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, kLoopback, &Collector::Callback, &collector,
                    kMaxDatagram);
  PlainSocket named(kLoopback, 0);
  PlainSocket other(kOtherLoopback, 0);
  // Lengths 0 and 1 are both below the 2 bytes a mark needs.
  ASSERT_TRUE(other.SendTo(socket.GetPort(), Bytes{}));
  ASSERT_TRUE(other.SendTo(socket.GetPort(), Bytes{7}));
  ASSERT_TRUE(named.SendTo(socket.GetPort(), kMarker));
  ASSERT_TRUE(collector.WaitForDatagram(kMarker));
  tagUDPSTATISTICS stats;
  // Read once, without polling: the marker was sent last, so both short datagrams have been
  // handled by the time it is delivered.
  socket.GetStatistics(stats);
  // Without a mark the socket cannot tell that these came from another sender, so they appear
  // among the drops and not here.
  EXPECT_EQ(stats.ullForeign, 0u);
  EXPECT_EQ(stats.ullKernelDrops, 2u);
  EXPECT_EQ(Payloads(collector.Arrivals()), std::vector<Bytes>{kMarker});
}

TEST(CUDPSocketTest, KernelDropsCountWhatAStalledThreadLetsOverflow) {
#ifdef _WIN32
  GTEST_SKIP() << "Winsock does not count the datagrams it drops (UDP_DROPS_UNKNOWN)";
#endif
  BatchCollector collector;
  CUDPSocket socket(EMODE_RECEIVE, 0, false, 0, &BatchCollector::Callback, &collector,
                    kMaxDatagram);
  tagUDPSTATISTICS stats;
  // Asked before any traffic: it gives the starting point for the drops and the buffer size that
  // decides how much to send.
  socket.GetStatistics(stats);
  EXPECT_EQ(stats.ullKernelDrops, 0u);
  EXPECT_GT(stats.dwReceiveBuffer, 0u);
  PlainSocket sender(kLoopback, 0);
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), kMarker));
  ASSERT_TRUE(collector.gate.WaitHeld());
  // Far more than the granted buffer holds: each datagram takes several hundred
  // bytes of it.
  const size_t cSent = stats.dwReceiveBuffer / 256 + 1000;
  const Bytes bytes(64, 0x5A);
  for (size_t i = 0; i < cSent; ++i) {
    // The send succeeds even when the receiver's buffer is full; UDP does not tell the sender
    // about the loss.
    ASSERT_TRUE(sender.SendTo(socket.GetPort(), bytes));
  }
  // Taken after the last send and before the gate opens: nothing leaves the queue in between, so
  // the figure is final for this flood.
  socket.GetStatistics(stats);
  collector.gate.Open();
  EXPECT_GT(stats.ullKernelDrops, 0u);
  // What was not dropped must be queued: of 2000 sent with 1400 dropped, 600 remain, and with the
  // first marker 601 arrive.
  const size_t cQueued = cSent - static_cast<size_t>(stats.ullKernelDrops);
  ASSERT_TRUE(collector.WaitForCount(1 + cQueued));
  // Sent only once the queue has been emptied, so there is room for it and it adds no drop.
  ASSERT_TRUE(sender.SendTo(socket.GetPort(), kMarker));
  ASSERT_TRUE(collector.WaitForCount(2 + cQueued));
  // An exact count: one datagram more or fewer would mean that the drop counter disagrees with
  // what was delivered.
  EXPECT_EQ(collector.Arrivals().size(), 2 + cQueued);
  tagUDPSTATISTICS after;
  socket.GetStatistics(after);
  // Draining the queue and taking one more datagram must not count the earlier drops a second
  // time.
  EXPECT_EQ(after.ullKernelDrops, stats.ullKernelDrops);
}

}  // namespace
