// Unrestricted CI diagonal from orbital-energy and pair tables: the diagonal
// element of a determinant is a sum over its holes and particles of Fock
// diagonals and Coulomb-minus-exchange pair terms.
#include "correlation/uci/uci_diagonal.hpp"

#include "correlation/uci/uci_lists.hpp"
#include "correlation/uci/uci_space.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Sum over unordered pairs of the listed orbitals of t(r, s), n x n.
double pair_sum(const std::vector<double>& t, int n, const int* s, int k, int shift) {
  // Fewer than two orbitals give 0. Particle lists count from 0 within the virtual orbitals, so
  // shift (noa or nob) moves them to their rows in the full table; hole lists use 0.
  double v = 0.0;
  for (int a = 0; a < k; ++a)
    for (int b = a + 1; b < k; ++b) v += t[i64{s[a] + shift} * n + s[b] + shift];
  return v;
}

// Sum over the pairs of two lists of t(r, s), n x n.
double cross_sum(const std::vector<double>& t, int n, const int* r, int kr, int shift_r,
                 const int* s, int ks, int shift_s) {
  // The first list picks the row, the second the column. The order matters for the mixed-spin
  // table, whose rows are alpha and columns beta.
  double v = 0.0;
  for (int a = 0; a < kr; ++a)
    for (int b = 0; b < ks; ++b) v += t[i64{r[a] + shift_r} * n + s[b] + shift_s];
  return v;
}

} // namespace

void uci_reference_fock_diagonals(double* fock_a, double* fock_b, double* E0, const double* h_a,
                                  const double* h_b, const double* eri_aa, const double* eri_bb,
                                  const double* eri_ab, int noa, int nob, int n) {
  if (!run_state.master) return;
  // Number of packed pairs, the stride of eri_ab: the beta pair selects the row, the alpha pair
  // the place within it. For n = 3, g = 6.
  const i64 g = uci_tri(n);
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      const i64 rs = uci_tri(r) + s;
      double fa = h_a[rs], fb = h_b[rs];
      // Same-spin electrons contribute Coulomb minus exchange, opposite-spin ones Coulomb only.
      // The term of an orbital with itself cancels, so l need not skip r.
      for (int l = 0; l < noa; ++l) {
        const i64 ll = uci_tri(l) + l;
        fa += eri_aa[uci_packed(rs, ll)] - eri_aa[uci_packed(uci_packed(r, l), uci_packed(s, l))];
        fb += eri_ab[rs * g + ll];
      }
      for (int l = 0; l < nob; ++l) {
        const i64 ll = uci_tri(l) + l;
        fb += eri_bb[uci_packed(rs, ll)] - eri_bb[uci_packed(uci_packed(r, l), uci_packed(s, l))];
        fa += eri_ab[ll * g + rs];
      }
      fock_a[rs] = fa;
      fock_b[rs] = fb;
    }
  // The Fock diagonals count each electron pair twice, hence the half. With one alpha and one beta
  // electron, h = -2 each and a repulsion of 1, both Fock values are -1 and E0 = 0.5 * (-3 - 3) =
  // -3.
  double e = 0.0;
  for (int i = 0; i < noa; ++i) e += h_a[uci_tri(i) + i] + fock_a[uci_tri(i) + i];
  for (int i = 0; i < nob; ++i) e += h_b[uci_tri(i) + i] + fock_b[uci_tri(i) + i];
  *E0 = 0.5 * e;
  std::printf("Fa:\n");
  out_print_matrix(fock_a, n, 0, 0);
  std::printf("Fb:\n");
  out_print_matrix(fock_b, n, 0, 0);
}

void uci_diagonal_block(double* diag, const double* fock_a, const double* fock_b,
                        const double* eri_aa, const double* eri_bb, const double* eri_ab, int noa,
                        int nob, int n, int p, int q) {
  const int nva = n - noa, nvb = n - nob;
  // An empty block is left on every process alike, before any message call, so none waits for
  // another.
  if (p < 0 || q < 0 || p > noa || p > nva || q > nob || q > nvb) return;
  const i64 coa = uci_binom(noa, p), cob = uci_binom(nob, q);
  const i64 cva = uci_binom(nva, p), cvb = uci_binom(nvb, q);
  const i64 size = coa * cob * cva * cvb, g = uci_tri(n), nn = i64{n} * n;

  // Tables: fp, fq, rpp, rqq, rpq, filled on the master and broadcast.
  std::vector<double> tables(2 * n + 3 * nn, 0.0);
  // For n = 2 the tables start at 0, 2, 4, 8 and 12 in a buffer of 16, which lets one broadcast
  // carry all five.
  double* fp = tables.data();
  double* fq = fp + n;
  double* rpp = fq + n;
  double* rqq = rpp + nn;
  double* rpq = rqq + nn;
  // Only the master reads the Fock and integral arrays; the others receive the finished tables.
  if (run_state.master) {
    for (int r = 0; r < n; ++r) {
      fp[r] = fock_a[uci_tri(r) + r];
      fq[r] = fock_b[uci_tri(r) + r];
      for (int s = 0; s < n; ++s) {
        const i64 rr = uci_tri(r) + r, ss = uci_tri(s) + s, rs = uci_packed(r, s);
        rpp[r * i64{n} + s] = eri_aa[uci_packed(rr, ss)] - eri_aa[uci_packed(rs, rs)];
        rqq[r * i64{n} + s] = eri_bb[uci_packed(rr, ss)] - eri_bb[uci_packed(rs, rs)];
        rpq[r * i64{n} + s] = eri_ab[ss * g + rr];
      }
    }
    std::printf("fp:\n");
    out_print_matrix(fp, 1, n, 0);
    std::printf("fq:\n");
    out_print_matrix(fq, 1, n, 0);
    std::printf("rpp:\n");
    out_print_matrix(rpp, n, n, 0);
    std::printf("rqq:\n");
    out_print_matrix(rqq, n, n, 0);
    std::printf("rpq:\n");
    out_print_matrix(rpq, n, n, 0);
  }
  message(tables.data(), static_cast<int>(tables.size()), MSG_DOUBLE, 0, 'b');
  const std::vector<double> Fp(fp, fp + n), Fq(fq, fq + n), Rpp(rpp, rpp + nn),
      Rqq(rqq, rqq + nn), Rpq(rpq, rpq + nn);

  std::vector<double> own;
  double* out = diag;
  // The other processes collect their share in a buffer of their own, so diag is not written
  // there.
  if (!run_state.master) {
    own.assign(size, 0.0);
    out = own.data();
  }
  std::fill(out, out + size, 0.0);
  std::vector<int> bh(q + 1), ah(p + 1), bp(q + 1), ap(p + 1);
  i64 W = 0;
  uci_string_first(bh.data(), q, nob);
  do {
    uci_string_first(ah.data(), p, noa);
    do {
      // W advances on every process, also for skipped pairs, so all agree on the numbering. The
      // continue jumps to the loop condition, which still steps to the next alpha string. With 3
      // processes, pair 7 belongs to rank 1.
      const i64 pair = W++;
      if (pair % run_state.nproc != run_state.rank) continue;
      const i64 bhr = uci_string_rank(bh.data(), q), ahr = uci_string_rank(ah.data(), p);
      // Hole-only terms of this hole pair.
      double holes = 0.0;
      for (int t = 0; t < p; ++t) holes -= Fp[ah[t]];
      for (int t = 0; t < q; ++t) holes -= Fq[bh[t]];
      holes += pair_sum(Rpp, n, ah.data(), p, 0) + pair_sum(Rqq, n, bh.data(), q, 0);
      holes += cross_sum(Rpq, n, ah.data(), p, 0, bh.data(), q, 0);
      uci_string_first(bp.data(), q, nvb);
      do {
        // Holds all terms without alpha particles, so the innermost loop adds only those that
        // depend on ap. Hole-particle interactions enter with a minus sign, hole-hole and
        // particle-particle ones with a plus.
        double beta = holes;
        for (int t = 0; t < q; ++t) beta += Fq[nob + bp[t]];
        beta += pair_sum(Rqq, n, bp.data(), q, nob) - cross_sum(Rqq, n, bh.data(), q, 0, bp.data(), q, nob);
        beta -= cross_sum(Rpq, n, ah.data(), p, 0, bp.data(), q, nob);
        const i64 bpr = uci_string_rank(bp.data(), q);
        uci_string_first(ap.data(), p, nva);
        do {
          // For a single alpha excitation i to a (p = 1, q = 0) the result is Fp[a] - Fp[i] -
          // Rpp(i, a).
          double e = beta;
          for (int t = 0; t < p; ++t) e += Fp[noa + ap[t]];
          e += pair_sum(Rpp, n, ap.data(), p, noa) -
               cross_sum(Rpp, n, ah.data(), p, 0, ap.data(), p, noa);
          e += cross_sum(Rpq, n, ap.data(), p, noa, bp.data(), q, nob) -
               cross_sum(Rpq, n, ap.data(), p, noa, bh.data(), q, 0);
          const i64 apr = uci_string_rank(ap.data(), p);
          // Alpha particles run fastest, then beta particles, alpha holes and beta holes. With cva
          // = 3, cvb = 2, coa = 4 and ranks 1, 1, 2, 0 the place is 1 + 3 * (1 + 2 * 2) = 16.
          out[apr + cva * (bpr + cvb * (ahr + coa * bhr))] = e;
        } while (uci_string_next(ap.data(), p, nva));
      } while (uci_string_next(bp.data(), q, nvb));
    } while (uci_string_next(ah.data(), p, noa));
  } while (uci_string_next(bh.data(), q, nob));
  // Each element was set by exactly one process and is zero elsewhere, so the sum just gathers
  // them.
  message(out, static_cast<int>(size), MSG_DOUBLE, 0, '+');
}

} // namespace talvero
