// The density-fitted closed-shell transformation and driver on any process
// count, over the sparse three-index records of a small two-atom fixture,
// its exact inverse metric, orthogonal random orbitals and a diagonal MO
// Fock matrix. Every record the transformation writes equals, in the slice
// layout of the conventional transformation, the dense four-index tensor
// sum_PQ B(P|pq) V^-1(P,Q) B(Q|rs) formed here from the records' own
// three-index values; the metric record's second block squares to V^-1.
// Each density-fitted word equals the dense determinant oracle of the same
// fitted integrals: the Rayleigh-Schroedinger series with the Moller-Plesset
// partitioning for the MP words (fourth order, triples included, split by the excitation level
// of the second-order function), the lowest root of the CI matrix in the
// reference, singles and doubles (CISD) or reference and doubles (CID)
// space, and the exact coupled-cluster solution (CCD, CCSD).
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/coupled_cluster/ri_driver.hpp"
#include "correlation/coupled_cluster/ri_transformation.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "dense_cc_reference.hpp"
#include "dense_incore_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace talvero::ri_driver_tests {
namespace ri_driver_mpi_test {
namespace {

using i64 = std::int64_t;
using test::cc::Tensor;
namespace di = test::dense_incore;

i64 tri(i64 n) { return n * (n + 1) / 2; }

// The fixture's fitted data, the same on every process.
struct fitted_system {
  test::FitSystem sys{{0.0, 0.0, 0.0, 0.3, -0.2, 1.4}, {1, 1}, test::orbital_elements(),
                      test::fit_elements()};
  int N = sys.nbf(), K = sys.nfit();
  std::vector<double> T;    // (P|mn) at (P N + m) N + n, as the records hold them
  std::vector<double> Vinv; // packed
  std::vector<double> C;    // N x N orthogonal, column-major
  std::vector<double> e;    // orbital energies
  std::vector<double> W;    // fitted (pq|rs) at ((p N + q) N + r) N + s
  ri_metric_factor_rec factor; // W^T W = V^-1
  double w(int p, int q, int r, int s) const {
    return W[((i64{p} * N + q) * N + r) * N + s];
  }
};

// Orthonormal columns of a random matrix (modified Gram-Schmidt).
std::vector<double> orthogonal(int n, unsigned seed) {
  std::vector<double> C = test::random_vec(std::size_t(n) * n, seed);
  for (int j = 0; j < n; ++j) {
    double* c = C.data() + i64{j} * n;
    for (int k = 0; k < j; ++k) {
      const double* q = C.data() + i64{k} * n;
      double d = 0.0;
      for (int m = 0; m < n; ++m) d += q[m] * c[m];
      for (int m = 0; m < n; ++m) c[m] -= d * q[m];
    }
    double s = 0.0;
    for (int m = 0; m < n; ++m) s += c[m] * c[m];
    for (int m = 0; m < n; ++m) c[m] /= std::sqrt(s);
  }
  return C;
}

// Writes the three-index records ("IMNN", "VMNN"), the inverse metric
// ("VMM", master), the orbitals ("Ca") and the AO Fock matrix C diag(e) C^T
// ("Fa"), and forms the dense references.
void prepare(fitted_system& f, int n_occupied) {
  const int N = f.N, K = f.K;
  ri_sparse3_write(rec::IMNN, rec::VMNN, f.sys.orbital, f.sys.fit, 0.0);
  f.T = test::dense_stored(rec::IMNN, rec::VMNN, N, K);
  std::vector<double> V(static_cast<std::size_t>(tri(K)));
  int2e_aux_coulomb_metric(V.data(), f.sys.fit, 0, 0.0);
  message(V.data(), static_cast<int>(V.size()), MSG_DOUBLE, 0, 'b');
  f.factor = ri_metric_factor(V.data(), K, 0, 0.0);
  f.Vinv.assign(V.size(), 0.0);
  ri_metric_inverse_from_factor(f.Vinv.data(), f.factor);
  f.C = orthogonal(N, 17);
  // Orbital energies on the scale of the fixture's integrals (the largest
  // three-index value), so that the correlation stays moderate.
  double big = 0.0;
  for (double t : f.T) big = std::max(big, std::fabs(t));
  f.e.resize(std::size_t(N));
  for (int p = 0; p < N; ++p)
    f.e[std::size_t(p)] =
        big * (p < n_occupied ? -2.0 + 0.3 * p : 1.0 + 0.4 * (p - n_occupied));
  std::vector<double> F(static_cast<std::size_t>(tri(N)), 0.0);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      for (int p = 0; p < N; ++p)
        F[std::size_t(tri(m) + n)] += f.C[m + i64{N} * p] * f.e[std::size_t(p)] * f.C[n + i64{N} * p];
  if (run_state.master) {
    rec_alloc(rec::VMM, 8 * i64(f.Vinv.size()));
    rec_write(rec::VMM, 0, f.Vinv.data(), 8 * i64(f.Vinv.size()));
  }
  rec_alloc(rec::Ca, 8 * i64(f.C.size()));
  rec_write(rec::Ca, 0, f.C.data(), 8 * i64(f.C.size()));
  rec_alloc(rec::Fa, 8 * i64(F.size()));
  rec_write(rec::Fa, 0, F.data(), 8 * i64(F.size()));
  // B(P|pq) over MO pairs, then the fitted four-index tensor.
  std::vector<double> half(std::size_t(K) * N * N, 0.0), B(half.size(), 0.0);
  for (int P = 0; P < K; ++P)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n)
        for (int q = 0; q < N; ++q)
          half[(i64{P} * N + m) * N + q] += f.T[(i64{P} * N + m) * N + n] * f.C[n + i64{N} * q];
  for (int P = 0; P < K; ++P)
    for (int p = 0; p < N; ++p)
      for (int m = 0; m < N; ++m)
        for (int q = 0; q < N; ++q)
          B[(i64{P} * N + p) * N + q] += f.C[m + i64{N} * p] * half[(i64{P} * N + m) * N + q];
  std::vector<double> VB(B.size(), 0.0);
  for (int P = 0; P < K; ++P)
    for (int Q = 0; Q < K; ++Q) {
      const double v = f.Vinv[std::size_t(P >= Q ? tri(P) + Q : tri(Q) + P)];
      for (i64 x = 0; x < i64{N} * N; ++x) VB[P * i64{N} * N + x] += v * B[Q * i64{N} * N + x];
    }
  const i64 NN = i64{N} * N;
  f.W.assign(std::size_t(NN * NN), 0.0);
  for (i64 a = 0; a < NN; ++a)
    for (i64 b = 0; b < NN; ++b) {
      double s = 0.0;
      for (int P = 0; P < K; ++P) s += B[P * NN + a] * VB[P * NN + b];
      f.W[std::size_t(a * NN + b)] = s;
    }
}

void release_inputs() {
  rec_free(rec::Fa);
  rec_free(rec::Ca);
  if (run_state.master) rec_free(rec::VMM);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
}

double max_abs_of(const Tensor& t) { return test::cc::max_abs(t); }

// The same records from the metric-multiplied three-index records and
// from the rows of the fitted tensor B_Q = sum_P W_QP (P|mn) (another
// factor of the same inverse metric, its rows dealt over the processes).
TEST(RiClosedShellMpi, RecordsAreTheFittedIntegralsInTheConventionalLayout) {
  fitted_system f;
  const int Nc = 1, o = 2, v = f.N - Nc - o;
  prepare(f, Nc + o);
  const int N = f.N, K = f.K;
  const ri_fit_tensor tensor = ri_fit_tensor_build(f.sys.orbital, f.sys.fit, f.factor, 0.0);
  ASSERT_EQ(tensor.naux, K);
  for (const bool from_tensor : {false, true}) {
    SCOPED_TRACE(from_tensor ? "fitted tensor" : "three-index records");
    struct rep { const char* name; int rows, cols; } reps[] = {
        {rec::dcc_Fno, N, o}, {rec::dcc_Fnv, N, v}, {rec::dcc_Foo, o, o}, {rec::dcc_Fvo, v, o},
        {rec::dcc_Fvv, v, v}, {rec::dcc_eo, 1, o},  {rec::dcc_ev, 1, v}};
    for (const rep& r : reps) drec_create(r.name, r.rows, r.cols, 0, 0, 1);
    struct dist { const char* name; std::vector<int> dims; } dists[] = {
        {rec::dcc_Roooo, {o, o, o, o}}, {rec::dcc_Rvooo, {v, o, o, o}},
        {rec::dcc_Rvvoo, {v, v, o, o}}, {rec::dcc_Rvovo, {v, v, o, o}},
        {rec::dcc_Rvvvo, {v, v, v, o}}, {rec::dcc_Rvvvv, {v, v, v, v}}};
    for (const dist& d : dists) drec_create(d.name, d.dims[0], d.dims[1], d.dims[2], d.dims[3], 1);
    const dcc_ri_transformation_records records =
        dcc_ri_standard_records(rec::IMNN, rec::VMNN, rec::dcc_VMM, rec::Fa, rec::Ca);
    if (from_tensor) {
      dcc_ri_tensor_transformation(records, tensor, N, Nc, o, v, 1);
    } else {
      dcc_ri_metric_record(rec::dcc_VMM, rec::VMM, K);
      dcc_ri_transformation(records, K, N, Nc, o, v, 1);
    }
    // Orbital index of the occupied and virtual letters.
    auto I = [&](int i) { return Nc + i; };
    auto A = [&](int a) { return Nc + o + a; };
    const double tol = 1e-12;
    {
      const Tensor R = test::cc::get_dist(rec::dcc_Roooo, {o, o, o, o});
      for (int i = 0; i < o; ++i)
        for (int j = 0; j < o; ++j)
          for (int k = 0; k < o; ++k)
            for (int l = 0; l < o; ++l)
              ASSERT_NEAR(R(l, k, j, i), f.w(I(l), I(j), I(k), I(i)), tol);
    }
    {
      const Tensor R = test::cc::get_dist(rec::dcc_Rvooo, {v, o, o, o});
      EXPECT_GT(max_abs_of(R), 1e-3);
      for (int i = 0; i < o; ++i)
        for (int j = 0; j < o; ++j)
          for (int k = 0; k < o; ++k)
            for (int a = 0; a < v; ++a)
              ASSERT_NEAR(R(a, k, j, i), f.w(A(a), I(j), I(k), I(i)), tol);
    }
    {
      const Tensor R1 = test::cc::get_dist(rec::dcc_Rvvoo, {v, v, o, o});
      const Tensor R2 = test::cc::get_dist(rec::dcc_Rvovo, {v, v, o, o});
      for (int i = 0; i < o; ++i)
        for (int j = 0; j < o; ++j)
          for (int a = 0; a < v; ++a)
            for (int b = 0; b < v; ++b) {
              ASSERT_NEAR(R1(b, a, j, i), f.w(A(b), I(j), A(a), I(i)), tol);
              ASSERT_NEAR(R2(b, a, j, i), f.w(A(b), A(a), I(j), I(i)), tol);
            }
    }
    {
      const Tensor R = test::cc::get_dist(rec::dcc_Rvvvo, {v, v, v, o});
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < v; ++a)
          for (int b = 0; b < v; ++b)
            for (int c = 0; c < v; ++c)
              ASSERT_NEAR(R(c, a, b, i), f.w(A(c), A(b), A(a), I(i)), tol);
    }
    {
      const Tensor R = test::cc::get_dist(rec::dcc_Rvvvv, {v, v, v, v});
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d)
              ASSERT_NEAR(R(d, b, c, a), f.w(A(d), A(c), A(b), A(a)), tol);
    }
    // Fock blocks of orthogonal orbitals and a diagonal MO Fock matrix.
    const Tensor Fno = test::cc::get_rep(rec::dcc_Fno, {N, o});
    const Tensor Foo = test::cc::get_rep(rec::dcc_Foo, {o, o});
    const Tensor Fvo = test::cc::get_rep(rec::dcc_Fvo, {v, o});
    const Tensor Fvv = test::cc::get_rep(rec::dcc_Fvv, {v, v});
    const Tensor eo = test::cc::get_rep(rec::dcc_eo, {o});
    const Tensor ev = test::cc::get_rep(rec::dcc_ev, {v});
    for (int i = 0; i < o; ++i) {
      EXPECT_NEAR(eo(i), f.e[std::size_t(I(i))], tol);
      for (int m = 0; m < N; ++m)
        EXPECT_NEAR(Fno(m, i), f.C[m + i64{N} * I(i)] * f.e[std::size_t(I(i))], tol);
      for (int j = 0; j < o; ++j) EXPECT_NEAR(Foo(j, i), i == j ? eo(i) : 0.0, tol);
      for (int a = 0; a < v; ++a) EXPECT_NEAR(Fvo(a, i), 0.0, tol);
    }
    for (int a = 0; a < v; ++a) {
      EXPECT_NEAR(ev(a), f.e[std::size_t(A(a))], tol);
      for (int b = 0; b < v; ++b) EXPECT_NEAR(Fvv(b, a), a == b ? ev(a) : 0.0, tol);
    }
    // The metric factor squares to the inverse metric.
    if (!from_tensor && run_state.master) {
      std::vector<double> both(std::size_t(2 * tri(K)));
      rec_read(rec::dcc_VMM, 0, both.data(), 8 * i64(both.size()));
      auto at = [&](const double* P, int p, int q) { return P[p >= q ? tri(p) + q : tri(q) + p]; };
      const double* M = both.data() + tri(K);
      for (int p = 0; p < K; ++p)
        for (int q = 0; q <= p; ++q) {
          double s = 0.0;
          for (int r = 0; r < K; ++r) s += at(M, p, r) * at(M, r, q);
          const double want = at(f.Vinv.data(), p, q);
          EXPECT_NEAR(s, want, 1e-10 * (1.0 + std::fabs(want)));
          EXPECT_EQ(both[std::size_t(tri(p) + q)], f.Vinv[std::size_t(tri(p) + q)]);
        }
    }
    // The intermediates and records go in reverse order (the store frees only
    // its newest record).
    // The tensor form leaves none of them.
    if (!from_tensor) {
      for (const char* x : {rec::dcc_Rmvv.text, rec::dcc_Rmvo.text, rec::dcc_Rmoo.text,
                            rec::dcc_Rmnv.text, rec::dcc_Rmno.text})
        rec_free(x);
      if (run_state.master) rec_free(rec::dcc_VMM);
    }
    for (int k = static_cast<int>(std::size(dists)) - 1; k >= 0; --k) rec_free(dists[k].name);
    for (int k = static_cast<int>(std::size(reps)) - 1; k >= 0; --k) rec_free(reps[k].name);
  }
  release_inputs();
}

// The dense determinant oracle of the fitted integrals: closed-shell
// determinants of o electrons of each spin in the N orbitals, with the
// one-electron matrix that makes the MO Fock matrix diag(e).
struct oracle {
  di::System s;
  di::DeterminantSpace d;
  std::vector<int> level; // excitation level of each determinant
  std::vector<double> H0; // Moller-Plesset zeroth-order energy of each determinant
};

oracle make_oracle(const fitted_system& f, int o) {
  const int N = f.N;
  oracle x;
  di::System& s = x.s;
  s.o = o;
  s.v = N - o;
  test::ActiveIntegrals& I = s.ints;
  I.n = N;
  I.full = f.W;
  I.h1.assign(std::size_t(N) * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      double g = 0.0;
      for (int k = 0; k < o; ++k) g += 2.0 * f.w(p, q, k, k) - f.w(p, k, k, q);
      I.h1[std::size_t(p) * N + q] = (p == q ? f.e[std::size_t(p)] : 0.0) - g;
    }
  const int npair = N * (N + 1) / 2;
  I.h.assign(std::size_t(npair), 0.0);
  I.g.assign(std::size_t(npair) * (npair + 1) / 2, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      I.h[std::size_t(test::ci_pack(p, q))] = I.h1[std::size_t(p) * N + q];
      for (int r = 0; r < N; ++r)
        for (int t = 0; t <= r; ++t)
          I.g[std::size_t(test::ci_pack(test::ci_pack(p, q), test::ci_pack(r, t)))] = f.w(p, q, r, t);
    }
  s.e0 = 0.0;
  for (int i = 0; i < o; ++i) s.e0 += I.h1[std::size_t(i) * N + i] + f.e[std::size_t(i)];
  di::fill_system_blocks(s);
  x.d = di::determinant_space(s);
  const std::size_t F = x.d.F();
  x.level.resize(F);
  x.H0.resize(F);
  for (std::size_t J = 0; J < F; ++J) {
    const std::uint64_t b = x.d.basis.bits[J];
    x.level[J] = std::popcount(b & ~x.d.reference);
    double h = 0.0;
    for (int k = 0; k < 2 * N; ++k)
      if ((b >> k) & 1u) h += f.e[std::size_t(k % N)];
    x.H0[J] = h;
  }
  return x;
}

// Correlation energies of the perturbation series: MP3 = E2 + E3 and the
// fourth-order members.
struct mp_series {
  double e2 = 0.0, e3 = 0.0, e4s = 0.0, e4d = 0.0, e4t = 0.0, e4q = 0.0;
};

mp_series perturbation_series(const oracle& x) {
  const std::size_t F = x.d.F();
  const std::size_t ref = std::size_t(x.d.basis.index.at(x.d.reference));
  // V = H - H0 with H = (H - E0) + E0.
  auto V = [&](std::size_t J, std::size_t K) {
    return x.d.H[J * F + K] + (J == K ? x.s.e0 - x.H0[J] : 0.0);
  };
  const double E00 = x.H0[ref], E1 = V(ref, ref);
  std::vector<double> psi1(F, 0.0), u(F, 0.0), psi2(F, 0.0);
  for (std::size_t J = 0; J < F; ++J)
    if (J != ref) psi1[J] = V(J, ref) / (E00 - x.H0[J]);
  mp_series m;
  for (std::size_t J = 0; J < F; ++J) m.e2 += V(ref, J) * psi1[J];
  for (std::size_t J = 0; J < F; ++J) {
    double t = -E1 * psi1[J];
    for (std::size_t K = 0; K < F; ++K) t += V(J, K) * psi1[K];
    u[J] = t;
  }
  double norm = 0.0;
  for (std::size_t J = 0; J < F; ++J) {
    m.e3 += psi1[J] * u[J];
    norm += psi1[J] * psi1[J];
    if (J != ref) psi2[J] = u[J] / (E00 - x.H0[J]);
  }
  for (std::size_t J = 0; J < F; ++J) {
    const double c = u[J] * psi2[J];
    switch (x.level[J]) {
    case 1: m.e4s += c; break;
    case 2: m.e4d += c; break;
    case 3: m.e4t += c; break;
    case 4: m.e4q += c; break;
    default: break;
    }
  }
  m.e4q -= m.e2 * norm;
  return m;
}

// Lowest eigenvalue of H - E0 over the determinants of the given levels.
double ci_energy(const oracle& x, std::initializer_list<int> levels) {
  std::vector<std::size_t> keep;
  for (std::size_t J = 0; J < x.d.F(); ++J)
    if (std::find(levels.begin(), levels.end(), x.level[J]) != levels.end()) keep.push_back(J);
  const int n = static_cast<int>(keep.size());
  std::vector<double> A(static_cast<std::size_t>(tri(n))), U(static_cast<std::size_t>(n) * n),
      w(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) A[std::size_t(tri(p) + q)] = x.d.H[keep[p] * x.d.F() + keep[q]];
  eig_sym(A.data(), U.data(), w.data(), n);
  return w[0];
}

TEST(RiClosedShellMpi, WordsEqualTheDenseOracleOfTheFittedIntegrals) {
  fitted_system f;
  const int o = 2, v = f.N - o;
  prepare(f, o);
  // The dense oracle runs on the master alone; every process gets its
  // energies: MP2, MP4 singles, then those of the words below.
  double want[12] = {};
  if (run_state.master) {
    const oracle x = make_oracle(f, o);
    const mp_series m = perturbation_series(x);
    di::Vec T1, T2;
    const double ccsd = di::exact_cc_solution(x.s, x.d, true, T1, T2);
    const double ccd = di::exact_cc_solution(x.s, x.d, false, T1, T2);
    const double e[12] = {m.e2,
                          m.e4s,
                          m.e2 + m.e3,
                          m.e2 + m.e3 + m.e4d,
                          m.e2 + m.e3 + m.e4d + m.e4q,
                          m.e2 + m.e3 + m.e4s + m.e4d + m.e4q,
                          ci_energy(x, {0, 2}),
                          ci_energy(x, {0, 1, 2}),
                          ccd,
                          ccsd,
                          m.e2 + m.e3 + m.e4s + m.e4d + m.e4t + m.e4q,
                          m.e4t};
    std::copy(e, e + 12, want);
  }
  message(want, 12, MSG_DOUBLE, 0, 'b');
  struct Case {
    dcc_method method;
    const char* word;
    double expected;
  } cases[] = {
      {dcc_method::mp3, "MP3", want[2]},   {dcc_method::mp4d, "MP4D", want[3]},
      {dcc_method::mp4dq, "MP4DQ", want[4]}, {dcc_method::mp4sdq, "MP4SDQ", want[5]},
      {dcc_method::cid, "CID", want[6]},   {dcc_method::cisd, "CISD", want[7]},
      {dcc_method::ccd, "CCD", want[8]},   {dcc_method::ccsd, "CCSD", want[9]},
      {dcc_method::mp4sdtq, "MP4SDTQ", want[10]},
  };
  // The fixture correlates: every energy is well away from zero.
  EXPECT_LT(want[0], -1e-3);
  EXPECT_GT(std::fabs(want[1]), 1e-7);
  EXPECT_GT(std::fabs(want[11]), 1e-7);
  // The singles-and-doubles words also from the rows of the fitted tensor.
  const ri_fit_tensor tensor = ri_fit_tensor_build(f.sys.orbital, f.sys.fit, f.factor, 0.0);
  std::vector<std::pair<Case, const ri_fit_tensor*>> runs;
  for (const Case& c : cases) runs.push_back({c, nullptr});
  for (const Case& c : cases)
    if (c.method == dcc_method::cisd || c.method == dcc_method::ccsd) runs.push_back({c, &tensor});
  for (const auto& [c, t] : runs) {
    const double reference = -3.0;
    double E[1] = {0.0};
    dcc_ri_driver_args a;
    a.tensor = t;
    a.layout = rec::IMNN;
    a.values = rec::VMNN;
    a.inverse_metric = rec::VMM;
    a.fock = rec::Fa;
    a.coef = rec::Ca;
    a.ref_energy = &reference;
    a.energies = E;
    a.method = c.method;
    a.word = c.word;
    a.n_occ = o;
    a.n_virt = v;
    a.n_orb = f.N;
    a.n_fit = f.K;
    a.max_iter = 100;
    a.diis_size = 5;
    a.thresholds[0] = a.thresholds[1] = 1e-11;
    const i64 free_before = rec_free_space();
    dcc_ri_correlated_driver(a);
    // Every record of the run is gone again.
    EXPECT_EQ(rec_free_space(), free_before) << c.word << (t ? " (tensor)" : "");
    message(E, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(E[0] - reference, c.expected, 1e-9) << c.word << (t ? " (tensor)" : "");
  }
  release_inputs();
}

} // namespace
}  // namespace ri_driver_mpi_test
} // namespace talvero::ri_driver_tests
