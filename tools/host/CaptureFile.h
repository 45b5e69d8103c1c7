// The host's capture file opened for writing, its header (CaptureFormat.h)
// written with the link's address and port, so that readers can rebuild the
// datagrams; the Recorder writes the entries after it.
//
// Thread rules: the main thread, before the recorder starts.
#ifndef ORVANE_TOOLS_HOST_CAPTUREFILE_H
#define ORVANE_TOOLS_HOST_CAPTUREFILE_H

#include <cstdio>
#include <string>

namespace orvhost {

// The capture file ("-": standard output) with its header written, or NULL after
// an error message. The caller closes it, standard output too, and so learns of
// a write error that stdio still held back.
FILE *OpenCapture(const std::string &strPath);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_CAPTUREFILE_H
