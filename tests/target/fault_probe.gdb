# One fault image under gdb: a breakpoint on each fault handler and where main idles, then
# `$stops` stops (set by the caller), each printed as one line of the status registers.
set pagination off
set confirm off
break *HardFault_Handler
break *MemManage_Handler
break *BusFault_Handler
break *UsageFault_Handler
break *no_fault
set $i = 0
while $i < $stops
  continue
  printf "stop pc=%08x cfsr=%08x hfsr=%08x shcsr=%08x mmfar=%08x bfar=%08x lr=%08x result=%08x\n", $pc, *(unsigned*)0xE000ED28, *(unsigned*)0xE000ED2C, *(unsigned*)0xE000ED24, *(unsigned*)0xE000ED34, *(unsigned*)0xE000ED38, $lr, *(unsigned*)&g_result
  if $pc == (unsigned)&no_fault
    set $i = $stops
  end
  set $i = $i + 1
end
kill
