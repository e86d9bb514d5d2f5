// Kernels of the CCSD left vectors and densities: singles-pair energy terms,
// the bilinear terms that couple the left vectors to the amplitudes through
// one block, and the singles and mixed parts of the response densities.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

using Ix = so_index;

// Loops over every (a, b, i, j), a fastest.
template <class F>
void each_vvoo(so_dims d, F f) {
  // The loops are unrestricted: a == b and i == j are visited, and so are both orders of a pair.
  // With nv = 4 and no = 2, f runs 64 times. A sum over tensors antisymmetric in (a,b) and (i,j)
  // therefore counts a distinct pair of pairs four times, which callers offset with factors such
  // as 1/4.
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) f(a, b, i, j);
}

} // namespace

// Adds to *e, so the caller must initialise it and can gather several terms in one scalar. V is
// read with both index pairs swapped, (b,a,j,i), which equals V(a,b,i,j) when V changes sign under
// either exchange.
void so_energy_singles_pair(double* e, const double* A, const double* B, const double* V,
                            double x, so_dims d) {
  const Ix ix(d);
  double s = 0.0;
  each_vvoo(d, [&](int a, int b, int i, int j) {
    s += B[ix.vo(a, i)] * V[ix.vvoo(b, a, j, i)] * A[ix.vo(b, j)];
  });
  *e += x * s;
}

// R1 must not overlap T1: an element of R1 is written as soon as its sum is ready, while later
// elements still read the whole of T1.
void so_vo_add_vvoo_times_vo(double* R1, const double* T1, const double* X, double x,
                             so_dims d) {
  const Ix ix(d);
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < d.no; ++k)
        for (int c = 0; c < d.nv; ++c) s += X[ix.vvoo(a, c, i, k)] * T1[ix.vo(c, k)];
      R1[ix.vo(a, i)] += x * s;
    }
}

// Assigns *result instead of adding to it, unlike so_energy_singles_pair, so the previous value is
// lost and an empty index range gives 0.0.
void so_scalar_from_vvoo_vo_vo(double* result, const double* V, const double* X,
                               const double* Y, so_dims d) {
  const Ix ix(d);
  double s = 0.0;
  each_vvoo(d, [&](int a, int b, int i, int j) {
    s += V[ix.vvoo(a, b, i, j)] * X[ix.vo(a, i)] * Y[ix.vo(b, j)];
  });
  *result = s;
}

// The four products make the update antisymmetric under a <-> b and under i <-> j for arbitrary A
// and B: swapping a and b turns the first product into minus the second and the third into minus
// the fourth. Dropping or re-signing one of them breaks that. R2 must not overlap A or B, which
// are read throughout.
void so_vvoo_add_ring_product(double* R2, const double* A, const double* B, double x,
                              so_dims d) {
  const Ix ix(d);
  each_vvoo(d, [&](int a, int b, int i, int j) {
    double s = 0.0;
    // The sum over (c, k) is repeated for each (a, b, i, j), so the work grows as no^3 nv^3 with
    // four products per step.
    for (int k = 0; k < d.no; ++k)
      for (int c = 0; c < d.nv; ++c)
        s += A[ix.vvoo(a, c, i, k)] * B[ix.vvoo(b, c, j, k)] -
             A[ix.vvoo(b, c, i, k)] * B[ix.vvoo(a, c, j, k)] +
             B[ix.vvoo(a, c, i, k)] * A[ix.vvoo(b, c, j, k)] -
             A[ix.vvoo(a, c, j, k)] * B[ix.vvoo(b, c, i, k)];
    R2[ix.vvoo(a, b, i, j)] += x * s;
  });
}

// Builds the intermediates for a single use. A caller with several Z1 for the same T1, T2 and V
// can run the form step once and repeat only the apply step.
void so_sd_bilinear_terms_vvoo(double* S1, double* S2, const double* T1, const double* T2,
                               const double* Z1, const double* V, double x, so_dims d) {
  so_sd_bilinear_vvoo_intermediates q(d);
  so_sd_bilinear_vvoo_form(q, T1, T2, V, d);
  so_sd_bilinear_vvoo_apply(S1, S2, q, T1, T2, Z1, V, x, d);
}

so_sd_bilinear_vvoo_intermediates::so_sd_bilinear_vvoo_intermediates(so_dims d)
    : Roo(d.oo()), Rvv(d.vv()), q1(d.vo()) {}

// Takes no Z1, which is what makes q reusable across left vectors. It must run before
// so_sd_bilinear_vvoo_apply, and q goes stale as soon as T1, T2 or V changes.
void so_sd_bilinear_vvoo_form(so_sd_bilinear_vvoo_intermediates& q, const double* T1,
                              const double* T2, const double* V, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  double sigma = 0.0;
  // The flat sum runs over the full index range, so for antisymmetric T2 and V one distinct
  // element (c < e, k < l) enters four times: a product of 0.1 contributes 0.4, and the factor
  // 0.25 in the apply step brings it back to 0.1.
  for (i64 p = 0; p < d.vvoo(); ++p) sigma += T2[p] * V[p];
  q.sigma = sigma;
  // Roo(i,k) = sum_l sum_ce V(c,e,i,l) T2(c,e,k,l); Rvv(a,c) = sum_lm sum_e
  // V(e,a,l,m) T2(e,c,l,m).
  so_contract_leading_blocks(V, T2, q.Roo.data(), no, d.vv(), no, no, 1.0);
  so_contract_leading_blocks(V, T2, q.Rvv.data(), nv, nv, nv, d.oo(), 1.0);
  // q1(a,i) = sum_kc V(c,a,k,i) T1(c,k).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += V[ix.vvoo(c, a, k, i)] * T1[ix.vo(c, k)];
      q.q1[ix.vo(a, i)] = s;
    }
}

// Expects the T1, T2 and V that q was formed from, since it mixes stored contractions with direct
// reads of them. Both outputs accumulate with weight x. S1 and S2 must not overlap Z1, which is
// still read after S1 has been updated.
void so_sd_bilinear_vvoo_apply(double* S1, double* S2, const so_sd_bilinear_vvoo_intermediates& q,
                               const double* T1, const double* T2, const double* Z1,
                               const double* V, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  // These local Roo and Rvv are products of Z1 with T1 for the doubles output. They are not q.Roo
  // and q.Rvv, which hold V with T2 and serve the singles output; the two sets must not be
  // interchanged.
  MemDoubles Roo(d.oo()), Rvv(d.vv()), r1(d.vo());
  const double sigma = q.sigma;
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c) {
      // Contracting T2 with Z1 first leaves a singles-sized r1, so the later product with V costs
      // no^2 nv^2. Contracting V with T2 first would need a six-index loop.
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int e = 0; e < nv; ++e) s += T2[ix.vvoo(e, c, l, k)] * Z1[ix.vo(e, l)];
      r1[ix.vo(c, k)] = s;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The weights undo double counting in the unrestricted sums: 1/4 for sigma, summed over two
      // full pairs, and 1/2 for q.Roo and q.Rvv, which are each summed over one full pair. The r1
      // term has no such pair and keeps weight one.
      double s = 0.25 * sigma * Z1[ix.vo(a, i)];
      for (int k = 0; k < no; ++k) s -= 0.5 * q.Roo[ix.oo(i, k)] * Z1[ix.vo(a, k)];
      for (int c = 0; c < nv; ++c) s -= 0.5 * q.Rvv[ix.vv(a, c)] * Z1[ix.vo(c, i)];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += r1[ix.vo(c, k)] * V[ix.vvoo(a, c, i, k)];
      S1[ix.vo(a, i)] += x * s;
    }
  // Doubles output: Ooo in Roo, Ovv in Rvv.
  for (int m = 0; m < no; ++m)
    for (int i = 0; i < no; ++i) {
      // The index that came from Z1 is first and the one from T1 second. Roo is not symmetric, so
      // the transposed products below depend on this order.
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += Z1[ix.vo(c, i)] * T1[ix.vo(c, m)];
      Roo[ix.oo(i, m)] = s;
    }
  for (int e = 0; e < nv; ++e)
    for (int a = 0; a < nv; ++a) {
      // Same convention as Roo: a belongs to Z1 and e, the index later summed against V, belongs
      // to T1.
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += Z1[ix.vo(a, m)] * T1[ix.vo(e, m)];
      Rvv[ix.vv(a, e)] = s;
    }
  double sigma2 = 0.0;
  // A full contraction of two singles arrays has no equivalent pairs to divide out, so sigma2
  // enters the doubles output with weight one.
  for (i64 p = 0; p < d.vo(); ++p) sigma2 += T1[p] * Z1[p];
  const double* q1 = q.q1.data();
  // P(a,b,i,j) = sum_m [Roo(i,m) V(a,b,m,j) + V(a,b,i,m) Roo(j,m)] + sum_e
  // [Rvv(a,e) V(e,b,i,j) + V(a,e,i,j) Rvv(b,e)], as matrix products.
  MemDoubles P(d.vvoo());
  // This product has to come first because its last argument, 0.0, overwrites P; the three that
  // follow pass 1.0 and add to it. V is read here as an nv by nv no^2 matrix, which contracts its
  // first index.
  so_matmul(Rvv.data(), false, V, false, P.data(), nv, nv, i64(nv) * d.oo(), 1.0, 0.0);
  // The second virtual index of V is not at an end of its storage order, so it is contracted one
  // (i, j) block at a time, with Rvv transposed to sum over its second index.
  for (i64 ij = 0; ij < d.oo(); ++ij)
    so_matmul(V + ix.VV * ij, false, Rvv.data(), true, P.data() + ix.VV * ij, nv, nv, nv, 1.0,
              1.0);
  // For fixed j, V is a matrix with (a,b) as rows and m as columns, so the transposed Roo replaces
  // the first occupied index. The last occupied index needs no slicing and is handled by the
  // single product after this loop.
  for (int j = 0; j < no; ++j)
    so_matmul(V + ix.VVO * j, false, Roo.data(), true, P.data() + ix.VVO * j, d.vv(), no, no,
              1.0, 1.0);
  so_matmul(V, false, Roo.data(), true, P.data(), ix.VVO, no, no, 1.0, 1.0);
  each_vvoo(d, [&](int a, int b, int i, int j) {
    // The four Z1 q1 products together change sign under a <-> b and under i <-> j, as an
    // antisymmetric doubles array requires.
    const double s = sigma2 * V[ix.vvoo(a, b, i, j)] + Z1[ix.vo(b, j)] * q1[ix.vo(a, i)] +
                     Z1[ix.vo(a, i)] * q1[ix.vo(b, j)] - q1[ix.vo(a, j)] * Z1[ix.vo(b, i)] -
                     Z1[ix.vo(a, j)] * q1[ix.vo(b, i)];
    S2[ix.vvoo(a, b, i, j)] += x * (s - P[ix.vvoo(a, b, i, j)]);
  });
}

// The doubles output is completed in two steps. The unringed part leaves Es without the factor x,
// so x is applied in the ring call, negative because those terms are subtracted. Passing x there
// would flip the sign of the ring terms.
void so_sd_bilinear_terms_full(double* S1, double* S2, const double* T1, const double* T2,
                               const double* Z2, const double* Fvo, const double* Rvooo,
                               const double* Rvvvo, double x, so_dims d) {
  MemDoubles Es(d.vvoo());
  so_sd_bilinear_terms_full_unringed(S1, S2, Es.data(), T1, T2, Z2, Fvo, Rvooo, Rvvvo, x, d);
  so_add_ring_products(S2, Z2, Es.data(), -x, d);
}

// Ep holds one row for each occupied pair m < n, for example 6 rows for no = 4. With no = 1 there
// are no pairs, and std::max keeps one row so the buffer is not empty; its contents are not used
// in that case.
so_sd_bilinear_intermediates::so_sd_bilinear_intermediates(so_dims d)
    : Qvooo(d.vooo()), Qs(d.vooo()), q1(d.vo()), q2(d.vo()), Ts(d.vvoo()), Rs(d.vooo()),
      Rx(d.vooo()), Goo(d.oo()), Gvv(d.vv()), Eo(d.oooo()),
      Ep(std::max<i64>(i64(d.no) * (d.no - 1) / 2, 1) * d.oo()), e1(d.oo()), e2(d.vv()),
      Es(d.vvoo()), H(d.vv()), C(d.oo()) {}

namespace {

// Qs(c,k,l,i) = Qvooo(c,i,k,l).
void sort_qvooo(double* Qs, const double* Qvooo, so_dims d) {
  // Moves the free index i to the end so that (c, k, l) is contiguous. Z2 and Qs can then meet in
  // one matrix product with (c, k, l) as the summed index.
  const Ix ix(d);
  for (int i = 0; i < d.no; ++i)
    for (int l = 0; l < d.no; ++l)
      for (int c = 0; c < d.nv; ++c)
        for (int k = 0; k < d.no; ++k) Qs[ix.vooo(c, k, l, i)] = Qvooo[ix.vooo(c, i, k, l)];
}

} // namespace

// Collects the contractions that do not involve Z2, so one q can serve several Z2. It has to be
// formed again when T1, T2, Fvo, Rvooo or Rvvvo changes. The sorted copies in q exist to let the
// apply step use plain matrix products.
void so_sd_bilinear_full_form(so_sd_bilinear_intermediates& q, const double* T1, const double* T2,
                              const double* Fvo, const double* Rvooo, const double* Rvvvo,
                              so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  // Ts(em, ai) = T2(e,a,m,i), the right factor of Pvovo.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) q.Ts[ix.vovo(e, m, a, i)] = T2[ix.vvoo(e, a, m, i)];
  // Qvooo(ak, ij) = sum_ef Rvvvo(ef, ak) T2(ef, ij), over the pairs e < f
  // with Rvvvo(e,f) - Rvvvo(f,e) when T2 is antisymmetric.
  q.paired = so_exactly_antisymmetric(T2, d);
  // For an exactly antisymmetric T2 the pair sum gives the same result as the full one: T2(e,e) is
  // zero, and the terms (e,f) and (f,e) combine into [Rvvvo(e,f) - Rvvvo(f,e)] T2(e,f). The flag
  // in q.paired must be kept, because the apply step has to know which form was stored.
  so_contract_vvvo_doubles(Rvvvo, T2, q.Qvooo.data(), q.paired, d);
  sort_qvooo(q.Qs.data(), q.Qvooo.data(), d);
  // q1(a,i) = sum_l sum_ef Rvvvo(e,f,a,l) T2(e,f,i,l).
  so_contract_leading_blocks(Rvvvo, T2, q.q1.data(), nv, d.vv(), no, no, 1.0);
  // q2(a,i) = sum_ml sum_e T2(e,a,m,l) Rvooo(e,i,m,l).
  so_contract_leading_blocks(T2, Rvooo, q.q2.data(), nv, nv, no, d.oo(), 1.0);
  // Rs(kcl, i) = Rvooo(c,k,i,l); Rx(lk, aj) = Rvooo(a,k,j,l).
  for (int i = 0; i < no; ++i)
    for (int l = 0; l < no; ++l)
      for (int c = 0; c < nv; ++c)
        for (int k = 0; k < no; ++k)
          q.Rs[k + ix.O * c + ix.VO * l + ix.VOO * i] = Rvooo[ix.vooo(c, k, i, l)];
  // The order (l, k) matches the copy of Dv sorted in the apply step. Both sides must list the
  // summed indices in the same order, or the product pairs the wrong elements.
  for (int j = 0; j < no; ++j)
    for (int a = 0; a < nv; ++a)
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          q.Rx[l + ix.O * k + ix.O * ix.O * (a + ix.V * j)] = Rvooo[ix.vooo(a, k, j, l)];
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // In Goo and Gvv the first index comes from Fvo and the second from T1. Neither is
      // symmetric, and C below reads Goo transposed for that reason.
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += Fvo[ix.vo(c, i)] * T1[ix.vo(c, j)];
      q.Goo[ix.oo(i, j)] = s;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += Fvo[ix.vo(a, m)] * T1[ix.vo(b, m)];
      q.Gvv[ix.vv(a, b)] = s;
    }
  double sigma2 = 0.0;
  for (i64 p = 0; p < d.vo(); ++p) sigma2 += T1[p] * Fvo[p];
  q.sigma2 = sigma2;
  double* Eo = q.Eo.data();
  for (int j = 0; j < no; ++j)
    for (int k = 0; k < no; ++k)
      for (int l = 0; l < no; ++l)
        for (int m = 0; m < no; ++m) {
          // The T1 virtual index is replaced by the occupied m, which becomes the fastest index of
          // Eo; (m, l) is then the pair summed against the occupied pair of Z2.
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, m)] * Rvooo[ix.vooo(e, l, k, j)];
          Eo[ix.oooo(m, l, k, j)] = s;
        }
  // Ep(mn, kl) = Eo(m,n,k,l) - Eo(n,m,k,l) over the pairs m < n.
  if (no > 1) {
    // Pairs are numbered with the larger index outermost: for no = 3, rows 0, 1 and 2 are (0,1),
    // (0,2) and (1,2). The apply step packs Z2 in the same order, so the two loops must change
    // together.
    const i64 po = i64(no) * (no - 1) / 2;
    i64 p = 0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < j; ++i, ++p)
        for (i64 kl = 0; kl < d.oo(); ++kl)
          q.Ep[p + po * kl] = Eo[i + no * (j + no * kl)] - Eo[j + no * (i + no * kl)];
  }
  for (int j = 0; j < no; ++j)
    for (int k = 0; k < no; ++k) {
      // This is the partial trace of Eo over its first and third indices, e1(k,j) = sum_l
      // Eo(l,k,l,j), written out directly from T1 and Rvooo.
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, l)] * Rvooo[ix.vooo(e, k, l, j)];
      q.e1[ix.oo(k, j)] = s;
    }
  // Ev(ak, cj) = sum_e Rvvvo(a,e,c,j) T1(e,k), one (c, j) block at a time;
  // e2(a,c) = sum_l Ev(a,l,c,l); Es(e,m,b,i) = Ev(b,m,e,i).
  MemDoubles Ev(d.vvoo());
  // For fixed (c, j), Rvvvo is an nv by nv matrix in (a, e), so its middle index e can be
  // contracted with T1 without sorting Rvvvo first.
  for (int j = 0; j < no; ++j)
    for (int c = 0; c < nv; ++c)
      so_matmul(Rvvvo + ix.vvvo(0, 0, c, j), false, T1, false, Ev.data() + ix.vovo(0, 0, c, j),
                nv, nv, no, 1.0, 0.0);
  for (int c = 0; c < nv; ++c)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += Ev[ix.vovo(a, l, c, l)];
      q.e2[ix.vv(a, c)] = s;
    }
  // Es exchanges the two virtual indices of Ev, which puts the index pair (e, m), summed in the
  // ring products, at the front.
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) q.Es[ix.vovo(e, m, b, i)] = Ev[ix.vovo(b, m, e, i)];
  // H = e2 - Gvv; C(m,i) = Goo(i,m) + e1(m,i).
  for (i64 p = 0; p < d.vv(); ++p) q.H[p] = q.e2[p] - q.Gvv[p];
  // Goo is transposed here so that in C the summed index m is first for both parts. One product
  // with C then replaces separate Goo and e1 products.
  for (int i = 0; i < no; ++i)
    for (int m = 0; m < no; ++m) q.C[ix.oo(m, i)] = q.Goo[ix.oo(i, m)] + q.e1[ix.oo(m, i)];
}

// The scan of Z2 is skipped when T2 was not antisymmetric, since the paired branches need both
// arrays to be so and the general route is taken regardless.
void so_sd_bilinear_full_apply(double* S1, double* S2, const so_sd_bilinear_intermediates& q,
                               const double* T1, const double* T2, const double* Z2,
                               const double* Fvo, const double* Rvooo, const double* Rvvvo,
                               double x, so_dims d) {
  so_sd_bilinear_full_apply(S1, S2, q, T1, T2, Z2, Fvo, Rvooo, Rvvvo, x,
                            q.paired ? so_antisymmetry_of(Z2, d) : so_antisymmetry::general, d);
}

// z2 is taken on trust: with so_antisymmetry::exact and a paired q, elements of Z2 with i > j are
// skipped in places and inferred from sign rules, so a wrong value silently gives wrong results.
// S2 receives no contribution from q.Es; so_sd_bilinear_terms_full shows how the ring products are
// added afterwards.
void so_sd_bilinear_full_apply(double* S1, double* S2, const so_sd_bilinear_intermediates& q,
                               const double* T1, const double* T2, const double* Z2,
                               const double* Fvo, const double* Rvooo, const double* Rvvvo,
                               double x, so_antisymmetry z2, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles Poooo(d.oooo()), Pvovo(d.vvoo()), Poo(d.oo()), Pvv(d.vv());
  double sigma = 0.0;
  for (i64 p = 0; p < d.vvoo(); ++p) sigma += T2[p] * Z2[p];
  // Poooo(kl, ij) = sum_ef Z2(ef, kl) T2(ef, ij).
  so_contract_leading(Z2, T2, Poooo.data(), d.oo(), d.vv(), d.oo());
  // Pvovo(ai, bj) = sum_em Z2(e,a,m,i) T2(e,b,m,j), over copies sorted to
  // (em, ai) and (em, bj).
  {
    // The scope limits the lifetime of the sorted copy to this contraction. T2 needs no sorting
    // here because q.Ts already holds it in the matching order.
    MemDoubles Zs(d.vvoo());
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) Zs[ix.vovo(e, m, a, i)] = Z2[ix.vvoo(e, a, m, i)];
    so_contract_vovo_copies(Zs.data(), q.Ts.data(), Pvovo.data(), d);
  }
  // Poo(i,j) = sum_ecm Z2(e,c,m,i) T2(e,c,m,j); Pvv(a,b) = sum_mn sum_e
  // Z2(e,a,m,n) T2(e,b,m,n).
  so_contract_leading(Z2, T2, Poo.data(), no, d.vv() * no, no);
  // Both factors must be antisymmetric: the shortcuts below move a sign from one to the other or
  // drop half of the pairs, which is valid only when neither has a symmetric remainder.
  const bool antisymmetric = q.paired && z2 == so_antisymmetry::exact;
  // The summed virtual index may be taken second instead of first, as the two sign changes, one in
  // Z2 and one in T2, cancel. That turns a sum over no^2 blocks into one matrix product.
  if (antisymmetric)
    so_matmul(Z2, false, T2, true, Pvv.data(), nv, i64(nv) * d.oo(), nv, 1.0, 0.0);
  else
    so_contract_leading_blocks(Z2, T2, Pvv.data(), nv, nv, nv, d.oo(), 1.0);
  // Qvooo as the kernel forms it: over the pairs e < f only when Z2 is
  // antisymmetric too.
  const double* Qs = q.Qs.data();
  // The full-size buffers are needed only when the stored Qvooo used pairs and Z2 does not
  // qualify; otherwise one element is taken as a placeholder.
  MemDoubles Qfull(q.paired && !antisymmetric ? d.vooo() : 1),
      Qsfull(q.paired && !antisymmetric ? d.vooo() : 1);
  if (q.paired && !antisymmetric) {
    // The false argument asks for the unrestricted sum over e and f. In exact arithmetic it equals
    // the stored pair sum, so the choice affects rounding only. The result goes to local buffers
    // because q is const and may be used again with another Z2.
    so_contract_vvvo_doubles(Rvvvo, T2, Qfull.data(), false, d);
    sort_qvooo(Qsfull.data(), Qfull.data(), d);
    Qs = Qsfull.data();
  }
  const double* q1 = q.q1.data();
  const double* q2 = q.q2.data();
  // Y1(a,i) = sum_mec Pvovo(c,i,e,m) Rvvvo(a,e,c,m): Rvvvo as an Nv x Nv^2 No
  // matrix over (e, c, m) times Pvovo sorted to (e c m, i).
  MemDoubles Y1(d.vo());
  {
    MemDoubles Ps(d.vvoo());
    for (int i = 0; i < no; ++i)
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int c = 0; c < nv; ++c)
            Ps[e + ix.V * c + ix.VV * m + ix.VVO * i] = Pvovo[ix.vovo(c, i, e, m)];
    so_matmul(Rvvvo, false, Ps.data(), false, Y1.data(), nv, ix.VVO, no, 1.0, 0.0);
  }
  // Y1(a,i) += sum_kcl Pvovo(a,k,c,l) Rvooo(c,k,i,l)
  //          + 1/4 sum_ckl Z2(a,c,k,l) Qvooo(c,i,k,l), the right factors
  // sorted to (kcl, i) and (ckl, i).
  so_matmul(Pvovo.data(), false, q.Rs.data(), false, Y1.data(), nv, ix.VOO, no, 1.0, 1.0);
  // This product adds to Y1 and relies on the earlier one, which passes 0.0 last, having set it.
  // Z2 is read as an nv by nv no^2 matrix over (c, k, l), the order that sort_qvooo produced. The
  // weight 1/4 offsets the full sums over both pairs.
  so_matmul(Z2, false, Qs, false, Y1.data(), nv, ix.VOO, no, 0.25, 1.0);
  // Y2(a,i) = sum_ce Rvvvo(a,e,c,i) Pvv(c,e), one i at a time, and Y3(a,i) =
  // sum_klm Rvooo(a,k,l,m) Poooo(i,k,l,m).
  MemDoubles Y2(d.vo()), Y3(d.vo()), PvvT(d.vv());
  // For fixed i, Rvvvo stores the summed indices with e faster than c, while Pvv has c first.
  // Without the transpose the product would sum Rvvvo(a,e,c,i) Pvv(e,c), which differs because Pvv
  // is not symmetric in general.
  for (int e = 0; e < nv; ++e)
    for (int c = 0; c < nv; ++c) PvvT[ix.vv(e, c)] = Pvv[ix.vv(c, e)];
  for (int i = 0; i < no; ++i)
    so_matmul(Rvvvo + ix.VV * ix.V * i, false, PvvT.data(), false, Y2.data() + ix.V * i, nv,
              d.vv(), 1, 1.0, 0.0);
  // Poooo is transposed because its first index, i, is free and the remaining three are summed.
  so_matmul(Rvooo, false, Poooo.data(), true, Y3.data(), nv, ix.O * d.oo(), no, 1.0, 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The weights follow the same counting as in so_sd_bilinear_vvoo_apply: sigma sums two full
      // pairs and gets 1/4, while Poo and Pvv get 1/2. Pvovo sums over distinct kinds of index and
      // gets one.
      double s = 0.25 * sigma * Fvo[ix.vo(a, i)];
      for (int l = 0; l < no; ++l) s -= 0.5 * Poo[ix.oo(i, l)] * Fvo[ix.vo(a, l)];
      for (int c = 0; c < nv; ++c) s -= 0.5 * Pvv[ix.vv(a, c)] * Fvo[ix.vo(c, i)];
      for (int m = 0; m < no; ++m)
        for (int c = 0; c < nv; ++c) s += Fvo[ix.vo(c, m)] * Pvovo[ix.vovo(a, i, c, m)];
      s -= 0.5 * Y2[ix.vo(a, i)];
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) s -= 0.5 * Rvooo[ix.vooo(a, k, i, l)] * Poo[ix.oo(k, l)];
      s += Y1[ix.vo(a, i)];
      s += 0.25 * Y3[ix.vo(a, i)];
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c)
          s += 0.5 * Z2[ix.vvoo(a, c, i, l)] * (q1[ix.vo(c, l)] - q2[ix.vo(c, l)]);
      S1[ix.vo(a, i)] += x * s;
    }
  // Doubles output.
  const double sigma2 = q.sigma2;
  MemDoubles Dvooo(d.vooo()), d1v(d.vo());
  double* Dv = Dvooo.data();
  double* d1 = d1v.data();
  // Dv(a,m,i,j) = sum_e Z2(a,e,i,j) T1(e,m), one (i, j) at a time.
  for (i64 ij = 0; ij < d.oo(); ++ij)
    so_matmul(Z2 + ix.VV * ij, false, T1, false, Dv + ix.VO * ij, nv, nv, no, 1.0, 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // d1 equals the partial trace sum_l Dv(a,l,i,l), summed here directly from T1 and Z2.
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int e = 0; e < nv; ++e) s += T1[ix.vo(e, l)] * Z2[ix.vvoo(a, e, i, l)];
      d1[ix.vo(a, i)] = s;
    }
  // X(aj, bi) = sum_lk Dv(a,l,j,k) Rvooo(b,k,i,l) over copies sorted to
  // (lk, aj) and (lk, bi); W(ab, ij) = sum_mn Z2(a,b,m,n) Eo(m,n,i,j)
  // - sum_ek Rvvvo(a,b,e,k) Dv(e,k,i,j).
  MemDoubles X(d.vvoo()), W(d.vvoo());
  {
    // Here j and k are the third and fourth indices of Dv, and l is its second. The layout has to
    // agree with q.Rx, where the summed pair is also stored with l fastest.
    MemDoubles Ds(d.vooo());
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int k = 0; k < no; ++k)
          for (int l = 0; l < no; ++l)
            Ds[l + ix.O * k + ix.O * ix.O * (a + ix.V * j)] = Dv[ix.vooo(a, l, j, k)];
    so_contract_oovo_copies(Ds.data(), q.Rx.data(), X.data(), d);
  }
  // With no = 1 the pair lists would be empty, so that case takes the general branch even when
  // both arrays are antisymmetric.
  if (antisymmetric && no > 1) {
    // Dv, like Z2, is exactly antisymmetric in (i, j): the vvvo product is
    // formed for the pairs i < j and copied with its signs; the Z2 product
    // runs over the pairs m < n with Eo(m,n) - Eo(n,m).
    const i64 po = i64(no) * (no - 1) / 2;
    // Dp, Wp and Zp hold one column per pair i < j. For no = 4 that is 6 columns instead of 16,
    // which is where the paired branch saves work.
    MemDoubles Dp(d.vo() * po), Wp(d.vv() * po), Zp(d.vv() * po);
    i64 p = 0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < j; ++i, ++p) {
        std::copy(Dv + ix.VO * (i + i64(no) * j), Dv + ix.VO * (i + i64(no) * j + 1),
                  Dp.data() + ix.VO * p);
        std::copy(Z2 + ix.VV * (i + i64(no) * j), Z2 + ix.VV * (i + i64(no) * j + 1),
                  Zp.data() + ix.VV * p);
      }
    // Sets W for the full range of (i, j), diagonal included, so it must precede the loop that
    // subtracts Wp. The factor Ep already combines (m,n) and (n,m), so no factor 2 is needed.
    so_matmul(Zp.data(), false, q.Ep.data(), false, W.data(), d.vv(), po, d.oo(), 1.0, 0.0);
    so_matmul(Rvvvo, false, Dp.data(), false, Wp.data(), d.vv(), d.vo(), po, 1.0, 0.0);
    p = 0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < j; ++i, ++p) {
        // The pair product is subtracted at (i, j) and added at (j, i), because Dv changes sign
        // there. Nothing is done for i == j, where Dv is zero.
        double* wij = W.data() + ix.VV * (i + i64(no) * j);
        double* wji = W.data() + ix.VV * (j + i64(no) * i);
        const double* w = Wp.data() + ix.VV * p;
        for (i64 ab = 0; ab < d.vv(); ++ab) {
          wij[ab] -= w[ab];
          wji[ab] += w[ab];
        }
      }
  } else {
    // The first call overwrites W and the second subtracts from it, so their order is fixed.
    so_matmul(Z2, false, q.Eo.data(), false, W.data(), d.vv(), d.oo(), d.oo(), 1.0, 0.0);
    so_matmul(Rvvvo, false, Dv, false, W.data(), d.vv(), d.vo(), d.oo(), -1.0, 1.0);
  }
  // With H = e2 - Gvv: W += H Z2(., b, i, j) + Z2(a, ., i, j) H^T.
  if (antisymmetric) {
    // Z2(a, ., i, j) H^T is -(H Z2)(b, a, i, j).
    MemDoubles HZ(d.vvoo());
    // One product serves both terms: HZ is read once as it stands and once with a and b exchanged
    // and the sign reversed. The general branch below has to form the second term separately,
    // block by block.
    so_matmul(q.H.data(), false, Z2, false, HZ.data(), nv, nv, i64(nv) * d.oo(), 1.0, 0.0);
    for (i64 ij = 0; ij < d.oo(); ++ij)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          W[a + ix.V * b + ix.VV * ij] +=
              HZ[a + ix.V * b + ix.VV * ij] - HZ[b + ix.V * a + ix.VV * ij];
  } else {
    so_matmul(q.H.data(), false, Z2, false, W.data(), nv, nv, i64(nv) * d.oo(), 1.0, 1.0);
    for (i64 ij = 0; ij < d.oo(); ++ij)
      so_matmul(Z2 + ix.VV * ij, false, q.H.data(), true, W.data() + ix.VV * ij, nv, nv, nv, 1.0,
                1.0);
  }
  // Yd(a,b,i,j) = sum_e Rvvvo(a,b,e,j) d1(e,i).
  MemDoubles Yd(d.vvoo());
  // For fixed j the block of Rvvvo is a matrix with (a, b) as rows and e as columns, so the
  // product leaves i as the column index of that block of Yd.
  for (int j = 0; j < no; ++j)
    so_matmul(Rvvvo + ix.vvvo(0, 0, 0, j), false, d1, false, Yd.data() + ix.vvoo(0, 0, 0, j),
              d.vv(), nv, no, 1.0, 0.0);
  // The one-occupied-index terms as matrix products: with C(m,i) = Goo(i,m)
  // + e1(m,i), Cz(a,b,i,j) = sum_m [Z2(a,b,m,j) C(m,i) + Z2(a,b,i,m) C(m,j)];
  // F(a,b,i,j) = sum_n Rvooo(a,n,i,j) d1(b,n), read also at (b,a,j,i).
  MemDoubles Cz(d.vvoo()), F(d.vvoo());
  // This loop replaces the first occupied index and overwrites Cz; the single product after it
  // replaces the last one and adds. Reversing them would lose the second term.
  for (int j = 0; j < no; ++j)
    so_matmul(Z2 + ix.VVO * j, false, q.C.data(), false, Cz.data() + ix.VVO * j, d.vv(), no, no,
              1.0, 0.0);
  so_matmul(Z2, false, q.C.data(), false, Cz.data(), ix.VVO, no, no, 1.0, 1.0);
  for (i64 ij = 0; ij < d.oo(); ++ij)
    so_matmul(Rvooo + ix.VO * ij, false, d1, true, F.data() + ix.VV * ij, nv, no, nv, 1.0, 0.0);
  // Position of X(aj, bi), with the pair (a, j) running fastest. For nv = 2 and no = 2, (a, j, b,
  // i) = (1, 0, 0, 1) gives 1 + 4 * 2 = 9.
  auto xo = [&](int a, int j, int b, int i) { return ix.vo(a, j) + ix.VO * ix.vo(b, i); };
  each_vvoo(d, [&](int a, int b, int i, int j) {
    // The Fvo d1 products appear in their four signed arrangements, and so do the X terms further
    // down. F and Yd are read at (a,b,i,j) and at (b,a,j,i), which makes their sum invariant when
    // both index pairs are exchanged together.
    double s = Fvo[ix.vo(b, j)] * d1[ix.vo(a, i)] + Fvo[ix.vo(a, i)] * d1[ix.vo(b, j)] -
               d1[ix.vo(a, j)] * Fvo[ix.vo(b, i)] - Fvo[ix.vo(a, j)] * d1[ix.vo(b, i)] +
               sigma2 * Z2[ix.vvoo(a, b, i, j)];
    s -= F[ix.vvoo(a, b, i, j)] + F[ix.vvoo(b, a, j, i)];
    s += Yd[ix.vvoo(b, a, j, i)] + Yd[ix.vvoo(a, b, i, j)];
    s += X[xo(a, j, b, i)] + X[xo(b, i, a, j)] - X[xo(a, i, b, j)] - X[xo(b, j, a, i)] +
         W[ix.vvoo(a, b, i, j)];
    s -= Cz[ix.vvoo(a, b, i, j)];
    S2[ix.vvoo(a, b, i, j)] += x * s;
  });
}

// S1 and S2 are added to, but Es is overwritten with vvoo-many values that carry no factor x. The
// caller must supply the factor and the minus sign, and should not treat S2 as complete before the
// ring products are in.
void so_sd_bilinear_terms_full_unringed(double* S1, double* S2, double* Es, const double* T1,
                                        const double* T2, const double* Z2, const double* Fvo,
                                        const double* Rvooo, const double* Rvvvo, double x,
                                        so_dims d) {
  so_sd_bilinear_intermediates q(d);
  so_sd_bilinear_full_form(q, T1, T2, Fvo, Rvooo, Rvvvo, d);
  so_sd_bilinear_full_apply(S1, S2, q, T1, T2, Z2, Fvo, Rvooo, Rvvvo, x, d);
  // The rings through Evovo: -[Ev(b,m,e,i) Z2(a,e,m,j) + Z2(e,b,m,j)
  // Ev(a,m,e,i) + Z2(a,e,i,m) Ev(b,m,e,j) + Z2(e,b,i,m) Ev(a,m,e,j)], with
  // Ev sorted to Es(e,m,b,i) = Ev(b,m,e,i), left to the caller.
  std::copy(q.Es.data(), q.Es.data() + d.vvoo(), Es);
}

// E enters only in the apply step, so contractions with several E for the same U, Vs and D can
// share one set of intermediates.
void so_vo_add_vo_vo_vvoo_vvoo(double* X, const double* U, const double* Vs, const double* D,
                               const double* E, double s, so_dims d) {
  so_vo_vo_vvoo_intermediates q(d);
  so_vo_vo_vvoo_form(q, U, Vs, D, d);
  so_vo_vo_vvoo_apply(X, q, U, Vs, E, s, d);
}

// Each buffer is twice its natural size: the first half belongs to pass 0 and the second to pass
// 1, addressed by pass times the block length in both the form and the apply step.
so_vo_vo_vvoo_intermediates::so_vo_vo_vvoo_intermediates(so_dims d)
    : Q(2 * d.oo()), W(2 * d.vo()), Ps(2 * d.oooo()) {}

// Pass 0 builds P from U twice and leaves Vs as the outer factor G; pass 1 builds it from one U
// and one Vs and leaves U outside. The passes together place Vs once in each of the three singles
// positions when D is antisymmetric in its virtual pair.
void so_vo_vo_vvoo_form(so_vo_vo_vvoo_intermediates& q, const double* U, const double* Vs,
                        const double* D, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles P(d.oooo()), H(d.vooo());
  // H(l, e, j, i) = sum_c U(c,l) D(c,e,j,i), at l + No (e + Nv (j + No i)).
  so_contract_leading(U, D, H.data(), no, nv, i64(nv) * d.oo());
  auto h = [&](int l, int e, int ji) { return H[l + ix.O * (e + ix.V * i64(ji))]; };
  for (int pass = 0; pass < 2; ++pass) {
    const double* G = pass == 0 ? Vs : U;
    double* Q = q.Q.data() + pass * d.oo();
    double* W = q.W.data() + pass * d.vo();
    double* Ps = q.Ps.data() + pass * d.oooo();
    // Pass 0: P(l,k,j,i) = sum_ce D(c,e,j,i) U(c,l) U(e,k); pass 1:
    // sum_ce D(c,e,j,i) [Vs(e,k) U(c,l) - Vs(e,l) U(c,k)], both through H.
    for (int ji = 0; ji < no * no; ++ji)
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l) {
          // In pass 1 the second product, with l and k exchanged and a minus sign, stands for Vs
          // in the other slot: renaming c and e and using D(e,c) = -D(c,e) turns it into D(c,e)
          // Vs(c,l) U(e,k). It also lets both terms reuse H, so no contraction of D with Vs is
          // needed.
          double t = 0.0;
          if (pass == 0)
            for (int e = 0; e < nv; ++e) t += h(l, e, ji) * U[ix.vo(e, k)];
          else
            for (int e = 0; e < nv; ++e)
              t += h(l, e, ji) * Vs[ix.vo(e, k)] - h(k, e, ji) * Vs[ix.vo(e, l)];
          P[l + ix.O * (k + ix.O * i64(ji))] = t;
        }
    for (int j = 0; j < no; ++j)
      for (int l = 0; l < no; ++l) {
        // Q is a partial trace of P over its second and fourth indices, and omega below is the
        // trace of Q, so neither needs D again.
        double t = 0.0;
        for (int k = 0; k < no; ++k) t += P[ix.oooo(l, k, j, k)];
        Q[ix.oo(l, j)] = t;
      }
    double omega = 0.0;
    for (int l = 0; l < no; ++l) omega += Q[ix.oo(l, l)];
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // Combines the trace term and the Q(i,k) term into one singles array, so the apply step
        // contracts both with E at once.
        double t = omega * G[ix.vo(a, i)];
        for (int k = 0; k < no; ++k) t -= 2.0 * Q[ix.oo(i, k)] * G[ix.vo(a, k)];
        W[ix.vo(a, i)] = t;
      }
    // P sorted to (m j i, k) for the last product of the application.
    for (int k = 0; k < no; ++k)
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j)
          for (int m = 0; m < no; ++m)
            Ps[ix.oooo(m, j, i, k)] = P[ix.oooo(j, i, k, m)];
  }
}

// Must receive the U and Vs used in the form step, because G has to match the stored halves of q.
// X accumulates and must not overlap U or Vs: pass 1 reads U after pass 0 has already changed X.
void so_vo_vo_vvoo_apply(double* X, const so_vo_vo_vvoo_intermediates& q, const double* U,
                         const double* Vs, const double* E, double s, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles W(d.vo()), Eg(d.vooo());
  for (int pass = 0; pass < 2; ++pass) {
    const double* G = pass == 0 ? Vs : U;
    // Wq is the stored array from the form step, while the local W is scratch rebuilt from E in
    // each pass.
    const double* Q = q.Q.data() + pass * d.oo();
    const double* Wq = q.W.data() + pass * d.vo();
    const double* Ps = q.Ps.data() + pass * d.oooo();
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double t = 0.0;
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c) t += Wq[ix.vo(c, k)] * E[ix.vvoo(a, c, i, k)];
        X[ix.vo(a, i)] += s * t;
      }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // E is contracted with G before Q is applied. Here the product with Q acts on the free
        // index i of X, whereas the Q already inside Wq acts on an index summed with E.
        double t = 0.0;
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c) t += E[ix.vvoo(a, c, i, k)] * G[ix.vo(c, k)];
        W[ix.vo(a, i)] = -2.0 * t;
      }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double t = 0.0;
        for (int k = 0; k < no; ++k) t += W[ix.vo(a, k)] * Q[ix.oo(k, i)];
        X[ix.vo(a, i)] += s * t;
      }
    // Eg(b,m,j,i) = sum_c E(b,c,j,i) G(c,m), one (j, i) at a time; X(b,k) +=
    // s sum_jim Eg(b,m,j,i) P(j,i,k,m) with P sorted to (m j i, k).
    for (i64 ji = 0; ji < d.oo(); ++ji)
      so_matmul(E + ix.VV * ji, false, G, false, Eg.data() + ix.VO * ji, nv, nv, no, 1.0, 0.0);
    // Adds directly into X with weight s. The summed triple is (m, j, i), which is the order in
    // which both Eg and the sorted P store it.
    so_matmul(Eg.data(), false, Ps, false, X, nv, i64(no) * d.oo(), no, s, 1.0);
  }
}

// Doo is lowered and Dvv raised by symmetrised products of A and B, so the result is the same if A
// and B are exchanged. The two trace changes cancel: if the sum of A(a,i) B(a,i) is 0.3, the trace
// of Doo drops by 0.3 and that of Dvv grows by 0.3.
void so_density_from_singles(const double* A, const double* B, double* Doo, double* Dvv,
                             double* Pvovo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int a = 0; a < nv; ++a)
        s += A[ix.vo(a, i)] * B[ix.vo(a, j)] + B[ix.vo(a, i)] * A[ix.vo(a, j)];
      Doo[ix.oo(i, j)] -= 0.5 * s;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int i = 0; i < no; ++i)
        s += A[ix.vo(a, i)] * B[ix.vo(b, i)] + B[ix.vo(a, i)] * A[ix.vo(b, i)];
      Dvv[ix.vv(a, b)] += 0.5 * s;
    }
  // A null Pvovo requests the one-particle blocks only; Doo and Dvv are already updated at this
  // point.
  if (!Pvovo) return;
  // The factors pair a with i and b with j, although the storage order is (a, j, b, i). The half
  // averages the two assignments of A and B.
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          Pvovo[ix.vovo(a, j, b, i)] -=
              0.5 * (A[ix.vo(a, i)] * B[ix.vo(b, j)] + B[ix.vo(a, i)] * A[ix.vo(b, j)]);
}

// All three outputs accumulate. Dvo sums over both indices of S with weight one, while Pvvvo and
// Pvooo each keep one index of S free and carry weight 1/2.
void so_density_vo_vooo_vvvo_from_sd(const double* S, const double* D, double* Dvo,
                                     double* Pvooo, double* Pvvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b) {
      double s = 0.0;
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) s += S[ix.vo(a, i)] * D[ix.vvoo(a, b, i, j)];
      Dvo[ix.vo(b, j)] += s;
    }
  for (int j = 0; j < no; ++j)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int i = 0; i < no; ++i) s += S[ix.vo(c, i)] * D[ix.vvoo(a, b, i, j)];
          Pvvvo[ix.vvvo(a, b, c, j)] += 0.5 * s;
        }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          // D is read as (b, a, j, k), with the summed index first. Reading it as (a, b, j, k)
          // would reverse the sign for an antisymmetric D.
          double s = 0.0;
          for (int b = 0; b < nv; ++b) s += S[ix.vo(b, i)] * D[ix.vvoo(b, a, j, k)];
          Pvooo[ix.vooo(a, i, j, k)] += 0.5 * s;
        }
}

// A is contracted away in X, W, G and omega before the main loop, which then needs only those
// small arrays with B and U. For U antisymmetric in both pairs, the update to Pvvoo is
// antisymmetric too.
void so_density_vvoo_from_singles(const double* A, const double* B, const double* U,
                                  double* Pvvoo, double s, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles G(d.oo()), X(d.vo()), W(d.vv());
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double t = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) t += U[ix.vvoo(a, c, i, k)] * A[ix.vo(c, k)];
      X[ix.vo(a, i)] = t;
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      // In W and in G the first index comes from A and the second from B. In the main loop the
      // first is summed against U and the second is the free index, so swapping them would
      // exchange the roles of A and B.
      double t = 0.0;
      for (int k = 0; k < no; ++k) t += A[ix.vo(c, k)] * B[ix.vo(a, k)];
      W[ix.vv(c, a)] = t;
    }
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double t = 0.0;
      for (int c = 0; c < nv; ++c) t += A[ix.vo(c, k)] * B[ix.vo(c, i)];
      G[ix.oo(k, i)] = t;
    }
  double omega = 0.0;
  // The trace of G is the full contraction of A with B, so omega costs only no additions.
  for (int k = 0; k < no; ++k) omega += G[ix.oo(k, k)];
  each_vvoo(d, [&](int a, int b, int i, int j) {
    double t = X[ix.vo(a, i)] * B[ix.vo(b, j)] + B[ix.vo(a, i)] * X[ix.vo(b, j)] -
               X[ix.vo(a, j)] * B[ix.vo(b, i)] - B[ix.vo(a, j)] * X[ix.vo(b, i)] +
               omega * U[ix.vvoo(a, b, i, j)];
    // One occupied index of U is replaced at a time, then one virtual index in the loop after it.
    // These terms are subtracted, while the omega term is added.
    for (int k = 0; k < no; ++k)
      t -= G[ix.oo(k, i)] * U[ix.vvoo(a, b, k, j)] + U[ix.vvoo(a, b, i, k)] * G[ix.oo(k, j)];
    for (int c = 0; c < nv; ++c)
      t -= W[ix.vv(c, a)] * U[ix.vvoo(c, b, i, j)] + U[ix.vvoo(a, c, i, j)] * W[ix.vv(c, b)];
    Pvvoo[ix.vvoo(a, b, i, j)] += (s / 4) * t;
  });
}

// The order of the blocks matters because Y is computed twice and R, S and X feed later loops.
// Pvooo is updated in two places, first with the G terms and again at the end, so both parts are
// needed for a complete result.
void so_density_vo_vooo_vvvo(const double* A, const double* B, const double* U, double* Dvo,
                             double* Pvooo, double* Pvvvo, double s, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles R(d.vvoo()), S(d.vooo()), Q(d.oooo()), X(d.vo()), Y(d.vv()), G(d.oo());
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double t = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) t += A[ix.vvoo(a, c, i, k)] * B[ix.vo(c, k)];
      X[ix.vo(a, i)] = t;
    }
  // Y(a,b) = sum_ckl A(a,c,k,l) U(b,c,k,l), A and U as Nv x Nv No^2 matrices.
  so_matmul(A, false, U, true, Y.data(), nv, i64(nv) * d.oo(), nv, 1.0, 0.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // G sums over the full virtual pair, so with antisymmetric A and U each distinct pair counts
      // twice; its trace omega counts fourfold. That is why they enter Dvo with 1/2 and 1/4.
      double t = 0.0;
      for (int k = 0; k < no; ++k)
        for (int e = 0; e < nv; ++e)
          for (int c = 0; c < nv; ++c) t += A[ix.vvoo(c, e, i, k)] * U[ix.vvoo(c, e, j, k)];
      G[ix.oo(i, j)] = t;
    }
  double omega = 0.0;
  for (int i = 0; i < no; ++i) omega += G[ix.oo(i, i)];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double t = 0.25 * omega * B[ix.vo(a, i)];
      for (int k = 0; k < no; ++k) t -= 0.5 * B[ix.vo(a, k)] * G[ix.oo(k, i)];
      for (int c = 0; c < nv; ++c) t -= 0.5 * Y[ix.vv(c, a)] * B[ix.vo(c, i)];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) t += U[ix.vvoo(a, c, i, k)] * X[ix.vo(c, k)];
      Dvo[ix.vo(a, i)] += s * t;
    }
  // The bracket changes sign under j <-> i and vanishes for i == j, which keeps this part of Pvooo
  // antisymmetric in its last two indices.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          Pvooo[ix.vooo(a, k, j, i)] -=
              (s / 4) * (B[ix.vo(a, j)] * G[ix.oo(k, i)] - B[ix.vo(a, i)] * G[ix.oo(k, j)]);
  // R(bk, ai) = sum_mc A(b,c,k,m) U(c,a,m,i), over copies sorted to (bk, cm)
  // and (cm, ai).
  {
    MemDoubles As(d.vvoo()), Us(d.vvoo());
    for (int m = 0; m < no; ++m)
      for (int c = 0; c < nv; ++c)
        for (int k = 0; k < no; ++k)
          for (int b = 0; b < nv; ++b) As[ix.vovo(b, k, c, m)] = A[ix.vvoo(b, c, k, m)];
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int m = 0; m < no; ++m)
          for (int c = 0; c < nv; ++c) Us[ix.vovo(c, m, a, i)] = U[ix.vvoo(c, a, m, i)];
    so_matmul(As.data(), false, Us.data(), false, R.data(), d.vo(), d.vo(), d.vo(), 1.0, 0.0);
  }
  // Y is overwritten with a partial trace of R. When U is unchanged by swapping both of its index
  // pairs together, this equals the earlier Y; it is the version the Pvvvo loop reads.
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double t = 0.0;
      for (int k = 0; k < no; ++k) t += R[ix.vovo(b, k, a, k)];
      Y[ix.vv(b, a)] = t;
    }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double t = 0.0;
          for (int c = 0; c < nv; ++c) t += A[ix.vvoo(a, c, j, i)] * B[ix.vo(c, k)];
          S[ix.vooo(a, k, j, i)] = t;
        }
  // US(a,b,c,i) = sum_mn U(a,b,n,m) S(c,i,m,n): U as a Nv^2 x No^2 matrix times
  // S sorted to (n m, c i).
  MemDoubles US(d.vvvo());
  {
    MemDoubles Ss(d.vooo());
    // U is summed as (n, m) against S as (m, n). With an antisymmetric U this reversed order is
    // worth a minus sign, which is why the US term is added with +0.25 below.
    for (int n = 0; n < no; ++n)
      for (int m = 0; m < no; ++m)
        for (int i = 0; i < no; ++i)
          for (int c = 0; c < nv; ++c)
            Ss[n + ix.O * m + d.oo() * ix.vo(c, i)] = S[ix.vooo(c, i, m, n)];
    so_matmul(U, false, Ss.data(), false, US.data(), d.vv(), d.oo(), d.vo(), 1.0, 0.0);
  }
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // The B Y and B R terms come as differences with a and b exchanged, while the U X and US
          // terms take their sign change from U. For an antisymmetric U, Pvvvo therefore stays
          // antisymmetric in (a, b).
          double t = 0.25 * (B[ix.vo(b, i)] * Y[ix.vv(c, a)] - B[ix.vo(a, i)] * Y[ix.vv(c, b)]);
          for (int m = 0; m < no; ++m) {
            t -= 0.5 * U[ix.vvoo(a, b, i, m)] * X[ix.vo(c, m)];
            t += 0.5 * (B[ix.vo(a, m)] * R[ix.vovo(c, m, b, i)] -
                        B[ix.vo(b, m)] * R[ix.vovo(c, m, a, i)]);
          }
          t += 0.25 * US[ix.vvvo(a, b, c, i)];
          Pvvvo[ix.vvvo(a, b, c, i)] += s * t;
        }
  // Q(lk, ji) = sum_ce A(c,e,l,k) U(c,e,j,i).
  so_contract_leading(A, U, Q.data(), d.oo(), d.vv(), d.oo());
  // This loop follows the same pattern for the occupied pair: the B R terms are written as a
  // difference in (j, i), and the U X and Q terms rely on the antisymmetry of U. Q sums over a
  // full virtual pair and over m, hence the weight 1/4.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double t = 0.0;
          for (int c = 0; c < nv; ++c)
            t += 0.5 * (B[ix.vo(c, j)] * R[ix.vovo(c, k, a, i)] - B[ix.vo(c, i)] * R[ix.vovo(c, k, a, j)]) -
                 0.5 * U[ix.vvoo(a, c, j, i)] * X[ix.vo(c, k)];
          for (int m = 0; m < no; ++m) t -= 0.25 * B[ix.vo(a, m)] * Q[ix.oooo(k, m, j, i)];
          Pvooo[ix.vooo(a, k, j, i)] += s * t;
        }
}

} // namespace talvero
