// Response of the second-set folding of the QM two-set models (see the header).
#include "models/qm_scf/qm_folding_response.hpp"

#include "models/qm_derivs/qm_one_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Evaluates the second-order folding of the second function set for given densities and serves its
// Fock terms and first-order responses from that one evaluation. The constructor forms the mixed
// couplings, runs the denominator terms per spin and keeps the arrays that the linear response
// reads back. Density changes and coupling changes share one linear routine and end in the same
// back coupling to the primary Fock matrices. The second-derivative function builds the coupling
// change of each perturbation, sends it through that routine and contracts the results. The state
// keeps the caller's pointers, so those arrays must stay alive and unchanged.
std::size_t qm_folding_response_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// An off-diagonal element stands for two, so it counts twice: packed A = (1, 2, 3) and B = (1, 1,
// 1) with n = 2 give 1 + 4 + 3 = 8.
double qm_folding_response_ptrace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

double qm_folding_response_dot(const double* x, const double* y, std::size_t n) {
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

} // namespace

qm_fold_state::qm_fold_state(const qm_fold_args& a) : a_(a) {
  const int n = a.n;
  np_ = static_cast<std::size_t>(n) * (n + 1) / 2;
  nm_ = static_cast<std::size_t>(n) * a.ns;
  spins_ = a.open ? 2 : 1;
  dD_.assign(a.h, a.h + np_);
  // The couplings take the density less its reference, while the spin densities below are built
  // from the full h.
  for (int i = 0; i < n; ++i) dD_[qm_folding_response_pk(i, i)] -= a.reference[i];
  // V starts from the core block and the coupling terms add to it; G starts at zero and stays zero
  // for a closed shell, which makes V_s equal to V.
  Vec V(a.core_mixed, a.core_mixed + nm_), G(nm_, 0.0);
  mixed_coupling(V.data(), G.data(), dD_.data(), a.m);
  Vec Y[2];
  for (int sp = 0; sp < spins_; ++sp) {
    const double sg = sp == 0 ? 1.0 : -1.0;
    D_[sp].resize(np_);
    for (std::size_t k = 0; k < np_; ++k) D_[sp][k] = 0.5 * (a.h[k] + (a.open ? sg * a.m[k] : 0.0));
    V_[sp].resize(nm_);
    for (std::size_t k = 0; k < nm_; ++k) V_[sp][k] = V[k] + sg * G[k];
    T_[sp].assign(nm_, 0.0);
    Z_[sp].assign(nm_, 0.0);
    Y[sp].assign(nm_, 0.0);
    Fx_[sp].assign(np_, 0.0);
    double* Fx = Fx_[sp].data();
    // Z is filled in the normalised branch alone; linear() branches on the same flag and hands T
    // and Z back to the normalised form.
    if (a.normalised) {
      qm_normalised_denominator_terms(Fx, Y[sp].data(), T_[sp].data(), Z_[sp].data(), D_[sp].data(),
                                      V_[sp].data(), a.f0, a.shells, a.levels, n, a.ns);
    } else {
      qm_denominator_terms(Fx, Y[sp].data(), T_[sp].data(), D_[sp].data(), V_[sp].data(), a.levels, a.f0, n,
                           a.ns);
    }
    // A closed shell runs one spin, so its trace counts twice; X is doubled below for the same
    // reason.
    energy_ += (a.open ? 1.0 : 2.0) * qm_folding_response_ptrace(Fx, D_[sp].data(), n);
  }
  X_.assign(nm_, 0.0);
  Xs_.assign(nm_, 0.0);
  for (std::size_t k = 0; k < nm_; ++k) {
    X_[k] = a.open ? Y[0][k] + Y[1][k] : 2.0 * Y[0][k];
    Xs_[k] = a.open ? Y[0][k] - Y[1][k] : 0.0;
  }
}

void qm_fold_state::fock(double* F, double* f) const {
  if (a_.ns < 1) return;
  for (std::size_t k = 0; k < np_; ++k) {
    if (a_.open) {
      // Mean and half difference make F + f the alpha and F - f the beta matrix. For a closed
      // shell f is not touched, here or in back_coupling().
      F[k] += 0.5 * (Fx_[0][k] + Fx_[1][k]);
      f[k] += 0.5 * (Fx_[0][k] - Fx_[1][k]);
    } else {
      F[k] += Fx_[0][k];
    }
  }
  back_coupling(F, f, X_.data(), Xs_.data());
}

void qm_fold_state::mixed_coupling(double* V, double* G, const double* P, const double* S) const {
  qm_fock_coulomb_mixed(V, P, a_.cross, a_.pattern, a_.natoms);
  if (a_.exchange) {
    qm_fock_exchange_mixed(V, P, a_.cross, a_.pattern, a_.natoms, a_.kappa);
    if (a_.open) qm_fock_exchange_mixed(G, S, a_.cross, a_.pattern, a_.natoms, a_.kappa);
  }
}

void qm_fold_state::back_coupling(double* F, double* f, const double* X, const double* Xs) const {
  qm_fock_coulomb_from_cross(F, X, a_.cross, a_.pattern, a_.natoms);
  if (a_.exchange) {
    qm_fock_exchange_from_cross(F, X, a_.cross, a_.pattern, a_.natoms, a_.kappa);
    if (a_.open) qm_fock_exchange_from_cross(f, Xs, a_.cross, a_.pattern, a_.natoms, a_.kappa);
  }
}

void qm_fold_state::linear(double* dF, double* df, double* dX, double* dXs, const double* dh, const double* dm,
                           const double* dV, const double* dG) const {
  // dF and df are added to, dX and dXs are overwritten. A null dh holds the density fixed, dm and
  // dG count when open and given, and dV is required.
  const int n = a_.n, ns = a_.ns;
  Vec dFx[2], dY[2], dDs(np_), dVs(nm_), dW(nm_);
  for (int sp = 0; sp < spins_; ++sp) {
    const double sg = sp == 0 ? 1.0 : -1.0;
    for (std::size_t k = 0; k < np_; ++k)
      dDs[k] = dh ? 0.5 * (dh[k] + (a_.open && dm ? sg * dm[k] : 0.0)) : 0.0;
    for (std::size_t k = 0; k < nm_; ++k) dVs[k] = dV[k] + (a_.open && dG ? sg * dG[k] : 0.0);
    dFx[sp].assign(np_, 0.0);
    dY[sp].assign(nm_, 0.0);
    if (a_.normalised) {
      // T and Z of the ground state stand for U and V of the linear form.
      qm_normalised_denominator_terms_linear(dFx[sp].data(), dY[sp].data(), T_[sp].data(), Z_[sp].data(),
                                             D_[sp].data(), dDs.data(), a_.f0, V_[sp].data(), dVs.data(), a_.shells,
                                             a_.levels, n, ns);
    } else {
      // The levels and the shift are constants, so the change of V/Delta is dV/Delta: dV = 0.02
      // with levels 0.1 and -0.3 and f0 = 0.1 gives 0.02 / 0.5 = 0.04.
      for (int i = 0; i < n; ++i)
        for (int x = 0; x < ns; ++x) {
          const std::size_t k = static_cast<std::size_t>(i) * ns + x;
          dW[k] = dVs[k] / (a_.levels[n + x] - a_.levels[i] + a_.f0);
        }
      qm_denominator_terms_linear(dFx[sp].data(), dY[sp].data(), dW.data(), dDs.data(), D_[sp].data(), dVs.data(),
                                  a_.f0, V_[sp].data(), a_.levels, n, ns);
    }
  }
  for (std::size_t k = 0; k < np_; ++k) {
    if (a_.open) {
      dF[k] += 0.5 * (dFx[0][k] + dFx[1][k]);
      df[k] += 0.5 * (dFx[0][k] - dFx[1][k]);
    } else {
      dF[k] += dFx[0][k];
    }
  }
  for (std::size_t k = 0; k < nm_; ++k) {
    dX[k] = a_.open ? dY[0][k] + dY[1][k] : 2.0 * dY[0][k];
    dXs[k] = a_.open ? dY[0][k] - dY[1][k] : 0.0;
  }
  back_coupling(dF, df, dX, dXs);
}

void qm_fold_state::response_fock(double* dF, double* df, const double* dh, const double* dm) const {
  if (a_.ns < 1) return;
  Vec dV(nm_, 0.0), dG(nm_, 0.0), dX(nm_), dXs(nm_);
  // The changes start from zero and take dh as it is, because the core block and the reference
  // occupations are constant under a density change. dX and dXs serve the back coupling and are
  // then dropped.
  mixed_coupling(dV.data(), dG.data(), dh, dm);
  linear(dF, df, dX.data(), dXs.data(), dh, dm, dV.data(), dG.data());
}

void qm_fold_state::coupling_response(double* dF, double* df, double* dX, double* dXs, const double* dV,
                                      const double* dG) const {
  if (a_.ns < 1) return;
  linear(dF, df, dX, dXs, nullptr, nullptr, dV, dG);
}

void qm_fold_second_derivs(const qm_fold_second_args& s) {
  const qm_fold_state& fold = *s.fold;
  const qm_fold_args& a = fold.args();
  if (a.ns < 1) return;
  const int N = a.natoms, n = a.n;
  // The field components come last: two atoms give P = 9 with the field at f0 = 6; without nuclear
  // terms P = 3 and f0 = 0.
  const int P = s.nuclear ? 3 * N + 3 : 3, f0 = P - 3;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nm = static_cast<std::size_t>(n) * a.ns;
  const bool open = a.open != 0;
  // The couplings' change per perturbation at fixed density: the mixed core
  // block and the cross tensor move with the atoms (which also moves the
  // back coupling of X), the field adds the mixed dipole block.
  Vec dV(static_cast<std::size_t>(P) * nm, 0.0), dG(static_cast<std::size_t>(P) * nm, 0.0);
  const qm_1e_geometry geo{s.pos, s.z, s.q, N};
  if (s.nuclear) {
    qm_mixed_one_electron_deriv_matrices(dV.data(), geo, static_cast<std::int64_t>(nm), 1);
    Vec dD(a.h, a.h + np);
    for (int i = 0; i < n; ++i) dD[qm_folding_response_pk(i, i)] -= a.reference[i];
    qm_fock_deriv_cross_args c;
    c.first.F = s.Fx;
    c.first.G = open ? s.Gx : nullptr;
    c.first.P = dD.data();
    c.first.Q = open ? a.m : nullptr;
    c.first.pos = s.pos;
    c.first.z = s.z;
    c.first.q = s.q;
    c.first.a = a.exchange ? a.kappa : 0.0;
    c.first.stride = static_cast<std::int64_t>(np);
    c.first.natoms = N;
    c.Fx = dV.data();
    c.Gx = open ? dG.data() : nullptr;
    c.Px = fold.X().data();
    c.Qx = open ? fold.Xs().data() : nullptr;
    qm_fock_deriv_2e_cross(c);
  }
  // The field blocks fill the slots behind the nuclear ones. Their part of dG stays zero, as the
  // field enters through the mixed core block and not through the exchange coupling.
  for (int k = 0; k < 3; ++k)
    std::copy(a.dipole_mixed + k * nm, a.dipole_mixed + (k + 1) * nm, dV.begin() + static_cast<std::ptrdiff_t>((f0 + k) * nm));
  Vec dX(static_cast<std::size_t>(P) * nm), dXs(static_cast<std::size_t>(P) * nm), spin(np);
  for (int p = 0; p < P; ++p) {
    // Without Gx the spin part goes to a scratch array; for a closed shell nothing is written to
    // it.
    double* df = s.Gx ? s.Gx + static_cast<std::size_t>(p) * np : spin.data();
    fold.coupling_response(s.Fx + static_cast<std::size_t>(p) * np, df, dX.data() + p * nm, dXs.data() + p * nm,
                           dV.data() + p * nm, open ? dG.data() + p * nm : nullptr);
  }
  // Second derivative through the couplings (the energy is quadratic in
  // them at fixed density), symmetrised.
  for (int p = 0; p < P; ++p)
    for (int r = 0; r <= p; ++r) {
      // Both orders are summed, so a diagonal element gets 2 dX_p . dV_p and the factor 2 of the
      // energy derivative needs no multiplication of its own.
      double t = qm_folding_response_dot(dX.data() + p * nm, dV.data() + r * nm, nm) +
                 qm_folding_response_dot(dX.data() + r * nm, dV.data() + p * nm, nm);
      if (open)
        t += qm_folding_response_dot(dXs.data() + p * nm, dG.data() + r * nm, nm) +
             qm_folding_response_dot(dXs.data() + r * nm, dG.data() + p * nm, nm);
      s.E[qm_folding_response_pk(p, r)] += t;
    }
  // The field enters the core block linearly and leaves the cross tensor alone, so a field-only
  // call has no further second derivative.
  if (!s.nuclear) return;
  // The second derivatives of H_ps (the energy holds 2 <X, H_ps>) and of
  // the cross tensor at fixed X and densities.
  qm_one_electron_hessian_mixed(s.E, fold.X().data(), geo, 1);
  qm_hess_2e_second_set(s.E, a.cross_weights, s.pos, s.z, s.q, N, 1);
}

} // namespace talvero
