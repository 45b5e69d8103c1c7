// CSensorList: the table of registered sensors, searched by index.
//
// Owns its sensors: Add creates them, Remove and the destructor delete them. Entries
// keep the order of registration; indices are not kept unique, and a search takes
// the earliest entry with the index.
//
// Threads: every caller holds the module lock; m_csList also guards each operation
// on its own and is the innermost lock of the module.
#ifndef ORVANE_MODULE_SENSORLIST_H
#define ORVANE_MODULE_SENSORLIST_H

#include <list>
#include <vector>

#include "platform/UtilityLibrary.h"

class CSensor;
class CVehicleSensor;

class CSensorList {
 public:
  CSensorList();
  // Deletes every sensor still registered, without shutting it down.
  virtual ~CSensorList();
  CSensorList(const CSensorList &) = delete;
  CSensorList &operator=(const CSensorList &) = delete;

  // Creates a vehicle sensor for the index and appends it; NULL when it cannot be
  // created (the table is then unchanged).
  CVehicleSensor *Add(const int &iSensorIndex);
  // The sensor of the earliest entry with the index, or NULL. REQUIRES: the module
  // lock, held for as long as the pointer is used.
  CSensor *Lookup(const int &iSensorIndex);
  // Deletes the sensor of the earliest entry with the index and drops the entry.
  bool Remove(const int &iSensorIndex);
  // The index of every entry, in order of registration.
  std::vector<int> Indices();
  bool IsEmpty();
  // Drops every entry without deleting its sensor.
  void Clear();
  // Deletes every sensor, in order of registration, and drops the entries.
  void DeleteAll();

 private:
  std::list<CSensor *>::iterator Find(const int &iSensorIndex) ORVANE_REQUIRES(m_csList);

  // one entry per registered sensor, in order
  std::list<CSensor *> m_list ORVANE_GUARDED_BY(m_csList);
  CCritical m_csList;           // the registry lock
};

#endif  // ORVANE_MODULE_SENSORLIST_H
