// Any file as a launcher stub whose resources create replaces, and as an
// icon file: each is refused with a Failure or read within its bytes; a stub
// that is read is rebuilt, and the rebuilt image reads back to the same
// resources.
#include <map>
#include <tuple>

#include "fuzz/fuzz_check.hpp"
#include "sepack/FileIO.hpp"
#include "sepack/PeResources.hpp"
#include "sepack/WindowsResources.hpp"

namespace {

using Key = std::tuple<std::uint16_t, std::u16string, std::uint16_t, std::u16string, std::uint16_t>;
using Contents = std::map<Key, std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// The resources by type, name and language; a later one replaces an earlier
// one, as in the writer.
Contents ByKey(const std::vector<sepack::pe::Resource>& resources) {
  Contents contents;
  for (const sepack::pe::Resource& r : resources) {
    contents[{r.Type.Id, r.Type.Text, r.Name.Id, r.Name.Text, r.Language}] = {r.CodePage, r.Data};
  }
  return contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  try {
    (void)sepack::IconResources(input, "icon");
  } catch (const sepack::Failure&) {
  }
  std::vector<sepack::pe::Resource> resources;
  try {
    resources = sepack::pe::ReadResources(input, "stub");
  } catch (const sepack::Failure&) {
    return 0;
  }
  // A rebuilt image is always one the reader takes, with the same contents.
  const std::vector<std::uint8_t> rebuilt = sepack::pe::WithResources(input, resources, "stub");
  const std::vector<sepack::pe::Resource> again = sepack::pe::ReadResources(rebuilt, "rebuilt");
  FUZZ_CHECK(ByKey(again) == ByKey(resources), "the rebuilt image holds the same resources");
  return 0;
}
