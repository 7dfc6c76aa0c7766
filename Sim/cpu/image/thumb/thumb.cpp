// Thumb/Thumb-2 classification, written from the ARMv7-M encoding tables: the 16-bit space by bits
// 15:10, the 32-bit space by op1 (bits 12:11 of the first halfword), op2 (bits 10:4) and op
// (bit 15 of the second halfword). UNPREDICTABLE forms are flagged kSystem as well as what they
// may do, so that a caller never takes one for a plain instruction.
#include "Sim/cpu/image/thumb/thumb.h"

#include <bit>

namespace sim::thumb {
namespace {

using u32 = std::uint32_t;

constexpr u32 field(u32 value, int high, int low) { return (value >> low) & ((1u << (high - low + 1)) - 1u); }
constexpr bool bit(u32 value, int n) { return ((value >> n) & 1u) != 0; }

constexpr u32 kUndefined = kSystem;

// `flags` if `condition` holds, else none.
constexpr u32 when(bool condition, u32 flags) { return condition ? flags : 0u; }

Insn with(u32 flags, Address address = {}) {
  Insn insn;
  insn.flags = flags;
  insn.address = address;
  return insn;
}

// What writing core register `r` may change.
constexpr u32 dest(u32 r) { return when(r == 13, kWritesSp) | when(r == 15, kBranch); }

// A destination that must not be SP or PC (UNPREDICTABLE there).
constexpr u32 plain_dest(u32 r) { return r == 13 || r == 15 ? dest(r) | kSystem : 0; }

constexpr std::int32_t words(u32 count) { return static_cast<std::int32_t>(count) * 4; }
constexpr std::uint8_t stored_words(u32 count) { return static_cast<std::uint8_t>(count * 4); }

// A store at Rn + offset (+ Rm << shift) of `bytes`.
constexpr Address stored(u32 rn, std::int32_t offset, u32 bytes, u32 rm = kNoIndex, u32 shift = 0) {
  return {static_cast<std::uint8_t>(rn),    offset, static_cast<std::uint8_t>(rm), static_cast<std::uint8_t>(shift),
          static_cast<std::uint8_t>(bytes), 0};
}

// A single store of `bytes` (the store's address and its width).
constexpr Address single_store(u32 rn, std::int32_t offset, u32 bytes, u32 rm = kNoIndex, u32 shift = 0) {
  Address a = stored(rn, offset, bytes, rm, shift);
  a.width = static_cast<std::uint8_t>(bytes);
  return a;
}

// A single load of `bytes` at Rn + offset (+ Rm << shift): it writes no memory, so no store bytes.
constexpr Address single_load(u32 rn, std::int32_t offset, u32 bytes, u32 rm = kNoIndex, u32 shift = 0) {
  Address a = stored(rn, offset, 0, rm, shift);
  a.width = static_cast<std::uint8_t>(bytes);
  return a;
}

// ---- 16-bit ------------------------------------------------------------------------------------

// 0100 01: ADD/CMP/MOV on high registers, BX, BLX.
Insn special16(u32 h) {
  const u32 op = field(h, 9, 6);
  const u32 rd = (field(h, 7, 7) << 3) | field(h, 2, 0);
  const u32 rm = field(h, 6, 3);
  if (op <= 0b0011) return with(dest(rd) | when(rd == 15 && rm == 15, kSystem));  // ADD
  if (op == 0b0100) return with(kSystem);                                         // CMP of two low registers
  if (op <= 0b0111) return with(when(rd == 15 || rm == 15, kSystem));             // CMP
  if (op <= 0b1011) return with(dest(rd));                                        // MOV
  const bool sbz_set = field(h, 2, 0) != 0;
  if (op <= 0b1101) return with(kBranch | when(sbz_set, kSystem));  // BX
  return with(kBranch | when(sbz_set || rm == 15, kSystem));        // BLX
}

// 1011: miscellaneous 16-bit instructions.
Insn misc16(u32 h) {
  switch (field(h, 11, 8)) {
    case 0b0000: return with(kWritesSp);  // ADD/SUB SP, SP, #imm7
    case 0b0001:
    case 0b0011:
    case 0b1001:
    case 0b1011: return with(kBranch);  // CBZ, CBNZ
    case 0b0010: return with(0);        // SXTH, SXTB, UXTH, UXTB
    case 0b0100:
    case 0b0101: {  // PUSH {list, LR}
      const u32 count = static_cast<u32>(std::popcount(field(h, 8, 0)));
      return with(kStore | kWritesSp | kAligned | when(count == 0, kSystem),
                  {13, -words(count), kNoIndex, 0, stored_words(count)});
    }
    case 0b0110: return with(kSystem);  // CPS (0110 011); the rest is unallocated on the M profile
    case 0b1010: return with(when(field(h, 7, 6) == 0b10, kUndefined));  // REV, REV16, REVSH
    case 0b1100:
    case 0b1101: {  // POP {list, PC}
      const u32 count = static_cast<u32>(std::popcount(field(h, 8, 0)));
      return with(kLoad | kWritesSp | kAligned | when(bit(h, 8), kBranch) | when(count == 0, kSystem), {13, 0});
    }
    case 0b1110: return with(kSystem);  // BKPT
    case 0b1111: {
      const u32 hi = field(h, 7, 4);
      const u32 mask = field(h, 3, 0);
      if (mask != 0) {  // IT: firstcond 1111 and AL with more than one instruction are UNPREDICTABLE
        const bool bad = hi == 0b1111 || (hi == 0b1110 && std::popcount(mask) != 1);
        return with(when(bad, kSystem));
      }
      switch (hi) {
        case 0:                                // NOP
        case 1: return with(0);                // YIELD
        case 2:                                // WFE
        case 3: return with(kSystem | kWait);  // WFI
        default: return with(kSystem);         // SEV, unallocated hints
      }
    }
    default: return with(kUndefined);  // 0111, 1000
  }
}

// 1100: STM Rn!, {list} and LDM Rn{!}, {list} (writeback unless Rn is in the list).
Insn multiple16(u32 h) {
  const bool load = bit(h, 11);
  const u32 rn = field(h, 10, 8);
  const u32 list = field(h, 7, 0);
  u32 flags = (load ? kLoad : kStore) | kAligned;
  if (list == 0) flags |= kSystem;
  // A store of the base register that is not the lowest in the list stores an UNKNOWN value.
  if (!load && bit(list, static_cast<int>(rn)) && (list & ((1u << rn) - 1u)) != 0) flags |= kSystem;
  const u32 count = static_cast<u32>(std::popcount(list));
  return with(flags, load ? Address{static_cast<std::uint8_t>(rn), 0} : stored(rn, 0, 4 * count));
}

Insn decode16(u32 h) {
  const u32 top4 = field(h, 15, 12);
  if (field(h, 15, 14) == 0b00) return with(0);      // shifts, ADD/SUB, MOV/CMP/ADD/SUB #imm8
  if (field(h, 15, 10) == 0b010000) return with(0);  // data processing on low registers
  if (field(h, 15, 10) == 0b010001) return special16(h);
  if (field(h, 15, 11) == 0b01001)
    return with(kLoad, single_load(15, words(field(h, 7, 0)), 4));  // LDR Rt, [PC, #imm8]
  if (top4 == 0b0101) {  // register offset: STR STRH STRB | LDRSB LDR LDRH LDRB LDRSH
    const u32 op = field(h, 11, 9);
    constexpr u32 kWidth[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    if (op > 0b010) return with(kLoad, single_load(field(h, 5, 3), 0, kWidth[op], field(h, 8, 6)));
    return with(kStore, single_store(field(h, 5, 3), 0, kWidth[op], field(h, 8, 6)));
  }
  if (top4 == 0b0110 || top4 == 0b0111 || top4 == 0b1000 || top4 == 0b1001) {  // immediate and SP offsets
    const auto imm5 = static_cast<std::int32_t>(field(h, 10, 6));
    u32 rn = field(h, 5, 3);
    std::int32_t offset = imm5 * 4;
    u32 width = 4;
    switch (top4) {
      case 0b0110: break;                                       // STR, LDR
      case 0b0111: offset = imm5, width = 1; break;             // STRB, LDRB
      case 0b1000: offset = imm5 * 2, width = 2; break;         // STRH, LDRH
      default: rn = 13, offset = words(field(h, 7, 0)); break;  // STR, LDR Rt, [SP, #imm8]
    }
    if (bit(h, 11)) return with(kLoad, single_load(rn, offset, width));
    return with(kStore, single_store(rn, offset, width));
  }
  if (top4 == 0b1010) return with(0);  // ADR, ADD Rd, SP, #imm8
  if (top4 == 0b1011) return misc16(h);
  if (top4 == 0b1100) return multiple16(h);
  if (top4 == 0b1101) {
    const u32 cond = field(h, 11, 8);
    return with(cond >= 0b1110 ? kSystem : kBranch);  // UDF, SVC; B<cond>
  }
  return with(kBranch);  // 11100: B
}

// ---- 32-bit ------------------------------------------------------------------------------------

// 1110 100x x0: LDM/STM (increment after, decrement before), PUSH.W/POP.W.
Insn load_store_multiple(u32 h1, u32 h2) {
  const u32 op = field(h1, 8, 7);
  if (op == 0b00 || op == 0b11) return with(kUndefined);  // SRS, RFE: not on the M profile
  const bool wback = bit(h1, 5);
  const bool load = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 list = h2;
  const u32 count = static_cast<u32>(std::popcount(list));
  u32 flags = (load ? kLoad : kStore) | kAligned;
  if (wback && rn == 13) flags |= kWritesSp;
  if (count < 2 || rn == 15 || bit(list, 13) || (wback && bit(list, static_cast<int>(rn)))) flags |= kSystem;
  if (load) {
    if (bit(list, 15)) flags |= kBranch;
    if (bit(list, 13)) flags |= kWritesSp;
    if (bit(list, 15) && bit(list, 14)) flags |= kSystem;
  } else if (bit(list, 15)) {
    flags |= kSystem;
  }
  return with(flags, {static_cast<std::uint8_t>(rn), op == 0b10 ? -words(count) : 0, kNoIndex, 0,
                      load ? std::uint8_t{0} : stored_words(count)});
}

// 1110 100x x1: LDRD/STRD, LDREX/STREX (word, byte, halfword), TBB/TBH.
Insn dual_exclusive_table(u32 h1, u32 h2) {
  const bool p = bit(h1, 8);
  const bool u = bit(h1, 7);
  const bool wback = bit(h1, 5);
  const bool load = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rt = field(h2, 15, 12);
  const u32 rt2 = field(h2, 11, 8);
  const u32 imm8 = field(h2, 7, 0);
  const auto base = static_cast<std::uint8_t>(rn);
  if (!p && !wback) {
    if (!u) {  // STREX Rd, Rt, [Rn, #imm] / LDREX Rt, [Rn, #imm]
      return with((load ? kLoad : kStore) | kSystem | kAligned, {base, words(imm8)});
    }
    const u32 op3 = field(h2, 7, 4);
    if (!load) return with(op3 == 0b0100 || op3 == 0b0101 ? kStore | kSystem : kUndefined);  // STREXB/H
    if (op3 == 0b0100 || op3 == 0b0101) return with(kLoad | kSystem);                        // LDREXB/H
    if (op3 == 0b0000 || op3 == 0b0001) {                                                    // TBB, TBH
      const u32 rm = field(h2, 3, 0);
      return with(kBranch | kLoad | when(rn == 13 || rm == 13 || rm == 15, kSystem));
    }
    return with(kUndefined);
  }
  // LDRD/STRD: offset (P, !W), pre-indexed (P, W), post-indexed (!P, W); Rn = PC is LDRD (literal).
  const std::int32_t offset = p ? (u ? words(imm8) : -words(imm8)) : 0;
  u32 flags = (load ? kLoad : kStore) | kAligned;
  if (wback && rn == 13) flags |= kWritesSp;
  if (wback && (rn == 15 || rn == rt || rn == rt2)) flags |= kSystem;
  if (load) {
    flags |= plain_dest(rt) | plain_dest(rt2);
    if (rt == rt2) flags |= kSystem;
  } else if (rn == 15 || plain_dest(rt) != 0 || plain_dest(rt2) != 0) {
    flags |= kSystem;
  }
  return with(flags, {base, offset, kNoIndex, 0, load ? std::uint8_t{0} : std::uint8_t{8}});
}

// A data-processing destination: SP is allowed only where `sp_ok` (ADD/SUB SP, MOV SP), PC never.
constexpr u32 dp_dest(u32 rd, bool sp_ok) {
  if (rd == 15) return kBranch | kSystem;
  if (rd == 13) return kWritesSp | when(!sp_ok, kSystem);
  return 0;
}

// The four opcodes that are a compare when S = 1 and Rd = PC: TST, TEQ, CMN, CMP.
constexpr bool compare_op(u32 op) { return op == 0b0000 || op == 0b0100 || op == 0b1000 || op == 0b1101; }

// The opcodes both 32-bit data-processing forms (shifted register, modified immediate) allocate:
// AND, BIC, ORR, ORN, EOR, ADD, ADC, SBC, SUB, RSB.
constexpr bool dp_allocated(u32 op) {
  return op <= 0b0100 || op == 0b1000 || op == 0b1010 || op == 0b1011 || op == 0b1101 || op == 0b1110;
}

// 1110 101: data processing with a shifted register operand.
Insn dp_shifted_register(u32 h1, u32 h2) {
  const u32 op = field(h1, 8, 5);
  const bool s = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rd = field(h2, 11, 8);
  if (!dp_allocated(op) && !(op == 0b0110 && !s)) return with(kUndefined);  // 0110 with S: PKHBT/PKHTB
  if (s && rd == 15 && compare_op(op)) return with(0);
  const bool mov = op == 0b0010 && rn == 15 && (h2 & 0x70F0u) == 0;  // MOV.W, not a shift
  return with(dp_dest(rd, mov || ((op == 0b1000 || op == 0b1101) && rn == 13)));
}

// 11110 x0, op 0: data processing with a modified immediate.
Insn dp_modified_immediate(u32 h1, u32 h2) {
  const u32 op = field(h1, 8, 5);
  const bool s = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rd = field(h2, 11, 8);
  if (!dp_allocated(op)) return with(kUndefined);
  if (s && rd == 15 && compare_op(op)) return with(0);
  return with(dp_dest(rd, (op == 0b1000 || op == 0b1101) && rn == 13));
}

// 11110 x1, op 0: ADDW, SUBW, ADR, MOVW, MOVT, saturate, bitfield.
Insn dp_plain_immediate(u32 h1, u32 h2) {
  const u32 op = field(h1, 8, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rd = field(h2, 11, 8);
  switch (op) {
    case 0b00000:
    case 0b01010: return with(dp_dest(rd, rn == 13));  // ADDW, SUBW (ADR with Rn = PC)
    case 0b00100:
    case 0b01100:  // MOVW, MOVT
    case 0b10000:
    case 0b10010:
    case 0b10100:
    case 0b10110:
    case 0b11000:
    case 0b11010:
    case 0b11100: return with(dp_dest(rd, false));
    default: return with(kUndefined);
  }
}

// 11110, op 1: branches, hints, barriers, MSR/MRS.
Insn branches_misc(u32 h1, u32 h2) {
  const u32 op1 = field(h2, 14, 12) & 0b101;
  const u32 op = field(h1, 10, 4);
  if (op1 == 0b001 || op1 == 0b101) return with(kBranch);   // B.W, BL
  if (op1 == 0b100) return with(kUndefined);                // BLX (immediate): no ARM state here
  if ((op & 0b0111000) != 0b0111000) return with(kBranch);  // B<cond>.W
  if ((op & 0b1111110) == 0b0111000) {                      // MSR
    const u32 sysm = field(h2, 7, 0);
    return with(kSystem | when(sysm == 8 || sysm == 9 || sysm == 20, kWritesSp));  // MSP, PSP, CONTROL.SPSEL
  }
  if (op == 0b0111010) {  // hints
    if (field(h2, 10, 8) != 0) return with(kUndefined);
    switch (field(h2, 7, 0)) {
      case 0:                                // NOP.W
      case 1: return with(0);                // YIELD.W
      case 2:                                // WFE.W
      case 3: return with(kSystem | kWait);  // WFI.W
      default: return with(kSystem);         // SEV.W, DBG, unallocated hints
    }
  }
  if (op == 0b0111011) {  // CLREX, DSB, DMB, ISB
    switch (field(h2, 7, 4)) {
      case 0b0010: return with(kSystem);
      case 0b0100:
      case 0b0101:
      case 0b0110: return with(0);
      default: return with(kUndefined);
    }
  }
  if ((op & 0b1111110) == 0b0111110) return with(plain_dest(field(h2, 11, 8)));  // MRS
  return with(kUndefined);                                                       // UDF.W and the unallocated rest
}

// 1111 100x: LDR/STR (byte, halfword, word; immediate, register, literal, unprivileged), PLD, PLI.
Insn load_store_single(u32 h1, u32 h2) {
  const bool load = bit(h1, 4);
  const u32 size = field(h1, 6, 5);  // 0 byte, 1 halfword, 2 word
  const bool sign = bit(h1, 8);
  const bool imm12 = bit(h1, 7);
  const u32 rn = field(h1, 3, 0);
  const u32 rt = field(h2, 15, 12);
  if (size == 3 || (sign && (!load || size == 2))) return with(kUndefined);
  if (!load && rn == 15) return with(kUndefined);

  bool wback = false;
  bool unprivileged = false;
  bool hint_form = false;  // a form in which a byte or halfword load to PC is a preload hint
  u32 flags = load ? kLoad : kStore;
  const u32 bytes = 1u << size;
  Address where;
  if (rn == 15 || imm12) {  // literal (bit 7 the offset's sign), [Rn, #imm12]
    hint_form = true;
    const auto imm = static_cast<std::int32_t>(field(h2, 11, 0));
    where = single_store(rn, rn == 15 && !imm12 ? -imm : imm, bytes);
  } else if (field(h2, 11, 6) == 0) {  // [Rn, Rm, LSL #imm2]
    hint_form = true;
    const u32 rm = field(h2, 3, 0);
    if (rm == 13 || rm == 15) flags |= kSystem;
    where = single_store(rn, 0, bytes, rm, field(h2, 5, 4));
  } else if (bit(h2, 11)) {  // [Rn, #-imm8], [Rn, #±imm8]!, [Rn], #±imm8, unprivileged
    const bool p = bit(h2, 10);
    const bool u = bit(h2, 9);
    wback = bit(h2, 8);
    if (!p && !wback) return with(kUndefined);
    hint_form = p && !u && !wback;
    unprivileged = p && u && !wback;
    const auto imm8 = static_cast<std::int32_t>(field(h2, 7, 0));
    where = single_store(rn, p ? (u ? imm8 : -imm8) : 0, bytes);
  } else {
    return with(kUndefined);
  }
  if (wback && rn == 13) flags |= kWritesSp;
  if (wback && rn == rt) flags |= kSystem;
  if (unprivileged && (rt == 13 || rt == 15)) flags |= kSystem;
  const u32 offset12 = field(h2, 11, 0);

  if (!load) {
    if (rt == 15 || (rt == 13 && size != 2)) flags |= kSystem;
    if (size == 2 && rn == 13 && offset12 == 0xD04) return with(flags | kAligned, stored(13, -4, 4));  // PUSH.W {Rt}
    return with(flags, where);
  }
  if (rt == 15 && size != 2) {
    if (!hint_form) return with(flags | kBranch | kSystem);
    return with(when(size != 0, kSystem));  // PLD/PLI; the halfword ones are unallocated hints
  }
  flags |= dest(rt);
  if (rt == 13 && size != 2) flags |= kSystem;
  if (size == 2 && !sign && rn == 13 && !imm12 && offset12 == 0xB04) {  // POP.W {Rt}
    return with(flags | kAligned, {13, 0});
  }
  where.bytes = 0;  // a load writes no memory
  return with(flags, where);
}

// 1111 1010: data processing on registers (shifts, extends, parallel add/subtract, misc).
Insn dp_register(u32 h1, u32 h2) {
  if (field(h2, 15, 12) != 0xF) return with(kUndefined);
  const u32 op1 = field(h1, 7, 4);
  const u32 op2 = field(h2, 7, 4);
  // LSL/LSR/ASR/ROR (register); SXTAH .. UXTAB and their forms without the add.
  bool valid = (op1 < 0b1000 && op2 == 0) || (op1 <= 0b0101 && bit(op2, 3));
  if (bit(op1, 3) && !bit(op2, 3)) {
    const u32 kind = field(op1, 2, 0);  // parallel add/subtract
    valid = kind != 0b011 && kind != 0b111 && field(op2, 1, 0) != 0b11;
  } else if (field(op1, 3, 2) == 0b10 && field(op2, 3, 2) == 0b10) {
    const u32 a = field(op1, 1, 0);  // QADD.., REV.., SEL, CLZ
    valid = a <= 1 || field(op2, 1, 0) == 0;
  }
  if (!valid) return with(kUndefined);
  return with(plain_dest(field(h2, 11, 8)));
}

// 1111 1011 0: 32-bit multiply, multiply-accumulate, sum of absolute differences.
Insn multiply(u32 h1, u32 h2) {
  if (field(h2, 7, 6) != 0) return with(kUndefined);
  const u32 op1 = field(h1, 6, 4);
  const u32 op2 = field(h2, 5, 4);
  const bool valid =
      op1 == 1 || (op1 == 0 && op2 <= 1) || (op1 == 7 && op2 == 0) || (op1 >= 2 && op1 <= 6 && op2 <= 1);
  if (!valid) return with(kUndefined);
  return with(plain_dest(field(h2, 11, 8)));
}

// 1111 1011 1: 64-bit multiplies, SDIV, UDIV.
Insn long_multiply(u32 h1, u32 h2) {
  const u32 op1 = field(h1, 6, 4);
  const u32 op2 = field(h2, 7, 4);
  if ((op1 == 0b001 || op1 == 0b011) && op2 == 0b1111) return with(plain_dest(field(h2, 11, 8)));  // SDIV, UDIV
  bool valid = false;
  switch (op1) {
    case 0b000:
    case 0b010: valid = op2 == 0; break;                                                          // SMULL, UMULL
    case 0b100: valid = op2 == 0 || (op2 & 0b1100) == 0b1000 || (op2 & 0b1110) == 0b1100; break;  // SMLAL..
    case 0b101: valid = (op2 & 0b1110) == 0b1100; break;                                          // SMLSLD
    case 0b110: valid = op2 == 0 || op2 == 0b0110; break;                                         // UMLAL, UMAAL
    default: break;
  }
  if (!valid) return with(kUndefined);
  const u32 lo = field(h2, 15, 12);
  const u32 hi = field(h2, 11, 8);
  return with(plain_dest(lo) | plain_dest(hi) | when(lo == hi, kSystem));
}

// 1110 110x with coprocessor 10/11: VLDR/VSTR, VLDM/VSTM, VPUSH/VPOP, VMOV of two core registers.
Insn fp_load_store(u32 h1, u32 h2) {
  const bool p = bit(h1, 8);
  const bool u = bit(h1, 7);
  const bool d = bit(h1, 6);
  const bool wback = bit(h1, 5);
  const bool load = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const bool sz = bit(h2, 8);  // 1: doubleword registers
  const u32 vd = field(h2, 15, 12);
  const u32 imm8 = field(h2, 7, 0);
  const auto base = static_cast<std::uint8_t>(rn);

  if (!p && !u && !wback) {  // VMOV between two core registers and two singles or a doubleword
    if (!d || field(h2, 7, 6) != 0 || !bit(h2, 4)) return with(kFloat | kUndefined);
    const u32 rt = field(h2, 15, 12);
    const u32 rt2 = field(h1, 3, 0);
    u32 flags = kFloat;
    if (load) {  // to the core registers
      flags |= plain_dest(rt) | plain_dest(rt2) | when(rt == rt2, kSystem);
    } else if (plain_dest(rt) != 0 || plain_dest(rt2) != 0) {
      flags |= kSystem;
    }
    const u32 m = field(h2, 3, 0);
    const bool m_bit = bit(h2, 5);
    if (sz ? m_bit : ((m << 1) | (m_bit ? 1u : 0u)) == 31u) flags |= kSystem;  // past D15 / S31
    return with(flags);
  }
  if (p == u && wback) return with(kFloat | kUndefined);

  u32 flags = kFloat | (load ? kLoad : kStore) | kAligned;
  if (p && !wback) {  // VLDR/VSTR [Rn, #±imm8*4] (VLDR literal with Rn = PC)
    if (!load && rn == 15) flags |= kSystem;
    if (sz && d) flags |= kSystem;
    return with(flags, {base, u ? words(imm8) : -words(imm8)});
  }
  // VLDM/VSTM increment after or decrement before; VPUSH/VPOP with SP and writeback.
  if (wback && rn == 13) flags |= kWritesSp;
  if (rn == 15) flags |= kSystem;
  if (sz) {
    const u32 first = (d ? 16u : 0u) + vd;
    const u32 regs = imm8 / 2;
    if ((imm8 & 1u) != 0 || regs == 0 || first + regs > 16) flags |= kSystem;  // FLDMX/FSTMX, past D15
  } else {
    const u32 first = (vd << 1) | (d ? 1u : 0u);
    if (imm8 == 0 || first + imm8 > 32) flags |= kSystem;
  }
  return with(flags, {base, p ? -words(imm8) : 0});
}

// 1110 1110 with coprocessor 10/11 and bit 4 set: VMOV core <-> single or scalar, VMRS, VMSR.
Insn fp_transfer32(u32 h1, u32 h2) {
  const bool to_core = bit(h1, 4);
  const bool c = bit(h2, 8);
  const u32 a = field(h1, 7, 5);
  const u32 rt = field(h2, 15, 12);
  if (!c && a == 0b000) {  // VMOV Sn, Rt / VMOV Rt, Sn
    return with(kFloat | (to_core ? plain_dest(rt) : when(plain_dest(rt) != 0, kSystem)));
  }
  if (!c && a == 0b111) {
    const bool fpscr = field(h1, 3, 0) == 0b0001;
    if (to_core) {  // VMRS Rt, FPSCR; Rt = 15 is APSR_nzcv, not PC
      return with(kFloat | when(!fpscr, kSystem) | when(rt == 13, kWritesSp | kSystem));
    }
    return with(kFloat | when(!fpscr || plain_dest(rt) != 0, kSystem));  // VMSR FPSCR, Rt
  }
  if (c && field(h2, 6, 5) == 0) {  // VMOV.32 Dd[x], Rt / VMOV.32 Rt, Dn[x]
    if (!to_core && !bit(h1, 6) && !bit(h1, 7)) {
      return with(kFloat | when(plain_dest(rt) != 0 || bit(h2, 7), kSystem));
    }
    if (to_core && field(h1, 7, 6) == 0) return with(kFloat | plain_dest(rt) | when(bit(h2, 7), kSystem));
  }
  return with(kFloat | kUndefined);
}

// 1110 1110 with coprocessor 10/11 and bit 4 clear: arithmetic, VMOV immediate/register,
// compares and conversions. Only single precision exists here: a double-precision form is
// undefined (it still faults as a coprocessor access first while the FPU is off).
Insn fp_data_processing(u32 h1, u32 h2) {
  const bool t = bit(h1, 7);
  const u32 opc1 = field(h1, 5, 4);
  const u32 opc2 = field(h1, 3, 0);
  const bool op6 = bit(h2, 6);
  const bool op7 = bit(h2, 7);
  const bool sz = bit(h2, 8);
  bool valid = true;
  bool doubles = sz;
  if (t) {
    if (opc1 == 0b00) {
      valid = !op6;  // VDIV
    } else if (opc1 == 0b11 && op6) {
      switch (opc2) {
        case 0b0000:
        case 0b0001: break;  // VMOV, VABS, VNEG, VSQRT
        case 0b0010:
        case 0b0011: valid = !sz; break;  // VCVTB, VCVTT (half <-> single)
        case 0b0100:
        case 0b0101: break;  // VCMP{E}
        case 0b0111:
          valid = op7;
          doubles = true;
          break;  // VCVT double <-> single
        case 0b1000:
        case 0b1010:
        case 0b1011:  // VCVT integer/fixed -> float
        case 0b1100:
        case 0b1101:
        case 0b1110:
        case 0b1111: break;  // VCVT float -> integer/fixed
        default: valid = false; break;
      }
    }
    // opc1 01, 10: VFNMA/VFNMS, VFMA/VFMS; 11 with bit 6 clear: VMOV #imm.
  }
  // t clear: VMLA/VMLS, VNMLA/VNMLS, VMUL/VNMUL, VADD/VSUB.
  return with(kFloat | when(!valid || doubles, kUndefined));
}

// 111x 11: coprocessor space. Coprocessors 10 and 11 are the FPU; there is no other.
Insn coprocessor(u32 h1, u32 h2) {
  const bool t = bit(h1, 12);
  const u32 op1 = field(h1, 9, 4);
  const bool fp = (field(h2, 11, 8) & 0b1110) == 0b1010;
  if ((op1 & 0b110000) == 0b110000) return with(kUndefined);  // Advanced SIMD on other profiles
  if (fp) {
    if (t) return with(kFloat | kUndefined);
    if ((op1 & 0b100000) == 0) {
      if ((op1 & 0b111110) == 0) return with(kFloat | kUndefined);
      return fp_load_store(h1, h2);
    }
    return bit(h2, 4) ? fp_transfer32(h1, h2) : fp_data_processing(h1, h2);
  }
  // LDC/STC still name a memory access; every form faults here, as no such coprocessor exists.
  if ((op1 & 0b100000) == 0 && (op1 & 0b111010) != 0) return with(kSystem | (bit(h1, 4) ? kLoad : kStore));
  return with(kSystem);  // MCRR/MRRC, CDP, MCR/MRC, unallocated
}

Insn decode32(u32 h1, u32 h2) {
  const u32 op1 = field(h1, 12, 11);
  const u32 op2 = field(h1, 10, 4);
  if (op1 == 0b01) {
    if ((op2 & 0b1100100) == 0b0000000) return load_store_multiple(h1, h2);
    if ((op2 & 0b1100100) == 0b0000100) return dual_exclusive_table(h1, h2);
    if ((op2 & 0b1100000) == 0b0100000) return dp_shifted_register(h1, h2);
    return coprocessor(h1, h2);
  }
  if (op1 == 0b10) {
    if (bit(h2, 15)) return branches_misc(h1, h2);
    return bit(op2, 5) ? dp_plain_immediate(h1, h2) : dp_modified_immediate(h1, h2);
  }
  if (bit(op2, 6)) return coprocessor(h1, h2);
  if ((op2 & 0b1110001) == 0b0000000) return load_store_single(h1, h2);  // stores
  if ((op2 & 0b1100001) == 0b0000001) return load_store_single(h1, h2);  // loads, preload hints
  if ((op2 & 0b1110000) == 0b0100000) return dp_register(h1, h2);
  if ((op2 & 0b1111000) == 0b0110000) return multiply(h1, h2);
  if ((op2 & 0b1111000) == 0b0111000) return long_multiply(h1, h2);
  return with(kUndefined);  // 001xxx0: no such store
}

}  // namespace

std::uint8_t length(std::uint16_t first_halfword) { return field(first_halfword, 15, 11) >= 0b11101 ? 4 : 2; }

Insn decode(std::uint16_t first, std::uint16_t second) {
  if (length(first) == 2) return decode16(first);
  Insn insn = decode32(first, second);
  insn.length = 4;
  return insn;
}

}  // namespace sim::thumb
