// The handheld's LCD controller on external bank 1: a write-only command
// register at offset 0 and data register at offset 3. It keeps its own copy of
// the panel in pages of eight rows, two bit planes per column, and shows it
// through its grey-level registers and scan directions.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "board/LcdImage.h"
#include "core/Device.h"
#include "core/Trace.h"

namespace dorbo::sim {

class LcdController : public Device {
 public:
  static constexpr uint32_t kCommand = 0;
  static constexpr uint32_t kData = 3;
  static constexpr unsigned kPages = 20;
  static constexpr unsigned kColumns = 128;

  // Command bytes.
  static constexpr uint8_t kDisplayOff = 0xAE;
  static constexpr uint8_t kDisplayOn = 0xAF;
  static constexpr uint8_t kPageAddress = 0xB0;     // followed by the page number
  static constexpr uint8_t kColumnHigh = 0x10;      // 0x10-0x1F: column bits 4-7
  static constexpr uint8_t kColumnLow = 0x00;       // 0x00-0x0F: column bits 0-3
  static constexpr uint8_t kRowsNormal = 0xC8;
  static constexpr uint8_t kRowsReversed = 0xC0;
  static constexpr uint8_t kColumnsNormal = 0xA0;
  static constexpr uint8_t kColumnsReversed = 0xA1;
  static constexpr uint8_t kGreyLevelFirst = 0x88;  // 0x88-0x8F: two registers per grey index, each with a parameter
  static constexpr uint8_t kGreyLevelLast = 0x8F;
  static constexpr uint8_t kContrast = 0x81;        // followed by its value

  explicit LcdController(Trace& trace);

  std::string_view name() const override { return "LCD"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  LcdImage image(bool backlight) const;  // what the panel shows now
  uint64_t commandBytes() const { return commandBytes_; }  // counters since reset
  uint64_t dataBytes() const { return dataBytes_; }
  const std::vector<uint8_t>& commandLog() const { return commandLog_; }  // every command byte, for stream tests
  void clearLog() { commandLog_.clear(); }

  bool displayOn() const { return displayOn_; }
  unsigned page() const { return page_; }
  unsigned column() const { return column_; }
  uint8_t greyRegister(unsigned i) const { return grey_[i]; }  // i = command - 0x88
  // The controller's memory: plane 0 or 1, page, column.
  uint8_t ram(unsigned plane, unsigned page, unsigned column) const;

 private:
  void command(uint8_t byte);
  void data(uint8_t byte);
  uint8_t shadeOf(unsigned greyIndex) const;

  Trace& trace_;
  std::array<std::array<uint8_t, kPages * kColumns>, 2> ram_{};
  std::array<uint8_t, 8> grey_{};
  uint8_t pendingCommand_ = 0;  // command waiting for its parameter, 0 if none
  bool awaitingParameter_ = false;
  uint8_t contrast_ = 0;
  unsigned page_ = 0;
  unsigned column_ = 0;
  bool secondByte_ = false;  // next data byte is the plane-2 byte of the column
  bool displayOn_ = false;
  bool rowsReversed_ = false;
  bool columnsReversed_ = false;
  uint64_t commandBytes_ = 0;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> commandLog_;
};

}  // namespace dorbo::sim
