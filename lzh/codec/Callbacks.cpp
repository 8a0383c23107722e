// The callback sources and sinks that drive the engine one byte per call.
#include "lzh/codec/Callbacks.hpp"

#include "lzh/decode/BitInput.hpp"
#include "lzh/decode/Decoder.hpp"
#include "lzh/encode/Encoder.hpp"

namespace lzh {

namespace {

struct CallbackSource {
  TBlockProc proc;
  bool operator()(std::uint8_t& byte) const { // decoder: only Actual == 1 counts
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
    return actual == 1;
  }
};

// The encoder's: any Actual but 0 takes the byte.
struct CallbackInput {
  TBlockProc proc;
  std::int64_t taken = 0;
  bool Fetch(std::uint8_t& byte) {
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
    taken += actual != 0 ? 1 : 0;
    return actual != 0;
  }
  [[nodiscard]] std::int64_t Read() const noexcept { return taken; }
};

struct CallbackSink {
  static constexpr bool kHistory = false;
  TBlockProc proc;
  void Room(unsigned /*count*/) const noexcept {}
  void Put(std::uint8_t byte) const {
    std::uint16_t actual = 0;
    proc(&byte, 1, actual);
  }
};

} // namespace

Status UnpackWithCallbacks(Workspace& ws, std::int32_t size, TBlockProc source, TBlockProc sink) {
  CallbackSource in{source};
  CallbackSink out{sink};
  decode::LazyBitReader<CallbackSource> bits(in);
  return decode::Unpack(ws, size, bits, out);
}

Status PackWithCallbacks(Workspace& ws, TBlockProc source, TBlockProc sink) {
  CallbackInput in{source};
  CallbackSink out{sink};
  return encode::Pack(ws, in, out).status;
}

} // namespace lzh
