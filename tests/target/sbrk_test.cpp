// The heap limit with the real C library: the allocator grows the heap through _sbrk and gets
// nothing that would enter the 1024 bytes below the stack top; then _sbrk's limit cases directly.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "sysmem.h"
#include "test_image.h"

using target_test::check;
using target_test::check_equal;

extern "C" {
extern std::uint8_t _end[];
extern std::uint8_t _ebss[];
}

namespace {

constexpr std::uintptr_t kLimit = 0x2002'0000u - 0x400u;  // _estack - _Min_Stack_Size
const auto kFailed = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void allocator_uses_the_limit() {
  void* small = std::malloc(100);
  check(small != nullptr, "a small allocation succeeds");
  check(address(small) >= address(_end) && address(small) + 100u <= kLimit,
        "the allocation lies between _end and the limit");
  errno = 0;
  check(std::malloc(kLimit - address(_end)) == nullptr,
        "an allocation of the whole room up to the limit (plus the allocator's header) fails");
  check_equal(static_cast<std::uint32_t>(errno), ENOMEM, "errno after the failed allocation");
  std::free(small);
}

void sbrk_limit_cases() {
  __sbrk_heap_end = nullptr;  // as before the first call
  check_equal(address(_sbrk(0)), address(_end), "the first call starts the heap at _end");
  check_equal(address(_end) % 8u, 0u, "_end is 8-byte aligned");
  check(address(_end) >= address(_ebss), "_end lies after .bss");

  // One byte too far, from the start: refused, nothing moves.
  errno = 0;
  check(_sbrk(static_cast<std::ptrdiff_t>(kLimit - address(_end) + 1u)) == kFailed,
        "ending one byte above the limit is refused");
  check_equal(static_cast<std::uint32_t>(errno), ENOMEM, "errno after the refusal");
  check_equal(address(_sbrk(0)), address(_end), "a refusal leaves the heap end");

  // Growing and shrinking within the room.
  check_equal(address(_sbrk(64)), address(_end), "growing returns the previous end");
  check_equal(address(_sbrk(-32)), address(_end) + 64u, "shrinking returns the previous end");
  check_equal(address(_sbrk(0)), address(_end) + 32u, "the end after growing and shrinking");

  // Exactly up to the limit: allowed; then not one byte more.
  const std::uintptr_t before = address(_sbrk(0));
  check_equal(address(_sbrk(static_cast<std::ptrdiff_t>(kLimit - before))), before,
              "ending exactly at the limit is allowed");
  check_equal(address(_sbrk(0)), kLimit, "the heap ends at the limit");
  errno = 0;
  check(_sbrk(1) == kFailed, "one more byte is refused");
  check_equal(static_cast<std::uint32_t>(errno), ENOMEM, "errno after the refusal");
  check_equal(address(_sbrk(0)), kLimit, "the heap end stays at the limit");

  // A shrink below address 0 wraps round to the top of the address space: refused.
  errno = 0;
  check(_sbrk(-static_cast<std::ptrdiff_t>(kLimit) - 1) == kFailed, "a shrink below address 0 is refused");
  check_equal(static_cast<std::uint32_t>(errno), ENOMEM, "errno after the refusal");
  check_equal(address(_sbrk(0)), kLimit, "the heap end is unchanged");
}

}  // namespace

int main() {
  allocator_uses_the_limit();
  sbrk_limit_cases();
  target_test::finish("sbrk");
}
