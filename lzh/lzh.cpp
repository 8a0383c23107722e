// The lzh unit: working tables, unit-level state, the model entry points,
// the offset code tables and the TBlockProc entries PackData / UnpackData.
#include "lzh/lzh.hpp"

#include <cstdlib>

#include "lzh/lzh_core.hpp"
#include "rtl/Errors.hpp"

namespace lzh {

// Keeps the process-wide tables and bit state, and joins the callback entry points to the coder's
// templates. The tables come from a replaceable memory manager and are held between TryAllocTables
// and TryFreeTables; the model entry points work on the current set, so they belong between those
// two. The core functions report failure as a value, which the outer functions turn into an
// exception.
std::uint16_t* TreeLeft = nullptr;
std::uint16_t* TreeParent = nullptr;
std::uint16_t* TreeRight = nullptr;
std::uint8_t* RingBuf = nullptr;
std::uint16_t* Freq = nullptr;
std::uint16_t* Parent = nullptr;
std::uint16_t* Child = nullptr;

std::uint16_t InBitBuf = 0;
std::uint8_t InBitCount = 0;
std::uint8_t OutBitCount = 0;
std::uint16_t OutBitBuf = 0;
std::int32_t InputCount = 0;
std::uint16_t MatchPos = 0;
std::int16_t MatchLen = 0;

namespace {

// ---------------------------------------------------------------------------
// Memory manager

void* DefaultGetMem(std::size_t size) { return std::malloc(size); }
bool DefaultFreeMem(void* block) {
  std::free(block);
  return true;
}

TMemoryManager gMemory{DefaultGetMem, DefaultFreeMem};

// Table sizes in bytes, in the order in which they are obtained.
constexpr std::size_t kTreeLeftBytes = (RingSize + 1) * 2;
constexpr std::size_t kTreeParentBytes = (RingSize + 1) * 2;
constexpr std::size_t kTreeRightBytes = (RingSize + 1 + 256) * 2;
// The 59 extra bytes let a 60-byte string that starts at position 4095 be read straight on to
// index 4154 without wrapping.
constexpr std::size_t kRingBufBytes = RingSize + MaxMatch - 1;
constexpr std::size_t kFreqBytes = (NodeCount + 1) * 2;
// A leaf's value in Child, NodeCount + symbol, is also its index here: symbol 313 gives 940, the
// last of the 941 entries.
constexpr std::size_t kParentBytes = (NodeCount + SymbolCount) * 2;
constexpr std::size_t kChildBytes = NodeCount * 2;

// Source and sink adapters for the TBlockProc entries: one callback call per
// byte, as the callback contract promises.
struct CallbackSource {
  TBlockProc proc;
  bool operator()(std::uint8_t& byte) const { // decoder: only Actual == 1 counts
    // Preset to 0, so a callback that leaves it untouched reads as the end of input.
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
    return actual == 1;
  }
  bool Fetch(std::uint8_t& byte) const { // encoder: any Actual but 0 takes the byte
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
    return actual != 0;
  }
};

struct CallbackSink {
  static constexpr bool kHistory = false;
  TBlockProc proc;
  void Room(unsigned /*count*/) const noexcept {}
  // The reported count is not looked at, so a sink can stop the coding only by throwing.
  void Put(std::uint8_t byte) const {
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
  }
};

// Every status but AllocFailed gets the freeing message, so callers must rule out Ok first.
[[noreturn]] void RaiseFor(core::Status status) {
  se::Raise(se::ErrorKind::LzhError, status == core::Status::AllocFailed ? kMsgAllocTables : kMsgFreeTables);
}

} // namespace

// Each null field falls back on its own, so the calls through gMemory need no null test. Change
// managers only while no tables are held, since blocks are released through the manager installed
// at that time.
void SetMemoryManager(const TMemoryManager& manager) noexcept {
  gMemory.GetMem = manager.GetMem != nullptr ? manager.GetMem : DefaultGetMem;
  gMemory.FreeMem = manager.FreeMem != nullptr ? manager.FreeMem : DefaultFreeMem;
}

namespace core {

// Call only while no tables are held: the slots are overwritten without being released. The state
// is zeroed even when an allocation then fails.
bool TryAllocTables() noexcept {
  InBitBuf = 0;
  InBitCount = 0;
  OutBitCount = 0;
  OutBitBuf = 0;
  InputCount = 0;
  MatchPos = 0;
  MatchLen = 0;
  struct Request {
    void** slot;
    std::size_t bytes;
  };
  const Request requests[] = {
      {reinterpret_cast<void**>(&TreeLeft), kTreeLeftBytes},
      {reinterpret_cast<void**>(&TreeParent), kTreeParentBytes},
      {reinterpret_cast<void**>(&TreeRight), kTreeRightBytes},
      {reinterpret_cast<void**>(&RingBuf), kRingBufBytes},
      {reinterpret_cast<void**>(&Freq), kFreqBytes},
      {reinterpret_cast<void**>(&Parent), kParentBytes},
      {reinterpret_cast<void**>(&Child), kChildBytes},
  };
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    *requests[i].slot = gMemory.GetMem(requests[i].bytes);
    // If RingBuf (i = 3) is refused, the loop below releases entries 2, 1 and 0; its own slot is
    // already null.
    if (*requests[i].slot == nullptr) {
      // Give back what this call obtained so a failed call leaks nothing.
      while (i-- > 0) {
        (void)gMemory.FreeMem(*requests[i].slot);
        *requests[i].slot = nullptr;
      }
      return false;
    }
  }
  return true;
}

bool TryFreeTables() noexcept {
  void** const slots[] = {
      reinterpret_cast<void**>(&Child),      reinterpret_cast<void**>(&Parent),
      reinterpret_cast<void**>(&Freq),       reinterpret_cast<void**>(&RingBuf),
      reinterpret_cast<void**>(&TreeRight),  reinterpret_cast<void**>(&TreeParent),
      reinterpret_cast<void**>(&TreeLeft),
  };
  for (void** slot : slots) {
    // Null slots are passed over, so a repeated call, or one after a partial release, frees no
    // block twice.
    if (*slot == nullptr) {
      continue;
    }
    // A rejected block keeps its pointer. If Freq is rejected, Child and Parent are already null,
    // and the next call starts again at Freq.
    if (!gMemory.FreeMem(*slot)) {
      return false; // the tables after this one stay allocated
    }
    *slot = nullptr;
  }
  return true;
}

} // namespace core

void AllocTables() {
  if (!core::TryAllocTables()) {
    RaiseFor(core::Status::AllocFailed);
  }
}

void FreeTables() {
  if (!core::TryFreeTables()) {
    RaiseFor(core::Status::FreeFailed);
  }
}

void ModelReset() noexcept { core::ModelResetImpl(core::Tables::Current()); }
void ModelRebuild() noexcept { core::ModelRebuildImpl(core::Tables::Current()); }
void ModelUpdate(std::uint16_t symbol) noexcept { core::ModelUpdateImpl(core::Tables::Current(), symbol); }

void UnpackData(std::int32_t size, TBlockProc source, TBlockProc sink) {
  CallbackSource in{source};
  CallbackSink out{sink};
  core::LazyBitReader<CallbackSource> bits(in);
  const core::Status status = core::Unpack(size, bits, out);
  if (status != core::Status::Ok) {
    RaiseFor(status);
  }
}

std::int32_t PackData(TBlockProc source, TBlockProc sink) {
  CallbackSource in{source};
  CallbackSink out{sink};
  const core::PackResult result = core::Pack(in, out);
  if (result.status != core::Status::Ok) {
    RaiseFor(result.status);
  }
  // Reached only on Ok: after a failure the count is lost, though the sink keeps whatever bytes it
  // was given.
  return result.count;
}

} // namespace lzh
