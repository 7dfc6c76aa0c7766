// Platform API: I2C controllers as bus master (blocking transfers).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct I2C_InitTypeDef {
  std::uint32_t ClockSpeed;       // SCL frequency in Hz, up to 400000 (above 100000: fast mode)
  std::uint32_t DutyCycle;        // I2C_DUTYCYCLE_* (fast mode only)
  std::uint32_t OwnAddress1;      // own address, 7 or 10 bits (slave role only)
  std::uint32_t AddressingMode;   // I2C_ADDRESSINGMODE_*
  std::uint32_t DualAddressMode;  // I2C_DUALADDRESS_*
  std::uint32_t OwnAddress2;      // second 7-bit own address (dual addressing only)
  std::uint32_t GeneralCallMode;  // I2C_GENERALCALL_*
  std::uint32_t NoStretchMode;    // I2C_NOSTRETCH_*
};

enum HAL_I2C_StateTypeDef : std::uint8_t {
  HAL_I2C_STATE_RESET = 0x00u,  // not yet initialised (a zeroed handle)
  HAL_I2C_STATE_READY = 0x20u,
  HAL_I2C_STATE_BUSY = 0x24u,
  HAL_I2C_STATE_BUSY_TX = 0x21u,
  HAL_I2C_STATE_BUSY_RX = 0x22u,
  HAL_I2C_STATE_LISTEN = 0x28u,
  HAL_I2C_STATE_BUSY_TX_LISTEN = 0x29u,
  HAL_I2C_STATE_BUSY_RX_LISTEN = 0x2Au,
  HAL_I2C_STATE_ABORT = 0x60u,
  HAL_I2C_STATE_TIMEOUT = 0xA0u,
  HAL_I2C_STATE_ERROR = 0xE0u,
};

enum HAL_I2C_ModeTypeDef : std::uint8_t {
  HAL_I2C_MODE_NONE = 0x00u,
  HAL_I2C_MODE_MASTER = 0x10u,
  HAL_I2C_MODE_SLAVE = 0x20u,
  HAL_I2C_MODE_MEM = 0x40u,
};

// Where the controller's two lines leave the chip, for freeing a data line that a device holds
// low. HAL_I2C_MspInit, which sets these pins up, fills it in. Each pin is one GPIO_PIN_* mask;
// the two lines may sit on different ports. While a port is null or a mask is not a single pin
// (a zeroed handle), a failed transfer resets the controller only.
struct I2C_BusPinsTypeDef {
  GPIO_TypeDef* SclPort;
  std::uint16_t SclPin;
  GPIO_TypeDef* SdaPort;
  std::uint16_t SdaPin;
  std::uint32_t Alternate;  // GPIO_AF*_*: the function that connects both pins to the controller
};

// A zeroed handle is in the reset state: the first HAL_I2C_Init calls HAL_I2C_MspInit.
struct I2C_HandleTypeDef {
  I2C_TypeDef* Instance;
  I2C_InitTypeDef Init;
  I2C_BusPinsTypeDef BusPins;  // filled in by HAL_I2C_MspInit
  std::uint8_t* pBuffPtr;      // next byte of the transfer
  std::uint16_t XferSize;
  std::uint16_t XferCount;  // bytes still to transfer
  HAL_LockTypeDef Lock;
  HAL_I2C_StateTypeDef State;
  HAL_I2C_ModeTypeDef Mode;
  std::uint32_t ErrorCode;  // HAL_I2C_ERROR_* bits of the last transfer
};

inline constexpr std::uint32_t HAL_I2C_ERROR_NONE = 0x000u;
inline constexpr std::uint32_t HAL_I2C_ERROR_BERR = 0x001u;  // bus error (misplaced start/stop)
inline constexpr std::uint32_t HAL_I2C_ERROR_ARLO = 0x002u;  // arbitration lost
inline constexpr std::uint32_t HAL_I2C_ERROR_AF = 0x004u;    // acknowledge failure
inline constexpr std::uint32_t HAL_I2C_ERROR_OVR = 0x008u;   // overrun/underrun
inline constexpr std::uint32_t HAL_I2C_ERROR_DMA = 0x010u;
inline constexpr std::uint32_t HAL_I2C_ERROR_TIMEOUT = 0x020u;  // a wait ran out of time or bound
inline constexpr std::uint32_t HAL_I2C_ERROR_SIZE = 0x040u;

// Fast-mode duty: I2C_CCR DUTY in place.
inline constexpr std::uint32_t I2C_DUTYCYCLE_2 = 0u;
inline constexpr std::uint32_t I2C_DUTYCYCLE_16_9 = I2C_CCR_DUTY;
// Addressing: I2C_OAR1 ADDMODE in place, with OAR1 bit 14, which must be kept at 1, so that the
// value ORed with the own address is what OAR1 takes.
inline constexpr std::uint32_t I2C_ADDRESSINGMODE_7BIT = I2C_OAR1_BIT14;
inline constexpr std::uint32_t I2C_ADDRESSINGMODE_10BIT = I2C_OAR1_ADDMODE | I2C_OAR1_BIT14;
inline constexpr std::uint32_t I2C_DUALADDRESS_DISABLE = 0u;
inline constexpr std::uint32_t I2C_DUALADDRESS_ENABLE = I2C_OAR2_ENDUAL;
inline constexpr std::uint32_t I2C_GENERALCALL_DISABLE = 0u;
inline constexpr std::uint32_t I2C_GENERALCALL_ENABLE = I2C_CR1_ENGC;
inline constexpr std::uint32_t I2C_NOSTRETCH_DISABLE = 0u;
inline constexpr std::uint32_t I2C_NOSTRETCH_ENABLE = I2C_CR1_NOSTRETCH;
static_assert(I2C_ADDRESSINGMODE_7BIT == 0x4000u && I2C_ADDRESSINGMODE_10BIT == 0xC000u);

// Size of the memory (register) address sent after the device address by the Mem_ calls.
inline constexpr std::uint16_t I2C_MEMADD_SIZE_8BIT = 0x0001u;
inline constexpr std::uint16_t I2C_MEMADD_SIZE_16BIT = 0x0010u;

// How the blocking transfers are bounded, so that a bus that does not complete never hangs them,
// whatever Timeout says (HAL_MAX_DELAY included):
// - Every wait (a free bus before the start, each flag of the transfer, the end of the stop
//   condition) ends after kI2cWaitBoundMs of the tick, after the caller's Timeout counted from
//   the start of the call if that comes first, and at the latest after kI2cWaitBoundMs worth of
//   polls at one poll per core cycle (a backstop should the tick not advance). A working bus
//   never gets near it: a byte takes 9 SCL periods, 90 us at 100 kHz, 9 ms at 1 kHz.
// - A bus still busy after the wait gives HAL_BUSY; a flag that does not come, HAL_TIMEOUT
//   (ErrorCode TIMEOUT); lost arbitration or a bus error, HAL_ERROR (ErrorCode ARLO, BERR). Then
//   the controller is reset (SWRST) and configured again from the handle, and a data line held
//   low is freed on the pins of the handle's BusPins, as long as both are still open-drain
//   alternate-function pins with its Alternate: the pins become open-drain outputs, SCL is
//   clocked up to kI2cRecoveryClocks times until SDA reads high, a stop condition follows and
//   the pins return to their alternate function. Each half clock period waits for
//   kI2cRecoveryHalfPeriodTicks ticks (1 to 2 ms), so the recovery takes at most 2 x 9 + 4 half
//   periods, 44 ms.
// - A failing call therefore returns at most kI2cWaitBoundMs + 1 + 44 ms (70 ms) after the last
//   step of the transfer that completed.
// - A missing acknowledge is not a fault of the bus: the call sends STOP, clears AF and returns
//   HAL_ERROR (ErrorCode AF); the next transfer can follow at once.
// Every call returns only after its stop condition has completed.
namespace platform {
inline constexpr std::uint32_t kI2cWaitBoundMs = 25u;
inline constexpr std::uint32_t kI2cRecoveryClocks = 9u;  // 8 data bits and an acknowledge
inline constexpr std::uint32_t kI2cRecoveryHalfPeriodTicks = 2u;
inline constexpr std::uint32_t kI2cFailureReturnMs =
    kI2cWaitBoundMs + 1u + (2u * kI2cRecoveryClocks + 4u) * kI2cRecoveryHalfPeriodTicks;
static_assert(kI2cFailureReturnMs == 70u);
}  // namespace platform

extern "C" {

// Calls HAL_I2C_MspInit first while the handle is in the reset state, resets the controller
// (CR1 SWRST), derives FREQ, CCR and TRISE from PCLK1 and ClockSpeed, sets the own addresses and
// enables the controller. HAL_ERROR for a null handle, or when PCLK1 is below the controller's
// minimum (2 MHz standard mode, 4 MHz fast mode), or for a ClockSpeed of 0, above 400 kHz or too
// slow for the 12-bit CCR; the controller then stays disabled. Thread mode.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
HAL_StatusTypeDef HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c);
// Hooks with empty weak defaults; the firmware replaces them by name. HAL_I2C_MspInit switches
// the clocks on, sets the bus pins up and describes them in hi2c->BusPins.
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspDeInit(I2C_HandleTypeDef* hi2c);

// Blocking master writes. DevAddress is the 7-bit address shifted left by one (the address byte
// with R/W 0). Mem_Write sends the memory address (MemAddSize: I2C_MEMADD_SIZE_8BIT or _16BIT)
// and then Size bytes, all in one transaction. Results: HAL_OK; HAL_BUSY when the handle is not
// ready or the bus stays busy; HAL_ERROR when the device does not acknowledge (ErrorCode AF) or
// on a bus error; HAL_TIMEOUT when a step does not complete within Timeout ms on the tick.
// Every wait is also bounded by the platform (kI2cWaitBoundMs above), so even HAL_MAX_DELAY
// never hangs; after a failure the controller is reset and a held data line is freed before the
// next transfer. Thread mode only.
HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress, std::uint8_t* pData,
                                          std::uint16_t Size, std::uint32_t Timeout);
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress, std::uint16_t MemAddress,
                                    std::uint16_t MemAddSize, std::uint8_t* pData, std::uint16_t Size,
                                    std::uint32_t Timeout);
HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef* hi2c);
HAL_I2C_ModeTypeDef HAL_I2C_GetMode(I2C_HandleTypeDef* hi2c);
std::uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c);

}  // extern "C"
