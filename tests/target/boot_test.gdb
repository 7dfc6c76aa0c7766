# The real image boots under QEMU: stopped at main, the start-up has enabled the floating-point
# unit, pointed VTOR at flash, set SystemCoreClock and initialised the operating state; then the
# tick that HAL_Init starts advances. QEMU models no clock tree, GPIO, timer, converter or I2C,
# so the firmware's waits there run into their time-outs, the display's transfers included: they
# pass no time limit of their own, but the I2C driver bounds every wait. So the set-up ends and
# the main loop draws the start screen all the same. The caller connects gdb to QEMU's gdb
# server first.
set pagination off
set confirm off
set $failures = 0

break main
continue

if (*(unsigned int *) 0xE000ED88 & 0x00F00000) != 0x00F00000
  echo FAILED: CPACR does not grant full access to CP10 and CP11\n
  set $failures = $failures + 1
end
if *(unsigned int *) 0xE000ED08 != 0x08000000
  echo FAILED: VTOR is not at the start of flash\n
  set $failures = $failures + 1
end
if SystemCoreClock != 16000000
  echo FAILED: SystemCoreClock is not 16000000\n
  set $failures = $failures + 1
end
if $sp > 0x20020000 || $sp < 0x20020000 - 256
  echo FAILED: main does not run at the top of RAM\n
  set $failures = $failures + 1
end
if button_state != 1
  echo FAILED: button_state is not true\n
  set $failures = $failures + 1
end
if current_screen != 0 || display_mode != 0 || adc_result != 0
  echo FAILED: the screen, the readout or the count is not zero\n
  set $failures = $failures + 1
end
if temperature_calculated != 0 || temperature_correction != 0
  echo FAILED: the temperature or the offset is not zero\n
  set $failures = $failures + 1
end
if uwTick != 0
  echo FAILED: the tick runs before HAL_Init\n
  set $failures = $failures + 1
end

# Stop in the tenth tick interrupt: nine increments before it, one millisecond each.
delete
break HAL_IncTick
ignore $bpnum 9
continue
if uwTick != 9
  echo FAILED: the tick does not advance by one per SysTick interrupt\n
  set $failures = $failures + 1
end
# SysTick (Armv7-M B3.3): counter and interrupt on, reload for 1 ms at 16 MHz.
if (*(unsigned int *) 0xE000E010 & 3) != 3
  echo FAILED: SysTick is not counting with its interrupt enabled\n
  set $failures = $failures + 1
end
if *(unsigned int *) 0xE000E014 != 16000000 / 1000 - 1
  echo FAILED: the SysTick reload is not one millisecond at 16 MHz\n
  set $failures = $failures + 1
end

# No transfer reaches a display here, and none waits for ever: the set-up runs to its end and
# the main loop's first pass draws the start screen.
delete
break DisplayText
continue
if $_streq(text_first_line, "Start") == 0 || $_streq(text_second_line, "screen") == 0
  echo FAILED: the main loop does not begin with the start screen\n
  set $failures = $failures + 1
end

if $failures == 0
  echo boot: passed\n
end
# Killing QEMU may end the pipe before it answers; that is not a failure of the image.
python
try:
    gdb.execute("kill")
except gdb.error:
    pass
end
quit $failures
