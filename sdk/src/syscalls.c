/*
 * The system calls under the C library. Standard output and standard error
 * go to the serial line (a line end as CR LF); everything else fails with
 * errno set, as on a system without files. _exit ends the application
 * (ending.c). Where the allocator asks for memory: sbrk.c.
 */
#include <dorbo/dorbo.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

int _write(int fd, const char* buf, int length);
int _read(int fd, char* buf, int length);
int _close(int fd);
int _fstat(int fd, struct stat* st);
int _isatty(int fd);
off_t _lseek(int fd, off_t offset, int whence);
int _kill(int pid, int signal);
int _getpid(void);
void _exit(int status);

enum { STDIN = 0, STDOUT = 1, STDERR = 2 };

static int is_standard(int fd) { return fd >= STDIN && fd <= STDERR; }

int _write(int fd, const char* buf, int length) {
  if (fd != STDOUT && fd != STDERR) {
    errno = EBADF;
    return -1;
  }
  int from = 0;
  for (int i = 0; i < length; ++i) {
    if (buf[i] != '\n') continue;
    dorbo_print_n(buf + from, (size_t)(i - from));
    dorbo_print_n("\r\n", 2);
    from = i + 1;
  }
  dorbo_print_n(buf + from, (size_t)(length - from));
  return length;
}

int _read(int fd, char* buf, int length) {
  (void)buf;
  (void)length;
  errno = is_standard(fd) ? ENOSYS : EBADF;
  return -1;
}

int _close(int fd) {
  errno = is_standard(fd) ? ENOSYS : EBADF;
  return -1;
}

/* The standard streams are a character device, so the C library takes them for a terminal. */
int _fstat(int fd, struct stat* st) {
  if (!is_standard(fd)) {
    errno = EBADF;
    return -1;
  }
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int fd) {
  if (is_standard(fd)) return 1;
  errno = EBADF;
  return 0;
}

off_t _lseek(int fd, off_t offset, int whence) {
  (void)offset;
  (void)whence;
  errno = is_standard(fd) ? ESPIPE : EBADF;
  return -1;
}

/* No processes, no signals: raise() fails (abort() is the SDK's own). */
int _kill(int pid, int signal) {
  (void)pid;
  (void)signal;
  errno = ENOSYS;
  return -1;
}

int _getpid(void) { return 1; }

void _exit(int status) { dorbo_app_end(DORBO_END_EXIT, (uint32_t)status); }
