// The fit metric, built on the master atom pair by atom pair (j <= i, the
// diagonal block as a full square), and the pair-list Coulomb kernel.
#include "integrals/coulomb_fit/coulomb_metric.hpp"

#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerCoulombMetric = "Coulomb-type Integrals";
constexpr double kInv2Pi52CoulombMetric = 0.028582178201868143; // 1/(2 pi^(5/2))

// One-centre lists of one atom's fit set: per-L tables and counts, buffers
// filled with the normalised solid-harmonic Hermite sets.
void atom_lists_coulomb_metric(prim_centre_rec** table, int* counts, const shell_set_rec* set,
                const double* position) {
  gint_onecentre_by_l(table, counts, set, position, 1);
  gint_onecentre_sph_by_l(table, counts, set);
}

} // namespace

void int2e_aux_coulomb_metric(double* V, const basis_rec* fit, int kind, double parameter) {
  timer_op(kTimerCoulombMetric, '-');
  if (run_state.master) {
    const int natom = fit->natom, nfit = fit->nf;
    const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
    auto** rows = static_cast<prim_centre_rec**>(mem(nullptr, 2 * slots * sizeof(void*), 1));
    prim_centre_rec** cols = rows + slots;
    auto* counts = static_cast<int*>(mem(nullptr, 2 * slots * sizeof(int), 1));
    int* row_counts = counts;
    int* col_counts = counts + slots;
    double* block = mem_take_doubles(static_cast<i64>(fit->nf_max) * fit->nf_max);
    for (int i = 0; i < natom; ++i) {
      const shell_set_rec* si = fit->sets[i];
      if (si->lmax < 0) continue;
      atom_lists_coulomb_metric(cols, col_counts, si, fit->coords + 3 * i);
      for (int j = 0; j <= i; ++j) {
        const shell_set_rec* sj = fit->sets[j];
        if (sj->lmax < 0) continue;
        atom_lists_coulomb_metric(rows, row_counts, sj, fit->coords + 3 * j);
        // P on atom j, Q on atom i: row-major ni x nj = column-major nj x ni.
        gint_2c_atoms_block(block, sj, si, rows, cols, row_counts, parameter, col_counts, kind);
        mat_block_copy(V, block, nfit, nfit, 0, fit->atom_first[j], fit->atom_first[i], sj->nf,
                       si->nf, 0);
        mem(rows[0], 0, -1);
      }
      mem(cols[0], 0, -1);
    }
    mem(rows, 0, -1);
  }
  timer_op(kTimerCoulombMetric, '+');
}

void int2e_pair_pair_coulomb_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2,
                                    int nsets, int one_sided, double thr) {
  if (n1 <= 0 || n2 <= 0) return;
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  for (int b = 0; b < n2; ++b) {
    prim_pair_rec& p = list2[b];
    const int Lp = p.Lsum, np = gint_ncomp(Lp);
    // Ket sign: odd orders of p's densities negated; p's accumulators are
    // negated too, so that after the restore they hold (p|q) D_q.
    for (int s = 0; s < nsets; ++s) {
      irec_negate_odd(p.buf + static_cast<i64>(s) * np, Lp);
      irec_negate_odd(p.buf2 + static_cast<i64>(s) * np, Lp);
    }
    for (int a = 0; a < n1; ++a) {
      prim_pair_rec& q = list1[a];
      const double mu = p.p * q.p / (p.p + q.p);
      const double S = p.K * q.K;
      if (thr > std::fabs(q.magnitude * p.magnitude * S * std::sqrt(mu))) continue;
      const int Lq = q.Lsum, nq = gint_ncomp(Lq);
      const double QP[3] = {q.P[0] - p.P[0], q.P[1] - p.P[1], q.P[2] - p.P[2]};
      const double R2 = QP[0] * QP[0] + QP[1] * QP[1] + QP[2] * QP[2];
      gint_boys(seq, Lq + Lp, R2, mu, S * kInv2Pi52CoulombMetric);
      irec_hermite_r(table, seq, QP, Lq + Lp);
      for (int s = 0; s < nsets; ++s) {
        irec_gather_dot(q.buf2 + static_cast<i64>(s) * nq, table, p.buf + static_cast<i64>(s) * np,
                        codes, nq, np);
        if (one_sided == 0)
          irec_gather_dot(p.buf2 + static_cast<i64>(s) * np, table,
                          q.buf + static_cast<i64>(s) * nq, codes, np, nq);
      }
    }
    for (int s = 0; s < nsets; ++s) {
      irec_negate_odd(p.buf + static_cast<i64>(s) * np, Lp);
      irec_negate_odd(p.buf2 + static_cast<i64>(s) * np, Lp);
    }
  }
  mem(work, 0, -1);
}

} // namespace talvero
