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

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"
#include "sepack/CompressBlock.hpp"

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
  std::int32_t checksumVersion = se::kChecksumVersion;
  int wrongChecksum = -1; // this entry's CRC in the record is off by one bit
  int damageRecord = -1;  // this byte of the record is flipped
  // The image holds a launcher's record mark; carrying this record version
  // (0: the mark as a launcher is built, not set).
  bool marked = false;
  std::uint16_t markCarries = se::kChecksumVersion;
  std::string promptAfter;           // the prompt swapped for this once the record is made
  std::int32_t payloadSizeAfter = 0; // added to P once the record is made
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
  if (l.marked) {
    se::RecordMarkBytes mark = se::BuiltRecordMark();
    mark.Bytes[14] = static_cast<std::uint8_t>(l.markCarries);
    mark.Bytes[15] = static_cast<std::uint8_t>(l.markCarries >> 8);
    out.insert(out.end(), mark.Bytes, mark.Bytes + sizeof mark.Bytes);
  }
  // The payload and the trailer; the record's trailer CRC covers everything
  // from P on.
  Bytes tail;
  Put32(tail, l.count != -1 ? l.count : static_cast<std::int32_t>(l.entries.size()));
  for (const Entry& e : l.entries) {
    Put32(tail, e.blockSize == -1 ? static_cast<std::int32_t>(e.block.size()) : e.blockSize);
    Put32(tail, e.nameSize == -1 ? static_cast<std::int32_t>(e.name.size()) : e.nameSize);
    tail.insert(tail.end(), e.name.begin(), e.name.end());
    tail.insert(tail.end(), e.block.begin(), e.block.end());
  }
  tail.insert(tail.end(), l.slack.begin(), l.slack.end());
  const std::size_t trailer = tail.size();
  Put32(tail, l.payloadSize == 0x7FFFFFFF ? static_cast<std::int32_t>(tail.size()) : l.payloadSize);
  tail.insert(tail.end(), l.prompt.begin(), l.prompt.end());
  Put32(tail, l.promptSize == 0x7FFFFFFF ? static_cast<std::int32_t>(l.prompt.size()) : l.promptSize);
  if (l.signature) {
    tail.insert(tail.end(), {0x2E, 0x22, 0x6B, 0x3D});
  }
  if (l.checksums) {
    std::vector<std::uint32_t> crcs;
    for (const Entry& e : l.entries) {
      crcs.push_back(EntryCrc(e));
    }
    if (l.wrongChecksum >= 0) {
      crcs[static_cast<std::size_t>(l.wrongChecksum)] ^= 1;
    }
    const auto count = static_cast<std::int32_t>(crcs.size());
    Bytes record(static_cast<std::size_t>(se::ChecksumRecordSize(count, l.checksumVersion)));
    se::PutChecksumRecord(record.data(), crcs.data(), count,
                          se::Crc32().Update(0, tail.data() + trailer, tail.size() - trailer), l.checksumVersion);
    if (l.damageRecord >= 0) {
      record[static_cast<std::size_t>(l.damageRecord)] ^= 0x10;
    }
    out.insert(out.end(), record.begin(), record.end());
  }
  if (!l.promptAfter.empty()) {
    // Same length, so every position stays: only the CRC can tell.
    std::copy(l.promptAfter.begin(), l.promptAfter.end(), tail.begin() + static_cast<std::ptrdiff_t>(trailer + 4));
  }
  se::PutLE32(tail.data() + trailer, se::GetLE32(tail.data() + trailer) + l.payloadSizeAfter);
  out.insert(out.end(), tail.begin(), tail.end());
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
    // An empty entry as an encoder whose ring held 'A' codes it: one literal
    // 'A', size 0. Sound, though ours writes the literal 0.
    l.entries[2].block = Bytes{0xE6, 0x80, 0x00, 0x00, 0x00, 0x00};
    files.emplace_back("empty-block-other-literal.se", l);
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
  {
    Layout l = Sound();
    l.checksums = true;
    l.checksumVersion = 1;
    files.emplace_back("checksums-version-1.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.marked = true;
    files.emplace_back("marked-checksums.se", l);
  }
  {
    Layout l = Sound();
    l.marked = true;
    l.markCarries = 0;
    files.emplace_back("mark-not-set.se", l);
  }
  // Files the launcher refuses before it shows anything.
  {
    Layout l = Sound();
    l.marked = true;
    files.emplace_back("marked-record-missing.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.marked = true;
    l.damageRecord = static_cast<int>(se::ChecksumRecordSize(3)) - 3; // a bit of the magic
    files.emplace_back("marked-record-magic-flipped.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.marked = true;
    l.promptAfter = "Install the FIXTURE?";
    files.emplace_back("marked-prompt-changed.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.promptAfter = "Install the FIXTURE?";
    files.emplace_back("prompt-changed.se", l);
  }
  {
    Layout l = Sound();
    l.checksums = true;
    l.marked = true;
    l.checksumVersion = 1;
    files.emplace_back("marked-record-older-version.se", l);
  }
  {
    // P larger by the mark, the record and 4: the payload seems to start in
    // the image, on four zero bytes, so an unchecked reader sees 0 entries.
    Layout l = Sound();
    l.image = Bytes{'M', 'Z', 0x90, 0x00, 0x00, 0x00, 0x00, 0x00};
    l.marked = true;
    l.checksums = true;
    l.payloadSizeAfter = se::kRecordMarkSize + static_cast<std::int32_t>(se::ChecksumRecordSize(3)) + 4;
    files.emplace_back("marked-payload-start-moved.se", l);
  }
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
