// Central-difference derivatives of the MM0 model outputs by fitted
// parameters of the record.
#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_writers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Lengths of the outputs in the work vector, in its order.
struct OutputSizes {
  i64 g, x, h, f = 10, p, m, b;
  i64 total() const { return 1 + g + x + h + f + p + m + b; }
};

OutputSizes sizes_of(const mm0_param_derivative_args& a) {
  const i64 N = a.natoms, n3 = 3 * N;
  OutputSizes s;
  s.g = n3;
  s.x = a.dipole_derivs ? 9 * N : 0;
  s.h = a.hessian ? n3 * (n3 + 1) / 2 : 0;
  s.p = a.B + (a.level >= 2 ? static_cast<i64>(a.B) * (a.B + 1) / 2 : 0);
  s.m = a.multipoles ? 16 * N : 0;
  s.b = a.bond_orders ? N * (N - 1) / 2 : 0;
  return s;
}

// One evaluation: the outputs into work (null: the caller's outputs).
void evaluate_param_derivatives(const mm0_param_derivative_args& a, const OutputSizes& s, double* work, int print) {
  const double field[3] = {0.0, 0.0, 0.0};
  mm0_model_call c;
  if (work) {
    double* w = work;
    c.energy = w++;
    c.gradient = w;
    w += s.g;
    c.dipole_derivs = s.x ? w : nullptr;
    w += s.x;
    c.hessian = s.h ? w : nullptr;
    w += s.h;
    c.dipole = w;
    c.polarisability = w + 3;
    c.scalar = w + 9;
    w += s.f;
    c.potentials = a.B > 0 ? w : nullptr;
    c.point_response = a.level >= 2 && a.B > 0 ? w + a.B : nullptr;
    w += s.p;
    c.multipoles = s.m ? w : nullptr;
    w += s.m;
    c.bond_orders = s.b ? w : nullptr;
  } else {
    c.energy = a.energy;
    c.gradient = a.gradient;
    c.dipole_derivs = a.dipole_derivs;
    c.hessian = a.hessian;
    c.dipole = a.block;
    c.polarisability = a.block + 3;
    c.scalar = a.block + 9;
    c.potentials = a.B > 0 ? a.potentials : nullptr;
    c.point_response = a.level >= 2 && a.B > 0 ? a.potentials + a.B : nullptr;
    c.multipoles = a.multipoles;
    c.bond_orders = a.bond_orders;
  }
  c.points = a.points;
  c.field = field;
  c.coords = a.coords;
  c.z = a.z;
  c.type_names = a.type_names;
  c.klist = a.klist;
  c.kmult = a.kmult;
  c.params = a.record;
  c.charge = a.charge;
  c.K = a.K;
  c.n = a.natoms;
  c.npoints = a.B;
  c.print = print;
  mm0_model_dispatch(c);
}

// Moves every descriptor of parameter p by h (the other way for a negative
// signed number).
void move_param_derivatives(const mm0_param_derivative_args& a, int p, double h) {
  for (int d = a.range[2 * p]; d < a.range[2 * p + 1]; ++d)
    *a.descriptors[d].value += a.signed_number[d] < 0 ? -h : h;
}

} // namespace

void mm0_param_derivatives(const mm0_param_derivative_args& a) {
  const OutputSizes s = sizes_of(a);
  evaluate_param_derivatives(a, s, nullptr, a.print);
  if (!a.dE) return;
  const i64 n = a.n;
  std::fill(a.dE, a.dE + n, 0.0);
  std::fill(a.dG, a.dG + n * s.g, 0.0);
  if (s.x) std::fill(a.dX, a.dX + n * s.x, 0.0);
  if (s.h) std::fill(a.dH, a.dH + n * s.h, 0.0);
  std::fill(a.dF, a.dF + n * s.f, 0.0);
  if (s.p) std::fill(a.dP, a.dP + n * s.p, 0.0);
  if (s.m) std::fill(a.dM, a.dM + n * s.m, 0.0);
  if (s.b) std::fill(a.dB, a.dB + n * s.b, 0.0);
  const i64 len = s.total();
  double* plus = mem_take_doubles(2 * len);
  double* minus = plus + len;
  const double h = a.step;
  std::vector<double> saved;
  for (int k = 0; k < a.n; ++k) {
    const int p = a.listed[k];
    saved.clear();
    for (int d = a.range[2 * p]; d < a.range[2 * p + 1]; ++d)
      saved.push_back(*a.descriptors[d].value);
    move_param_derivatives(a, p, h);
    evaluate_param_derivatives(a, s, plus, 0);
    move_param_derivatives(a, p, -2.0 * h);
    evaluate_param_derivatives(a, s, minus, 0);
    // Back to the very values (three moves need not return there in
    // floating point); newest first, for descriptors that share a double.
    for (int d = a.range[2 * p + 1] - 1; d >= a.range[2 * p]; --d)
      *a.descriptors[d].value = saved[d - a.range[2 * p]];
    // (first - second) / 2h, block by block into row k.
    const double* f = plus;
    const double* g = minus;
    auto take = [&](double* out, i64 count) {
      for (i64 c = 0; c < count; ++c) {
        if (out) out[c * n + k] = (f[c] - g[c]) * 0.5 / h;
      }
      f += count;
      g += count;
    };
    take(a.dE, 1);
    take(a.dG, s.g);
    take(s.x ? a.dX : nullptr, s.x);
    take(s.h ? a.dH : nullptr, s.h);
    take(a.dF, s.f);
    take(s.p ? a.dP : nullptr, s.p);
    take(s.m ? a.dM : nullptr, s.m);
    take(s.b ? a.dB : nullptr, s.b);
  }
  mem(plus, 0, -1);
}

} // namespace talvero
