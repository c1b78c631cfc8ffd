/*
 * Drives the simulated converter through its registers and checks results, flags and timing
 * against a clock that moves only when a test advances it. SetUp starts the clocks and sets the
 * input levels; a test then writes ADCR, usually notes the time as t0 and advances by whole
 * conversion times. Reading a channel's result register clears its DONE flag, so the order of
 * reads is part of what is tested.
 */
#include "chip/Adc.h"

#include <gtest/gtest.h>

#include "ChipFixture.h"

namespace dorbo::sim {
namespace {

using testing::ChipFixture;
using testing::kPclk;

// The firmware's setting: all eight inputs, divider 4 (3 MHz), burst,
// 11 clocks, powered up.
constexpr uint32_t kFirmwareAdcr = 0x002104FF;
// The divider field holds 4 but divides by 5: 15 MHz / 5 = 3 MHz, so a conversion takes 55
// peripheral clock cycles, about 3.67 us.
constexpr uint64_t kCyclesPerConversion = 11 * 5;

class AdcTest : public ::testing::Test, public ChipFixture {
 protected:
  void SetUp() override {
    startClocks();
    // A different level per input, 1 to 701, lets a result tell which input it came from.
    for (unsigned ch = 0; ch < Adc::kChannels; ++ch) adc.setInput(ch, static_cast<uint16_t>(100 * ch + 1));
  }
  uint32_t addr(unsigned ch) { return adc.read(Adc::kAddr0 + 4 * ch, 4); }
  static uint32_t result(uint32_t reg) { return (reg & Adc::kResultMask) >> Adc::kResultShift; }
  // Converts the total cycle count once, so the rounding of a single conversion time is not
  // multiplied by n.
  Time conversions(uint64_t n) const { return timeOfCycle(n * kCyclesPerConversion, kPclk); }

  Adc adc{clock, trace, sysctl};
};

TEST_F(AdcTest, BurstResultsAppearChannelByChannel) {
  adc.write(Adc::kAdcr, kFirmwareAdcr, 4);
  const Time t0 = clock.now();
  EXPECT_EQ(adc.conversionTime(), timeOfCycle(kCyclesPerConversion, kPclk));
  clock.advanceTo(t0 + conversions(3) - 1);
  EXPECT_EQ(adc.read(Adc::kAdstat, 4) & 0xFF, 0x03u) << "inputs 0 and 1 done, 2 converting";
  clock.advanceTo(t0 + conversions(3));
  EXPECT_EQ(adc.read(Adc::kAdstat, 4) & 0xFF, 0x07u);
  EXPECT_EQ(result(addr(2)), 201u);
  const uint32_t global = adc.read(Adc::kAdgdr, 4);
  EXPECT_EQ((global >> Adc::kChnShift) & 7, 2u) << "the latest conversion";
  EXPECT_EQ(result(global), 201u);
  for (unsigned ch = 0; ch < Adc::kChannels; ++ch) {
    clock.advanceTo(t0 + conversions(8));
    EXPECT_EQ(result(addr(ch)), 100 * ch + 1) << ch;
  }
}

TEST_F(AdcTest, DoneAndOverrunFlags) {
  adc.write(Adc::kAdcr, kFirmwareAdcr, 4);
  const Time t0 = clock.now();
  clock.advanceTo(t0 + conversions(8));
  uint32_t reg = addr(5);
  EXPECT_TRUE(reg & Adc::kDone);
  EXPECT_FALSE(reg & Adc::kOverrun) << "read after one result";
  reg = addr(5);
  EXPECT_FALSE(reg & Adc::kDone) << "reading clears DONE";
  clock.advanceTo(t0 + conversions(16));
  EXPECT_EQ(addr(5) & (Adc::kDone | Adc::kOverrun), Adc::kDone);
  // Input 5 finishes conversions 6, 14, 22 and 30. The last two both fall after the previous read,
  // hence the overrun.
  clock.advanceTo(t0 + conversions(32));
  EXPECT_EQ(addr(5) & (Adc::kDone | Adc::kOverrun), Adc::kDone | Adc::kOverrun) << "two results, no read";
  clock.advanceTo(t0 + conversions(33));
  EXPECT_TRUE(adc.read(Adc::kAdstat, 4) & (1u << (Adc::kStatOverrunShift + 0)));
}

TEST_F(AdcTest, NewLevelsShowInConversionsThatEndLater) {
  adc.write(Adc::kAdcr, kFirmwareAdcr, 4);
  const Time t0 = clock.now();
  clock.advanceTo(t0 + conversions(8));
  adc.setInput(5, 1023);
  EXPECT_EQ(result(addr(5)), 501u);
  // Input 5 is next converted as number 14 of the run, so the level set after number 8 must stay
  // invisible until exactly then.
  clock.advanceTo(t0 + conversions(14) - 1);
  EXPECT_EQ(result(addr(5)), 501u);
  clock.advanceTo(t0 + conversions(14));
  EXPECT_EQ(result(addr(5)), 1023u);
  adc.setInput(5, 5000);
  clock.advanceTo(t0 + conversions(22));
  EXPECT_EQ(result(addr(5)), 1023u) << "clipped to 10 bits";
}

TEST_F(AdcTest, ALongIdleStretchIsComputedAtRead) {
  adc.write(Adc::kAdcr, kFirmwareAdcr, 4);
  advance(kPsPerSecond * 3600);
  EXPECT_EQ(result(addr(7)), 701u);
  EXPECT_TRUE(adc.read(Adc::kAdgdr, 4) & Adc::kOverrun);
}

TEST_F(AdcTest, SettingsThatConvertNothingOrDifferently) {
  // Input 3 is at 301. The software start selects inputs 2 and 3 (0x0C) but converts only 2, so
  // result3 stays 0. With 3 bits only the top of the 10-bit value remains: 301 & 0x380 = 256.
  struct Case {
    const char* what;
    uint32_t adcr;
    uint32_t doneAfter20;  // ADSTAT DONE bits after 20 conversion times of the firmware setting
    uint32_t result3;
  } const cases[] = {
      {"powered down", kFirmwareAdcr & ~Adc::kPdn, 0x00, 0},
      {"nothing selected", kFirmwareAdcr & ~Adc::kSelMask, 0x00, 0},
      {"burst of inputs 3 and 6", (kFirmwareAdcr & ~Adc::kSelMask) | 0x48, 0x48, 301},
      {"software start, lowest selected input only",
       (kFirmwareAdcr & ~(Adc::kBurst | Adc::kSelMask)) | 0x0C | Adc::kStartNow, 0x04, 0},
      {"burst with a START value does not run", kFirmwareAdcr | Adc::kStartNow, 0x00, 0},
      {"4 clocks, 3 bits", kFirmwareAdcr | Adc::kClksMask, 0xFF, 256},
  };
  for (const auto& c : cases) {
    adc.reset();
    adc.write(Adc::kAdcr, c.adcr, 4);
    advance(conversions(20));
    // ADSTAT is read before the result register, because addr(3) would clear the DONE flag of
    // input 3.
    EXPECT_EQ(adc.read(Adc::kAdstat, 4) & 0xFF, c.doneAfter20) << c.what;
    EXPECT_EQ(result(addr(3)), c.result3) << c.what;
  }
}

TEST_F(AdcTest, PeripheralClockChangeKeepsTheBurstGoing) {
  adc.write(Adc::kAdcr, kFirmwareAdcr, 4);
  const Time t0 = clock.now();
  clock.advanceTo(t0 + conversions(8));
  // Clears DONE of input 0, so the flag checked at the end must come from a conversion after the
  // clock change.
  addr(0);
  sysctl.write(SystemControl::kVpbDiv, 1, 4);  // 30 MHz: twice as fast
  EXPECT_EQ(adc.conversionTime(), timeOfCycle(kCyclesPerConversion, 2 * kPclk));
  clock.advanceTo(t0 + conversions(8) + adc.conversionTime());
  EXPECT_TRUE(addr(0) & Adc::kDone) << "the run restarts at input 0";
}

TEST_F(AdcTest, UnmodelledRegistersAreReported) {
  adc.read(Adc::kAdinten, 4);
  adc.write(Adc::kAdgdr, 0, 4);
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented read of ADC+0x00C"));
  EXPECT_TRUE(trace.unimplementedSeen().contains("unimplemented write of ADC+0x004"));
}

}  // namespace
}  // namespace dorbo::sim
