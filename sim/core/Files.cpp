/*
 * Reads inputs and replaces outputs through POSIX descriptors. openInput() checks the file it has
 * opened and hands over the descriptor; readSome() and writeAll() move the bytes. A ReplacingFile
 * goes through open(), writes to fd() and commit(): open() finds the real target and makes a
 * temporary file beside it, commit() renames that over the target, and the destructor removes one
 * that was never committed. writeFileWhole() runs these steps in one call.
 */
#include "core/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace dorbo::sim {

namespace {

// Call it before anything else can change errno.
std::string reason() { return std::strerror(errno); }

// The file a symbolic link leads to (where it is missing, the link's own
// target name), else the path itself.
std::string followLinks(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real) return real.get();
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return path;
  const std::string link(target, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  // A relative target counts from the link's own directory: a/b leading to c gives a/c.
  return link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
}

void syncDirectory(const std::string& dir) {
  const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename is then on the disk too; file systems that cannot say so are no fault.
  if (fd) ::fsync(fd.get());
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, yet callers look for the reason there.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string readSome(int fd, size_t max, bool* gone) {
  std::string bytes(max, '\0');
  const ssize_t n = ::read(fd, bytes.data(), max);
  // With nothing to read yet, the result is empty and *gone stays as it was, so an empty string
  // alone is not the end. `max` must be above 0, since a zero-length read also returns 0.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *gone = true;
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

Fd openInput(const std::string& path, const std::string& kind, bool devices, std::string* error) {
  // Non-blocking, so that opening a pipe nobody writes to returns at once.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *error = "cannot open " + path + ": " + reason();
    return fd;
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer is about the very file that will be
  // read.
  if (::fstat(fd.get(), &st) != 0) {
    *error = "cannot read " + path + ": " + reason();
  } else if (S_ISDIR(st.st_mode)) {
    *error = path + ": a directory, not " + kind;
  } else if (!S_ISREG(st.st_mode) && !(devices && S_ISCHR(st.st_mode))) {
    *error = path +
             (devices ? ": neither a regular file nor a character device, so not "
                      : ": not a regular file, so not ") +
             kind;
  } else {
    // A terminal is then read as one.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  return {};
}

ReplacingFile::~ReplacingFile() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReplacingFile::open(const std::string& path, std::string* why) {
  target_ = followLinks(path);
  struct stat st {};
  keepMode_ = ::stat(target_.c_str(), &st) == 0;
  mode_ = st.st_mode & 07777;
  if (keepMode_ && !S_ISREG(st.st_mode)) {
    inPlace_ = true;
    fd_.reset(::open(target_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd_) *why = reason();
    return static_cast<bool>(fd_);
  }
  const auto slash = target_.rfind('/');
  // The temporary file goes in the target's directory, as rename() cannot cross file systems: x
  // gives ".", /x gives "/" and a/b/x gives a/b.
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  sweepLeftovers(base);
  // A name of this process's own, made with the mode a new file gets (the
  // umask applies), then given the old file's mode when there is one.
  static unsigned serial = 0;
  for (int attempt = 0; !fd_ && attempt < 100; ++attempt) {
    temporary_ =
        dir_ + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
    fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // A name already taken is worth another try with the next serial; other errors end the loop.
    if (!fd_ && errno != EEXIST) break;
  }
  if (fd_) return true;
  *why = reason();
  // Forgotten, so that the destructor does not unlink a name this object did not create.
  temporary_.clear();
  return false;
}

void ReplacingFile::sweepLeftovers(const std::string& base) const {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dir_.c_str()), &::closedir);
  if (!dir) return;
  const std::string prefix = "." + base + ".";
  constexpr std::string_view kSuffix = ".tmp";
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) continue;
    // PID.N between them, both decimal.
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
    const size_t dot = middle.find('.');
    const auto decimal = [](std::string_view s) {
      // Nine digits at most, so that stol() below cannot overflow.
      return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Temporary files of other targets drop out here: for base log, .log.old.12.0.tmp has "old"
    // where the PID belongs.
    if (dot == std::string_view::npos || !decimal(middle.substr(0, dot)) || !decimal(middle.substr(dot + 1)))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(middle.substr(0, dot))));
    // Signal 0 sends nothing and just probes. EPERM means that another user's process is alive, so
    // the file goes only on ESRCH; this process's own files may still be in use.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir.get()), e->d_name, 0);
  }
}

bool ReplacingFile::commit(std::string* why) {
  if (inPlace_) {
    if (fd_.close()) return true;
    *why = reason();
    return false;
  }
  // Mode and contents reach the disk before the rename, else a crash could leave the target's name
  // on incomplete contents.
  bool ok = (!keepMode_ || ::fchmod(fd_.get(), mode_) == 0) && ::fsync(fd_.get()) == 0;
  if (!ok) *why = reason();
  // Closed even after a failure, but then the first reason stands.
  if (!fd_.close() && ok) {
    *why = reason();
    ok = false;
  }
  if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *why = reason();
    ok = false;
  }
  if (!ok) return false;  // the destructor removes the temporary file
  temporary_.clear();
  syncDirectory(dir_);
  return true;
}

bool writeFileWhole(const std::string& path, std::string_view bytes, std::string* why) {
  ReplacingFile file;
  if (!file.open(path, why)) return false;
  // On failure the reason is taken before `file` goes out of scope, as its cleanup can change
  // errno.
  if (!writeAll(file.fd(), bytes)) {
    *why = reason();
    return false;
  }
  return file.commit(why);
}

}  // namespace dorbo::sim
