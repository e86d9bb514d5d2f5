// One-dimensional line-search step from a cubic model.
#pragma once

namespace talvero {

// Fits E(s) - E(0) = c s + B s^2 + A s^3 to the trial step a (a != 0), the
// energy change b = E(a) - E(0) and the slopes c = E'(0) and d = E'(a), and
// returns in s_out the position of the cubic's local minimum and in de_out
// the change predicted there. Without a real minimum (discriminant <= 0) the
// step is a when the energy fell (b < 0), else 0, with de_out = 0. When the
// four numbers fit a parabola (A = 0) its minimum is taken if it curves
// upwards; otherwise the rule for no minimum applies.
void opt_cubic_step(double* s_out, double* de_out, double a, double b, double c, double d);

} // namespace talvero
