// Files read from outside and files written whole, for every part of the
// emulator and its tools that reads an input or leaves an output behind.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/Fd.h"

namespace dorbo::sim {

// Writes all of `bytes` to `fd` (blocking), through short writes and
// interruptions; false with errno saying why.
bool writeAll(int fd, std::string_view bytes);

// Up to `max` bytes of what `fd` holds now: call it when a poll says the
// descriptor is readable, or on a non-blocking one. *gone (left alone
// otherwise) when the other side has closed or the read failed.
std::string readSome(int fd, size_t max, bool* gone);

// Opens an input for reading without waiting for anyone: a regular file or,
// where `devices` allows, a character device (/dev/null, /dev/zero). A named
// pipe, a socket or a directory is refused, since reading one could wait
// without end. None with a one-line reason in *error ("PATH: not a regular
// file, so not KIND"); `kind` is what the caller wanted ("an image").
Fd openInput(const std::string& path, const std::string& kind, bool devices, std::string* error);

// Writes `bytes` to `path` so that a kill or a full disk at any moment leaves
// the old contents or the new ones, never a part: a temporary file in the
// same directory is written, synced and renamed over the target (a symbolic
// link is followed, a regular target's mode kept). A target that exists and
// is no regular file (/dev/null, /dev/full, a pipe) is written in place. False
// with the reason (strerror's text) in *why when it cannot be written; the
// target is then as it was.
bool writeFileWhole(const std::string& path, std::string_view bytes, std::string* why);

// The same for a file written in pieces as a run goes (a recording, the
// serial line's capture): made beside the target (a symbolic link followed)
// under a name of this process's own, it takes the target's place only at
// commit(), synced; until then, or when it is dropped, the target is as it
// was. A target that exists and is no regular file is written in place, and
// commit() closes it. Opening one removes the temporary files of the same
// target that writers killed on their way left (their process is gone).
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();  // removes the temporary file unless committed

  // False with the reason in *why when no temporary file can be made.
  bool open(const std::string& path, std::string* why);
  int fd() const { return fd_.get(); }
  // Syncs and closes the file, renames it over the target and syncs the
  // directory; false with the reason in *why (the target then as it was).
  bool commit(std::string* why);

 private:
  // Removes ".BASE.PID.N.tmp" in dir_ where no process PID runs.
  void sweepLeftovers(const std::string& base) const;
  std::string target_, dir_, temporary_;
  Fd fd_;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  bool inPlace_ = false;  // the target is a device or a pipe
};

}  // namespace dorbo::sim
