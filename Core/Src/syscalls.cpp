// The C library's system-call hooks, all inert: the firmware reads and writes no stream through
// them; and its failed-assertion hook. Chip only: on the host these names belong to the host's C
// library.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>

#include "platform_port.h"

// newlib declares these only while it is compiled itself; its calls expect exactly these types.
extern "C" {
ssize_t _write(int file, const void* data, std::size_t length);
ssize_t _read(int file, void* data, std::size_t length);
int _close(int file);
int _fstat(int file, struct stat* status);
int _isatty(int file);
off_t _lseek(int file, off_t offset, int whence);
pid_t _getpid();
int _kill(pid_t pid, int signal);
}

extern "C" {

// Every character is accepted and discarded, like a stream to nowhere.
ssize_t _write(int, const void*, std::size_t length) { return static_cast<ssize_t>(length); }

// There is no input device: every read is at the end of the input. (Reporting the requested
// count instead would hand the caller a buffer it never wrote as data.)
ssize_t _read(int, void*, std::size_t) { return 0; }

int _close(int) { return -1; }

int _fstat(int, struct stat* status) {
  status->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int) { return 1; }

off_t _lseek(int, off_t, int) { return 0; }

pid_t _getpid() { return 1; }

int _kill(pid_t, int) {
  errno = EINVAL;
  return -1;
}

// A failed assertion inside the C library (its float conversion asserts that an allocation
// succeeded). The library's own version prints the message to stderr and aborts, which links the
// whole stream machinery for a message nobody can read: here the main loop stops in place, in
// thread mode, recording nothing. (The library declares it noreturn in its own spelling, which
// the standard attribute may not follow on a later declaration.)
__attribute__((noreturn)) void __assert_func(const char*, int, const char*, const char*) {
  for (;;) {
    platform::idle_hint();
  }
}

// The end of the C library's exit and abort paths: the main loop stops here in thread mode,
// while interrupts go on being served.
void _exit(int status) {
  _kill(status, -1);
  for (;;) {
    platform::idle_hint();
  }
}

}  // extern "C"
