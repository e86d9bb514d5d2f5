// Local orbitals of the model family: the atom-projected sets of water
// (STO-3G) span the occupied and virtual spaces and give the canonical MP2
// energy (evaluated here from the orbital energies and the transformed
// integrals) by the local conjugate gradients; the Boys-localised
// orthogonal basis of a random metric is orthonormal, complete, stationary
// under pair rotations and more localised than S^(-1/2) itself.
#include "correlation/model_methods/model_local.hpp"

#include "model_arrays.hpp"
#include "random_data.hpp"
#include "jacobi_eigen.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace model_local_test {

using namespace talvero;
using namespace talvero::test::model;

Vec packed_of(const Vec& A, int n) {
  Vec p(i64(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[i64(i) * (i + 1) / 2 + j] = A[i64(i) * n + j];
  return p;
}

template <class T>
void write_rec(record_name<T> r, const std::vector<T>& x) {
  if (!rec_exists(r)) rec_alloc(r, i64(sizeof(T)) * i64(x.size()));
  rec_write_as(r, x.data(), i64(x.size()));
}

// (pq|rs) over orbital rows of C.
double mo_eri(const Model& m, const Vec& C, int p, int q, int r, int s) {
  const int n = m.n;
  double e = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      const double ab = C[p * n + a] * C[q * n + b];
      if (ab == 0.0) continue;
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d)
          e += ab * C[r * n + c] * C[s * n + d] * m.V[((i64(a) * n + b) * n + c) * n + d];
    }
  return e;
}

TEST(ModelLocal, AtomProjectedOrbitalsGiveTheCanonicalMp2Energy) {
  const Model m = water_model();
  const int n = m.n, nocc = 5, nv = n - nocc;
  write_model(m, m.C);
  write_rec(rec::S, packed_of(m.S, n));
  write_rec(rec::nr_b, std::vector<int>{0, 5, 6, 7});  // O 1s 2s 2p, H 1s, H 1s
  const std::string out = test::capture_stdout([&] {
    mcm_atomic_local_orbitals({.co_out = rec::Co, .cv_out = rec::Cv, .no_out = rec::loc_no,
                               .nv_out = rec::loc_nv, .orbitals = rec::Ca, .overlap = rec::S,
                               .offsets = rec::nr_b, .n = n, .nc = 0, .no = nocc, .natoms = 3});
  });
  std::vector<int> no(4), nvc(4);
  rec_read_as(rec::loc_no, no.data(), 4);
  rec_read_as(rec::loc_nv, nvc.data(), 4);
  const int lo = no[3], lv = nvc[3];
  ASSERT_GE(lo, nocc) << out;
  ASSERT_GE(lv, nv) << out;
  // Each local set: norm 1, inside its space (C_space^T C_space S L = L),
  // and complete (the overlaps with the space's orbitals have full rank),
  // so its projector is the space's projector.
  for (int space = 0; space < 2; ++space) {
    const int cnt = space == 0 ? lo : lv, first = space == 0 ? 0 : nocc, dim = space ? nv : nocc;
    Vec L(i64(cnt) * n);
    rec_read_as(space == 0 ? rec::Co : rec::Cv, L.data(), i64(L.size()));
    Vec O(i64(dim) * cnt, 0.0);  // O[i][k] = C_i S L_k
    for (int i = 0; i < dim; ++i)
      for (int k = 0; k < cnt; ++k)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            O[i * cnt + k] += m.C[(first + i) * n + p] * m.S[p * n + q] * L[k * n + q];
    for (int k = 0; k < cnt; ++k) {
      double norm = 0.0;
      for (int i = 0; i < dim; ++i) norm += O[i * cnt + k] * O[i * cnt + k];
      EXPECT_NEAR(norm, 1.0, 1e-12) << space << " " << k;
      for (int p = 0; p < n; ++p) {
        double back = 0.0;
        for (int i = 0; i < dim; ++i) back += O[i * cnt + k] * m.C[(first + i) * n + p];
        EXPECT_NEAR(back, L[k * n + p], 1e-12);
      }
    }
    Vec OOt(i64(dim) * dim, 0.0), w;
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j)
        for (int k = 0; k < cnt; ++k) OOt[i * dim + j] += O[i * cnt + k] * O[j * cnt + k];
    test::jacobi_eigen(OOt, dim, w);
    EXPECT_GT(w[0], 1e-2) << space;
  }
  // Canonical MP2 from the Fock diagonal of the converged orbitals.
  Vec eps(n);
  {
    Vec D(i64(n) * n, 0.0), F = m.H;
    for (int i = 0; i < nocc; ++i)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) D[p * n + q] += m.C[i * n + p] * m.C[i * n + q];
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s < n; ++s)
            F[p * n + q] += D[r * n + s] * (2 * m.V[((i64(p) * n + q) * n + r) * n + s] -
                                            m.V[((i64(p) * n + s) * n + r) * n + q]);
    for (int k = 0; k < n; ++k) {
      eps[k] = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) eps[k] += m.C[k * n + p] * F[p * n + q] * m.C[k * n + q];
    }
  }
  double emp2 = 0.0;
  for (int i = 0; i < nocc; ++i)
    for (int j = 0; j < nocc; ++j)
      for (int a = nocc; a < n; ++a)
        for (int b = nocc; b < n; ++b) {
          const double iajb = mo_eri(m, m.C, i, a, j, b), ibja = mo_eri(m, m.C, i, b, j, a);
          emp2 += iajb * (2 * iajb - ibja) / (eps[i] + eps[j] - eps[a] - eps[b]);
        }
  ASSERT_LT(emp2, -0.03);
  mcm_local_mp2_result r;
  const std::string cg = test::capture_stdout([&] {
    r = mcm_atomic_local_mp2({.S = rec::ci_Snn, .H = rec::ci_Hnn, .V = rec::ci_Vnnnn,
                              .orbitals = rec::Ca, .co = rec::Co, .cv = rec::Cv,
                              .no = rec::loc_no, .nv = rec::loc_nv, .n = n, .nc = 0,
                              .no_active = nocc, .natoms = 3});
  });
  EXPECT_TRUE(r.converged) << cg;
  // The iteration stops when <Z, Z> < 1e-8: the Hylleraas energy is then
  // within about that amount of its stationary value.
  EXPECT_NEAR(r.energy, emp2, 3e-8) << cg;
  EXPECT_NE(cg.find(" xx="), std::string::npos);
}

TEST(ModelLocal, BoysBasisIsOrthonormalCompleteAndStationary) {
  test::init_runtime(64, 32);
  const int n = 5;
  const i64 np = i64(n) * (n + 1) / 2;
  // A positive metric and three symmetric moment matrices.
  Vec S(i64(n) * n);
  {
    const Vec r = test::random_values(i64(n) * n, 41, -0.25, 0.25);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) S[i * n + j] = 0.5 * (r[i * n + j] + r[j * n + i]) + (i == j);
  }
  Vec M(3 * np);
  for (int c = 0; c < 3; ++c) {
    const Vec r = test::random_symmetric(n, 50 + c);
    std::copy(r.begin(), r.end(), M.begin() + c * np);
  }
  write_rec(rec::test::t_S, packed_of(S, n));
  write_rec(rec::test::lo_Sxyz, M);
  Vec B(i64(n) * n);
  const std::string out = test::capture_stdout(
      [&] { mcm_boys_local_basis(rec::test::t_S, rec::test::lo_Sxyz, n, B.data()); });
  EXPECT_NE(out.find("\n Atomic Coordinates:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n #\n"), std::string::npos) << out;
  // B^T S B = 1 (orthonormal n functions: complete).
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < n; ++l) {
      double s = 0.0;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) s += B[p * n + k] * S[p * n + q] * B[q * n + l];
      EXPECT_NEAR(s, k == l, 1e-12);
    }
  // Moments in B and in the orthogonalised functions X = S^(-1/2) (a slow
  // reference square root): the Boys sum grows and every pair is stationary.
  Vec w, U;
  test::jacobi_eigen(S, n, w, &U);
  Vec X(i64(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) X[p * n + q] += U[p + k * n] * U[q + k * n] / std::sqrt(w[k]);
  auto moments = [&](const Vec& C, int c) {  // C^T M_c C
    Vec R(i64(n) * n, 0.0);
    for (int k = 0; k < n; ++k)
      for (int l = 0; l < n; ++l)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            R[k * n + l] += C[p * n + k] * M[c * np + test::pk(p, q)] * C[q * n + l];
    return R;
  };
  double boys_b = 0.0, boys_x = 0.0;
  Vec grad(i64(n) * n, 0.0);
  for (int c = 0; c < 3; ++c) {
    const Vec mb = moments(B, c), mx = moments(X, c);
    for (int k = 0; k < n; ++k) boys_b += mb[k * n + k] * mb[k * n + k], boys_x += mx[k * n + k] * mx[k * n + k];
    for (int k = 0; k < n; ++k)
      for (int l = 0; l < n; ++l) grad[k * n + l] += mb[k * n + l] * (mb[k * n + k] - mb[l * n + l]);
  }
  EXPECT_GE(boys_b, boys_x - 1e-12);
  for (double g : grad) EXPECT_NEAR(g, 0.0, 1e-8);
}

} // namespace model_local_test
