/*
 * Decodes the bytes the bus writes to the LCD bank into commands and pixel data, and builds a
 * picture from the stored state on demand. write() splits an access into bytes for command() and
 * data(), which share the cursor made of page_, column_ and secondByte_. A command that takes a
 * parameter is held in pendingCommand_ until the next command byte. Grey registers, scan
 * directions and the display switch are applied only in image(), so changing them alters how data
 * already stored is shown.
 */
#include "board/LcdController.h"

#include "core/StateFields.h"

namespace dorbo::sim {

namespace {

constexpr uint8_t kNibble = 0x0F;
constexpr unsigned kRowsPerPage = 8;

struct CommandRange {
  uint8_t first, last;
};
// Accepted set-up commands that change nothing the panel shows.
constexpr CommandRange kSetUpCommands[] = {
    {0x20, 0x2F},  // regulator ratio, power control
    {0x50, 0x57},  // LCD bias
    {0x64, 0x67},  // DC-DC step-up
    {0x90, 0x97},  // modulation mode
    {LcdController::kOscillatorOn, LcdController::kOscillatorOn},
};

bool isSetUpCommand(uint8_t byte) {
  for (const auto& r : kSetUpCommands) {
    if (byte >= r.first && byte <= r.last) return true;
  }
  return false;
}

}  // namespace

LcdController::LcdController(Trace& trace) : trace_(trace) {}

void LcdController::reset() {
  for (auto& plane : ram_) plane.fill(0);
  // Zeroed grey registers map each grey index to level 0, so the panel stays white after display
  // on until grey levels are set.
  grey_.fill(0);
  pendingCommand_ = 0;
  awaitingParameter_ = false;
  contrast_ = 0;
  page_ = column_ = 0;
  secondByte_ = false;
  displayOn_ = false;
  rowsReversed_ = columnsReversed_ = false;
  commandBytes_ = dataBytes_ = 0;
  ++changes_;
  clearLog();
}

// The logs are for checks of the byte stream, not part of the panel: a load
// leaves them as they are.
template <class V>
void LcdController::fields(V& v) {
  v("memory", ram_);
  v("grey levels", grey_);
  v("pending command", pendingCommand_);
  v("awaiting parameter", awaitingParameter_);
  v("contrast", contrast_);
  // The page command stores its byte unchecked, so 20 to 255 are valid saved values; data() and
  // nextColumn() guard against them.
  v("page", page_, atMost(UINT8_MAX, "a page number wider than its command's byte"));
  v("column", column_);
  v("second byte", secondByte_);
  v("display on", displayOn_);
  v("rows reversed", rowsReversed_);
  v("columns reversed", columnsReversed_);
  v("command bytes", commandBytes_);
  v("data bytes", dataBytes_);
}

void LcdController::save(StateWriter& w) const { saveFields(w, *this); }

void LcdController::load(StateReader& r) {
  loadFields(r, *this);
  loaded(r);
}

void LcdController::loaded(const StateReader& r) {
  // data() indexes ram_ with column_ unchecked. command() and nextColumn() keep it below 128; a
  // loaded value has to be checked here.
  if (column_ >= kColumns) throw StateError("the state's LCD section addresses a column outside the panel");
  // A parameter is waited for after one of the commands that take one.
  const bool takesParameter = pendingCommand_ == kPageAddress || pendingCommand_ == kContrast ||
                              (pendingCommand_ >= kGreyLevelFirst && pendingCommand_ <= kGreyLevelLast);
  // pendingCommand_ keeps its value after the parameter has arrived, so a parameter command
  // without the waiting flag is normal. Other values must not get through while waiting:
  // parameter() takes whatever is not page or contrast as a grey register and would index outside
  // grey_.
  r.require(takesParameter || (pendingCommand_ == 0 && !awaitingParameter_),
            "a pending command that takes no parameter");
}

uint32_t LcdController::read(uint32_t offset, unsigned /*size*/) {
  // Both registers are write-only; the bus reads nothing back from the controller.
  trace_.unimplemented(name(), offset, false);
  return 0;
}

void LcdController::write(uint32_t offset, uint32_t value, unsigned size) {
  // The bank is 8 bits wide: a wider access reaches consecutive byte addresses,
  // the low byte first.
  ++changes_;
  // A 4-byte write of 0xAA0000AF at offset 0 sends 0xAF to command() and 0xAA to data(); offsets 1
  // and 2 are only traced.
  for (unsigned i = 0; i < size; ++i) {
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    switch (offset + i) {
      case kCommand:
        command(byte);
        break;
      case kData:
        data(byte);
        break;
      default:
        trace_.unimplemented(name(), offset + i, true);
        break;
    }
  }
}

void LcdController::append(std::vector<uint8_t>& log, uint8_t byte) {
  // Dropping half at once keeps appends cheap: the remaining 524288 bytes are moved once per
  // 524288 appends, not at each one.
  if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
  log.push_back(byte);
}

void LcdController::command(uint8_t byte) {
  ++commandBytes_;
  append(commandLog_, byte);
  // This test must come first, because a parameter can have any value: page number 5 would
  // otherwise be taken as a column-low command.
  if (awaitingParameter_) {
    awaitingParameter_ = false;
    parameter(byte);
    return;
  }
  if (byte == kPageAddress || byte == kContrast || (byte >= kGreyLevelFirst && byte <= kGreyLevelLast)) {
    pendingCommand_ = byte;
    awaitingParameter_ = true;
  } else if ((byte & ~kNibble) == kColumnHigh) {
    // With low bits 5, byte 0x1A gives 0xA5 = 165, which wraps to column 37. The low-nibble branch
    // needs no modulo, as it cannot leave the current group of 16 columns.
    column_ = ((column_ & kNibble) | ((byte & kNibble) << 4)) % kColumns;
    secondByte_ = false;
  } else if ((byte & ~kNibble) == kColumnLow) {
    column_ = (column_ & ~unsigned{kNibble}) | (byte & kNibble);
    secondByte_ = false;
  } else if (byte == kDisplayOn || byte == kDisplayOff) {
    displayOn_ = byte == kDisplayOn;
  } else if (byte == kRowsNormal || byte == kRowsReversed) {
    rowsReversed_ = byte == kRowsReversed;
  } else if (byte == kColumnsNormal || byte == kColumnsReversed) {
    columnsReversed_ = byte == kColumnsReversed;
  } else if (!isSetUpCommand(byte)) {
    trace_.unimplemented("LCD command", byte, true);
  }
}

void LcdController::parameter(uint8_t byte) {
  if (pendingCommand_ == kPageAddress) {
    page_ = byte;
    secondByte_ = false;
  } else if (pendingCommand_ == kContrast) {
    contrast_ = byte;
  } else {
    // Command 0x8A sets register 2, the first of the two for grey index 1.
    grey_[pendingCommand_ - kGreyLevelFirst] = byte;
  }
}

void LcdController::data(uint8_t byte) {
  ++dataBytes_;
  append(dataLog_, byte);
  // Only the store is skipped for a page above 19; the pair and the column still advance.
  if (page_ < kPages) ram_[secondByte_ ? 1 : 0][page_ * kColumns + column_] = byte;
  if (!secondByte_) {
    secondByte_ = true;
    return;
  }
  secondByte_ = false;
  nextColumn();
}

void LcdController::nextColumn() {
  if (++column_ < kColumns) return;
  column_ = 0;
  // A page above 19 stays as it is, so data goes on being dropped until a new page command.
  if (page_ < kPages) page_ = (page_ + 1) % kPages;
}

uint8_t LcdController::ram(unsigned plane, unsigned page, unsigned column) const {
  if (plane >= kPlanes || page >= kPages || column >= kColumns) return 0;
  return ram_[plane][page * kColumns + column];
}

// Rounds the mean to the nearest of the four levels: level 1 starts at a mean of 43, level 2 at
// 128 and level 3 at 213. For 128, (128 * 3 + 127) / 255 = 2. greyIndex must be 0 to 3.
uint8_t LcdController::levelOf(unsigned greyIndex) const {
  const unsigned shade = (grey_[2 * greyIndex] + grey_[2 * greyIndex + 1]) / 2;
  return static_cast<uint8_t>((shade * (LcdImage::kLevels - 1) + kGreyMax / 2) / kGreyMax);
}

LcdImage LcdController::image(bool backlight) const {
  LcdImage img;
  img.setBacklight(backlight);
  if (!displayOn_) return img;
  for (unsigned y = 0; y < LcdImage::kHeight; ++y) {
    // Maps a screen position back to memory: with rows reversed, y 0 reads row 159, which is bit 7
    // of page 19.
    const unsigned row = rowsReversed_ ? LcdImage::kHeight - 1 - y : y;
    const unsigned page = row / kRowsPerPage;
    const unsigned bit = row % kRowsPerPage;
    for (unsigned x = 0; x < LcdImage::kWidth; ++x) {
      const unsigned column = columnsReversed_ ? kColumns - 1 - x : x;
      const unsigned p1 = (ram_[0][page * kColumns + column] >> bit) & 1;
      const unsigned p2 = (ram_[1][page * kColumns + column] >> bit) & 1;
      img.setLevel(x, y, levelOf(2 * p1 + p2));
    }
  }
  return img;
}

}  // namespace dorbo::sim
