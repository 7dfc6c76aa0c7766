// _sbrk against the host's stand-in for the memory layout: a 128 KiB arena whose start stands
// for _end and whose end stands for _estack, with the 1024-byte stack reserve below it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "startup_stm32f405vgtx.h"
#include "sysmem.h"

namespace {

// The tests move the heap end with _sbrk and check the returned addresses, errno and the end that
// a following _sbrk(0) reports. All expected addresses are computed from sysmem_heap_start(), so
// they hold wherever the host places the arena. The heap end is a global that outlives a test, so
// the fixture has to reset it.
constexpr std::uintptr_t kArenaBytes = 128u * 1024u;
constexpr std::uintptr_t kStackReserve = 1024u;

// The failure value of sbrk is the pointer -1, not null.
void* const kRefused = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

class Sbrk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null end makes the next call start the heap afresh. Otherwise a test would go on from
    // where the previous one stopped.
    __sbrk_heap_end = nullptr;
    errno = 0;
  }
  static std::uintptr_t start() { return address(sysmem_heap_start()); }
  static std::uintptr_t limit() { return start() + kArenaBytes - kStackReserve; }
};

TEST_F(Sbrk, the_first_call_starts_the_heap_at_its_start) {
  EXPECT_EQ(address(_sbrk(0)), start());
  EXPECT_EQ(address(_sbrk(0)), start());
}

TEST_F(Sbrk, the_stack_top_is_the_end_of_the_arena_and_the_limit_one_reserve_below) {
  EXPECT_EQ(address(_estack), start() + kArenaBytes);
  EXPECT_EQ(sysmem_heap_limit(), limit());
}

TEST_F(Sbrk, growing_and_shrinking_return_the_previous_end) {
  // The result is the end before the move, so each step shows only in the next call: 64 bytes up,
  // 32 down, leaving start + 32.
  EXPECT_EQ(address(_sbrk(64)), start());
  EXPECT_EQ(address(_sbrk(-32)), start() + 64u);
  EXPECT_EQ(address(_sbrk(0)), start() + 32u);
}

TEST_F(Sbrk, ending_exactly_at_the_limit_is_allowed_and_one_byte_more_is_refused) {
  // The whole heap is 131072 - 1024 = 130048 bytes.
  EXPECT_EQ(address(_sbrk(static_cast<std::ptrdiff_t>(limit() - start()))), start());
  EXPECT_EQ(address(_sbrk(0)), limit());
  EXPECT_EQ(_sbrk(1), kRefused);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(address(_sbrk(0)), limit()) << "a refusal leaves the heap end";
}

TEST_F(Sbrk, a_first_request_beyond_the_limit_is_refused_and_leaves_the_heap_at_its_start) {
  EXPECT_EQ(_sbrk(static_cast<std::ptrdiff_t>(limit() - start() + 1u)), kRefused);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(address(_sbrk(0)), start());
}

TEST_F(Sbrk, a_shrink_below_address_zero_wraps_round_and_is_refused) {
  // Adding -(start + 1) to start gives -1, which as an unsigned address is the highest one and so
  // lies above the limit.
  EXPECT_EQ(_sbrk(-static_cast<std::ptrdiff_t>(start()) - 1), kRefused);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(address(_sbrk(0)), start());
}

}  // namespace
