// The Cortex-M4 timing table: encodings from the cross assembler (arm-none-eabi-as -mcpu=cortex-m4
// -mfpu=fpv4-sp-d16 -mthumb) with their class and cycles; the tail of an instruction as the next
// one sees it (pipelining, refills); the divide's early termination; and every 16-bit encoding
// and a sweep of the 32-bit ones for the table's invariants.
#include "Sim/cpu/image/thumb/timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace sim::thumb {
namespace {

using C = TimingClass;

// One row of the class table: an instruction as the assembler spells it, its halfwords, and what
// timing() must return for them. Rows that stop early rely on the defaults, so a row without a
// refill asserts Refill::kNone rather than leaving the refill unchecked.
struct Case {
  const char* text = "";
  // A 16-bit encoding keeps second at 0, which is also what the loop then passes to timing().
  std::uint16_t first = 0, second = 0;
  C kind = C::kAlu;
  // P is the pipeline refill. It depends on the target and on flash wait states, so it is kept out
  // of this number and tested through arrival() below.
  unsigned cycles = 0;  // without P
  Refill refill = Refill::kNone;
};

// Short names for the refill column. kAlways rows leave the straight path every time, while kTaken
// rows owe a refill only when the branch is taken.
constexpr Refill kAlways = Refill::kAlways, kTaken = Refill::kWhenTaken;

// Checks the decode of single instructions, with no neighbours involved. Multiples cost one cycle
// plus one per word moved: push {r4, r5, lr} is 1 + 3 = 4, and vpop {d8-d9} moves four words, so 1
// + 4 = 5. A pc in the list counts as a register as well: ldmia.w sp!, {r4-r11, pc} is 1 + 9 = 10,
// with the refill on top. The divide rows hold 2, the least a divide can take; the part that
// depends on operands is tested separately.
TEST(Timing, each_class_has_its_cycles) {
  const Case kCases[] = {
      {"adds r0, r1, r2", 0x1888, 0, C::kAlu, 1},
      {"add.w r0, r1, r2, lsl #3", 0xEB01, 0x00C2, C::kAlu, 1},
      {"movw r0, #4660", 0xF241, 0x2034, C::kAlu, 1},
      {"movt r0, #4660", 0xF2C1, 0x2034, C::kAlu, 1},
      {"clz r0, r1", 0xFAB1, 0xF081, C::kAlu, 1},
      {"ubfx r0, r1, #3, #4", 0xF3C1, 0x00C3, C::kAlu, 1},
      {"sxth r0, r1", 0xB208, 0, C::kAlu, 1},
      {"ssat r0, #8, r1", 0xF301, 0x0007, C::kAlu, 1},
      {"uadd8 r0, r1, r2", 0xFA81, 0xF042, C::kAlu, 1},
      {"nop", 0xBF00, 0, C::kAlu, 1},
      {"nop.w", 0xF3AF, 0x8000, C::kAlu, 1},
      {"yield", 0xBF10, 0, C::kAlu, 1},
      {"sev", 0xBF40, 0, C::kAlu, 1},
      {"pld [r0]", 0xF890, 0xF000, C::kAlu, 1},
      {"mov pc, lr", 0x46F7, 0, C::kAluPc, 1, kAlways},
      {"add pc, r0", 0x4487, 0, C::kAluPc, 1, kAlways},
      {"muls r0, r1", 0x4348, 0, C::kMultiply, 1},
      {"mul.w r0, r1, r2", 0xFB01, 0xF002, C::kMultiply, 1},
      {"mla r0, r1, r2, r3", 0xFB01, 0x3002, C::kMultiply, 1},
      {"mls r0, r1, r2, r3", 0xFB01, 0x3012, C::kMultiply, 1},
      {"smull r0, r1, r2, r3", 0xFB82, 0x0103, C::kMultiply, 1},
      {"umlal r0, r1, r2, r3", 0xFBE2, 0x0103, C::kMultiply, 1},
      {"smlabb r0, r1, r2, r3", 0xFB11, 0x3002, C::kMultiply, 1},
      {"sdiv r0, r1, r2", 0xFB91, 0xF0F2, C::kDivide, 2},
      {"udiv r3, r4, r5", 0xFBB4, 0xF3F5, C::kDivide, 2},
      {"ldr r0, [r1, #4]", 0x6848, 0, C::kLoad, 2},
      {"ldr r0, [r1, r2]", 0x5888, 0, C::kLoad, 2},
      {"ldrb r0, [r1, #1]", 0x7848, 0, C::kLoad, 2},
      {"ldrsh r0, [r1, r2]", 0x5E88, 0, C::kLoad, 2},
      {"ldr r0, [sp, #8]", 0x9802, 0, C::kLoad, 2},
      {"ldr r0, [pc, #8]", 0x4802, 0, C::kLoad, 2},
      {"ldr.w r0, [r1, #256]", 0xF8D1, 0x0100, C::kLoad, 2},
      {"ldr.w r0, [r1, #4]!", 0xF851, 0x0F04, C::kLoad, 2},
      {"ldr.w r0, [r1], #4", 0xF851, 0x0B04, C::kLoad, 2},
      {"ldrsb.w r0, [r1, r2, lsl #2]", 0xF911, 0x0022, C::kLoad, 2},
      {"ldr.w pc, [r0]", 0xF8D0, 0xF000, C::kLoadPc, 2, kAlways},
      {"ldr.w pc, [sp], #4", 0xF85D, 0xFB04, C::kLoadPc, 2, kAlways},
      {"str r0, [r1, #4]", 0x6048, 0, C::kStore, 2},
      {"strh r0, [r1, r2]", 0x5288, 0, C::kStore, 2},
      {"str.w r0, [r1, #256]", 0xF8C1, 0x0100, C::kStore, 2},
      {"strb.w r0, [r1, #-1]", 0xF801, 0x0C01, C::kStore, 2},
      {"str r0, [sp, #4]", 0x9001, 0, C::kStore, 2},
      {"ldrd r0, r1, [r2]", 0xE9D2, 0x0100, C::kDual, 3},
      {"strd r0, r1, [r2, #8]", 0xE9C2, 0x0102, C::kDual, 3},
      {"ldmia.w r0, {r1, r2, r3}", 0xE890, 0x000E, C::kMultiple, 4},
      {"stmia r0!, {r1, r2}", 0xC006, 0, C::kMultiple, 3},
      {"push {r4, r5, lr}", 0xB530, 0, C::kMultiple, 4},
      {"pop {r4, r5}", 0xBC30, 0, C::kMultiple, 3},
      {"pop {r4, pc}", 0xBD10, 0, C::kMultiplePc, 3, kAlways},
      {"ldmia.w sp!, {r4-r11, pc}", 0xE8BD, 0x8FF0, C::kMultiplePc, 10, kAlways},
      {"stmdb sp!, {r4-r11, lr}", 0xE92D, 0x4FF0, C::kMultiple, 10},
      {"ldrex r0, [r1]", 0xE851, 0x0F00, C::kExclusive, 2},
      {"strex r0, r2, [r1]", 0xE841, 0x2000, C::kExclusive, 2},
      {"clrex", 0xF3BF, 0x8F2F, C::kExclusive, 1},
      {"b.n", 0xE7FE, 0, C::kBranch, 1, kAlways},
      {"bl", 0xF7FF, 0xFFFE, C::kBranch, 1, kAlways},
      {"b.w", 0xF000, 0xB800, C::kBranch, 1, kAlways},
      {"bx lr", 0x4770, 0, C::kBranch, 1, kAlways},
      {"blx r3", 0x4798, 0, C::kBranch, 1, kAlways},
      {"beq.n", 0xD0FE, 0, C::kCondBranch, 1, kTaken},
      {"bne.w", 0xF040, 0x81FE, C::kCondBranch, 1, kTaken},
      {"cbz r0", 0xB118, 0, C::kCompareBranch, 1, kTaken},
      {"cbnz r1", 0xB919, 0, C::kCompareBranch, 1, kTaken},
      {"tbb [r0, r1]", 0xE8D0, 0xF001, C::kTable, 2, kAlways},
      {"tbh [r0, r1, lsl #1]", 0xE8D0, 0xF011, C::kTable, 2, kAlways},
      {"it eq", 0xBF08, 0, C::kIt, 1},
      {"ittet ne", 0xBF1B, 0, C::kIt, 1},
      {"mrs r0, PRIMASK", 0xF3EF, 0x8010, C::kStatus, 1},
      {"msr BASEPRI, r0", 0xF380, 0x8811, C::kStatus, 2},
      {"cpsid i", 0xB672, 0, C::kStatus, 1},
      {"cpsie i", 0xB662, 0, C::kStatus, 1},
      {"dmb sy", 0xF3BF, 0x8F5F, C::kBarrier, 1},
      {"dsb sy", 0xF3BF, 0x8F4F, C::kBarrier, 1},
      {"isb sy", 0xF3BF, 0x8F6F, C::kIsb, 1, kAlways},
      {"wfi", 0xBF30, 0, C::kWait, 1},
      {"wfe", 0xBF20, 0, C::kWait, 1},
      {"wfi.w", 0xF3AF, 0x8003, C::kWait, 1},
      {"svc 1", 0xDF01, 0, C::kSupervisor, 1},
      {"bkpt 0", 0xBE00, 0, C::kSupervisor, 1},
      {"udf 0", 0xDE00, 0, C::kSupervisor, 1},
      {"vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, C::kFpAlu, 1},
      {"vsub.f32 s0, s1, s2", 0xEE30, 0x0AC1, C::kFpAlu, 1},
      {"vmul.f32 s0, s1, s2", 0xEE20, 0x0A81, C::kFpAlu, 1},
      {"vnmul.f32 s0, s1, s2", 0xEE20, 0x0AC1, C::kFpAlu, 1},
      {"vabs.f32 s0, s1", 0xEEB0, 0x0AE0, C::kFpAlu, 1},
      {"vneg.f32 s0, s1", 0xEEB1, 0x0A60, C::kFpAlu, 1},
      {"vcmp.f32 s0, s1", 0xEEB4, 0x0A60, C::kFpAlu, 1},
      {"vcmpe.f32 s0, #0.0", 0xEEB5, 0x0AC0, C::kFpAlu, 1},
      {"vcvt.s32.f32 s0, s1", 0xEEBD, 0x0AE0, C::kFpAlu, 1},
      {"vcvt.f32.u32 s0, s1", 0xEEB8, 0x0A60, C::kFpAlu, 1},
      {"vmov.f32 s0, s1", 0xEEB0, 0x0A60, C::kFpAlu, 1},
      {"vmov.f32 s0, #1.0", 0xEEB7, 0x0A00, C::kFpAlu, 1},
      {"vmla.f32 s0, s1, s2", 0xEE00, 0x0A81, C::kFpMac, 3},
      {"vmls.f32 s0, s1, s2", 0xEE00, 0x0AC1, C::kFpMac, 3},
      {"vnmla.f32 s0, s1, s2", 0xEE10, 0x0AC1, C::kFpMac, 3},
      {"vnmls.f32 s0, s1, s2", 0xEE10, 0x0A81, C::kFpMac, 3},
      {"vfma.f32 s0, s1, s2", 0xEEA0, 0x0A81, C::kFpMac, 3},
      {"vfnms.f32 s0, s1, s2", 0xEE90, 0x0A81, C::kFpMac, 3},
      {"vdiv.f32 s0, s1, s2", 0xEE80, 0x0A81, C::kFpDivide, 14},
      {"vsqrt.f32 s0, s1", 0xEEB1, 0x0AE0, C::kFpDivide, 14},
      {"vldr s0, [r0, #4]", 0xED90, 0x0A01, C::kFpLoad, 2},
      {"vstr s0, [r0]", 0xED80, 0x0A00, C::kFpLoad, 2},
      {"vldr d0, [r0]", 0xED90, 0x0B00, C::kFpLoad, 3},
      {"vstr d1, [sp, #8]", 0xED8D, 0x1B02, C::kFpLoad, 3},
      {"vpush {s16-s19}", 0xED2D, 0x8A04, C::kFpMultiple, 5},
      {"vpop {d8-d9}", 0xECBD, 0x8B04, C::kFpMultiple, 5},
      {"vldmia r0!, {s0-s2}", 0xECB0, 0x0A03, C::kFpMultiple, 4},
      {"vpush {s0}", 0xED2D, 0x0A01, C::kFpMultiple, 2},
      {"vmov r0, s0", 0xEE10, 0x0A10, C::kFpMove, 1},
      {"vmov s0, r0", 0xEE00, 0x0A10, C::kFpMove, 1},
      {"vmrs r0, fpscr", 0xEEF1, 0x0A10, C::kFpMove, 1},
      {"vmrs APSR_nzcv, fpscr", 0xEEF1, 0xFA10, C::kFpMove, 1},
      {"vmsr fpscr, r0", 0xEEE1, 0x0A10, C::kFpMove, 1},
      {"vmov r0, r1, d0", 0xEC51, 0x0B10, C::kFpMove, 2},
      {"vmov s0, s1, r0, r1", 0xEC41, 0x0A10, C::kFpMove, 2},
  };
  for (const Case& c : kCases) {
    // All rows share the same expectations, so the trace is what names the failing instruction.
    // EXPECT rather than ASSERT lets the remaining rows still run.
    SCOPED_TRACE(c.text);
    const Timing t = timing(c.first, c.second);
    // The cast makes a mismatch print as two class numbers, in the order of the enumerators.
    EXPECT_EQ(static_cast<int>(t.kind), static_cast<int>(c.kind));
    EXPECT_EQ(t.cycles, c.cycles);
    EXPECT_EQ(t.refill, c.refill);
  }
}

// What the next instruction's start adds for the one before it.
TEST(Timing, a_tail_is_the_refill_when_due_or_the_second_cycle_of_an_access_that_does_not_pipeline) {
  // A 16-bit instruction with no memory access and no refill, so as the next instruction it adds
  // nothing of its own and shows the tail of the one before it.
  const Timing nop = timing(0xBF00, 0);
  const Timing ldr_r0_r1 = timing(0x6848, 0);    // ldr r0, [r1, #4]
  const Timing ldr_r2_r0 = timing(0x6842, 0);    // ldr r2, [r0, #4]: its address is r0
  const Timing ldr_r2_r3 = timing(0x685A, 0);    // ldr r2, [r3, #4]
  const Timing ldr_r3_r1r0 = timing(0x580B, 0);  // ldr r3, [r1, r0]: index r0
  const Timing str_r0_r1 = timing(0x6048, 0);    // str r0, [r1, #4]: stores the loaded r0
  // Two registers change here, the loaded r0 and the updated base r1. A following access that uses
  // either one for its address has to wait.
  const Timing ldr_wb = timing(0xF851, 0x0F04);  // ldr.w r0, [r1, #4]!: writes r1 back
  const Timing push = timing(0xB530, 0);         // push {r4, r5, lr}
  const Timing b = timing(0xE7FE, 0), bx = timing(0x4770, 0), beq = timing(0xD0FE, 0);
  const Timing wide = timing(0xF241, 0x2034);  // movw: a 32-bit target
  // One pair of neighbouring instructions and the cycles the second one's start must add for the
  // first. The Timing members are references to the locals above, which have to outlive the table.
  struct Arrival {
    const char* what;
    const Timing& previous;
    // Address just past the previous instruction, taken as starting at 0x100: 0x102 after a 16-bit
    // one, 0x104 after a 32-bit one. For a conditional branch, a next address equal to this means
    // it was not taken.
    std::uint32_t previous_end;
    const Timing& next;
    // Alignment matters after a refill: a 32-bit target at 0x202 straddles two words and costs one
    // more fetch than the same target at 0x204.
    std::uint32_t address;
    unsigned length;
    // Charged only when a refill happens. The untaken beq has three wait states and still adds 0.
    unsigned wait_states;
    unsigned cycles;
  };
  // The refill rows add up from parts: 1 cycle when the target was speculated (b, beq) or 2 when
  // it was computed (bx), plus 1 for a split 32-bit target, plus the wait states. So bx to 0x206
  // is 2 + 1 = 3, and bx with two wait states is 2 + 2 = 4. In the load rows only address
  // registers create a dependency, so a str that merely stores the loaded r0 still pipelines.
  const Arrival kCases[] = {
      {"ldr then nop: the load's second cycle", ldr_r0_r1, 0x102, nop, 0x102, 2, 0, 1},
      {"ldr then an independent ldr: pipelined", ldr_r0_r1, 0x102, ldr_r2_r3, 0x102, 2, 0, 0},
      {"ldr then str of its result: the address is independent", ldr_r0_r1, 0x102, str_r0_r1, 0x102, 2, 0, 0},
      {"str then ldr", str_r0_r1, 0x102, ldr_r2_r3, 0x102, 2, 0, 0},
      {"ldr then ldr whose base it loaded", ldr_r0_r1, 0x102, ldr_r2_r0, 0x102, 2, 0, 1},
      {"ldr then ldr whose index it loaded", ldr_r0_r1, 0x102, ldr_r3_r1r0, 0x102, 2, 0, 1},
      {"ldr with writeback then ldr from the base", ldr_wb, 0x104, ldr_r0_r1, 0x104, 2, 0, 1},
      {"ldr then push: no pipelining with a multiple", ldr_r0_r1, 0x102, push, 0x102, 2, 0, 1},
      {"nop then anything: nothing", nop, 0x102, ldr_r0_r1, 0x102, 2, 0, 0},
      {"b: speculated refill", b, 0x102, nop, 0x200, 2, 0, 1},
      {"b to a 32-bit instruction on a halfword", b, 0x102, wide, 0x202, 4, 0, 2},
      {"b to a 32-bit instruction on a word", b, 0x102, wide, 0x204, 4, 0, 1},
      {"bx: computed refill", bx, 0x102, nop, 0x200, 2, 0, 2},
      {"bx to a split 32-bit instruction", bx, 0x102, wide, 0x206, 4, 0, 3},
      {"bx with two flash wait states", bx, 0x102, nop, 0x200, 2, 2, 4},
      {"beq not taken", beq, 0x102, nop, 0x102, 2, 3, 0},
      {"beq taken", beq, 0x102, nop, 0x0F0, 2, 0, 1},
      {"beq taken with a wait state", beq, 0x102, nop, 0x0F0, 2, 1, 2},
  };
  for (const Arrival& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(arrival(c.previous, c.previous_end, c.next, c.address, c.length, c.wait_states), c.cycles);
  }
  // The issue and the tail add up to the table's cycles.
  EXPECT_EQ(ldr_r0_r1.issue + arrival(ldr_r0_r1, 0x102, nop, 0x102, 2, 0), 2u);
}

// The rows fit two cycles plus one for every three quotient bits, rounded up and held at 12. Seven
// bits give 2 + 3 = 5, seventeen give 2 + 6 = 8, and 32 would give 13 but stop at 12.
TEST(Timing, a_divide_ends_early_by_its_quotients_width) {
  struct Divide {
    // Raw register contents; negative operands are written as their two's complement bit patterns.
    std::uint32_t n, m;
    // Decides how the same bits are measured: 0xFFFFFFFF divided by 1 takes 12 cycles unsigned,
    // but 3 signed, because there the magnitude is 1.
    bool is_signed;
    unsigned cycles;
  };
  const Divide kCases[] = {
      {100, 0, false, 2},                // by zero: no quotient bit
      {3, 7, false, 2},                  // divisor larger: quotient 0
      {7, 7, false, 3},                  // one bit
      {0xFFFF'FFFFu, 1, false, 12},      // 32 bits, at the manual's most
      {0xFFFF'FFFFu, 0xFFFF, false, 8},  // 17 bits
      {1000, 10, false, 5},              // 10 - 4 + 1 = 7 bits
      {0x8000'0000u, 1, true, 12},       // INT32_MIN: magnitude 2^31
      {static_cast<std::uint32_t>(-1000), 10, true, 5},
      {1000, static_cast<std::uint32_t>(-10), true, 5},
      {0xFFFF'FFFFu, 1, true, 3},  // -1 / 1
  };
  for (const Divide& c : kCases) {
    // Operands print as unsigned even for sdiv, so -1000 shows up as 4294966296.
    SCOPED_TRACE(::testing::Message() << c.n << (c.is_signed ? " sdiv " : " udiv ") << c.m);
    EXPECT_EQ(divide_cycles(c.n, c.m, c.is_signed), c.cycles);
  }
  // The decoded entry must also name the registers that hold the operands and the signedness, the
  // inputs divide_cycles() needs at run time.
  const Timing sdiv = timing(0xFB91, 0xF0F2);  // sdiv r0, r1, r2
  EXPECT_EQ(sdiv.dividend, 1u);
  EXPECT_EQ(sdiv.divisor, 2u);
  EXPECT_TRUE(sdiv.is_signed);
  EXPECT_FALSE(timing(0xFBB4, 0xF3F5).is_signed);  // udiv
}

// Every 16-bit encoding and the 32-bit ones by their first halfword with a spread of second ones:
// the table's own rules hold wherever it lands.
TEST(Timing, every_encoding_keeps_the_tables_invariants) {
  // ASSERT leaves only this lambda, not the test, so the sweep goes on after a failure and one
  // broken rule can report many encodings.
  auto check = [](std::uint16_t first, std::uint16_t second) {
    const Timing t = timing(first, second);
    const bool access = t.kind == C::kLoad || t.kind == C::kStore;
    // Only plain loads and stores pipeline. Loads to pc, dual, exclusive, multiple and
    // floating-point accesses must not set the flag.
    ASSERT_EQ(t.pipelines, access) << std::hex << first << " " << second;
    // A pipelining access holds its last cycle back from issue, and arrival() adds it only if the
    // next instruction cannot overlap. An ldr has cycles 2 and issue 1: followed by nop it totals
    // 1 + 1 = 2, by an independent ldr 1 + 0 = 1.
    ASSERT_EQ(t.issue, access ? t.cycles - 1 : t.cycles) << std::hex << first << " " << second;
    ASSERT_GE(t.cycles, 1u);
    // The largest count comes from the floating-point multiples, whose word count is the low eight
    // bits of the second halfword: 0x8A04 holds 4 and costs 5, so 255 words cost 256.
    ASSERT_LE(t.cycles, 1u + 255u);
    const bool conditional = t.kind == C::kCondBranch || t.kind == C::kCompareBranch;
    // Checked in both directions: a conditional branch must have this refill, and no other class
    // may have it.
    ASSERT_EQ(t.refill == Refill::kWhenTaken, conditional) << std::hex << first << " " << second;
    // Speculation only makes a refill cheaper, so the flag has no meaning on an instruction that
    // never refills.
    if (t.speculated) {
      ASSERT_NE(t.refill, Refill::kNone);
    }
    // Outside divides the operand field must hold the sentinel, since 0 would read as r0.
    if (t.kind != C::kDivide) {
      ASSERT_EQ(t.dividend, kNoRegister);
    }
  };
  // The counter is wider than a halfword on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
  // the loop would never end.
  for (std::uint32_t h = 0; h < 0x1'0000u; ++h) {
    // Top five bits of 0b11101 or above mark the first halfword of a 32-bit instruction, so
    // everything from 0xE800 up needs a second one. 0xE7FE, a b.n, gives 0b11100 and stays 16-bit.
    if ((h >> 11) >= 0b11101) {
      // The stride gives 17 second halfwords for each first one, from 0 to 0xFED0. Being odd, it
      // also moves the low bits: the samples reach every value of the lowest and of the highest
      // four bits, which an even stride such as 0x1000 would not.
      for (std::uint32_t s = 0; s < 0x1'0000u; s += 0x0FEDu)
        check(static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(s));
    } else {
      check(static_cast<std::uint16_t>(h), 0);
    }
  }
}

}  // namespace
}  // namespace sim::thumb
