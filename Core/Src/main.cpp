// Application control: operating state, button handling, measurement cycle, main loop and the
// peripheral set-up.
#include "main.h"

#include "OLED.h"
#include "board_settings.h"
#include "thermistor_misc.h"

ADC_HandleTypeDef hadc1;
I2C_HandleTypeDef hi2c1;
TIM_HandleTypeDef htim1;

volatile std::uint16_t current_screen = SCRN_Start;
volatile std::uint16_t display_mode = DM_Temp;
volatile std::uint32_t adc_result = 0;
volatile float temperature_calculated = 0.0f;
volatile float temperature_correction = 0.0f;
volatile bool button_state = true;

namespace {

// The button lines are live from MX_GPIO_Init on, the settling timer only after MX_TIM1_Init:
// an edge in between is dropped, or it would disarm the handling with no period running.
volatile bool settling_timer_ready = false;

void MX_GPIO_Init(void);
void MX_TIM1_Init(void);
void MX_ADC1_Init(void);
void MX_I2C1_Init(void);

bool is_pressed(GPIO_TypeDef* port, std::uint16_t pin) { return HAL_GPIO_ReadPin(port, pin) == GPIO_PIN_SET; }

}  // namespace

int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_TIM1_Init();
  MX_ADC1_Init();
  MX_I2C1_Init();
  OLED_SelectDisplay(Display_1);
  OLED_Init();

  for (;;) {
    switch (current_screen) {
      case SCRN_Start: DisplayText("Start", "screen", NoUnit); break;
      case SCRN_ADC: ConvertAndDisplay(); break;
      default: DisplayText("Unknown", "screen", NoUnit); break;
    }
    HAL_Delay(500);
  }
}

void ConvertAndDisplay(void) {
  const std::uint32_t SAMPLE_NUMBER = 16;
  float cumulated_result = 0.0f;
  HAL_StatusTypeDef error_code = HAL_OK;

  for (std::uint32_t i = 0; i < SAMPLE_NUMBER; i++) {
    HAL_ADC_Start(&hadc1);
    error_code = HAL_ADC_PollForConversion(&hadc1, 100);
    if (error_code != HAL_OK) {
      DisplayTextAndInteger("Error:", error_code, NoUnit);
      HAL_Delay(1000);
      break;
    }
    cumulated_result = cumulated_result + static_cast<float>(HAL_ADC_GetValue(&hadc1));
  }
  if (error_code != HAL_OK) return;  // the results of this pass are dropped

  // Every sum is exact in single precision (at most 16 x 4095); the quotient is truncated.
  adc_result = static_cast<std::uint32_t>(cumulated_result / static_cast<float>(SAMPLE_NUMBER));
  temperature_calculated = CalculateTemperature(adc_result);
  const float temperature = temperature_calculated + temperature_correction;

  switch (display_mode) {
    case DM_Temp: DisplayTextAndFloat("Temp:", temperature, Celsius); break;
    case DM_Diff: DisplayTextAndFloat("Diff:", temperature_correction, Celsius); break;
    case DM_ConvRes: DisplayTextAndInteger("ADC:", static_cast<std::int32_t>(adc_result), NoUnit); break;
    default: break;
  }
}

// Press hook: a rising edge on a button pin starts one settling period, unless one runs.
extern "C" void HAL_GPIO_EXTI_Callback(std::uint16_t GPIO_Pin) {
  const bool is_button = GPIO_Pin == BTN1_Pin || GPIO_Pin == BTN5_Pin || GPIO_Pin == BTN4_Pin ||
                         GPIO_Pin == BTN3_Pin || GPIO_Pin == BTN2_Pin;
  if (is_button && button_state && settling_timer_ready) {
    // Start before disarming; the evaluation runs at the same priority, so it cannot come between.
    HAL_TIM_Base_Start_IT(&htim1);
    button_state = false;
  }
}

// Evaluation, one settling period after the accepted edge: the pin levels now decide.
extern "C" void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) {
  (void)htim;  // TIM1 is the only timer that raises update interrupts
  if (is_pressed(BTN1_GPIO_Port, BTN1_Pin)) {
    current_screen = static_cast<std::uint16_t>((current_screen + 1u) % NUMBER_OF_WORKING_MODES);
  } else if (is_pressed(BTN5_GPIO_Port, BTN5_Pin)) {
    current_screen =
        static_cast<std::uint16_t>((current_screen + NUMBER_OF_WORKING_MODES - 1u) % NUMBER_OF_WORKING_MODES);
  } else if (is_pressed(BTN4_GPIO_Port, BTN4_Pin) && current_screen == SCRN_ADC) {
    display_mode = static_cast<std::uint16_t>((display_mode + 1u) % NUMBER_OF_DISPLAY_MODES);
  } else if (is_pressed(BTN2_GPIO_Port, BTN2_Pin) && current_screen == SCRN_ADC) {
    display_mode = static_cast<std::uint16_t>((display_mode + NUMBER_OF_DISPLAY_MODES - 1u) % NUMBER_OF_DISPLAY_MODES);
  } else if (is_pressed(BTN3_GPIO_Port, BTN3_Pin)) {
    if (current_screen == SCRN_ADC && display_mode == DM_Temp) {
      // One-point calibration against 0 °C: a subtraction from 0.0, so 0.0 gives +0.0.
      temperature_correction = 0.0f - temperature_calculated;
    } else if (current_screen == SCRN_ADC && display_mode == DM_Diff) {
      temperature_correction = 0.0f;
    }
  }
  HAL_TIM_Base_Stop_IT(&htim1);
  button_state = true;
}

// The settings of every set-up step are in board_settings.h.
void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = kSystemOscInit;
  RCC_ClkInitTypeDef RCC_ClkInitStruct = kSystemClkInit;

  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);

  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) Error_Handler();
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, kSystemFlashLatency) != HAL_OK) Error_Handler();
}

namespace {

void MX_GPIO_Init(void) {
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();

  GPIO_InitTypeDef GPIO_InitStruct = kButtonPinsPortB;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
  GPIO_InitStruct = kButtonPinPortD;
  HAL_GPIO_Init(GPIOD, &GPIO_InitStruct);

  HAL_NVIC_SetPriority(EXTI9_5_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(EXTI9_5_IRQn);
  HAL_NVIC_SetPriority(EXTI15_10_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
}

void MX_TIM1_Init(void) {
  TIM_ClockConfigTypeDef sClockSourceConfig = kTim1ClockSource;
  TIM_MasterConfigTypeDef sMasterConfig = kTim1MasterConfig;

  htim1.Instance = TIM1;
  htim1.Init = kTim1Init;
  // The forced update that loads the prescaler sets UIF; our platform's HAL_TIM_Base_Init clears
  // it again, so the first start runs a full period like every later one.
  if (HAL_TIM_Base_Init(&htim1) != HAL_OK) Error_Handler();

  if (HAL_TIM_ConfigClockSource(&htim1, &sClockSourceConfig) != HAL_OK) Error_Handler();
  if (HAL_TIMEx_MasterConfigSynchronization(&htim1, &sMasterConfig) != HAL_OK) Error_Handler();

  settling_timer_ready = true;
}

void MX_ADC1_Init(void) {
  ADC_ChannelConfTypeDef sConfig = kAdc1Channel;

  hadc1.Instance = ADC1;
  hadc1.Init = kAdc1Init;
  if (HAL_ADC_Init(&hadc1) != HAL_OK) Error_Handler();
  if (HAL_ADC_ConfigChannel(&hadc1, &sConfig) != HAL_OK) Error_Handler();
}

void MX_I2C1_Init(void) {
  hi2c1.Instance = I2C1;
  hi2c1.Init = kI2c1Init;
  if (HAL_I2C_Init(&hi2c1) != HAL_OK) Error_Handler();
}

}  // namespace

// A failed set-up step: nothing to do; set-up carries on with its next step.
extern "C" void Error_Handler(void) {}
