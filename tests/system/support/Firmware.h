// What the system tests share: a board with the built firmware loaded, paths
// into the source and build trees, symbol lookup, calling firmware functions
// and comparing the LCD with reference pictures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "board/Board.h"

namespace dorbo::testing {

// The built firmware ELF loaded into bank 0, powered on, not yet run. The
// stack guard is on in the tests, but for one that runs hundreds of millions
// of instructions of a busy wait: the guard's path before every instruction
// makes it several times slower. (DORBO_FIRMWARE_ELF in the environment names
// another image to test.)
enum class StackGuard { On, Off };
std::unique_ptr<sim::Board> bootBoard(sim::Board::Options options = {}, StackGuard guard = StackGuard::On);

std::string sourcePath(const std::string& relative);
std::string buildPath(const std::string& relative);

// The address of a firmware symbol; fails the test when there is none.
uint32_t sym(sim::Board& board, const std::string& name);

// Calls a firmware function by name in user mode and returns r0 (low) and r1
// (high); fails the test when it does not return within a virtual second.
uint64_t callFn(sim::Board& board, const std::string& name, std::initializer_list<uint32_t> args = {});

// Compares the LCD with tests/system/reference/<name>.png. With
// DORBO_UPDATE_REFERENCES=1 in the environment it writes the reference
// instead. On a mismatch it writes build/test-output/<name>.actual.png and
// says where the pictures differ.
::testing::AssertionResult lcdMatches(const sim::Board& board, const std::string& referenceName);

// Stack high-water marks by painting: fill the words of [bottom, top) with a
// pattern, run, then count the bytes from the deepest word that lost the
// pattern up to top (0 when none did).
void paintStack(sim::Board& board, uint32_t bottom, uint32_t top);
uint32_t stackBytesUsed(sim::Board& board, uint32_t bottom, uint32_t top);

}  // namespace dorbo::testing
