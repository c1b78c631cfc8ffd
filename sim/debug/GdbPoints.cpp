#include "debug/GdbPoints.h"

#include <array>
#include <cstdio>
#include <optional>

#include "board/Board.h"
#include "debug/GdbProtocol.h"

namespace dorbo::sim::debug {

namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kErrBadArgs = "E01";
constexpr std::string_view kErrNoSuchPoint = "E02";
constexpr std::string_view kErrTooMany = "E03";

// Z/z types: 0 software and 1 hardware breakpoint; 2 write, 3 read, 4 access watchpoint.
enum class Kind { Breakpoint, Watch };
struct Type {
  Kind kind;
  Access access;
  std::string_view stopName;  // in the stop reply
};
constexpr std::array<Type, 5> kTypes{{
    {Kind::Breakpoint, Access::Any, {}},
    {Kind::Breakpoint, Access::Any, {}},
    {Kind::Watch, Access::Write, "watch"},
    {Kind::Watch, Access::Read, "rwatch"},
    {Kind::Watch, Access::Any, "awatch"},
}};

std::string_view stopNameOf(Access access) {
  for (const Type& t : kTypes) {
    if (t.kind == Kind::Watch && t.access == access) return t.stopName;
  }
  return {};
}

}  // namespace

std::string GdbPoints::change(std::string_view args, bool insert) {
  const auto [typeText, rest] = gdb::split(args, ',');
  const auto [addressText, kindText] = gdb::split(rest, ',');
  const auto type = gdb::parseHex32(typeText);
  if (!type || *type >= kTypes.size()) return {};
  const auto address = gdb::parseHex32(addressText);
  const auto length = gdb::parseHex32(kindText);  // breakpoints: the instruction's size
  if (!address || !length) return std::string(kErrBadArgs);
  const Type& t = kTypes[*type];
  if (t.kind == Kind::Breakpoint) {
    const uint32_t at = *address & ~1u;
    if (insert) {
      if (breakpoints_.contains(at)) return std::string(kOk);
      if (breakpoints_.size() >= kMaxBreakpoints) return std::string(kErrTooMany);
      breakpoints_.insert(at);
      board_.addBreakpoint(at);
      return std::string(kOk);
    }
    if (breakpoints_.erase(at) == 0) return std::string(kErrNoSuchPoint);
    board_.removeBreakpoint(at);
    return std::string(kOk);
  }
  if (*length == 0) return std::string(kErrBadArgs);
  const Watch w{*address, *length, t.access};
  if (insert) {
    if (watches_.contains(w)) return std::string(kOk);
    if (watches_.size() >= kMaxWatchpoints) return std::string(kErrTooMany);
    watches_.insert(w);
    board_.addWatchpoint(w.address, w.length, w.access);
    return std::string(kOk);
  }
  if (watches_.erase(w) == 0) return std::string(kErrNoSuchPoint);
  board_.removeWatchpoint(w.address, w.length, w.access);
  return std::string(kOk);
}

std::string GdbPoints::stopReply(const WatchHit& hit) const {
  // The watchpoint of that range whose kind is the access's own, else one on any access.
  std::optional<Access> kind;
  for (const Watch& w : watches_) {
    if (w.address != hit.watched || !watches(w.access, hit.write)) continue;
    if (!kind || w.access != Access::Any) kind = w.access;
  }
  const std::string_view name = stopNameOf(kind.value_or(hit.write ? Access::Write : Access::Read));
  char address[16];
  std::snprintf(address, sizeof address, "%x", hit.watched);
  return "T05" + std::string(name) + ":" + address + ";";
}

void GdbPoints::clear() {
  for (const uint32_t at : breakpoints_) board_.removeBreakpoint(at);
  for (const Watch& w : watches_) board_.removeWatchpoint(w.address, w.length, w.access);
  breakpoints_.clear();
  watches_.clear();
}

}  // namespace dorbo::sim::debug
