// Thermistor model and the two-line readout screens.
//
// Thread mode only: the screens draw into the display driver's frame buffer and send it over the
// display bus; two calls must never overlap.
#pragma once

#include <cstdint>

// Whether a readout screen draws the degree-Celsius sign after its second line.
enum Unit : std::uint8_t {
  NoUnit = 0,
  Celsius = 1,
};

// ---- Thermistor model (pure computation, any context) -----------------------------------------
// The sensor: the NTC thermistor between the supply and the measuring node, the 10 kOhm reference
// resistor between the node and ground, the ADC measuring the node with the count 4095 standing
// for the supply voltage.

// Thermistor resistance in ohms for an ADC count (0 ... 4095 in this system): FLT_MAX for 0, +0
// for 4095, and negative above 4095 (no clamping).
float CalculateImpedance(std::uint32_t conversion_result);

// Temperature in degrees Celsius, without calibration offset, by the Steinhart-Hart equation:
// -261.685 for the count 0, rising strictly to 470.965 for 4094; -273.15 for 4095 (a shorted
// sensor); not a number above 4095.
float CalculateTemperature(std::uint32_t conversion_result);

// ---- Readout screens (thread mode) ------------------------------------------------------------
// Each call clears the frame, draws the first line at (0, 0) and the second at (0, 36) in the
// 11 x 18 font, White on Black, and sends the whole frame to the display. With unit == Celsius a
// small ring and the letter "C" follow the second line; every other value draws no sign. A line
// ends at its 11th character or at its first character outside 32 ... 126, whichever comes first.

void DisplayText(const char* text_first_line, const char* text_second_line, int unit);

// The label over the value in "%d" form.
void DisplayTextAndInteger(const char* text, std::int32_t value, int unit);

// The label over the value in "%.1f" form ("inf", "nan" with their signs included).
void DisplayTextAndFloat(const char* text, float value, int unit);
