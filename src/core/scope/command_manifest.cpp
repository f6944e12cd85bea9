/*
 * Compares a registry's command names with the manifest in both directions, first manifest against
 * registry and then registry against manifest, and collects each difference as one line of text.
 */
#include "core/scope/command_manifest.h"

#include <set>

namespace tarnel {

std::vector<std::string> manifest_mismatches(const std::vector<std::string>& registered,
                                             const std::function<bool(const ManifestCommand&)>& expected) {
  std::vector<std::string> out;
  // The views point into `registered`, which outlives the set. A name registered twice collapses
  // into one entry, so duplicates are not reported.
  std::set<std::string_view> names(registered.begin(), registered.end());
  std::set<std::string_view> listed;
  for (const auto& command : command_manifest()) {
    listed.insert(command.name);
    if (command.offered && expected(command) && !names.contains(command.name)) {
      out.push_back("not registered: " + std::string(command.name));
    }
    if (!command.offered && names.contains(command.name)) {
      out.push_back("registered but marked as not offered: " + std::string(command.name));
    }
  }
  for (auto name : names) {
    if (!listed.contains(name)) out.push_back("not in the manifest: " + std::string(name));
  }
  return out;
}

}  // namespace tarnel
