// The seven built-in font records and the splash picture, generated data
// (see tools/fontgen and tools/picgen). Each is a byte record in the font or
// picture format; the record sizes are part of the format's contract.
#pragma once
#include <stdint.h>

extern "C" {
extern const uint8_t Simple5x7_7[2375];
extern const uint8_t Simple6x13_13[3719];
extern const uint8_t Helvetica_12[1870];
extern const uint8_t Helvetica_Bold_12[1860];
extern const uint8_t Helvetica_14[2109];
extern const uint8_t Helvetica_Bold_14[2518];
extern const uint8_t Lucida_Bold_20[3302];
extern const uint8_t Startbild[5123];
}
