// The link's figures as the host reads them from the module
// (GetLinkStatistics), for the status line and the summary, and as it adds them
// to the capture, once a second and at the end, beside the records.
//
// Thread rules: the main thread (the module's export may be called from any).
#ifndef ORVANE_TOOLS_HOST_LINKFIGURES_H
#define ORVANE_TOOLS_HOST_LINKFIGURES_H

#include <cstddef>
#include <vector>

#include "OrvaneVC.h"
#include "tools/host/ModuleApi.h"
#include "tools/host/Recorder.h"

namespace orvhost {

// The link's figures, when the module reports them.
struct LinkFigures {
  bool bKnown = false;             // the module has the export and answered
  bool bSocketKnown = false;       // the module filled wSocketOpen and dwTimeSource
  ORVANE_LINK_STATISTICS stats{};  // as the module filled it; zeros when not bKnown
  // The bytes of stats that the module filled: all of it, or up to wSocketOpen
  // for an older module, which leaves the later fields as the host set them.
  size_t Filled() const {
    return bSocketKnown ? sizeof stats : offsetof(ORVANE_LINK_STATISTICS, wSocketOpen);
  }
};

// The figures of the link the started sensors share, asked of the first of them.
LinkFigures ReadLinkFigures(const ModuleApi &api, const std::vector<int> &started);

// The figures as a statistics entry of the capture, stamped now, for sensor iIndex.
void RecordLinkFigures(Recorder &recorder, int iIndex, const LinkFigures &link);

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_LINKFIGURES_H
