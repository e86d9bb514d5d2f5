// Named stage timers; every call with a name is collective.
#pragma once

namespace talvero {

// op: '-' start, '+' stop, '0' reset, 't' CPU sum, 'T' wall, 'r' report;
// a null name with 'r' prints the run totals of every timer.
double timer_op(const char* name, int op);
// Starts ('-') or stops ('+') two timers at one instant, in one collective
// step instead of two (a stage and its enclosing group).
void timer_op_pair(const char* first, const char* second, int op);
void timer_print_line(const char* name, const double* row);
// Forgets every named timer, so that the table starts empty again (for a
// runtime set up anew, as the tests do between cases).
void timer_forget_all();
// The named timers the table holds (on the master; 0 elsewhere) and the
// most it takes.
int timer_table_count();
inline constexpr int timer_table_limit = 127;

} // namespace talvero
