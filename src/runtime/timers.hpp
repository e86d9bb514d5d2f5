// Named stage timers; every call with a name is collective: every process
// makes the same calls in the same order, and processes that meet at
// different calls stop together, the report naming the call of each.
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

// A stage that runs again and again (a correlated method in every
// evaluation of an optimisation, a Hessian or a path) and reserves room for
// the timers it starts: while a booking of the stage lives, the timers it
// creates are booked to the stage, and a later run finds them again by
// name. The stage is named by a string (compared by content); bookings nest
// and the innermost one takes the new timers.
class timer_booking {
 public:
  explicit timer_booking(const char* stage);
  ~timer_booking();
  timer_booking(const timer_booking&) = delete;
  timer_booking& operator=(const timer_booking&) = delete;

 private:
  int previous_;
};
// The timers booked to the stage (on the master; 0 elsewhere): the part of
// its reservation that earlier runs already hold.
int timer_table_booked(const char* stage);

} // namespace talvero
