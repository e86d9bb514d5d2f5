// The MP2 slab kernels against brute-force sums over an in-test
// eightfold-symmetric integral tensor (g(pq|rs) = sum_k A_k(p,q) A_k(r,s),
// A_k symmetric) in an orthonormal orbital basis (C = I): closed-shell
// same- and opposite-spin sums, the unrestricted kernel with equal spin sets,
// and the restricted open-shell classes without open orbitals and with one.
#include "correlation/mp2/mp2_energy.hpp"
#include "correlation/mp2/mp2_pair_energies.hpp"
#include "correlation/mp2/rohf_mp2_energy.hpp"

#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace mp2_kernels_test {
namespace {

using i64 = std::int64_t;

struct Tensor {
  int N;
  std::vector<double> g; // full N^4, (pq|rs) at ((p N + q) N + r) N + s
  double operator()(int p, int q, int r, int s) const {
    return g[((i64(p) * N + q) * N + r) * N + s];
  }
};

Tensor make_tensor(int N, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  const int rank = 4;
  std::vector<double> A(size_t(rank) * N * N);
  for (int k = 0; k < rank; ++k)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) A[(k * N + p) * N + q] = A[(k * N + q) * N + p] = u(gen);
  Tensor t{N, std::vector<double>(size_t(N) * N * N * N, 0.0)};
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          double x = 0.0;
          for (int k = 0; k < rank; ++k) x += A[(k * N + p) * N + q] * A[(k * N + r) * N + s];
          t.g[((i64(p) * N + q) * N + r) * N + s] = x;
        }
  return t;
}

// Slab of orbital m: rows lambda, packed (mu >= nu): (m lambda|mu nu).
std::vector<double> slab(const Tensor& t, int m) {
  const int N = t.N;
  const i64 np = i64(N) * (N + 1) / 2;
  std::vector<double> s(size_t(N * np));
  for (int la = 0; la < N; ++la)
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu) s[la * np + mu * (mu + 1) / 2 + nu] = t(m, la, mu, nu);
  return s;
}

std::vector<double> identity(int N) {
  std::vector<double> C(size_t(N) * N, 0.0);
  for (int p = 0; p < N; ++p) C[p * N + p] = 1.0;
  return C;
}

std::vector<double> energies(int N, int nocc) {
  std::vector<double> e(N);
  for (int p = 0; p < N; ++p) e[p] = p < nocc ? -2.0 + 0.3 * p : 0.4 + 0.25 * (p - nocc);
  return e;
}

TEST(Mp2Kernels, ClosedShellAgainstBruteForce) {
  const int N = 8, nc = 1, o = 3, nocc = nc + o;
  const Tensor t = make_tensor(N, 7);
  const std::vector<double> C = identity(N), e = energies(N, nocc);
  std::vector<double> work(size_t(o * N * N + N * o + N * N + N * N));
  double ss = 0.0, os = 0.0;
  for (int i = 0; i < o; ++i)
    mcscf_mp2_occupied_block(&ss, &os, slab(t, nc + i).data(), C.data(), e.data(), i, nc, o, N,
                             work.data());
  double bss = 0.0, bos = 0.0;
  for (int i = nc; i < nocc; ++i)
    for (int j = nc; j < nocc; ++j)
      for (int a = nocc; a < N; ++a)
        for (int b = nocc; b < N; ++b) {
          const double d = e[i] + e[j] - e[a] - e[b];
          const double x = t(a, i, b, j), y = t(a, j, b, i);
          bos += x * x / d;
          bss += 0.25 * (x - y) * (x - y) / d;
        }
  EXPECT_NEAR(ss, bss, 1e-13);
  EXPECT_NEAR(2.0 * os, bos, 1e-13);

  // One correlated orbital: no same-spin energy.
  double ss1 = 0.0, os1 = 0.0;
  mcscf_mp2_occupied_block(&ss1, &os1, slab(t, nocc - 1).data(), C.data(), e.data(), 0,
                           nocc - 1, 1, N, work.data());
  EXPECT_NEAR(ss1, 0.0, 1e-15);
  EXPECT_LT(os1, 0.0);

  // The unrestricted kernel with equal spin sets: the same sums.
  std::vector<double> uwork(size_t(2 * o * N * N + N * o + N * N + N * N));
  const ump2_spin_sets sets{C.data(), e.data(), o, C.data(), e.data(), o};
  double uss = 0.0, uos = 0.0;
  for (int i = 0; i < o; ++i)
    mcscf_ump2_occupied_block(&uss, &uos, slab(t, nc + i).data(), sets, i, nc, N, uwork.data());
  EXPECT_NEAR(uss, ss, 1e-13);
  EXPECT_NEAR(uos, os, 1e-13);

  // Restricted open shell without open orbitals: class 1 alone, the
  // closed-shell total.
  double E[kRohfMp2Classes] = {};
  std::vector<double> rwork(size_t(o * N * N + N * o + 3 * N * N));
  std::vector<double> shift(N, 0.0);
  for (int i = 0; i < o; ++i)
    mcscf_rohf_mp2_slab_energy(E, slab(t, nc + i).data(), C.data(), e.data(), shift.data(), i,
                               nc, o, 0, N, rwork.data());
  EXPECT_NEAR(E[1], 2.0 * ss + 2.0 * os, 1e-13);
  for (int k : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(E[k], 0.0) << k;
}

// One open orbital: the classes of two open orbitals vanish; the singles
// class against its brute-force sum; shifts enter the open denominators.
TEST(Mp2Kernels, RestrictedOpenShellOneOpenOrbital) {
  const int N = 8, nc = 0, no = 2, ns = 1, na = no + ns;
  const Tensor t = make_tensor(N, 11);
  const std::vector<double> C = identity(N), e = energies(N, na);
  std::vector<double> shift(N, 0.0);
  shift[no] = 0.05;
  std::vector<double> work(size_t(na * N * N + N * na + 3 * N * N));
  double E[kRohfMp2Classes] = {};
  for (int i = 0; i < na; ++i)
    mcscf_rohf_mp2_slab_energy(E, slab(t, i).data(), C.data(), e.data(), shift.data(), i, nc, no,
                               ns, N, work.data());
  EXPECT_EQ(E[5], 0.0);
  EXPECT_EQ(E[6], 0.0);
  double singles = 0.0, it_sb = 0.0;
  const int tt = no;
  for (int i = 0; i < no; ++i)
    for (int a = na; a < N; ++a) {
      const double u = t(i, tt, a, tt);
      singles += 0.5 * u * u / (e[i] - e[a]);
      const double x = t(i, tt, tt, a);
      it_sb += x * x / (e[i] + e[tt] + shift[tt] - e[tt] + shift[tt] - e[a]);
    }
  EXPECT_NEAR(E[0], singles, 1e-13);
  EXPECT_NEAR(E[2], it_sb, 1e-13);
  EXPECT_LT(E[1], 0.0);
  EXPECT_LT(E[4], 0.0);
}

// The three pair-energy evaluators over records built here give the
// closed-shell MP2 energy of the slab kernel; the virtual split puts every
// term into one sum at nva = nv and at nva = 0.
TEST(Mp2Kernels, PairEnergyEvaluatorsFromRecords) {
  test::init_runtime(16, 16);
  const int N = 8, nc = 1, no = 3, nocc = nc + no, nv = N - nocc;
  const Tensor t = make_tensor(N, 5);
  const std::vector<double> C = identity(N), e = energies(N, nocc);
  rec_write(rec::Ca, 0, C.data(), 8 * N * N);
  rec_write(rec::ea, 0, e.data(), 8 * N);
  std::vector<double> work(size_t(no * N * N + N * no + 2 * N * N));
  double ss = 0.0, os = 0.0;
  for (int i = 0; i < no; ++i)
    mcscf_mp2_occupied_block(&ss, &os, slab(t, nc + i).data(), C.data(), e.data(), i, nc, no, N,
                             work.data());
  const double e2 = 2.0 * ss + 2.0 * os;

  // First-index slabs, one process: slot i at i times the slab size.
  std::vector<double> slabs;
  for (int i = 0; i < no; ++i) {
    const std::vector<double> s1 = slab(t, nc + i);
    slabs.insert(slabs.end(), s1.begin(), s1.end());
  }
  rec_write(rec::test::slabs, 0, slabs.data(), 8 * i64(slabs.size()));
  double half = 0.0;
  mcscf_mp2_energy_half_transformed(rec::test::slabs, rec::Ca, rec::ea, &half, nc, no, 0, N);
  EXPECT_NEAR(half, e2, 1e-13);

  // Exchange-type blocks (i mu|nu j) at mu + N nu.
  std::vector<double> X;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int nu = 0; nu < N; ++nu)
        for (int mu = 0; mu < N; ++mu) X.push_back(t(nc + i, mu, nu, nc + j));
  rec_write(rec::Rnonopq, 0, X.data(), 8 * i64(X.size()));
  double vv, vu, uu;
  mcscf_mp2_energy_virtual_split(rec::Rnonopq, rec::Ca, rec::ea, &vv, &vu, &uu, N, nc, no, nv, 2);
  EXPECT_NEAR(vv + vu + uu, e2, 1e-13);
  EXPECT_NE(vu, 0.0);
  mcscf_mp2_energy_virtual_split(rec::Rnonopq, rec::Ca, rec::ea, &vv, &vu, &uu, N, nc, no, nv, nv);
  EXPECT_NEAR(vv, e2, 1e-13);
  EXPECT_EQ(vu, 0.0);
  EXPECT_EQ(uu, 0.0);
  mcscf_mp2_energy_virtual_split(rec::Rnonopq, rec::Ca, rec::ea, &vv, &vu, &uu, N, nc, no, nv, 0);
  EXPECT_NEAR(uu, e2, 1e-13);
  EXPECT_EQ(vv, 0.0);

  // Sparse pair blocks over function blocks {0..2}, {3..5}, {6, 7}; the
  // pair (i, j), i != j, stores its blocks with q > p as (i, j) and the
  // others as (j, i) transposed; a block of zeros is left out.
  const std::vector<std::int32_t> off = {0, 3, 6, 8};
  const int nblk = 3;
  std::vector<std::int32_t> nblocks(no * no, 0), nvalues(no * no, 0);
  std::vector<std::vector<double>> pair_data(no * no);
  auto add_block = [&](int i, int j, int p, int q, bool as_ij) {
    // as_ij: (i mu|j nu) over p x q; else the block of (j, i) over q x p.
    const int owner = as_ij ? i * no + j : j * no + i;
    const int ii = as_ij ? i : j, jj = as_ij ? j : i, pp = as_ij ? p : q, qq = as_ij ? q : p;
    const std::uint64_t tag = std::uint64_t(pp) | std::uint64_t(qq) << 16 |
                              std::uint64_t(jj) << 32 | std::uint64_t(ii) << 48;
    double word;
    std::memcpy(&word, &tag, 8);
    std::vector<double>& d = pair_data[i * no + j];
    d.push_back(word);
    for (int c = off[qq]; c < off[qq + 1]; ++c)
      for (int r = off[pp]; r < off[pp + 1]; ++r) d.push_back(t(nc + ii, r, c, nc + jj));
    nblocks[owner] += 1;
    nvalues[owner] += (off[pp + 1] - off[pp]) * (off[qq + 1] - off[qq]);
  };
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int p = 0; p < nblk; ++p)
        for (int q = 0; q < nblk; ++q) {
          if (i == j) {
            add_block(i, j, p, q, true);
          } else if (i < j) {
            add_block(i, j, p, q, q >= p);
          }
        }
  // Pair (j, i) with j > i reads the same list as (i, j).
  std::vector<char> bytes(24);
  std::memcpy(&bytes[20], &nblk, 4);
  auto append = [&](const void* x, size_t n) {
    const char* c = static_cast<const char*>(x);
    bytes.insert(bytes.end(), c, c + n);
  };
  append(off.data(), 4 * off.size());
  append(nblocks.data(), 4 * nblocks.size());
  append(nvalues.data(), 4 * nvalues.size());
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      const std::vector<double>& d = pair_data[std::min(i, j) * no + std::max(i, j)];
      append(d.data(), 8 * d.size());
    }
  rec_write(rec::Rnono, 0, bytes.data(), i64(bytes.size()));
  double blocks_e2 = 0.0;
  mcscf_mp2_energy_pair_blocks(rec::Rnono, rec::Ca, rec::ea, &blocks_e2, nc, no);
  EXPECT_NEAR(blocks_e2, e2, 1e-13);
}

} // namespace
}  // namespace mp2_kernels_test
} // namespace talvero
