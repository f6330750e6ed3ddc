#pragma once
// Timing helpers of the data-access layer: the millisecond counter the components time
// their operations by, the 32-bit tick counter the log writes, and a pause that leaves
// autotest and timeline entries before and after.

#include <cstdint>

class TComponent;

// Milliseconds of a monotonic high-resolution clock.
int64_t TickCountMs();
// The millisecond tick counter as an unsigned 32-bit value (it wraps).
uint32_t TickCount32();
// Suspends the calling thread for AMilliseconds (a negative value counts as 0), with
// autotest hook calls "Before Sleep" / "After Sleep" and timeline entries around the pause.
void SleepMeasured(int AMilliseconds, TComponent* ASender);
