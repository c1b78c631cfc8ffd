#include "script/Recorder.h"

#include <cerrno>
#include <cstring>

#include "script/Script.h"

namespace dorbo::sim::script {

Recorder::~Recorder() {
  if (file_) std::fclose(file_);
}

bool Recorder::open(const std::string& path, const std::string& images, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs("# Inputs of a dorbo-sim run at their virtual times; replay with --script.\n", file_);
  std::fprintf(file_, "# Images: %s\n", images.c_str());
  return true;
}

void Recorder::waitUntil(Time at) {
  if (at <= last_) return;
  std::fprintf(file_, "wait %s\n", formatMilliseconds(at - last_).c_str());
  last_ = at;
}

void Recorder::record(Time at, std::string_view command) {
  if (!file_) return;
  waitUntil(at);
  std::fprintf(file_, "%.*s\n", static_cast<int>(command.size()), command.data());
  std::fflush(file_);
}

void Recorder::finish(Time at) {
  if (!file_) return;
  waitUntil(at);
  std::fflush(file_);
}

}  // namespace dorbo::sim::script
