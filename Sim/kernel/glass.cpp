#include "Sim/kernel/glass.h"

#include <algorithm>

namespace sim {

std::size_t Glass::lit_count() const {
  return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), true));
}

std::string_view to_string(UnitSign unit) {
  switch (unit) {
    case UnitSign::kNone: return "none";
    case UnitSign::kCelsius: return "celsius";
    case UnitSign::kDegree: return "degree";
  }
  return "none";
}

}  // namespace sim
