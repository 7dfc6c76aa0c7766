// The Thumb classifier: encodings from the cross assembler (arm-none-eabi-as -mcpu=cortex-m4
// -mfpu=fpv4-sp-d16 -mthumb), grouped by class, each with what it may do; every encoding swept
// for the invariants; and every instruction of the firmware image against the cross toolchain's
// disassembly of it.
#include "Sim/cpu/image/thumb/thumb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sim::thumb {
namespace {

// Tests the Thumb decoder three ways: tables of encodings with hand-written expectations, a sweep
// over first halfwords, and a comparison with what a disassembler prints for a firmware image.
// Most tables are built with n16 and w32 and go through expect_cases, which compares length, flags
// and, for aligned accesses, the address; a few tests have their own row types for store targets,
// access widths and register use. In the image test each listing line runs through parse_line into
// compare, which derives the expected class from the mnemonic and gets the expected addresses from
// expected_address and expected_store. The tests share no mutable state, so their order does not
// matter.
constexpr std::uint32_t kNone = 0;

// Spells a flag set as names joined by "|", in the order of kNames, so that a failed comparison in
// expect_cases reads as words: kLoad | kWritesSp gives "WritesSp|Load". A bit without a row in
// kNames is dropped from the text and so from that comparison; a new flag needs a row here. No
// named bit set gives "none".
std::string describe(std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {kStore, "Store"},   {kFloat, "Float"}, {kWritesSp, "WritesSp"}, {kSystem, "System"},
      {kBranch, "Branch"}, {kLoad, "Load"},   {kAligned, "Aligned"},   {kWait, "Wait"}};
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if ((flags & flag) == 0) continue;
    if (!text.empty()) text += "|";
    text += name;
  }
  return text.empty() ? "none" : text;
}

// One table row: an encoding and what decode must say of it. base and offset have defaults because
// expect_cases looks at them for kAligned rows alone; an aligned row that leaves them out claims
// base r0 and offset 0.
struct Case {
  const char* text;  // as the disassembler shows it
  std::uint8_t length;
  std::uint16_t first;
  std::uint16_t second;
  std::uint32_t flags;
  std::uint8_t base = 0;  // the address form, checked where kAligned is expected
  std::int32_t offset = 0;
};

// Row for a 16-bit encoding: length 2, and a second halfword of 0 that expect_cases replaces with
// 0xFFFF when it decodes.
Case n16(const char* text, std::uint16_t hw, std::uint32_t flags, std::uint8_t base = 0, std::int32_t offset = 0) {
  return {text, 2, hw, 0, flags, base, offset};
}
// Row for a 32-bit encoding, the halfwords in instruction order: the first is the one that fixes
// the length.
Case w32(const char* text, std::uint16_t first, std::uint16_t second, std::uint32_t flags, std::uint8_t base = 0,
         std::int32_t offset = 0) {
  return {text, 4, first, second, flags, base, offset};
}

// Runs each row through decode and reports with EXPECT, so one wrong row does not hide the rows
// after it. Addresses are compared for kAligned rows and no others; the address of a plain LDR or
// STR row is not looked at here, but in the two tests that follow.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the row in the failures below; the trace lives until the end of this loop pass, so it
    // has to be declared inside the loop.
    SCOPED_TRACE(c.text);
    // A 16-bit instruction ignores the halfword after it.
    const Insn insn = decode(c.first, c.length == 2 ? 0xFFFF : c.second);
    // length sees the first halfword alone and must agree with the length decode reports, since a
    // caller may step through code with either.
    EXPECT_EQ(length(c.first), c.length);
    EXPECT_EQ(insn.length, c.length);
    // Compared as text, not as numbers, to have the names of the differing flags in the failure
    // message.
    EXPECT_EQ(describe(insn.flags), describe(c.flags));
    if ((c.flags & kAligned) != 0) {
      EXPECT_EQ(insn.address.base, c.base);
      EXPECT_EQ(insn.address.offset, c.offset);
    }
  }
}

// Where the stores write: every addressing form, checked field by field.
TEST(ThumbDecode, stores_say_where_they_write) {
  struct StoreCase {
    const char* text = "";
    std::uint16_t first = 0, second = 0;
    // Filled in the order base, offset, index, shift, bytes: {1, 0, 2, 3, 4} is r1 + (r2 << 3), 4
    // bytes written.
    Address want;
  };
  // The mark for "no index register". It cannot be 0, because index 0 is r0.
  constexpr std::uint8_t x = kNoIndex;
  // The offset leads to the lowest byte written, counted from the base before any writeback. "push
  // {r4, lr}" stores two words below the old SP: offset -8, 8 bytes. "str.w r0, [r1], #4" writes
  // at the old r1 and steps afterwards, so its offset is 0, while the form "[r1, #4]!" writes at
  // r1 + 4. strd scales its field: 0x02 in the low byte is 2 words, here subtracted, hence -8.
  const StoreCase cases[] = {
      {"str r0, [r1, r2]", 0x5088, 0, {1, 0, 2, 0, 4}},
      {"strh r0, [r1, #2]", 0x8048, 0, {1, 2, x, 0, 2}},
      {"strb r0, [r1, #3]", 0x70C8, 0, {1, 3, x, 0, 1}},
      {"str r0, [sp, #8]", 0x9002, 0, {13, 8, x, 0, 4}},
      {"stmia r1!, {r0, r2}", 0xC105, 0, {1, 0, x, 0, 8}},
      {"push {r4, lr}", 0xB510, 0, {13, -8, x, 0, 8}},
      {"str.w r0, [r1, r2, lsl #3]", 0xF841, 0x0032, {1, 0, 2, 3, 4}},
      {"strb.w r0, [r1, #-4]", 0xF801, 0x0C04, {1, -4, x, 0, 1}},
      {"str.w r0, [r1], #4", 0xF841, 0x0B04, {1, 0, x, 0, 4}},
      {"str.w r0, [r1, #4]!", 0xF841, 0x0F04, {1, 4, x, 0, 4}},
      {"strt r0, [r1, #4]", 0xF841, 0x0E04, {1, 4, x, 0, 4}},
      {"strh.w r0, [r1, #4095]", 0xF8A1, 0x0FFF, {1, 4095, x, 0, 2}},
      {"strd r0, r1, [r2, #-8]", 0xE942, 0x0102, {2, -8, x, 0, 8}},
      {"stmdb r0!, {r1, r2}", 0xE920, 0x0006, {0, -8, x, 0, 8}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Insn insn = decode(c.first, c.second);
    // ASSERT ends the test at the first row that is not a plain store, because the address fields
    // checked below are of no use for another class.
    ASSERT_NE(insn.flags & kStore, 0u);
    ASSERT_EQ(insn.flags & (kSystem | kFloat), 0u);
    EXPECT_EQ(insn.address.base, c.want.base);
    EXPECT_EQ(insn.address.offset, c.want.offset);
    EXPECT_EQ(insn.address.index, c.want.index);
    EXPECT_EQ(insn.address.shift, c.want.shift);
    // bytes is the total the instruction writes, not the size of one register: 8 for strd and for
    // a list of two.
    EXPECT_EQ(insn.address.bytes, c.want.bytes);
  }
}

// Single loads and stores give their address and width, loads with no store bytes; the
// accesses of more than one register give no width.
TEST(ThumbDecode, single_accesses_give_their_address_and_width) {
  struct SingleCase {
    const char* text = "";
    std::uint16_t first = 0, second = 0;
    std::uint8_t base = 0;
    std::int32_t offset = 0;
    std::uint8_t index = kNoIndex;
    std::uint8_t shift = 0;
    // Size of the one register accessed. It stays 0 for ldrd, ldmia and strd, so a user of width
    // must treat 0 as "no single value here", not as an empty access.
    std::uint8_t width = 0;
  };
  constexpr std::uint8_t x = kNoIndex;
  // Loads and stores are mixed because both must fill the address. The two ldr.w rows with base 15
  // differ in bit 7 of the first halfword, which adds or subtracts the offset: 0xF85F gives -8 and
  // 0xF8DF gives +8. As with stores, the post-indexed "[r1], #2" has offset 0.
  const SingleCase cases[] = {
      {"ldr r0, [r1, r2]", 0x5888, 0, 1, 0, 2, 0, 4},
      {"ldrsh r0, [r1, r2]", 0x5E88, 0, 1, 0, 2, 0, 2},
      {"ldrb r0, [r1, #3]", 0x78C8, 0, 1, 3, x, 0, 1},
      {"ldrh r0, [r1, #2]", 0x8848, 0, 1, 2, x, 0, 2},
      {"ldr r0, [sp, #8]", 0x9802, 0, 13, 8, x, 0, 4},
      {"ldr r0, [pc, #8]", 0x4802, 0, 15, 8, x, 0, 4},
      {"ldr.w r0, [r1, r2, lsl #3]", 0xF851, 0x0032, 1, 0, 2, 3, 4},
      {"ldr.w r0, [pc, #-8]", 0xF85F, 0x0008, 15, -8, x, 0, 4},
      {"ldr.w r0, [pc, #8]", 0xF8DF, 0x0008, 15, 8, x, 0, 4},
      {"ldrsh.w r0, [r1, #-2]", 0xF931, 0x0C02, 1, -2, x, 0, 2},
      {"ldrh.w r0, [r1], #2", 0xF831, 0x0B02, 1, 0, x, 0, 2},
      {"ldrt r0, [r1, #4]", 0xF851, 0x0E04, 1, 4, x, 0, 4},
      {"strh r0, [r1, #2]", 0x8048, 0, 1, 2, x, 0, 2},
      {"str.w r0, [r1, #4]!", 0xF841, 0x0F04, 1, 4, x, 0, 4},
      {"ldrd r0, r1, [r2]", 0xE9D2, 0x0100, 2, 0, x, 0, 0},
      {"ldmia r1, {r0, r2}", 0xC905, 0, 1, 0, x, 0, 0},
      {"strd r0, r1, [r2, #-8]", 0xE942, 0x0102, 2, -8, x, 0, 0},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Insn insn = decode(c.first, c.second);
    ASSERT_NE(insn.flags & (kLoad | kStore), 0u);
    EXPECT_EQ(insn.address.base, c.base);
    EXPECT_EQ(insn.address.offset, c.offset);
    EXPECT_EQ(insn.address.index, c.index);
    EXPECT_EQ(insn.address.shift, c.shift);
    EXPECT_EQ(insn.address.width, c.width);
    // Store rows are left out of this check; their byte counts are compared in
    // stores_say_where_they_write.
    if ((insn.flags & kStore) == 0) {
      EXPECT_EQ(insn.address.bytes, 0u) << "a load writes no memory";
    }
  }
}

// What instructions read and surely write: the forms busy waits are made of, and the default
// for what is not described.
TEST(ThumbRegisters, reads_and_sure_writes_of_the_common_forms) {
  // Register n is bit n of the mask. The flag constants such as kN and kC go into the same masks,
  // so one comparison covers registers and condition flags together.
  constexpr std::uint32_t r0 = 1u << 0, r1 = 1u << 1, r2 = 1u << 2, r3 = 1u << 3, r4 = 1u << 4, r5 = 1u << 5;
  constexpr std::uint32_t sp = 1u << 13, lr = 1u << 14;
  struct RegistersCase {
    const char* text = "";
    std::uint16_t first = 0, second = 0;
    std::uint32_t reads = 0, writes = 0;
  };
  // writes lists what is changed for certain, reads all that may matter to the result. A register
  // shift by zero leaves C alone, so "lsls r0, r1" reads C and does not promise to write it. movt
  // and bfi keep part of the old r0 and therefore read it. "ands.w r0, r3, #256" holds its
  // constant as 0x80 rotated right by 31, and a rotated constant sets C; the plain 1 in "tst.w r0,
  // #1" does not. A PC in a list, as in "pop {r4, r5, pc}", is not among the writes.
  const RegistersCase cases[] = {
      {"lsls r1, r3, #21", 0x0559, 0, r3, r1 | kN | kZ | kC},
      {"movs r0, r1 (lsls #0 keeps C)", 0x0008, 0, r1, r0 | kN | kZ},
      {"adds r0, r1, r2", 0x1888, 0, r1 | r2, r0 | kNzcv},
      {"cmp r3, #0", 0x2B00, 0, r3, kNzcv},
      {"movs r3, #0", 0x2300, 0, 0, r3 | kN | kZ},
      {"tst r3, r5", 0x422B, 0, r3 | r5, kN | kZ},
      {"adcs r0, r1", 0x4148, 0, r0 | r1 | kC, r0 | kNzcv},
      {"lsls r0, r1 (C kept for a zero amount)", 0x4088, 0, r0 | r1 | kC, r0 | kN | kZ},
      {"mov r0, sp", 0x4668, 0, sp, r0},
      {"bx lr", 0x4770, 0, lr, 0},
      {"blx r3", 0x4798, 0, r3, lr},
      {"ldr r3, [r4, #20]", 0x6963, 0, r4, r3},
      {"str r0, [sp, #4]", 0x9001, 0, sp | r0, 0},
      {"push {r4, r5, lr}", 0xB530, 0, sp | r4 | r5 | lr, sp},
      {"pop {r4, r5, pc}", 0xBD30, 0, sp, sp | r4 | r5},
      {"ldmia r0!, {r1, r2}", 0xC806, 0, r0, r0 | r1 | r2},
      {"ldmia r0, {r0, r1}", 0xC803, 0, r0, r0 | r1},
      {"cbnz r0", 0xB908, 0, r0, 0},
      {"bmi.n", 0xD40B, 0, kN, 0},
      {"bhi.n", 0xD80B, 0, kC | kZ, 0},
      {"it eq", 0xBF08, 0, 0, 0},
      {"sxth r0, r1", 0xB208, 0, r1, r0},
      {"ands.w r0, r3, #256 (a rotated immediate sets C)", 0xF413, 0x7080, r3, r0 | kN | kZ | kC},
      {"tst.w r0, #1 (an unrotated one keeps it)", 0xF010, 0x0F01, r0, kN | kZ},
      {"adc.w r0, r1, #1", 0xF141, 0x0001, r1 | kC, r0},
      {"mov.w r0, r1, lsl #2", 0xEA4F, 0x0081, r1, r0},
      {"movs.w r0, r1, lsl #2", 0xEA5F, 0x0081, r1, r0 | kN | kZ | kC},
      {"subs.w r0, r1, r2", 0xEBB1, 0x0002, r1 | r2, r0 | kNzcv},
      {"cmp.w r1, r2, lsl #1", 0xEBB1, 0x0F42, r1 | r2, kNzcv},
      {"ldr.w r3, [r4, #-4]!", 0xF854, 0x3D04, r4, r3 | r4},
      {"ldr.w r0, [r1, r2, lsl #2]", 0xF851, 0x0022, r1 | r2, r0},
      {"str.w r0, [r1], #4", 0xF841, 0x0B04, r0 | r1, r1},
      {"strd r2, r3, [sp, #8]", 0xE9CD, 0x2302, sp | r2 | r3, 0},
      {"ldmia.w r0!, {r1, r2}", 0xE8B0, 0x0006, r0, r0 | r1 | r2},
      {"stmdb sp!, {r4, lr}", 0xE92D, 0x4010, sp | r4 | lr, sp},
      {"bl", 0xF7FF, 0xFFFE, 0, lr},
      {"beq.w", 0xF000, 0x8000, kZ, 0},
      {"dmb sy", 0xF3BF, 0x8F5F, 0, 0},
      {"movw r0, #0x1234", 0xF241, 0x2034, 0, r0},
      {"movt r0, #0x1234", 0xF2C1, 0x2034, r0, r0},
      {"bfi r0, r1, #2, #3", 0xF361, 0x0084, r0 | r1, r0},
      {"ubfx r0, r1, #2, #3", 0xF3C1, 0x0082, r1, r0},
      {"lsl.w r0, r1, r2", 0xFA01, 0xF002, r1 | r2, r0},
      {"lsls.w r0, r1, r2", 0xFA11, 0xF002, r1 | r2 | kC, r0 | kN | kZ},
      {"uxtb.w r0, r1", 0xFA5F, 0xF081, r1, r0},
      {"clz r0, r1", 0xFAB1, 0xF081, r1, r0},
      {"mla r0, r1, r2, r3", 0xFB01, 0x3002, r1 | r2 | r3, r0},
      {"udiv r0, r1, r2", 0xFBB1, 0xF0F2, r1 | r2, r0},
      {"umull r0, r1, r2, r3", 0xFBA2, 0x0103, r2 | r3, r0 | r1},
      {"umlal r0, r1, r2, r3", 0xFBE2, 0x0103, r0 | r1 | r2 | r3, r0 | r1},
      // Not described: everything read, nothing written.
      {"sadd16 r0, r1, r2", 0xFA91, 0xF002, kEverything, 0},
      {"svc 0", 0xDF00, 0, kEverything, 0},
      {"wfi", 0xBF30, 0, kEverything, 0},
      {"vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, kEverything, 0},
      {"ldrex r0, [r1]", 0xE851, 0x0F00, kEverything, 0},
      {"msr primask, r0", 0xF380, 0x8810, kEverything, 0},
  };
  for (const RegistersCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The 16-bit rows pass 0 as second halfword, which the result must not depend on.
    const Registers r = registers(c.first, c.second);
    EXPECT_EQ(r.reads, c.reads);
    EXPECT_EQ(r.writes, c.writes);
  }
  // The argument is the 4-bit condition field as encoded, the result the flags that condition
  // looks at: EQ tests Z, LT compares N with V, LE does both, and AL tests nothing, hence 0.
  EXPECT_EQ(condition_flags(0b0000), kZ);            // EQ
  EXPECT_EQ(condition_flags(0b1011), kN | kV);       // LT
  EXPECT_EQ(condition_flags(0b1101), kN | kZ | kV);  // LE
  EXPECT_EQ(condition_flags(0b1110), 0u);            // AL
}

// Covers the full range of first halfwords. The top five bits decide: 0xE7FF >> 11 is 0b11100,
// still a 16-bit branch, and 0xE800 >> 11 is 0b11101, the first of the three prefixes that
// announce a second halfword.
TEST(ThumbLength, first_halfwords_from_0xE800_start_a_32_bit_instruction) {
  // The counter is wider than 16 bits on purpose: a std::uint16_t would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (unsigned hw = 0; hw <= 0xFFFF; ++hw) {
    const unsigned top5 = hw >> 11;
    ASSERT_EQ(length(static_cast<std::uint16_t>(hw)), top5 >= 0b11101 ? 4 : 2) << std::hex << hw;
  }
  EXPECT_EQ(length(0xE7FF), 2);  // b.n
  EXPECT_EQ(length(0xE800), 4);
}

TEST(ThumbDecode, data_processing_multiply_and_barriers_are_pure) {
  expect_cases({
      n16("adds r0, r1, #1", 0x1C48, kNone),
      n16("lsls r0, r1, #3", 0x00C8, kNone),
      n16("movs r0, #5", 0x2005, kNone),
      n16("ands r0, r1", 0x4008, kNone),
      n16("add r8, r9", 0x44C8, kNone),
      n16("mov r8, r0", 0x4680, kNone),
      n16("cmp r8, r1", 0x4588, kNone),
      n16("add r0, sp, #8", 0xA802, kNone),
      n16("sxth r0, r1", 0xB208, kNone),
      n16("uxtb r0, r1", 0xB2C8, kNone),
      n16("rev r0, r1", 0xBA08, kNone),
      n16("it eq", 0xBF08, kNone),  // not a branch: only makes what follows conditional
      n16("itte ne", 0xBF1A, kNone),
      n16("nop", 0xBF00, kNone),
      n16("yield", 0xBF10, kNone),
      w32("subw r0, pc, #60 (adr)", 0xF2AF, 0x003C, kNone),
      w32("and.w r0, r1, r2, lsl #2", 0xEA01, 0x0082, kNone),
      w32("tst.w r0, r1", 0xEA10, 0x0F01, kNone),  // Rd field = PC, but a compare
      w32("cmp.w r0, #256", 0xF5B0, 0x7F80, kNone),
      w32("mov.w r0, r1, lsl #2", 0xEA4F, 0x0081, kNone),
      w32("add.w r0, r1, #255", 0xF101, 0x00FF, kNone),
      w32("movw r0, #0x1234", 0xF241, 0x2034, kNone),
      w32("movt r0, #0x1234", 0xF2C1, 0x2034, kNone),
      w32("ubfx r0, r1, #2, #3", 0xF3C1, 0x0082, kNone),
      w32("bfc r0, #1, #4", 0xF36F, 0x0044, kNone),
      w32("pkhbt r0, r1, r2", 0xEAC1, 0x0002, kNone),
      w32("lsl.w r0, r1, r2", 0xFA01, 0xF002, kNone),
      w32("sxtah r0, r1, r2", 0xFA01, 0xF082, kNone),
      w32("uadd8 r0, r1, r2", 0xFA81, 0xF042, kNone),
      w32("clz r0, r1", 0xFAB1, 0xF081, kNone),
      w32("rbit r0, r1", 0xFA91, 0xF0A1, kNone),
      w32("qadd r0, r1, r2", 0xFA82, 0xF081, kNone),
      w32("mul.w r0, r1, r2", 0xFB01, 0xF002, kNone),
      w32("mla r0, r1, r2, r3", 0xFB01, 0x3002, kNone),
      w32("smlabb r0, r1, r2, r3", 0xFB11, 0x3002, kNone),
      w32("usad8 r0, r1, r2", 0xFB71, 0xF002, kNone),
      w32("smull r0, r1, r2, r3", 0xFB82, 0x0103, kNone),
      w32("umlal r0, r1, r2, r3", 0xFBE2, 0x0103, kNone),
      w32("sdiv r0, r1, r2", 0xFB91, 0xF0F2, kNone),
      w32("udiv r0, r1, r2", 0xFBB1, 0xF0F2, kNone),
      w32("nop.w", 0xF3AF, 0x8000, kNone),
      w32("yield.w", 0xF3AF, 0x8001, kNone),
      w32("dmb sy", 0xF3BF, 0x8F5F, kNone),
      w32("dsb sy", 0xF3BF, 0x8F4F, kNone),
      w32("isb sy", 0xF3BF, 0x8F6F, kNone),
      w32("dmb ish", 0xF3BF, 0x8F5B, kNone),
      w32("mrs r0, PRIMASK", 0xF3EF, 0x8010, kNone),  // reads only
      w32("mrs r0, MSP", 0xF3EF, 0x8008, kNone),
      w32("mrs r0, CONTROL", 0xF3EF, 0x8014, kNone),
      w32("pld [r0, #4]", 0xF890, 0xF004, kNone),  // preload hints touch no architectural state
      w32("pli [r0, #4]", 0xF990, 0xF004, kNone),
      w32("pld [r0, r1]", 0xF810, 0xF001, kNone),
  });
}

// SP can change by arithmetic, by a load into it, by base writeback or by msr, and each route must
// set kWritesSp. Using SP as a base is not enough: "str r0, [sp, #8]" gets kStore alone, while
// "str.w r0, [sp, #-8]!" moves SP and gets both flags.
TEST(ThumbDecode, writes_to_sp_are_flagged) {
  expect_cases({
      n16("add sp, r1", 0x448D, kWritesSp), n16("mov sp, r7", 0x46BD, kWritesSp),
      n16("add sp, #16", 0xB004, kWritesSp), n16("sub sp, #16", 0xB084, kWritesSp),
      w32("add.w sp, sp, r1", 0xEB0D, 0x0D01, kWritesSp), w32("sub.w sp, sp, #8", 0xF1AD, 0x0D08, kWritesSp),
      w32("addw sp, sp, #4095", 0xF60D, 0x7DFF, kWritesSp), w32("mov.w sp, r1", 0xEA4F, 0x0D01, kWritesSp),
      w32("ldr.w sp, [r1, #4]", 0xF8D1, 0xD004, kLoad | kWritesSp),
      w32("ldr.w r0, [sp], #8", 0xF85D, 0x0B08, kLoad | kWritesSp),  // not POP: the step is 8
      w32("ldr.w r0, [sp, #8]!", 0xF85D, 0x0F08, kLoad | kWritesSp),
      w32("str.w r0, [sp, #-8]!", 0xF84D, 0x0D08, kStore | kWritesSp),
      n16("str r0, [sp, #8]", 0x9002, kStore),  // SP-relative without writeback
      n16("ldr r0, [sp, #8]", 0x9802, kLoad), w32("msr MSP, r0", 0xF380, 0x8808, kSystem | kWritesSp),
      w32("msr PSP, r0", 0xF380, 0x8809, kSystem | kWritesSp),
      w32("msr CONTROL, r0", 0xF380, 0x8814, kSystem | kWritesSp),       // SPSEL picks the other stack
      w32("vmov sp, s0", 0xEE10, 0xDA10, kFloat | kWritesSp | kSystem),  // UNPREDICTABLE
  });
}

// kBranch stands for a possible write to PC, so conditional forms such as cbz and beq carry it
// whether or not they would be taken. It combines with kLoad when the new PC, or the table entry
// it is computed from, comes out of memory.
TEST(ThumbDecode, branches_write_pc) {
  expect_cases({
      n16("add pc, r1", 0x448F, kBranch),
      n16("mov pc, lr", 0x46F7, kBranch),
      n16("bx lr", 0x4770, kBranch),
      n16("blx r3", 0x4798, kBranch),
      n16("cbz r0", 0xB100, kBranch),
      n16("cbnz r7", 0xB90F, kBranch),
      n16("beq.n", 0xD0E6, kBranch),
      n16("b.n", 0xE7E5, kBranch),
      w32("bl", 0xF7FF, 0xFF52, kBranch),
      w32("b.w", 0xF7FF, 0xBF50, kBranch),
      w32("beq.w", 0xF43F, 0xAF4E, kBranch),
      w32("tbb [pc, r1]", 0xE8DF, 0xF001, kBranch | kLoad),  // reads its table
      w32("tbh [r0, r1, lsl #1]", 0xE8D0, 0xF011, kBranch | kLoad),
      w32("ldr.w pc, [r1, #4]", 0xF8D1, 0xF004, kLoad | kBranch),
      w32("ldr.w pc, [pc, #-228]", 0xF85F, 0xF0E4, kLoad | kBranch),
  });
}

// None of these rows expects kAligned: on ARMv7-M the plain word and halfword accesses may be
// unaligned, unlike the multiple and dual forms in the tests below. expect_cases therefore
// compares length and flags here and leaves the address alone.
TEST(ThumbDecode, single_loads_and_stores) {
  expect_cases({
      n16("ldr r0, [pc, #8]", 0x4802, kLoad),  // literal: plain LDR, unaligned allowed
      n16("ldr r0, [r1, r2]", 0x5888, kLoad),
      n16("str r0, [r1, r2]", 0x5088, kStore),
      n16("strb r0, [r1, r2]", 0x5488, kStore),
      n16("strh r0, [r1, r2]", 0x5288, kStore),
      n16("ldrsb r0, [r1, r2]", 0x5688, kLoad),
      n16("ldrsh r0, [r1, r2]", 0x5E88, kLoad),
      n16("ldrb r0, [r1, r2]", 0x5C88, kLoad),
      n16("str r0, [r1, #4]", 0x6048, kStore),
      n16("ldr r0, [r1, #4]", 0x6848, kLoad),
      n16("strb r0, [r1, #1]", 0x7048, kStore),
      n16("ldrb r0, [r1, #1]", 0x7848, kLoad),
      n16("strh r0, [r1, #2]", 0x8048, kStore),
      n16("ldrh r0, [r1, #2]", 0x8848, kLoad),
      w32("ldr.w r0, [r1, #4095]", 0xF8D1, 0x0FFF, kLoad),
      w32("ldr.w r0, [r1, #-4]", 0xF851, 0x0C04, kLoad),
      w32("ldr.w r0, [r1], #4", 0xF851, 0x0B04, kLoad),
      w32("ldr.w r0, [r1, #4]!", 0xF851, 0x0F04, kLoad),
      w32("ldr.w r0, [r1, r2, lsl #2]", 0xF851, 0x0022, kLoad),
      w32("ldr.w r0, [pc, #-224]", 0xF85F, 0x00E0, kLoad),
      w32("ldrb.w r0, [r1, #1]", 0xF891, 0x0001, kLoad),
      w32("ldrsb.w r0, [r1, #1]", 0xF991, 0x0001, kLoad),
      w32("ldrh.w r0, [r1, #2]", 0xF8B1, 0x0002, kLoad),
      w32("ldrsh.w r0, [r1, #-2]", 0xF931, 0x0C02, kLoad),
      w32("ldrt r0, [r1, #4]", 0xF851, 0x0E04, kLoad),
      w32("strt r0, [r1, #4]", 0xF841, 0x0E04, kStore),
      w32("str.w r0, [r1, #4095]", 0xF8C1, 0x0FFF, kStore),
      w32("str.w r0, [r1, #-4]", 0xF841, 0x0C04, kStore),
      w32("str.w r0, [r1], #4", 0xF841, 0x0B04, kStore),
      w32("strb.w r0, [r1, r2]", 0xF801, 0x0002, kStore),
      w32("strh.w r0, [r1, #2]", 0xF8A1, 0x0002, kStore),
  });
}

// Offsets count from SP before the instruction. A push stores below it: "push {r4, r5, lr}" is
// three words, offset -12, and the list 0x4FF0 has nine bits set, offset -36. A pop reads upwards
// from the old SP, offset 0. With an empty list there are no words to subtract, so the last row
// expects offset 0, and kSystem because the result is unpredictable.
TEST(ThumbDecode, push_and_pop_are_aligned_stack_accesses) {
  constexpr std::uint32_t kPush = kStore | kWritesSp | kAligned;
  constexpr std::uint32_t kPop = kLoad | kWritesSp | kAligned;
  expect_cases({
      n16("push {r4, r5, lr}", 0xB530, kPush, 13, -12),
      n16("push {r0}", 0xB401, kPush, 13, -4),
      n16("pop {r4, r5, pc}", 0xBD30, kPop | kBranch, 13, 0),
      n16("pop {r4}", 0xBC10, kPop, 13, 0),
      w32("stmdb sp!, {r4-r11, lr} (push.w)", 0xE92D, 0x4FF0, kPush, 13, -36),
      w32("ldmia.w sp!, {r4-r11, pc} (pop.w)", 0xE8BD, 0x8FF0, kPop | kBranch, 13, 0),
      w32("ldmia.w sp!, {r4-r11, lr} (pop.w)", 0xE8BD, 0x4FF0, kPop, 13, 0),
      // One register: the LDR/STR encodings, which are PUSH/POP and so aligned.
      w32("str.w r4, [sp, #-4]! (push.w {r4})", 0xF84D, 0x4D04, kPush, 13, -4),
      w32("ldr.w r4, [sp], #4 (pop.w {r4})", 0xF85D, 0x4B04, kPop, 13, 0),
      w32("ldr.w pc, [sp], #4 (pop.w {pc})", 0xF85D, 0xFB04, kPop | kBranch, 13, 0),
      n16("push {} (UNPREDICTABLE)", 0xB400, kPush | kSystem, 13, 0),
  });
}

// The expected offset is that of the lowest word accessed: 0 for the increment forms, minus 4 per
// register for the DB forms, so three registers in ldmdb give -12. Writeback does not change the
// offset, as the two stmdb rows show. A base register that is also in the list is harmless without
// writeback; with it, the rows marked UNKNOWN and UNPREDICTABLE need kSystem as well.
TEST(ThumbDecode, load_and_store_multiple) {
  expect_cases({
      n16("stmia r0!, {r1, r2}", 0xC006, kStore | kAligned, 0, 0),
      n16("ldmia r0!, {r1, r2}", 0xC806, kLoad | kAligned, 0, 0),
      n16("ldmia r0, {r0, r1} (base in the list: no writeback)", 0xC803, kLoad | kAligned, 0, 0),
      n16("stmia r1!, {r0, r1} (base stored, not lowest: UNKNOWN)", 0xC103, kStore | kAligned | kSystem, 1, 0),
      w32("stmdb r0!, {r1, r2}", 0xE920, 0x0006, kStore | kAligned, 0, -8),
      w32("stmdb r0, {r1, r2}", 0xE900, 0x0006, kStore | kAligned, 0, -8),
      w32("ldmdb r0, {r1, r2, r3}", 0xE910, 0x000E, kLoad | kAligned, 0, -12),
      w32("ldmdb r0!, {r1, r2, pc}", 0xE930, 0x8006, kLoad | kAligned | kBranch, 0, -12),
      w32("stmia.w r0, {r1, r2}", 0xE880, 0x0006, kStore | kAligned, 0, 0),
      w32("ldmia.w r0!, {r0, r1} (writeback and base in list: UNPREDICTABLE)", 0xE8B0, 0x0003,
          kLoad | kAligned | kSystem, 0, 0),
      w32("ldmia.w r0, {r0, r1}", 0xE890, 0x0003, kLoad | kAligned, 0, 0),
      w32("ldmia.w sp, {r0, r1} (no writeback)", 0xE89D, 0x0003, kLoad | kAligned, 13, 0),
      w32("stmia.w sp!, {r0, r1}", 0xE8AD, 0x0003, kStore | kAligned | kWritesSp, 13, 0),
  });
}

// The immediate field counts words: 0x02 is 8 bytes and 0x17 is 23 words, 92 bytes. With
// post-indexing the access is at the unchanged base, so "[r2], #-16" expects offset 0 and the step
// shows up nowhere in the row. Literal forms report base 15 and the offset as encoded; no PC value
// enters into it.
TEST(ThumbDecode, load_and_store_dual_with_every_indexing) {
  expect_cases({
      w32("ldrd r0, r1, [r2, #8]", 0xE9D2, 0x0102, kLoad | kAligned, 2, 8),
      w32("ldrd r0, r1, [r2, #-8]!", 0xE972, 0x0102, kLoad | kAligned, 2, -8),
      w32("ldrd r0, r1, [r2], #8", 0xE8F2, 0x0102, kLoad | kAligned, 2, 0),
      w32("strd r0, r1, [r2, #8]!", 0xE9E2, 0x0102, kStore | kAligned, 2, 8),
      w32("strd r0, r1, [r2], #-16", 0xE862, 0x0104, kStore | kAligned, 2, 0),
      w32("strd r0, r1, [sp, #-8]!", 0xE96D, 0x0102, kStore | kAligned | kWritesSp, 13, -8),
      w32("ldrd r0, r1, [pc, #-92] (literal)", 0xE95F, 0x0117, kLoad | kAligned, 15, -92),
      w32("ldrd r0, r1, [pc, #16] (literal)", 0xE9DF, 0x0104, kLoad | kAligned, 15, 16),
      w32("ldrd r0, r0, [r1] (UNPREDICTABLE)", 0xE9D1, 0x0000, kLoad | kAligned | kSystem, 1, 0),
  });
}

// The exclusives keep their kLoad or kStore beside kSystem, so code that looks for memory accesses
// still finds them. The word forms scale their immediate by 4 (0x02 gives 8) and are aligned; the
// byte and halfword rows expect no kAligned, so their base is not compared.
TEST(ThumbDecode, exclusives_are_system) {
  expect_cases({
      w32("ldrex r0, [r1, #8]", 0xE851, 0x0F02, kLoad | kSystem | kAligned, 1, 8),
      w32("strex r2, r0, [r1, #4]", 0xE841, 0x0201, kStore | kSystem | kAligned, 1, 4),
      w32("ldrexb r0, [r1]", 0xE8D1, 0x0F4F, kLoad | kSystem),
      w32("strexh r2, r0, [r1]", 0xE8C1, 0x0F52, kStore | kSystem),
      w32("clrex", 0xF3BF, 0x8F2F, kSystem),
  });
}

// kWait comes on top of kSystem, for WFI and WFE in both lengths; SEV is a neighbouring hint
// encoding but waits for nothing. The msr rows here name registers other than the stack pointers
// and CONTROL, so unlike the msr rows in writes_to_sp_are_flagged they must not set kWritesSp.
TEST(ThumbDecode, system_and_wait_instructions) {
  expect_cases({
      n16("cpsid i", 0xB672, kSystem),
      n16("cpsie f", 0xB661, kSystem),
      n16("bkpt 0x0003", 0xBE03, kSystem),
      n16("svc 2", 0xDF02, kSystem),
      n16("wfe", 0xBF20, kSystem | kWait),
      n16("wfi", 0xBF30, kSystem | kWait),
      n16("sev", 0xBF40, kSystem),
      w32("wfe.w", 0xF3AF, 0x8002, kSystem | kWait),
      w32("wfi.w", 0xF3AF, 0x8003, kSystem | kWait),
      w32("sev.w", 0xF3AF, 0x8004, kSystem),
      w32("msr PRIMASK, r0", 0xF380, 0x8810, kSystem),
      w32("msr BASEPRI, r0", 0xF380, 0x8811, kSystem),
      w32("msr APSR_nzcvq, r0", 0xF380, 0x8800, kSystem),
  });
}

// decode has no error result for these: it must still give the right length, and kSystem tells the
// caller not to treat the instruction as ordinary. Where the class can be recognised its flag
// stays: the ldc row is still a load and vadd.f64 still floating point. 0xBFF8 differs from the
// valid "it eq" (0xBF08) in its condition field, 1111.
TEST(ThumbDecode, undefined_and_unallocated_encodings_are_system) {
  expect_cases({
      n16("udf #1", 0xDE01, kSystem),
      n16("0xb700 (unallocated)", 0xB700, kSystem),
      n16("0xb800 (unallocated)", 0xB800, kSystem),
      n16("hlt (not in ARMv7-M)", 0xBA80, kSystem),
      n16("setend (not in ARMv7-M)", 0xB650, kSystem),
      n16("it with firstcond 1111", 0xBFF8, kSystem),
      w32("udf.w #1", 0xF7F0, 0xA001, kSystem),
      w32("srs (not in ARMv7-M)", 0xE800, 0x0000, kSystem),
      w32("0xf9000000 (no signed store)", 0xF900, 0x0000, kSystem),
      w32("0xf8700000 (load of size 11)", 0xF870, 0x0000, kSystem),
      w32("0xeaa00000 (unallocated data processing)", 0xEAA0, 0x0000, kSystem),
      w32("0xf3b08000 (unallocated misc control)", 0xF3B0, 0x8000, kSystem),
      w32("0xf3c08000 (bxj slot)", 0xF3C0, 0x8000, kSystem),
      w32("blx immediate (no ARM state)", 0xF000, 0xC000, kSystem),
      w32("0xffffffff", 0xFFFF, 0xFFFF, kSystem),
      w32("ldc 14, cr5, [r0] (no coprocessor 14)", 0xED90, 0x5E00, kSystem | kLoad),
      w32("mcr 15, 0, r0, cr1, cr0, {0}", 0xEE01, 0x0F10, kSystem),
      w32("vadd.f64 d0, d1, d2 (single precision only)", 0xEE31, 0x0B02, kFloat | kSystem),
      w32("vseleq.f32 (ARMv8)", 0xFE00, 0x0A00, kFloat | kSystem),
  });
}

// The low byte of the second halfword counts words, also for double registers: {s16-s19} and
// {d8-d9} both encode 4, which puts a vpush at offset -16. For vldr and vstr the same byte is the
// offset in words: 0x79 is 121, so 484 bytes, subtracted in the pc row.
TEST(ThumbDecode, fp_loads_and_stores_are_aligned) {
  constexpr std::uint32_t kFpLoad = kFloat | kLoad | kAligned;
  constexpr std::uint32_t kFpStore = kFloat | kStore | kAligned;
  expect_cases({
      w32("vpush {s16-s19}", 0xED2D, 0x8A04, kFpStore | kWritesSp, 13, -16),
      w32("vpush {d8-d9}", 0xED2D, 0x8B04, kFpStore | kWritesSp, 13, -16),
      w32("vpop {s16-s19}", 0xECBD, 0x8A04, kFpLoad | kWritesSp, 13, 0),
      w32("vpop {d8}", 0xECBD, 0x8B02, kFpLoad | kWritesSp, 13, 0),
      w32("vldmia r0, {s0-s3}", 0xEC90, 0x0A04, kFpLoad, 0, 0),
      w32("vldmia r0!, {d0-d1}", 0xECB0, 0x0B04, kFpLoad, 0, 0),
      w32("vstmia r0!, {s0}", 0xECA0, 0x0A01, kFpStore, 0, 0),
      w32("vstmdb r0!, {s0-s1}", 0xED20, 0x0A02, kFpStore, 0, -8),
      w32("vldmdb r0!, {d0}", 0xED30, 0x0B02, kFpLoad, 0, -8),
      w32("vldr s0, [r0, #8]", 0xED90, 0x0A02, kFpLoad, 0, 8),
      w32("vldr d0, [r0, #-8]", 0xED10, 0x0B02, kFpLoad, 0, -8),
      w32("vstr s0, [sp, #4]", 0xED8D, 0x0A01, kFpStore, 13, 4),
      w32("vldr s0, [pc, #-484]", 0xED1F, 0x0A79, kFpLoad, 15, -484),
      w32("vldr s0, [pc, #-4]", 0xED1F, 0x0A01, kFpLoad, 15, -4),
  });
}

// These touch registers only and must show kFloat and nothing else. The core register is a field
// of the second halfword: "vmov r0, s0" differs from the "vmov sp, s0" row of
// writes_to_sp_are_flagged in that field alone, and there the value 13 adds kWritesSp and kSystem.
TEST(ThumbDecode, fp_moves_and_arithmetic) {
  expect_cases({
      w32("vmov s0, r0", 0xEE00, 0x0A10, kFloat),
      w32("vmov r0, s0", 0xEE10, 0x0A10, kFloat),
      w32("vmov r0, r1, s0, s1", 0xEC51, 0x0A10, kFloat),
      w32("vmov s0, s1, r0, r1", 0xEC41, 0x0A10, kFloat),
      w32("vmov r0, r1, d0", 0xEC51, 0x0B10, kFloat),
      w32("vmov d0, r0, r1", 0xEC41, 0x0B10, kFloat),
      w32("vmov.32 d0[1], r0", 0xEE20, 0x0B10, kFloat),
      w32("vmov.32 r0, d0[1]", 0xEE30, 0x0B10, kFloat),
      w32("vmrs r0, fpscr", 0xEEF1, 0x0A10, kFloat),
      w32("vmrs APSR_nzcv, fpscr (Rt = 15 is the flags, not PC)", 0xEEF1, 0xFA10, kFloat),
      w32("vmsr fpscr, r0", 0xEEE1, 0x0A10, kFloat),
      w32("vadd.f32 s0, s1, s2", 0xEE30, 0x0A81, kFloat),
      w32("vmul.f32 s0, s1, s2", 0xEE20, 0x0A81, kFloat),
      w32("vmla.f32 s0, s1, s2", 0xEE00, 0x0A81, kFloat),
      w32("vnmul.f32 s0, s1, s2", 0xEE20, 0x0AC1, kFloat),
      w32("vdiv.f32 s0, s1, s2", 0xEE80, 0x0A81, kFloat),
      w32("vfma.f32 s0, s1, s2", 0xEEA0, 0x0A81, kFloat),
      w32("vmov.f32 s0, #1.0", 0xEEB7, 0x0A00, kFloat),
      w32("vmov.f32 s0, s1", 0xEEB0, 0x0A60, kFloat),
      w32("vabs.f32 s0, s1", 0xEEB0, 0x0AE0, kFloat),
      w32("vneg.f32 s0, s1", 0xEEB1, 0x0A60, kFloat),
      w32("vsqrt.f32 s0, s1", 0xEEB1, 0x0AE0, kFloat),
      w32("vcmp.f32 s0, s1", 0xEEB4, 0x0A60, kFloat),
      w32("vcmpe.f32 s0, #0.0", 0xEEB5, 0x0AC0, kFloat),
      w32("vcvt.s32.f32 s0, s1", 0xEEBD, 0x0AE0, kFloat),
      w32("vcvtr.s32.f32 s0, s1", 0xEEBD, 0x0A60, kFloat),
      w32("vcvt.f32.u32 s0, s1", 0xEEB8, 0x0A60, kFloat),
      w32("vcvt.f32.s16 s0, s0, #4", 0xEEBA, 0x0A46, kFloat),
      w32("vcvtb.f32.f16 s0, s1", 0xEEB2, 0x0A60, kFloat),
      w32("vcvt.u32.f32 s0, s0, #16", 0xEEBF, 0x0AC8, kFloat),
  });
}

// Every 16-bit encoding and every first halfword of a 32-bit one with a spread of second
// halfwords: the flags keep their meaning whatever the bits.
TEST(ThumbDecode, every_encoding_keeps_the_invariants) {
  // Sixteen samples, not a full sweep of the second halfword. Beside plain bit patterns they
  // include halves that select special forms in the tables above, such as 0x4D04 (push.w of one
  // register), 0x0B04 (post-indexed) and 0x8F4F (dsb).
  constexpr std::uint16_t kSeconds[] = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x0F00, 0xF0F0, 0x0A10, 0x0B04,
                                        0x4D04, 0xB004, 0xD004, 0x8F4F, 0x0102, 0xF001, 0x5555, 0xAAAA};
  for (unsigned first = 0; first <= 0xFFFF; ++first) {
    const auto hw = static_cast<std::uint16_t>(first);
    for (const std::uint16_t second : kSeconds) {
      const Insn insn = decode(hw, second);
      ASSERT_EQ(insn.length, length(hw));
      // Called in the streamed part of the assertions, which is evaluated on failure alone, so the
      // sweep does not pay for building text.
      const auto where = [&] { return ::testing::Message() << std::hex << first << " " << second; };
      const bool aligned = (insn.flags & kAligned) != 0;
      // "Not A, or B" states that A implies B: an aligned instruction must be a load or a store,
      // and below, a wait must also be system.
      ASSERT_TRUE(!aligned || (insn.flags & (kLoad | kStore)) != 0) << where() << ": aligned without an access";
      ASSERT_TRUE(!aligned || insn.address.base <= 15) << where();
      ASSERT_TRUE((insn.flags & kWait) == 0 || (insn.flags & kSystem) != 0) << where() << ": a wait not system";
      if (insn.length == 2) {
        // For a 16-bit instruction the flags must not change with the halfword after it. The first
        // sample is 0x0000, so it is compared with 0xFFFF; the cast is needed because ~ works on
        // int. The remaining samples would add nothing, hence the break.
        ASSERT_EQ(insn.flags, decode(hw, static_cast<std::uint16_t>(~second)).flags) << where();
        break;
      }
    }
  }
}

// ---- The firmware image against the cross toolchain's disassembly ------------------------------

int register_number(std::string name) {
  // Turns a register as objdump prints it into its number, or -1 for anything else, such as "s16"
  // or "{r4". r9 to r15 can appear under these names and are looked up first. Blanks are trimmed
  // because callers cut the operands at commas, which leaves " r2".
  static constexpr std::pair<const char*, int> kAliases[] = {{"sb", 9},  {"sl", 10}, {"fp", 11}, {"ip", 12},
                                                             {"sp", 13}, {"lr", 14}, {"pc", 15}};
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())) != 0) name.erase(0, 1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())) != 0) name.pop_back();
  for (const auto& [alias, number] : kAliases) {
    if (name == alias) return number;
  }
  // std::stoi throws if no digit follows the "r", and it ignores text after the digits. Callers
  // therefore pass the part that names a register, already cut at "!" or ",".
  if (name.size() >= 2 && name[0] == 'r') return std::stoi(name.substr(1));
  return -1;
}

// Words in a register list "{r4, r5, lr}", "{s16-s19}", "{d8-d9}".
int list_words(const std::string& operands) {
  // Returns the number of 4-byte words in the list, or -1 when there is no complete pair of
  // braces, so that callers can tell a missing list from an empty one, which gives 0.
  const auto open = operands.find('{');
  const auto close = operands.find('}');
  if (open == std::string::npos || close == std::string::npos) return -1;
  std::stringstream items(operands.substr(open + 1, close - open - 1));
  int words = 0;
  for (std::string item; std::getline(items, item, ',');) {
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    // A double register takes two words, a core or single register one.
    const int per = item[0] == 'd' ? 2 : 1;
    const auto dash = item.find('-');
    if (dash == std::string::npos) {
      words += per;
    } else {
      // Both cuts skip the register letter: in "s16-s19" the dash is at 3, substr(5) is "19" and
      // substr(1, 2) is "16", so 19 - 16 + 1 = 4 words. "d8-d9" gives 2 registers of 2 words, also
      // 4.
      words += per * (std::stoi(item.substr(dash + 2)) - std::stoi(item.substr(1, dash - 1)) + 1);
    }
  }
  return words;
}

// The address form objdump's operands spell: "[rN, #imm]", "[rN, #imm]!", "[rN], #imm", "[rN]",
// or "rN{!}, {list}" for the multiple forms (`decrement`: the DB forms and PUSH).
std::optional<Address> expected_address(const std::string& mnemonic, const std::string& operands) {
  const bool multiple = mnemonic.starts_with("push") || mnemonic.starts_with("pop") || mnemonic.starts_with("vpush") ||
                        mnemonic.starts_with("vpop") || mnemonic.starts_with("ldm") || mnemonic.starts_with("stm") ||
                        mnemonic.starts_with("vldm") || mnemonic.starts_with("vstm");
  // These forms name no bracketed address, so it is worked out from the list: "push {r4, r5, lr}"
  // has 3 words and gives base 13, offset -12.
  if (multiple) {
    const int words = list_words(operands);
    if (words < 0) return std::nullopt;
    const bool stack = mnemonic.starts_with("push") || mnemonic.starts_with("pop") || mnemonic.starts_with("vpush") ||
                       mnemonic.starts_with("vpop");
    // Push and pop leave SP unnamed, hence the fixed 13. The other forms have the base first:
    // "r0!, {r1, r2}" is cut at the "!" to "r0".
    const int base = stack ? 13 : register_number(operands.substr(0, operands.find_first_of("!,")));
    const bool decrement =
        mnemonic.starts_with("push") || mnemonic.starts_with("vpush") || mnemonic.find("db") != std::string::npos;
    return Address{static_cast<std::uint8_t>(base), decrement ? -4 * words : 0};
  }
  const auto open = operands.find('[');
  const auto close = operands.find(']');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  // Just the text between the brackets counts. "[r2, #-8]!" gives base 2 and offset -8, and the
  // "!" is ignored because writeback does not move the access. In "[r2], #8" the step lies
  // outside, so the offset stays 0.
  const std::string inside = operands.substr(open + 1, close - open - 1);
  const auto comma = inside.find(',');
  const int base = register_number(inside.substr(0, comma));
  std::int32_t offset = 0;
  if (comma != std::string::npos) {
    const auto hash = inside.find('#');
    if (hash == std::string::npos) return std::nullopt;  // a register offset: never aligned
    offset = std::stoi(inside.substr(hash + 1));
  }
  return Address{static_cast<std::uint8_t>(base), offset};  // "[rN], #imm" is post-indexed: offset 0
}

// Where a plain store writes, from objdump's operands: the address form above, a register offset
// "[rN, rM{, lsl #n}]", and the bytes by the mnemonic (STRB, STRH, STRD, STR, and the lists).
std::optional<Address> expected_store(const std::string& mnemonic, const std::string& operands) {
  // Drops a width suffix such as ".w", so that the size can be found by exact comparison further
  // down.
  std::string m = mnemonic.substr(0, mnemonic.find('.'));
  static constexpr const char* kConditions[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                                                "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};
  static constexpr const char* kStores[] = {"str", "strb", "strh", "strd", "strt", "strbt", "strht"};
  for (const char* cond : kConditions) {  // inside an IT block: "strblt"
    // A condition is taken off only if a store name remains: "strblt" becomes "strb". Other
    // mnemonics such as "pushne" keep their ending, and the prefix test below still recognises
    // them. Failing the test leaves an empty stem, which matches no store name.
    const std::string stem = m.size() > 2 && m.ends_with(cond) ? m.substr(0, m.size() - 2) : "";
    if (std::find(std::begin(kStores), std::end(kStores), stem) != std::end(kStores)) m = stem;
  }
  if (m.starts_with("push") || m.starts_with("stm")) {
    // The address comes from expected_address, which leaves the size unset; it is added here as 4
    // bytes per word. A list without braces has already given nullopt, so the -1 of list_words
    // does not reach the multiplication.
    std::optional<Address> a = expected_address(mnemonic, operands);
    if (a) a->bytes = static_cast<std::uint8_t>(4 * list_words(operands));
    return a;
  }
  const auto open = operands.find('[');
  const auto close = operands.find(']');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Address a;
  // Splits the inside of the brackets at commas. "[r1, r2, lsl #3]" gives "r1", " r2" and " lsl
  // #3", read as base 1, index 2 and shift 3.
  std::stringstream inside(operands.substr(open + 1, close - open - 1));
  std::vector<std::string> parts;
  for (std::string part; std::getline(inside, part, ',');) parts.push_back(part);
  a.base = static_cast<std::uint8_t>(register_number(parts[0]));
  if (parts.size() >= 2) {
    // A "#" in the second part means an immediate; without one it is an index register, and a
    // third part is then its shift. An immediate form leaves index and shift at the defaults of
    // Address, which compare relies on.
    const auto hash = parts[1].find('#');
    if (hash != std::string::npos) {
      a.offset = std::stoi(parts[1].substr(hash + 1));
    } else {
      a.index = static_cast<std::uint8_t>(register_number(parts[1]));
      if (parts.size() == 3) a.shift = static_cast<std::uint8_t>(std::stoi(parts[2].substr(parts[2].find('#') + 1)));
    }
  }
  // Exact names, so the suffix and condition must be gone by now. str and strt fall through to 4
  // bytes.
  a.bytes = m == "strb" || m == "strbt" ? 1 : m == "strh" || m == "strht" ? 2 : m == "strd" ? 8 : 4;
  return a;
}

// One instruction of the listing. address keeps its colon and serves the mismatch message alone;
// mnemonic still has any suffix or condition, which is why compare works mostly with prefixes.
// halfwords holds at least one entry once parse_line has returned it.
struct Listed {
  std::string address, mnemonic, operands;
  std::vector<std::uint16_t> halfwords;
};

// One line of `objdump -d`: " 80001c0:\tb538      \tpush\t{r3, r4, r5, lr}"; nothing for
// headers, labels and data (.word, .short, .byte).
std::optional<Listed> parse_line(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  // Code lines have at least three tab-separated fields, the first ending in a colon; this drops
  // section headers, labels and blank lines.
  if (fields.size() < 3 || fields[0].empty() || fields[0].back() != ':') return std::nullopt;
  Listed listed;
  listed.address = fields[0].substr(fields[0].find_first_not_of(' '));
  listed.mnemonic = fields[2];
  if (listed.mnemonic.empty() || listed.mnemonic.starts_with(".")) return std::nullopt;
  // An instruction such as nop may have no operand field. Further tab-separated fields, such as a
  // comment after the operands, are ignored.
  listed.operands = fields.size() > 3 ? fields[3] : "";
  std::stringstream raw(fields[1]);
  // Code bytes are taken as groups of four hex digits, one per halfword: "f7ff fffe" gives 0xF7FF
  // and 0xFFFE, in the order decode expects. A group of another size means the line is not an
  // instruction.
  for (std::string hw; raw >> hw;) {
    if (hw.size() != 4) return std::nullopt;  // a data word
    listed.halfwords.push_back(static_cast<std::uint16_t>(std::stoul(hw, nullptr, 16)));
  }
  if (listed.halfwords.empty()) return std::nullopt;
  return listed;
}

// Prefixes let "ldr" cover ldrb, ldrsh.w and ldrne alike. The price is that a short prefix also
// catches unrelated mnemonics, so compare has to list exceptions, such as bic for "b".
bool starts_with_any(const std::string& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// What the listing says of one instruction, against the classifier; "" when they agree.
std::string compare(const Listed& listed) {
  // halfwords[0] exists because parse_line rejects a line without code. A 16-bit instruction gets
  // 0 as its second halfword.
  const Insn insn = decode(listed.halfwords[0], listed.halfwords.size() > 1 ? listed.halfwords[1] : 0);
  const std::string& m = listed.mnemonic;
  const std::string& ops = listed.operands;
  std::string problems;
  // Collects the disagreements instead of stopping at the first, separated by "; ", so one message
  // shows everything wrong with an instruction.
  const auto check = [&](bool ok, const char* what) {
    if (!ok) problems += std::string(problems.empty() ? "" : "; ") + what;
  };
  check(insn.length == 2 * listed.halfwords.size(), "length");

  const bool load = starts_with_any(m, {"ldr", "ldm", "pop", "vldr", "vldm", "vpop", "tbb", "tbh", "ldc"});
  const bool store = starts_with_any(m, {"str", "stm", "push", "vstr", "vstm", "vpush", "stc"});
  // Tested for equality, so a load flag on something the listing does not call a load is reported
  // as well as a missing one.
  check(load == ((insn.flags & kLoad) != 0), "load");
  check(store == ((insn.flags & kStore) != 0), "store");
  check(m.starts_with("v") == ((insn.flags & kFloat) != 0), "float");

  // Branches: b<cond>, bl, blx, bx, cbz, cbnz, tbb, tbh, and PC loaded or written.
  const bool b_family = m.starts_with("b") && !starts_with_any(m, {"bic", "bfi", "bfc", "bkpt"});
  // Without a comma, find gives npos and the whole operand text is taken, as for "bx lr".
  const std::string first_operand = ops.substr(0, ops.find(','));
  // A list is printed in ascending order, so PC, as the highest register, stands right before the
  // closing brace.
  const bool pc_listed = ops.find("pc}") != std::string::npos;
  // A first operand of pc is normally the destination, as in "mov pc, lr". cmp and tst only read
  // it, str stores it, and the floating-point forms are left out.
  const bool to_pc = register_number(first_operand) == 15 && !m.starts_with("cmp") && !m.starts_with("str") &&
                     !m.starts_with("tst") && !m.starts_with("v");
  if (b_family || starts_with_any(m, {"cbz", "cbnz", "tbb", "tbh"}) || (load && pc_listed) || to_pc) {
    check((insn.flags & kBranch) != 0, "branch");
  } else {
    check((insn.flags & kBranch) == 0, "not a branch");
  }
  if (starts_with_any(m, {"wfi", "wfe"})) check((insn.flags & (kSystem | kWait)) == (kSystem | kWait), "wait");
  // Checked in one direction: these mnemonics must carry kSystem, but kSystem on another
  // instruction is not reported here.
  if (starts_with_any(m, {"svc", "bkpt", "cpsi", "msr", "udf"})) check((insn.flags & kSystem) != 0, "system");
  if (starts_with_any(m, {"dmb", "dsb", "isb", "nop"})) check(insn.flags == 0, "pure");

  // Word-aligned accesses and their addresses.
  // PUSH.W/POP.W of one register, which objdump shows as the STR/LDR they are encoded as.
  const bool one_register_stack =
      (m.starts_with("ldr") && ops.ends_with("[sp], #4")) || (m.starts_with("str") && ops.ends_with("[sp, #-4]!"));
  // ldrex and strex are compared as whole names, because as prefixes they would also take in
  // ldrexb and strexh, which are not marked aligned.
  const bool aligned = one_register_stack ||
                       starts_with_any(m, {"push", "pop", "vpush", "vpop", "ldm", "stm", "vldm", "vstm", "vldr",
                                           "vstr", "ldrd", "strd"}) ||
                       m == "ldrex" || m == "strex";
  check(aligned == ((insn.flags & kAligned) != 0), "aligned");
  // Needs both sides to say aligned. If they differ, that has been reported just above, and
  // comparing addresses would add a second complaint with the same cause.
  if (aligned && (insn.flags & kAligned) != 0) {
    const std::optional<Address> want = expected_address(m, ops);
    check(want.has_value(), "address operands not understood");
    if (want) {
      // The one-register forms get the address of a push or pop: one word below the old SP for
      // str, the old SP itself for ldr.
      const Address form = one_register_stack ? Address{13, m.starts_with("str") ? -4 : 0} : *want;
      check(insn.address.base == form.base && insn.address.offset == form.offset, "address");
    }
  }
  // Where every plain store writes (what the busy-wait detection compares).
  if (store && (insn.flags & (kSystem | kFloat)) == 0) {
    // Exclusive and floating-point stores are shut out by the condition above, so expected_store
    // need not know their operand forms.
    const std::optional<Address> want = expected_store(m, ops);
    check(want.has_value(), "store operands not understood");
    if (want) {
      const Address& a = insn.address;
      check(a.base == want->base && a.offset == want->offset && a.index == want->index && a.shift == want->shift &&
                a.bytes == want->bytes,
            "store address");
    }
  }
  if (problems.empty()) return "";
  std::ostringstream out;
  out << listed.address << " " << m << " " << ops << " [" << std::hex << std::setfill('0');
  // std::setw holds for one output only and is repeated for each halfword, while std::hex and the
  // fill character stay until changed; hence the std::dec before the numbers that follow.
  for (const std::uint16_t hw : listed.halfwords) out << std::setw(4) << hw << " ";
  // int{} prints the byte-sized fields as numbers; a std::uint8_t would go to the stream as a
  // character.
  out << "] -> length " << std::dec << int{insn.length} << ", " << describe(insn.flags) << ", address r"
      << int{insn.address.base} << "+" << insn.address.offset << " index " << int{insn.address.index} << " lsl "
      << int{insn.address.shift} << " bytes " << int{insn.address.bytes} << ": " << problems;
  return out.str();
}

// Disassembles the whole image and judges each recognised instruction. The two paths are macros
// set by the build. If either file is missing the test fails instead of being skipped, and FAIL
// returns at once, so the code below can count on both being there.
TEST(ThumbFirmwareImage, every_instruction_agrees_with_the_cross_disassembler) {
  const std::filesystem::path image = THUMB_TEST_IMAGE;
  const std::filesystem::path objdump = THUMB_TEST_OBJDUMP;
  if (!std::filesystem::exists(objdump)) {
    FAIL() << "arm-none-eabi-objdump was not found when this build was configured (" << objdump
           << "): install the cross toolchain and configure again";
  }
  if (!std::filesystem::exists(image)) {
    FAIL() << "no firmware image at " << image
           << ": build the target preset first (cmake --preset target && cmake --build --preset target)";
  }
  // The command goes through the shell, and the quotes keep a path with spaces in one piece.
  const std::string command = "\"" + objdump.string() + "\" -d \"" + image.string() + "\"";
  // The command is the configured disassembler on the configured image, both quoted.
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): running the cross toolchain is the point
  ASSERT_NE(pipe, nullptr) << "cannot run " << objdump;
  std::vector<std::string> mismatches;
  // Counts the lines parse_line accepted. Without it, a listing in an unknown format would yield
  // no mismatches and look like a pass.
  int checked = 0;
  std::string line;
  char buffer[512];
  // fgets delivers at most 511 characters at a time, so a longer line arrives in pieces. They are
  // joined in line until the newline comes; line must be cleared after each full line and not
  // before.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    // The newline has to go before parsing, or it would become part of the operands and break the
    // ends_with tests in compare.
    line.pop_back();
    if (const std::optional<Listed> listed = parse_line(line)) {
      ++checked;
      if (std::string problem = compare(*listed); !problem.empty()) mismatches.push_back(problem);
    }
    line.clear();
  }
  // Waits for the disassembler and fetches its exit status. No ASSERT stands between popen and
  // here, so a failed assertion cannot leave the pipe open. The status is checked before the
  // results, since a failed run may have printed just part of the listing.
  const int status = pclose(pipe);
  ASSERT_EQ(status, 0) << objdump << " failed on " << image;
  // The image has thousands of instructions: a handful means the listing was not understood.
  EXPECT_GT(checked, 1000) << "instructions recognised in the listing of " << image;
  std::ostringstream shown;
  // Shows at most 40 mismatches; the message below still gives their full number.
  for (std::size_t i = 0; i < mismatches.size() && i < 40; ++i) shown << "\n  " << mismatches[i];
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << checked
                                  << " instructions disagree:" << shown.str();
}

}  // namespace
}  // namespace sim::thumb
