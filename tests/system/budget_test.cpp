// The budgets that must hold for every build: image size, painted stack
// depths of every mode over a scenario that works every screen and every
// service, and the cost of the fill against pixel writes. The same figures,
// with the rest, are in `make bench`.
#include <gtest/gtest.h>

#include <vector>

#include "Budgets.h"
#include "Firmware.h"
#include "Handheld.h"
#include "ImageSize.h"
#include "Measure.h"
#include "Scenario.h"
#include "board/Image.h"

namespace dorbo::bench {
namespace {

std::string firmwareElf() { return DORBO_FIRMWARE_ELF; }
std::string probeElf() { return testing::buildPath("sdk/testapps/probe-bank2.elf"); }

TEST(Budget, TheImageEndsBelowTheApplicationSlot) {
  std::string error;
  const auto parts = measureImage(firmwareElf(), &error);
  ASSERT_TRUE(parts) << error;
  EXPECT_EQ(parts->limit, kImageLimit);
  EXPECT_LT(parts->end, kImageLimit) << parts->end - kImageLimit << " bytes too many";
  EXPECT_LE(parts->varBytes, parts->varRoom);
  EXPECT_GT(parts->code, 0u);
  EXPECT_GT(parts->fonts, 0u);
  EXPECT_GT(parts->pictures, 0u);
}

// The parts add up to the image, each byte counted once, however many
// symbols name it (libgcc's aliases such as __aeabi_dmul and __muldf3):
// checked against a map of the image's bytes, one part per byte, the first
// that claims it.
TEST(Budget, TheImagesPartsCountEachByteOnceAndAddUpToItsSize) {
  std::string error;
  const auto parts = measureImage(firmwareElf(), &error);
  ASSERT_TRUE(parts) << error;
  const auto image = sim::readImage(firmwareElf(), 0, &error);
  ASSERT_TRUE(image) << error;
  enum { kNone, kCode, kFonts, kPictures, kTables };
  std::vector<int> owner(parts->size(), kNone);
  const auto claim = [&](int part, bool (*is)(const sim::Symbol&)) {
    for (const sim::Symbol& s : image->symbols.sized()) {
      if (!is(s)) continue;
      for (uint32_t a = s.address(); a - s.address() < s.size; ++a) {
        if (a >= parts->start && a < parts->end && owner[a - parts->start] == kNone)
          owner[a - parts->start] = part;
      }
    }
  };
  claim(kCode, [](const sim::Symbol& s) { return s.function; });
  claim(kFonts, [](const sim::Symbol& s) {
    return !s.function && (s.name.starts_with("Simple") || s.name.starts_with("Helvetica") ||
                           s.name.starts_with("Lucida") || s.name == "FontPool");
  });
  claim(kPictures, [](const sim::Symbol& s) { return !s.function && s.name == "Startbild"; });
  claim(kTables, [](const sim::Symbol& s) { return !s.function; });
  std::vector<uint32_t> count(5, 0);
  for (const int o : owner) ++count[o];
  EXPECT_EQ(parts->code, count[kCode]);
  EXPECT_EQ(parts->fonts, count[kFonts]);
  EXPECT_EQ(parts->pictures, count[kPictures]);
  EXPECT_EQ(parts->tables, count[kTables]);
  EXPECT_EQ(parts->unattributed(), count[kNone]);
  EXPECT_EQ(parts->code + parts->fonts + parts->pictures + parts->tables + parts->unattributed(),
            parts->size());
  // Two names of one function: on a reader that adds sizes both count.
  const sim::Symbol* mul = image->symbols.find("__aeabi_dmul");
  const sim::Symbol* alias = image->symbols.find("__muldf3");
  ASSERT_TRUE(mul && alias);
  EXPECT_EQ(mul->address(), alias->address());
}

TEST(Budget, EveryModeStackStaysWithinItsBudget) {
  // With the stack guard on: an overflow stops the scenario where it happens
  // (a painted figure cannot show how far below its end a stack went).
  StackUse use;
  std::string error;
  const bool ran = runStackScenario(firmwareElf(), probeElf(), true, use, &error);
  ASSERT_TRUE(use.stackFault.empty()) << "stack overflow: " << use.stackFault;
  ASSERT_TRUE(ran) << error;
  RecordProperty("irq_stack_bytes", int(use.withApp[kIrq]));
  RecordProperty("supervisor_stack_bytes", int(use.withApp[kSupervisor]));
  RecordProperty("firmware_user_stack_bytes", int(use.firmware[kUser]));
  EXPECT_LE(use.withApp[kIrq], kIrqStackBudget);
  EXPECT_LE(use.withApp[kSupervisor], kSupervisorStackBudget);
  EXPECT_LE(use.firmware[kUser], kFirmwareUserStackBudget);
  // The scenario reached every path that stacks: a figure of nothing would
  // mean the paint was never touched.
  EXPECT_GT(use.withApp[kIrq], 0u);
  EXPECT_GT(use.withApp[kSupervisor], use.firmware[kSupervisor]) << "no service ran";
}

TEST(Budget, AFullScreenFillCostsAtLeastEightTimesFewerInstructionsThanPixelWrites) {
  std::string error;
  auto board = bootToMainMenu(firmwareElf(), {}, {}, &error);
  ASSERT_TRUE(board) << error;
  DrawCost cost;
  ASSERT_TRUE(measureDrawing(*board, cost, &error)) << error;
  EXPECT_GE(static_cast<double>(cost.pixelWrites) / static_cast<double>(cost.fillRect), kFillAdvantageBudget)
      << cost.pixelWrites << " against " << cost.fillRect;
  EXPECT_EQ(cost.fullScreenBytes, kPages * kBytesPerPage);
}

}  // namespace
}  // namespace dorbo::bench
