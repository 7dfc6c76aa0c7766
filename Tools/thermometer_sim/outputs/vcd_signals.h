// The signals of the waveform file (vcd_writer.h): their names, as --vcd-signals takes them and
// the file declares them, and sets of them. Apart from the writer so that the command line can be
// read without the board.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace thermosim {

enum class VcdSignal : std::uint8_t {
  kScl,
  kSda,
  kBtn1,
  kBtn2,
  kBtn3,
  kBtn4,
  kBtn5,
  kExti9_5,
  kExti15_10,
  kTim1Up,
  kSysTick,
  kAdcConversion,
  kFrame,
  kTemperature,
  kSen,
};
inline constexpr std::size_t kVcdSignalCount = 15;

struct VcdSignalInfo {
  std::string_view name;     // as --vcd-signals and the file name it
  std::string_view scope;    // under "thermometer"
  bool real = false;         // a real-valued variable; otherwise a 1-bit wire
  bool standard = true;      // written unless --vcd-signals narrows the list
  std::string_view handler;  // the interrupt handler whose activity it shows, if any
};
// By VcdSignal.
extern const std::array<VcdSignalInfo, kVcdSignalCount> kVcdSignals;

// A set of signals.
class VcdSignals {
 public:
  VcdSignals() = default;        // none
  static VcdSignals standard();  // every signal but SysTick
  // A comma-separated list of signal names ("SCL,SDA,BTN3,TIM1_UP_TIM10"). On a bad list returns
  // false and says why in `error`, naming the item and its position.
  static bool parse(std::string_view list, VcdSignals& signals, std::string& error);

  bool has(VcdSignal s) const { return (bits_ >> static_cast<unsigned>(s)) & 1u; }
  void add(VcdSignal s) { bits_ |= 1u << static_cast<unsigned>(s); }
  std::size_t count() const;
  // "SCL, SDA, BTN1, ..." of every signal there is, for messages and help.
  static std::string all_names();

 private:
  std::uint32_t bits_ = 0;
};

}  // namespace thermosim
