/*
 * Builds a fault's text from its record number, byte offset and description, leaving out the parts
 * that do not apply.
 */
#include "tools/common/CaptureEntry.h"

#include <cinttypes>

#include "tools/common/ToolSupport.h"

namespace orvtools {

std::string Describe(const Fault &fault) {
  std::string strWhere =
      fault.qwRecord == 0 ? std::string() : Printf("record %" PRIu64 ", ", fault.qwRecord);
  if (!fault.bPlaced) return strWhere + fault.strWhat;
  return strWhere + Printf("byte %" PRIu64 ": ", fault.qwOffset) + fault.strWhat;
}

}  // namespace orvtools
