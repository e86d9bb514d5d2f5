// Evaluation of a rigid dimer as a function of B's placement parameters:
// energy, parameter gradient and (by central differences of the gradient)
// parameter Hessian.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace talvero {

// A dimer of nA + nB atoms: X0 holds A's atoms in A's frame, then B's atoms
// in B's own frame (3(nA + nB) doubles); kA, kB the fragment kinds.
struct DimerSystem {
  const double* X0 = nullptr;
  int nA = 0, nB = 0, kA = 3, kB = 3;
};

// Energy surface of the whole molecule at the coordinates x (3N, bohr):
// gradient gives E and the Cartesian gradient g (3N); hessian, when set, also
// the packed lower triangle of the Cartesian Hessian H (3N(3N + 1)/2, element
// (i, j), j <= i, at i(i + 1)/2 + j), and the evaluations that need second
// derivatives then take them from it (the analytic variant).
struct DimerSurface {
  using GradientFn = std::function<void(const double* x, double* E, double* g)>;
  using HessianFn = std::function<void(const double* x, double* E, double* g, double* H)>;
  GradientFn gradient;
  HessianFn hessian;

  DimerSurface() = default;
  template <class Fn>
    requires std::is_invocable_v<Fn&, const double*, double*, double*>
  DimerSurface(Fn f) : gradient(std::move(f)) {} // a gradient-only surface
  DimerSurface(GradientFn g, HessianFn h) : gradient(std::move(g)), hessian(std::move(h)) {}
  void operator()(const double* x, double* E, double* g) const { gradient(x, E, g); }
};

// Places A and B (parameters a about the reference basis) into x (3N) and,
// when J is given, the Jacobian dx/da as npar columns of 3N doubles; when X2
// is given, the second derivatives d2x/da da as npar(npar + 1)/2 columns of
// 3N in packed order p(p + 1)/2 + s, s <= p.
void opt_dimer_place(double* x, double* J, const double* a, const double* basis,
                     const DimerSystem& sys, double* X2 = nullptr);

// Requested outputs (null: not wanted): the energy E, its parameter gradient
// gE (npar) and packed Hessian HE; the rigid-force measure F (half the
// squared projection of the Cartesian gradient onto the translations and
// rotations of both fragments: zero where the rigid dimer is stationary),
// its gradient gF and packed Hessian HF.
struct DimerEvalOut {
  double* E = nullptr;
  double* gE = nullptr;
  double* HE = nullptr;
  double* F = nullptr;
  double* gF = nullptr;
  double* HF = nullptr;
};

// Evaluates the dimer at the parameters a about the reference basis (delta
// null or a step <= 0: delta[0] = 1e-4, delta[1] = delta[0]). Returns -1
// without evaluating when two atoms of a configuration it needs are at most
// 1.0 bohr apart.
// Surface without a Hessian: the Cartesian Hessian-vector product in gF uses
// gradients displaced by delta[0] along the rigid part of the gradient; HE
// and HF are central differences of gE and gF with parameter steps delta[1].
// Returns 1 when a parameter Hessian or gF was formed from displaced
// evaluations, 0 when none was needed (gF is zero when the rigid gradient is
// below 1e-10).
// Surface with a Hessian, when HE, gF or HF is asked for: all from the
// Cartesian Hessian at the point; the third-derivative term of HF from
// Hessians displaced by delta[0] along the rigid part of the gradient.
// Returns 1 when that term was formed, 0 when it was not needed or the rigid
// gradient is below 1e-10 (the dimer is stationary to working precision).
int opt_dimer_evaluate(const DimerEvalOut& out, const double* a, const double* basis,
                       const DimerSystem& sys, const double* delta, const DimerSurface& surface);

// Self-check of the parameter derivatives of the energy (objective 0) or of
// the rigid-force measure (objective 1) at a: central differences with steps
// 1e-5 against the evaluated gradient and Hessian, printed per parameter
// i as "g(i)=" with the gradient and the difference less it, "h:" with
// column i of the Hessian, "h1" with the difference column less it and
// "max=" with its largest size. Returns the largest size of all those
// differences, or -1 when a configuration was rejected.
double opt_dimer_check_derivatives(const double* a, const double* basis, const DimerSystem& sys,
                                   const double* delta, const DimerSurface& surface,
                                   int objective);

} // namespace talvero
