// Following a capture that its host still writes: at the end of what the file
// holds, or inside an entry not yet whole, the reader waits a poll (50 ms) and
// reads on, and the timeline's rows close by the clock meanwhile. Ctrl-C (SIGINT)
// or SIGTERM ends the wait; so does the host's end entry.
//
// Thread rules: the main thread; the stop flag is set by the signal handler and
// only read elsewhere.
#ifndef ORVANE_TOOLS_RECORDS_FOLLOW_H
#define ORVANE_TOOLS_RECORDS_FOLLOW_H

#include "tools/common/CaptureReader.h"
#include "tools/records/Timeline.h"

namespace orvrecords {

// Puts the reader into follow mode and catches the stop signals from now on.
// *ppTimeline: the timeline to tick between reads, NULL while there is none; the
// pointer it points at must outlive the reader's reads. REQUIRES: before Open.
void FollowCapture(orvtools::CaptureReader *pReader, orvtools::Timeline *const *ppTimeline);

// A stop signal came while following.
bool StopRequested();

}  // namespace orvrecords

#endif  // ORVANE_TOOLS_RECORDS_FOLLOW_H
