/*
 * Collects figures in the order they are added, each stamped with the section current at that
 * moment, and renders them as Markdown tables. A report can be printed whole or piecemeal, because
 * rows() works out from the preceding figure whether a heading is due.
 */
#include "Report.h"

#include <cstdio>
#include <string_view>

namespace dorbo::bench {

void Report::info(std::string name, std::string value) {
  figures_.push_back({current_, std::move(name), std::move(value), {}, Verdict::Info});
}

void Report::budget(std::string name, std::string value, std::string budget, bool holds) {
  figures_.push_back({current_, std::move(name), std::move(value), std::move(budget),
                      holds ? Verdict::Holds : Verdict::Fails});
}

// Info figures never count against the result, so an empty report holds.
bool Report::allHold() const {
  for (const Figure& f : figures_)
    if (f.verdict == Verdict::Fails) return false;
  return true;
}

std::string Report::markdown() const { return title() + rows(0) + verdict(); }

std::string Report::title() { return "# Dorbo bench\n"; }

std::string Report::verdict() const {
  return allHold() ? "\nEvery budget holds.\n" : "\nA budget does not hold.\n";
}

std::string Report::rows(size_t first) const {
  // Indexed by the Verdict value, so the order must match the enum.
  static const char* const kVerdicts[] = {"", "holds", "**FAILS**"};
  std::string out;
  // Starts from the section of the last figure already printed: if figures 2 and 3 share one,
  // rows(3) adds rows without repeating the heading.
  std::string section = first > 0 && first <= figures_.size() ? figures_[first - 1].section : std::string();
  for (size_t i = first; i < figures_.size(); ++i) {
    const Figure& f = figures_[i];
    if (f.section != section) {
      section = f.section;
      out += "\n## " + section + "\n\n| Figure | Value | Budget | |\n|---|---|---|---|\n";
    }
    for (const std::string_view cell :
         {std::string_view(f.name), std::string_view(f.value), std::string_view(f.budget),
          std::string_view(kVerdicts[static_cast<int>(f.verdict)])}) {
      out.append("| ").append(cell).append(" ");
    }
    out.append("|\n");
  }
  return out;
}

std::string grouped(unsigned long long n) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%llu", n);
  std::string out;
  for (int i = 0; i < length; ++i) {
    // A comma goes where a multiple of three digits remains: for 12345 at i = 2, as 5 - 2 = 3,
    // giving 12,345.
    if (i > 0 && (length - i) % 3 == 0) out.push_back(',');
    out.push_back(text[i]);
  }
  return out;
}

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace dorbo::bench
