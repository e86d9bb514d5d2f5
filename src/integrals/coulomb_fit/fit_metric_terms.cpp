// Fit-metric products and the metric's derivative terms. Atom rows i are
// dealt i mod nproc without row messages (the vectors are broadcast whole);
// each process adds its rows' contributions into a full-length array that
// is summed onto the master.
#include "integrals/coulomb_fit/fit_metric_terms.hpp"

#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// R-table shifts of the derivative components with respect to the bra
// centre: value; x, y, z; xx, xy, yy, xz, yz, zz.
constexpr int kShift0[1] = {0};
// A shift is an offset into the R table, where index (t, u, v) sits at t + 41 u + 1681 v, with
// 1681 = 41 * 41. One more derivative in y therefore adds 41. The order of the entries fixes the
// order of the output blocks.
constexpr int kShift1[3] = {1, 41, 1681};
// Sums of two first-order shifts: xy is 1 + 41 = 42, yy is 41 + 41 = 82, yz is 41 + 1681 = 1722.
// The sequence xx, xy, yy, xz, yz, zz is that of a packed triangle, and T in the Hessian routine
// inherits it.
constexpr int kShift2[6] = {2, 42, 82, 1682, 1722, 3362};

// Components an exponent record carries: orders lmin ... L.
int record_components(const shell_set_rec* set, int e, int L) {
  // Orders 0 to L have (L + 1)^2 components in all, and those below lmin take up lmin^2 of them.
  // An exponent used by p and d shells has 9 - 1 = 8, three for p and five for d.
  const int lo = set->exp_lmin[e];
  return (L + 1) * (L + 1) - lo * lo;
}

// The two-centre family: nk derivative components (shifts) of (P|Q) with
// respect to the position of atom j, contracted over both shell sets.
void fit2c_family(double* out, const prim_centre_rec* rj, const prim_centre_rec* ri,
                  const shell_set_rec* sj, const shell_set_rec* si, const int* shift, int nk,
                  int d) {
  // Each exponent pair is evaluated once for all the shells that share it, in three steps: the R
  // table is summed against the Hermite expansions of atom i, then against those of atom j, and
  // the resulting component block is spread over the shell pairs with their coefficients. Only the
  // R-table offset and the order d tell the value from the derivatives.
  const int nfj = sj->nf, nfi = si->nf;
  const i64 blk = static_cast<i64>(nfj) * nfi;
  std::memset(out, 0, sizeof(double) * static_cast<std::size_t>(nk * blk));
  // An atom without shells has lmax below zero. The output is already zeroed here, and the sizes
  // computed next would be meaningless for it.
  if (sj->lmax < 0 || si->lmax < 0) return;
  const int hjmax = gint_ncomp(sj->lmax), himax = gint_ncomp(si->lmax);
  const int cjmax = (sj->lmax + 1) * (sj->lmax + 1), cimax = (si->lmax + 1) * (si->lmax + 1);
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  // One allocation holds everything, sized for the largest angular momentum on each atom so that
  // every exponent pair fits without taking memory inside the loops.
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + himax +
                                  static_cast<i64>(nk) * cimax * (hjmax + cjmax));
  double* seq = work;
  // The first 41 doubles are left to the Boys sequence, orders 0 to 40, so m below must not exceed
  // 40.
  double* table = work + 41;
  double* ket = work + HERMITE_WORK_DOUBLES;
  double* gathered = ket + himax;                         // [k][component of i][H(Lj)]
  double* sph = gathered + static_cast<i64>(nk) * cimax * hjmax; // [k][comp i][comp j]
  // All records of one atom share its centre, so record 0 gives the distance for every exponent
  // pair. The vector runs from i to j, which makes a raised R index a derivative with respect to
  // atom j with a plus sign. For j == i it is zero.
  const double V[3] = {rj[0].P[0] - ri[0].P[0], rj[0].P[1] - ri[0].P[1], rj[0].P[2] - ri[0].P[2]};
  const double R2 = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];

  for (int ei = 0; ei < si->ne; ++ei) {
    if (si->exp_nshell[ei] == 0) continue;
    const prim_centre_rec& qi = ri[ei];
    const int Li = qi.Lsum, hi = gint_ncomp(Li), ci = record_components(si, ei, Li);
    const int loi = si->exp_lmin[ei];
    for (int ej = 0; ej < sj->ne; ++ej) {
      if (sj->exp_nshell[ej] == 0) continue;
      const prim_centre_rec& qj = rj[ej];
      const int Lj = qj.Lsum, hj = gint_ncomp(Lj), cj = record_components(sj, ej, Lj);
      const int loj = sj->exp_lmin[ej];
      // The highest R order needed is the sum of both expansion orders plus the derivative order.
      // Two d exponents with second derivatives need 2 + 2 + 2 = 6.
      const int m = Lj + Li + d;
      // The Coulomb prefactor contains 1 / (p q sqrt(p + q)), which equals (p q)^(-3/2) sqrt(mu).
      // The records already carry the (p q)^(-3/2), so what remains depends on the exponents
      // through mu alone.
      const double mu = qj.p * qi.p / (qj.p + qi.p);
      gint_boys(seq, m, R2, mu, kTwoPi52);
      irec_hermite_r(table, seq, V, m);
      for (int a = 0; a < ci; ++a) {
        // The sign change below works in place, so it is done on a copy; the record itself is used
        // again for every other exponent and atom it is paired with.
        std::memcpy(ket, qi.buf + static_cast<i64>(a) * hi, sizeof(double) * hi);
        // R is differentiated with respect to the centre of j, and moving a derivative to the
        // centre of i costs a factor -1 per order. Hermite terms of order 1 and 3 change sign,
        // those of order 0 and 2 do not.
        irec_negate_odd(ket, Li);
        for (int k = 0; k < nk; ++k) {
          // The stride is hj of the current exponent, not hjmax, so the vectors lie densely for
          // this pair only. The reading loop below must use the same stride. In sph the stride is
          // the fixed cjmax.
          double* gk = gathered + (static_cast<i64>(k) * cimax + a) * hj;
          std::memset(gk, 0, sizeof(double) * hj);
          irec_gather_dot(gk, table + shift[k], ket, codes, hj, hi);
        }
      }
      // The kernel is chosen by Lj because the vectors it multiplies have the hj values belonging
      // to that order.
      const irec_dot_fn dot = irec_dot_kernels[Lj];
      for (int k = 0; k < nk; ++k)
        for (int a = 0; a < ci; ++a) {
          const double* gk = gathered + (static_cast<i64>(k) * cimax + a) * hj;
          double* row = sph + (static_cast<i64>(k) * cimax + a) * cjmax;
          for (int b = 0; b < cj; ++b) row[b] = dot(qj.buf + static_cast<i64>(b) * hj, gk);
        }
      // Contraction with the shells of both atoms that use the exponents.
      for (int s = 0; s < sj->ns; ++s) {
        const double wj = sj->c1[static_cast<i64>(ej) * sj->ns + s];
        if (wj == 0.0) continue;
        // Offset of order l within the record, whose components start at the exponent's smallest
        // order. With loj = 1, a d shell starts at 4 - 1 = 3, after the three p components. The
        // same rule gives a0 on atom i.
        const int l = sj->shell_l[s], P0 = sj->shell_first[s], b0 = l * l - loj * loj;
        for (int t = 0; t < si->ns; ++t) {
          const double w = wj * si->c1[static_cast<i64>(ei) * si->ns + t];
          if (w == 0.0) continue;
          const int lt = si->shell_l[t], Q0 = si->shell_first[t], a0 = lt * lt - loi * loi;
          for (int k = 0; k < nk; ++k)
            for (int mi = 0; mi <= 2 * lt; ++mi) {
              const double* row = sph + (static_cast<i64>(k) * cimax + a0 + mi) * cjmax + b0;
              // The block is column-major with the functions of j as rows, so a step in mi moves a
              // whole column of nfj values. Contributions add up because a contracted shell
              // collects several exponents.
              double* o = out + k * blk + static_cast<i64>(Q0 + mi) * nfj + P0;
              for (int mj = 0; mj <= 2 * l; ++mj) o[mj] += w * row[mj];
            }
        }
      }
    }
  }
  mem(work, 0, -1);
}

// Per-L one-centre lists of one atom (for gint_2c_atoms_grad).
void atom_lists_metric_terms(prim_centre_rec** table, int* counts, const shell_set_rec* set,
                const double* position) {
  // Both calls fill the same table and counts, the second building on what the first left there,
  // so their order matters. The caller releases the lists through table[0].
  gint_onecentre_by_l(table, counts, set, position, 1);
  gint_onecentre_sph_by_l(table, counts, set);
}

} // namespace

void int2e_fit2c_value_kernel(double* out, const prim_centre_rec* recs_j,
                              const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                              const shell_set_rec* set_i) {
  // With zero shift and d = 0 the R table is read as it stands, which gives the integrals
  // themselves.
  fit2c_family(out, recs_j, recs_i, set_j, set_i, kShift0, 1, 0);
}

void int2e_fit2c_deriv1_kernel(double* out, const prim_centre_rec* recs_j,
                               const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                               const shell_set_rec* set_i) {
  fit2c_family(out, recs_j, recs_i, set_j, set_i, kShift1, 3, 1);
}

void int2e_fit2c_deriv2_kernel(double* out, const prim_centre_rec* recs_j,
                               const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                               const shell_set_rec* set_i) {
  // Two extra orders are needed because the shifts raise the Hermite index by two.
  fit2c_family(out, recs_j, recs_i, set_j, set_i, kShift2, 6, 2);
}

void int2e_fit_metric_apply(const basis_rec* fit, const double* x, double* y, int n) {
  timer_op("Coulomb-type Integrals", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = fit->natom, nfit = fit->nf;
  const i64 F = fit->nf_max;
  const int* first = fit->atom_first;
  // F is the largest function count of an atom, so these buffers serve every block; the actual
  // blocks are packed by their own nj and ni.
  double* Vji = mem_take_doubles(F * F + 4 * n * F + 1);
  double* xi = Vji + F * F;
  double* xj = xi + n * F;
  double* u = xj + n * F;
  double* v = u + n * F;
  double* result = fit_frame_take_result(y, static_cast<i64>(nfit) * n);
  const double* xv = fit_frame_take_coefficients(x, static_cast<i64>(nfit) * n);

  // With three processes and eight atoms, rank 1 works on rows 1, 4 and 7. Only blocks j <= i are
  // computed, and the other triangle is served by the transpose.
  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    const shell_set_rec* si = fit->sets[i];
    const int ni = si->nf;
    if (ni == 0) continue;
    prim_centre_rec* ri = nullptr;
    gint_shell_sph_tables(&ri, fit->coords + 3 * i, si);
    mat_block_copy(const_cast<double*>(xv), xi, nfit, n, 1, first[i], 0, ni, n, 1);
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* sj = fit->sets[j];
      const int nj = sj->nf;
      if (nj == 0) continue;
      prim_centre_rec* rj = nullptr;
      gint_shell_sph_tables(&rj, fit->coords + 3 * j, sj);
      int2e_fit2c_value_kernel(Vji, rj, ri, sj, si);
      // The records of j were taken last on the stack and go first, leaving those of i in place
      // for the next j.
      mem(rj, 0, -1);
      mat_mult_blocked(Vji, xi, u, nj, ni, n, 1.0, 0.0, 1, 1, 1);
      for (int s = 0; s < n; ++s)
        vec_axpy(result + static_cast<i64>(s) * nfit + first[j], u + static_cast<i64>(s) * nj, nj,
                 1.0);
      // The diagonal block is complete and was applied in full by the first product. Applying its
      // transpose as well would count it twice.
      if (j == i) continue;
      mat_block_copy(const_cast<double*>(xv), xj, nfit, n, 1, first[j], 0, nj, n, 1);
      // The -1 selects the transpose of the block, giving the rows of atom i from the coefficients
      // of atom j.
      mat_mult_blocked(Vji, xj, v, ni, nj, n, 1.0, 0.0, -1, 1, 1);
      for (int s = 0; s < n; ++s)
        vec_axpy(result + static_cast<i64>(s) * nfit + first[i], v + static_cast<i64>(s) * ni, ni,
                 1.0);
    }
    mem(ri, 0, -1);
  }

  fit_frame_sum_result(result, static_cast<i64>(nfit) * n);
  mem(mark, 0, -1);
  timer_op("Coulomb-type Integrals", '+');
}

void int2e_coulomb_fit_metric_deriv1(double* z, const double* c, const basis_rec* fit, int n,
                                     double w) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = fit->natom, nfit = fit->nf;
  const i64 F = fit->nf_max, cols = 3 * static_cast<i64>(natom);
  const int* first = fit->atom_first;
  const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
  auto** lists = static_cast<prim_centre_rec**>(mem(nullptr, 2 * slots * sizeof(void*), 1));
  prim_centre_rec** lj = lists;
  prim_centre_rec** li = lists + slots;
  auto* counts = static_cast<int*>(mem(nullptr, 2 * slots * sizeof(int), 1));
  int* cj = counts;
  int* ci = counts + slots;
  double* W = mem_take_doubles(3 * F * F + 4 * n * F + 1);
  double* c_i = W + 3 * F * F;
  double* c_j = c_i + n * F;
  double* u = c_j + n * F;
  double* v = u + n * F;
  double* result = fit_frame_take_result(z, static_cast<i64>(nfit) * cols * n);
  const double* cv = fit_frame_take_coefficients(c, static_cast<i64>(nfit) * n);

  // Column (s, atom, direction) of z.
  const auto column = [&](int s, int atom, int x) {
    // Vectors run slowest, then atoms, then directions. With two atoms, s = 1, atom = 1 and x = 2
    // give column 6 + 3 + 2 = 11.
    return result + (static_cast<i64>(s) * cols + 3 * atom + x) * nfit;
  };
  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    const shell_set_rec* si = fit->sets[i];
    const int ni = si->nf;
    // Functions on the same atom move together, so diagonal blocks have no derivative and j stops
    // below i. Row 0 then has no blocks at all.
    if (i == 0 || ni == 0) continue;
    atom_lists_metric_terms(li, ci, si, fit->coords + 3 * i);
    mat_block_copy(const_cast<double*>(cv), c_i, nfit, n, 1, first[i], 0, ni, n, 1);
    for (int j = 0; j < i; ++j) {
      const shell_set_rec* sj = fit->sets[j];
      const int nj = sj->nf;
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      atom_lists_metric_terms(lj, cj, sj, fit->coords + 3 * j);
      // Yields the x, y and z blocks with respect to atom j, one after another at a spacing of nj
      // ni values. Unlike the record kernels above, this call takes the operator parameter w.
      gint_2c_atoms_grad(W, sj, si, lj, li, cj, w, ci, -1);
      mem(lj[0], 0, -1);
      mat_block_copy(const_cast<double*>(cv), c_j, nfit, n, 1, first[j], 0, nj, n, 1);
      for (int x = 0; x < 3; ++x) {
        mat_mult_blocked(W + x * size, c_i, u, nj, ni, n, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(W + x * size, c_j, v, ni, nj, n, 1.0, 0.0, -1, 1, 1);
        for (int s = 0; s < n; ++s) {
          const double* us = u + static_cast<i64>(s) * nj;
          const double* vs = v + static_cast<i64>(s) * ni;
          // Moving one atom changes the block (j, i) and its transpose, so each column gets
          // entries in the rows of both atoms. The integrals depend only on the difference of the
          // two positions, hence the opposite signs for the column of atom i.
          vec_axpy(column(s, j, x) + first[j], us, nj, 1.0);
          vec_axpy(column(s, j, x) + first[i], vs, ni, 1.0);
          vec_axpy(column(s, i, x) + first[j], us, nj, -1.0);
          vec_axpy(column(s, i, x) + first[i], vs, ni, -1.0);
        }
      }
    }
    mem(li[0], 0, -1);
  }

  fit_frame_sum_result(result, static_cast<i64>(nfit) * cols * n);
  mem(mark, 0, -1);
  timer_op("Coulomb-type 1st Derivatives", '+');
}

void int2e_coulomb_fit_metric_hess(double* H, const double* a, const double* b,
                                   const basis_rec* fit, int n) {
  timer_op("Coulomb-type 2nd Derivatives", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = fit->natom, nfit = fit->nf;
  const i64 F = fit->nf_max, dim = 3 * static_cast<i64>(natom);
  const int* first = fit->atom_first;
  double* W = mem_take_doubles(6 * F * F + 6 * n * F + 1);
  double* a_i = W + 6 * F * F;
  double* b_i = a_i + n * F;
  double* a_j = b_i + n * F;
  double* b_j = a_j + n * F;
  double* g = b_j + n * F;
  double* h = g + n * F;
  double* result = fit_frame_take_result(H, dim * (dim + 1) / 2);
  const double* av = fit_frame_take_coefficients(a, static_cast<i64>(nfit) * n);
  const double* bv = fit_frame_take_coefficients(b, static_cast<i64>(nfit) * n);

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    const shell_set_rec* si = fit->sets[i];
    const int ni = si->nf;
    if (i == 0 || ni == 0) continue;
    prim_centre_rec* ri = nullptr;
    gint_shell_sph_tables(&ri, fit->coords + 3 * i, si);
    mat_block_copy(const_cast<double*>(av), a_i, nfit, n, 1, first[i], 0, ni, n, 1);
    mat_block_copy(const_cast<double*>(bv), b_i, nfit, n, 1, first[i], 0, ni, n, 1);
    for (int j = 0; j < i; ++j) {
      const shell_set_rec* sj = fit->sets[j];
      const int nj = sj->nf;
      if (nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      prim_centre_rec* rj = nullptr;
      gint_shell_sph_tables(&rj, fit->coords + 3 * j, sj);
      // Derivatives with respect to atom j twice are enough: by translation the (i, i) derivative
      // is equal to them and the mixed one is their negative.
      int2e_fit2c_deriv2_kernel(W, rj, ri, sj, si);
      mem(rj, 0, -1);
      mat_block_copy(const_cast<double*>(av), a_j, nfit, n, 1, first[j], 0, nj, n, 1);
      mat_block_copy(const_cast<double*>(bv), b_j, nfit, n, 1, first[j], 0, nj, n, 1);
      double T[6];
      for (int k = 0; k < 6; ++k) {
        mat_mult_blocked(W + k * size, a_i, g, nj, ni, n, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(W + k * size, a_j, h, ni, nj, n, 1.0, 0.0, -1, 1, 1);
        // The two dot products are the contributions of the block and of its transpose, both
        // needed because a and b may differ. The arrays are contiguous, so one dot product of
        // length ni n also sums over the n vectors.
        T[k] = vec_dot(b_i, h, static_cast<i64>(ni) * n) + vec_dot(b_j, g, static_cast<i64>(nj) * n);
      }
      // The offsets are the first Cartesian coordinates of the two atoms, and j < i holds here.
      gint_hess_add_pair_sym(result, T, 3 * j, 3 * i);
    }
    mem(ri, 0, -1);
  }

  // The sum must precede the release below, since the frame arrays were taken after the mark.
  fit_frame_sum_result(result, dim * (dim + 1) / 2);
  mem(mark, 0, -1);
  timer_op("Coulomb-type 2nd Derivatives", '+');
}

} // namespace talvero
