// Exchange-type products and three-index gradient densities of the
// local-fit MP2 on any process count. The products are checked by their
// meaning: -K[X] C_o for the symmetric density X = C_o T^T + T C_o^T of the
// trial columns T, K built from the four-index integrals of the pair fit
// (plain) or of the robust combination with the stored integrals; the
// gradient densities and the local contraction against dense sums; the
// products and gradient densities also with memory for one orbital at a
// time.
#include "correlation/local/local_fit_exchange_kernels.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "../../scf/pair_fit_records_support.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero::test {
namespace local_fit_exchange_kernels_mpi_test {
namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kNa = 3;

// Hand-made pair fit: coefficients c(P, m, k), symmetric in m and k, zero
// unless P sits on the atom of m or of k and the two atoms are partners
// (every pair but the first and the last atom when `gap`); row atom B on
// process B mod nproc.
struct PairFitCase {
  std::vector<int> aoOff, fitOff;
  int nA = 0;
  bool gap = false;
  Vec C;
  int n() const { return aoOff[nA]; }
  int M() const { return fitOff[nA]; }
  bool partner(int A, int B) const { return !gap || !((A == 0 && B == nA - 1) || (A == nA - 1 && B == 0)); }
  int atom_ao(int m) const { int a = 0; while (m >= aoOff[a + 1]) ++a; return a; }
  int atom_fit(int P) const { int a = 0; while (P >= fitOff[a + 1]) ++a; return a; }
  double& c(int P, int m, int k) { return C[(static_cast<std::size_t>(P) * n() + m) * n() + k]; }
  double c(int P, int m, int k) const { return C[(static_cast<std::size_t>(P) * n() + m) * n() + k]; }

  PairFitCase(std::vector<int> ao, std::vector<int> fit, bool with_gap, unsigned seed)
      : aoOff(std::move(ao)), fitOff(std::move(fit)), nA(static_cast<int>(aoOff.size()) - 1), gap(with_gap) {
    const Vec u = random_values(static_cast<std::size_t>(M()) * n() * n(), seed);
    C.assign(u.size(), 0.0);
    for (int P = 0; P < M(); ++P)
      for (int m = 0; m < n(); ++m)
        for (int k = 0; k <= m; ++k) {
          const int A = atom_ao(m), B = atom_ao(k), X = atom_fit(P);
          c(P, m, k) = c(P, k, m) = partner(A, B) && (X == A || X == B) ? u[(i64(P) * n() + m) * n() + k] : 0.0;
        }
  }

  void write(const char* layout, const char* values) const {
    write_pair_fit_records(*this, layout, values);
  }
};

void master_record(const char* name, const Vec& v) {
  if (!run_state.master) return;
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

Vec master_get(const char* name, std::size_t n) {
  Vec v(n, 0.0);
  if (run_state.master) rec_read(name, 0, v.data(), 8 * static_cast<i64>(n));
  return v;
}

double max_diff(const Vec& a, const Vec& b) {
  double e = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) e = std::max(e, std::fabs(a[k] - b[k]));
  return e;
}

i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Shared dense operands: pair-fit coefficients c(P, m, n), metric V, stored
// integrals T(P, m, n) (robust form; zero otherwise), orbitals C and trial
// columns Tr (n x n, column j at j n), a packed density.
struct Dense {
  int n = 0, M = 0;
  const PairFitCase* pc = nullptr;
  Vec V, T, C, Tr, D;
  double c(int P, int m, int k) const { return pc->c(P, m, k); }
  double t(int P, int m, int k) const { return T.empty() ? 0.0 : T[(i64(P) * n + m) * n + k]; }
  double v(int P, int Q) const { return V[P + i64(M) * Q]; }
  // (ml|ns) of the plain (T empty) or robust form.
  double g(int m, int l, int s, int k) const {
    double x = 0.0;
    for (int P = 0; P < M; ++P) {
      double vc = 0.0;
      for (int Q = 0; Q < M; ++Q) vc += v(P, Q) * c(Q, s, k);
      x += T.empty() ? c(P, m, l) * vc
                     : c(P, m, l) * t(P, s, k) + t(P, m, l) * c(P, s, k) - c(P, m, l) * vc;
    }
    return x;
  }
  // -K[X] C_o, X = C_o Tr_o^T + Tr_o C_o^T (n x na).
  Vec response() const {
    Vec X(static_cast<std::size_t>(n) * n, 0.0), K(X.size(), 0.0), F(static_cast<std::size_t>(n) * kNa, 0.0);
    for (int l = 0; l < n; ++l)
      for (int s = 0; s < n; ++s)
        for (int j = 0; j < kNa; ++j)
          X[l + i64(n) * s] += C[l + i64(n) * j] * Tr[s + i64(n) * j] + Tr[l + i64(n) * j] * C[s + i64(n) * j];
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
          for (int s = 0; s < n; ++s) K[m + i64(n) * k] += g(m, l, k, s) * X[l + i64(n) * s];
    for (int m = 0; m < n; ++m)
      for (int i = 0; i < kNa; ++i)
        for (int k = 0; k < n; ++k) F[m + i64(n) * i] -= K[m + i64(n) * k] * C[k + i64(n) * i];
    return F;
  }
  // Slice j of a three-index array a(P, m, k) transformed with C: (P, m).
  template <class A>
  Vec slice(A a, int j) const {
    Vec s(static_cast<std::size_t>(M) * n, 0.0);
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k)
        for (int P = 0; P < M; ++P) s[P + i64(M) * m] += a(P, m, k) * C[k + i64(n) * j];
    return s;
  }
  // -X_j D (M x n), D the density times scale.
  Vec xd(const Vec& Xj, double scale) const {
    Vec out(static_cast<std::size_t>(M) * n, 0.0);
    for (int q = 0; q < n; ++q)
      for (int m = 0; m < n; ++m)
        for (int P = 0; P < M; ++P) out[P + i64(M) * q] -= scale * Xj[P + i64(M) * m] * D[pk(q, m)];
    return out;
  }
};

Vec metric_block(int M, Vec* dense) {
  Vec Vp(3 * static_cast<std::size_t>(M) * (M + 1) / 2, 0.0);
  const i64 UM = i64(M) * (M + 1) / 2;
  const Vec L = random_values(static_cast<std::size_t>(M) * M, 10u);
  dense->assign(static_cast<std::size_t>(M) * M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) {
      double s = P == Q ? M : 0.0;
      for (int k = 0; k < M; ++k) s += L[P * M + k] * L[Q * M + k];
      Vp[2 * UM + pk(P, Q)] = s;
      (*dense)[P + i64(M) * Q] = (*dense)[Q + i64(M) * P] = s;
    }
  return Vp;
}

// The values of a block-row record (coefficient side), dense (P, m, j) at
// (j n + m) M + P, summed onto the master.
Vec read_blockrow(const char* name, int n, int M) {
  std::int32_t two[2];
  rec_read(name, 0, two, 8);
  const int nA = two[0];
  std::vector<std::int32_t> h(static_cast<std::size_t>(3 * nA + 5));
  rec_read(name, 0, h.data(), 4 * i64(h.size()));
  const int* aoOff = h.data() + 2;
  const int* fitOff = aoOff + nA + 1;
  const int nOwn = fitOff[nA + 1];
  const int* own = fitOff + nA + 2;
  Vec out(static_cast<std::size_t>(kNa) * n * M, 0.0);
  i64 at = 4 * i64(h.size());
  std::vector<std::int32_t> list(static_cast<std::size_t>(nA) + 1);
  for (int r = 0; r < nOwn; ++r) {
    const int B = own[r];
    rec_read(name, at, list.data(), 4 * i64(list.size()));
    at += 4 * i64(list.size());
    for (int m = aoOff[B]; m < aoOff[B + 1]; ++m)
      for (int j = 0; j < kNa; ++j)
        for (int q = 0; q < list[0]; ++q)
          for (int P = fitOff[list[q + 1]]; P < fitOff[list[q + 1] + 1]; ++P, at += 8)
            rec_read(name, at, &out[(i64(j) * n + m) * M + P], 8);
  }
  message(out.data(), static_cast<int>(out.size()), MSG_DOUBLE, 0, '+');
  return out;
}

// The values of a half-transformed record (integral side), dense (P, m, j)
// at (j n + m) M + P, summed onto the master.
Vec read_half(const char* name, int n, int M) {
  const ri_half_rows hr = ri_load_half_rows(name, kNa);
  Vec out(static_cast<std::size_t>(kNa) * n * M, 0.0);
  for (int j = 0; j < kNa; ++j)
    for (i64 l = 0; l < hr.L; ++l)
      for (int P = 0; P < M; ++P)
        out[(i64(j) * n + hr.global[static_cast<std::size_t>(l)]) * M + P] = hr.column(j)[l * M + P];
  message(out.data(), static_cast<int>(out.size()), MSG_DOUBLE, 0, '+');
  return out;
}

// Dense reference of the gradient densities: the out slices (coefficient
// side and, robust, integral side) and the two-index term.
struct GradRef {
  Vec outS, outR, H;
};

GradRef gradient_reference(const Dense& d, double scale) {
  const int n = d.n, M = d.M;
  GradRef r;
  r.outS.assign(static_cast<std::size_t>(kNa) * n * M, 0.0);
  r.outR = r.outS;
  r.H.assign(static_cast<std::size_t>(M) * M, 0.0);
  const bool robust = !d.T.empty();
  for (int j = 0; j < kNa; ++j) {
    const Vec S = d.slice([&](int P, int m, int k) { return d.c(P, m, k); }, j);
    const Vec XS = d.xd(S, scale);
    Vec XR;
    if (robust) XR = d.xd(d.slice([&](int P, int m, int k) { return d.t(P, m, k); }, j), scale);
    for (int m = 0; m < n; ++m)
      for (int P = 0; P < M; ++P) {
        double mx = 0.0;
        for (int Q = 0; Q < M; ++Q) mx += d.v(P, Q) * XS[Q + i64(M) * m];
        const i64 o = (i64(j) * n + m) * M + P;
        r.outS[o] = robust ? XR[P + i64(M) * m] - mx : mx;
        r.outR[o] = XS[P + i64(M) * m];
        for (int Q = 0; Q < M; ++Q)
          r.H[P + i64(M) * Q] += (robust ? -0.5 : 0.5) * S[P + i64(M) * m] * XS[Q + i64(M) * m];
      }
  }
  return r;
}

// The coefficient-side reference restricted to the pair-fit domains: fit
// function P of atom X counts at AO function m of atom B when X and B are
// partners.
double domain_diff(const PairFitCase& pc, const Vec& got, const Vec& ref, int n, int M) {
  double e = 0.0;
  for (int j = 0; j < kNa; ++j)
    for (int m = 0; m < n; ++m)
      for (int P = 0; P < M; ++P) {
        const i64 o = (i64(j) * n + m) * M + P;
        const double want = pc.partner(pc.atom_fit(P), pc.atom_ao(m)) ? ref[o] : 0.0;
        e = std::max(e, std::fabs(got[o] - want));
      }
  return e;
}

void common_records(Dense& d, const Vec& Vp) {
  d.C = random_values(static_cast<std::size_t>(d.n) * d.n, 31u);
  d.Tr = random_values(static_cast<std::size_t>(d.n) * d.n, 32u);
  d.D = random_values(static_cast<std::size_t>(d.n) * (d.n + 1) / 2, 33u);
  master_record(rec::VMM, Vp);
  master_record(rec::Co, d.C);
  master_record(rec::test::Tn, d.Tr);
  master_record(rec::test::Dens, d.D);
  master_record(rec::PMM, Vec(static_cast<std::size_t>(d.M) * (d.M + 1) / 2, 0.0));
  lri_half_transform_pair_fit(rec::Smna, rec::ICmnn, rec::Cmnn, rec::Co, 0, kNa);
  lri_half_transform_pair_fit(rec::Pmna, rec::ICmnn, rec::Cmnn, rec::test::Tn, 0, kNa);
}

// Runs fn with the memory stack so full that the response products take
// their orbitals one at a time (per_column doubles each).
template <class Fn>
void with_one_column_of_memory(double per_column, Fn&& fn) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const std::int64_t keep =
      per_column > 0.0 ? static_cast<std::int64_t>(16 * per_column) + 64 : 1024;
  void* block = mem(nullptr, left - keep, 1);
  ASSERT_EQ(lfx_batch_size(per_column, kNa), 1);
  fn();
  mem(block, 0, -1);
}

double two_index_diff(const Vec& H, int M, const char* name = rec::PMM) {
  const Vec got = master_get(name, static_cast<std::size_t>(M) * (M + 1) / 2);
  double e = 0.0;
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) e = std::max(e, std::fabs(got[pk(P, Q)] - H[P + i64(M) * Q]));
  return e;
}

TEST(LocalFitExchangeKernelsMpi, FittedProductAndGradientDensities) {
  init_runtime(64, 64);
  const PairFitCase pc({0, 3, 5, 9, 10}, {0, 4, 7, 12, 14}, true, 5u);
  pc.write(rec::ICmnn, rec::Cmnn);
  Dense d;
  d.n = pc.n();
  d.M = pc.M();
  d.pc = &pc;
  const Vec Vp = metric_block(d.M, &d.V);
  common_records(d, Vp);
  lri_exchange_response_fitted(rec::F, rec::Co, rec::Smna, rec::Pmna, rec::VMM, kNa);
  const double perS = 2.0 * d.M * static_cast<double>(lfx_row_functions(rec::Smna).size());
  with_one_column_of_memory(perS, [] {
    lri_exchange_response_fitted(rec::test::F1, rec::Co, rec::Smna, rec::Pmna, rec::VMM, kNa);
  });
  lri_gradient_density3_fitted(2.0, rec::test::G, rec::Smna, rec::PMM, rec::VMM, rec::test::Dens, kNa);
  const Vec out = read_blockrow(rec::test::G, d.n, d.M);
  master_record(rec::test::PMM1, Vec(static_cast<std::size_t>(d.M) * (d.M + 1) / 2, 0.0));
  with_one_column_of_memory(perS / 2.0, [] {
    lri_gradient_density3_fitted(2.0, rec::test::G1, rec::Smna, rec::test::PMM1, rec::VMM, rec::test::Dens, kNa);
  });
  const Vec out1 = read_blockrow(rec::test::G1, d.n, d.M);
  // The local contraction adds sum_m sum_P X_k(P, m) C^P_mn to columns 2 ..
  // 2 + kNa - 1 of a matrix.
  const Vec Y0 = random_values(static_cast<std::size_t>(d.n) * (kNa + 3), 41u);
  master_record(rec::test::Yc, Y0);
  const Vec X = read_blockrow(rec::Smna, d.n, d.M);
  lri_contract_local_coefficients(rec::Smna, rec::ICmnn, rec::Cmnn, rec::test::Yc, 2, kNa);
  if (!run_state.master) return;
  {
    Vec Yref = Y0;
    for (int k = 0; k < kNa; ++k)
      for (int q = 0; q < d.n; ++q)
        for (int m = 0; m < d.n; ++m)
          for (int P = 0; P < d.M; ++P)
            Yref[q + i64(d.n) * (2 + k)] += X[(i64(k) * d.n + m) * d.M + P] * pc.c(P, m, q);
    EXPECT_LT(max_diff(master_get(rec::test::Yc, Y0.size()), Yref), 1e-11);
  }
  EXPECT_LT(max_diff(master_get(rec::F, static_cast<std::size_t>(d.n) * kNa), d.response()), 1e-10);
  EXPECT_LT(max_diff(master_get(rec::test::F1, static_cast<std::size_t>(d.n) * kNa), d.response()), 1e-10);
  const GradRef r = gradient_reference(d, 2.0);
  EXPECT_LT(domain_diff(pc, out, r.outS, d.n, d.M), 1e-10);
  EXPECT_LT(domain_diff(pc, out1, r.outS, d.n, d.M), 1e-10);
  EXPECT_LT(two_index_diff(r.H, d.M), 1e-10);
  EXPECT_LT(two_index_diff(r.H, d.M, rec::test::PMM1), 1e-10);
}

TEST(LocalFitExchangeKernelsMpi, RobustProductAndGradientDensities) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  // A pair fit over the atoms of the system, every pair of atoms partners.
  const PairFitCase pc(std::vector<int>(sys.orbital->atom_first, sys.orbital->atom_first + 4),
                       std::vector<int>(sys.fit->atom_first, sys.fit->atom_first + 4), false, 8u);
  pc.write(rec::ICmnn, rec::Cmnn);
  Dense d;
  d.n = pc.n();
  d.M = pc.M();
  d.pc = &pc;
  ASSERT_EQ(d.n, sys.nbf());
  ASSERT_EQ(d.M, sys.nfit());
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::Texp);
  {
    const i64 np = i64(d.n) * (d.n + 1) / 2;
    Vec t(static_cast<std::size_t>(np * d.M), 0.0);
    if (run_state.master) rec_read(rec::test::Texp, 0, t.data(), 8 * np * d.M);
    message(t.data(), static_cast<int>(t.size()), MSG_DOUBLE, 0, 'b');
    d.T.assign(static_cast<std::size_t>(d.M) * d.n * d.n, 0.0);
    for (int P = 0; P < d.M; ++P)
      for (int m = 0; m < d.n; ++m)
        for (int k = 0; k < d.n; ++k) d.T[(i64(P) * d.n + m) * d.n + k] = t[pk(m, k) * d.M + P];
  }
  const Vec Vp = metric_block(d.M, &d.V);
  common_records(d, Vp);
  ri_transform_first_index(rec::Rmna, rec::IMNN, rec::VMNN, rec::Co, 0, kNa);
  ri_transform_first_index(rec::Qmna, rec::IMNN, rec::VMNN, rec::test::Tn, 0, kNa);
  lri_exchange_response_robust(rec::F, rec::Co, rec::Rmna, rec::Qmna, rec::Smna, rec::Pmna, rec::VMM, kNa);
  const double perRS = 2.0 * d.M *
                       static_cast<double>(lfx_row_functions(rec::Rmna).size() +
                                           lfx_row_functions(rec::Smna).size());
  with_one_column_of_memory(perRS, [] {
    lri_exchange_response_robust(rec::test::F1, rec::Co, rec::Rmna, rec::Qmna, rec::Smna, rec::Pmna, rec::VMM, kNa);
  });
  // Twice: with the whole work memory, then one orbital at a time into the
  // existing out records (overwritten) and a fresh two-index record.
  lri_gradient_density3_robust(2.0, rec::test::GR, rec::test::GS, rec::Rmna, rec::Smna, rec::PMM, rec::VMM, rec::test::Dens, kNa);
  const Vec outS = read_blockrow(rec::test::GS, d.n, d.M), outR = read_half(rec::test::GR, d.n, d.M);
  master_record(rec::test::PMM1, Vec(static_cast<std::size_t>(d.M) * (d.M + 1) / 2, 0.0));
  with_one_column_of_memory(perRS / 2.0, [] {
    lri_gradient_density3_robust(2.0, rec::test::GR, rec::test::GS, rec::Rmna, rec::Smna, rec::test::PMM1, rec::VMM, rec::test::Dens, kNa);
  });
  const Vec outS1 = read_blockrow(rec::test::GS, d.n, d.M), outR1 = read_half(rec::test::GR, d.n, d.M);
  if (!run_state.master) return;
  EXPECT_LT(max_diff(master_get(rec::F, static_cast<std::size_t>(d.n) * kNa), d.response()), 1e-9);
  EXPECT_LT(max_diff(master_get(rec::test::F1, static_cast<std::size_t>(d.n) * kNa), d.response()), 1e-9);
  const GradRef r = gradient_reference(d, 2.0);
  EXPECT_LT(domain_diff(pc, outS, r.outS, d.n, d.M), 1e-10);
  EXPECT_LT(max_diff(outR, r.outR), 1e-10);
  EXPECT_LT(two_index_diff(r.H, d.M), 1e-10);
  EXPECT_LT(domain_diff(pc, outS1, r.outS, d.n, d.M), 1e-10);
  EXPECT_LT(max_diff(outR1, r.outR), 1e-10);
  EXPECT_LT(two_index_diff(r.H, d.M, rec::test::PMM1), 1e-10);
}

} // namespace
}  // namespace local_fit_exchange_kernels_mpi_test
} // namespace talvero::test
