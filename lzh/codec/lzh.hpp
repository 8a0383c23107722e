#pragma once
// The lzh unit: LZSS over a 4096-byte ring; literals and match lengths share
// one adaptive Huffman code, match offsets use fixed prefix codes.
//
// This unit is the process-wide face of the coder: its entry points and its
// table and state variables all work on one workspace, the unit workspace,
// so one coding call (PackData or UnpackData) may run at a time through
// them, and a block callback must not start another one. Code that packs or
// unpacks on several threads gives each thread a Workspace of its own and
// uses the block operations of decode/BlockDecode.hpp and
// encode/BlockEncode.hpp.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lzh/common/BlockProc.hpp"
#include "lzh/common/Params.hpp"
#include "lzh/common/Workspace.hpp"
#include "rtl/Exception.hpp"

namespace lzh {

inline constexpr const char* kMsgAllocTables = "LZH : Cannot get memory for dictionary tables";
inline constexpr const char* kMsgFreeTables = "LZH : Error freeing memory for dictionary tables";

// The coder's own failure: its working tables could not be obtained or released.
class ElzhException : public se::Exception {
public:
  explicit ElzhException(const std::string& message) : se::Exception(se::ErrorKind::LzhError, message) {}
};

// The unit workspace's tables, held from AllocTables to FreeTables.
extern std::uint16_t*& TreeLeft;   // 4097 entries: left child per ring position, spare at TreeNil
extern std::uint16_t*& TreeParent; // 4097 entries: parent per ring position, spare at TreeNil
extern std::uint16_t*& TreeRight;  // 4353 entries: right child, spare at TreeNil, 256 root slots
extern std::uint8_t*& RingBuf;     // 4155 bytes: the ring and 59 bytes mirroring positions 0..58
extern std::uint16_t*& Freq;       // 628 entries: frequency per tree slot, then a 0xFFFF sentinel
extern std::uint16_t*& Parent;     // 941 entries: parent per slot, then the leaf slot per symbol
extern std::uint16_t*& Child;      // 627 entries: first child, or NodeCount + symbol for a leaf

// The unit workspace's state, zeroed by AllocTables.
extern std::uint16_t& InBitBuf;
extern std::uint8_t& InBitCount;
extern std::uint8_t& OutBitCount;
extern std::uint16_t& OutBitBuf;
extern std::int32_t& InputCount;
extern std::uint16_t& MatchPos;
extern std::int16_t& MatchLen;

// Obtains the seven tables (in declaration order, exact sizes) and zeroes the
// unit-level state. Raises ElzhException kMsgAllocTables on failure; tables
// obtained before the failure are released again.
void AllocTables();
// Releases the tables in reverse order. Raises ElzhException kMsgFreeTables
// when the memory manager rejects a block; later tables then stay allocated.
void FreeTables();

// The adaptive Huffman model, on the unit workspace's tables.
void ModelReset() noexcept;                      // the initial tree
void ModelRebuild() noexcept;                    // halve frequencies, rebuild
void ModelUpdate(std::uint16_t symbol) noexcept; // count one occurrence

// Decodes until size bytes have been produced (a size of 0 or below produces
// nothing), pulling the stream from source and pushing every byte to sink.
// A source that delivers nothing counts as zero bits. Raises ElzhException
// when the tables cannot be obtained or released; callback exceptions pass
// through with the tables released.
void UnpackData(std::int32_t size, TBlockProc source, TBlockProc sink);

// Encodes everything the source yields (until it delivers nothing) and
// returns the number of bytes taken. Same failure contract as UnpackData.
std::int32_t PackData(TBlockProc source, TBlockProc sink);

} // namespace lzh
