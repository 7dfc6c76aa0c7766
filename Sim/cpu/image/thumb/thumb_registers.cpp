// Which core registers and flags a Thumb/Thumb-2 instruction reads and which it surely writes,
// written from the ARMv7-M instruction descriptions, for the forms a busy wait is made of: loads
// and stores, data processing, shifts, extends, multiplies and divides, branches. Every other
// encoding keeps the conservative default (reads everything, writes nothing).
#include "Sim/cpu/image/thumb/thumb.h"

#include <bit>

namespace sim::thumb {
namespace {

using u32 = std::uint32_t;

constexpr u32 field(u32 value, int high, int low) { return (value >> low) & ((1u << (high - low + 1)) - 1u); }
constexpr bool bit(u32 value, int n) { return ((value >> n) & 1u) != 0; }

// Register r as a mask bit; PC is no state of an iteration (it is the head at every start).
constexpr u32 reg(u32 r) { return r == 15 ? 0u : 1u << r; }

Registers uses(u32 reads, u32 writes) { return Registers{reads & kEverything, writes & kEverything}; }

// ---- 16-bit ------------------------------------------------------------------------------------

Registers data_processing16(u32 h) {
  const u32 rdn = field(h, 2, 0);
  const u32 rm = field(h, 5, 3);
  const u32 both = reg(rdn) | reg(rm);
  switch (field(h, 9, 6)) {
    case 0b0000:                                         // AND
    case 0b0001:                                         // EOR
    case 0b1100:                                         // ORR
    case 0b1110: return uses(both, reg(rdn) | kN | kZ);  // BIC
    case 0b0010:
    case 0b0011:
    case 0b0100:
    case 0b0111: return uses(both | kC, reg(rdn) | kN | kZ);  // shifts by register: C kept for a zero amount
    case 0b0101:
    case 0b0110: return uses(both | kC, reg(rdn) | kNzcv);  // ADC, SBC
    case 0b1000: return uses(both, kN | kZ);                // TST
    case 0b1001: return uses(reg(rm), reg(rdn) | kNzcv);    // RSB #0
    case 0b1010:
    case 0b1011: return uses(both, kNzcv);               // CMP, CMN
    case 0b1101: return uses(both, reg(rdn) | kN | kZ);  // MUL
    default: return uses(reg(rm), reg(rdn) | kN | kZ);   // MVN
  }
}

Registers special16(u32 h) {
  const u32 rd = (field(h, 7, 7) << 3) | field(h, 2, 0);
  const u32 rm = field(h, 6, 3);
  switch (field(h, 9, 8)) {
    case 0b00: return uses(reg(rd) | reg(rm), reg(rd));       // ADD
    case 0b01: return uses(reg(rd) | reg(rm), kNzcv);         // CMP
    case 0b10: return uses(reg(rm), reg(rd));                 // MOV
    default: return uses(reg(rm), bit(h, 7) ? reg(14) : 0u);  // BX, BLX
  }
}

Registers misc16(u32 h) {
  const u32 list = field(h, 7, 0);
  switch (field(h, 11, 8)) {
    case 0b0000: return uses(reg(13), reg(13));  // ADD/SUB SP, SP, #imm7
    case 0b0001:
    case 0b0011:
    case 0b1001:
    case 0b1011: return uses(reg(field(h, 2, 0)), 0);                    // CBZ, CBNZ
    case 0b0010: return uses(reg(field(h, 5, 3)), reg(field(h, 2, 0)));  // SXTH, SXTB, UXTH, UXTB
    case 0b0100:
    case 0b0101: return uses(reg(13) | list | (bit(h, 8) ? reg(14) : 0u), reg(13));  // PUSH
    case 0b1010:
      if (field(h, 7, 6) == 0b10) return {};
      return uses(reg(field(h, 5, 3)), reg(field(h, 2, 0)));  // REV, REV16, REVSH
    case 0b1100:
    case 0b1101: return uses(reg(13), reg(13) | list);  // POP (PC is no state)
    case 0b1111:
      // IT: the instructions of its block read the flags; NOP and YIELD touch nothing.
      if (field(h, 3, 0) != 0 || field(h, 7, 4) <= 1) return uses(0, 0);
      return {};
    default: return {};
  }
}

Registers decode16(u32 h) {
  const u32 rd = field(h, 2, 0);
  const u32 rn = field(h, 5, 3);
  const u32 top5 = field(h, 15, 11);
  if (top5 <= 0b00010) {  // LSL, LSR, ASR #imm5: LSL #0 keeps C
    const bool keeps_c = top5 == 0 && field(h, 10, 6) == 0;
    return uses(reg(rn), reg(rd) | kN | kZ | (keeps_c ? 0u : kC));
  }
  if (top5 == 0b00011) {  // ADD/SUB register or #imm3
    return uses(reg(rn) | (bit(h, 10) ? 0u : reg(field(h, 8, 6))), reg(rd) | kNzcv);
  }
  if (field(h, 15, 13) == 0b001) {  // MOVS, CMP, ADDS, SUBS #imm8
    const u32 rdn = field(h, 10, 8);
    switch (field(h, 12, 11)) {
      case 0b00: return uses(0, reg(rdn) | kN | kZ);
      case 0b01: return uses(reg(rdn), kNzcv);
      default: return uses(reg(rdn), reg(rdn) | kNzcv);
    }
  }
  if (field(h, 15, 10) == 0b010000) return data_processing16(h);
  if (field(h, 15, 10) == 0b010001) return special16(h);
  if (top5 == 0b01001) return uses(0, reg(field(h, 10, 8)));  // LDR Rt, [PC, #imm8]
  const u32 top4 = field(h, 15, 12);
  if (top4 == 0b0101) {  // register offset
    const u32 both = reg(rn) | reg(field(h, 8, 6));
    return field(h, 11, 9) <= 0b010 ? uses(both | reg(rd), 0) : uses(both, reg(rd));
  }
  if (top4 == 0b0110 || top4 == 0b0111 || top4 == 0b1000) {  // #imm5 offset
    return bit(h, 11) ? uses(reg(rn), reg(rd)) : uses(reg(rn) | reg(rd), 0);
  }
  if (top4 == 0b1001) {  // SP-relative
    const u32 rt = field(h, 10, 8);
    return bit(h, 11) ? uses(reg(13), reg(rt)) : uses(reg(13) | reg(rt), 0);
  }
  if (top4 == 0b1010) return uses(bit(h, 11) ? reg(13) : 0u, reg(field(h, 10, 8)));  // ADR, ADD Rd, SP, #imm8
  if (top4 == 0b1011) return misc16(h);
  if (top4 == 0b1100) {  // STM Rn!, LDM Rn{!}
    const u32 base = field(h, 10, 8);
    const u32 list = field(h, 7, 0);
    if (!bit(h, 11)) return uses(reg(base) | list, reg(base));
    return uses(reg(base), list | (bit(list, static_cast<int>(base)) ? 0u : reg(base)));
  }
  if (top4 == 0b1101) {
    const u32 cond = field(h, 11, 8);
    if (cond >= 0b1110) return {};  // UDF, SVC
    return uses(condition_flags(cond), 0);
  }
  return uses(0, 0);  // B
}

// ---- 32-bit ------------------------------------------------------------------------------------

// The data-processing opcodes that set all four flags with S (the rest set N and Z, and C from
// the shifter or the immediate).
constexpr bool arithmetic(u32 op) { return op >= 0b1000; }
constexpr bool carries_in(u32 op) { return op == 0b1010 || op == 0b1011; }  // ADC, SBC
constexpr bool compare(u32 op) { return op == 0b0000 || op == 0b0100 || op == 0b1000 || op == 0b1101; }

// The common part of both data-processing forms: `operand` is what the second operand reads,
// `shifter_c` whether a logical S form writes C.
Registers data_processing32(u32 h1, u32 h2, u32 operand, bool shifter_c) {
  const u32 op = field(h1, 8, 5);
  const bool s = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rd = field(h2, 11, 8);
  const bool no_rn = (op == 0b0010 || op == 0b0011) && rn == 15;  // MOV, MVN
  u32 reads = operand | (no_rn ? 0u : reg(rn)) | (carries_in(op) ? kC : 0u);
  u32 writes = s && rd == 15 && compare(op) ? 0u : reg(rd);
  if (s) writes |= arithmetic(op) ? kNzcv : kN | kZ | (shifter_c ? kC : 0u);
  return uses(reads, writes);
}

Registers load_store_single(u32 h1, u32 h2) {
  const bool load = bit(h1, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rt = field(h2, 15, 12);
  u32 reads = reg(rn);
  bool wback = false;
  if (rn == 15 || bit(h1, 7)) {  // literal, [Rn, #imm12]
  } else if (field(h2, 11, 6) == 0) {
    reads |= reg(field(h2, 3, 0));  // [Rn, Rm, LSL #imm2]
  } else if (bit(h2, 11)) {
    wback = bit(h2, 8);  // [Rn, #-imm8], [Rn, #±imm8]!, [Rn], #±imm8, unprivileged
  } else {
    return {};
  }
  const u32 base = wback ? reg(rn) : 0u;
  return load ? uses(reads, reg(rt) | base) : uses(reads | reg(rt), base);
}

Registers dp_register(u32 h1, u32 h2) {
  const u32 op1 = field(h1, 7, 4);
  const u32 op2 = field(h2, 7, 4);
  const u32 rn = field(h1, 3, 0);
  const u32 rd = field(h2, 11, 8);
  const u32 rm = field(h2, 3, 0);
  if (op1 < 0b1000 && op2 == 0) {  // LSL/LSR/ASR/ROR by register: C kept for a zero amount
    const bool s = bit(op1, 0);
    return uses(reg(rn) | reg(rm) | (s ? kC : 0u), reg(rd) | (s ? kN | kZ : 0u));
  }
  if (op1 <= 0b0101 && bit(op2, 3)) return uses(reg(rm) | (rn == 15 ? 0u : reg(rn)), reg(rd));  // extends
  if ((op1 == 0b1001 && (op2 & 0b1100) == 0b1000) || (op1 == 0b1011 && op2 == 0b1000)) {
    return uses(reg(rm), reg(rd));  // REV, REV16, RBIT, REVSH, CLZ
  }
  return {};
}

Registers decode32(u32 h1, u32 h2) {
  const u32 op1 = field(h1, 12, 11);
  const u32 op2 = field(h1, 10, 4);
  const u32 rn = field(h1, 3, 0);
  if (op1 == 0b01) {
    if ((op2 & 0b1100100) == 0b0000000) {  // LDM/STM
      const u32 op = field(h1, 8, 7);
      if (op == 0b00 || op == 0b11) return {};
      const u32 base = bit(h1, 5) ? reg(rn) : 0u;
      return bit(h1, 4) ? uses(reg(rn), h2 | base) : uses(reg(rn) | h2, base);
    }
    if ((op2 & 0b1100100) == 0b0000100) {  // LDRD/STRD; exclusives and table branches left out
      if (!bit(h1, 8) && !bit(h1, 5)) return {};
      const u32 pair = reg(field(h2, 15, 12)) | reg(field(h2, 11, 8));
      const u32 base = bit(h1, 5) ? reg(rn) : 0u;
      return bit(h1, 4) ? uses(reg(rn), pair | base) : uses(reg(rn) | pair, base);
    }
    if ((op2 & 0b1100000) == 0b0100000) {  // shifted register; PKH reads and writes as the others
      const u32 type = field(h2, 5, 4);
      const u32 amount = (field(h2, 14, 12) << 2) | field(h2, 7, 6);
      const bool rrx = type == 0b11 && amount == 0;
      const bool keeps_c = type == 0b00 && amount == 0;
      return data_processing32(h1, h2, reg(field(h2, 3, 0)) | (rrx ? kC : 0u), !keeps_c);
    }
    return {};
  }
  if (op1 == 0b10) {
    if (bit(h2, 15)) {
      const u32 b = field(h2, 14, 12) & 0b101;
      if (b == 0b001) return uses(0, 0);        // B.W
      if (b == 0b101) return uses(0, reg(14));  // BL
      if (b == 0b000 && (op2 & 0b0111000) != 0b0111000) return uses(condition_flags(field(h1, 9, 6)), 0);
      if (b == 0b000 && op2 == 0b0111011 && field(h2, 7, 4) >= 0b0100 && field(h2, 7, 4) <= 0b0110) {
        return uses(0, 0);  // DSB, DMB, ISB
      }
      return {};
    }
    if (!bit(op2, 5)) {  // modified immediate: C from the expansion when it rotates
      return data_processing32(h1, h2, 0, bit(h1, 10) || bit(h2, 14));
    }
    const u32 rd = field(h2, 11, 8);
    switch (field(h1, 8, 4)) {
      case 0b00000:
      case 0b01010: return uses(reg(rn), reg(rd));  // ADDW, SUBW, ADR
      case 0b00100: return uses(0, reg(rd));        // MOVW
      case 0b01100: return uses(reg(rd), reg(rd));  // MOVT
      case 0b10100:
      case 0b11100: return uses(reg(rn), reg(rd));            // SBFX, UBFX
      case 0b10110: return uses(reg(rn) | reg(rd), reg(rd));  // BFI, BFC
      default: return {};
    }
  }
  if (bit(op2, 6)) return {};
  if ((op2 & 0b1110001) == 0b0000000 || (op2 & 0b1100001) == 0b0000001) return load_store_single(h1, h2);
  if ((op2 & 0b1110000) == 0b0100000) return dp_register(h1, h2);
  const u32 rd = field(h2, 11, 8);
  const u32 rm = field(h2, 3, 0);
  const u32 ra = field(h2, 15, 12);
  if ((op2 & 0b1111000) == 0b0110000) {  // MUL, MLA, MLS
    if (field(h1, 6, 4) != 0 || field(h2, 7, 6) != 0 || field(h2, 5, 4) > 1) return {};
    return uses(reg(rn) | reg(rm) | reg(ra), reg(rd));
  }
  if ((op2 & 0b1111000) == 0b0111000) {
    const u32 op = field(h1, 6, 4);
    const u32 op_2 = field(h2, 7, 4);
    if ((op == 0b001 || op == 0b011) && op_2 == 0b1111) return uses(reg(rn) | reg(rm), reg(rd));  // SDIV, UDIV
    if (op_2 != 0) return {};
    if (op == 0b000 || op == 0b010) return uses(reg(rn) | reg(rm), reg(ra) | reg(rd));  // SMULL, UMULL
    if (op == 0b100 || op == 0b110) return uses(reg(rn) | reg(rm) | reg(ra) | reg(rd), reg(ra) | reg(rd));
    return {};
  }
  return {};
}

}  // namespace

std::uint32_t condition_flags(unsigned cond) {
  switch (cond >> 1) {
    case 0: return kZ;
    case 1: return kC;
    case 2: return kN;
    case 3: return kV;
    case 4: return kC | kZ;
    case 5: return kN | kV;
    case 6: return kN | kZ | kV;
    default: return 0;  // AL
  }
}

Registers registers(std::uint16_t first, std::uint16_t second) {
  // What the classifier cannot name plainly stays at the default.
  const Insn insn = decode(first, second);
  if (insn.flags & (kSystem | kFloat)) return {};
  return length(first) == 2 ? decode16(first) : decode32(first, second);
}

}  // namespace sim::thumb
