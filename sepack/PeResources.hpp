#pragma once
// Reading and replacing the resources of a Windows program image (PE32 and
// PE32+), for the launcher copy that starts every package.
//
// The writer rebuilds the whole resource section from a list of resources
// and puts it where the old one was. That is only sound when nothing else
// lives behind it, so it accepts the two layouts linkers produce: the
// resources last, or the resources followed by the base relocations alone
// (those are moved up behind the grown section; their contents name pages
// of other sections and stay as they are). Anything else, and any header
// that does not add up, is refused with a message; nothing is guessed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sepack::pe {

// Resource types used here.
inline constexpr std::uint16_t kIconType = 3;
inline constexpr std::uint16_t kGroupIconType = 14;
inline constexpr std::uint16_t kVersionType = 16;
inline constexpr std::uint16_t kManifestType = 24;

// A resource type or name: a number, or (when Text is not empty) a string.
struct ResourceName {
  std::uint16_t Id = 0;
  std::u16string Text;
  friend bool operator==(const ResourceName&, const ResourceName&) = default;
};

struct Resource {
  ResourceName Type;
  ResourceName Name;
  std::uint16_t Language = 0;
  std::uint32_t CodePage = 0;
  std::vector<std::uint8_t> Data;
};

// The resources of image, in directory order. Raises Failure "what: ..."
// when image is not a PE image whose resources this writer can replace.
[[nodiscard]] std::vector<Resource> ReadResources(std::span<const std::uint8_t> image, const std::string& what);

// image with its resource section rebuilt from resources (ordered as the
// loader looks them up: named before numbered, each in ascending order).
// The headers follow (section sizes, SizeOfImage, SizeOfInitializedData,
// the resource and relocation directories) and the checksum is that of the
// new image, as the linker computes it for the launcher (signing computes
// it again over the whole package).
[[nodiscard]] std::vector<std::uint8_t> WithResources(std::span<const std::uint8_t> image,
                                                      const std::vector<Resource>& resources, const std::string& what);

} // namespace sepack::pe
