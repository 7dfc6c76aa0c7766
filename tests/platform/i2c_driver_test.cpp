// The I2C platform driver (HAL_I2C_Init, HAL_I2C_Mem_Write, HAL_I2C_Master_Transmit) on the
// simulated board: bus timing from PCLK1, the display's transfers as bus transactions, missing
// acknowledges, a data line held low, pins that do not reach the bus, and the display model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/chip/flash.h"
#include "Sim/chip/gpio.h"
#include "Sim/chip/i2c.h"
#include "Sim/chip/rcc.h"
#include "Sim/parts/ssd1306.h"
#include "board_settings.h"
#include "fake_device.h"
#include "fake_firmware.h"
#include "hal_tick.h"
#include "stm32f4xx_hal.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The firmware's bus: 100 kHz standard mode at PCLK1 16 MHz. One SCL period is 2 x 80 PCLK1
// cycles = 160 core cycles (10 us).
constexpr sim::Cycle kPeriod = 160;
// One tick of slack for upper limits on waits that are counted in ticks.
constexpr sim::Cycle kTick = sim::ms(1);

// How the test's MspInit sets PB6/PB7, and which device sits on the bus (set in the parent
// before a run; the child inherits them).
enum class Pins : std::uint8_t { kAf4OpenDrain, kInput };
// Lives in the parent and outlasts a run, so a test that changes it has to put it back for the
// tests that follow. The same holds for the two flags below.
Pins g_pins = Pins::kAf4OpenDrain;
bool g_describe_bus_pins = true;  // whether the MspInit names the pins for the recovery
// Read by the Board constructor to choose the attached device, so it must be set before run() is
// called.
bool g_real_display = false;

// The hardware these tests need: clock, flash, port B and I2C1 models, with one device on the bus.
// The member order matters, because members are built in declaration order and i2c takes
// references to rcc and gpiob. Both the fake device and the display model exist in every Board,
// but only one is attached, so the other sees no traffic.
struct Board {
  sim::Rcc rcc;
  sim::FlashInterface flash;
  sim::GpioPort gpiob;
  sim::I2cMaster i2c;
  i2c_test::FakeDevice device;
  sim::Ssd1306 display;

  explicit Board(sim::Soc& soc)
      : rcc(soc.scheduler(), soc.log()),
        flash(soc.scheduler(), soc.log()),
        gpiob('B', soc.scheduler(), soc.log()),
        i2c(soc.nvic(), rcc, gpiob, soc.scheduler(), soc.log()),
        device(soc, 0x3C) {
    soc.bus().map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    soc.bus().map(sim::FlashInterface::kBase, sim::FlashInterface::kSize, "FLASH", flash);
    // Port B and I2C1 are mapped behind their RCC enable bits, bit 1 of AHB1ENR and bit 21 of
    // APB1ENR. The MspInit below therefore switches each clock on before the registers behind it
    // are used.
    soc.bus().map(sim::GpioPort::base_of('B'), sim::GpioPort::kStride, "GPIOB", gpiob, rcc.ahb1_gate(1u << 1));
    soc.bus().map(sim::I2cMaster::kBase, sim::I2cMaster::kSize, "I2C1", i2c, rcc.apb1_gate(1u << 21));
    // Brings the register models and the display to their reset state at power-on. The callback
    // keeps this pointer, so the Board must stay where it is for the whole run.
    soc.on_power_on([this] {
      rcc.reset();
      flash.reset();
      gpiob.reset();
      i2c.reset();
      display.reset();
    });
    if (g_real_display) {
      i2c.attach(display);
    } else {
      i2c.attach(device);
    }
  }
};

// Set by run() just before the test's own set-up, for programs that look at model state directly.
Board* g_board = nullptr;

// Common entry for the tests of this file. It drops handlers left by an earlier test and only then
// routes SysTick; the other way round the clearing would remove the route and the tick would stand
// still. The optional setup runs on the finished Board, which is where tests schedule bus faults
// or install device callbacks. An empty setup is skipped.
sim::RunResult run(std::function<void()> program, const std::function<void(sim::Soc&, Board&)>& setup = {},
                   sim::Cycle budget = sim::ms(400)) {
  fake::on_exception = {};
  fake::route_systick();
  return fake::run_with<Board>(std::move(program), budget, [setup](sim::Soc& soc, Board& board) {
    g_board = &board;
    if (setup) setup(soc, board);
  });
}

// Zero-initialised, so the first HAL_I2C_Init of a run finds the reset state and calls the hook.
// Programs run in the child, so what one run leaves in the handle does not reach the next.
I2C_HandleTypeDef hi2c;

// Takes the raw PPRE1 field, not the divisor: 4 means divide by 2, 7 means divide by 16.
void set_pclk1_prescaler(std::uint32_t ppre1) {
  platform::modify_bits(RCC->CFGR, RCC_CFGR_PPRE1, ppre1 << RCC_CFGR_PPRE1_Pos);
}

// The firmware's I2C1 settings, with another bus clock if asked.
HAL_StatusTypeDef init(std::uint32_t speed = kI2c1Init.ClockSpeed, std::uint32_t duty = kI2c1Init.DutyCycle) {
  hi2c.Instance = I2C1;
  // Copies the whole set of firmware settings first; the two overrides have to follow or they
  // would be overwritten.
  hi2c.Init = kI2c1Init;
  hi2c.Init.ClockSpeed = speed;
  hi2c.Init.DutyCycle = duty;
  return HAL_I2C_Init(&hi2c);
}

// The firmware's set-up: HAL_Init, then I2C1 at 100 kHz.
void start() {
  HAL_Init();
  // A failure adds a mark of its own, which upsets the exact traces the tests compare.
  if (init() != HAL_OK) fake::mark("init failed");
}

std::string status_text(HAL_StatusTypeDef s) {
  switch (s) {
    case HAL_OK: return "OK";
    case HAL_ERROR: return "ERROR";
    case HAL_BUSY: return "BUSY";
    case HAL_TIMEOUT: return "TIMEOUT";
  }
  // Reached only by a value outside the enumeration; it keeps such a status visible in the trace.
  return "?";
}

// Sends one command byte behind the control byte 0x00, which travels as an 8-bit memory address.
// The address argument is in the shifted form the HAL takes: 0x78 is 0x3C << 1. Passing the
// address of the by-value parameter works because the call blocks until the transfer is over or
// has failed.
HAL_StatusTypeDef command(std::uint8_t byte, std::uint16_t address = 0x78) {
  return HAL_I2C_Mem_Write(&hi2c, address, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY);
}

// Marks "call" and "<label> <status> <error code>" around one transfer.
void marked(const std::string& label, const std::function<HAL_StatusTypeDef()>& transfer) {
  // The two marks bracket the transfer, so their cycle difference is its duration. After a normal
  // start() the marks are numbered: 0 is MspInit, 1 the first call, 2 its result, 3 the second
  // call, 4 its result.
  fake::mark("call");
  const HAL_StatusTypeDef s = transfer();
  fake::mark(label + " " + status_text(s) + " " + std::to_string(HAL_I2C_GetError(&hi2c)));
}

std::vector<sim::RecordedEvent> marks(const sim::RunResult& r) { return r.of_type(sim::EventType::kMark); }
Bytes bytes_of(const sim::RecordedEvent& e) { return e.fields["bytes"].get<Bytes>(); }
// Tells whether the I2C1 model logged a refusal. Refusals from other models do not count, so a
// true result points at the bus peripheral itself.
bool refused_by_i2c(const sim::RunResult& r) {
  for (const auto& e : r.of_type(sim::EventType::kRefused)) {
    if (e.fields["model"] == "I2C1") return true;
  }
  return false;
}
// Falling edges of PB6 (SCL driven as a GPIO output) between two cycles.
int scl_pulses(const sim::RunResult& r, sim::Cycle from, sim::Cycle to) {
  // Both end cycles are included. The recovery is the one thing in these tests that drives SCL as
  // a GPIO, so a count of 0 means no recovery took place.
  int n = 0;
  for (const auto& e : r.of_type(sim::EventType::kPin)) {
    if (e.cycle >= from && e.cycle <= to && e.fields["pin"] == "PB6" && e.fields["level"] == 0) ++n;
  }
  return n;
}

}  // namespace

// The board's MspInit, as the firmware has it: port B clock, PB6/PB7 alternate function 4 open
// drain with pull-ups (or left as inputs), the pins named for the recovery, then the I2C1 clock.
extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef* h) {
  if (h->Instance != I2C1) return;
  // Leaves a trace of each hook call, so the tests can tell that a second init did not run it
  // again.
  fake::mark("MspInit");
  __HAL_RCC_GPIOB_CLK_ENABLE();
  // Works on a copy, so the input-mode variant changes the mode alone and keeps the firmware's
  // other pin settings.
  GPIO_InitTypeDef pins = kI2c1Pins;
  if (g_pins == Pins::kInput) pins.Mode = GPIO_MODE_INPUT;
  HAL_GPIO_Init(GPIOB, &pins);
  // Without this the handle names no pins and the driver has nothing to clock when SDA is held
  // low.
  if (g_describe_bus_pins) h->BusPins = I2c1BusPins();
  __HAL_RCC_I2C1_CLK_ENABLE();
}

namespace {

// ---- HAL_I2C_Init ----

struct InitCase {
  std::uint32_t ppre1;  // RCC_CFGR PPRE1: 0 /1, 4 /2, 6 /8, 7 /16
  std::uint32_t speed, duty;
  std::uint32_t freq, ccr, trise;  // by hand from RM0090 27.6.2, 27.6.8, 27.6.9
  const char* why;
};
// In the fast rows bit 15 of CCR selects fast mode and bit 14 the 16/9 duty cycle; the rest is the
// divider. The divider is rounded up so that SCL does not exceed the requested speed: 16 MHz / (3
// x 14) is 381 kHz, while 13 would give 410 kHz. Likewise 16 MHz / (25 x 2) is 320 kHz, while 1
// would give 640 kHz.
constexpr InitCase kInitCases[] = {
    {0, 100'000, I2C_DUTYCYCLE_2, 16, 80, 17, "the firmware's: 16 MHz / (2 x 100 kHz); 1000 ns x 16 MHz + 1"},
    {4, 100'000, I2C_DUTYCYCLE_2, 8, 40, 9, "PCLK1 8 MHz"},
    {6, 100'000, I2C_DUTYCYCLE_2, 2, 10, 3, "PCLK1 2 MHz, the standard-mode minimum"},
    {0, 10'000, I2C_DUTYCYCLE_2, 16, 800, 17, "10 kHz"},
    {0, 400'000, I2C_DUTYCYCLE_2, 16, 0x8000u | 14, 5,
     "fast: 16 MHz / (3 x 400 kHz) = 13.3 up to 14; 300 ns x 16 MHz = 4.8 down to 4, + 1"},
    {0, 400'000, I2C_DUTYCYCLE_16_9, 16, 0xC000u | 2, 5, "fast 16/9: 16 MHz / (25 x 400 kHz) = 1.6 up to 2"},
};

TEST(I2cDriver, init_derives_freq_ccr_and_trise_from_pclk1_and_calls_the_hook_once) {
  for (const auto& c : kInitCases) {
    auto r = run([c] {
      HAL_Init();
      // Has to come before init, which derives its timing from the PCLK1 in force at that moment.
      set_pclk1_prescaler(c.ppre1);
      const HAL_StatusTypeDef first = init(c.speed, c.duty);
      // The second init must succeed and leave the same registers, but find the handle out of its
      // reset state and so skip the hook. That is why the expected trace holds a single MspInit.
      const HAL_StatusTypeDef second = init(c.speed, c.duty);
      fake::mark(status_text(first) + " " + status_text(second) + " CR1 " + std::to_string(I2C1->CR1) + " CR2 " +
                 std::to_string(I2C1->CR2) + " CCR " + std::to_string(I2C1->CCR) + " TRISE " +
                 std::to_string(I2C1->TRISE) + " OAR1 " + std::to_string(I2C1->OAR1));
    });
    ASSERT_TRUE(r.ok()) << c.why;
    // CR1 1 is the peripheral enable bit alone, CR2 carries just the PCLK1 frequency in MHz, and
    // OAR1 16384 is bit 14, which is kept at 1.
    const std::vector<std::string> expected = {"MspInit", "OK OK CR1 1 CR2 " + std::to_string(c.freq) + " CCR " +
                                                              std::to_string(c.ccr) + " TRISE " +
                                                              std::to_string(c.trise) + " OAR1 16384"};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
    EXPECT_FALSE(refused_by_i2c(r)) << c.why;
  }
}

struct RefusedInitCase {
  std::uint32_t ppre1, speed;
  const char* why;
};
constexpr RefusedInitCase kRefusedInits[] = {
    {7, 100'000, "PCLK1 1 MHz: below the 2 MHz of standard mode"},
    {6, 400'000, "PCLK1 2 MHz: below the 4 MHz of fast mode"},
};

// MspInit appears in the expected trace because the hook runs before the clock is judged. After
// the refusal CR1 is still 0 and the handle is not ready, so the write returns BUSY without
// starting a transaction.
TEST(I2cDriver, init_refuses_pclk1_below_the_minimum_and_the_handle_then_sends_nothing) {
  for (const auto& c : kRefusedInits) {
    auto r = run([c] {
      HAL_Init();
      set_pclk1_prescaler(c.ppre1);
      const HAL_StatusTypeDef s = init(c.speed);
      fake::mark("init " + status_text(s) + " CR1 " + std::to_string(I2C1->CR1));
      fake::mark("write " + status_text(command(0xAF)));
    });
    ASSERT_TRUE(r.ok()) << c.why;
    const std::vector<std::string> expected = {"MspInit", "init ERROR CR1 0", "write BUSY"};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
    EXPECT_TRUE(r.of_type(sim::EventType::kI2c).empty()) << c.why;
  }
}

// ---- transfers ----

TEST(I2cDriver, a_command_write_is_one_transaction_start_78_00_a6_stop) {
  auto r = run([] {
    start();
    marked("command", [] { return command(0xA6); });
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto m = marks(r);
  ASSERT_EQ(fake::trace(r), (std::vector<std::string>{"MspInit", "call", "command OK 0"}));
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(i2c[0].fields["addr"], 0x3C);
  EXPECT_EQ(i2c[0].fields["write"], true);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x00, 0xA6}));
  EXPECT_EQ(i2c[0].fields["ack"], true);
  // A null nack_at means that no byte of the transaction went unacknowledged; otherwise it holds
  // the index of the refused byte, with the address byte as 0.
  EXPECT_TRUE(i2c[0].fields["nack_at"].is_null());
  EXPECT_EQ(i2c[0].fields["ended"], "stop");
  EXPECT_GE(m[2].cycle, i2c[0].cycle) << "the call returns after the stop condition";
}

TEST(I2cDriver, a_130_byte_write_lasts_at_least_1170_scl_periods_at_100khz) {
  auto r = run([] {
    start();
    // Static so that the lambda passed to marked can use it without a capture.
    static std::uint8_t page[128];
    // Steps of 3 modulo 256 give 128 different values, so a lost, repeated or swapped byte shows
    // up in the comparison. The sequence wraps at i = 85, where 256 becomes 0.
    for (int i = 0; i < 128; ++i) page[i] = static_cast<std::uint8_t>(i * 3 + 1);
    marked("data",
           [] { return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x40, I2C_MEMADD_SIZE_8BIT, page, 128, HAL_MAX_DELAY); });
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r).back(), "data OK 0");
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  Bytes expected{0x40};
  for (int i = 0; i < 128; ++i) expected.push_back(static_cast<std::uint8_t>(i * 3 + 1));
  EXPECT_EQ(bytes_of(i2c[0]), expected);
  // Address, control byte and 128 data bytes, 9 SCL periods each: 1170 periods, 11.7 ms. The
  // driver keeps DR filled, so the bytes follow each other without a gap.
  const sim::Cycle lasted = i2c[0].fields["end"].get<sim::Cycle>() - i2c[0].fields["start"].get<sim::Cycle>();
  EXPECT_GE(lasted, 1170 * kPeriod);
  // Less than one SCL period of slack in total, so a single pause of that length between two bytes
  // would fail the test.
  EXPECT_LT(lasted, 1171 * kPeriod);
}

struct FormCase {
  const char* name;
  // A plain function pointer, so the entries of the table must be lambdas without captures; they
  // reach the handle and the payload as globals.
  HAL_StatusTypeDef (*transfer)();
  Bytes bus;  // the bytes after the address byte
};
std::uint8_t g_payload[2] = {0xDE, 0xAD};
// The memory address 0x1234 shows how the size argument acts: the 8-bit form sends the low byte
// 0x34 alone, the 16-bit form sends 0x12 and then 0x34. The last row passes a null pointer with
// length 0, so only the memory address goes out.
const FormCase kForms[] = {
    {"Master_Transmit", [] { return HAL_I2C_Master_Transmit(&hi2c, 0x78, g_payload, 2, 100); }, {0xDE, 0xAD}},
    {"Mem_Write 8-bit",
     [] { return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x1234, I2C_MEMADD_SIZE_8BIT, g_payload, 2, 100); },
     {0x34, 0xDE, 0xAD}},
    {"Mem_Write 16-bit, high byte first",
     [] { return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x1234, I2C_MEMADD_SIZE_16BIT, g_payload, 2, 100); },
     {0x12, 0x34, 0xDE, 0xAD}},
    {"Mem_Write without data",
     [] { return HAL_I2C_Mem_Write(&hi2c, 0x78, 0xAE, I2C_MEMADD_SIZE_8BIT, nullptr, 0, 100); },
     {0xAE}},
};

TEST(I2cDriver, transmit_and_memory_writes_put_their_bytes_on_the_bus_in_order) {
  for (const auto& c : kForms) {
    auto r = run([c] {
      start();
      fake::mark(status_text(c.transfer()));
    });
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(fake::trace(r).back(), "OK") << c.name;
    const auto i2c = r.of_type(sim::EventType::kI2c);
    ASSERT_EQ(i2c.size(), 1u) << c.name;
    EXPECT_EQ(bytes_of(i2c[0]), c.bus) << c.name;
  }
}

// ---- failures ----

TEST(I2cDriver, a_write_to_an_absent_0x3d_fails_with_af_and_the_next_transfer_to_0x3c_works) {
  auto r = run([] {
    start();
    // 0x7A is 0x3D << 1, an address at which no device is attached.
    marked("0x3D", [] { return command(0xAF, 0x7A); });
    marked("0x3C", [] { return command(0xAF, 0x78); });
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"MspInit", "call", "0x3D ERROR " + std::to_string(HAL_I2C_ERROR_AF),
                                             "call", "0x3C OK 0"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 2u);
  EXPECT_EQ(i2c[0].fields["addr"], 0x3D);
  EXPECT_EQ(i2c[0].fields["ack"], false);
  EXPECT_EQ(i2c[0].fields["nack_at"], 0);
  EXPECT_EQ(i2c[0].fields["ended"], "stop");
  EXPECT_EQ(bytes_of(i2c[1]), (Bytes{0x00, 0xAF}));
  EXPECT_EQ(i2c[1].fields["ack"], true);
  // A missing acknowledge is no bus fault: no reset, no recovery, no time lost.
  const auto m = marks(r);
  // The limit is three byte times, 3 x 9 x 160 = 4320 cycles or 270 us. The refused address byte
  // takes one of them, which leaves room for the start, the stop and the driver's own work but not
  // for a millisecond of waiting.
  EXPECT_LT(m[2].cycle - m[1].cycle, 3 * 9 * kPeriod);
  EXPECT_EQ(scl_pulses(r, 0, r.end_cycle), 0);
}

TEST(I2cDriver, a_held_data_line_fails_the_write_within_the_bound_and_the_bus_works_once_released) {
  constexpr sim::Cycle kRelease = sim::ms(150);
  auto r = run(
      [] {
        start();
        // Moves the first attempt past the 10 ms point at which the set-up pulls SDA low. Init
        // itself runs on a free bus.
        HAL_Delay(15);
        // The limit of eight ends the program even if the bus never recovers; normally the first
        // success leaves the loop.
        for (int attempt = 0; attempt < 8; ++attempt) {
          HAL_StatusTypeDef s = HAL_ERROR;
          marked("attempt", [&s] { return s = command(0xA6); });
          if (s == HAL_OK) break;
        }
        // Bits 12 to 15 of MODER hold the modes of PB6 and PB7. Alternate function is 10 in binary
        // for each, so both together read 1010, which is 10 in decimal.
        fake::mark("moder " + std::to_string((GPIOB->MODER >> 12) & 0xFu));
      },
      [](sim::Soc& soc, Board& board) {
        soc.scheduler().at(sim::ms(10), [&board] { board.i2c.hold_sda_low(true); });
        soc.scheduler().at(kRelease, [&board] { board.i2c.hold_sda_low(false); });
      });
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto m = marks(r);
  // MspInit, then pairs of call / result, then the pin modes.
  ASSERT_GE(m.size(), 6u);
  std::size_t failures = 0;
  // Index i is a "call" mark and i + 1 its result; the condition stops short of the final moder
  // mark. With three failures and one success there are 1 + 8 + 1 = 10 marks, the successful call
  // has index 7, and 7 + 3 = 10 confirms that nothing followed but the moder mark.
  for (std::size_t i = 1; i + 1 < m.size(); i += 2) {
    const std::string result = m[i + 1].fields["label"];
    const sim::Cycle lasted = m[i + 1].cycle - m[i].cycle;
    if (result == "attempt OK 0") {
      EXPECT_EQ(i + 3, m.size()) << "the first success ends the attempts";
      continue;
    }
    ++failures;
    EXPECT_EQ(result, "attempt BUSY 0") << "the bus looks busy while SDA is low";
    // It waits out the bound, then frees the line: SCL clocked 9 times, and once more for the stop.
    EXPECT_GE(lasted, sim::ms(platform::kI2cWaitBoundMs));
    EXPECT_LE(lasted, sim::ms(platform::kI2cFailureReturnMs) + kTick);
    // An attempt that ends after the release may find SDA high partway through and clock fewer
    // times, so the exact count is asked only of attempts that lie wholly in the held time.
    if (m[i + 1].cycle < kRelease) {
      EXPECT_EQ(scl_pulses(r, m[i].cycle, m[i + 1].cycle), 10);
    }
  }
  EXPECT_GE(failures, 2u);
  EXPECT_EQ(m.back().fields["label"], "moder 10") << "PB6/PB7 back in alternate function mode";

  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_FALSE(i2c.empty());
  EXPECT_EQ(i2c.back().fields["ack"], true);
  EXPECT_EQ(bytes_of(i2c.back()), (Bytes{0x00, 0xA6}));
  EXPECT_GT(i2c.back().fields["start"].get<sim::Cycle>(), kRelease);
}

TEST(I2cDriver, a_device_stuck_low_mid_transfer_is_clocked_free_and_the_next_transfer_works_at_once) {
  // The device holds SDA low after the control byte, as a slave that lost count would, and lets
  // go after three clocks of the recovery.
  auto r = run(
      [] {
        start();
        static std::uint8_t data[4] = {0x00, 0xFF, 0x0F, 0xF0};
        marked("stuck",
               [] { return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x40, I2C_MEMADD_SIZE_8BIT, data, 4, HAL_MAX_DELAY); });
        marked("next", [] { return command(0xAF); });
      },
      [](sim::Soc&, Board& board) {
        // -1 means the fault has not happened yet; from 0 on it counts the recovery's clocks. It
        // is static because both callbacks use it after this set-up function has returned.
        static int clocks = -1;
        board.device.on_write = [&board](int index) {
          // The check on clocks makes the fault happen once. Without it the control byte of the
          // second transfer would pull the line low again.
          if (index == 0 && clocks < 0) {
            board.i2c.hold_sda_low(true);
            clocks = 0;
          }
        };
        board.gpiob.on_edge = [&board](char, int pin, bool level) {
          // Counts falling edges of PB6 from the moment the line is held and lets go on the third.
          // The edge of the stop that follows makes the count 4, which no longer matches, so the
          // release happens once.
          if (pin == 6 && !level && clocks >= 0 && ++clocks == 3) board.i2c.hold_sda_low(false);
        };
      });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"MspInit", "call", "stuck ERROR " + std::to_string(HAL_I2C_ERROR_ARLO),
                                             "call", "next OK 0"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto m = marks(r);
  // 0x00 goes out over the low line; 0xFF loses arbitration at its first bit.
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 2u);
  EXPECT_EQ(i2c[0].fields["ended"], "arbitration-lost");
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x40, 0x00}));
  EXPECT_EQ(bytes_of(i2c[1]), (Bytes{0x00, 0xAF}));
  // The clocking stopped once SDA was high: three clocks and the stop's.
  EXPECT_EQ(scl_pulses(r, m[1].cycle, m[2].cycle), 4);
  EXPECT_LT(m[4].cycle - m[3].cycle, sim::ms(1)) << "no waiting before the next transfer";
}

TEST(I2cDriver, without_bus_pins_in_the_handle_a_held_data_line_is_not_clocked_and_the_bus_works_once_released) {
  // Must be set before the run, as the child's MspInit reads it. It is put back right after the
  // run and ahead of the assertions, so a failing one cannot leave it changed for later tests.
  g_describe_bus_pins = false;
  auto r = run(
      [] {
        start();
        HAL_Delay(15);
        marked("held", [] { return command(0xA6); });
        HAL_Delay(5);
        marked("released", [] { return command(0xA6); });
      },
      [](sim::Soc& soc, Board& board) {
        // SDA has to be low still when the first wait ends, or "held" would not return BUSY. The
        // 10 and 60 ms therefore depend on kI2cWaitBoundMs and on the program's 15 ms delay;
        // change them together.
        soc.scheduler().at(sim::ms(10), [&board] { board.i2c.hold_sda_low(true); });
        soc.scheduler().at(sim::ms(60), [&board] { board.i2c.hold_sda_low(false); });
      });
  g_describe_bus_pins = true;
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"MspInit", "call", "held BUSY 0", "call", "released OK 0"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto m = marks(r);
  EXPECT_GE(m[2].cycle - m[1].cycle, sim::ms(platform::kI2cWaitBoundMs));
  EXPECT_LT(m[2].cycle - m[1].cycle, sim::ms(platform::kI2cWaitBoundMs + 2)) << "no recovery clocks to wait for";
  EXPECT_EQ(scl_pulses(r, 0, r.end_cycle), 0) << "no pin is driven that the handle does not name";
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x00, 0xA6}));
}

// The timeout is in milliseconds as the HAL takes it, while the two limits are in core cycles,
// like the marks they are compared with.
struct PinCase {
  std::uint32_t timeout;
  sim::Cycle at_least, at_most;
  const char* why;
};
constexpr PinCase kPinCases[] = {
    {HAL_MAX_DELAY, sim::ms(platform::kI2cWaitBoundMs), sim::ms(platform::kI2cWaitBoundMs + 2),
     "no time limit: the platform's bound ends the wait"},
    {3, sim::ms(3), sim::ms(5), "the caller's 3 ms come first"},
};

TEST(I2cDriver, with_pb6_pb7_not_af4_open_drain_the_bus_is_not_reached_and_the_write_times_out) {
  // With the pins as inputs the peripheral never gets its start onto the bus. Unlike a held data
  // line, which is reported as BUSY with no error code, this ends as TIMEOUT with the timeout
  // error set.
  g_pins = Pins::kInput;
  for (const auto& c : kPinCases) {
    auto r = run([c] {
      start();
      marked("write", [c] {
        std::uint8_t byte = 0xAF;
        return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, c.timeout);
      });
      fake::mark("moder " + std::to_string((GPIOB->MODER >> 12) & 0xFu));
    });
    ASSERT_TRUE(r.ok()) << c.why;
    const std::vector<std::string> expected = {"MspInit", "call",
                                               "write TIMEOUT " + std::to_string(HAL_I2C_ERROR_TIMEOUT), "moder 0"};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
    const auto m = marks(r);
    EXPECT_GE(m[2].cycle - m[1].cycle, c.at_least) << c.why;
    EXPECT_LE(m[2].cycle - m[1].cycle, c.at_most) << c.why;
    EXPECT_TRUE(r.of_type(sim::EventType::kI2c).empty()) << c.why;
    EXPECT_TRUE(refused_by_i2c(r)) << c.why;
    EXPECT_EQ(scl_pulses(r, m[1].cycle, m[2].cycle), 0) << c.why << ": pins that are not the bus's are left alone";
  }
  g_pins = Pins::kAf4OpenDrain;
}

// The tick stands still (SysTick counts on, its interrupt is no longer taken): the platform's
// bound is then counted in the counter's own wraps, one a millisecond.
TEST(I2cDriver, with_the_tick_standing_still_a_wait_ends_after_as_many_systick_wraps) {
  // Input pins give a wait that cannot complete, so only the bound can end it.
  g_pins = Pins::kInput;
  auto r = run([] {
    start();
    // Done after start(), so that initialisation still has a running tick. Clearing TICKINT alone
    // leaves the counter going; HAL_GetTick stops, and a limit measured by it would never be
    // reached.
    SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_TICKINT;
    marked("write", [] {
      std::uint8_t byte = 0xAF;
      return HAL_I2C_Mem_Write(&hi2c, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY);
    });
  });
  g_pins = Pins::kAf4OpenDrain;
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const std::vector<std::string> expected = {"MspInit", "call",
                                             "write TIMEOUT " + std::to_string(HAL_I2C_ERROR_TIMEOUT)};
  EXPECT_EQ(fake::trace(r), expected);
  const auto m = marks(r);
  ASSERT_EQ(m.size(), 3u);
  // More than the bound's wraps (one more for a flag left from before the wait), each a tick.
  EXPECT_GE(m[2].cycle - m[1].cycle, sim::ms(platform::kI2cWaitBoundMs + 1));
  EXPECT_LE(m[2].cycle - m[1].cycle, sim::ms(platform::kI2cWaitBoundMs + 3));
  for (const auto& e : r.of_type(sim::EventType::kIrq)) {
    // Confirms the premise of the test: had the tick gone on, the ordinary time limit could have
    // ended the wait.
    EXPECT_FALSE(e.cycle > m[1].cycle && e.fields["name"] == "SysTick_Handler") << "the tick stood still";
  }
}

// ---- with the display model ----

TEST(I2cDriver, the_display_model_takes_the_commands_and_a_page_of_data) {
  g_real_display = true;
  auto r = run([] {
    start();
    // Each byte goes out as its own transaction, so the model has to keep a command's state from
    // one transfer to the next. These eleven writes and the page below make the 12 transactions
    // checked at the end.
    for (std::uint8_t c : {0xAE, 0x20, 0x00, 0xA1, 0xC8, 0x8D, 0x14, 0xAF, 0xB0, 0x00, 0x10}) command(c);
    static std::uint8_t page[128];
    // Only the two ends are set, as the static array is otherwise zero. Reading back 129 and 24
    // shows that the page starts and ends in the right columns, and 0 at ram[128] that nothing ran
    // over into the next page.
    page[0] = 0x81;
    page[127] = 0x18;
    HAL_I2C_Mem_Write(&hi2c, 0x78, 0x40, I2C_MEMADD_SIZE_8BIT, page, 128, HAL_MAX_DELAY);
    // The model's state changes in the child, so it is read inside the program and brought back as
    // a mark; the parent cannot look at it after the run.
    const auto& display = g_board->display;
    const auto ram = display.ram();
    fake::mark(std::string("on ") + (display.display_on() ? "1" : "0") + " pump " +
               (display.charge_pump_on() ? "1" : "0") + " ram " + std::to_string(ram[0]) + " " +
               std::to_string(ram[127]) + " " + std::to_string(ram[128]) + " warnings " +
               std::to_string(display.warnings().size()));
  });
  g_real_display = false;
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r).back(), "on 1 pump 1 ram 129 24 0 warnings 0");
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 12u);
  for (const auto& t : i2c) EXPECT_EQ(t.fields["ack"], true);
}

}  // namespace
