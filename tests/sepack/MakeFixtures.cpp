// Writes the hand-made SE files that the command-line tests feed to
// `sepack list`, `test` and `extract`. Each file is named by the fault it
// must be reported with. Usage: sepack_make_fixtures FOLDER
//
// The files are laid out field by field here rather than with the writer,
// because most of them break the layout on purpose.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lzh/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/PackBlock.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Block(const std::string& text) {
  se::TMemoryStream out;
  sepack::CompressBlock({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
  return Bytes(out.Memory(), out.Memory() + out.Size());
}

void SetSize(Bytes& block, std::int32_t size) { se::PutLE32(block.data() + block.size() - 4, size); }

struct Entry {
  std::string name;
  Bytes block;
  std::int32_t blockSize = -1; // -1: the block's real size
  std::int32_t nameSize = -1;  // -1: the name's real size
};

// A layout with every field that can be overridden.
struct Layout {
  Bytes image = Bytes{'M', 'Z', 0x90, 0x00, 'f', 'a', 'k', 'e', ' ', 's', 't', 'u', 'b'};
  std::vector<Entry> entries;
  std::int32_t count = -1;               // -1: the number of entries
  Bytes slack;                           // bytes between the last entry and P
  std::int32_t payloadSize = 0x7FFFFFFF; // 0x7FFFFFFF: computed
  std::string prompt = "Install the fixture?";
  std::int32_t promptSize = 0x7FFFFFFF; // 0x7FFFFFFF: the prompt's size
  bool signature = true;
  bool checksums = false; // a checksum record before the payload
  int wrongChecksum = -1; // this entry's CRC in the record is off by one bit
  int damageRecord = -1;  // this byte of the record is flipped
};

// The CRC of an entry's name and what its block expands to.
std::uint32_t EntryCrc(const Entry& e) {
  se::TMemoryStream out;
  (void)lzh::CheckBlock(e.block.data(), static_cast<std::int32_t>(e.block.size()), out);
  const se::Crc32 crc;
  return se::EntryChecksum(crc, e.name.data(), e.name.size(), out.Memory(), out.Size());
}

void Put32(Bytes& out, std::int32_t v) {
  std::uint8_t b[4];
  se::PutLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

Bytes Build(const Layout& l) {
  Bytes out = l.image;
  if (l.checksums) {
    std::vector<std::uint32_t> crcs;
    for (const Entry& e : l.entries) {
      crcs.push_back(EntryCrc(e));
    }
    if (l.wrongChecksum >= 0) {
      crcs[static_cast<std::size_t>(l.wrongChecksum)] ^= 1;
    }
    const auto count = static_cast<std::int32_t>(crcs.size());
    Bytes record(static_cast<std::size_t>(se::ChecksumRecordSize(count)));
    se::PutChecksumRecord(record.data(), crcs.data(), count);
    if (l.damageRecord >= 0) {
      record[static_cast<std::size_t>(l.damageRecord)] ^= 0x10;
    }
    out.insert(out.end(), record.begin(), record.end());
  }
  const std::size_t payload = out.size();
  Put32(out, l.count != -1 ? l.count : static_cast<std::int32_t>(l.entries.size()));
  for (const Entry& e : l.entries) {
    Put32(out, e.blockSize == -1 ? static_cast<std::int32_t>(e.block.size()) : e.blockSize);
    Put32(out, e.nameSize == -1 ? static_cast<std::int32_t>(e.name.size()) : e.nameSize);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.block.begin(), e.block.end());
  }
  out.insert(out.end(), l.slack.begin(), l.slack.end());
  Put32(out, l.payloadSize == 0x7FFFFFFF ? static_cast<std::int32_t>(out.size() - payload) : l.payloadSize);
  out.insert(out.end(), l.prompt.begin(), l.prompt.end());
  Put32(out, l.promptSize == 0x7FFFFFFF ? static_cast<std::int32_t>(l.prompt.size()) : l.promptSize);
  if (l.signature) {
    out.insert(out.end(), {0x2E, 0x22, 0x6B, 0x3D});
  }
  return out;
}

Layout Sound() {
  Layout l;
  l.entries.push_back({"setup.exe", Block("MZ pretend installer, pretend installer, pretend installer"), -1, -1});
  l.entries.push_back({"readme.txt", Block("Hello from the fixture.\r\n"), -1, -1});
  l.entries.push_back({"empty.dat", Block(""), -1, -1});
  return l;
}

bool Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, Layout>> files;

  files.emplace_back("sound.se", Sound());
  {
    Layout l = Sound();
    l.prompt.clear();
    files.emplace_back("sound-no-prompt.se", l);
  }
  {
    Layout l = Sound();
    l.prompt = "Line one\r\nLine two\twith a tab";
    files.emplace_back("sound-two-line-prompt.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"caf\xE9 \xABmenu\xBB.txt", Block("ANSI name"), -1, -1});
    files.emplace_back("sound-ansi-name.se", l);
  }
  // Entry damage: the file reads, an entry's block is not one the encoder made.
  {
    Layout l = Sound();
    SetSize(l.entries[1].block, 100000);
    files.emplace_back("size-field-too-large.se", l);
  }
  {
    Layout l = Sound();
    SetSize(l.entries[1].block, -1);
    files.emplace_back("size-field-negative.se", l);
  }
  {
    Layout l = Sound();
    Bytes& b = l.entries[1].block;
    b.insert(b.end() - 4, 0x00);
    files.emplace_back("bitstream-byte-extra.se", l);
  }
  {
    Layout l = Sound();
    Bytes& b = l.entries[0].block;
    SetSize(b, se::GetLE32(b.data() + b.size() - 4) + 1);
    files.emplace_back("size-field-one-more.se", l);
  }
  {
    Layout l = Sound();
    l.entries[2].block = Bytes{0xE6, 0x80, 0x00, 0x00, 0x00, 0x00}; // one literal 'A', size 0
    files.emplace_back("empty-block-not-canonical.se", l);
  }
  {
    Layout l = Sound();
    l.entries[1].block = Bytes{0x00, 0x00, 0x00};
    files.emplace_back("block-under-5-bytes.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"CON", Block("device"), -1, -1});
    files.emplace_back("name-reserved-device.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"README.TXT", Block("again"), -1, -1});
    files.emplace_back("name-twice.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({std::string("a\0b", 3), Block("zero"), -1, -1});
    files.emplace_back("name-zero-byte.se", l);
  }
  {
    Layout l = Sound();
    l.entries.erase(l.entries.begin());
    files.emplace_back("no-setup.se", l);
  }
  // Layout faults that the file still reads with.
  {
    Layout l = Sound();
    l.slack = Bytes{1, 2, 3};
    files.emplace_back("slack-before-payload-size.se", l);
  }
  {
    Layout l = Sound();
    l.prompt.clear();
    l.promptSize = -7;
    files.emplace_back("prompt-size-negative.se", l);
  }
  {
    Layout l = Sound();
    l.entries.back().blockSize = 0x10000; // runs past the end of the file
    files.emplace_back("block-past-end.se", l);
  }
  {
    Layout l = Sound();
    l.count = 0;
    files.emplace_back("entry-count-zero-with-entries.se", l);
  }
  {
    Layout l = Sound();
    l.count = -3;
    files.emplace_back("entry-count-negative.se", l);
  }
  // Per-entry checksums before the payload.
  {
    Layout l = Sound();
    l.checksums = true;
    files.emplace_back("sound-checksums.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.wrongChecksum = 1;
    files.emplace_back("checksum-mismatch.se", l);
  }
  // Files the launcher refuses before it shows anything.
  {
    Layout l = Sound();
    l.checksums = true;
    l.damageRecord = 6;
    files.emplace_back("checksum-record-damaged.se", l);
  }
  {
    Layout l = Sound();
    l.signature = false;
    files.emplace_back("no-signature.se", l);
  }
  {
    Layout l = Sound();
    l.promptSize = 0x40000000;
    files.emplace_back("prompt-outside.se", l);
  }
  {
    Layout l = Sound();
    l.payloadSize = 0x40000000;
    files.emplace_back("payload-outside.se", l);
  }
  {
    Layout l = Sound();
    l.count = 5;
    files.emplace_back("entry-count-too-large.se", l);
  }
  {
    Layout l = Sound();
    l.entries[1].nameSize = 0;
    files.emplace_back("name-size-zero.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"../evil.txt", Block("escape"), -1, -1});
    files.emplace_back("name-parent-folder.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"sub/evil.txt", Block("escape"), -1, -1});
    files.emplace_back("name-with-folder.se", l);
  }
  {
    Layout l = Sound();
    l.entries.push_back({"C:evil.txt", Block("escape"), -1, -1});
    files.emplace_back("name-with-drive.se", l);
  }
  {
    Layout l;
    l.image = Bytes{'x'};
    files.emplace_back("smallest.se", l); // 16 bytes after the image, no entries
  }
  for (const auto& [name, layout] : files) {
    if (!Write(dir, name, Build(layout))) {
      return 1;
    }
  }
  return Write(dir, "tiny.se", Bytes{0x2E, 0x22, 0x6B}) ? 0 : 1;
}
