#pragma once
// The launcher fuzz target's one setting, shared with the launcher test that
// shows which ways of the launcher its seeds reach.
#include <cstdint>

namespace fuzz {

// Entries whose block or expanded size is above this many bytes take the
// launcher's streamed way in the fuzz target (TExtractor::largeEntry). The
// target's inputs are at most 64 KiB, far below the launcher's own size
// (16 MiB), which no input could reach; the seeds' blocks lie on both sides
// of this one, so both ways run from the start.
inline constexpr std::int64_t kLauncherLargeEntry = 32;

} // namespace fuzz
