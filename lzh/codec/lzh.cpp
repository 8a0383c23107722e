// The lzh unit's entry points over the unit workspace; they turn a table
// failure into ElzhException.
#include "lzh/codec/lzh.hpp"

#include "lzh/codec/Callbacks.hpp"
#include "lzh/common/Model.hpp"

namespace lzh {

// References to the workspace's own pointers, not copies, so these names follow the tables as they
// are obtained and released.
std::uint16_t*& TreeLeft = UnitWorkspace().tables.treeLeft;
std::uint16_t*& TreeParent = UnitWorkspace().tables.treeParent;
std::uint16_t*& TreeRight = UnitWorkspace().tables.treeRight;
std::uint8_t*& RingBuf = UnitWorkspace().tables.ring;
std::uint16_t*& Freq = UnitWorkspace().tables.freq;
std::uint16_t*& Parent = UnitWorkspace().tables.parent;
std::uint16_t*& Child = UnitWorkspace().tables.child;

std::uint16_t& InBitBuf = UnitWorkspace().inBitBuf;
std::uint8_t& InBitCount = UnitWorkspace().inBitCount;
std::uint8_t& OutBitCount = UnitWorkspace().outBitCount;
std::uint16_t& OutBitBuf = UnitWorkspace().outBitBuf;
std::int32_t& InputCount = UnitWorkspace().inputCount;
std::uint16_t& MatchPos = UnitWorkspace().matchPos;
std::int16_t& MatchLen = UnitWorkspace().matchLen;

namespace {

// Any status other than Ok and AllocFailed is reported as a release failure; a new Status value
// would need its own branch here.
void RaiseFor(Status status) {
  if (status != Status::Ok) {
    throw ElzhException(status == Status::AllocFailed ? kMsgAllocTables : kMsgFreeTables);
  }
}

} // namespace

void AllocTables() { RaiseFor(UnitWorkspace().AcquireTables() ? Status::Ok : Status::AllocFailed); }

void FreeTables() { RaiseFor(UnitWorkspace().ReleaseTables() ? Status::Ok : Status::FreeFailed); }

void ModelReset() noexcept { common::ModelResetImpl(UnitWorkspace().tables); }
void ModelRebuild() noexcept { common::ModelRebuildImpl(UnitWorkspace().tables); }
// symbol must be below SymbolCount: it indexes Parent at NodeCount + symbol, so 313 reaches 627 +
// 313 = 940, the last entry. No TopTable is passed, so slot moves made here mark no decoder lookup
// as stale.
void ModelUpdate(std::uint16_t symbol) noexcept { common::ModelUpdateImpl(UnitWorkspace().tables, symbol); }

// A failed release is raised only after decoding, when the sink has already been given its bytes.
void UnpackData(std::int32_t size, TBlockProc source, TBlockProc sink) {
  RaiseFor(UnpackWithCallbacks(UnitWorkspace(), size, source, sink));
}

std::int32_t PackData(TBlockProc source, TBlockProc sink) {
  Workspace& ws = UnitWorkspace();
  RaiseFor(PackWithCallbacks(ws, source, sink));
  // inputCount lives in the workspace, not in the tables, so it is still readable after their
  // release.
  return ws.inputCount;
}

} // namespace lzh
