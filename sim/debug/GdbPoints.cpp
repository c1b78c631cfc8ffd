#include "debug/GdbPoints.h"

#include <algorithm>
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
      breakpoints_.insert(at);
      board_.addBreakpoint(at);
      return std::string(kOk);
    }
    const auto it = breakpoints_.find(at);
    if (it == breakpoints_.end()) return std::string(kErrNoSuchPoint);
    breakpoints_.erase(it);
    if (!breakpoints_.contains(at)) board_.removeBreakpoint(at);
    return std::string(kOk);
  }
  if (*length == 0) return std::string(kErrBadArgs);
  if (insert) {
    watches_.push_back(Watch{*address, *length, t.access});
    board_.addWatchpoint(*address, *length, t.access);
    return std::string(kOk);
  }
  const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
    return w.address == *address && w.length == *length && w.access == t.access;
  });
  if (it == watches_.end()) return std::string(kErrNoSuchPoint);
  watches_.erase(it);
  board_.removeWatchpoint(*address, *length, t.access);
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
  for (const uint32_t at : std::set<uint32_t>(breakpoints_.begin(), breakpoints_.end()))
    board_.removeBreakpoint(at);
  for (const Watch& w : watches_) board_.removeWatchpoint(w.address, w.length, w.access);
  breakpoints_.clear();
  watches_.clear();
}

}  // namespace dorbo::sim::debug
