// The figures of one bench run, each with its budget (if it has one) and
// whether it holds, printed as a Markdown report.
#pragma once
#include <string>
#include <vector>

namespace dorbo::bench {

enum class Verdict { Info, Holds, Fails };

struct Figure {
  std::string section;
  std::string name;
  std::string value;
  std::string budget;  // empty: reported only
  Verdict verdict = Verdict::Info;
};

class Report {
 public:
  void section(std::string title) { current_ = std::move(title); }
  void info(std::string name, std::string value);
  // A figure against its budget; `holds` says whether it stays within it.
  void budget(std::string name, std::string value, std::string budget, bool holds);
  bool allHold() const;
  const std::vector<Figure>& figures() const { return figures_; }
  std::string markdown() const;
  // The pieces of markdown(), for printing a report as it grows: the title,
  // the rows of the figures from `first` on (with the headings of the
  // sections they begin), and the closing verdict.
  static std::string title();
  std::string rows(size_t first) const;
  std::string verdict() const;

 private:
  std::string current_;
  std::vector<Figure> figures_;
};

// "12,345" — big counts read better with separators.
std::string grouped(unsigned long long n);
std::string fixed(double v, int decimals);

}  // namespace dorbo::bench
