// Number output and conversion, and the text readers of the command line.
#pragma once
#include <stdint.h>

extern "C" {
extern const float fdezimals[10];
extern const float ldezimals[10];
extern const float FRound[5];
extern const char HexChars[17];

int32_t LONGtoStr(int32_t value, int32_t width, char* buffer, int32_t size);
float FFtoStr(float value, int32_t width, int32_t decimals, char* buffer, int32_t size);
void FF_Out(float value, int32_t width, int32_t decimals);
float FF_round(float value, int32_t decimals);
void Nibble_Out(uint32_t value);
void HexB_Out(uint32_t value);
void HexW_Out(uint32_t value);
void HexL_Out(uint32_t value);
void HexQ_Out(uint64_t value);
void Dezi_Out(int32_t value, int32_t width);

// Readers: each takes a text position and moves it past what it consumed.
uint8_t UpCase(uint8_t c);
void IgnoreSpace(const char** pos);
int GetNibble(const char** pos);
uint32_t Hex_In(const char** pos);
int32_t Long_In(const char** pos);
float Float_In(const char** pos);
int match(const char* keyword, const char** pos);
}
