// Virtual Lagrangian columns of the optimised-virtual doubles on any process
// count: both kernels against dense contractions written here (three-index
// transformed integrals of a random tensor with the eight-fold symmetry),
// the vovo/vvoo kernel against central differences of its energy in the
// virtual coefficients, and the vvvv kernel, fed the vvvv density of a CID,
// against the ladder's own Lagrangian and against central differences of
// the ladder energy from that density.
#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_densities.hpp"
#include "correlation/doubles/doubles_lagrangian.hpp"
#include "correlation/doubles/doubles_terms.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/mp2/first_index_transform.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace doubles_lagrangian_mpi_test {
namespace {

using i64 = std::int64_t;

constexpr int kN = 9, kNc = 1, kNo = 3, kNv = kN - kNc - kNo;

struct System {
  test::SymTensor t;
  std::vector<double> C; // kN x kN column-major
  std::vector<double> W; // (p q|nu s), p, q, s orbitals, nu basis function
  double w(int p, int q, int nu, int s) const {
    return W[((i64(p) * kN + q) * kN + nu) * kN + s];
  }
};

// (A_p B_q|nu D_s) of the random tensor for the orbital columns of A, B and
// D (kN x kN column-major), at ((p kN + q) kN + nu) kN + s.
std::vector<double> three_index(const test::SymTensor& t, const std::vector<double>& A,
                                const std::vector<double>& B, const std::vector<double>& D) {
  const i64 n4 = i64(kN) * kN * kN * kN;
  std::vector<double> X(n4, 0.0), Y(n4, 0.0), W(n4, 0.0);
  auto at = [](int a, int b, int c, int d) { return ((i64(a) * kN + b) * kN + c) * kN + d; };
  for (int p = 0; p < kN; ++p)
    for (int mu = 0; mu < kN; ++mu)
      for (int l = 0; l < kN; ++l)
        for (int nu = 0; nu < kN; ++nu)
          for (int si = 0; si < kN; ++si) X[at(p, l, nu, si)] += A[mu + kN * p] * t(mu, l, nu, si);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q)
      for (int l = 0; l < kN; ++l)
        for (int nu = 0; nu < kN; ++nu)
          for (int si = 0; si < kN; ++si) Y[at(p, q, nu, si)] += B[l + kN * q] * X[at(p, l, nu, si)];
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q)
      for (int nu = 0; nu < kN; ++nu)
        for (int r = 0; r < kN; ++r)
          for (int si = 0; si < kN; ++si) W[at(p, q, nu, r)] += D[si + kN * r] * Y[at(p, q, nu, si)];
  return W;
}

// The random tensor as a stored record dealt by quartet, random orbitals
// on the master, and the dense three-index transform kept for the
// references.
System make_system() {
  System s;
  s.t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  for (double& x : s.t.T) x *= 0.05;
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  s.C.assign(kN * kN, 0.0);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q) s.C[p + kN * q] = (p == q ? 1.0 : 0.0) + u(gen);
  const int P = run_state.nproc, me = run_state.rank;
  test::write_sym_record(rec::VNNNN, s.t, [&](int number) { return number % P == me; });
  if (run_state.master) rec_write(rec::Ca, 0, s.C.data(), 8 * i64(s.C.size()));
  s.W = three_index(s.t, s.C, s.C, s.C);
  return s;
}

// First-order orbitals: random virtual columns (kN x kN, zero elsewhere).
std::vector<double> first_order_orbitals(unsigned seed) {
  std::vector<double> C1(kN * kN, 0.0);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int p = kNc + kNo; p < kN; ++p)
    for (int mu = 0; mu < kN; ++mu) C1[mu + kN * p] = u(gen);
  return C1;
}

// A dealt record of nd indices, nb blocks m x m, from the dense array x
// (element (d, b, r, c) at ((d nb + b) m + r) m + c); owned blocks only.
void write_dealt(const char* name, int nd, int nb, int m, const std::vector<double>& x) {
  const i64 m2 = i64(m) * m, L = nb * m2;
  if (!rec_exists(name)) rec_alloc(name, 8 * dist_slots(nd) * L);
  std::vector<double> block(L);
  for (int d = 0; d < nd; ++d) {
    if (d % run_state.nproc != run_state.rank) continue;
    for (int b = 0; b < nb; ++b)
      for (int c = 0; c < m; ++c)
        for (int r = 0; r < m; ++r) block[b * m2 + r + m * c] = x[((i64(d) * nb + b) * m + r) * m + c];
    dist_block_write(name, d, L, block.data(), nd);
  }
}

std::vector<double> random_values(i64 n, unsigned seed) {
  std::vector<double> v(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (double& x : v) x = u(gen);
  return v;
}

// Element (d, b, r, c) of the dense arrays of write_dealt.
i64 idx(int d, int b, int r, int c, int nb, int m) { return ((i64(d) * nb + b) * m + r) * m + c; }

void second_index_records() {
  dcc_transform_ao_eri_first_index(rec::Rnnnop, rec::VNNNN, rec::Ca, kN, kNc, kNo);
  corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, rec::Ca, kN, kNc, kNo);
}

// Without and with a vvoo density, over the orbitals themselves and over
// first-order orbitals in the coefficient record (the integral records stay
// those of the orbitals): the virtual columns are replaced by the dense
// contraction, all other columns keep their values.
TEST(DoublesLagrangianMpi, DensityStepEqualsDenseContraction) {
  const System s = make_system();
  second_index_records();
  const int no = kNo, nv = kNv, c0 = kNc + kNo;
  const i64 nP = i64(no) * no * nv * nv, n2 = i64(kN) * kN;
  const std::vector<double> Pv = random_values(nP, 3), Pw = random_values(nP, 4);
  write_dealt(rec::Pvovopq, no, no, nv, Pv);
  write_dealt(rec::Pvvoopq, no, no, nv, Pw);
  const std::vector<double> Y0 = random_values(n2, 5), C1 = first_order_orbitals(12);
  // (j b~|nu i) and (j i|nu b~) with b~ the virtual columns of C1.
  const std::vector<double> W1 = three_index(s.t, s.C, C1, s.C), W2 = three_index(s.t, s.C, s.C, C1);
  for (bool first_order : {false, true})
    for (bool vvoo : {false, true}) {
      if (run_state.master) {
        test::write_doubles(rec::Y1p, Y0);
        test::write_doubles(rec::C1p, first_order ? C1 : s.C);
      }
      mcscf_ocid_density_step(rec::Pvovopq, vvoo ? rec::Pvvoopq : no_record, rec::Rnonopq,
                              vvoo ? rec::Rnnoopq : no_record, rec::C1p, rec::Y1p, kN, kNc, no, nv);
      if (!run_state.master) continue;
      const std::vector<double> Y = test::read_doubles(rec::Y1p, n2);
      const std::vector<double>& Wv = first_order ? W1 : s.W;
      const std::vector<double>& Wo = first_order ? W2 : s.W;
      auto w = [](const std::vector<double>& W, int p, int q, int nu, int r) {
        return W[((i64(p) * kN + q) * kN + nu) * kN + r];
      };
      double worst = 0.0, size = 0.0;
      for (int a = 0; a < nv; ++a)
        for (int nu = 0; nu < kN; ++nu) {
          double want = 0.0;
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i)
              for (int b = 0; b < nv; ++b) {
                want += w(Wv, kNc + j, c0 + b, nu, kNc + i) * Pv[idx(j, i, a, b, no, nv)];
                if (vvoo) want += w(Wo, kNc + j, kNc + i, nu, c0 + b) * Pw[idx(j, i, a, b, no, nv)];
              }
          worst = std::max(worst, std::fabs(Y[nu + kN * (c0 + a)] - want));
          size = std::max(size, std::fabs(want));
        }
      EXPECT_LT(worst, 1e-13 * std::max(1.0, size)) << vvoo << first_order;
      EXPECT_GT(size, 1e-2);
      for (i64 x = 0; x < i64(kN) * c0; ++x) EXPECT_EQ(Y[x], Y0[x]);
    }
}

// With a vovo density of pair symmetry (P[i, j] = P[j, i]^T) and symmetric
// vvoo matrices both virtual indices contribute equally: the derivative of
// sum P Rvovo + P Rvvoo in the virtual coefficients is twice the columns.
TEST(DoublesLagrangianMpi, DensityStepAgainstFiniteDifferences) {
  const System s = make_system();
  second_index_records();
  const int no = kNo, nv = kNv, c0 = kNc + kNo;
  const i64 nP = i64(no) * no * nv * nv, n2 = i64(kN) * kN, L = i64(no) * nv * nv;
  const std::vector<double> Q = random_values(nP, 6), Q2 = random_values(nP, 7);
  std::vector<double> Pv(nP), Pw(nP);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          Pv[idx(j, i, a, b, no, nv)] = Q[idx(j, i, a, b, no, nv)] + Q[idx(i, j, b, a, no, nv)];
          Pw[idx(j, i, a, b, no, nv)] = Q2[idx(j, i, a, b, no, nv)] + Q2[idx(j, i, b, a, no, nv)];
        }
  write_dealt(rec::Pvovopq, no, no, nv, Pv);
  write_dealt(rec::Pvvoopq, no, no, nv, Pw);
  if (run_state.master) test::write_doubles(rec::Y1p, std::vector<double>(n2, 0.0));
  mcscf_ocid_density_step(rec::Pvovopq, rec::Pvvoopq, rec::Rnonopq, rec::Rnnoopq, rec::Ca, rec::Y1p, kN, kNc, no, nv);
  std::vector<double> Y(n2);
  if (run_state.master) Y = test::read_doubles(rec::Y1p, n2);
  mcscf_dist_amplitude_record_alloc(rec::Rvovopq, no, nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Rvvoopq, no, nv, 1);
  auto energy = [&](const std::vector<double>& C) {
    if (run_state.master) rec_write(rec::Ca, 0, C.data(), 8 * i64(C.size()));
    corr_dist_block_transform(rec::Rvovopq, rec::Rvvoopq, no_record, rec::Rnonopq, rec::Rnnoopq, rec::Ca, kN, kNc,
                              no, nv);
    std::vector<double> r(L), q(L);
    double e = 0.0;
    for (int j = 0; j < no; ++j) {
      if (j % run_state.nproc != run_state.rank) continue;
      dist_block_read(rec::Rvovopq, j, L, r.data(), no);
      dist_block_read(rec::Rvvoopq, j, L, q.data(), no);
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            const i64 k = i * i64(nv) * nv + a + i64(nv) * b;
            e += r[k] * Pv[idx(j, i, a, b, no, nv)] + q[k] * Pw[idx(j, i, a, b, no, nv)];
          }
    }
    message(&e, 1, MSG_DOUBLE, 0, '+');
    return e;
  };
  const double h = 1e-4;
  double largest = 0.0;
  for (int a : {0, nv - 1})
    for (int mu = 0; mu < kN; ++mu) {
      std::vector<double> C = s.C;
      C[mu + kN * (c0 + a)] += h;
      const double ep = energy(C);
      C[mu + kN * (c0 + a)] -= 2 * h;
      const double em = energy(C);
      if (!run_state.master) continue;
      EXPECT_NEAR((ep - em) / (2 * h), 2.0 * Y[mu + kN * (c0 + a)], 1e-8) << mu << " " << a;
      largest = std::max(largest, std::fabs(Y[mu + kN * (c0 + a)]));
    }
  if (run_state.master) {
    rec_write(rec::Ca, 0, s.C.data(), 8 * i64(s.C.size()));
    EXPECT_GT(largest, 1e-2);
  }
}

void vvvv_second_index_records() {
  dcc_transform_ao_eri_first_index(rec::Rnnnvp, rec::VNNNN, rec::Ca, kN, kNc + kNo, kNv);
  corr_transform_second_index(rec::Rnvnvpq, rec::Rnnvvpq, rec::Rnnnvp, rec::Ca, kN, kNc + kNo, kNv);
}

// A record dealt over the virtual orbitals (nv^3 per index), whole on
// every process.
std::vector<double> gather_vvvv(const char* name) {
  const i64 L = i64(kNv) * kNv * kNv;
  std::vector<double> all(kNv * L, 0.0);
  for (int c = 0; c < kNv; ++c)
    if (c % run_state.nproc == run_state.rank) dist_block_read(name, c, L, all.data() + c * L, kNv);
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, '+');
  message(all.data(), int(all.size()), MSG_DOUBLE, 0, 'b');
  return all;
}

// A random vvvv density and first-order orbitals C1 in the coefficient
// record (the integral records over the orbitals C): the virtual columns
// grow by 2 sum P_c[k](a, b) [2 (c b~|nu k) + (c b|nu k~)], all other
// columns keep their values.
TEST(DoublesLagrangianMpi, VvvvStepEqualsDenseContraction) {
  const System s = make_system();
  vvvv_second_index_records();
  const int nv = kNv, c0 = kNc + kNo;
  const i64 n2 = i64(kN) * kN;
  const std::vector<double> P = random_values(i64(nv) * nv * nv * nv, 8);
  write_dealt(rec::Pvvvvpq, nv, nv, nv, P);
  const std::vector<double> Y0 = random_values(n2, 9), C1 = first_order_orbitals(13);
  if (run_state.master) {
    test::write_doubles(rec::Y1p, Y0);
    test::write_doubles(rec::C1p, C1);
  }
  mcscf_ocid_vvvv_gradient_step(rec::Pvvvvpq, rec::Rnvnvpq, rec::Rnnvvpq, rec::C1p, rec::Y1p, kN, c0, nv);
  if (!run_state.master) return;
  const std::vector<double> W1 = three_index(s.t, s.C, C1, s.C), W2 = three_index(s.t, s.C, s.C, C1);
  auto w = [](const std::vector<double>& W, int p, int q, int nu, int r) {
    return W[((i64(p) * kN + q) * kN + nu) * kN + r];
  };
  const std::vector<double> Y = test::read_doubles(rec::Y1p, n2);
  double worst = 0.0, size = 0.0;
  for (int a = 0; a < nv; ++a)
    for (int nu = 0; nu < kN; ++nu) {
      double want = 0.0;
      for (int c = 0; c < nv; ++c)
        for (int k = 0; k < nv; ++k)
          for (int b = 0; b < nv; ++b)
            want += 2.0 * P[idx(c, k, a, b, nv, nv)] *
                    (2.0 * w(W1, c0 + c, c0 + b, nu, c0 + k) + w(W2, c0 + c, c0 + b, nu, c0 + k));
      worst = std::max(worst, std::fabs(Y[nu + kN * (c0 + a)] - Y0[nu + kN * (c0 + a)] - want));
      size = std::max(size, std::fabs(want));
    }
  EXPECT_LT(worst, 1e-13 * std::max(1.0, size));
  EXPECT_GT(size, 1e-2);
  for (i64 x = 0; x < i64(kN) * c0; ++x) EXPECT_EQ(Y[x], Y0[x]);
}

// The vvvv density of a CID (S proportional to T) through the kernel: over
// the orbitals themselves three times the ladder's Lagrangian through the
// AO basis (cubic in the virtual orbitals), which is half the derivative of
// the ladder energy in the virtual coefficients; over first-order orbitals
// C1 the derivative of that Lagrangian along C1 at fixed amplitudes (the
// four-point central difference, exact for a cubic).
TEST(DoublesLagrangianMpi, VvvvStepIsTheChangeOfTheLadderLagrangian) {
  const System s = make_system();
  vvvv_second_index_records();
  const int no = kNo, nv = kNv, c0 = kNc + kNo;
  const i64 n2 = i64(kN) * kN;
  const std::vector<double> r = random_values(i64(no) * no * nv * nv, 10);
  std::vector<double> tau(r.size());
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b)
          tau[idx(j, i, a, b, no, nv)] = 0.1 * (r[idx(j, i, a, b, no, nv)] + r[idx(i, j, b, a, no, nv)]);
  mcscf_dist_amplitude_record_alloc(rec::Tvovopq, no, nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Svovopq, no, nv, 1);
  write_dealt(rec::Tvovopq, no, no, nv, tau);
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nv, 0.0, 0.7, 0);
  rec_alloc(rec::Pvvvvpq, 8 * dist_slots(nv) * i64(nv) * nv * nv);
  mcscf_density_vvvv(rec::Svovopq, rec::Tvovopq, rec::Pvvvvpq, no, nv);
  const std::vector<double> zero(n2, 0.0), C1 = first_order_orbitals(14);
  // The kernel over the coefficient record coef.
  auto kernel = [&](const std::vector<double>& coef) {
    if (run_state.master) {
      test::write_doubles(rec::Y1p, zero);
      test::write_doubles(rec::C1p, coef);
    }
    mcscf_ocid_vvvv_gradient_step(rec::Pvvvvpq, rec::Rnvnvpq, rec::Rnnvvpq, rec::C1p, rec::Y1p, kN, c0, nv);
    return run_state.master ? test::read_doubles(rec::Y1p, n2) : zero;
  };
  // The ladder's Lagrangian over the orbitals C + h C1.
  auto ladder = [&](double h) {
    std::vector<double> C = s.C;
    for (i64 x = 0; x < n2; ++x) C[x] += h * C1[x];
    if (run_state.master) {
      rec_write(rec::Ca, 0, C.data(), 8 * n2);
      test::write_doubles(rec::Ynop, zero);
    }
    mcscf_cid_lagrangian_vvvv(rec::Svovopq, rec::Tvovopq, rec::VNNNN, rec::Ca, rec::Ynop, rec::Ann, rec::Dnn,
                              rec::Fnn, kNc, no, nv, kN);
    if (run_state.master) rec_write(rec::Ca, 0, s.C.data(), 8 * n2);
    return run_state.master ? test::read_doubles(rec::Ynop, n2) : zero;
  };
  const std::vector<double> Y = kernel(s.C), Y1 = kernel(C1), L = ladder(0.0);
  const double h = 1e-3;
  const std::vector<double> Lp = ladder(h), Lm = ladder(-h), Lpp = ladder(2 * h), Lmm = ladder(-2 * h);
  if (run_state.master) {
    double worst = 0.0, worst1 = 0.0, size = 0.0, size1 = 0.0;
    for (i64 x = 0; x < n2; ++x) {
      const double d = (8.0 * (Lp[x] - Lm[x]) - (Lpp[x] - Lmm[x])) / (12.0 * h);
      worst = std::max(worst, std::fabs(Y[x] - 3.0 * L[x]));
      worst1 = std::max(worst1, std::fabs(Y1[x] - d));
      size = std::max(size, std::fabs(L[x]));
      size1 = std::max(size1, std::fabs(d));
    }
    EXPECT_GT(size, 1e-3);
    EXPECT_GT(size1, 1e-3);
    EXPECT_LT(worst, 1e-13);
    EXPECT_LT(worst1, 1e-10);
  }
  // Central differences of sum P Rvvvv (the ladder energy) in the virtual
  // coefficients: twice the ladder's Lagrangian.
  const std::vector<double> P = gather_vvvv(rec::Pvvvvpq);
  auto energy = [&](const std::vector<double>& C) {
    if (run_state.master) rec_write(rec::Ca, 0, C.data(), 8 * i64(C.size()));
    vvvv_second_index_records();
    corr_vvvv_transform(rec::test::Rvvvvpq, rec::Rnvnvpq, rec::Ca, kN, c0, nv);
    const std::vector<double> R = gather_vvvv(rec::test::Rvvvvpq);
    double e = 0.0;
    for (std::size_t k = 0; k < R.size(); ++k) e += P[k] * R[k];
    return e;
  };
  const double step = 1e-4;
  for (int a : {0, nv - 1})
    for (int mu = 0; mu < kN; mu += 2) {
      std::vector<double> C = s.C;
      C[mu + kN * (c0 + a)] += step;
      const double ep = energy(C);
      C[mu + kN * (c0 + a)] -= 2 * step;
      const double em = energy(C);
      if (run_state.master) {
        EXPECT_NEAR((ep - em) / (2 * step), 2.0 * L[mu + kN * (c0 + a)], 1e-8) << mu << " " << a;
      }
    }
  if (run_state.master) rec_write(rec::Ca, 0, s.C.data(), 8 * i64(s.C.size()));
}

} // namespace
}  // namespace doubles_lagrangian_mpi_test
} // namespace talvero
