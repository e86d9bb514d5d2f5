// Handing a locally measured interval to a named stage timer.
#pragma once

namespace talvero {

// Collective: the timer holds one interval measured by each process itself
// (its CPU seconds; wall seconds as seen by the master), as a reset, start
// and stop around it would leave it, without a barrier. Lets a loop time
// many short stages locally and hand them over once.
void timer_record(const char* name, double cpu_seconds, double wall_seconds);

} // namespace talvero
