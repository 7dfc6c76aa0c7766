// Deliberate faults for the emulated core: each image, built from the firmware's own start-up,
// does one thing after reset that the chip faults on (chosen by FAULT_KIND), then idles. Each
// fault handler is a function of its own that records which one ran, with the EXC_RETURN and
// the frame it found, and loops: the host tests read what the core reported and what the
// handler saw, and the QEMU comparison puts a breakpoint on every handler (faults_vs_qemu.sh).
#include <cstdint>

namespace {

// FAULT_KIND: what the image does (the list in CMakeLists.txt, in its order).
constexpr int kNoCp = 1, kUnaligned = 2, kUnmapped = 3, kExcReturn = 4, kStack = 5, kUnalignedAfterIt = 6,
              kExcReturnEven = 7, kDivideByZero = 8, kUnalignedTrap = 9, kBxEven = 10, kExecPeripheral = 11,
              kExecSystem = 12, kExecMemManage = 13, kUnmappedWrite = 14, kFlashWrite = 15, kBusFaultEnabled = 16,
              kUndefined = 17, kUsageFaultEnabled = 18, kSvcInPendSv = 19, kVldrUnaligned = 20, kPastSram = 21,
              kBitBand = 22, kUnstacking = 23, kFixedAndReturned = 24, kSvcReturns = 25, kUnalignedHalfword = 26,
              kDivideNoTrap = 27, kUnalignedNoTrap = 28, kStacking = 29;
constexpr int kKind = FAULT_KIND;

constexpr std::uint32_t kIcsr = 0xE000'ED04u, kPendSvSet = 1u << 28, kPendStSet = 1u << 26;
constexpr std::uint32_t kCcr = 0xE000'ED14u, kUnalignTrp = 1u << 3, kDiv0Trp = 1u << 4;
constexpr std::uint32_t kShpr3 = 0xE000'ED20u;  // PendSV's priority in bits 23:16, SysTick's in 31:24
constexpr std::uint32_t kShcsr = 0xE000'ED24u, kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17,
                        kUsgFaultEna = 1u << 18;

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

void barrier() { asm volatile("dsb\n isb" ::: "memory"); }

volatile float g_input = 1.5f;
volatile float g_output = 0.0f;
volatile std::uint32_t g_sink = 0;
std::uint32_t g_words[4] = {1, 2, 3, 4};

// 40 calls deep with 64 bytes of locals each: well past the 1 KiB stack reserve.
// NOLINTNEXTLINE(misc-no-recursion): the recursion is the point, the stack's depth is what it shows
[[gnu::noinline]] std::uint32_t deep(std::uint32_t n) {
  volatile std::uint8_t pad[64];
  pad[0] = static_cast<std::uint8_t>(n);
  return n == 0 ? pad[0] : deep(n - 1) + pad[0];
}

}  // namespace

extern "C" {
// What the fault handler saw: its exception number, its EXC_RETURN, its frame's stacked PC and
// xPSR. g_result is the image's own answer where it has one (the bit-band word read back, the
// count of faults fixed), g_done that main got past the fault.
volatile std::uint32_t g_handler, g_exc_return, g_stacked_pc, g_stacked_xpsr, g_result, g_done;

// Where main idles when nothing faulted, or after a handler that returned.
[[gnu::noinline, gnu::used]] void no_fault() {
  for (;;) asm volatile("");
}

[[gnu::noinline, gnu::used]] void fault_seen(std::uint32_t exception, std::uint32_t exc_return,
                                             const std::uint32_t* frame) {
  g_handler = exception;
  g_exc_return = exc_return;
  // A frame where no SRAM is (an unstacking error's) is not read: that would lock the core up.
  const auto at = reinterpret_cast<std::uint32_t>(frame);
  if (at < 0x2000'0000u || at >= 0x2002'0000u) return;
  g_stacked_pc = frame[6];
  g_stacked_xpsr = frame[7];
}

// Each handler hands its number, EXC_RETURN and frame (the main stack's SP at entry) to
// fault_seen, then sits in a branch to itself.
#define FAULT_HANDLER(name, number)                                                            \
  [[gnu::naked]] void name() {                                                                 \
    asm volatile("movs r0, #" #number "\n mov r1, lr\n mov r2, sp\n bl fault_seen\n 1: b 1b"); \
  }
FAULT_HANDLER(HardFault_Handler, 3)
FAULT_HANDLER(MemManage_Handler, 4)
FAULT_HANDLER(BusFault_Handler, 5)
#if FAULT_KIND != 24
FAULT_HANDLER(UsageFault_Handler, 6)
#endif
#undef FAULT_HANDLER

#if FAULT_KIND == 4
// Returns from the handler to 0xFFFFFFF5, which is no EXC_RETURN value.
[[gnu::naked]] void PendSV_Handler() { asm volatile("mvn r0, #10\n bx r0"); }
#elif FAULT_KIND == 7
// PendSV (lowest priority) pends SysTick (highest), whose handler returns to 0xFFFFFFF0: the
// return-to-handler value but for bit 0, which an EXC_RETURN must have.
void PendSV_Handler() {
  reg(kIcsr) = kPendStSet;
  barrier();
}
[[gnu::naked]] void SysTick_Handler() { asm volatile("mvn r0, #15\n bx r0"); }
#elif FAULT_KIND == 19 || FAULT_KIND == 25
std::uint32_t g_svc_calls;
void SVC_Handler() { ++g_svc_calls; }
#if FAULT_KIND == 19
// An SVC in a handler of SVCall's priority (both 0) cannot be taken: it escalates to HardFault.
void PendSV_Handler() { asm volatile("svc #1" ::: "memory"); }
#endif
#elif FAULT_KIND == 23
// Returns with SP moved to where nothing is mapped: the return's unstacking faults.
[[gnu::naked]] void PendSV_Handler() { asm volatile("mov r0, #0x30000000\n mov sp, r0\n bx lr"); }
#elif FAULT_KIND == 24
// Fixes what faulted, as a handler may: the divide's divisor (r1 at the fault) set to 1, and
// returns to run the instruction again.
[[gnu::naked]] void UsageFault_Handler() {
  asm volatile("ldr r0, [sp, #4]\n adds r0, #1\n str r0, [sp, #4]\n b usage_fixed");
}
[[gnu::used]] void usage_fixed() { g_result = g_result + 1; }
#endif
}

int main() {
  g_result = 0;  // kept in every image: the comparison prints it
  if constexpr (kKind == kNoCp) {
    // The start-up granted the FPU; take the grant away, as a start-up without it would leave CPACR.
    reg(0xE000'ED88u) = 0;
    barrier();
    g_output = g_input * 2.0f;
  } else if constexpr (kKind == kUnaligned) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 2;
    std::uint32_t lo = 0, hi = 0;
    asm volatile("ldrd %0, %1, [%2]" : "=r"(lo), "=r"(hi) : "r"(p) : "memory");
    g_sink = lo + hi;
  } else if constexpr (kKind == kUnmapped) {
    g_sink = reg(0x6000'0000u);  // nothing is at the FSMC's bank 1
  } else if constexpr (kKind == kExcReturn || kKind == kExcReturnEven || kKind == kSvcInPendSv ||
                       kKind == kUnstacking) {
    if constexpr (kKind != kSvcInPendSv) reg(kShpr3) = 0xF0u << 16;
    reg(kIcsr) = kPendSvSet;
    barrier();
  } else if constexpr (kKind == kStack) {
    g_sink = deep(40);
  } else if constexpr (kKind == kUnalignedAfterIt) {
    // The unaligned LDRD comes right after an IT block whose one instruction does not run (its
    // condition fails): outside the block, it is checked and faults as any other.
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 2;
    std::uint32_t lo = 0, hi = 0, flag = 0;
    asm volatile(
        "cmp %3, #1\n"
        "it eq\n"
        "moveq %3, #5\n"
        "ldrd %0, %1, [%2]"
        : "=&r"(lo), "=&r"(hi), "+r"(p), "+r"(flag)
        :
        : "cc", "memory");
    g_sink = lo + hi + flag;
  } else if constexpr (kKind == kDivideByZero || kKind == kFixedAndReturned || kKind == kDivideNoTrap) {
    if constexpr (kKind != kDivideNoTrap) reg(kCcr) = reg(kCcr) | kDiv0Trp;
    if constexpr (kKind == kFixedAndReturned) reg(kShcsr) = kUsgFaultEna;
    barrier();
    std::uint32_t quotient = 0;
    asm volatile("movs r0, #12\n movs r1, #0\n udiv %0, r0, r1" : "=r"(quotient) : : "r0", "r1", "memory");
    g_sink = quotient;
  } else if constexpr (kKind == kUnalignedTrap || kKind == kUnalignedHalfword || kKind == kUnalignedNoTrap) {
    if constexpr (kKind != kUnalignedNoTrap) reg(kCcr) = reg(kCcr) | kUnalignTrp;
    barrier();
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 1;
    std::uint32_t value = 0;
    if constexpr (kKind == kUnalignedHalfword) {
      asm volatile("strh %1, [%0]" : : "r"(p), "r"(value) : "memory");
    } else {
      asm volatile("ldr %0, [%1]" : "=r"(value) : "r"(p) : "memory");
    }
    g_sink = value;
  } else if constexpr (kKind == kBxEven) {
    // The Thumb bit clear: the branch itself completes, the next instruction faults (INVSTATE).
    asm volatile("adr r0, 1f\n bx r0\n .balign 4\n 1: nop\n nop" : : : "r0", "memory");
  } else if constexpr (kKind == kExecPeripheral || kKind == kExecSystem || kKind == kExecMemManage) {
    if constexpr (kKind == kExecMemManage) reg(kShcsr) = kMemFaultEna;
    barrier();
    // Execute-never regions: the peripherals and the system space.
    const std::uint32_t target = kKind == kExecSystem ? 0xE000'0000u : 0x4000'0000u;
    asm volatile("orr r0, %0, #1\n blx r0" : : "r"(target) : "r0", "lr", "memory");
  } else if constexpr (kKind == kUnmappedWrite) {
    reg(0x6000'0000u) = 1;
  } else if constexpr (kKind == kFlashWrite) {
    reg(0x0800'0000u) = 0;
  } else if constexpr (kKind == kBusFaultEnabled) {
    reg(kShcsr) = kBusFaultEna;
    barrier();
    g_sink = reg(0x6000'0000u);
  } else if constexpr (kKind == kUndefined || kKind == kUsageFaultEnabled) {
    if constexpr (kKind == kUsageFaultEnabled) reg(kShcsr) = kUsgFaultEna;
    barrier();
    asm volatile("udf #0" ::: "memory");
  } else if constexpr (kKind == kVldrUnaligned) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 2;
    asm volatile("vldr s0, [%0]" : : "r"(p) : "s0", "memory");
  } else if constexpr (kKind == kPastSram) {
    // The STM32F405 has 128 KiB of SRAM from 0x20000000 (and 64 KiB of CCM elsewhere).
    g_sink = reg(0x2002'0000u);
  } else if constexpr (kKind == kBitBand) {
    // Bit 3 of g_words[1] set and bit 1 cleared through the SRAM alias, bit 0 of SYSCFG's EXTICR1
    // (0x40013808, reset 0) set through the peripheral alias once SYSCFG's clock is on (RCC's
    // APB2ENR bit 14, byte 0x40023845 bit 6, set through the alias too); the words read back.
    const auto word = reinterpret_cast<std::uint32_t>(&g_words[1]) - 0x2000'0000u;
    reg(0x4200'0000u + 32u * 0x2'3845u + 4u * 6u) = 1;
    barrier();
    reg(0x2200'0000u + 32u * word + 4u * 3u) = 1;
    reg(0x2200'0000u + 32u * word + 4u * 1u) = 0;
    reg(0x4200'0000u + 32u * 0x1'3808u + 4u * 0u) = 1;
    g_result = g_words[1] | (reg(0x2200'0000u + 32u * word + 4u * 3u) << 8) | ((reg(0x4001'3808u) & 0xFFu) << 16);
    g_done = 1;
    asm volatile("udf #1" ::: "memory");  // the table compares the word at the handler
  } else if constexpr (kKind == kStacking) {
    // SP moved where nothing is mapped, then PendSV pended: its entry's stacking faults (STKERR).
    asm volatile("mov r2, #0x30000000\n mov sp, r2\n str %1, [%0]\n dsb\n isb\n 1: b 1b"
                 :
                 : "r"(kIcsr), "r"(kPendSvSet)
                 : "r2", "memory");
  } else if constexpr (kKind == kSvcReturns) {
    asm volatile("svc #0" ::: "memory");
    asm volatile("svc #0" ::: "memory");
    g_done = 1;
  }
  if constexpr (kKind == kFixedAndReturned) g_done = 1;
  no_fault();
}
