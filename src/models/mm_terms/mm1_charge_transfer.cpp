// Charge-coupled bond transfer of theory MM_1.
#include "models/mm_terms/mm1_charge_transfer.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

// Moves charge between paired atoms and returns the new charges, their coordinate derivatives and
// the back-transfer of a potential phi. mm_charge_transfer_mm1 takes the amount from the two input
// charges, while mm_ql_term_mm1 takes it from the environment moment of the owning atom. Both run
// over the bonded partners and then the near ones, and what one atom gains the other loses. With
// phi given, gradient and Hessian hold the explicit geometry part of the sum of phi times charge;
// the dependence on the inputs q or A leaves through phiout and Hq, or GA and X.
constexpr int kFaR0Mm1ChargeTransfer = 5;                                               // fa: r0
constexpr int kQbAMm1ChargeTransfer = 14, kQbOMm1ChargeTransfer = 15, kQbHi = 16, kQbHj = 17, kQbG = 18; // qb
constexpr int kQbKMm1ChargeTransfer = 0;                                                // qb ints: k
constexpr int kQlW = 3, kQlA = 4, kQlO = 5, kQlK = 0;                  // ql: w, a, o; ints k
constexpr int kTbAMm1ChargeTransfer = 3, kTbOMm1ChargeTransfer = 4, kTbKMm1ChargeTransfer = 0;                            // tb: a, o; ints k
// Ranks 1 to 3 have 3 + 5 + 7 = 15 components, which sizes the stack buffers below.
constexpr int kMaxComponentsMm1ChargeTransfer = 15;                                     // ranks 1..3

// The pair's radial form k with prefactor 1: 0 constant 1, 1 peaked, 2
// saturated, any other exp-saturated.
void transfer_form(double *f, int k, const double *xA, const double *xB, int order, double a,
                   double o, double rc) {
  // f holds the value, three first derivatives by the position of A and six second derivatives; a
  // constant form has zeros in the last nine.
  if (k == 0) {
    for (int c = 0; c < 10; ++c)
      f[c] = 0.0;
    f[0] = 1.0;
  } else {
    mm_radial_form(f, k, xA, xB, order, 1.0, a, o, rc);
  }
}

} // namespace

void mm_charge_transfer_mm1(const mm_charge_transfer_io &io, const mm_term_lists &s) {
  const int n = s.n;
  if (n < 1 || !io.q)
    return;
  mmdata_rec *r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), qb = *mm_param_kind(r, MM_QB);
  const int order = io.hessian ? 2 : (io.dqout || io.gradient || io.Hq) ? 1 : 0;
  const std::size_t N = static_cast<std::size_t>(n), rows = 3 * N;
  // Called after the qb entry is found, so a type without an fa entry aborts just when one of its
  // pairs takes part.
  auto r0_of = [&](int atom) {
    const mm_entry e = mm_slot_entry(fa, s.type[atom]);
    if (!e) {
      std::printf(" mm: atom %d (type %.32s) has no fa entry\n", atom + 1,
                  mm_type_label(r, s.type[atom]));
      run_abort();
    }
    return e.v[kFaR0Mm1ChargeTransfer];
  };
  double f[10] = {};
  for (int i = 0; i < n; ++i) {
    const int ti = s.type[i];
    auto pair = [&](int j, int g) {
      // A pair listed from both of its atoms is counted once, from the higher index.
      if (j >= i)
        return;
      const int tj = s.type[j];
      const mm_entry e = mm_slot_entry(qb, mm_pair_bond_class(r, ti, tj, g));
      if (!e)
        return;
      // The partner takes the first side when (ref1 < ref0) == (t_i < t_j).
      const bool jfirst = (e.refs[2] < e.refs[0]) == (ti < tj);
      const int A = jfirst ? j : i, B = jfirst ? i : j;
      const double hi = e.v[kQbHi], hj = e.v[kQbHj];
      const double rc = 0.5 * (r0_of(i) + r0_of(j));
      transfer_form(f, e.i[kQbKMm1ChargeTransfer], s.coords + 3 * A, s.coords + 3 * B, order, e.v[kQbAMm1ChargeTransfer], e.v[kQbOMm1ChargeTransfer],
                    rc);
      // Amount moved to A per unit of the radial form. With g = 0.1, hi = hj = 0.05, q[A] = 0.4
      // and q[B] = -0.4 it is 0.1 - 0.02 - 0.02 = 0.06, and f[0] = 0.5 moves 0.03 from B to A.
      const double V = e.v[kQbG] - hi * io.q[A] + hj * io.q[B];
      if (io.qout) {
        io.qout[A] += f[0] * V;
        io.qout[B] -= f[0] * V;
      }
      if (io.dqout) {
        // Explicit part, at fixed input charges. The form depends on the difference of the
        // positions, so B's coordinates take the opposite sign, and B's charge flips it again.
        for (int a = 0; a < 3; ++a) {
          const double d = V * f[1 + a];
          io.dqout[A + N * (3 * A + a)] += d;
          io.dqout[A + N * (3 * B + a)] -= d;
          io.dqout[B + N * (3 * A + a)] -= d;
          io.dqout[B + N * (3 * B + a)] += d;
        }
        // Chain rule through the input charges, which can depend on any coordinate.
        if (io.dq)
          for (std::size_t x = 0; x < rows; ++x) {
            const double d = f[0] * (-hi * io.dq[A + N * x] + hj * io.dq[B + N * x]);
            io.dqout[A + N * x] += d;
            io.dqout[B + N * x] -= d;
          }
      }
      if (!io.phi)
        return;
      // The pair adds D f[0] V to the sum of phi times charge. Its derivatives by q[A] and q[B] go
      // to phiout, and the coordinate derivatives of those to Hq.
      const double D = io.phi[A] - io.phi[B];
      if (io.phiout) {
        io.phiout[A] -= hi * f[0] * D;
        io.phiout[B] += hj * f[0] * D;
      }
      if (io.Hq)
        for (int a = 0; a < 3; ++a) {
          const double dA = -hi * D * f[1 + a], dB = hj * D * f[1 + a];
          io.Hq[A + N * (3 * A + a)] += dA;
          io.Hq[A + N * (3 * B + a)] -= dA;
          io.Hq[B + N * (3 * A + a)] += dB;
          io.Hq[B + N * (3 * B + a)] -= dB;
        }
      if (io.gradient)
        mm_pair_grad_add(io.gradient, f + 1, A, B, D * V);
      if (io.hessian) {
        mm_hess_add_sym_block(io.hessian, f + 4, A, A, D * V);
        mm_hess_add_sym_block(io.hessian, f + 4, B, B, D * V);
        mm_hess_add_sym_block(io.hessian, f + 4, A, B, -(D * V));
      }
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      pair(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k)
      pair(s.near_partner[k], 0);
  }
}

void mm_ql_term_mm1(const mm_ql_term_io &io, const mm_term_lists &s) {
  const int n = s.n;
  if (n < 1 || !io.Lt)
    return;
  mmdata_rec *r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), ql = *mm_param_kind(r, MM_QL),
                     tb = *mm_param_kind(r, MM_TB);
  const int order = io.hessian ? 2 : (io.gradient || io.dq || io.X) ? 1 : 0;
  const bool derivative = io.phi && (io.gradient || io.hessian || io.GA || io.X);
  const std::size_t N = static_cast<std::size_t>(n), rows = 3 * N;
  // Row length of dA and X. Atoms without a rank take no components, as in the running offset qa.
  std::size_t Qt = 0;
  for (int i = 0; i < n; ++i) {
    if (io.Lt[i] > 3) {
      std::printf(" mm: atom %d: environment moment rank %d is above 3\n", i + 1, io.Lt[i]);
      run_abort();
    }
    if (io.Lt[i] > 0)
      Qt += (io.Lt[i] + 1) * (io.Lt[i] + 1) - 1;
  }
  auto r0_of = [&](int atom) {
    const mm_entry e = mm_slot_entry(fa, s.type[atom]);
    if (!e) {
      std::printf(" mm: atom %d (type %.32s) has no fa entry\n", atom + 1,
                  mm_type_label(r, s.type[atom]));
      run_abort();
    }
    return e.v[kFaR0Mm1ChargeTransfer];
  };
  // Ten blocks of M values, packed without gaps: the value, three first and six second
  // derivatives.
  double B[10 * kMaxComponentsMm1ChargeTransfer], B2[10 * kMaxComponentsMm1ChargeTransfer], D[kMaxComponentsMm1ChargeTransfer];
  std::size_t qa = 0;
  for (int i = 0; i < n; ++i) {
    const int L = io.Lt[i];
    if (L <= 0)
      continue;
    const int M = (L + 1) * (L + 1) - 1;
    const int ti = s.type[i];
    const double *xi = s.coords + 3 * i;
    // Unlike the pair function above, this one does not skip j >= i: the entry is looked up for i
    // as owner, so a pair can contribute once from each side.
    auto partner = [&](int j, int g) {
      const int tj = s.type[j];
      const int cls = mm_pair_bond_class(r, ti, tj, g);
      const mm_entry e = mm_owner_entry(ql, cls, ti, tj);
      if (!e)
        return;
      const double r0 = 0.5 * (r0_of(i) + r0_of(j));
      const double *xj = s.coords + 3 * j;
      if (e.i[kQlK] == 1)
        mm_site_point_blocks(B, xi, xj, e.v, 4, L, 0.0, 0.0, 0.0, order);
      else
        mm_site_point_blocks(B, xi, xj, e.v, 3, L, e.v[kQlA], e.v[kQlO], r0, order);
      const double W = e.v[kQlW];
      for (int c = 0; c < M; ++c)
        D[c] = io.A ? io.A[qa + c] : 0.0;
      if (W != 0.0) {
        // D becomes the moment A less w times the partner's own tb contribution. Without a tb
        // entry that share cannot be formed, hence the abort.
        const mm_entry t = mm_owner_entry(tb, cls, ti, tj);
        if (!t) {
          std::printf(" mm: atoms %d and %d: the ql entry has w != 0 but the pair has no tb"
                      " entry\n",
                      i + 1, j + 1);
          run_abort();
        }
        if (t.i[kTbKMm1ChargeTransfer] == 1)
          mm_site_point_blocks(B2, xi, xj, t.v, 4, L, 0.0, 0.0, 0.0, order);
        else
          mm_site_point_blocks(B2, xi, xj, t.v, 3, L, t.v[kTbAMm1ChargeTransfer], t.v[kTbOMm1ChargeTransfer], r0, order);
        for (int c = 0; c < M; ++c)
          D[c] -= W * B2[c];
      }
      double e_ij = 0.0;
      for (int c = 0; c < M; ++c)
        e_ij += B[c] * D[c];
      if (io.q) {
        io.q[i] += e_ij;
        io.q[j] -= e_ij;
      }
      // Explicit derivative of e_ij by x_i (by x_j it is the negative).
      double v[3] = {0.0, 0.0, 0.0};
      // A is held fixed here. B2 sits inside D and moves with the pair as well, which gives the
      // second product; leaving it out would make the gradient disagree with e_ij whenever w is
      // not 0.
      for (int a = 0; a < 3 && order >= 1; ++a) {
        double t = 0.0;
        for (int c = 0; c < M; ++c) {
          t += B[(1 + a) * M + c] * D[c];
          if (W != 0.0)
            t -= W * B2[(1 + a) * M + c] * B[c];
        }
        v[a] = t;
      }
      if (io.dq) {
        for (int a = 0; a < 3; ++a) {
          io.dq[i + N * (3 * i + a)] += v[a];
          io.dq[j + N * (3 * i + a)] -= v[a];
          io.dq[i + N * (3 * j + a)] -= v[a];
          io.dq[j + N * (3 * j + a)] += v[a];
        }
        // The part through the moment, whose derivative can involve atoms outside the pair.
        if (io.dA)
          for (std::size_t k = 0; k < rows; ++k) {
            double t = 0.0;
            for (int c = 0; c < M; ++c)
              t += io.dA[k * Qt + qa + c] * B[c];
            io.dq[i + N * k] += t;
            io.dq[j + N * k] -= t;
          }
      }
      if (!derivative)
        return;
      const double d = io.phi[i] - io.phi[j];
      // The derivative of d e_ij by A is d B, and X receives the explicit coordinate derivative of
      // that product.
      if (io.GA)
        for (int c = 0; c < M; ++c)
          io.GA[qa + c] += d * B[c];
      if (io.X)
        for (int a = 0; a < 3; ++a)
          for (int c = 0; c < M; ++c) {
            io.X[(3 * i + a) * Qt + qa + c] += d * B[(1 + a) * M + c];
            io.X[(3 * j + a) * Qt + qa + c] -= d * B[(1 + a) * M + c];
          }
      if (io.gradient)
        mm_pair_grad_add(io.gradient, v, i, j, d);
      if (order >= 2 && io.hessian) {
        const int pa[6] = {0, 1, 1, 2, 2, 2}, pb[6] = {0, 0, 1, 0, 1, 2};
        double h[6];
        // Packed lower triangle xx, yx, yy, zx, zy, zz: t = 1 pairs first-derivative blocks y and
        // x with second-derivative block 5. With w set, the product rule on B times (A - w B2)
        // adds both cross products and the curvature of B2.
        for (int t = 0; t < 6; ++t) {
          const double *d2 = B + (4 + t) * M;
          double x = 0.0;
          for (int c = 0; c < M; ++c)
            x += d2[c] * D[c];
          if (W != 0.0) {
            const double *d2b = B2 + (4 + t) * M;
            const double *ba = B + (1 + pa[t]) * M;
            const double *bb = B + (1 + pb[t]) * M;
            const double *ca = B2 + (1 + pa[t]) * M;
            const double *cb = B2 + (1 + pb[t]) * M;
            for (int c = 0; c < M; ++c)
              x -= W * (ba[c] * cb[c] + ca[c] * bb[c] + d2b[c] * B[c]);
          }
          h[t] = x;
        }
        // e_ij depends on x_i - x_j, so the two diagonal blocks are equal and the mixed one has
        // the opposite sign.
        mm_hess_add_sym_block(io.hessian, h, i, i, d);
        mm_hess_add_sym_block(io.hessian, h, j, j, d);
        mm_hess_add_sym_block(io.hessian, h, i, j, -d);
      }
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      partner(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k)
      partner(s.near_partner[k], 0);
    // Advances even if no partner had an entry, to stay in step with the layout of A.
    qa += M;
  }
}

} // namespace talvero
