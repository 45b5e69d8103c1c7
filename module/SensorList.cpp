/*
 * Keeps heap-allocated sensors in a list and finds them by a linear search. The operations take
 * m_csList themselves, while Find relies on its caller to hold it. Add and Lookup return raw
 * pointers that outlast that lock, and a later Remove or DeleteAll ends them.
 */
#include "module/SensorList.h"

#include <algorithm>
#include <new>

#include "platform/Error.h"
#include "sensors/VehicleSensor.h"

CSensorList::CSensorList() = default;

CSensorList::~CSensorList() {
  try {
    DeleteAll();
  } catch (...) {
  }
}

std::list<CSensor *>::iterator CSensorList::Find(const int &iSensorIndex) {
  return std::find_if(m_list.begin(), m_list.end(), [&iSensorIndex](const CSensor *pSensor) {
    return pSensor != nullptr && pSensor->SensorIndex() == iSensorIndex;
  });
}

CVehicleSensor *CSensorList::Add(const int &iSensorIndex) {
  CVehicleSensor *pSensor = nullptr;
  try {
    pSensor = new (std::nothrow) CVehicleSensor(iSensorIndex);
    if (pSensor == nullptr) throw COrvaneError("pSensor is NULL");
    CCriticalGuard guard(m_csList);
    m_list.push_back(pSensor);
    return pSensor;
  } catch (...) {
    // If push_back threw, no entry owns the sensor yet, so it is freed here; after a failed
    // creation the pointer is still null and the delete does nothing.
    delete pSensor;
    return nullptr;
  }
}

CSensor *CSensorList::Lookup(const int &iSensorIndex) {
  CCriticalGuard guard(m_csList);
  auto it = Find(iSensorIndex);
  return it == m_list.end() ? nullptr : *it;
}

bool CSensorList::Remove(const int &iSensorIndex) {
  CCriticalGuard guard(m_csList);
  auto it = Find(iSensorIndex);
  if (it == m_list.end()) return false;
  CSensor *pSensor = *it;
  // With indices 3, 5, 3 this drops the first 3, and a second Remove(3) takes the last.
  m_list.erase(it);
  delete pSensor;
  return true;
}

std::vector<int> CSensorList::Indices() {
  std::vector<int> indices;
  CCriticalGuard guard(m_csList);
  try {
    // When this cannot allocate, the caller gets an empty vector, not an exception.
    indices.reserve(m_list.size());
    for (const CSensor *pSensor : m_list) {
      if (pSensor != nullptr) indices.push_back(pSensor->SensorIndex());
    }
  } catch (...) {
  }
  return indices;
}

bool CSensorList::IsEmpty() {
  CCriticalGuard guard(m_csList);
  return m_list.empty();
}

void CSensorList::Clear() {
  CCriticalGuard guard(m_csList);
  m_list.clear();
}

void CSensorList::DeleteAll() {
  CCriticalGuard guard(m_csList);
  for (CSensor *&pSensor : m_list) {
    delete pSensor;
    // Keeps the entry from dangling until the list is cleared; Find and Indices skip null entries.
    pSensor = nullptr;
  }
  m_list.clear();
}
