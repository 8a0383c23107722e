#pragma once
// What `sepack create` can change in the launcher copy that starts a
// package: its icon, its version information and the execution level its
// manifest requests. Every input is checked completely before anything is
// built; a refusal raises Failure naming the input and the problem.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sepack/PeResources.hpp"

namespace sepack {

// The keys the version information's string table takes.
[[nodiscard]] const std::vector<std::string>& VersionKeys();

// The execution levels a manifest can request.
[[nodiscard]] const std::vector<std::string>& ExecutionLevels();

struct ResourceEdits {
  std::optional<std::string> IconPath;  // an .ico file
  std::vector<std::string> VersionInfo; // KEY=VALUE, values in UTF-8
  std::optional<std::string> ExecutionLevel;

  [[nodiscard]] bool Any() const { return IconPath || !VersionInfo.empty() || ExecutionLevel; }
};

// The RT_ICON resources (numbered from 1) and the RT_GROUP_ICON 1 that lists
// them, from the bytes of an .ico file (what names it in messages).
[[nodiscard]] std::vector<pe::Resource> IconResources(std::span<const std::uint8_t> ico, const std::string& what);

// The RT_VERSION resource's bytes (VS_VERSIONINFO) for KEY=VALUE settings:
// the strings in UTF-16 under US English / Unicode, the fixed file and
// product versions from FileVersion and ProductVersion ("a.b.c.d", missing
// parts 0).
[[nodiscard]] std::vector<std::uint8_t> VersionResource(const std::vector<std::string>& settings);

// manifest (UTF-8 XML) with the level attribute of its
// requestedExecutionLevel element set to level; everything else unchanged.
[[nodiscard]] std::string WithExecutionLevel(std::string_view manifest, std::string_view level,
                                             const std::string& what);

// The stub image with the edits made; the stub itself when there are none.
// stubWhat names the stub in messages.
[[nodiscard]] std::vector<std::uint8_t> EditedStub(std::span<const std::uint8_t> stub, const ResourceEdits& edits,
                                                   const std::string& stubWhat);

} // namespace sepack
