// Closed-shell doubles-only solvers: CCD with DIIS, its left-hand (Z)
// amplitudes and functional densities; CID; and the linear CCD1.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_doubles_arrays.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/records/diis.hpp"

namespace talvero {

using icc::i64;
using icc::doubles_arrays;

namespace {

// Six trial vectors and their residuals; the slot and the count carry over
// from the amplitude to the Z iterations.
class diis_store {
public:
  // One block of 12 m doubles holds six trial vectors, then their six residuals; the packed
  // triangle written in extrapolate fills 21 of the 36 elements of B. The store keeps only a
  // reference to d, so d must outlive it.
  explicit diis_store(const doubles_arrays& d) : d_(d), w_({12 * d.n.oovv, 36, 6}) {}

  // Stores (X, G) in the next slot and replaces both by the extrapolation.
  void extrapolate(double* X, double* G) {
    const i64 m = d_.n.oovv;
    double *trial = w_[0], *resid = w_[0] + 6 * m, *B = w_[1], *c = w_[2];
    icc::copy(trial + slot_ * m, X, m);
    icc::copy(resid + slot_ * m, G, m);
    // The live pairs occupy slots 0 .. count_-1. Until six are held, the newest sits in slot
    // count_-1; after that a new pair overwrites the oldest and the count stays at 6.
    if (count_ < 6) ++count_;
    // The whole lower triangle is formed anew because the pair just stored changes a row and a
    // column. The element (k, l) with l <= k lies at l + k(k+1)/2, so k=2, l=1 goes to B[4].
    for (int k = 0; k < count_; ++k)
      for (int l = 0; l <= k; ++l) B[l + k * (k + 1) / 2] = d_.p2(resid + l * m, resid + k * m);
    if (diis_coefficients(B, c, count_) < count_) {
      // Linearly dependent residuals (always so for a single amplitude):
      // the history restarts from the newest pair, a plain step.
      if (slot_ != 0) {
        // The newest pair moves to slot 0 because a count of 1 makes only that slot live; the next
        // step then fills slot 1. Slots are m apart, so the copy never overlaps.
        icc::copy(trial, trial + slot_ * m, m);
        icc::copy(resid, resid + slot_ * m, m);
        slot_ = 0;
      }
      count_ = 1;
      // X and G are still the caller's vectors here, so step goes on with an unextrapolated
      // update.
      return;
    }
    // X and G may be cleared because their values were stored above. The coefficients c[k] follow
    // the slot number, not the age of a pair.
    icc::zero(X, m);
    icc::zero(G, m);
    for (int k = 0; k < count_; ++k) {
      icc::axpy(X, trial + k * m, m, c[k]);
      icc::axpy(G, resid + k * m, m, c[k]);
    }
  }
  // One update of the amplitudes X from their residual G: extrapolation,
  // X += G/D2, symmetrisation, next slot.
  void step(double* X, double* G) {
    extrapolate(X, G);
    ick_t2_update_denominators(X, G, d_.Foo, d_.Fvv, d_.o, d_.v, 0.0);
    ick_t2_symmetrize(X, d_.o, d_.v);
    slot_ = slot_ == 5 ? 0 : slot_ + 1;
  }

private:
  const doubles_arrays& d_;
  icc::work_block w_;
  int slot_ = 0, count_ = 0;
};

} // namespace

// Solves the amplitudes T, then the left-hand amplitudes Z at fixed T and E, then builds the
// densities from both. A nonzero flag selects the matrix-product kernels for the linear and the
// quadratic terms. Reaching an iteration limit only marks the call: the routine still stores its
// energy and records, so the caller has to test take_unconverged.
void icc_solve_ccd(const icc_record_set& r, double* energy, int flag) {
  icc::say("\n CCD:\n");
  doubles_arrays d(r, flag);
  diis_store diis(d);
  const i64 m = d.n.oovv;
  const int o = d.o, v = d.v;
  const bool gemm = flag != 0;
  icc::say(" E2=%16.12lf, T2=%16.12lf\n", d.p2(d.K, d.T), d.norm(d.T));
  double E = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 48 && !converged; ++it) {
    icc::copy(d.G, d.K, m);
    d.linear(d.G, d.T);
    d.quadratic(d.G, d.T, d.T, d.K, gemm);
    ick_t2_symmetrize(d.G, o, v);
    // E and g belong to the T that entered this pass. Leaving the loop before the step keeps the
    // energy and the stored amplitudes consistent.
    E = d.p2(d.K, d.T);
    icc::axpy(d.G, d.T, m, -E);
    g = d.norm(d.G);
    icc::say(" E =%16.12lf, T =%16.12lf, G =%16.12lf\n", E, d.norm(d.T), g);
    if (g <= 1e-10) {
      converged = true;
      break;
    }
    diis.step(d.T, d.G);
  }
  if (!converged) icc::not_converged("CCD", 48, g);
  *energy = E;
  icc::write(r.tvvoo, d.T, m);
  // The left-hand amplitudes of the functional <K|T> + <Z|G(T)>.
  icc::copy(d.Z, d.T, m);
  double zeta = 0.0;
  converged = false;
  for (int it = 0; it < 48; ++it) {
    // E = <K|T> itself depends on T, so differentiating -E <Z|T> gives both -E Z and -<Z|T> K. The
    // second part turns the source K into (1 - zeta) K.
    zeta = d.p2(d.Z, d.T);
    icc::zero(d.G, m);
    icc::axpy(d.G, d.K, m, 1.0 - zeta);
    d.linear(d.G, d.Z);
    // The term quadratic in T, differentiated once, leaves one factor T; K and Z take the first
    // two places in turn.
    d.quadratic(d.G, d.K, d.Z, d.T, gemm);
    d.quadratic(d.G, d.Z, d.K, d.T, gemm);
    ick_t2_symmetrize(d.G, o, v);
    icc::axpy(d.G, d.Z, m, -E);
    g = d.norm(d.G);
    icc::say(" Z =%16.12lf, ZT=%16.12lf, G =%16.12lf\n", d.norm(d.Z), zeta, g);
    if (g <= 1e-10) {
      converged = true;
      break;
    }
    diis.step(d.Z, d.G);
  }
  if (!converged) icc::not_converged("CCD (Z)", 48, g);
  d.zero_densities();
  // The derivative of the functional by K: T from <K|T>, Z from the residual's source, and -zeta T
  // from its energy term. With zeta = 0.1 the factor of T is 0.9.
  ick_t2_add_spin_adapted(d.Z, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(d.T, d.Pvvoo, 1.0 - zeta, o, v);
  d.densities(d.Z, d.T);
  icc::zero(d.G, m);
  // G is free by now and serves as scratch. Z in the place of the integrals gives the part of the
  // density that comes from the quadratic term.
  d.quadratic(d.G, d.T, d.T, d.Z, false);
  ick_t2_add_spin_adapted(d.G, d.Pvvoo, 1.0, o, v);
  d.write_densities(r);
}

namespace {

// CID (subtract) and CCD1 (linear): K + L(T), iterated with plain updates.
void linear_doubles(const icc_record_set& r, double* energy, int flag, bool cid) {
  icc::say(cid ? "\n CID:\n" : "\n CCD1:\n");
  doubles_arrays d(r, flag);
  const i64 m = d.n.oovv;
  const int o = d.o, v = d.v;
  const double thr = cid ? 1e-8 : 1e-10;
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", d.p2(d.K, d.T), d.norm(d.T));
  double e = 0.0, g = 0.0, tt = 0.0;
  bool converged = false;
  for (int it = 0; it < 128; ++it) {
    icc::copy(d.G, d.K, m);
    d.linear(d.G, d.T);
    // gt has to be taken while G is still K + L(T), before e T is subtracted.
    const double gt = d.p2(d.G, d.T), kt = d.p2(d.K, d.T);
    tt = d.p2(d.T, d.T);
    // For CID this is the energy quotient with the reference coefficient fixed at 1: gt = -0.10,
    // kt = -0.12 and tt = 0.10 give -0.22 / 1.10 = -0.20. CCD1 has no norm in the denominator.
    e = cid ? (gt + kt) / (1.0 + tt) : gt + kt;
    if (cid) icc::axpy(d.G, d.T, m, -e);
    g = d.norm(d.G);
    icc::say(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", e, icc::root(tt), g);
    if (g <= thr) {
      converged = true;
      break;
    }
    ick_t2_update_denominators(d.T, d.G, d.Foo, d.Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged(cid ? "CID" : "CCD1", 128, g);
  *energy = e;
  d.zero_densities();
  if (cid) {
    // Z is only a work array here. It takes T / (1 + tt), so that the densities carry the same
    // norm as the quotient that gave e.
    icc::copy(d.Z, d.T, m);
    for (i64 k = 0; k < m; ++k) d.Z[k] /= 1.0 + tt;
    ick_t2_add_spin_adapted(d.Z, d.Pvvoo, 2.0, o, v);
    d.densities(d.Z, d.T);
  } else {
    ick_t2_add_spin_adapted(d.T, d.Pvvoo, 2.0, o, v);
    d.densities(d.T, d.T);
  }
  d.write_densities(r);
}

} // namespace

void icc_solve_cid(const icc_record_set& r, double* energy, int flag) {
  linear_doubles(r, energy, flag, true);
}

void icc_solve_ccd1(const icc_record_set& r, double* energy, int flag) {
  linear_doubles(r, energy, flag, false);
}

} // namespace talvero

namespace talvero {

// Makes the functional of icc_solve_ccd stationary with Z held equal to T, so one set of
// amplitudes serves both sides and no separate Z iteration follows.
void icc_solve_sccd(const icc_record_set& r, double* energy) {
  icc::say("\n CCD:\n");
  doubles_arrays d(r, 0);
  diis_store diis(d);
  const i64 m = d.n.oovv;
  const int o = d.o, v = d.v;
  icc::say(" E2=%16.12lf, T2=%16.12lf\n", d.p2(d.K, d.T), d.norm(d.T));
  double e = 0.0, u = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 48; ++it) {
    const double E = d.p2(d.K, d.T);
    icc::copy(d.G, d.K, m);
    d.linear(d.G, d.T);
    d.quadratic(d.G, d.T, d.T, d.K, false);
    icc::axpy(d.G, d.T, m, -E);
    // f = <T|R(T)> must be read before the left-hand terms are added to G. It need not vanish at
    // convergence, because the combined gradient goes to zero and not R(T) alone; hence the energy
    // is E + f.
    const double f = d.p2(d.G, d.T);
    u = d.p2(d.T, d.T);
    // The residual of the left-hand amplitudes at Z = T added: G becomes
    // the gradient of <K|T> + <T|R(T)>, halved.
    icc::axpy(d.G, d.K, m, 1.0 - u);
    d.linear(d.G, d.T);
    d.quadratic(d.G, d.K, d.T, d.T, false);
    d.quadratic(d.G, d.T, d.K, d.T, false);
    icc::axpy(d.G, d.T, m, -E);
    ick_t2_symmetrize(d.G, o, v);
    // The two residuals together hold K with the factor 2 - u; halving brings the step G/D2 back
    // to the scale of a plain amplitude update.
    for (i64 k = 0; k < m; ++k) d.G[k] *= 0.5;
    e = E + f;
    g = d.norm(d.G);
    icc::say(" E =%16.12lf, T =%16.12lf, G =%16.12lf\n", e, icc::root(u), g);
    if (g <= 1e-10) {
      converged = true;
      break;
    }
    diis.step(d.T, d.G);
  }
  if (!converged) icc::not_converged("SCCD", 48, g);
  *energy = e;
  icc::write(r.tvvoo, d.T, m);
  d.zero_densities();
  // The CCD density with Z = T and zeta = u: the two calls add up to (2 - u) T, which is 1.9 T for
  // u = 0.1.
  ick_t2_add_spin_adapted(d.T, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(d.T, d.Pvvoo, 1.0 - u, o, v);
  d.densities(d.T, d.T);
  icc::zero(d.G, m);
  d.quadratic(d.G, d.T, d.T, d.T, false);
  ick_t2_add_spin_adapted(d.G, d.Pvvoo, 1.0, o, v);
  d.write_densities(r);
}

void icc_solve_ccd4s(const icc_record_set& r, double* energy) {
  icc::say("\n CCD:\n");
  doubles_arrays d(r, 0);
  icc::singles_blocks s(r, d.n);
  const i64 m = d.n.oovv;
  const int o = d.o, v = d.v;
  icc::work_block w({d.n.ov, d.n.ov, m});
  double *s1 = w[0], *X1 = w[1], *Y = w[2];
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", d.p2(d.K, d.T), d.norm(d.T));
  double e = 0.0, tau = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 128; ++it) {
    icc::copy(d.G, d.K, m);
    d.linear(d.G, d.T);
    d.quadratic(d.G, d.T, d.T, d.K, false);
    tau = d.p2(d.T, d.T);
    // The quotient of CID with the quadratic term included in G; again it is formed before e T is
    // subtracted.
    e = (d.p2(d.G, d.T) + d.p2(d.K, d.T)) / (1.0 + tau);
    icc::axpy(d.G, d.T, m, -e);
    g = d.norm(d.G);
    icc::say(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", e, icc::root(tau), g);
    if (g <= 1e-7) {
      converged = true;
      break;
    }
    ick_t2_update_denominators(d.T, d.G, d.Foo, d.Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged("CCD4S", 128, g);
  // Fourth-order singles from the converged doubles.
  icc::zero(s1, d.n.ov);
  ick_t1_residual_from_t2(s1, d.T, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  icc::first_order_singles(X1, s1, d.Foo, d.Fvv, o, v);
  // The singles energy stays apart from e, since the Z equations below shift by the doubles energy
  // e alone.
  double e1 = 0.0;
  ick_energy_t1_closed(s1, X1, &e1, o, v);
  icc::say(" E1=%12.8lf\n", e1);
  *energy = e1 + e;
  icc::say(" E =%12.8lf\n", e1 + e);
  // The left-hand amplitudes, with the singles source entering twice.
  icc::copy(Y, d.K, m);
  for (int twice = 0; twice < 2; ++twice)
    ick_t2_residual_from_t1(Y, X1, s.Fvo, s.Rvooo, s.Rvvvo, o, v);
  // The normalised doubles are the starting guess for Z.
  for (i64 k = 0; k < m; ++k) d.Z[k] = d.T[k] / (1.0 + tau);
  double beta = 0.0;
  converged = false;
  for (int it = 0; it < 128; ++it) {
    beta = d.p2(d.Z, d.T);
    icc::copy(d.G, Y, m);
    // Y already contains K once, so subtracting beta K leaves the source (1 - beta) K plus the
    // singles part.
    icc::axpy(d.G, d.K, m, -beta);
    d.linear(d.G, d.Z);
    d.quadratic(d.G, d.K, d.Z, d.T, false);
    d.quadratic(d.G, d.Z, d.K, d.T, false);
    icc::axpy(d.G, d.Z, m, -e);
    g = d.norm(d.G);
    icc::say("                , G =%12.8lf\n", g);
    if (g <= 1e-7) {
      converged = true;
      break;
    }
    ick_t2_update_denominators(d.Z, d.G, d.Foo, d.Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged("CCD4S (Z)", 128, g);
  d.zero_densities();
  ick_t2_add_spin_adapted(d.Z, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(d.T, d.Pvvoo, 1.0, o, v);
  ick_t2_add_spin_adapted(d.T, d.Pvvoo, -beta, o, v);
  d.densities(d.Z, d.T);
  // The singles pair adds to the Doo and Dvv that the doubles have already filled, so it must come
  // after zero_densities.
  ick_densities_from_t1_pair(X1, X1, d.Doo, d.Dvv, nullptr, nullptr, o, v);
  icc::zero(d.G, m);
  d.quadratic(d.G, d.T, d.T, d.Z, false);
  ick_t2_add_spin_adapted(d.G, d.Pvvoo, 1.0, o, v);
  // Two passes match the singles source that entered Y twice. Pvooo and Pvvvo were cleared when s
  // was built; zero_densities does not touch them.
  for (int twice = 0; twice < 2; ++twice)
    ick_t1_contract_spin_adapted(X1, d.T, nullptr, s.Pvooo, s.Pvvvo, o, v);
  // The derivative by the ov Fock block is not formed: Dvo stays zero.
  d.write_densities(r);
  s.write(r, d.n);
}

} // namespace talvero
