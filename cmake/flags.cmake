# Flags shared by both builds: the warnings, and no fused multiply-add, so that every float
# operation is the single rounded operation the code spells. The warnings are errors where
# THERMO_WERROR is on: every preset (and so CI) turns it on; a user's own configuration
# (`cmake -B build -DCMAKE_BUILD_TYPE=Release`) leaves it off, so that another compiler's new
# warning does not stop the build.
set(THERMO_WARNINGS -Wall -Wextra -Wshadow -Wundef -Wdouble-promotion -Wimplicit-fallthrough)
option(THERMO_WERROR "Treat warnings as errors (every preset turns it on)" OFF)
if(THERMO_WERROR)
  list(APPEND THERMO_WARNINGS -Werror)
endif()

add_library(thermo_flags INTERFACE)
target_compile_options(thermo_flags INTERFACE ${THERMO_WARNINGS} -ffp-contract=off)
target_compile_features(thermo_flags INTERFACE cxx_std_20)

if(NOT THERMO_TARGET)
  # Host: every program and test runs under AddressSanitizer and UndefinedBehaviorSanitizer.
  option(THERMO_SANITIZE "Build the host tree with ASan and UBSan" ON)
  if(THERMO_SANITIZE)
    set(THERMO_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
    target_compile_options(thermo_flags INTERFACE ${THERMO_SAN_FLAGS})
    target_link_options(thermo_flags INTERFACE ${THERMO_SAN_FLAGS})
  endif()
endif()

# Link-time optimisation (the release preset): GCC's link step runs its own parallel jobs, one
# per core by default; two per link keeps a parallel build within its job count's reach.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(thermo_flags INTERFACE -flto=2)
endif()
