#include "correlation/unrestricted/ucc_integrals.hpp"

#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/incore/incore_integrals.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The Fock blocks of both spins: C^T F C over the active orbitals, cut into
// oo, vo and vv.
void fock_blocks(const ucc_reference_records& in, const ucc_dims& d, int n, int nc) {
  const ucc_record_set& r = ucc_records();
  const int m = n - nc;
  const i64 nm = i64(n) * m;
  MemDoubles F(i64(n) * (n + 1) / 2), C(nm), X(nm), Fmo(i64(m) * (m + 1) / 2),
      cut(std::max<i64>(i64(m) * m, 1));
  const record_name<double> coef[2] = {in.Ca, in.Cb}, fock[2] = {in.Fa, in.Fb};
  for (int s = 0; s < 2; ++s) {
    rec_read_as(coef[s], C.data(), nm, i64(n) * nc);
    rec_read_as(fock[s], F.data(), i64(n) * (n + 1) / 2);
    mat_mult_blocked(F.data(), C.data(), X.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(C.data(), X.data(), Fmo.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
    const int o = s == 0 ? d.oa : d.ob, v = m - o;
    const int rows[3] = {0, o, o}, cols[3] = {0, 0, o}, nr[3] = {o, v, v}, ncol[3] = {o, o, v};
    for (int k = 0; k < 3; ++k) {
      mat_block_copy(Fmo.data(), cut.data(), m, m, 0, rows[k], cols[k], nr[k], ncol[k], 1);
      rec_write_as(r.F[k][s], cut.data(), i64(nr[k]) * ncol[k]);
    }
  }
}

// G[w + m x + m^2 j + m^3 i] = (i x|w j) = <wx|ji> from the second-index
// record (block j + m i: element nu + n mu = (i mu|nu j)); C3 transforms x
// (the spin of i), C4 w (the spin of j).
void third_and_fourth_index(double* G, record_name<double> second, const double* C3,
                            const double* C4, double* S, double* Y, int n, int m) {
  const i64 n2 = i64(n) * n, m2 = i64(m) * m;
  for (i64 k = 0; k < m2; ++k) {
    rec_read_as(second, S, n2, n2 * k);
    mat_mult_blocked(S, C3, Y, n, n, m, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(C4, Y, G + m2 * k, m, n, m, 1.0, 0.0, -1, 1, 1);
  }
}

} // namespace

std::int64_t ucc_transform_work_doubles(int n, int nc) {
  const i64 m = n - nc, m4 = m * m * m * m;
  return 5 * m4 + 4 * i64(n) * n + 64;
}

void ucc_transform_integrals(const ucc_reference_records& in, int n, int nc, int oa, int ob) {
  const ucc_record_set& r = ucc_records();
  const int m = n - nc;
  const ucc_dims d{oa, ob, m - oa, m - ob};

  // The 30 output records: the Fock blocks, then class by class the spins
  // aa, ba, ab, bb.
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) rec_alloc(r.F[k][s], 8 * ucc_pair_elements(d, ucc_pair(k), s));
  constexpr ucc_spin creation[] = {ucc_spin::aa, ucc_spin::ba, ucc_spin::ab, ucc_spin::bb};
  for (int c = 0; c < kUccClasses; ++c)
    for (ucc_spin s : creation)
      rec_alloc(r.R[c][int(s)], 8 * ucc_block_elements(d, ucc_class(c), s));

  fock_blocks(in, d, n, nc);

  // First and second index: (i mu|nu j) blocks by the spins of i and j.
  dcc_transform_ao_eri_first_index(rec::ci_Rnnnp, in.ao_integrals, in.Ca, n, nc, m);
  dcc_transform_ao_eri_first_index(rec::ci_Rnnnq, in.ao_integrals, in.Cb, n, nc, m);
  corr_transform_second_index(rec::ci_Rnpnp, nullptr, rec::ci_Rnnnp, in.Ca, n, nc, m);
  corr_transform_second_index(rec::ci_Rnqnp, nullptr, rec::ci_Rnnnp, in.Cb, n, nc, m);
  corr_transform_second_index(rec::ci_Rnqnq, nullptr, rec::ci_Rnnnq, in.Cb, n, nc, m);
  corr_transform_second_index(rec::ci_Rnpnq, nullptr, rec::ci_Rnnnq, in.Ca, n, nc, m);

  {
    const i64 m4 = i64(m) * m * m * m, nm = i64(n) * m;
    // W, then G over the spins (electron 1, electron 2) in the order aa, ba,
    // bb, ab, the read buffer, both coefficient blocks and the product.
    MemDoubles work(5 * m4 + i64(n) * n + 3 * nm);
    double* W = work.data();
    double* G[kUccSpins];
    for (int s = 0; s < kUccSpins; ++s) G[s] = W + m4 * (s + 1);
    double* S = W + 5 * m4;
    double* Ca = S + i64(n) * n;
    double* Cb = Ca + nm;
    double* Y = Cb + nm;
    rec_read_as(in.Ca, Ca, nm, i64(n) * nc);
    rec_read_as(in.Cb, Cb, nm, i64(n) * nc);
    third_and_fourth_index(G[int(ucc_spin::aa)], rec::ci_Rnpnp, Ca, Ca, S, Y, n, m);
    third_and_fourth_index(G[int(ucc_spin::ba)], rec::ci_Rnqnp, Ca, Cb, S, Y, n, m);
    third_and_fourth_index(G[int(ucc_spin::bb)], rec::ci_Rnqnq, Cb, Cb, S, Y, n, m);
    third_and_fourth_index(G[int(ucc_spin::ab)], rec::ci_Rnpnq, Cb, Ca, S, Y, n, m);

    // Spin blocks: <wx|yz> - <xw|yz> for one spin, <wx|yz> across spins.
    constexpr bool virt[kUccClasses][4] = {{false, false, false, false},
                                           {true, false, false, false},
                                           {true, true, false, false},
                                           {true, false, true, false},
                                           {true, true, true, false},
                                           {true, true, true, true}};
    for (int c = 0; c < kUccClasses; ++c)
      for (int s = 0; s < kUccSpins; ++s) {
        const ucc_spin spin = ucc_spin(s);
        const std::array<int, 4> x = ucc_block_extents(d, ucc_class(c), spin);
        const int e1 = spin == ucc_spin::aa || spin == ucc_spin::ab ? oa : ob;
        const int e2 = spin == ucc_spin::aa || spin == ucc_spin::ba ? oa : ob;
        const int first_virtual[4] = {e1, e2, e1, e2};
        icc_block_spec spec;
        for (int k = 0; k < 4; ++k) {
          spec.o[k] = virt[c][k] ? first_virtual[k] : 0;
          spec.c[k] = x[k];
          spec.e[k] = x[k];
        }
        const i64 count = ucc_block_elements(d, ucc_class(c), spin);
        std::fill(W, W + count, 0.0);
        const bool same = spin == ucc_spin::aa || spin == ucc_spin::bb;
        icc_block_add_exchange(W, G[s], spec, m, same ? 0 : 1);
        rec_write_as(r.R[c][s], W, count);
      }
  }

  rec_free(rec::ci_Rnpnq);
  rec_free(rec::ci_Rnqnq);
  rec_free(rec::ci_Rnqnp);
  rec_free(rec::ci_Rnpnp);
  rec_free(rec::ci_Rnnnq);
  rec_free(rec::ci_Rnnnp);
}

} // namespace talvero
