// Replaces the global allocation functions of the benchmark program with ones that count their
// calls and otherwise behave as the standard library's (malloc/free underneath).
#include "alloc_counter.h"

#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// glibc's own allocator under its internal names: the replacements below count and pass on.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);

namespace {

// Counts operator new calls. The unaligned ones go on to the malloc below and so count among the
// other mallocs too; the aligned ones use aligned_alloc, which is not replaced, and count only
// here.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_emulator_mallocs{0}, g_other_mallocs{0};
// Until find_emulator() fills it the range is empty, and every malloc counts as other.
std::atomic<std::uintptr_t> g_emulator_begin{0}, g_emulator_end{0};

// Runs inside malloc itself, so it must not allocate: that would recurse without end.
void count_malloc(const void* caller) {
  const auto a = reinterpret_cast<std::uintptr_t>(caller);
  const bool emulator =
      a >= g_emulator_begin.load(std::memory_order_relaxed) && a < g_emulator_end.load(std::memory_order_relaxed);
  (emulator ? g_emulator_mallocs : g_other_mallocs).fetch_add(1, std::memory_order_relaxed);
}

// malloc(0) may return null, which would look like a failure here, while operator new must return
// a real pointer even for size 0.
void* allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + a - 1) / a * a;
  // 40 bytes at alignment 32 become 71 / 32 * 32 = 64; a size of 0 becomes one whole alignment
  // unit.
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Runs from program start and is never reset, so a measured stretch is the difference of two
// readings.
std::uint64_t bench::allocations() { return g_allocations.load(std::memory_order_relaxed); }

bench::Mallocs bench::mallocs() {
  return {g_emulator_mallocs.load(std::memory_order_relaxed), g_other_mallocs.load(std::memory_order_relaxed)};
}

void bench::find_emulator() {
  // The executable segments of the loaded object whose name holds "libunicorn".
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        // Returning 0 moves on to the next loaded object; the 1 at the end stops at the first
        // match.
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libunicorn") == nullptr) return 0;
        // Starts inverted so that the first executable segment sets both ends. If there is none,
        // the range stays inverted and matches no address.
        std::uintptr_t begin = ~std::uintptr_t{0}, end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          // Segment addresses are relative to where the object was loaded, so its base is added.
          const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
          begin = from < begin ? from : begin;
          end = from + ph.p_memsz > end ? from + ph.p_memsz : end;
        }
        g_emulator_begin.store(begin, std::memory_order_relaxed);
        g_emulator_end.store(end, std::memory_order_relaxed);
        return 1;
      },
      nullptr);
}

extern "C" void* malloc(std::size_t size) {
  // Taken here and not in count_malloc, where it would give an address in this file instead of
  // malloc's caller.
  count_malloc(__builtin_return_address(0));
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  count_malloc(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  // Each call counts as one, whether or not the block grows or moves.
  count_malloc(__builtin_return_address(0));
  return __libc_realloc(p, size);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
// Reports failure as null, which the noexcept form has to do instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

// One free() serves all forms, as it takes memory from both malloc and aligned_alloc; the size and
// alignment arguments are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
