// Runs the dorbo-sim program as a user would and collects what it said.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dorbo::testing {

inline std::string buildDir() {
  const char* d = std::getenv("DORBO_BUILD_DIR");
  return d ? d : ".";
}
inline std::string sourceDir() {
  const char* d = std::getenv("DORBO_SOURCE_DIR");
  return d ? d : ".";
}
inline std::string simPath() { return buildDir() + "/sim/dorbo-sim"; }
inline std::string firmwareElf() { return buildDir() + "/firmware/dorbo-base.elf"; }

// A fresh directory for one test's files, below the build tree.
inline std::filesystem::path scratchDir(const std::string& name) {
  auto dir = std::filesystem::path(buildDir()) / "test-output" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// dorbo-sim with these arguments, standard input from /dev/null unless given,
// in the test's working directory unless given.
inline Outcome runSim(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null",
                      const std::filesystem::path& workDir = {}) {
  static int counter = 0;
  const auto dir = std::filesystem::path(buildDir()) / "test-output" / "runs";
  std::filesystem::create_directories(dir);
  const std::string base = (dir / (std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
  std::string cmd = workDir.empty() ? std::string() : "cd " + shellQuote(workDir.string()) + " && ";
  cmd += shellQuote(std::filesystem::absolute(simPath()).string());
  for (const auto& a : args) cmd.append(1, ' ').append(shellQuote(a));
  cmd.append(" <").append(shellQuote(stdinFile));
  cmd.append(" >").append(shellQuote(base + ".out"));
  cmd.append(" 2>").append(shellQuote(base + ".err"));
  Outcome r;
  const int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(base + ".out");
  r.err = readFile(base + ".err");
  return r;
}

// dorbo-sim started in the background (standard input /dev/null, output and
// errors to files, or output to `outFd`); ended by the destructor if it is
// still running.
class BackgroundSim {
 public:
  BackgroundSim(const std::vector<std::string>& args, const std::filesystem::path& dir, int outFd = -1) {
    outPath_ = dir / "sim.out";
    errPath_ = dir / "sim.err";
    pid_ = fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = outFd >= 0 ? outFd : ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test does
      std::vector<std::string> all{simPath()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~BackgroundSim() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status, or -1 if it is still running after `limit`.
  int waitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int raw = 0;
      if (wait4(pid_, &raw, WNOHANG, &usage_) == pid_) {
        exited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // The most resident memory it has had, in KiB (running or ended).
  long peakMemoryKb() const {
    if (exited_) return usage_.ru_maxrss;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  bool running() const { return !exited_ && kill(pid_, 0) == 0; }
  void stop(int signal = SIGTERM) { kill(pid_, signal); }
  std::string out() const { return readFile(outPath_); }
  std::string err() const { return readFile(errPath_); }
  // Waits until standard error holds `text`.
  bool waitForErr(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  rusage usage_{};
  std::filesystem::path outPath_, errPath_;
};

// A loopback TCP port that nobody listens on now.
inline uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A client on a loopback port (a serial client, a debugger's end of the wire)
// whose sends and receives wait at most a second each.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port, int receiveBuffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  ~LoopbackClient() { close(fd_); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  bool connected() const { return connected_; }
  // False once the other side no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // What comes until `expect` has come, the other side has closed or `limit`
  // has passed; of a flood only the end is kept.
  std::string receive(const std::string& expect, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    char buf[4096];
    while (got.find(expect) == std::string::npos && std::chrono::steady_clock::now() < end) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      if (got.size() > 2 * expect.size() + kFloodKept) got.erase(0, got.size() - expect.size() - kFloodKept);
    }
    return got;
  }
  bool waitFor(const std::string& expect, std::chrono::milliseconds limit) {
    return receive(expect, limit).find(expect) != std::string::npos;
  }
  // Sends, then what comes until `expect` has come (or five seconds pass).
  std::string exchange(std::string_view bytes, const std::string& expect) {
    send(bytes);
    return receive(expect, std::chrono::milliseconds(5000));
  }

 private:
  static constexpr size_t kFloodKept = 65536;
  int fd_;
  bool connected_ = false;
};

// A shell command's standard output and exit status.
inline Outcome shell(const std::string& command) {
  static int counter = 0;
  const auto dir = std::filesystem::path(buildDir()) / "test-output" / "runs";
  std::filesystem::create_directories(dir);
  const std::string base =
      (dir / ("sh-" + std::to_string(getpid()) + "-" + std::to_string(counter++))).string();
  const int raw = std::system(
      ("(" + command + ") </dev/null >" + shellQuote(base + ".out") + " 2>" + shellQuote(base + ".err"))
          .c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(base + ".out"), readFile(base + ".err")};
}

}  // namespace dorbo::testing
