// The registers a debugger or a probe reads on the private peripheral bus, against the ARMv7-M
// and Cortex-M4 manuals (and RM0090 for the ROM table): the debug control block, the DWT, FPB,
// ITM, TPIU, the ROM table and the components' ID registers, the SCB's feature IDs and the FPU's
// context registers. What they read after power-on, what each keeps of a write, what is refused,
// DEMCR.TRCENA enabling the DWT and the ITM, and the cycle counter counting the host core's
// cycles (its accesses and exceptions).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "Sim/chip/soc.h"
#include "fake_firmware.h"

namespace {

constexpr std::uint32_t kDhcsr = 0xE000'EDF0u, kDcrdr = 0xE000'EDF8u, kDemcr = 0xE000'EDFCu;
constexpr std::uint32_t kTrcena = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000u, kCyccnt = 0xE000'1004u, kDwtMask0 = 0xE000'1024u,
                        kDwtFunction0 = 0xE000'1028u, kDwtFunction1 = 0xE000'1038u;
constexpr std::uint32_t kFpCtrl = 0xE000'2000u, kFpRemap = 0xE000'2004u, kFpComp0 = 0xE000'2008u,
                        kFpComp6 = 0xE000'2020u;
constexpr std::uint32_t kItmStim0 = 0xE000'0000u, kItmTpr = 0xE000'0E40u, kItmTcr = 0xE000'0E80u,
                        kItmLar = 0xE000'0FB0u, kItmLsr = 0xE000'0FB4u;
constexpr std::uint32_t kTpiu = 0xE004'0000u;
constexpr std::uint32_t kRomTable = 0xE00F'F000u;
constexpr std::uint32_t kFpccr = 0xE000'EF34u, kFpcar = 0xE000'EF38u, kFpdscr = 0xE000'EF3Cu, kMvfr0 = 0xE000'EF40u,
                        kMvfr1 = 0xE000'EF44u;
constexpr std::uint32_t kIdOffset = 0xFD0u;  // PID4 .. CID3 from each component's base

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

struct Bench {
  sim::EventLog log;
  sim::Soc soc{log};
  Bench() { soc.power_on(); }
  std::uint32_t read(std::uint32_t a) { return soc.bus().read(a); }
  void write(std::uint32_t a, std::uint32_t v) { soc.bus().write(a, v); }
  std::size_t count(sim::EventType type) const { return log.of_type(type).size(); }
};

// PID4 .. PID7, PID0 .. PID3, CID0 .. CID3 of a component whose IDs read `pid` and `cid`.
std::map<std::uint32_t, std::uint32_t> id_words(std::uint32_t base, std::uint64_t pid, std::uint32_t cid) {
  std::map<std::uint32_t, std::uint32_t> out;
  for (std::uint32_t n = 0; n < 4; ++n) {
    out[base + kIdOffset + 4 * n] = static_cast<std::uint32_t>(pid >> (32 + 8 * n)) & 0xFFu;
    out[base + kIdOffset + 0x10 + 4 * n] = static_cast<std::uint32_t>(pid >> (8 * n)) & 0xFFu;
    out[base + kIdOffset + 0x20 + 4 * n] = (cid >> (8 * n)) & 0xFFu;
  }
  return out;
}

}  // namespace

TEST(DebugRegisters, read_as_the_chips_after_power_on_through_a_peek_and_a_read) {
  struct Case {
    std::uint32_t address, value;
    const char* why;
  };
  const Case kCases[] = {
      {0xE000'ED40u, 0x0000'0030u, "ID_PFR0: Thumb-2, no ARM state"},
      {0xE000'ED44u, 0x0000'0200u, "ID_PFR1: the M-profile programmers' model"},
      {0xE000'ED48u, 0x0010'0000u, "ID_DFR0: the M-profile debug model"},
      {0xE000'ED50u, 0x0010'0030u, "ID_MMFR0"},
      {0xE000'ED58u, 0x0100'0000u, "ID_MMFR2: WFI"},
      {0xE000'ED60u, 0x0110'1110u, "ID_ISAR0"},
      {0xE000'ED68u, 0x2111'2231u, "ID_ISAR2"},
      {0xE000'ED70u, 0x0131'0132u, "ID_ISAR4"},
      {kDhcsr, 0, "DHCSR: no debugger enabled"},
      {kDemcr, 0, "DEMCR: trace disabled, no vector catch"},
      {kFpccr, 0xC000'0000u, "FPCCR: ASPEN and LSPEN"},
      {kFpcar, 0, "FPCAR"},
      {kFpdscr, 0, "FPDSCR: round to nearest, no flush-to-zero, no default NaN"},
      {kMvfr0, 0x1011'0021u, "MVFR0: single precision, divide, square root, all rounding modes"},
      {kMvfr1, 0x1100'0011u, "MVFR1: FTZ, default NaN, half precision, fused multiply-add"},
      {kFpCtrl, 0x0000'0260u, "FP_CTRL: six code and two literal comparators, disabled"},
      {kFpRemap, 0x2000'0000u, "FP_REMAP: remapping supported"},
      {kFpComp0, 0, "FP_COMP0 disabled"},
      {kItmLsr, 0x3u, "ITM_LSR: software lock present and locked"},
      {kTpiu + 0x000, 0xFu, "TPIU_SSPSR: port widths 1 to 4"},
      {kTpiu + 0x004, 0x1u, "TPIU_CSPSR: width 1"},
      {kTpiu + 0x0F0, 0x1u, "TPIU_SPPR: SWO, Manchester"},
      {kTpiu + 0x300, 0x8u, "TPIU_FFSR: FtNonStop"},
      {kTpiu + 0x304, 0x102u, "TPIU_FFCR: TrigIn, EnFCont"},
      {kTpiu + 0xFC8, 0xCA0u, "TPIU DEVID"},
      {kTpiu + 0xFCC, 0x11u, "TPIU DEVTYPE"},
      {kRomTable + 0x00, 0xFFF0'F003u, "ROM table: the SCS at 0xE000E000"},
      {kRomTable + 0x04, 0xFFF0'2003u, "ROM table: the DWT at 0xE0001000"},
      {kRomTable + 0x08, 0xFFF0'3003u, "ROM table: the FPB at 0xE0002000"},
      {kRomTable + 0x0C, 0xFFF0'1003u, "ROM table: the ITM at 0xE0000000"},
      {kRomTable + 0x10, 0xFFF4'1003u, "ROM table: the TPIU at 0xE0040000"},
      {kRomTable + 0x14, 0xFFF4'2003u, "ROM table: the ETM at 0xE0041000"},
      {kRomTable + 0x18, 0, "ROM table: end marker"},
      {kRomTable + 0xFCC, 0x1u, "ROM table MEMTYPE: system memory on the bus"},
      // With DEMCR.TRCENA set below.
      {kDwtCtrl, 0x4000'0000u, "DWT_CTRL: four comparators, every counter and trace feature present"},
      {kCyccnt, 0, "DWT_CYCCNT"},
      {kDwtFunction0, 0, "DWT_FUNCTION0 disabled"},
      {0xE000'101Cu, 0xFFFF'FFFFu, "DWT_PCSR: no sample"},
      {kItmTcr, 0, "ITM_TCR: disabled"},
      {kItmStim0, 0, "ITM_STIM0: not ready while the ITM is disabled"},
  };
  Bench b;
  b.write(kDemcr, kTrcena);  // the DWT and the ITM readable; their values do not move with it
  std::map<std::uint32_t, std::uint32_t> expected;
  for (const Case& c : kCases) expected[c.address] = c.address == kDemcr ? kTrcena : c.value;
  // The components' identification, as a probe reads it walking the ROM table.
  const struct {
    std::uint32_t base;
    std::uint64_t pid;
    std::uint32_t cid;
  } kIds[] = {
      {0xE000'E000u, 0x04'000B'B00Cu, 0xB105'E00Du},  // SCS
      {0xE000'1000u, 0x04'003B'B002u, 0xB105'E00Du},  // DWT
      {0xE000'2000u, 0x04'002B'B003u, 0xB105'E00Du},  // FPB
      {0xE000'0000u, 0x04'003B'B001u, 0xB105'E00Du},  // ITM
      {0xE004'0000u, 0x04'000B'B9A1u, 0xB105'900Du},  // TPIU
      {0xE004'1000u, 0x04'000B'B925u, 0xB105'900Du},  // ETM
      {kRomTable, 0x00'000A'0413u, 0xB105'100Du},     // the ROM table: STMicroelectronics, part 0x413
  };
  for (const auto& id : kIds) expected.merge(id_words(id.base, id.pid, id.cid));
  for (const auto& [address, value] : expected) {
    EXPECT_TRUE(b.soc.bus().mapped(address)) << hex(address);
    EXPECT_EQ(b.soc.bus().peek(address), value) << hex(address);
    EXPECT_EQ(b.read(address), value) << hex(address);
  }
  EXPECT_EQ(b.count(sim::EventType::kUnclaimed), 0u);
}

TEST(DebugRegisters, keep_only_their_writable_bits_and_refuse_a_write_without_its_key) {
  struct Case {
    std::uint32_t address, written, reads;
    const char* why;
  };
  const Case kCases[] = {
      {kDemcr, 0xFFFF'FFFFu, 0x010F'07F1u, "DEMCR: TRCENA, the monitor bits, the vector catches"},
      {kDhcsr, 0xA05F'FFFFu, 0x0000'002Fu, "DHCSR with DBGKEY: the control bits"},
      {kDcrdr, 0x1234'5678u, 0x1234'5678u, "DCRDR: a data word"},
      {kDwtCtrl, 0xFFFF'FFFFu, 0x407F'1FFFu, "DWT_CTRL: NUMCOMP and the NO* bits read-only"},
      {kDwtMask0, 0xFFFF'FFFFu, 0x1Fu, "DWT_MASK0: five bits"},
      {kDwtFunction0, 0xFFFF'FFFFu, 0x000F'FDAFu, "DWT_FUNCTION0: CYCMATCH too, MATCHED read-only"},
      {kDwtFunction1, 0xFFFF'FFFFu, 0x000F'FD2Fu, "DWT_FUNCTION1: no CYCMATCH"},
      {0xE000'101Cu, 0, 0xFFFF'FFFFu, "DWT_PCSR: read-only"},
      {kFpccr, 0xFFFF'FFFFu, 0xC000'017Bu, "FPCCR: ASPEN, LSPEN and the context state bits"},
      {kFpcar, 0xFFFF'FFFFu, 0xFFFF'FFF8u, "FPCAR: a double-word address"},
      {kFpdscr, 0xFFFF'FFFFu, 0x07C0'0000u, "FPDSCR: AHP, DN, FZ, RMode"},
      {kMvfr0, 0, 0x1011'0021u, "MVFR0: read-only"},
      {0xE000'ED40u, 0, 0x30u, "ID_PFR0: read-only"},
      {kFpCtrl, 0x0000'0003u, 0x0000'0261u, "FP_CTRL with KEY: enabled"},
      {kFpRemap, 0xFFFF'FFFFu, 0x3FFF'FFE0u, "FP_REMAP: REMAP, and RMPSPT set"},
      {kFpComp0, 0xFFFF'FFFFu, 0xDFFF'FFFDu, "FP_COMP0: REPLACE, COMP, ENABLE"},
      {kFpComp6, 0xFFFF'FFFFu, 0x1FFF'FFFDu, "FP_COMP6, a literal comparator: no REPLACE"},
      {kItmTcr, 0xFFFF'FFFFu, 0x007F'0F1Fu, "ITM_TCR unlocked: BUSY read-only"},
      {kItmTpr, 0xFFFF'FFFFu, 0xFu, "ITM_TPR: four bits"},
      {kItmStim0, 0x41u, 0x1u, "ITM_STIM0: taken, and ready while ITMENA"},
      {kTpiu + 0x004, 0xFFFF'FFFFu, 0xFu, "TPIU_CSPSR: only supported widths"},
      {kTpiu + 0x010, 0xFFFF'FFFFu, 0x1FFFu, "TPIU_ACPR: 13 bits"},
      {kTpiu + 0x304, 0, 0x100u, "TPIU_FFCR: TrigIn read-only"},
      {kRomTable + 0x04, 0, 0xFFF0'2003u, "ROM table: read-only"},
      {0xE000'1FE0u, 0, 0x02u, "DWT PID0: read-only"},
  };
  Bench b;
  b.write(kDemcr, kTrcena);
  b.write(kItmLar, 0xC5AC'CE55u);
  EXPECT_EQ(b.read(kItmLsr), 0x1u) << "unlocked";
  for (const Case& c : kCases) {
    b.write(c.address, c.written);
    EXPECT_EQ(b.read(c.address), c.reads) << c.why;
  }
  EXPECT_EQ(b.count(sim::EventType::kRefused), 0u);

  struct Refusal {
    std::uint32_t address, written;
    const char* model;
  };
  const Refusal kRefusals[] = {
      {kDhcsr, 0x0000'0001u, "CoreDebug"},  // no DBGKEY
      {kFpCtrl, 0x0000'0000u, "FPB"},       // no KEY
      {kItmTcr, 0x0000'0000u, "ITM"},       // locked again below
  };
  b.write(kItmLar, 0);  // anything but the key locks
  for (const Refusal& r : kRefusals) {
    const std::uint32_t before = b.read(r.address);
    const std::size_t refused = b.count(sim::EventType::kRefused);
    b.write(r.address, r.written);
    EXPECT_EQ(b.read(r.address), before) << r.model;
    ASSERT_EQ(b.count(sim::EventType::kRefused), refused + 1) << r.model;
    EXPECT_EQ(b.log.of_type(sim::EventType::kRefused).back().fields.at("model"), r.model);
  }
}

// DEMCR.TRCENA enables the DWT and the ITM: without it their registers read 0 and take no
// write (each access a "clock-off" event), while their ID registers read as always.
TEST(DebugRegisters, the_dwt_and_itm_take_no_access_until_demcr_enables_trace) {
  Bench b;
  b.write(kDwtCtrl, 1);
  EXPECT_EQ(b.read(kDwtCtrl), 0u);
  EXPECT_EQ(b.soc.bus().peek(kItmLsr), 0u);
  EXPECT_EQ(b.read(0xE000'1FE0u), 0x02u) << "DWT PID0";
  EXPECT_EQ(b.read(0xE000'0FE0u), 0x01u) << "ITM PID0";
  const auto gated = b.log.of_type(sim::EventType::kClockOff);
  ASSERT_EQ(gated.size(), 2u);
  EXPECT_EQ(gated[0].fields.at("peripheral"), "DWT");
  EXPECT_EQ(gated[0].fields.at("write"), true);
  b.write(kDemcr, kTrcena);
  EXPECT_EQ(b.read(kDwtCtrl), 0x4000'0000u) << "the write before TRCENA was ignored";
}

namespace {
// The values the program reports, by name (marks "name=value").
std::map<std::string, std::uint32_t> reported(const sim::RunResult& r) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& m : r.of_type(sim::EventType::kMark)) {
    const std::string label = m.fields["label"];
    const auto eq = label.find('=');
    if (eq != std::string::npos)
      out[label.substr(0, eq)] = static_cast<std::uint32_t>(std::stoul(label.substr(eq + 1)));
  }
  return out;
}
void report(const char* name, std::uint32_t value) { fake::mark(std::string(name) + "=" + std::to_string(value)); }
}  // namespace

// On the host core a cycle is an access's (2) or an exception's entry (12) and return (10).
TEST(DebugRegisters, the_cycle_counter_counts_the_host_cores_cycles_while_trace_and_cycle_counting_are_on) {
  constexpr std::uint32_t kIser0 = 0xE000'E100u, kStir = 0xE000'EF00u;
  const sim::RunResult r = fake::run(
      [] {
        fake::write(kDemcr, kTrcena);
        fake::write(kDwtCtrl, 1);
        const std::uint32_t a = fake::read(kCyccnt), b = fake::read(kCyccnt);
        report("two_reads", b - a);
        fake::write(kIser0, 1u << 5);
        const std::uint32_t c = fake::read(kCyccnt);
        fake::write(kStir, 5);  // interrupt 5 is taken after this access
        report("interrupt", fake::read(kCyccnt) - c);
        fake::write(kCyccnt, 0xFFFF'FFFFu);
        report("wrapped", fake::read(kCyccnt));
        const std::uint32_t d = fake::read(kCyccnt);
        fake::write(kDemcr, 0);  // stops at this write
        for (int i = 0; i < 5; ++i) fake::write(kDcrdr, 0);
        fake::write(kDemcr, kTrcena);  // counts again from this write
        report("paused", fake::read(kCyccnt) - d);
        fake::write(kDwtCtrl, 0);
        const std::uint32_t e = fake::read(kCyccnt);
        fake::write(kDcrdr, 0);
        report("stopped", fake::read(kCyccnt) - e);
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto values = reported(r);
  EXPECT_EQ(values.at("two_reads"), 2u);
  EXPECT_EQ(values.at("interrupt"), 2u + 2u + 12u + 10u) << "the read, the STIR write, entry and return";
  EXPECT_EQ(values.at("wrapped"), 1u) << "0xFFFFFFFF and the write's 2 cycles";
  EXPECT_EQ(values.at("paused"), 2u + 2u) << "the read and the write that stopped it, then its restart's";
  EXPECT_EQ(values.at("stopped"), 0u);
}

// CYCCNT moves with time: a busy wait that polls it is never skipped.
TEST(DebugRegisters, the_cycle_counter_is_a_read_that_does_not_repeat_while_it_counts) {
  Bench b;
  EXPECT_TRUE(b.soc.bus().read_is_repeatable(kCyccnt));
  b.write(kDemcr, kTrcena);
  b.write(kDwtCtrl, 1);
  EXPECT_FALSE(b.soc.bus().read_is_repeatable(kCyccnt));
  EXPECT_TRUE(b.soc.bus().read_is_repeatable(kDwtCtrl));
}
