// The latest result of one analogue input; the converter refreshes all eight
// continuously, so the data register always holds a recent value.
#pragma once
#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"

namespace screens {

constexpr unsigned AdcInputs = 8;
constexpr uint32_t AdcRegisterStride = 4;

inline uint32_t adcReading(unsigned input) {
  return (chip::read32(lpc::ADDR0 + AdcRegisterStride * input) >> lpc::ADC_RESULT_SHIFT) &
         lpc::ADC_RESULT_MASK;
}

}  // namespace screens
