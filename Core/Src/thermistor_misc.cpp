// Thermistor model and readout screens.
#include "thermistor_misc.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "OLED.h"
#include "text_format.h"
#include "thermistor_misc_internal.h"

// ---- Thermistor model -------------------------------------------------------------------------
// The divider model works in single precision throughout; the logarithm polynomial and the
// reciprocal run in double precision, with one conversion to single precision after each. Every
// operation below is one rounded IEEE 754 operation (the build forbids fused multiply-add), so the
// results are the same bit for bit on the chip and on the host, up to the last bit of the
// library's log and pow.

float CalculateImpedance(std::uint32_t conversion_result) {
  const float VDD = 3.3f;                      // supply voltage and ADC full scale, V
  const float REFERENCE_IMPEDANCE = 10000.0f;  // ohm
  const float FULL_SCALE_COUNT = 4095.0f;      // the count that stands for VDD

  const float input_voltage = (static_cast<float>(conversion_result) * VDD) / FULL_SCALE_COUNT;
  float thermistor_impedance;
  if (input_voltage == 0.0f) {
    // An open sensor: no current through the reference resistor.
    thermistor_impedance = FLT_MAX;
  } else {
    thermistor_impedance = REFERENCE_IMPEDANCE * ((VDD / input_voltage) - 1.0f);
  }
  return thermistor_impedance;
}

float CalculateTemperatureFromImpedance(float thermistor_impedance) {
  const float ZERO_IN_KELVIN = 273.15f;
  // Steinhart-Hart coefficients of the thermistor (10 kOhm at 25 degrees Celsius), 1/K.
  const float A = 0.001135825f;
  const float B = 0.00023289052f;
  const float C = 9.367586e-8f;

  // log(+0) is -inf, so a shorted sensor gives 1/T = -inf and T = -0 K.
  const double L = std::log(static_cast<double>(thermistor_impedance));
  const double s = static_cast<double>(A) + static_cast<double>(B) * L;
  const float reciprocal_temp = static_cast<float>(s + static_cast<double>(C) * std::pow(L, 3.0));
  const float temp = static_cast<float>(1.0 / static_cast<double>(reciprocal_temp));
  return temp - ZERO_IN_KELVIN;
}

float CalculateTemperature(std::uint32_t conversion_result) {
  return CalculateTemperatureFromImpedance(CalculateImpedance(conversion_result));
}

// ---- Readout screens --------------------------------------------------------------------------

namespace {

constexpr std::uint8_t kFirstLineRow = 0;
constexpr std::uint8_t kSecondLineRow = 36;
// The degree sign: a radius-2 ring whose left edge lies two columns right of the last character
// and whose top is the top of the line; the "C" starts one blank column right of the ring.
constexpr std::uint8_t kRingRadius = 2;
constexpr std::uint8_t kRingCentreOffset = 4;
constexpr std::uint8_t kRingCentreRow = kSecondLineRow + kRingRadius;
constexpr std::uint8_t kUnitLetterOffset = kRingCentreOffset + kRingRadius + 2;
static_assert(kUnitLetterOffset == 8);

// Room for any number these screens format: "%d" needs at most 11 characters, "%.1f" at most 42
// for a finite float (-FLT_MAX: the sign, 39 digits, the point and one decimal).
constexpr std::size_t kValueTextSize = 64;
constexpr char kConversionError[] = "Conv Err";
static_assert(sizeof(kConversionError) <= kValueTextSize);

// OLED_WriteString takes a mutable pointer but only reads the string.
void WriteLine(const char* text) {
  OLED_WriteString(const_cast<char*>(text), Font_11x18,
                   White);  // NOLINT(cppcoreguidelines-pro-type-const-cast): only read
}

// The second line of DisplayTextAndInteger and DisplayTextAndFloat: the formatted value, or the
// fallback when the formatting failed or did not fit.
void UseFallbackUnlessFormatted(char (&temp_string)[kValueTextSize], int ret) {
  if (ret < 0 || ret >= static_cast<int>(kValueTextSize)) {
    std::memcpy(temp_string, kConversionError, sizeof(kConversionError));
  }
}

}  // namespace

void DisplayText(const char* text_first_line, const char* text_second_line, int unit) {
  OLED_Fill(Black);
  OLED_SetCursor(0, kFirstLineRow);
  WriteLine(text_first_line);
  OLED_SetCursor(0, kSecondLineRow);
  WriteLine(text_second_line);
  if (unit == Celsius) {
    // The ring does not move the cursor, so both steps read the column after the last character
    // drawn (at most 121: the sums stay below 256).
    OLED_DrawCircle(static_cast<std::uint8_t>(SSD1306.CurrentX + kRingCentreOffset), kRingCentreRow, kRingRadius,
                    White);
    OLED_SetCursor(static_cast<std::uint8_t>(SSD1306.CurrentX + kUnitLetterOffset), kSecondLineRow);
    WriteLine("C");
  }
  OLED_UpdateScreen();
}

void DisplayTextAndInteger(const char* text, std::int32_t value, int unit) {
  static_assert(sizeof(int) == sizeof(std::int32_t), "\"%d\" formats a 32-bit int");
  char temp_string[kValueTextSize] = {};
  const int ret = FormatText(temp_string, sizeof(temp_string), "%d", static_cast<int>(value));
  UseFallbackUnlessFormatted(temp_string, ret);
  DisplayText(text, temp_string, unit);
}

void DisplayTextAndFloat(const char* text, float value, int unit) {
  char temp_string[kValueTextSize] = {};
  const int ret = FormatText(temp_string, sizeof(temp_string), "%.1f", static_cast<double>(value));
  UseFallbackUnlessFormatted(temp_string, ret);
  DisplayText(text, temp_string, unit);
}
