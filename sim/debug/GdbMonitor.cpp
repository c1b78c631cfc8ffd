#include "debug/GdbMonitor.h"

#include <array>

#include "board/Board.h"
#include "script/Inputs.h"
#include "script/Script.h"

namespace dorbo::sim::debug {

namespace {

using script::Op;

struct Entry {
  Op op;
  std::string_view usage;
  std::string_view what;
};
// The script commands that make sense with the CPU stopped: inputs and a
// picture, nothing that waits.
constexpr std::array<Entry, 5> kCommands{{
    {Op::Reset, "reset",
     "the reset pin: the CPU at its reset vector (seen after\n"
     "                        'maintenance flush register-cache')"},
    {Op::PowerCycle, "power-cycle", "power off and on, the same"},
    {Op::Screenshot, "screenshot FILE.png", "the LCD now, to FILE.png (from the emulator's directory)"},
    {Op::Key, "key KEY [MS]", "press KEY, release it MS (default 100) of virtual time later"},
    {Op::Type, "type TEXT", "send TEXT on the serial line (escapes \\r \\n \\t \\xNN, or \"quoted\")"},
}};

const Entry* find(Op op) {
  for (const Entry& e : kCommands) {
    if (e.op == op) return &e;
  }
  return nullptr;
}

std::string failure(const std::string& why) { return why + "\n"; }

}  // namespace

std::string GdbMonitor::help() {
  std::string text = "dorbo-sim monitor commands:\n";
  for (const Entry& e : kCommands) {
    std::string usage(e.usage);
    usage.resize(std::max<size_t>(usage.size() + 1, 22), ' ');
    text += "  " + usage + std::string(e.what) + "\n";
  }
  return text + "  help                  this list\n";
}

std::string GdbMonitor::run(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line == "help" || line.empty()) return help();
  std::string error;
  const auto command = script::parseLine(line, 1, &error);
  const std::string word(line.substr(0, line.find(' ')));
  constexpr std::string_view kSeeHelp = "; 'monitor help' lists the commands";
  if (!command && error.empty()) return failure("a comment does nothing" + std::string(kSeeHelp));
  if (!command) return failure(error + (error.starts_with("unknown command") ? std::string(kSeeHelp) : ""));
  if (!find(command->op)) return failure("'" + word + "' is a script command only" + std::string(kSeeHelp));
  if (!actions_.inputs || !actions_.key) return failure("no inputs here");
  script::Inputs& in = *actions_.inputs;
  switch (command->op) {
    case Op::Reset:
      in.reset();
      return "reset\n";
    case Op::PowerCycle:
      in.powerCycle();
      return "power cycled\n";
    case Op::Screenshot:
      if (!in.screenshot(command->text, 1, &error)) return failure(error);
      return "LCD written to " + command->text + "\n";
    case Op::Key:
      actions_.key(command->number, command->duration);
      return {};
    case Op::Type:
      in.type(command->text);
      return {};
    default:
      return failure("not a monitor command");
  }
}

}  // namespace dorbo::sim::debug
