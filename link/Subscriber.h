// CSubscriber: one entry of the vehicle interface's subscriber list.
//
// Copied by value into the list. Points to its subscriber (a sensor) without owning it.
#ifndef ORVANE_LINK_SUBSCRIBER_H
#define ORVANE_LINK_SUBSCRIBER_H

class CRecordSubscriber;

class CSubscriber {
 public:
  CSubscriber(int iSensorIndex, CRecordSubscriber *pParent)
      : m_iSensorIndex(iSensorIndex), m_pParent(pParent) {}
  CSubscriber(const CSubscriber &) = default;
  CSubscriber &operator=(const CSubscriber &) = default;
  virtual ~CSubscriber() = default;

  bool operator<(const CSubscriber &other) const { return m_iSensorIndex < other.m_iSensorIndex; }

  int m_iSensorIndex;            // the sensor's index: the entry's place in the list
  CRecordSubscriber *m_pParent;  // the subscribed sensor; not owned
};

#endif  // ORVANE_LINK_SUBSCRIBER_H
