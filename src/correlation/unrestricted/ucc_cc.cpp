/*
 * Solves the unrestricted CCSD, CCD and CID equations by iteration over blocks held in memory.
 * Each pass builds a residual that starts from the integrals V, takes the energy from it,
 * subtracts energy times amplitudes, and tests the norm before taking a step through the
 * orbital-energy denominators. A Ritz extrapolation steers some passes and the DIIS subspace the
 * others. The doubles solver can go on to multipliers and densities, which the record-level driver
 * writes out after convergence. Residual kernels add to their target, so the order of clearing,
 * copying and adding matters throughout.
 */
#include "correlation/unrestricted/ucc_cc.hpp"

#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

// Enters the memory estimates as well as the iteration settings of ucc_doubles_method, so the two
// stay in step.
constexpr int kDiisSize = 8;

// Fock blocks and denominators of the blocks, by name.
struct Fock {
  // Views into the blocks passed in; they hold no data of their own.
  const double *ooa, *oob, *voa, *vob, *vva, *vvb;
  explicit Fock(const ucc_blocks& b)
      : ooa(b.f(P::oo, 0)), oob(b.f(P::oo, 1)), voa(b.f(P::vo, 0)), vob(b.f(P::vo, 1)),
        vva(b.f(P::vv, 0)), vvb(b.f(P::vv, 1)) {}
};

// Callers clear x first, so that it ends up as y divided by the denominators and not as a sum with
// older contents.
void update_singles(const ucc_blocks& b, const ucc_sd& x, const ucc_sd& y) {
  const Fock f(b);
  const ucc_dims& d = b.d;
  ucc_t1_update_denominators(x.a, x.b, y.a, y.b, f.ooa, f.oob, 0.0, f.vva, f.vvb, d.oa, d.ob,
                             d.va, d.vb);
}

void update_doubles(const ucc_blocks& b, const ucc_sd& x, const ucc_sd& y) {
  const Fock f(b);
  const ucc_dims& d = b.d;
  ucc_t2_update_denominators(x.aa, x.bb, x.ab, y.aa, y.bb, y.ab, 0.0, f.ooa, f.oob, f.vva, f.vvb,
                             d.oa, d.ob, d.va, d.vb);
}

// Adds to r, so r must already hold the terms that come before it. The CCD multiplier equations
// use it too, with lambda in place of t.
void t2_linear(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& t) {
  const Fock f(b);
  const ucc_dims& d = b.d;
  ucc_t2_residual_t2_linear(r.aa, r.bb, r.ab, t.aa, t.bb, t.ab, f.ooa, f.oob, f.vva, f.vvb,
                            b.r(C::oooo, S::aa), b.r(C::oooo, S::bb), b.r(C::oooo, S::ab),
                            b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vovo, S::ab),
                            b.r(C::vovo, S::ba), b.r(C::vvoo, S::ab), b.r(C::vvvv, S::aa),
                            b.r(C::vvvv, S::bb), b.r(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
}

// r += Q(x, y; z) over doubles sets.
void quadratic_cc(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& x, const ucc_sd& y,
               const ucc_sd& z) {
  // The three arguments are not tied to fixed quantities: the residual passes (t, t, V), the
  // multipliers put V in the first or second place, and the density passes lambda as z.
  const ucc_dims& d = b.d;
  ucc_t2_residual_quadratic(r.aa, r.bb, r.ab, x.aa, x.bb, x.ab, 1.0, y.aa, y.bb, y.ab, z.aa,
                            z.bb, z.ab, d.oa, d.ob, d.va, d.vb);
}

// The right-hand side V: the vo Fock blocks as singles, the vvoo integral
// blocks as doubles (views into the blocks, read only).
ucc_sd rhs_of(const ucc_blocks& b) {
  // The casts are needed because ucc_sd has non-const pointers. The result must not be used as a
  // target, or the integrals would be overwritten for later passes.
  return {const_cast<double*>(b.f(P::vo, 0)), const_cast<double*>(b.f(P::vo, 1)),
          const_cast<double*>(b.r(C::vvoo, S::aa)), const_cast<double*>(b.r(C::vvoo, S::bb)),
          const_cast<double*>(b.r(C::vvoo, S::ab))};
}

// The CCSD residual of the amplitudes t into r (r overwritten), u the work
// doubles.
void ccsd_residual(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& t, const ucc_sd& u,
                   const ucc_sd_sizes& n) {
  const ucc_dims& d = b.d;
  const Fock f(b);
  const ucc_sd v = rhs_of(b);
  // r starts as V and the kernels below add to it. The term -E t is not included; ucc_ccsd_solve
  // subtracts it once the energy is known.
  vec_copy(r.a, v.a, n.a);
  vec_copy(r.b, v.b, n.b);
  vec_copy(r.aa, v.aa, n.aa);
  vec_copy(r.bb, v.bb, n.bb);
  vec_copy(r.ab, v.ab, n.ab);
  // Spin order aa, bb, ab, ba at positions 0 to 3, as in the calls below.
  const double* vooo[4] = {b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                           b.r(C::vooo, S::ba)};
  const double* vvvo[4] = {b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                           b.r(C::vvvo, S::ba)};
  // Terms linear in the amplitudes.
  ucc_t1_residual_t1_linear(r.a, r.b, t.a, t.b, f.ooa, f.oob, f.vva, f.vvb, b.r(C::vovo, S::aa),
                            b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
  ucc_t1_residual_from_t2(r.a, r.b, t.aa, t.bb, t.ab, f.voa, f.vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], d.oa, d.ob, d.va, d.vb);
  ucc_t2_residual_from_t1(r.aa, r.bb, r.ab, t.a, t.b, f.voa, f.vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], d.oa, d.ob, d.va, d.vb);
  t2_linear(b, r, t);
  // The modified doubles u = t2 - (2/3) t1 t1 (antisymmetrised).
  vec_copy(u.aa, t.aa, n.aa);
  vec_copy(u.bb, t.bb, n.bb);
  vec_copy(u.ab, t.ab, n.ab);
  // u must be rebuilt from the current t on every call, before the non-linear kernels read it; t
  // itself stays unchanged.
  ucc_t2_add_t1_outer(u.aa, u.bb, u.ab, t.a, t.b, t.a, -1.0 / 3.0, t.b, d.oa, d.ob, d.va, d.vb);
  // Non-linear terms.
  ucc_t1_residual_nonlinear(r.a, r.b, t.a, t.b, u.aa, u.bb, 1.0, u.ab, v.aa, v.bb, v.ab, d.oa,
                            d.ob, d.va, d.vb);
  ucc_t2_residual_nonlinear(r.aa, r.bb, r.ab, t.a, t.b, u.aa, 1.0, u.bb, u.ab, f.voa, f.vob,
                            vooo[0], vooo[1], vooo[2], vooo[3], vvvo[0], vvvo[1], vvvo[2],
                            vvvo[3], d.oa, d.ob, d.va, d.vb);
  // This term takes the plain doubles t and not u; the products of four singles are added by the
  // quartic kernel that follows.
  quadratic_cc(b, r, t, t, v);
  ucc_t2_residual_t1_quartic(r.aa, r.bb, r.ab, t.a, t.b, t.a, -1.0 / 12.0, t.b, v.aa, v.bb, v.ab,
                             d.oa, d.ob, d.va, d.vb);
}

// Singles are never touched. The flags are independent, and with both false the set is left as it
// is.
void zero_doubles_of(const ucc_sd& x, const ucc_sd_sizes& n, bool same, bool opposite) {
  if (same) {
    vec_fill(x.aa, n.aa, 0.0);
    vec_fill(x.bb, n.bb, 0.0);
  }
  if (opposite) vec_fill(x.ab, n.ab, 0.0);
}

} // namespace

std::int64_t ucc_ccsd_work_doubles(const ucc_dims& d) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  // Blocks and T; then R, the step, U, the subspace and the Ritz history, or
  // the closing checks.
  const i64 iteration = 3 * n.total() + 2 * i64(kDiisSize) * n.total() +
                        so_reference_ritz::work_doubles(n.total());
  // The closing checks run after ucc_ccsd_solve has returned, so the larger of the two needs
  // counts and not their sum.
  return ucc_blocks_doubles(d) + n.total() +
         std::max(iteration, ucc_ccsd_checks_work_doubles(d)) + 64;
}

std::int64_t ucc_doubles_work_doubles(const ucc_dims& d) {
  ucc_sd_sizes n = ucc_sd_sizes_of(d);
  n.a = n.b = 0;
  // Blocks and the 17 density accumulators; T, R, the step, Lambda; the
  // subspace and the Ritz history.
  const i64 dens = ucc_blocks_doubles(d);
  // The 17 accumulators match a subset of the 30 blocks in size, so the full block size is an
  // upper bound for them.
  return ucc_blocks_doubles(d) + dens + 4 * n.total() + 2 * i64(kDiisSize) * n.total() +
         so_reference_ritz::work_doubles(n.total()) + 64;
}

// t_data must have room for n.total() doubles and is overwritten; its old contents are not a
// starting guess. If the cycles run out, the solution comes back unconverged and the caller
// decides what to do.
ucc_solution ucc_ccsd_solve(const ucc_blocks& b, double* t_data, const ucc_iteration& it) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  MemDoubles work(3 * n.total());
  const ucc_sd t = ucc_sd_at(t_data, n);
  const ucc_sd r = ucc_sd_at(work.data(), n);
  const ucc_sd step = ucc_sd_at(work.data() + n.total(), n);
  const ucc_sd u = ucc_sd_at(work.data() + 2 * n.total(), n);
  const ucc_sd v = rhs_of(b);
  std::optional<ucc_diis> diis;
  // A size of zero or less turns the extrapolation off and leaves plain diagonal steps besides the
  // Ritz steps.
  if (it.diis_size > 0) diis.emplace(n, it.diis_size);
  // The lowest Ritz vector of the kept passes with the reference chooses
  // the root, DIIS converges on it.
  so_reference_ritz ritz(n.total(), false, so_reference_ritz::kStart);

  std::printf("\n CCSD:\n");
  // The start is the first-order amplitudes, V over the denominators, added to a cleared t.
  vec_fill(t_data, n.total(), 0.0);
  update_singles(b, t, v);
  update_doubles(b, t, v);
  std::printf(" E1=%12.8lf, T1=%10.8lf\n", ucc_dot_singles(v, t, n),
              std::sqrt(ucc_dot_singles(t, t, n)));
  std::printf(" E2=%12.8lf, T2=%10.8lf\n", ucc_dot_doubles(v, t, n),
              std::sqrt(ucc_dot_doubles(t, t, n)));
  std::fflush(stdout);

  ucc_solution s;
  for (int cycle = 0; cycle < it.max_cycles; ++cycle) {
    ccsd_residual(b, r, t, u, n);
    const double z1 = ucc_dot_singles(t, t, n), z2 = ucc_dot_doubles(t, t, n);
    const double e1 = ucc_dot_singles(v, t, n), e2 = ucc_dot_doubles(v, t, n);
    const double p = ucc_dot_singles(r, t, n) + ucc_dot_doubles(r, t, n);
    // With V.t = -0.20, r.t = -0.02 and t.t = 0.10 the energy is -0.22 / 1.10 = -0.20. When r
    // equals E t, r.t is E t.t and the formula reduces to E = V.t.
    s.energy = (e1 + e2 + p) / (1.0 + z1 + z2);
    // Starts at the alpha singles and runs over the full length, which covers all five parts
    // because a set is contiguous.
    vec_axpy(r.a, t.a, n.total(), -s.energy);
    const double g1 = ucc_dot_singles(r, r, n), g2 = ucc_dot_doubles(r, r, n);
    std::printf(" E =%12.8lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", s.energy,
                std::sqrt(z1), std::sqrt(z2), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    s.cycles = cycle + 1;
    s.g = std::sqrt(g1 + g2);
    // Tested before the step, so on success t is the set that the reported energy and norm belong
    // to.
    if (s.g <= it.threshold) {
      s.converged = true;
      break;
    }
    const bool ritz_step = ritz.takes_step(s.g);
    // The weights repeat those of the inner products: 0.25 for same-spin doubles, 1 for the rest.
    // r here already has E t subtracted.
    if (ritz_step)
      ritz.extrapolate(s.energy, {{t.a, r.a, v.a, n.a, 1.0},
                                  {t.b, r.b, v.b, n.b, 1.0},
                                  {t.aa, r.aa, v.aa, n.aa, 0.25},
                                  {t.bb, r.bb, v.bb, n.bb, 0.25},
                                  {t.ab, r.ab, v.ab, n.ab, 1.0}});
    // The diagonal step, then (after the Ritz steps) the subspace
    // extrapolation of its result.
    vec_fill(step.a, n.total(), 0.0);
    // The step is built in its own array because the subspace needs it apart from the amplitudes.
    update_singles(b, step, r);
    update_doubles(b, step, r);
    vec_axpy(t.a, step.a, n.total(), 1.0);
    // Passes with a Ritz step are not stored, so the subspace holds amplitudes reached by plain or
    // DIIS-extrapolated passes.
    if (diis && !ritz_step) diis->extrapolate(t.a, step.a);
  }
  return s;
}

double ucc_ccsd(const ucc_dims& d) {
  const ucc_loaded_blocks blocks(d);
  MemDoubles t(ucc_sd_sizes_of(d).total());
  const ucc_iteration it{};
  const ucc_solution s = ucc_ccsd_solve(blocks.blocks(), t.data(), it);
  // Ends the run here, so the closing checks see converged amplitudes.
  if (!s.converged) ucc_stop_not_converged("CCSD", s.cycles, s.g, it.threshold);
  ucc_ccsd_closing_checks(blocks.blocks(), t.data());
  return s.energy;
}

// Iterates the amplitudes and, for the variant over all pairs, goes on to multipliers (CCD) and
// densities. The variants restricted to one kind of pair return their energy without densities.
// dens and t_out may both be null; t_out receives the doubles and no singles.
ucc_solution ucc_doubles_solve(const ucc_blocks& b, ucc_doubles_kind kind,
                               ucc_doubles_pairs pairs, const ucc_iteration& it,
                               const ucc_doubles_densities* dens, double* t_out) {
  const ucc_dims& d = b.d;
  ucc_sd_sizes n = ucc_sd_sizes_of(d);
  // Without singles, t.aa is the start of the whole array, so calls on t.aa, r.aa, step.aa or
  // lam.aa with length len cover all three doubles parts.
  n.a = n.b = 0;
  const i64 len = n.total();
  MemDoubles work(4 * len);
  const ucc_sd t = ucc_sd_at(work.data(), n);
  const ucc_sd r = ucc_sd_at(work.data() + len, n);
  const ucc_sd step = ucc_sd_at(work.data() + 2 * len, n);
  const ucc_sd lam = ucc_sd_at(work.data() + 3 * len, n);
  ucc_sd v = rhs_of(b);
  // v points to integral blocks that are separate views, so it is copied part by part below,
  // unlike the contiguous sets.
  v.a = v.b = nullptr;
  const bool ccd = kind == ucc_doubles_kind::ccd;
  const bool all = pairs == ucc_doubles_pairs::all;
  const bool only_same = pairs == ucc_doubles_pairs::same;
  const bool only_opposite = pairs == ucc_doubles_pairs::opposite;
  const Fock f(b);

  std::printf(ccd ? "\n CCD:\n" : "\n CID:\n");
  vec_fill(t.aa, len, 0.0);
  update_doubles(b, t, v);
  // Second-order energies by spin, taken while t still has every pair. The restricted variants add
  // those of the dropped pairs to their final energy.
  double e2aa = 0.25 * vec_dot(v.aa, t.aa, n.aa), e2bb = 0.25 * vec_dot(v.bb, t.bb, n.bb);
  double e2ab = vec_dot(v.ab, t.ab, n.ab);
  if (all) {
    std::printf(" E2=%12.8lf, T2=%12.8lf\n", ucc_dot_doubles(v, t, n),
                std::sqrt(ucc_dot_doubles(t, t, n)));
  } else {
    std::printf(" E2aa=%12.8lf, T2aa=%12.8lf\n", e2aa, std::sqrt(0.25 * vec_dot(t.aa, t.aa, n.aa)));
    std::printf(" E2bb=%12.8lf, T2bb=%12.8lf\n", e2bb, std::sqrt(0.25 * vec_dot(t.bb, t.bb, n.bb)));
    std::printf(" E2ab=%12.8lf, T2ab=%12.8lf\n", e2ab, std::sqrt(vec_dot(t.ab, t.ab, n.ab)));
  }
  std::fflush(stdout);
  // The pairs that carry no amplitudes.
  const bool drop_same = only_opposite, drop_opposite = only_same;
  // Done after the second-order values are printed, because those cover all pairs.
  zero_doubles_of(t, n, drop_same, drop_opposite);

  const char* label = all ? " E =%12.8lf, T =%12.8lf, G =%12.8lf\n"
                      : only_same ? " Ess =%12.8lf, T =%12.8lf, G =%12.8lf\n"
                      : ccd       ? " Eab =%12.8lf, T =%12.8lf, G =%12.8lf\n"
                                  : " Eab =%12.8lf, Tab =%12.8lf, Gab =%12.8lf\n";
  ucc_solution s;
  double norm = 0.0;
  {
    // The inner scope releases this subspace and the Ritz history before the multiplier iteration
    // allocates a subspace of its own.
    std::optional<ucc_diis> diis;
    if (it.diis_size > 0) diis.emplace(n, it.diis_size);
    // The lowest Ritz vector of the kept passes with the reference chooses
    // the root, DIIS converges on it.
    so_reference_ritz ritz(len, !ccd,
                            ccd ? so_reference_ritz::kStart : so_reference_ritz::kFirstPass);
    for (int cycle = 0; cycle < it.max_cycles; ++cycle) {
      vec_copy(r.aa, v.aa, n.aa);
      vec_copy(r.bb, v.bb, n.bb);
      vec_copy(r.ab, v.ab, n.ab);
      if (!ccd && !all) {
        ucc_t2ab_residual_t2ab_linear(r.ab, t.ab, f.ooa, f.oob, f.vva, f.vvb, b.r(C::oooo, S::ab),
                                      b.r(C::vovo, S::aa), b.r(C::vovo, S::bb),
                                      b.r(C::vovo, S::ab), b.r(C::vovo, S::ba),
                                      b.r(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
      } else {
        t2_linear(b, r, t);
      }
      // Without this term the equations are linear and the energy below is the expectation value
      // of the CI vector 1 + T; with it they become the coupled-cluster doubles equations.
      if (ccd) quadratic_cc(b, r, t, t, v);
      // V fills the dropped pairs of r again on each pass. Clearing them keeps their step, and so
      // their amplitudes, at zero and keeps them out of the norm.
      zero_doubles_of(r, n, drop_same, drop_opposite);
      // norm outlives the loop: it scales the first multipliers and normalises the CI vector
      // later, so it must belong to the converged t.
      norm = ucc_dot_doubles(t, t, n);
      s.energy = (ucc_dot_doubles(v, t, n) + ucc_dot_doubles(r, t, n)) / (norm + 1.0);
      vec_axpy(r.aa, t.aa, len, -s.energy);
      s.g = std::sqrt(ucc_dot_doubles(r, r, n));
      std::printf(label, s.energy, std::sqrt(norm), s.g);
      std::fflush(stdout);
      s.cycles = cycle + 1;
      if (s.g <= it.threshold) {
        s.converged = true;
        break;
      }
      // Dropped pairs are left out of the lists below, so the Ritz problem covers just the parts
      // that can change.
      const bool ritz_step = ritz.takes_step(s.g);
      // Over the pairs that carry amplitudes.
      if (ritz_step && drop_same)
        ritz.extrapolate(s.energy, {{t.ab, r.ab, v.ab, n.ab, 1.0}});
      else if (ritz_step && drop_opposite)
        ritz.extrapolate(s.energy, {{t.aa, r.aa, v.aa, n.aa, 0.25},
                                    {t.bb, r.bb, v.bb, n.bb, 0.25}});
      else if (ritz_step)
        ritz.extrapolate(s.energy, {{t.aa, r.aa, v.aa, n.aa, 0.25},
                                    {t.bb, r.bb, v.bb, n.bb, 0.25},
                                    {t.ab, r.ab, v.ab, n.ab, 1.0}});
      vec_fill(step.aa, len, 0.0);
      update_doubles(b, step, r);
      vec_axpy(t.aa, step.aa, len, 1.0);
      if (diis && !ritz_step) diis->extrapolate(t.aa, step.aa);
    }
  }
  // An unconverged result leaves t_out and the density arrays untouched.
  if (!s.converged) return s;
  // Copied before the CI branch rescales t, so the caller gets the amplitudes relative to a
  // reference coefficient of 1.
  if (t_out) vec_copy(t_out, t.aa, len);
  if (!all) {
    // Same-spin pairs iterated to -0.05 with a second-order mixed part of -0.12 give -0.17.
    s.energy += only_same ? e2ab : e2aa + e2bb;
    std::printf(only_same ? " E2ab+Ess=%12.8lf\n" : " Eab+E2aa+E2bb=%12.8lf\n", s.energy);
    std::fflush(stdout);
    return s; // no densities of these methods
  }

  const double E = s.energy;
  double X = 0.0;
  if (ccd) {
    // Multipliers: the stationarity conditions of the energy functional
    // <V,T> + <L, V + H T + Q(T,T;V) - <V,T> T> with respect to T.
    vec_copy(lam.aa, t.aa, len);
    // A starting guess: a norm of 0.25 gives lambda = 0.8 t.
    vec_scale(lam.aa, len, 1.0 / (1.0 + norm));
    std::optional<ucc_diis> diis;
    if (it.diis_size > 0) diis.emplace(n, it.diis_size);
    bool converged = false;
    double g = 0.0;
    int cycle = 0;
    for (; cycle < it.max_cycles; ++cycle) {
      // Depends on lambda and is therefore recomputed on each pass; the last value also enters the
      // density.
      X = ucc_dot_doubles(lam, t, n);
      vec_copy(r.aa, v.aa, n.aa);
      vec_copy(r.bb, v.bb, n.bb);
      vec_copy(r.ab, v.ab, n.ab);
      // Differentiating -<V,T><L,T> with respect to T gives -X V and -<V,T> L. The first joins V
      // as the factor 1 - X, the second is the -E lambda term below, as E equals <V,T> at
      // convergence.
      vec_scale(r.aa, len, 1.0 - X);
      t2_linear(b, r, lam);
      // Q(T,T;V) depends on T in two places, so its derivative has two terms, one for each place.
      quadratic_cc(b, r, v, lam, t);
      quadratic_cc(b, r, lam, v, t);
      vec_axpy(r.aa, lam.aa, len, -E);
      g = std::sqrt(ucc_dot_doubles(r, r, n));
      std::printf(" G =%12.8lf\n", g);
      std::fflush(stdout);
      if (g <= it.threshold) {
        converged = true;
        break;
      }
      vec_fill(step.aa, len, 0.0);
      update_doubles(b, step, r);
      vec_axpy(lam.aa, step.aa, len, 1.0);
      if (diis) diis->extrapolate(lam.aa, step.aa);
    }
    // The cycle count and norm now describe the multiplier iteration, so the caller's message
    // reports that one.
    if (!converged) {
      s.converged = false;
      s.cycles = cycle;
      s.g = g;
      return s;
    }
  }
  if (!dens) return s;

  double* Pvvoo[3] = {dens->P[int(C::vvoo)][int(S::aa)], dens->P[int(C::vvoo)][int(S::bb)],
                      dens->P[int(C::vvoo)][int(S::ab)]};
  const i64 nv[3] = {n.aa, n.bb, n.ab};
  const double* src_t[3] = {t.aa, t.bb, t.ab};
  const ucc_sd* first = &t;
  if (ccd) {
    const double* src_l[3] = {lam.aa, lam.bb, lam.ab};
    for (int k = 0; k < 3; ++k) {
      // lambda and t enter with equal weight apart from the factor 1 - X: with X = 0.2 the
      // amplitudes are added with 0.25 * 0.8 = 0.2.
      vec_axpy(Pvvoo[k], src_l[k], nv[k], 0.25);
      vec_axpy(Pvvoo[k], src_t[k], nv[k], 0.25 * (1.0 - X));
    }
    first = &lam;
  } else {
    // The normalised CI vector: reference coefficient c0, doubles c0 T.
    const double c0 = 1.0 / std::sqrt(norm + 1.0);
    // t is scaled in place, and src_t points to the same storage. The next line thus adds 0.5 * c0
    // * c0 T, and the kernel below gets the normalised vector in both of its amplitude arguments.
    vec_scale(t.aa, len, c0);
    for (int k = 0; k < 3; ++k) vec_axpy(Pvvoo[k], src_t[k], nv[k], 0.5 * c0);
  }
  auto* PP = dens->P;
  // first is lambda for CCD and the normalised t for CID, so one kernel forms the products of both
  // methods.
  ucc_densities_from_t2(first->aa, first->bb, first->ab, t.aa, t.bb, t.ab, dens->Doo[0],
                        dens->Doo[1], dens->Dvv[0], dens->Dvv[1], PP[int(C::oooo)][int(S::aa)],
                        PP[int(C::oooo)][int(S::bb)], PP[int(C::oooo)][int(S::ab)],
                        PP[int(C::vovo)][int(S::aa)], PP[int(C::vovo)][int(S::bb)],
                        PP[int(C::vovo)][int(S::ab)], PP[int(C::vovo)][int(S::ba)], Pvvoo[2],
                        PP[int(C::vvvv)][int(S::aa)], PP[int(C::vvvv)][int(S::bb)],
                        PP[int(C::vvvv)][int(S::ab)], d.oa, d.ob, d.va, d.vb);
  if (ccd) {
    // r is free by now and serves as scratch; it is cleared because quadratic_cc adds to it.
    vec_fill(r.aa, len, 0.0);
    quadratic_cc(b, r, t, t, lam);
    const double* src_r[3] = {r.aa, r.bb, r.ab};
    for (int k = 0; k < 3; ++k) vec_axpy(Pvvoo[k], src_r[k], nv[k], 0.25);
  }
  return s;
}

// Loads the blocks, runs the solver and stores the densities as records. The restricted variants
// return without filling the accumulators, so for them the records are written as zeros.
double ucc_doubles_method(const ucc_dims& d, ucc_doubles_kind kind, ucc_doubles_pairs pairs) {
  const ucc_record_set& rs = ucc_records();
  const ucc_loaded_blocks blocks(d);
  // The 17 accumulators, one per Fock or integral block the method reads.
  struct Block {
    record_name<double> name;
    i64 n;
  };
  const Block oo[2] = {{rs.D[int(P::oo)][0], ucc_pair_elements(d, P::oo, 0)},
                       {rs.D[int(P::oo)][1], ucc_pair_elements(d, P::oo, 1)}};
  const Block vv[2] = {{rs.D[int(P::vv)][0], ucc_pair_elements(d, P::vv, 0)},
                       {rs.D[int(P::vv)][1], ucc_pair_elements(d, P::vv, 1)}};
  struct Two {
    C c;
    S s;
  };
  constexpr Two two[] = {{C::oooo, S::aa}, {C::oooo, S::bb}, {C::oooo, S::ab}, {C::vvoo, S::aa},
                         {C::vvoo, S::bb}, {C::vvoo, S::ab}, {C::vovo, S::aa}, {C::vovo, S::bb},
                         {C::vovo, S::ab}, {C::vovo, S::ba}, {C::vvvv, S::aa}, {C::vvvv, S::bb},
                         {C::vvvv, S::ab}};
  // The sum must cover the same blocks as the three pointer loops below, which cut the array
  // without a bounds check.
  i64 total = 0;
  for (const Block& k : oo) total += k.n;
  for (const Block& k : vv) total += k.n;
  for (const Two& k : two) total += ucc_block_elements(d, k.c, k.s);
  MemDoubles acc(total);
  // The density kernels add to their targets, so the accumulators have to start at zero.
  vec_fill(acc.data(), total, 0.0);
  ucc_doubles_densities dens;
  double* p = acc.data();
  for (int s = 0; s < 2; ++s) {
    dens.Doo[s] = p;
    p += oo[s].n;
  }
  for (int s = 0; s < 2; ++s) {
    dens.Dvv[s] = p;
    p += vv[s].n;
  }
  for (const Two& k : two) {
    dens.P[int(k.c)][int(k.s)] = p;
    p += ucc_block_elements(d, k.c, k.s);
  }
  // At most 32 cycles; CCD is converged to a residual norm of 1e-8, CID to 1e-6.
  const ucc_iteration it{32, kind == ucc_doubles_kind::ccd ? 1e-8 : 1e-6, kDiisSize};
  const ucc_solution s = ucc_doubles_solve(blocks.blocks(), kind, pairs, it, &dens, nullptr);
  const char* method = kind == ucc_doubles_kind::ccd
                           ? (pairs == ucc_doubles_pairs::all    ? "CCD"
                              : pairs == ucc_doubles_pairs::same ? "CCDAA"
                                                                 : "CCDAB")
                           : (pairs == ucc_doubles_pairs::all ? "CID" : "CIDAB");
  // Stops before the first record is written, so no density of an unconverged state is stored.
  if (!s.converged) ucc_stop_not_converged(method, s.cycles, s.g, it.threshold);
  for (int sp = 0; sp < 2; ++sp) rec_write_as(oo[sp].name, dens.Doo[sp], oo[sp].n);
  for (int sp = 0; sp < 2; ++sp) rec_write_as(vv[sp].name, dens.Dvv[sp], vv[sp].n);
  for (const Two& k : two)
    rec_write_as(rs.P[int(k.c)][int(k.s)], dens.P[int(k.c)][int(k.s)],
                 ucc_block_elements(d, k.c, k.s));
  // The energy does not depend on the vo Fock, vooo and vvvo blocks: their
  // density records hold zeros rather than whatever the store held.
  i64 largest = 0;
  // One zero buffer as long as the largest of these blocks serves all of the writes below, each
  // taking the length it needs.
  for (int sp = 0; sp < 2; ++sp) largest = std::max(largest, ucc_pair_elements(d, P::vo, sp));
  for (C c : {C::vooo, C::vvvo})
    for (int sp = 0; sp < kUccSpins; ++sp)
      largest = std::max(largest, ucc_block_elements(d, c, S(sp)));
  MemDoubles zeros(largest);
  vec_fill(zeros.data(), largest, 0.0);
  for (int sp = 0; sp < 2; ++sp)
    rec_write_as(rs.D[int(P::vo)][sp], zeros.data(), ucc_pair_elements(d, P::vo, sp));
  for (C c : {C::vooo, C::vvvo})
    for (int sp = 0; sp < kUccSpins; ++sp)
      rec_write_as(rs.P[int(c)][sp], zeros.data(), ucc_block_elements(d, c, S(sp)));
  return s.energy;
}

} // namespace talvero
