/*
 * Lists the probe candidates that this process cannot reach, by walking the system's disk
 * interfaces and asking the access check about each candidate.
 */
#include "device/device_access.h"

#include "device/discovery.h"

namespace corvane {

std::vector<AccessProblem> FindUnreachableCandidates(DiscoveryOs& os, PassThroughAccess& access,
                                                     bool allow_1394) {
  std::vector<AccessProblem> problems;
  const std::unique_ptr<DiskInterfaceWalk> walk = os.WalkDiskInterfaces();
  // With no walk there is nothing to check, so the list is empty.
  if (!walk) return problems;
  std::string path;
  while (walk->Next(path) == WalkStep::kInterface) {
    if (!IsProbeCandidate(os, path, allow_1394)) continue;
    if (auto problem = access.Check(path)) problems.push_back(std::move(*problem));
  }
  return problems;
}

}  // namespace corvane
