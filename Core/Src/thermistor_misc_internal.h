// Inside the thermistor model: the Steinhart-Hart equation alone, apart from the divider. Private
// to the model's unit and its tests; the model's public face is CalculateImpedance and
// CalculateTemperature (thermistor_misc.h).
#pragma once

// Degrees Celsius for a resistance in ohms (10000 gives exactly 25.0). CalculateTemperature is
// this applied to CalculateImpedance.
float CalculateTemperatureFromImpedance(float thermistor_impedance);
