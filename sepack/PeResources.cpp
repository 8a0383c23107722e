/*
 * Turns the resource section of a PE image into a flat list and builds a new image from such a
 * list. Both entry points start with ReadLayout, whose checks let the later header reads and
 * writes go without bounds checks of their own. Reading then walks the three directory levels with
 * one shared path that is copied out at each leaf. Writing lets TreeWriter lay out the section for
 * the old address, puts it in place of the old bytes, moves any relocations behind it and patches
 * the headers, the checksum last.
 */
#include "sepack/PeResources.hpp"

#include <algorithm>
#include <map>

#include "sepack/FileIO.hpp"
#include "sepack/PeFields.hpp"

namespace sepack::pe {

namespace {

// The top bit of both fields of a directory entry. In the target it marks another directory rather
// than a data entry, in the name field a string rather than a number; when it is set, the other 31
// bits are an offset from the start of the section.
constexpr std::uint32_t kSubdirectory = 0x80000000U;
constexpr std::uint32_t kInitializedData = 0x00000040U;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kSecurityDirectory = 4;
constexpr std::size_t kRelocationDirectory = 5;
// More directory entries than any program carries; bounds the walk through a
// crafted directory whose entries share subdirectories.
constexpr std::size_t kMaxEntries = 16384;

// Rounds up to a multiple of alignment, which must not be 0: AlignUp(0x1234, 0x200) is 0x1400, and
// a multiple stays as it is. The 64-bit sum keeps 32-bit addresses near the top from wrapping to
// 0.
std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct Section {
  std::size_t HeaderAt = 0; // where its header is in the file
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t RawSize = 0;
  std::uint32_t RawAt = 0;
  std::uint32_t Characteristics = 0;
};

// The headers of a PE image, checked.
struct Layout {
  std::size_t Optional = 0;    // the optional header
  std::size_t Directories = 0; // the data directories
  std::uint32_t DirectoryCount = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::vector<Section> Sections;
  std::size_t Resources = 0; // index of the resource section
  bool RelocationsFollow = false;

  [[nodiscard]] std::uint32_t DirectoryRva(std::span<const std::uint8_t> b, std::size_t index) const {
    return index < DirectoryCount ? Get32(b, Directories + 8 * index) : 0;
  }
  [[nodiscard]] std::uint32_t DirectorySize(std::span<const std::uint8_t> b, std::size_t index) const {
    return index < DirectoryCount ? Get32(b, Directories + 8 * index + 4) : 0;
  }
};

class Reader {
public:
  // Keeps a view of the image and a reference to what, so both must outlive the reader.
  Reader(std::span<const std::uint8_t> image, const std::string& what) : b_(image), what_(what) {}

  [[noreturn]] void Refuse(const std::string& problem) const { throw Failure(what_ + ": " + problem); }

  void Need(bool condition, const char* problem) const {
    if (!condition) {
      Refuse(problem);
    }
  }

  Layout ReadLayout() const {
    Layout l;
    Need(b_.size() >= 2 && b_[0] == 'M' && b_[1] == 'Z', "is not a Windows program (no MZ header)");
    Need(b_.size() >= 0x40, "is too short for a Windows program");
    const std::uint32_t pe = Get32(b_, 0x3C);
    // The size check above keeps b_.size() - 24 from wrapping below zero. The 24 bytes are the
    // 4-byte signature and the 20-byte COFF header, so the COFF fields read next are inside the
    // file.
    Need(pe >= 0x40 && pe <= b_.size() - 24 && Get32(b_, pe) == 0x00004550U, "is not a Windows program (no PE header)");
    const std::size_t coff = pe + 4;
    const std::uint16_t sectionCount = Get16(b_, coff + 2);
    Need(Get32(b_, coff + 8) == 0, "carries a COFF symbol table (strip the program first)");
    const std::uint16_t optionalSize = Get16(b_, coff + 16);
    l.Optional = coff + 20;
    Need(optionalSize >= 2 && l.Optional + optionalSize <= b_.size(), "has a truncated PE header");
    const std::uint16_t magic = Get16(b_, l.Optional);
    Need(magic == 0x10B || magic == 0x20B, "has an optional header that is neither PE32 nor PE32+");
    const std::size_t directoriesAt = magic == 0x10B ? 96 : 112;
    Need(optionalSize >= directoriesAt, "has a truncated optional header");
    l.DirectoryCount = Get32(b_, l.Optional + directoriesAt - 4);
    l.Directories = l.Optional + directoriesAt;
    Need(l.DirectoryCount <= 16 && directoriesAt + 8 * l.DirectoryCount <= optionalSize,
         "has more data directories than its optional header holds");
    l.SectionAlignment = Get32(b_, l.Optional + 32);
    l.FileAlignment = Get32(b_, l.Optional + 36);
    const auto powerOfTwo = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    Need(powerOfTwo(l.FileAlignment) && powerOfTwo(l.SectionAlignment) && l.FileAlignment <= 0x10000 &&
             l.SectionAlignment >= l.FileAlignment,
         "has a section or file alignment that is no power of two");
    const std::uint32_t headersSize = Get32(b_, l.Optional + 60);
    const std::size_t table = l.Optional + optionalSize;
    Need(sectionCount > 0 && table + kSectionHeaderSize * sectionCount <= std::min<std::size_t>(headersSize, b_.size()),
         "has a section table outside its headers");
    // Starts at the end of the headers so that the first section with data cannot overlap them.
    std::uint64_t rawEnd = headersSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      Section s;
      s.HeaderAt = table + kSectionHeaderSize * i;
      s.VirtualSize = Get32(b_, s.HeaderAt + 8);
      s.VirtualAddress = Get32(b_, s.HeaderAt + 12);
      s.RawSize = Get32(b_, s.HeaderAt + 16);
      s.RawAt = Get32(b_, s.HeaderAt + 20);
      s.Characteristics = Get32(b_, s.HeaderAt + 36);
      Need(static_cast<std::uint64_t>(s.RawAt) + s.RawSize <= b_.size(), "has a section that runs past its end");
      if (!l.Sections.empty()) {
        const Section& last = l.Sections.back();
        // Sections may not overlap in memory: one at 0x1000 with size 0x1234 and alignment 0x1000
        // ends at 0x2234, so the next may start at 0x3000 at the earliest. This order is what lets
        // the code below take later list entries as lying behind the resources.
        Need(s.VirtualAddress >=
                 AlignUp(static_cast<std::uint64_t>(last.VirtualAddress) + last.VirtualSize, l.SectionAlignment),
             "has sections out of address order");
      }
      if (s.RawSize > 0) {
        Need(s.RawAt >= rawEnd, "has sections out of file order");
        rawEnd = static_cast<std::uint64_t>(s.RawAt) + s.RawSize;
      }
      l.Sections.push_back(s);
    }
    // Bytes appended after the sections would be dropped by WithResources, which copies only up to
    // the resources and then the relocations.
    Need(rawEnd == b_.size(), "has data after its last section");
    Need(l.DirectoryRva(b_, kSecurityDirectory) == 0,
         "is signed; its signature would not survive the change (sign the package instead)");

    const std::uint32_t resources = l.DirectoryRva(b_, kResourceDirectory);
    Need(resources != 0, "has no resource section");
    const auto found = std::find_if(l.Sections.begin(), l.Sections.end(),
                                    [&](const Section& s) { return s.VirtualAddress == resources; });
    // The section is replaced as a whole, so anything stored in front of the resources in it would
    // be lost.
    Need(found != l.Sections.end(), "has resources that do not start a section");
    l.Resources = static_cast<std::size_t>(found - l.Sections.begin());
    const std::size_t after = l.Sections.size() - l.Resources - 1;
    const std::uint32_t relocations = l.DirectoryRva(b_, kRelocationDirectory);
    l.RelocationsFollow = after == 1 && relocations != 0 && relocations == l.Sections.back().VirtualAddress;
    Need(after == 0 || l.RelocationsFollow,
         "has sections after its resources other than the base relocations; cannot grow them");
    // Only the two directories that move may point at or past the resources.
    for (std::uint32_t i = 0; i < l.DirectoryCount; ++i) {
      // An empty directory has address 0 and passes; a real one at or past the resources would go
      // stale, because WithResources rewrites only these two entries.
      if (i != kResourceDirectory && i != kRelocationDirectory && l.DirectoryRva(b_, i) >= resources) {
        Refuse("has data directory " + std::to_string(i) + " behind its resources; cannot move it");
      }
    }
    if (l.RelocationsFollow) {
      CheckRelocations(l);
    }
    return l;
  }

  // The relocation blocks must all name pages before the resources: those
  // do not move.
  void CheckRelocations(const Layout& l) const {
    const Section& s = l.Sections.back();
    // The smaller of the two sizes keeps the walk within the section's file bytes, which
    // ReadLayout has found to lie inside the file.
    const std::uint32_t size = std::min(l.DirectorySize(b_, kRelocationDirectory), s.RawSize);
    for (std::uint32_t at = 0; at + 8 <= size;) {
      const std::uint32_t page = Get32(b_, s.RawAt + at);
      const std::uint32_t blockSize = Get32(b_, s.RawAt + at + 4);
      // At least 8 makes the loop advance on every block, and at most size - at keeps the next
      // step from passing the end.
      Need(blockSize >= 8 && blockSize <= size - at, "has a malformed base relocation block");
      Need(page < l.Sections[l.Resources].VirtualAddress, "has base relocations inside its resources");
      at += blockSize;
    }
  }

  // Where the bytes at rva..rva+size lie in the file.
  std::size_t FileOffset(const Layout& l, std::uint32_t rva, std::uint32_t size) const {
    for (const Section& s : l.Sections) {
      // Only bytes stored in the file count, not the zero fill a larger VirtualSize adds. With a
      // section at 0x5000 stored from 0x2000, rva 0x5040 lies at 0x2040.
      if (rva >= s.VirtualAddress && static_cast<std::uint64_t>(rva) + size <= s.VirtualAddress + s.RawSize) {
        return s.RawAt + (rva - s.VirtualAddress);
      }
    }
    Refuse("has resource data outside its sections");
  }

  // Directory, name and entry offsets are relative to the section, so Walk gets just its bytes;
  // resource data is addressed by rva and looked up over the whole image. The counters are reset
  // because they cover one whole walk, not one directory.
  std::vector<Resource> ReadTree(const Layout& l) {
    const Section& s = l.Sections[l.Resources];
    std::vector<Resource> out;
    Resource path;
    entries_ = 0;
    dataBytes_ = 0;
    Walk(l, b_.subspan(s.RawAt, s.RawSize), 0, 0, path, out);
    return out;
  }

private:
  ResourceName EntryName(std::span<const std::uint8_t> tree, std::uint32_t field) const {
    ResourceName name;
    if ((field & kSubdirectory) == 0) {
      Need(field <= 0xFFFF, "has a resource number above 65535");
      name.Id = static_cast<std::uint16_t>(field);
      return name;
    }
    const std::uint32_t at = field & ~kSubdirectory;
    Need(static_cast<std::uint64_t>(at) + 2 <= tree.size(), "has a resource name outside its section");
    const std::uint16_t length = Get16(tree, at);
    // An empty string is refused because ResourceName uses an empty Text to mean a number. A
    // length of 3 at offset 0x48 needs 2 + 6 bytes, so the section must reach 0x50.
    Need(length > 0 && at + 2 + 2ULL * length <= tree.size(), "has a resource name outside its section");
    for (std::uint16_t i = 0; i < length; ++i) {
      name.Text.push_back(static_cast<char16_t>(Get16(tree, at + 2 + 2 * i)));
    }
    return name;
  }

  // Reads the directory at offset, level 0 (types), 1 (names) or 2
  // (languages, whose entries are the data).
  void Walk(const Layout& l, std::span<const std::uint8_t> tree, std::uint32_t offset, int level, Resource& path,
            std::vector<Resource>& out) {
    Need(static_cast<std::uint64_t>(offset) + 16 <= tree.size(), "has a resource directory outside its section");
    const std::uint32_t count = static_cast<std::uint32_t>(Get16(tree, offset + 12)) + Get16(tree, offset + 14);
    Need(offset + 16 + 8ULL * count <= tree.size(), "has a resource directory outside its section");
    for (std::uint32_t i = 0; i < count; ++i) {
      Need(++entries_ <= kMaxEntries, "has more resource directory entries than any program carries");
      const std::size_t entry = offset + 16 + 8 * i;
      const std::uint32_t nameField = Get32(tree, entry);
      const std::uint32_t target = Get32(tree, entry + 4);
      const bool subdirectory = (target & kSubdirectory) != 0;
      // Tying the kind of entry to the level also ends the recursion: a directory that points back
      // to itself is refused at the third level instead of looping.
      Need(subdirectory == (level < 2), "has a resource directory that is not three levels deep");
      // path is shared by the whole walk: a type set here stays in force for each name and
      // language below it until the next type overwrites it.
      if (level == 0) {
        path.Type = EntryName(tree, nameField);
      } else if (level == 1) {
        path.Name = EntryName(tree, nameField);
      } else {
        Need(nameField <= 0xFFFF, "has a resource language that is not a number");
        path.Language = static_cast<std::uint16_t>(nameField);
      }
      if (subdirectory) {
        Walk(l, tree, target & ~kSubdirectory, level + 1, path, out);
        continue;
      }
      Need(static_cast<std::uint64_t>(target) + 16 <= tree.size(), "has a resource entry outside its section");
      const std::uint32_t rva = Get32(tree, target);
      const std::uint32_t size = Get32(tree, target + 4);
      const std::size_t at = FileOffset(l, rva, size);
      // Resources that share their bytes could add up to far more than
      // the image; real ones never do.
      dataBytes_ += size;
      // Tested before the copy, so the memory used stays bounded: in a 3 MiB image the fourth
      // entry for the same 1 MiB is refused.
      Need(dataBytes_ <= b_.size(), "has resources that add up to more than the whole image");
      path.CodePage = Get32(tree, target + 8);
      path.Data.assign(b_.begin() + static_cast<std::ptrdiff_t>(at),
                       b_.begin() + static_cast<std::ptrdiff_t>(at + size));
      out.push_back(path);
    }
  }

  std::span<const std::uint8_t> b_;
  const std::string& what_;
  std::size_t entries_ = 0;
  std::uint64_t dataBytes_ = 0;
};

// The loader's lookup order: names before numbers, each ascending.
struct NameOrder {
  // Id is ignored once Text is set, so two such names with equal Text are one key even if their
  // Ids differ. Text compares by 16-bit code units, with no case folding.
  bool operator()(const ResourceName& a, const ResourceName& b) const {
    if (a.Text.empty() != b.Text.empty()) {
      return !a.Text.empty();
    }
    return a.Text.empty() ? a.Id < b.Id : a.Text < b.Text;
  }
};

using LanguageMap = std::map<std::uint16_t, const Resource*>;
using NameMap = std::map<ResourceName, LanguageMap, NameOrder>;
using TypeMap = std::map<ResourceName, NameMap, NameOrder>;

// Writes the section: all directories (types, then names, then languages),
// the name strings, the data entries, then the data, each 8-byte aligned.
class TreeWriter {
public:
  // The maps sort the resources and merge equal keys, but hold pointers, so the vector must stay
  // alive and unchanged until Write has returned.
  TreeWriter(const std::vector<Resource>& resources, std::uint32_t rva) : rva_(rva) {
    for (const Resource& r : resources) {
      types_[r.Type][r.Name][r.Language] = &r; // a later one replaces an earlier one
    }
  }

  // Lays out four areas in one buffer and fills them with running offsets. With one numbered type,
  // one resource named by a two-character string and one language, the three directories take 24
  // bytes each, 72 in all; the string takes 6, and 78 rounds up to 80; the data entry follows at
  // 80 and the data at 96. With no resources the result is a lone 16-byte empty directory.
  std::vector<std::uint8_t> Write() {
    // Sizes first: every offset is known before anything is written.
    std::uint32_t directories = Directory(types_.size());
    std::uint32_t strings = 0;
    std::uint32_t leaves = 0;
    for (const auto& [type, names] : types_) {
      directories += Directory(names.size());
      strings += StringSize(type);
      for (const auto& [name, languages] : names) {
        directories += Directory(languages.size());
        strings += StringSize(name);
        leaves += static_cast<std::uint32_t>(languages.size());
      }
    }
    std::uint32_t nextDirectory = 0;
    std::uint32_t nextString = directories;
    std::uint32_t nextEntry = static_cast<std::uint32_t>(AlignUp(nextString + strings, 8));
    std::uint32_t nextData = nextEntry + 16 * leaves;
    // The zero fill also stands for the fields nothing writes later: the first 12 bytes of each
    // directory, the last 4 of each data entry and the padding.
    out_.assign(nextData, 0);

    const auto directoryAt = [&](std::size_t count) {
      const std::uint32_t at = nextDirectory;
      nextDirectory += Directory(count);
      return at;
    };
    // NameField moves nextString on, so each entry must be written exactly once or the strings
    // outgrow the space counted for them.
    const auto entry = [&](std::uint32_t directory, std::size_t index, const ResourceName& name, std::uint32_t target) {
      Put32(out_, directory + 16 + 8 * index, NameField(name, nextString));
      Put32(out_, directory + 16 + 8 * index + 4, target);
    };

    // Breadth first: the root, every type's directory, every name's.
    const std::uint32_t root = directoryAt(types_.size());
    Header(root, types_);
    std::vector<std::uint32_t> typeDirectories;
    std::size_t index = 0;
    for (const auto& [type, names] : types_) {
      typeDirectories.push_back(directoryAt(names.size()));
      entry(root, index++, type, kSubdirectory | typeDirectories.back());
    }
    std::size_t typeIndex = 0;
    for (const auto& [type, names] : types_) {
      const std::uint32_t typeDirectory = typeDirectories[typeIndex++];
      Header(typeDirectory, names);
      index = 0;
      for (const auto& [name, languages] : names) {
        const std::uint32_t nameDirectory = directoryAt(languages.size());
        entry(typeDirectory, index++, name, kSubdirectory | nameDirectory);
        Header(nameDirectory, languages);
        std::size_t languageIndex = 0;
        for (const auto& [language, resource] : languages) {
          Put32(out_, nameDirectory + 16 + 8 * languageIndex, language);
          Put32(out_, nameDirectory + 16 + 8 * languageIndex + 4, nextEntry);
          ++languageIndex;
          // The data entry holds an image address, unlike the section offsets in the directories,
          // hence rva_. out_.size() equals nextData here, so the insert below puts the bytes where
          // this points.
          Put32(out_, nextEntry, rva_ + nextData);
          Put32(out_, nextEntry + 4, static_cast<std::uint32_t>(resource->Data.size()));
          Put32(out_, nextEntry + 8, resource->CodePage);
          nextEntry += 16;
          out_.insert(out_.end(), resource->Data.begin(), resource->Data.end());
          // 5 bytes of data at 96 end at 101 and are padded to 104, where the next resource
          // starts; the size stored above stays 5.
          out_.resize(AlignUp(out_.size(), 8), 0);
          nextData = static_cast<std::uint32_t>(out_.size());
        }
      }
    }
    return std::move(out_);
  }

private:
  static std::uint32_t Directory(std::size_t count) { return static_cast<std::uint32_t>(16 + 8 * count); }
  static std::uint32_t StringSize(const ResourceName& name) {
    return name.Text.empty() ? 0 : static_cast<std::uint32_t>(2 + 2 * name.Text.size());
  }

  template <class Map>
  void Header(std::uint32_t at, const Map& entries) {
    std::uint32_t named = 0;
    // Languages are plain numbers, so their directories have no named entries. In the others
    // NameOrder has put the named ones first, as the two counts imply.
    if constexpr (!std::is_same_v<Map, LanguageMap>) {
      for (const auto& [name, unused] : entries) {
        named += name.Text.empty() ? 0 : 1;
      }
    }
    Put16(out_, at + 12, named);
    Put16(out_, at + 14, static_cast<std::uint32_t>(entries.size()) - named);
  }

  // The entry's name field: the number, or the offset of the string it
  // writes at next.
  std::uint32_t NameField(const ResourceName& name, std::uint32_t& next) {
    if (name.Text.empty()) {
      return name.Id;
    }
    const std::uint32_t at = next;
    Put16(out_, at, static_cast<std::uint32_t>(name.Text.size()));
    for (std::size_t i = 0; i < name.Text.size(); ++i) {
      Put16(out_, at + 2 + 2 * i, name.Text[i]);
    }
    next += StringSize(name);
    return kSubdirectory | at;
  }

  std::uint32_t rva_;
  TypeMap types_;
  std::vector<std::uint8_t> out_;
};

// The PE checksum of image, whose checksum field (at field) counts as 0: the
// 16-bit words summed with end-around carry, plus the length.
std::uint32_t ImageChecksum(std::span<const std::uint8_t> image, std::size_t field) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) {
      continue;
    }
    sum += i + 1 < image.size() ? Get16(image, i) : image[i];
    // The carry goes back in at the bottom: 0xFFFF + 0x0002 is 0x10001, which becomes 0x0002.
    // Folding at each step keeps sum within 16 bits.
    sum = (sum & 0xFFFFU) + (sum >> 16);
  }
  sum = (sum & 0xFFFFU) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

} // namespace

std::vector<Resource> ReadResources(std::span<const std::uint8_t> image, const std::string& what) {
  Reader reader(image, what);
  return reader.ReadTree(reader.ReadLayout());
}

std::vector<std::uint8_t> WithResources(std::span<const std::uint8_t> image, const std::vector<Resource>& resources,
                                        const std::string& what) {
  const Reader reader(image, what);
  const Layout l = reader.ReadLayout();
  const Section& old = l.Sections[l.Resources];
  // The section keeps its address and only its end moves, so this address is right for the data
  // entries and no earlier section needs a change.
  const std::vector<std::uint8_t> tree = TreeWriter(resources, old.VirtualAddress).Write();
  const std::uint64_t rawSize = AlignUp(tree.size(), l.FileAlignment);

  std::vector<std::uint8_t> out(image.begin(), image.begin() + old.RawAt);
  out.insert(out.end(), tree.begin(), tree.end());
  // The file size is padded to FileAlignment while the virtual size and the directory size get the
  // exact tree size: a tree of 0x1234 bytes takes 0x1400 in the file with alignment 0x200.
  out.resize(old.RawAt + rawSize, 0);
  std::uint64_t imageEnd = old.VirtualAddress + tree.size();
  Put32(out, old.HeaderAt + 8, static_cast<std::uint32_t>(tree.size()));
  Put32(out, old.HeaderAt + 16, static_cast<std::uint32_t>(rawSize));
  Put32(out, l.Directories + 8 * kResourceDirectory + 4, static_cast<std::uint32_t>(tree.size()));
  if (l.RelocationsFollow) {
    const Section& relocations = l.Sections.back();
    const std::uint64_t rva = AlignUp(imageEnd, l.SectionAlignment);
    Put32(out, relocations.HeaderAt + 12, static_cast<std::uint32_t>(rva));
    // out.size() is the new file offset only until the relocation bytes are appended, so it is
    // stored first.
    Put32(out, relocations.HeaderAt + 20, static_cast<std::uint32_t>(out.size()));
    Put32(out, l.Directories + 8 * kRelocationDirectory, static_cast<std::uint32_t>(rva));
    const auto from = image.begin() + relocations.RawAt;
    out.insert(out.end(), from, from + relocations.RawSize);
    imageEnd = rva + relocations.VirtualSize;
  }
  // The casts above may have cut large values, but the exception drops out before a caller can see
  // it.
  if (out.size() > 0x7FFFFFFF || imageEnd > 0x7FFFFFFF) {
    reader.Refuse("would grow too large with these resources");
  }
  Put32(out, l.Optional + 56, static_cast<std::uint32_t>(AlignUp(imageEnd, l.SectionAlignment)));
  if ((old.Characteristics & kInitializedData) != 0) {
    const std::uint32_t initialized = Get32(out, l.Optional + 8);
    // Swaps the old file size for the new one in the total: 0x3000 - 0x800 + 0x1400 is 0x3C00.
    Put32(out, l.Optional + 8, static_cast<std::uint32_t>(initialized - old.RawSize + rawSize));
  }
  // Has to come last, since it sums the rest of out, patched headers included.
  Put32(out, l.Optional + 64, ImageChecksum(out, l.Optional + 64));
  return out;
}

} // namespace sepack::pe
