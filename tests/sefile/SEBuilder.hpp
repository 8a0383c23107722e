#pragma once
// Builds small SE files in memory for tests: an image, a payload and a
// trailer laid out like a packager lays them out, with every field open to
// being overridden so that broken files can be made on purpose.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lzh/codec/lzh_U1.hpp"
#include "rtl/MemoryStream.hpp"
#include "sefile/SEFile.hpp"

namespace setest {

inline std::string LE32(std::int32_t v) {
  std::string s(4, '\0');
  se::PutLE32(reinterpret_cast<std::uint8_t*>(s.data()), v);
  return s;
}

// The LZH block the encoder makes of data.
inline std::string Block(const std::string& data) {
  se::TMemoryStream out;
  lzh::TCustom_lzh codec;
  codec.FInBuf = reinterpret_cast<const std::uint8_t*>(data.data());
  codec.FInSize = static_cast<std::int32_t>(data.size());
  codec.FOutStream = &out;
  if (!codec.Compress()) {
    throw std::runtime_error("Compress failed");
  }
  return std::string(reinterpret_cast<const char*>(out.Memory()), out.Size());
}

struct Entry {
  std::string name;
  std::string block;                     // the stored LZH block
  std::optional<std::int32_t> blockSize; // C as stored, when not block.size()
  std::optional<std::int32_t> nameSize;  // K as stored, when not name.size()
};

struct SE {
  std::string image = std::string("MZ-image");
  std::vector<Entry> entries;
  std::string prompt;
  std::optional<std::int32_t> entryCount;  // N, when not entries.size()
  std::optional<std::int32_t> payloadSize; // P, when not the true size
  std::optional<std::int32_t> promptSize;  // L, when not prompt.size()
  // A checksum record between the image and the payload, as sepack create
  // writes it: one CRC per entry over its name and what its block expands
  // to, and (version 2) the CRC of the trailer.
  bool checksums = false;
  std::int32_t checksumVersion = se::kChecksumVersion;

  // The CRC of each entry's name and expanded bytes.
  [[nodiscard]] std::vector<std::uint32_t> EntryChecksums() const {
    const se::Crc32 crc;
    std::vector<std::uint32_t> crcs;
    for (const Entry& e : entries) {
      se::TMemoryStream out;
      lzh::TCustom_lzh codec;
      codec.FInBuf = reinterpret_cast<const std::uint8_t*>(e.block.data());
      codec.FInSize = static_cast<std::int32_t>(e.block.size());
      codec.FOutStream = &out;
      (void)codec.Decompress();
      crcs.push_back(se::EntryChecksum(crc, e.name.data(), e.name.size(), out.Memory(), out.Size()));
    }
    return crcs;
  }

  // The record for crcs, laid out by the one writer of its layout.
  [[nodiscard]] static std::string ChecksumRecord(const std::vector<std::uint32_t>& crcs, std::uint32_t trailerCrc = 0,
                                                  std::int32_t version = se::kChecksumVersion) {
    const auto count = static_cast<std::int32_t>(crcs.size());
    std::string record(static_cast<std::size_t>(se::ChecksumRecordSize(count, version)), '\0');
    se::PutChecksumRecord(reinterpret_cast<std::uint8_t*>(record.data()), crcs.data(), count, trailerCrc, version);
    return record;
  }

  // The trailer CRC of the record, stated here apart from the reader and the
  // writer: everything from P to the end.
  [[nodiscard]] std::uint32_t TrailerChecksum() const {
    const std::string bytes = Bytes(false);
    const std::string trailer = bytes.substr(bytes.size() - (12 + prompt.size()));
    return se::Crc32().Update(0, trailer.data(), trailer.size());
  }

  [[nodiscard]] std::string Bytes(bool withChecksums = true) const {
    std::string payload = LE32(entryCount.value_or(static_cast<std::int32_t>(entries.size())));
    for (const Entry& e : entries) {
      payload += LE32(e.blockSize.value_or(static_cast<std::int32_t>(e.block.size())));
      payload += LE32(e.nameSize.value_or(static_cast<std::int32_t>(e.name.size())));
      payload += e.name;
      payload += e.block;
    }
    std::string out = image +
                      (checksums && withChecksums ? ChecksumRecord(EntryChecksums(), TrailerChecksum(), checksumVersion)
                                                  : std::string()) +
                      payload;
    out += LE32(payloadSize.value_or(static_cast<std::int32_t>(payload.size())));
    out += prompt;
    out += LE32(promptSize.value_or(static_cast<std::int32_t>(prompt.size())));
    out += "\x2E\x22\x6B\x3D";
    return out;
  }
};

// A reader over bytes in memory that fails the test run if anything reads
// outside them, and remembers the furthest byte read.
class MemoryReader final : public se::PositionedReader {
public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int32_t ReadAt(std::int64_t pos, void* buffer, std::int32_t count) override {
    if (pos < 0 || count < 0) {
      throw std::logic_error("read at a negative position or count");
    }
    ++reads;
    const auto size = static_cast<std::int64_t>(bytes_.size());
    if (pos >= size) {
      return 0;
    }
    const std::int64_t n = std::min<std::int64_t>(count, size - pos);
    std::memcpy(buffer, bytes_.data() + pos, static_cast<std::size_t>(n));
    furthest = std::max(furthest, pos + n);
    return static_cast<std::int32_t>(n);
  }
  std::int64_t furthest = 0;
  int reads = 0;

private:
  std::string bytes_;
};

// A PE image whose security directory names a certificate table appended
// after the SE data, with the zero padding signing tools add.
// planted: bytes added inside the table, behind the signer's blob, with the
// table's size grown to cover them (the size is not hashed).
inline std::string Signed(const std::string& seData, int padding, std::uint16_t magic = 0x10B,
                          std::int64_t tableSizeDelta = 0, char padByte = 0, const std::string& planted = "") {
  std::string pe(512, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe.replace(0x3C, 4, LE32(0x80));
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x84;
  const std::uint16_t optionalSize = magic == 0x10B ? 224 : 240;
  pe[coff + 16] = static_cast<char>(optionalSize & 0xFF);
  pe[coff + 17] = static_cast<char>(optionalSize >> 8);
  const std::size_t opt = coff + 20;
  pe[opt] = static_cast<char>(magic & 0xFF);
  pe[opt + 1] = static_cast<char>(magic >> 8);
  const std::size_t count = opt + (magic == 0x10B ? 92 : 108);
  pe.replace(count, 4, LE32(16));
  std::string file = seData;
  file.replace(0, pe.size(), pe);
  file += std::string(static_cast<std::size_t>(padding), padByte);
  const std::string table = LE32(24) + std::string("\x00\x02\x02\x00", 4) + std::string(16, 'C') + planted;
  const auto start = static_cast<std::int32_t>(file.size());
  file.replace(count + 4 + 4 * 8, 8, LE32(start) + LE32(static_cast<std::int32_t>(table.size() + tableSizeDelta)));
  return file + table;
}

} // namespace setest
