// The driver's own weak hooks, with nothing of the firmware's in the binary: every event served
// by HAL_TIM_IRQHandler reaches an empty default hook and has its flag cleared.
#include <gtest/gtest.h>

// The simulator headers come first: the register map defines SysTick as a macro.
#include "tim_fixture.h"
#include "stm32f4xx_hal.h"

namespace {

TIM_HandleTypeDef htim;

TEST(TimDefaultHooks, every_event_reaches_an_empty_default_hook_and_is_cleared) {
  auto r = timtest::run(
      [] {
        __HAL_RCC_TIM1_CLK_ENABLE();  // the default MSP hook does nothing
        htim.Instance = TIM1;
        htim.Init = {99, TIM_COUNTERMODE_UP, 9, TIM_CLOCKDIVISION_DIV1, 0, TIM_AUTORELOAD_PRELOAD_DISABLE};
        fake::mark("init " + std::to_string(HAL_TIM_Base_Init(&htim)));
        htim.Instance->DIER = 0xFFu;  // every interrupt enable; the NVIC lines stay disabled
        htim.Instance->EGR = 0xFFu;   // every event
        HAL_TIM_IRQHandler(&htim);
        fake::mark("SR " + timtest::hex(htim.Instance->SR));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"init 0", "SR 0x0"}));
}

}  // namespace
