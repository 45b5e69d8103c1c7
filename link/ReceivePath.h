// CReceivePath: turns the datagrams of one socket's reads into records.
//
// Owns the two frame queues (type-1 frames in queue 0, type-2 in queue 1) and the
// record buffer in which records are built; counts what it does into the link's
// counters, which outlive it; hands each finished record to the function it was
// built with (the vehicle interface's NotifySubscribers).
//
// Threads: one at a time. While a socket delivers into it, only the socket's thread
// calls it; the vehicle interface builds a path before the socket that feeds it
// exists and drops it only after that socket is gone, so no lock is needed.
#ifndef ORVANE_LINK_RECEIVEPATH_H
#define ORVANE_LINK_RECEIVEPATH_H

#include <memory>

#include "frames/ByteBuffer.h"
#include "frames/FrameQueue.h"
#include "link/LinkCounters.h"
#include "platform/UtilityLibrary.h"

// Takes one finished record: its bytes (valid only during the call), its length and
// its time (the arrival tick of its first frame). False when the record did not
// reach every subscriber.
typedef bool (*RECORDOUT)(void *pContext, const unsigned char *pbyRecord, const DWORD &dwLength,
                          const DWORD &dwTime);

class CReceivePath {
 public:
  // Queues of adwQueueFrames[i] frames of dwFrameLength bytes, a record buffer of
  // dwRecordBufferSize bytes to start with. Throws std::bad_alloc when the storage
  // cannot be had.
  CReceivePath(const DWORD (&adwQueueFrames)[2], DWORD dwFrameLength, DWORD dwRecordBufferSize,
               CLinkCounters &counters, RECORDOUT pfnOut, void *pOutContext);
  // The frames of partial records count as discarded.
  ~CReceivePath();
  CReceivePath(const CReceivePath &) = delete;
  CReceivePath &operator=(const CReceivePath &) = delete;

  // The dwCount datagrams of one read, datagram i arrived at pArrival[i]: their
  // checksums are worked out side by side, then each is handled as ProcessFrame
  // would, in order. A record's time is its first frame's arrival, whatever read
  // that frame came in.
  void ProcessRead(const unsigned char *const *ppbyData, const DWORD *pdwLength,
                   const tagUDPARRIVAL *pArrival, DWORD dwCount);
  // One datagram that arrived at tick dwTime (its wall-clock time is the tick's):
  // check, queue, and when a record is complete, build and hand out. False when the
  // datagram was refused or the record did not reach every subscriber; the queue it
  // went to then starts afresh.
  bool ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength, const DWORD &dwTime);
  // Builds the record of the complete queue into the empty record buffer.
  bool FormatRecord(const CFrameQueue *pFrameQueue);

 private:
  friend class CTestAccess;  // tests read the queues and the buffer

  // ProcessFrame's steps, with the frame check already made: bValid. pTime: the
  // datagram's wall-clock arrival; NULL: the tick's.
  bool Process(const unsigned char *pbyData, DWORD dwLength, DWORD dwTime, const tagTIMEZQ *pTime,
               bool bValid);
  // The queue of a valid frame's type; -1, counted as a refusal, for another type.
  int QueueOf(const unsigned char *pbyData);
  // Builds the complete record of queue iQueue, hands it out and starts the queue
  // afresh. False when it could not be built or did not reach every subscriber.
  bool Publish(int iQueue);
  // After a failure: the record buffer emptied, the queue's frames counted as
  // discarded and dropped. Always false, the datagram's result.
  bool Abandon(CFrameQueue *pQueue);

  DWORD m_dwQueueFrames[2];                      // frames per record in queue 0 and 1
  CLinkCounters &m_Counters;                     // the link's; outlives the path
  RECORDOUT m_pfnOut;                            // where finished records go
  void *m_pOutContext;                           // m_pfnOut's first argument
  std::unique_ptr<CByteBuffer> m_pRecordBuffer;  // where records are built; empty between datagrams
  CFrameQueue m_FrameQueue[2];                   // queue 0: type 1, queue 1: type 2
  // the wall-clock arrival of each queue's first frame (the tick's, where the
  // socket gave no finer one)
  tagTIMEZQ m_FirstArrival[2] = {};
};

#endif  // ORVANE_LINK_RECEIVEPATH_H
