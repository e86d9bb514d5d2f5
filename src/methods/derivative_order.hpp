// What one evaluation of the energy computes: the energy, its gradient or
// its second derivatives, or one of the special evaluations that tasks ask
// for. The values are the evaluation codes of the job records and of the
// lower layers that take them as int.
#pragma once

namespace talvero {

enum class derivative_order : int {
  energy = 0,
  gradient = 1,
  hessian = 2,
  mbf = -1,                     // the minimal-basis hand-over of task MBF
  mbf2 = -2,                    // the same for task MBF2
  xc_potential = -4,            // local exchange-correlation potential (task VXC)
  correlation_potential = -5,   // local correlation potential (task VC)
  self_test = -255,             // the evaluation of task ETEST
};

// The code lower layers take.
constexpr int order_code(derivative_order o) { return static_cast<int>(o); }
constexpr derivative_order order_from_code(int mode) { return static_cast<derivative_order>(mode); }

// Gradient or second derivatives.
constexpr bool is_derivative(derivative_order o) {
  return o == derivative_order::gradient || o == derivative_order::hessian;
}

// One of the two local-potential evaluations, which take the method's
// one-particle density as their target.
constexpr bool is_local_potential(derivative_order o) {
  return o == derivative_order::xc_potential || o == derivative_order::correlation_potential;
}

} // namespace talvero
