// lzhblock IN OUT: writes the LZH block that the encoder makes of file IN.
// The end-to-end tests build their SE files with it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lzh/codec/lzh_U1.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: lzhblock IN OUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  se::TMemoryStream block;
  lzh::TCustom_lzh codec;
  codec.FInBuf = reinterpret_cast<const std::uint8_t*>(data.data());
  codec.FInSize = static_cast<std::int32_t>(data.size());
  codec.FOutStream = &block;
  if (!in.good() && !in.eof()) {
    std::fputs("lzhblock: cannot read input\n", stderr);
    return 1;
  }
  if (!codec.Compress()) {
    std::fputs("lzhblock: Compress failed\n", stderr);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(block.Memory()), static_cast<std::streamsize>(block.Size()));
  return out.good() ? 0 : 1;
}
