/*
 * Hands out the listed paths in order through a walk that refers to the discovery object's own
 * vector, so the walk must not outlive that object.
 */
#include "device/listed_paths_discovery_os.h"

namespace corvane {
namespace {

class ListedWalk final : public DiskInterfaceWalk {
 public:
  explicit ListedWalk(const std::vector<std::string>& paths) : paths_(paths) {}
  WalkStep Next(std::string& path) override {
    // Once the list is used up, every further call keeps returning kEnd.
    if (next_ >= paths_.size()) return WalkStep::kEnd;
    path = paths_[next_++];
    return WalkStep::kInterface;
  }

 private:
  const std::vector<std::string>& paths_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<DiskInterfaceWalk> ListedPathsDiscoveryOs::WalkDiskInterfaces() {
  return std::make_unique<ListedWalk>(paths_);
}

}  // namespace corvane
