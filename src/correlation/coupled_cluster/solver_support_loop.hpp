// The energy-quotient iteration of solver_support.hpp (a template over the
// residual callback).
#pragma once

#include <cmath>
#include <cstdio>
#include <optional>

#include "correlation/coupled_cluster/solver_support.hpp"
#include "runtime/run.hpp"

namespace talvero::ccs {

// The step after DIIS: in the eigenbasis of the Fock blocks when the
// iteration has one, else T = T - G / D.
template <class S>
void amplitude_step(const S& s, int N, int V, const char* domains = nullptr) {
  if (s.fock)
    s.fock->apply(s.v, domains);
  else
    denominator_step(s.v, s.eo, s.ev, N, V);
}

template <class F>
dcc_solver_result run_energy_iteration(const energy_iteration& s, F&& residual,
                                       pass_figures* last) {
  const int N = s.N, V = s.V;
  std::optional<diis_history> history;
  std::optional<ritz_history> ritz;
  if (s.ci)
    ritz.emplace(N, V, s.K, s.v.T1 != nullptr);
  else
    history.emplace(N, V, s.K, s.v.T1 != nullptr);
  bool ritz_done = false;
  dcc_solver_result out;
  pass_figures f;
  for (int it = 0;;) {
    f.nT = norm2(s.v, N, V);
    f.eR = inhomogeneity_product(s.v, s.R1, s.R2, N, V);
    residual();
    f.eG = residual_product(s.v, N, V);
    f.E = (f.eR + f.eG) / (1.0 + f.nT);
    shift_residual(s.v, f.E, N, V);
    f.nG = residual_norm2(s.v, N, V);
    int converged = 0;
    if (run_state.master) {
      *s.total_energy = f.E + *s.reference_energy;
      std::printf(s.line, it, f.E, std::sqrt(f.nT), std::sqrt(f.nG));
      std::fflush(stdout);
      converged = s.threshold >= std::sqrt(f.nG) ? 1 : 0;
    }
    converged = broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    if (++it == s.iterations) break;
    // The Ritz vectors choose the root; near it DIIS converges to it (the
    // kept passes become too alike for the subspace to resolve the last
    // digits). The coupled-cluster equations take DIIS until their residual
    // is below kRitzStart: further away their terms not linear in T make
    // the Ritz steps run away (N2 at 2.5 times its bond length, STO-3G).
    // A Ritz step that leads back above kRitzStart gives the iteration
    // back to DIIS for good (a random system of strong couplings).
    const double g = broadcast(std::sqrt(f.nG));
    if (!ritz && !ritz_done && g < kRitzStart) {
      history.reset();
      ritz.emplace(N, V, s.K, s.v.T1 != nullptr, false);
    }
    if (ritz && (g < kRitzResidual || (!s.ci && g >= kRitzStart))) {
      ritz.reset();
      ritz_done = true;
      history.emplace(N, V, s.K, s.v.T1 != nullptr);
    }
    if (ritz)
      ritz->extrapolate(s.v, f.E, s.R1, s.R2);
    else
      history->extrapolate(s.v);
    amplitude_step(s, N, V);
  }
  out.energy = broadcast(f.E);
  out.residual = broadcast(std::sqrt(f.nG));
  if (!out.converged) report_not_converged(s.method, out.passes, out.residual, s.threshold);
  if (last) *last = f;
  return out;
}

template <class F>
dcc_solver_result run_response_iteration(const response_iteration& s, F&& terms) {
  const int N = s.N, V = s.V;
  diis_history history(N, V, s.K, s.v.T1 != nullptr);
  dcc_solver_result out;
  double nG = 0.0;
  for (int it = 0;;) {
    set_doubles(s.v.G2, s.Y2, 1.0, N, V);
    if (s.v.T1) set_singles(s.v.G1, s.Y1, 1.0, N, V);
    terms();
    shift_residual(s.v, s.ec, N, V);
    nG = residual_norm2(s.v, N, V);
    int converged = 0;
    if (run_state.master) {
      std::printf(" it.%3d: G = %12.10lf\n", it, std::sqrt(nG));
      std::fflush(stdout);
      converged = s.threshold >= std::sqrt(nG) ? 1 : 0;
    }
    converged = broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    if (++it == s.iterations) break;
    history.extrapolate(s.v);
    amplitude_step(s, N, V);
  }
  out.residual = broadcast(std::sqrt(nG));
  if (!out.converged) report_not_converged(s.method, out.passes, out.residual, s.threshold);
  return out;
}

template <class F>
dcc_solver_result run_pair_energy_iteration(const pair_energy_iteration& s,
                                            diis_history& history, F&& residual) {
  const int N = s.N, V = s.V;
  dcc_solver_result out;
  double E = s.start_energy, g = 0.0;
  for (int it = 0; it < s.iterations; ++it) {
    residual();
    E = dot_doubles(s.v.T2, s.R2, N, V);
    const double t2 = dot_doubles(s.v.T2, s.v.T2, N, V);
    g = std::sqrt(std::fabs(dot_doubles(s.v.G2, s.v.G2, N, V)));
    int converged = 0;
    if (run_state.master) {
      *s.total_energy = *s.reference_energy + E;
      std::printf(s.line, it, E, std::sqrt(std::fabs(t2)), g);
      std::fflush(stdout);
      converged = s.threshold >= g ? 1 : 0;
    }
    converged = broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    if (it + 1 >= s.iterations) break;
    history.extrapolate(s.v);
    amplitude_step(s, N, V, s.domains);
  }
  out.energy = broadcast(E);
  out.residual = broadcast(g);
  return out;
}

} // namespace talvero::ccs
