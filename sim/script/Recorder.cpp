/*
 * Appends commands to a script file, turning absolute times into `wait` lines for the step since
 * last_. open() has to succeed first; without a file record() and finish() do nothing. Write
 * errors gather in failure_ while the run goes on.
 */
#include "script/Recorder.h"

#include <cerrno>
#include <cstring>

#include "script/Script.h"

namespace dorbo::sim::script {

bool Recorder::open(const std::string& path, const std::string& images, std::string* error) {
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  check(std::fputs("# Inputs of a dorbo-sim run at their virtual times; replay with --script.\n",
                   file_.get()) >= 0);
  check(std::fprintf(file_.get(), "# Images: %s\n", images.c_str()) >= 0);
  return true;
}

// The first failure is kept: it is the one that says why.
void Recorder::check(bool written) {
  if (!written && failure_.empty()) failure_ = "cannot write " + path_ + ": " + std::strerror(errno);
}

void Recorder::waitUntil(Time at) {
  // Inputs at the same time need no wait between them. Commands at 5 and 7.5 ms give "wait 5" and
  // "wait 2.5".
  if (at <= last_) return;
  check(std::fprintf(file_.get(), "wait %s\n", formatMilliseconds(at - last_).c_str()) >= 0);
  last_ = at;
}

void Recorder::record(Time at, std::string_view command) {
  if (!file_) return;
  waitUntil(at);
  check(std::fprintf(file_.get(), "%.*s\n", static_cast<int>(command.size()), command.data()) >= 0);
  check(std::fflush(file_.get()) == 0);
}

void Recorder::finish(Time at) {
  if (!file_) return;
  waitUntil(at);
  check(std::fflush(file_.get()) == 0);
  // release() gives the file up, so Close doesn't close it a second time.
  check(std::fclose(file_.release()) == 0);
}

}  // namespace dorbo::sim::script
