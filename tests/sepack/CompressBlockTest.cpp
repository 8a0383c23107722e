// Packing a block refuses what no reader could expand.
#include <gtest/gtest.h>

#include "lzh/common/BlockFormat.hpp"
#include "sefile/SEWriter.hpp"
#include "sepack/CompressBlock.hpp"
#include "tests/sefile/ReservedMemory.hpp"

namespace {

// The largest input is the largest that every reader can expand; anything
// larger is refused before a byte of it is read (the memory here cannot be
// read at all).
TEST(CompressBlock, CompressRefusesInputsNoReaderCanExpand) {
  tests::ReservedMemory memory(std::size_t{1} << 31, PROT_NONE);
  ASSERT_NE(memory.base, MAP_FAILED);
  for (const std::size_t size :
       {static_cast<std::size_t>(lzh::kMaxBlockInput) + 1, std::size_t{0x7FFFFFFF}, std::size_t{1} << 31}) {
    se::TMemoryStream out;
    EXPECT_THROW(sepack::CompressBlock(memory.Span(size), out), se::SEWriteError) << size;
    EXPECT_EQ(out.Size(), 0U);
  }
}

} // namespace
