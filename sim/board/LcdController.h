// The handheld's LCD controller on external bank 1: a write-only command
// register at offset 0 and data register at offset 3 on the 8-bit bus. It
// keeps its own copy of the panel in 20 pages of eight rows (bit 0 the top
// row), two bit planes per column, and shows it through its grey-level
// registers and scan directions.
//
// Data bytes come in pairs, plane 1 then plane 2 of one column; after the
// pair the column advances, and after column 127 the controller goes on at
// column 0 of the next page (page 19 wraps to page 0). A page or column
// command starts a new pair. Column addresses count modulo 128; data for a
// page number above 19 is dropped. A pixel's grey index is 2 x plane-1 bit +
// plane-2 bit; index i is shown at the mean of grey registers 2i and 2i + 1
// (0 = white, 255 = black). With the display off the panel is blank.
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
  static constexpr uint8_t kPageAddress = 0xB0;  // followed by the page number
  static constexpr uint8_t kColumnHigh = 0x10;   // 0x10-0x1F: column bits 4-7
  static constexpr uint8_t kColumnLow = 0x00;    // 0x00-0x0F: column bits 0-3
  static constexpr uint8_t kRowsNormal = 0xC8;
  static constexpr uint8_t kRowsReversed = 0xC0;
  static constexpr uint8_t kColumnsNormal = 0xA0;
  static constexpr uint8_t kColumnsReversed = 0xA1;
  static constexpr uint8_t kGreyLevelFirst =
      0x88;  // 0x88-0x8F: two registers per grey index, each with a parameter
  static constexpr uint8_t kGreyLevelLast = 0x8F;
  static constexpr uint8_t kContrast = 0x81;  // followed by its value
  // Set-up commands of the panel's analogue side, accepted without a visible
  // effect: LCD bias (0x50-0x57), DC-DC step-up (0x64-0x67), modulation mode
  // (0x90-0x97), regulator ratio and power control (0x20-0x2F), oscillator on.
  static constexpr uint8_t kOscillatorOn = 0xAB;
  static constexpr unsigned kPlanes = 2;
  static constexpr uint8_t kGreyMax = 255;
  // The logs keep at most this many bytes each; beyond it the older half goes.
  static constexpr size_t kLogLimit = size_t{1} << 20;

  explicit LcdController(Trace& trace);

  std::string_view name() const override { return "LCD"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;
  void save(StateWriter& w) const override;
  void load(StateReader& r) override;
  // The block's state, in order (core/StateFields.h).
  template <class V>
  void fields(V& v);

  LcdImage image(bool backlight) const;                    // what the panel shows now
  uint64_t commandBytes() const { return commandBytes_; }  // counters since reset
  uint64_t dataBytes() const { return dataBytes_; }
  // Rises at every write and every reset, so that a reader of image() knows
  // when the panel may show something new (unlike the counters, it never
  // goes back).
  uint64_t changes() const { return changes_; }
  // The command and the data bytes received, for byte-stream checks.
  const std::vector<uint8_t>& commandLog() const { return commandLog_; }
  const std::vector<uint8_t>& dataLog() const { return dataLog_; }
  void clearLog() {
    commandLog_.clear();
    dataLog_.clear();
  }
  bool rowsReversed() const { return rowsReversed_; }
  bool columnsReversed() const { return columnsReversed_; }
  uint8_t contrast() const { return contrast_; }

  bool displayOn() const { return displayOn_; }
  unsigned page() const { return page_; }
  unsigned column() const { return column_; }
  uint8_t greyRegister(unsigned i) const { return grey_[i]; }  // i = command - 0x88
  // The controller's memory: plane 0 or 1, page, column.
  uint8_t ram(unsigned plane, unsigned page, unsigned column) const;

 private:
  void command(uint8_t byte);
  void parameter(uint8_t byte);
  void data(uint8_t byte);
  void nextColumn();
  uint8_t levelOf(unsigned greyIndex) const;
  static void append(std::vector<uint8_t>& log, uint8_t byte);
  void loaded(const StateReader& r);  // the checks between the fields

  Trace& trace_;
  std::array<std::array<uint8_t, kPages * kColumns>, kPlanes> ram_{};
  std::array<uint8_t, 8> grey_{};
  uint8_t pendingCommand_ = 0;  // command waiting for its parameter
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
  uint64_t changes_ = 0;
  std::vector<uint8_t> commandLog_;
  std::vector<uint8_t> dataLog_;
};

}  // namespace dorbo::sim
