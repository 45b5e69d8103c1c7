// CVehicleIF: the one UDP link to the vehicle computer, shared by every sensor.
//
// Owns the socket, the receive path that turns the socket's datagrams into records
// (its two frame queues and its record buffer: CReceivePath), the arrival tick of
// the latest datagram and the ordered list of subscribed sensors, to which each
// record goes.
// Each record goes to one sensor per index: a second sensor started with an index
// already there waits behind the first and takes over once the first unsubscribes.
//
// Threads: host calls (construction, Subscribe, Unsubscribe, Reset, IsSilent,
// destruction) come under the module lock, never at once. The socket's thread runs
// the receive path (ReceiveCallback, ProcessFrame, FormatRecord, NotifySubscribers)
// at any time while a socket exists. Locks:
// - m_Lock guards m_dwLastReceive, for one read or write at a time. The receive
//   path takes it only when the tick has moved since its last store (ticks are
//   milliseconds, read once per receive batch), not for every datagram.
// - m_csSubscribers guards m_Subscribers: NotifySubscribers holds it for its walk,
//   so once Unsubscribe has returned the sensor gets no further record.
// - The receive path has no lock: a path is built before the socket that feeds it
//   and dropped after that socket, so while a socket exists only its thread uses
//   the path. Its writes of m_Counters follow the same rule; the reads need no
//   lock (see CLinkCounters).
// - m_SocketsBefore is the host threads' alone, under the module lock.
#ifndef ORVANE_LINK_VEHICLEIF_H
#define ORVANE_LINK_VEHICLEIF_H

#include <list>
#include <memory>
#include <string>

#include "link/LinkCounters.h"
#include "link/ReceivePath.h"
#include "link/Subscriber.h"
#include "platform/UtilityLibrary.h"

class CRecordSubscriber;

class CVehicleIF {
 public:
  // Opens the socket on wPort, delivering only datagrams from dwSender (IPv4, host
  // byte order; 0 for every sender). Throws only when a member cannot be created;
  // a socket that cannot open leaves an interface without one, which Reset can
  // open later.
  CVehicleIF(const unsigned short &wPort, const DWORD &dwSender = 0);
  // Socket first, so that no callback runs during the rest of the teardown.
  virtual ~CVehicleIF();
  CVehicleIF(const CVehicleIF &) = delete;
  CVehicleIF &operator=(const CVehicleIF &) = delete;

  // Adds the subscriber (a sensor) in order of its index, behind any other of the
  // same index; true also when it is subscribed already (nothing changes). False
  // for NULL.
  bool Subscribe(CRecordSubscriber *pParent);
  // Removes the subscriber's entry, leaving any other of its index subscribed.
  // Once this returns, the sensor is handed no further record.
  void Unsubscribe(const CRecordSubscriber *pParent);
  // Drops the socket, starts a new receive path (empty queues and record buffer)
  // and reopens the socket on the same port; the latest arrival stays, so silence counts on from
  // the datagram before the reset. True when a socket is open afterwards.
  bool Reset() noexcept;
  // True when no datagram has arrived for 1000 ms or more.
  bool IsSilent();
  // Why the latest opening of the socket failed, in the system's words ("Address
  // already in use"); empty while a socket is open.
  const std::string &OpenFailure() const { return m_strOpenFailure; }

  // The socket's callback: pContext is the interface. False only for a NULL
  // context, or when an error escapes.
  static bool ReceiveCallback(const void *pContext, const unsigned char *pbyData,
                              const DWORD &dwLength, const DWORD &dwTime);
  // The same for the dwCount datagrams of one read, which the socket hands over at
  // once, each with its own arrival: one sign of life, then the receive path's
  // ProcessRead.
  static bool ReceiveBatchCallback(const void *pContext, const unsigned char *const *ppbyData,
                                   const DWORD *pdwLength, const tagUDPARRIVAL *pArrival,
                                   const DWORD &dwCount);
  void ProcessBatch(const unsigned char *const *ppbyData, const DWORD *pdwLength,
                    const tagUDPARRIVAL *pArrival, DWORD dwCount);
  // Handles one datagram: sign of life, then the receive path's ProcessFrame (check,
  // queue, and when a record is complete, build and hand out). False when the
  // datagram was refused or the record did not reach every subscriber.
  bool ProcessFrame(const unsigned char *pbyData, const DWORD &dwLength, const DWORD &dwTime);
  // Builds the record of the complete queue into the receive path's empty record
  // buffer.
  bool FormatRecord(const CFrameQueue *pFrameQueue);
  // Hands one record to the first subscriber of each index, in order of index.
  // False when there is none or a WriteRecord failed; every such subscriber is
  // still called.
  bool NotifySubscribers(const unsigned char *pbyRecord, const DWORD &dwLength,
                         const DWORD &dwTime);

  // The link's figures since construction, across every socket it has had;
  // stats.cbSize is not touched. Any thread, under the module lock.
  void GetStatistics(ORVANE_LINK_STATISTICS &stats) const;
  // The cause of the latest refused datagram.
  tagREFUSAL LastRefusal() const { return m_Counters.LastRefusal(); }
  // The only sender accepted, host byte order; 0: any.
  DWORD Sender() const { return m_dwSender; }

 private:
  friend class CTestAccess;  // tests read the socket, the path and the list

  void OpenSocket();
  // A receive path that hands its records to NotifySubscribers.
  std::unique_ptr<CReceivePath> NewReceivePath();
  static bool Publish(void *pContext, const unsigned char *pbyRecord, const DWORD &dwLength,
                      const DWORD &dwTime);
  DWORD LastReceive() ORVANE_EXCLUDES(m_Lock);
  // The sign of life of a datagram that arrived at dwTime.
  void NoteArrival(DWORD dwTime);
  void StoreLastReceive(DWORD dwTime) ORVANE_EXCLUDES(m_Lock);
  // Adds the socket's own figures to m_SocketsBefore, before it goes.
  void KeepSocketStatistics();

  const DWORD m_dwRecordBufferSize = 200;    // first capacity of the record buffer, bytes
  const DWORD m_dwQueueFrames[2] = {25, 5};  // frames per record in queue 0 and 1
  const DWORD m_dwSilenceTimeout = 1000;     // ms without a datagram: silent
  unsigned short m_wPort;                    // UDP port of the socket, kept for Reset
  DWORD m_dwSender;                          // the only sender accepted; 0: any
  // tick (ms) of the latest datagram; 0: none since construction
  DWORD m_dwLastReceive ORVANE_GUARDED_BY(m_Lock) = 0;
  DWORD m_dwStoredReceive = 0;  // the receive path's copy of its last store; no lock
  // ascending by index, then by subscription; one entry per sensor
  std::list<CSubscriber> m_Subscribers ORVANE_GUARDED_BY(m_csSubscribers);
  CLinkCounters m_Counters;  // what the receive paths did, since construction
  // the socket's datagrams into records; one per socket, never NULL after construction
  std::unique_ptr<CReceivePath> m_pReceivePath;
  std::unique_ptr<CUDPSocket> m_pSocket;  // NULL while no socket could be opened
  std::string m_strOpenFailure;           // why m_pSocket is NULL; empty while it is not
  CCritical m_Lock;                       // guards m_dwLastReceive
  CCritical m_csSubscribers;              // guards m_Subscribers against the receive path
  tagUDPSTATISTICS m_SocketsBefore;       // the figures of the sockets already closed
};

#endif  // ORVANE_LINK_VEHICLEIF_H
