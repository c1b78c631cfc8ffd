// The GDB packet framer on arbitrary bytes from a debugger: no packet longer
// than the stub takes gets through, the packets found do not depend on how
// the bytes are split into reads, every packet found frames back to itself,
// and a whole packet after any bytes at all still gets through.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "debug/GdbProtocol.h"

namespace {

using namespace dorbo::sim::debug::gdb;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

bool same(const std::vector<Incoming>& a, const std::vector<Incoming>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].payload != b[i].payload) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the read size (1 to 256 bytes); the rest is the wire.
  const size_t chunk = size_t{data[0]} + 1;
  const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::vector<Incoming> whole = Framer().feed(wire);
  Framer split;
  std::vector<Incoming> pieces;
  for (size_t at = 0; at < wire.size(); at += chunk) {
    for (auto& in : split.feed(wire.substr(at, chunk))) pieces.push_back(std::move(in));
  }
  check(same(whole, pieces), "the packets depend on how the bytes were read");

  // Whatever state the bytes left the framer in, the next '$' starts afresh.
  const std::vector<Incoming> after = split.feed(frame("g"));
  check(!after.empty() && after.back().kind == Incoming::Kind::Packet && after.back().payload == "g",
        "bytes before a whole packet swallowed it");

  for (const Incoming& in : whole) {
    if (in.kind != Incoming::Kind::Packet) continue;
    check(in.payload.size() <= kPacketSize, "a packet longer than the stub takes");
    const std::string framed = frame(in.payload);
    const std::vector<Incoming> back = Framer().feed(framed);
    if (framed.size() - 4 > kPacketSize) {  // "$" and "#xx": escaping may lengthen it past the limit
      check(back.size() == 1 && back[0].kind == Incoming::Kind::TooLong, "an overlong frame got through");
    } else {
      check(back.size() == 1 && back[0].kind == Incoming::Kind::Packet && back[0].payload == in.payload,
            "a packet does not frame back to itself");
    }
  }
  return 0;
}
