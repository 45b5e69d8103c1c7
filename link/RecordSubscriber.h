// CRecordSubscriber: what the vehicle interface hands its records to.
//
// The link declares it and the sensors implement it, so the link needs nothing of
// the layer above. A subscriber outlives its subscription: the interface calls it
// until its Unsubscribe has returned, and never after.
#ifndef ORVANE_LINK_RECORDSUBSCRIBER_H
#define ORVANE_LINK_RECORDSUBSCRIBER_H

#include "hostutil/HostTypes.h"

class CRecordSubscriber {
 public:
  virtual ~CRecordSubscriber() = default;

  // The index the subscription is kept under: its place in the order in which
  // records are handed out, one subscriber per index. The same for as long as it is
  // subscribed.
  virtual int SubscriberIndex() const = 0;
  // Takes one record, on the socket's thread; the bytes are valid only during the
  // call. False when the record did not reach its destination.
  virtual bool WriteRecord(const unsigned char *pbyRecord, const DWORD &dwLength,
                           const DWORD &dwTime) = 0;
};

#endif  // ORVANE_LINK_RECORDSUBSCRIBER_H
