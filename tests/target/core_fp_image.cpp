// An exception taken during floating-point code, for the emulated core (FP_KIND chooses how):
// the thread loads known values into S0-S15 and FPSCR, marks the stack below it, and pends
// PendSV; the handler records FPCCR, FPCAR and its frame's floating-point slots at entry and
// after its first floating-point instruction (or runs none); the thread reads its registers
// back after the return. The host tests read what they recorded (tests/system/image_core_test.cpp)
// and gdb unwinds through the frame (tests/tools/gdb_fp_unwind.sh).
#include <cstdint>

namespace {

// FP_KIND: lazy preservation with a handler that uses the FPU (and FPDSCR set), lazy with a
// handler that does not, registers stacked at entry (FPCCR.LSPEN cleared), lazy with the
// context left to the software (FPCCR.ASPEN cleared); and no exception, the thread's context
// started inside an IT block with FPDSCR set.
constexpr int kLazy = 1, kUntouched = 2, kEager = 3, kManual = 4, kInBlock = 5;
constexpr int kKind = FP_KIND;

constexpr std::uint32_t kIcsr = 0xE000'ED04u, kPendSvSet = 1u << 28;
constexpr std::uint32_t kFpccr = 0xE000'EF34u, kFpcar = 0xE000'EF38u, kFpdscr = 0xE000'EF3Cu;
constexpr std::uint32_t kAspen = 1u << 31, kLspen = 1u << 30;
constexpr std::uint32_t kDefaultNan = 1u << 25, kFlushToZero = 1u << 24;
constexpr std::uint32_t kSlots = 17;  // S0-S15 and FPSCR, from the frame's word 8 on

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

void copy_slots(const volatile std::uint32_t* frame, std::uint32_t* to) {
  for (std::uint32_t i = 0; i < kSlots; ++i) to[i] = frame[8 + i];
}

}  // namespace

// What the test reads, found by name in the image's symbols.
extern "C" {
// S0-S15 and FPSCR as the thread loads them (RMode round towards zero, the Z and C flags, IXC),
// and as it finds them after the handler's return.
std::uint32_t g_thread_in[kSlots] = {0x3F80'0000u, 0x4000'0000u, 0x4040'0000u, 0x4080'0000u, 0x40A0'0000u,
                                     0x40C0'0000u, 0x40E0'0000u, 0x4100'0000u, 0x4110'0000u, 0x4120'0000u,
                                     0x4130'0000u, 0x4140'0000u, 0x4150'0000u, 0x4160'0000u, 0x4170'0000u,
                                     0x4180'0000u, 0x60C0'0010u};
std::uint32_t g_thread_out[kSlots];
std::uint32_t g_marker = 0x5EED'F00Du;  // written below the thread's stack before the exception
std::uint32_t g_fpscr_first;            // the thread's first context's FPSCR
std::uint32_t g_frame;                  // SP at the handler's entry: the frame
std::uint32_t g_fpccr_entry, g_fpcar_entry, g_slots_entry[kSlots];
std::uint32_t g_fpccr_used, g_fpscr_used, g_slots_used[kSlots];  // after the handler's first FP instruction
std::uint32_t g_fpccr_end;                                       // back in the thread
std::uint32_t g_in_block_cycles, g_in_block_s0, g_in_block_s1, g_in_block_fpscr;  // around the IT block
volatile std::uint32_t g_done;
}

// The handler's two moments, apart so that a debugger can stop at each.
extern "C" [[gnu::noinline]] void fp_handler_entered(const volatile std::uint32_t* frame) {
  g_frame = reinterpret_cast<std::uint32_t>(frame);
  g_fpccr_entry = reg(kFpccr);
  g_fpcar_entry = reg(kFpcar);
  copy_slots(frame, g_slots_entry);
}

extern "C" [[gnu::noinline]] void fp_handler_used(const volatile std::uint32_t* frame) {
  g_fpccr_used = reg(kFpccr);
  copy_slots(frame, g_slots_used);
}

extern "C" [[gnu::used]] void fp_handler(const volatile std::uint32_t* frame) {
  fp_handler_entered(frame);
  if constexpr (kKind != kUntouched) {
    std::uint32_t fpscr = 0;
    // The handler's first floating-point instruction, then the FPSCR of its new context.
    asm volatile("vmov.f32 s0, #-2.0\n vmrs %0, fpscr" : "=r"(fpscr)::"s0", "memory");
    g_fpscr_used = fpscr;
    fp_handler_used(frame);
  }
}

// SP at entry is the frame; the rest is the handler's. Its unwinding information says where LR
// (EXC_RETURN) is kept, so that a debugger unwinds through it into the exception frame.
asm(R"(
  .syntax unified
  .thumb
  .text
  .global PendSV_Handler
  .type PendSV_Handler, %function
  .thumb_func
PendSV_Handler:
  .cfi_startproc
  mov r0, sp
  push {r4, lr}
  .cfi_def_cfa_offset 8
  .cfi_offset 4, -8
  .cfi_offset 14, -4
  bl fp_handler
  pop {r4, pc}
  .cfi_endproc
  .size PendSV_Handler, . - PendSV_Handler
)");

int main() {
  if constexpr (kKind == kEager) reg(kFpccr) = kAspen;   // LSPEN cleared: stacked at entry
  if constexpr (kKind == kManual) reg(kFpccr) = kLspen;  // ASPEN cleared
  if constexpr (kKind == kLazy || kKind == kInBlock) reg(kFpdscr) = kDefaultNan | kFlushToZero;
  if constexpr (kKind == kInBlock) {
    constexpr std::uint32_t kDemcr = 0xE000'EDFCu, kDwtCtrl = 0xE000'1000u, kCyccnt = 0xE000'1004u;
    reg(kDemcr) = 1u << 24;  // TRCENA
    reg(kDwtCtrl) = 1u;      // CYCCNTENA
    std::uint32_t before = 0, after = 0, s0 = 0, s1 = 0, fpscr = 0;
    // The context's first instruction is the block's first; the cycle counter read around the
    // block counts each of its instructions.
    asm volatile(
        "mov %[before], #0\n msr control, %[before]\n isb\n"
        "ldr %[before], [%[cyccnt]]\n"
        "cmp %[before], %[before]\n"
        "itt eq\n"
        "vmoveq.f32 s0, #1.0\n"
        "vmoveq.f32 s1, #-2.0\n"
        "ldr %[after], [%[cyccnt]]\n"
        "vmov %[s0], s0\n"
        "vmov %[s1], s1\n"
        "vmrs %[fpscr], fpscr\n"
        : [before] "=&r"(before), [after] "=&r"(after), [s0] "=&r"(s0), [s1] "=&r"(s1), [fpscr] "=&r"(fpscr)
        : [cyccnt] "r"(kCyccnt)
        : "s0", "s1", "cc", "memory");
    g_in_block_cycles = after - before;
    g_in_block_s0 = s0;
    g_in_block_s1 = s1;
    g_in_block_fpscr = fpscr;
    g_done = 1;
    for (;;) asm volatile("");
  }
  // No context yet (CONTROL.FPCA clear): the next floating-point instruction starts one.
  std::uint32_t fpscr = 0;
  asm volatile("mov %0, #0\n msr control, %0\n isb\n vmrs %0, fpscr" : "+r"(fpscr)::"memory");
  g_fpscr_first = fpscr;

  std::uint32_t mark = 0, end = 0;
  fpscr = g_thread_in[16];
  asm volatile(
      // The 32 words below SP, where the frame goes, marked first.
      "mov %[end], sp\n"
      "sub %[mark], %[end], #128\n"
      "1: str %[marker], [%[mark]], #4\n"
      "cmp %[mark], %[end]\n"
      "bne 1b\n"
      "vldmia %[in], {s0-s15}\n"
      "vmsr fpscr, %[fpscr]\n"
      "str %[pend], [%[icsr]]\n"  // PendSV is taken here
      "dsb\n"
      "isb\n"
      "vstmia %[out], {s0-s15}\n"
      "vmrs %[fpscr], fpscr\n"
      : [mark] "=&r"(mark), [end] "=&r"(end), [fpscr] "+r"(fpscr)
      :
      [marker] "r"(g_marker), [in] "r"(g_thread_in), [out] "r"(g_thread_out), [pend] "r"(kPendSvSet), [icsr] "r"(kIcsr)
      : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15",
        "memory");
  g_thread_out[16] = fpscr;
  g_fpccr_end = reg(kFpccr);
  g_done = 1;
  for (;;) asm volatile("");
}
