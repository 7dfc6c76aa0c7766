// The Cortex-M4's instruction cycles, written from the ARMv7-M encoding tables (the same split as
// thumb.cpp: the 16-bit space by bits 15:10, the 32-bit space by op1, op2 and op). Sources of the
// figures: "TRM" is the Cortex-M4 Technical Reference Manual's instruction set summary (zero
// wait states), "FPU TRM" its floating-point chapter, "decision" a choice where those give a range
// or nothing (docs/timing.md says why).
#include "Sim/cpu/image/thumb/timing.h"

#include <algorithm>
#include <bit>

namespace sim::thumb {
namespace {

using u32 = std::uint32_t;

constexpr u32 field(u32 value, int high, int low) { return (value >> low) & ((1u << (high - low + 1)) - 1u); }
constexpr bool bit(u32 value, int n) { return ((value >> n) & 1u) != 0; }
constexpr std::uint16_t reg(u32 r) { return static_cast<std::uint16_t>(1u << r); }

Timing of(TimingClass kind, unsigned cycles, Refill refill = Refill::kNone, bool speculated = false) {
  Timing t;
  t.kind = kind;
  t.cycles = static_cast<std::uint8_t>(cycles);
  t.issue = t.cycles;
  t.refill = refill;
  t.speculated = speculated;
  return t;
}

// ---- the table ---------------------------------------------------------------------------------

// TRM: data processing, shifts, extends, bitfields, saturation, SIMD, NOP/YIELD/SEV: 1.
Timing alu() { return of(TimingClass::kAlu, 1); }
// TRM: a data-processing instruction writing PC: 1 + P (a computed target).
Timing alu_pc() { return of(TimingClass::kAluPc, 1, Refill::kAlways); }
// TRM: MUL, MLA, MLS, the long multiplies and the DSP ones: 1 (the M4's single-cycle MAC).
Timing multiply() { return of(TimingClass::kMultiply, 1); }
// TRM: B, BL: 1 + P, the target in the encoding (speculated); BX, BLX: 1 + P, from a register.
Timing branch(bool speculated) { return of(TimingClass::kBranch, 1, Refill::kAlways, speculated); }
// TRM: B<cond>, CBZ, CBNZ: 1 not taken, 1 + P taken; the target is in the encoding.
Timing conditional(TimingClass kind) { return of(kind, 1, Refill::kWhenTaken, true); }
// TRM: LDM, STM, PUSH, POP: 1 + N (N registers); with PC loaded: 1 + N + P.
Timing multiple(u32 list) {
  const auto n = static_cast<unsigned>(std::popcount(list));
  if (bit(list, 15)) return of(TimingClass::kMultiplePc, 1 + n, Refill::kAlways);
  return of(TimingClass::kMultiple, 1 + n);
}
// TRM: LDRD, STRD: 1 + N with N = 2.
Timing dual() { return of(TimingClass::kDual, 3); }
// TRM: LDREX, STREX: 2; CLREX 1.
Timing exclusive(unsigned cycles) { return of(TimingClass::kExclusive, cycles); }
// TRM: TBB, TBH: 2 + P (a computed target).
Timing table() { return of(TimingClass::kTable, 2, Refill::kAlways); }
// TRM: IT: 0 when folded into the instruction before, else 1. Decision: 1 (not folded: folding
// depends on the fetch queue's state, which is not modelled).
Timing it() { return of(TimingClass::kIt, 1); }
// TRM: MRS, MSR, CPS: 1 or 2. Decision: MSR 2 (it writes special registers the next instruction
// may depend on), MRS and CPS 1.
Timing status(unsigned cycles) { return of(TimingClass::kStatus, cycles); }
// TRM: DMB, DSB: 1 + B. Decision: B = 0 (no write buffer is modelled, nothing waits to drain).
Timing barrier() { return of(TimingClass::kBarrier, 1); }
// TRM: ISB: 1 + B, at least a refill. Decision: 1 + P, the next instruction refetched (a computed
// target's P).
Timing isb() { return of(TimingClass::kIsb, 1, Refill::kAlways); }
// TRM: WFI, WFE: 1 + W; the wait is the core's (it sleeps until something is to be taken).
Timing wait() { return of(TimingClass::kWait, 1); }
// Decision: SVC, BKPT, UDF: 1; the exception's entry costs what the exception policy says.
Timing supervisor() { return of(TimingClass::kSupervisor, 1); }
// TRM: SDIV, UDIV: 2 to 12; the static part is the least, divide_cycles() gives the rest.
Timing divide(u32 rn, u32 rm, bool is_signed) {
  Timing t = of(TimingClass::kDivide, 2);
  t.dividend = static_cast<std::uint8_t>(rn);
  t.divisor = static_cast<std::uint8_t>(rm);
  t.is_signed = is_signed;
  return t;
}

// TRM: LDR, LDRH, LDRB, LDRSH, LDRSB, STR, STRH, STRB: 2; a neighbouring single load or store
// whose address does not depend on the one before pipelines to 1 (the rule: pipelined()). Decision:
// the literal form (from PC) times like the others (the TRM's possible extra cycle of contention
// with the fetch is not modelled); LDR PC: 2 + P, a computed target, and does not pipeline.
// `rm` is kNoRegister for an immediate offset; `writeback` when Rn is written back.
Timing single(bool load, u32 rn, u32 rm, u32 rt, bool writeback) {
  if (load && rt == 15) return of(TimingClass::kLoadPc, 2, Refill::kAlways);
  Timing t = of(load ? TimingClass::kLoad : TimingClass::kStore, 2);
  t.issue = 1;
  t.pipelines = true;
  if (rn != 15) t.address_registers = reg(rn);
  if (rm != kNoRegister) t.address_registers |= reg(rm);
  if (load) t.results = reg(rt);
  if (writeback) t.results |= reg(rn);
  return t;
}

// FPU TRM: VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VCMP, VCVT, VMOV (register, immediate): 1.
Timing fp_alu() { return of(TimingClass::kFpAlu, 1); }
// FPU TRM: VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS: 3.
Timing fp_mac() { return of(TimingClass::kFpMac, 3); }
// FPU TRM: VDIV, VSQRT: 14.
Timing fp_divide() { return of(TimingClass::kFpDivide, 14); }
// FPU TRM: VLDR, VSTR: 2 single, 3 double. Decision: they do not pipeline with their neighbours.
Timing fp_load(bool is_double) { return of(TimingClass::kFpLoad, is_double ? 3 : 2); }
// FPU TRM: VLDM, VSTM, VPUSH, VPOP: 1 + N, N in words.
Timing fp_multiple(u32 words) { return of(TimingClass::kFpMultiple, 1 + words); }
// FPU TRM: VMOV core <-> FP, VMRS, VMSR: 1 or 2. Decision: 1 for one core register, 2 for two
// (VMOV of a pair or of a double).
Timing fp_move(unsigned cycles) { return of(TimingClass::kFpMove, cycles); }

// ---- 16-bit ------------------------------------------------------------------------------------

Timing misc16(u32 h) {
  switch (field(h, 11, 8)) {
    case 0b0001:
    case 0b0011:
    case 0b1001:
    case 0b1011: return conditional(TimingClass::kCompareBranch);  // CBZ, CBNZ
    case 0b0100:
    case 0b0101: return multiple(field(h, 7, 0) | (bit(h, 8) ? reg(14) : 0u));  // PUSH
    case 0b1100:
    case 0b1101: return multiple(field(h, 7, 0) | (bit(h, 8) ? reg(15) : 0u));  // POP
    case 0b0110: return status(1);                                              // CPS
    case 0b1110: return supervisor();                                           // BKPT
    case 0b1111:
      if (field(h, 3, 0) != 0) return it();
      if (field(h, 7, 4) == 2 || field(h, 7, 4) == 3) return wait();  // WFE, WFI
      return alu();                                                   // NOP, YIELD, SEV
    default: return alu();                                            // ADD/SUB SP, extends, REV
  }
}

Timing decode16(u32 h) {
  const u32 top4 = field(h, 15, 12);
  if (field(h, 15, 14) == 0b00) return alu();
  if (field(h, 15, 10) == 0b010000) return field(h, 9, 6) == 0b1101 ? multiply() : alu();  // MULS
  if (field(h, 15, 10) == 0b010001) {
    const u32 op = field(h, 9, 8);
    const u32 rd = (field(h, 7, 7) << 3) | field(h, 2, 0);
    if (op == 0b11) return branch(false);         // BX, BLX
    if (op != 0b01 && rd == 15) return alu_pc();  // ADD PC, MOV PC
    return alu();                                 // CMP and the rest
  }
  if (field(h, 15, 11) == 0b01001) return single(true, 15, kNoRegister, field(h, 10, 8), false);  // LDR literal
  if (top4 == 0b0101) {
    const bool load = field(h, 11, 9) > 0b010;
    return single(load, field(h, 5, 3), field(h, 8, 6), field(h, 2, 0), false);
  }
  if (top4 == 0b0110 || top4 == 0b0111 || top4 == 0b1000) {
    return single(bit(h, 11), field(h, 5, 3), kNoRegister, field(h, 2, 0), false);
  }
  if (top4 == 0b1001) return single(bit(h, 11), 13, kNoRegister, field(h, 10, 8), false);
  if (top4 == 0b1010) return alu();  // ADR, ADD Rd, SP
  if (top4 == 0b1011) return misc16(h);
  if (top4 == 0b1100) return multiple(field(h, 7, 0));  // LDM, STM
  if (top4 == 0b1101) {
    if (field(h, 11, 9) == 0b111) return supervisor();  // UDF, SVC
    return conditional(TimingClass::kCondBranch);
  }
  return branch(true);  // B
}

// ---- 32-bit ------------------------------------------------------------------------------------

// Coprocessor space: the FPU (coprocessors 10 and 11) only.
Timing coprocessor(u32 h1, u32 h2) {
  if (field(h2, 11, 9) != 0b101) return supervisor();  // no other coprocessor: undefined
  if (field(h1, 15, 8) == 0xEE) {
    if (!bit(h2, 4)) {  // data processing
      const u32 opc1 = field(h1, 7, 4) & 0b1011u;
      switch (opc1) {
        case 0b0000:
        case 0b0001:
        case 0b1001:
        case 0b1010: return fp_mac();
        case 0b1000: return fp_divide();  // VDIV
        case 0b1011:
          if (bit(h2, 6) && field(h1, 3, 0) == 0b0001 && bit(h2, 7)) return fp_divide();  // VSQRT
          return fp_alu();
        default: return fp_alu();  // VMUL, VNMUL, VADD, VSUB
      }
    }
    return fp_move(1);  // VMOV core <-> single or scalar, VMRS, VMSR
  }
  if (field(h1, 15, 5) == 0b11101100010) return fp_move(2);  // VMOV of two core registers
  if (field(h1, 15, 9) == 0b1110110) {
    if (field(h1, 8, 8) == 1 && !bit(h1, 5)) return fp_load(bit(h2, 8));  // VLDR, VSTR
    return fp_multiple(field(h2, 7, 0));                                  // VLDM, VSTM, VPUSH, VPOP
  }
  return supervisor();
}

// 1110 100x x1: LDRD/STRD, LDREX/STREX, TBB/TBH.
Timing dual_exclusive_table(u32 h1, u32 h2) {
  const bool p = bit(h1, 8), u = bit(h1, 7), w = bit(h1, 5);
  if (!p && !w) {
    if (!u) return exclusive(2);  // LDREX, STREX
    const u32 op3 = field(h2, 7, 4);
    if (op3 == 0b0000 || op3 == 0b0001) return table();
    return exclusive(2);  // the byte and halfword exclusives
  }
  return dual();
}

// 1111 0xxx: branches and miscellaneous control, with the second halfword's bit 15 set.
Timing branches(u32 h1, u32 h2) {
  const u32 op1 = field(h2, 14, 12);
  if (op1 == 0b101 || op1 == 0b111) return branch(true);                       // BL
  if (op1 == 0b001 || op1 == 0b011) return branch(true);                       // B.W
  if ((op1 & 0b101) != 0b000) return supervisor();                             // BLX immediate: none on the M profile
  if (field(h1, 9, 7) != 0b111) return conditional(TimingClass::kCondBranch);  // B<cond>.W
  if (op1 == 0b010) return supervisor();                                       // UDF.W
  switch (field(h1, 10, 4)) {
    case 0b0111000:
    case 0b0111001: return status(2);                                                      // MSR
    case 0b0111010: return field(h2, 7, 0) == 2 || field(h2, 7, 0) == 3 ? wait() : alu();  // hints
    case 0b0111011: {
      const u32 op = field(h2, 7, 4);
      if (op == 0b0010) return exclusive(1);  // CLREX
      if (op == 0b0110) return isb();
      return barrier();  // DSB, DMB
    }
    case 0b0111110:
    case 0b0111111: return status(1);  // MRS
    default: return supervisor();
  }
}

// 1111 100x: loads and stores of one register.
Timing single32(u32 h1, u32 h2) {
  const bool load = bit(h1, 4);
  const u32 rn = field(h1, 3, 0), rt = field(h2, 15, 12);
  if (field(h1, 6, 5) == 0b11) return supervisor();                             // undefined
  if (load && rt == 15 && field(h1, 6, 5) != 0b10) return alu();                // PLD, PLI: hints (decision: 1)
  if (rn == 15 || bit(h1, 7)) return single(load, rn, kNoRegister, rt, false);  // literal, imm12
  if (bit(h2, 11)) return single(load, rn, kNoRegister, rt, bit(h2, 8));        // imm8, W in bit 8
  return single(load, rn, field(h2, 3, 0), rt, false);                          // register offset
}

Timing decode32(u32 h1, u32 h2) {
  const u32 op1 = field(h1, 12, 11);
  const u32 op2 = field(h1, 10, 4);
  if (op1 == 0b01) {
    if ((op2 & 0b1100100) == 0b0000000) {  // LDM, STM, PUSH.W, POP.W
      const bool load = bit(h1, 4);
      return multiple(load ? h2 : h2 & 0x7FFFu);
    }
    if ((op2 & 0b1100100) == 0b0000100) return dual_exclusive_table(h1, h2);
    if ((op2 & 0b1100000) == 0b0100000) return alu();  // data processing, shifted register
    return coprocessor(h1, h2);
  }
  if (op1 == 0b10) {
    if (bit(h2, 15)) return branches(h1, h2);
    return alu();  // data processing, immediate
  }
  if ((op2 & 0b1100000) == 0b0000000) {
    if (!bit(op2, 0) && bit(op2, 4)) return supervisor();  // 001xxx0: SIMD structures, none here
    return single32(h1, h2);
  }
  if ((op2 & 0b1111000) == 0b0110000) return multiply();
  if ((op2 & 0b1111000) == 0b0111000) {
    const u32 op = field(h1, 6, 4);
    if ((op == 0b001 || op == 0b011) && field(h2, 7, 4) == 0b1111) {
      return divide(field(h1, 3, 0), field(h2, 3, 0), op == 0b001);
    }
    return multiply();  // SMULL, UMULL, SMLAL, UMLAL and the DSP long forms
  }
  if ((op2 & 0b1000000) == 0b1000000) return coprocessor(h1, h2);
  return alu();  // data processing, register
}

}  // namespace

Timing timing(std::uint16_t first, std::uint16_t second) {
  const u32 top5 = field(first, 15, 11);
  if (top5 == 0b11101 || top5 == 0b11110 || top5 == 0b11111) return decode32(first, second);
  return decode16(first);
}

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  auto magnitude = [is_signed](std::uint32_t v) {
    if (!is_signed || (v & 0x8000'0000u) == 0) return v;
    return 0u - v;  // INT32_MIN's magnitude is 2^31: the unsigned negation keeps it
  };
  const std::uint32_t n = magnitude(dividend), m = magnitude(divisor);
  // The quotient's width: the dividend's significant bits past the divisor's, plus one.
  const int width =
      m == 0 ? 0 : std::max(0, static_cast<int>(std::bit_width(n)) - static_cast<int>(std::bit_width(m)) + 1);
  return std::min(12u, 2u + (static_cast<unsigned>(width) + 2u) / 3u);
}

}  // namespace sim::thumb
