// A UART0 behind the fake chip for the serial console's host tests: received
// bytes wait in U0RBR/U0LSR, and every software request on the UART channel
// drains the transmit ring at once, as if the interrupt handler ran with an
// infinitely fast line. A test can stop the draining to model a transmitter
// that makes no progress (IRQ masked, line stalled).
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "serial/Serial.h"
#include "serial/cmd.h"

namespace serialtest {

class UartModel {
 public:
  // How many characters each software request may take out of the ring;
  // unlimited unless a test says otherwise.
  std::optional<unsigned> drainPerRequest;
  std::string sent;
  std::deque<uint8_t> received;
  unsigned softRequests = 0;

  UartModel() {
    fake::chip().reset();
    for (auto& b : V24puffer) b = 0;
    v24sin = 0;
    v24sout = 0;
    for (char& c : Kommandozeile) c = 0;
    kzi = 0;
    Cpt = nullptr;
    cmd::held = {};
    fake::chip().onRead(lpc::U0LSR, [this](uint32_t, unsigned) -> std::optional<uint32_t> {
      return lpc::U0LSR_THRE | (received.empty() ? 0u : lpc::U0LSR_RDR);
    });
    fake::chip().onRead(lpc::U0RBR, [this](uint32_t, unsigned) -> std::optional<uint32_t> {
      if (received.empty()) return 0u;
      uint8_t c = received.front();
      received.pop_front();
      return c;
    });
    fake::chip().onWrite(lpc::VICSoftInt, [this](uint32_t, uint32_t value, unsigned) {
      if (value & (1u << lpc::VIC_CH_UART0)) {
        ++softRequests;
        drain(drainPerRequest.value_or(serial::RingSize));
      }
      return true;
    });
  }

  // The consumer side of the ring: what Uart0TxService does, one character at a time.
  void drain(unsigned max) {
    for (unsigned n = 0; n < max && v24sin != v24sout; ++n) {
      sent.push_back(static_cast<char>(V24puffer[v24sout]));
      v24sout = (v24sout + 1) % serial::RingSize;
    }
  }

  void type(std::string_view text) {
    for (char c : text) received.push_back(static_cast<uint8_t>(c));
  }

  // Everything sent so far, and forget it.
  std::string take() {
    std::string out;
    out.swap(sent);
    return out;
  }
};

}  // namespace serialtest
