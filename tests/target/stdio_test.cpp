// The inert system-call hooks under the C library's streams: output is accepted and discarded,
// input is at its end at once (no device to read), and the abort path's signal is refused.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "test_image.h"

using target_test::check;

extern "C" int _kill(int pid, int signal);

int main() {
  // The first write sets the stream up through _fstat and _isatty, the flush goes to _write.
  check(std::fputs("discarded\n", stdout) >= 0, "writing to stdout succeeds");
  check(std::fflush(stdout) == 0, "every character is accepted");
  check(std::getchar() == EOF, "reading stdin meets the end of the input");
  check(std::feof(stdin) != 0, "as an end of file, not an error");
  check(std::ferror(stdin) == 0, "without an error");
  errno = 0;
  check(_kill(1, SIGABRT) == -1 && errno == EINVAL, "no signal is ever delivered");
  target_test::finish("stdio");
}
