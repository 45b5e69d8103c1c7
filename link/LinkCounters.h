// CLinkCounters: what the receive path has done with the datagrams of one link.
//
// One thread writes at a time: the socket's thread while a socket exists, a host
// thread (under the module lock) only while none does. Any thread reads. Each
// counter is an atomic loaded and stored, never a locked add: a reader sees every
// counter whole, and the receive path pays no more than a plain increment.
#ifndef ORVANE_LINK_LINKCOUNTERS_H
#define ORVANE_LINK_LINKCOUNTERS_H

#include <atomic>
#include <cstdint>

#include "OrvaneVC.h"

// Why the receive path refused a datagram.
enum class ERefusal : uint32_t {
  kNone = 0,     // nothing refused yet
  kEmpty,        // no bytes
  kShort,        // shorter than the frame header
  kBadChecksum,  // the payload fails the checksum
  kUnknownType,  // a frame type other than 1 or 2; the value is the type
  kWrongLength,  // a valid frame of a known type, not 128 bytes; the value is the length
};

// The latest refusal: its cause, and the type or length it names.
struct tagREFUSAL {
  ERefusal eCause = ERefusal::kNone;
  DWORD dwValue = 0;
};

class CLinkCounters {
 public:
  // One counter of 64 bits.
  class CCounter {
   public:
    void Add(uint64_t ullCount = 1) {
      m_ull.store(m_ull.load(std::memory_order_relaxed) + ullCount, std::memory_order_relaxed);
    }
    uint64_t Get() const { return m_ull.load(std::memory_order_relaxed); }

   private:
    std::atomic<uint64_t> m_ull{0};  // the count
  };

  void Refuse(ERefusal eCause, DWORD dwValue, CCounter &counter) {
    counter.Add();
    m_ullLastRefusal.store(static_cast<uint64_t>(eCause) << 32 | dwValue,
                           std::memory_order_relaxed);
  }
  tagREFUSAL LastRefusal() const {
    const uint64_t ull = m_ullLastRefusal.load(std::memory_order_relaxed);
    return {static_cast<ERefusal>(ull >> 32), static_cast<DWORD>(ull)};
  }
  void StoreLastDatagramTick(DWORD dwTick) {
    m_dwLastDatagramTick.store(dwTick, std::memory_order_relaxed);
  }
  // The counters of this class into stats; the socket's fields are left alone.
  void Read(ORVANE_LINK_STATISTICS &stats) const;

  CCounter m_Datagrams;          // every datagram the receive path was handed
  CCounter m_Frames[2];          // frames added to queue 0 and queue 1
  CCounter m_Empty;              // refused: no bytes
  CCounter m_Short;              // refused: shorter than the header
  CCounter m_BadChecksum;        // refused: checksum
  CCounter m_UnknownType;        // refused: type
  CCounter m_WrongLength;        // refused: length
  CCounter m_Records[2];         // records built and handed out, per queue
  CCounter m_RecordsBySpan[2];   // of them, closed by the span with fewer frames
  CCounter m_FramesDiscarded;    // frames dropped with a partial record
  CCounter m_RecordsRefused;     // WriteRecord calls that returned false

 private:
  std::atomic<uint64_t> m_ullLastRefusal{0};  // ERefusal << 32 | its value
  std::atomic<DWORD> m_dwLastDatagramTick{0};  // arrival tick (ms) of the latest; 0: none
};

inline void CLinkCounters::Read(ORVANE_LINK_STATISTICS &stats) const {
  stats.ullDatagrams = m_Datagrams.Get();
  stats.ullEmpty = m_Empty.Get();
  stats.ullShort = m_Short.Get();
  stats.ullBadChecksum = m_BadChecksum.Get();
  stats.ullUnknownType = m_UnknownType.Get();
  stats.ullWrongLength = m_WrongLength.Get();
  for (int i = 0; i < 2; ++i) {
    stats.ullFrames[i] = m_Frames[i].Get();
    stats.ullRecords[i] = m_Records[i].Get();
    stats.ullRecordsBySpan[i] = m_RecordsBySpan[i].Get();
  }
  stats.ullFramesDiscarded = m_FramesDiscarded.Get();
  stats.ullRecordsRefused = m_RecordsRefused.Get();
  stats.dwLastDatagramTick = m_dwLastDatagramTick.load(std::memory_order_relaxed);
}

#endif  // ORVANE_LINK_LINKCOUNTERS_H
