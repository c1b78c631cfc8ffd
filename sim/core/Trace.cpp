/*
 * Turns trace events into time-stamped lines for a trace's own sink or, when none is set, for
 * standard error. Unimplemented accesses are first cut down to one report per device and
 * direction, then take the same logging path and also reach a watcher shared by the whole process.
 */
#include "core/Trace.h"

#include <cstdio>

#include "core/Notices.h"

namespace dorbo::sim {

namespace {
struct Name {
  std::string_view name;
  TraceCat cat;
};
constexpr Name kNames[] = {
    {"exc", TraceCat::Exc},     {"irq", TraceCat::Irq},           {"uart", TraceCat::Uart},
    {"timer", TraceCat::Timer}, {"vic", TraceCat::Vic},           {"unimpl", TraceCat::Unimpl},
    {"fault", TraceCat::Fault}, {"firmware", TraceCat::Firmware}, {"all", TraceCat::All}};
Trace::Sink& unimplementedWatcher() {
  static Trace::Sink watcher;
  return watcher;
}
}  // namespace

void Trace::watchUnimplemented(Sink watcher) { unimplementedWatcher() = std::move(watcher); }

void Trace::log(TraceCat c, Time at, std::string_view text) {
  if (!on(c)) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%12.6f ms] ", static_cast<double>(at) / kPsPerMs);
  std::string line = stamp;
  line += text;
  if (sink_) {
    sink_(line);
  } else {
    Notices::toStandardError(line);
  }
}

void Trace::unimplemented(std::string_view device, uint32_t offset, bool write) {
  for (const Reported& r : reported_) {
    // The offset is not part of the key: after a read at +0x004, a read at +0x008 of the same
    // device ends here, while a first write is still reported.
    if (r.write == write && r.device == device) return;
  }
  reported_.push_back({std::string(device), write});
  char buf[96];
  std::snprintf(buf, sizeof buf, "unimplemented %s of %.*s+0x%03X", write ? "write" : "read",
                static_cast<int>(device.size()), device.data(), offset);
  if (!unimpl_.insert(buf).second) return;
  log(TraceCat::Unimpl, buf);
  // Runs even when Unimpl is not enabled, as log() then merely returns early.
  if (const Sink& watcher = unimplementedWatcher()) watcher(buf);
}

// An empty list gives true and mask 0; "irq,vic" gives 2 | 16 = 18. On an unknown name the mask
// keeps the bits gathered before it.
bool Trace::parse(std::string_view list, unsigned& mask) {
  mask = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    bool known = false;
    for (const auto& n : kNames) {
      if (n.name == item) {
        mask |= static_cast<unsigned>(n.cat);
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace dorbo::sim
