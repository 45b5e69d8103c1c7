// CSensorLog: where a sensor writes its log lines.
//
// The sensors declare it and the module implements it (the host log), so the
// sensors need nothing of the layer above. The module installs its log with
// CVehicleSensor::SetLog before any sensor runs and removes it once none does.
#ifndef ORVANE_SENSORS_SENSORLOG_H
#define ORVANE_SENSORS_SENSORLOG_H

class CSensorLog {
 public:
  virtual ~CSensorLog() = default;

  // A health report: failed when the sensor stopped responding, with its code and
  // its whole line. True when the line reached the host. Never throws.
  virtual bool WriteStatus(const bool &bFailed, const int &iCode, const char *pszLine) = 0;
  // A line that explains (level 1, status and code -1), whole. True when the line
  // reached the host. Never throws.
  virtual bool WriteNotice(const char *pszLine) = 0;
};

#endif  // ORVANE_SENSORS_SENSORLOG_H
