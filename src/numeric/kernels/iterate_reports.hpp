// Report tables of numerical objects: a natural spline tabulated on a
// symmetric range, and the summary of a series of iterates in the subspace
// they span. Called on the master.
#pragma once

namespace talvero {

// xs[i] = (2i + 1 - n) c / (n - 1), i = 0 ... n-1 (from -c to c; n >= 2),
// ys[i] = the natural cubic spline through the nknots knots (knot_x
// ascending) at xs[i].
void out_tabulate_spline(double* xs, double* ys, const double* knot_x, const double* knot_y, int n,
                         int nknots, double c);

// count iterates x (each len doubles, iterate i at x + i len), their
// gradients g and energies e: an orthonormal basis from the steps
// x(i) - x(i-1) (their gradient differences carried along) and then from
// the gradients, candidates of squared norm below 1e-20 dropped; prints the
// energies relative to the first, the steps x(i) - x(0) and the gradients in
// that basis, and the projected gradient differences.
void out_print_iterative_subspace(const double* x, const double* g, const double* e, int len,
                                  int count);

} // namespace talvero
