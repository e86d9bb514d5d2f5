// The distributed NDDO drivers run end to end with builders supplied by the
// test: the sparse driver's energy equals a dense SCF of the same matrices
// plus the tabulated reference energy in closed form, its orbital record
// holds the final orbitals and restarts at the same energy; the
// linear-scaling driver's density matrix is idempotent with the sum of the
// lowest eigenvalues of the test's dense matrix (Jacobi rotations); the
// pair-table work and box pattern agree with their serial definitions on
// every process count.
#include "models/nddo_sparse/drivers.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "nddo_records.hpp"
#include "nddo_sparse_system.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace drivers_mpi_test {
namespace {

using Vec = std::vector<double>;

// The estimate is exp(-r) with r in bohr and ignores its last two arguments, so a cutoff of R bohr
// is written as the threshold exp(-R). A pair at 2 bohr scores 0.135 and passes exp(-2.5) = 0.082;
// one at 4 bohr scores 0.018 and does not.
const nddo_pair_estimate kDistanceEstimate = [](const double* a, const double* b, int, int) {
  return std::exp(-std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2])));
};

double hydrogen_E0(const nddo_data_rec* data) {
  const int Z = 1;
  const nddo_atom_type_rec* e = nullptr;
  nddo_atom_setup_out out;
  out.elements = &e;
  nddo_atom_setup(out, data, &Z, 1);
  return e->E0;
}

TEST(NddoDrivers, SparseDriverEqualsADenseScf) {
  // Six hydrogen atoms (one o function each) at 2 bohr; pairs within 2.5
  // bohr are near, the others far.
  const int N = 6, No = 3;
  // The 2.5 bohr split behind near_of and far_of is also the distance in the threshold exp(-2.5)
  // given to the driver, so the two have to change together.
  const test::NddoSparseSystem s = test::nddo_sparse_system(std::vector<int>(N, 1), 2.0, 2.5, Vec(N, 1.0), 23);
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  // A constant H-H pair term c: E0 = 6 E0(H) + 5 c over the near pairs.
  const double c = 0.0625;
  nddo_pair_table_rec table;
  table.npts = 8;
  table.start[2] = 0; // the pair of two hydrogen atoms
  table.data.assign(16, 0.0);
  for (int k = 0; k < 8; ++k) table.data[k] = c;
  const double E0 = N * hydrogen_E0(data.get()) + 5 * c;

  nddo_sparse_builders b;
  b.pair_estimate = kDistanceEstimate;
  b.table = &table;
  // Mode 0 asks for the overlap, another mode for the one-electron matrix. The full triangle
  // exists on the master alone; the transfer with last argument 1 spreads it into the slabs, so
  // each process makes the call, the others with an empty vector.
  b.h_build = [&](std::span<double> slab, int mode, const nddo_sparse_layout& lay) {
    Vec packed = run_state.master ? (mode == 0 ? s.packedS : s.packedH) : Vec{};
    nddo_sparse_dense_transfer(packed, slab, lay, 1);
  };
  // The slab holds just this rank's share under lay.owners. A failed ASSERT_EQ leaves only the
  // lambda, not the test, so on a size mismatch nothing is copied and the driver goes on.
  b.v1_build = [&](std::span<double> slab, const nddo_sparse_layout& lay) {
    const Vec v = s.slab(s.near_of, lay.owners, run_state.rank);
    ASSERT_EQ(v.size(), slab.size());
    std::copy(v.begin(), v.end(), slab.begin());
  };
  b.v2_build = [&](std::span<double> slab, const nddo_sparse_layout& lay) {
    const Vec v = s.slab(s.far_of, lay.owners, run_state.rank);
    ASSERT_EQ(v.size(), slab.size());
    std::copy(v.begin(), v.end(), slab.begin());
  };
  // The core slab comes back as the AO total density P: Tr(P S) counts the
  // electrons.
  double electrons = 0;
  // The transfer with last argument 0 gathers the slabs on the master, so it has to come before
  // the early return that drops the other processes. It works on a copy, which keeps the driver's
  // slab as it was. Since electrons is added to, its value holds for one run; the check comes
  // before the restart.
  b.h_gradient = [&](std::span<double> slab, std::span<double>, int mode, const nddo_sparse_layout& lay) {
    Vec packed(run_state.master ? static_cast<std::size_t>(s.n) * (s.n + 1) / 2 : 0);
    Vec copy(slab.begin(), slab.end());
    nddo_sparse_dense_transfer(packed, copy, lay, 0);
    if (mode != 1 || !run_state.master) return;
    const test::DenseMat P = test::packed_to_dense(packed, s.n);
    for (std::size_t k = 0; k < P.size(); ++k) electrons += P[k] * s.S[k];
  };
  b.v1_gradient = [&](std::span<double>, std::span<double> g, const nddo_sparse_layout&) {
    if (run_state.master) g[0] += 1.0;
  };
  b.v2_gradient = [&](std::span<double>, std::span<double> g, const nddo_sparse_layout&) {
    if (run_state.master) g[3] -= 1.0;
  };
  const test::NddoSparseDense d = test::nddo_sparse_loewdin(s);
  const test::NddoSparseDenseScf ref = test::nddo_sparse_dense_scf(s, d, No, E0);
  test::NddoTestMolecule mol;
  mol.Z.assign(N, 1);
  mol.xyz = s.xyz;
  const nddo_driver_molecule m{mol.Z, mol.xyz, 0, 1};

  double energy = 0;
  // The fill with 7.0 exposes entries the driver fails to set, because the check expects only 1,
  // -1 and 0.
  Vec gradient(3 * N, 7.0);
  nddo_sparse_run_args args{&energy, gradient, std::exp(-2.5), rec::test::NddoOrbitals, 0};
  nddo_run_sparse(args, m, data.get(), b);
  if (run_state.master) {
    EXPECT_NEAR(energy, ref.energy, 1e-9);
    EXPECT_NEAR(electrons, 2.0 * No, 1e-9);
    // The constant pair term has no gradient; the builders' terms arrive.
    for (int k = 0; k < 3 * N; ++k) EXPECT_NEAR(gradient[k], k == 0 ? 1.0 : k == 3 ? -1.0 : 0.0, 1e-12) << k;
    Vec C(static_cast<std::size_t>(N) * N);
    rec_read(rec::test::NddoOrbitals, 0, C.data(), static_cast<std::int64_t>(C.size() * sizeof(double)));
    EXPECT_NEAR(test::nddo_sparse_dense_energy(s, d, C, No, No, E0), ref.energy, 1e-9);
  }
  // A restart from the stored orbitals ends at the same energy.
  double again = 0;
  args.energy = &again;
  args.read_orbitals = 1;
  nddo_run_sparse(args, m, data.get(), b);
  if (run_state.master) {
    EXPECT_NEAR(again, ref.energy, 1e-9);
  }
}

TEST(NddoDrivers, LinearScalingDriverEndsAtTheLowestEigenvalueSum) {
  // Ten hydrogen atoms with alternating bonds of 1.4 and 2 bohr (15 bohr:
  // two boxes); a Hueckel-type matrix over the pairs within 3.5 bohr.
  const int N = 10, No = 5;
  Vec xyz;
  for (int i = 0; i < N; ++i)
    for (double v : {3.4 * (i / 2) + 1.4 * (i % 2), 0.0, 0.1 * (i % 3)}) xyz.push_back(v);
  auto r = [&](int i, int j) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (xyz[3 * i + k] - xyz[3 * j + k]) * (xyz[3 * i + k] - xyz[3 * j + k]);
    return std::sqrt(s);
  };
  Vec H(static_cast<std::size_t>(N) * N, 0.0);
  // The slope of 0.01 on the diagonal makes the atoms inequivalent. A bond of 1.4 bohr couples
  // with about -0.4, one of 2 bohr with about -0.22, and second neighbours at 3.4 are still inside
  // the cutoff.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      H[i + j * N] = i == j ? -0.5 + 0.01 * i : r(i, j) <= 3.5 ? -0.4 * std::exp(1.4 - r(i, j)) : 0.0;
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  const std::vector<int> Z(N, 1);
  nddo_linear_scaling_builders b;
  // The answer is 1 or 0 at the same 3.5 bohr that cuts off H, so nonzero elements of H fall on
  // kept pairs. A shorter reach here would drop elements and shift the eigenvalue sum.
  b.pair_estimate = [](const double* a, const double* c, int, int) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (a[k] - c[k]) * (a[k] - c[k]);
    return std::sqrt(s) <= 3.5 ? 1.0 : 0.0;
  };
  b.h_build = [&](nddo_block_matrix& A, int mode) {
    EXPECT_EQ(mode, -1);
    const nddo_block_pattern& p = A.pattern();
    for (int i = 0; i < p.n(); ++i) {
      if (!A.owned(i)) continue;
      // With one function per hydrogen atom a block is a single number, and the atom indices serve
      // directly as indices into H.
      for (int k = 0; k < p.ncols(i); ++k) A.block(i, k)[0] = H[i + p.row(i)[k] * N];
    }
  };
  const nddo_density_result res = nddo_run_linear_scaling({Z, xyz, 0, 1}, data.get(), b);
  if (!run_state.master) return;
  Vec w;
  test::jacobi_eigen(H, N, w);
  double lowest = 0;
  // The eigenvalues are taken as ascending, so the first five are the lowest. Each counts once,
  // not twice, which is why the trace below is 5 and not 10.
  for (int k = 0; k < No; ++k) lowest += w[k];
  EXPECT_NEAR(res.lowest_sum, lowest, 1e-10);
  EXPECT_NEAR(res.energy, lowest, 1e-9);
  EXPECT_NEAR(res.trace, No, 1e-8);
  const test::DenseMat D = test::packed_to_dense(res.D, N);
  EXPECT_LT(test::dense_max_diff(test::dense_mul(D, D, N, N, N), D), 1e-7);
}

TEST(NddoDrivers, PairWorkAndBoxPatternDoNotDependOnTheProcessCount) {
  // Random atoms: every process count must give the serial definitions.
  const int N = 16;
  Vec xyz;
  // fmod gives scattered but reproducible coordinates, so every process has the same atoms without
  // a broadcast; atom 3 sits at (2.9, 5.9, 1.5).
  for (int i = 0; i < N; ++i)
    for (double v : {std::fmod(7.3 * i, 19.0), std::fmod(3.1 * i * i, 11.0), 0.5 * i}) xyz.push_back(v);
  const nddo_pair_screen pairs = nddo_pair_screen_table(xyz, kDistanceEstimate, std::exp(-6.0));
  std::vector<int> o(N + 1, 0), v(N + 1, 0);
  for (int i = 0; i < N; ++i) {
    o[i + 1] = o[i] + (i % 2 ? 1 : 4);
    v[i + 1] = v[i] + (i % 3 ? 0 : 1);
  }
  const nddo_pair_work w = nddo_pair_work_estimate(o, v, pairs);
  auto pair = [&](int i, int j) {
    return std::binary_search(pairs.list(i), pairs.list(i) + pairs.M[i], j);
  };
  auto n = [&](int a) { return static_cast<std::int64_t>(o[a + 1] - o[a]); };
  // Part one counts quartets whose pair (k, l) does not come after (i, j): l runs to k for k < i
  // but only to j for k = i, so each pair of pairs counts once. Part two uses d < k, which leaves
  // out the pairs of an atom with itself, and is zero for atoms without v functions.
  for (int i = 0; i < N; ++i) {
    std::int64_t p1 = 0, p2 = 0;
    for (int j = 0; j <= i; ++j)
      if (pair(i, j))
        for (int k = 0; k <= i; ++k)
          for (int l = 0; l <= (k < i ? k : j); ++l)
            if (pair(k, l)) p1 += n(i) * n(j) * n(k) * n(l);
    for (int l = 0; l < N; ++l)
      if (pair(i, l))
        for (int k = 1; k < N; ++k)
          for (int d = 0; d < k; ++d)
            if (pair(k, d)) p2 += (v[i + 1] - v[i]) * n(l) * n(k) * n(d);
    EXPECT_EQ(w.part1[i], p1) << i;
    EXPECT_EQ(w.part2[i], p2) << i;
  }
  const nddo_box_grid g = nddo_box_grid_build(xyz, 8.0);
  const nddo_box_assignment boxes = nddo_box_assign(g, xyz);
  const std::vector<std::vector<int>> rows = nddo_box_pair_pattern(pairs, boxes, g.boxes());
  // The expected row is sorted and stripped of repeats because many atom pairs join the same two
  // boxes. A box without atoms has to give an empty row.
  for (int b = 0; b < g.boxes(); ++b) {
    std::vector<int> want;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        if (boxes.box_of_atom[i] == b && pair(i, j)) want.push_back(boxes.box_of_atom[j]);
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(rows[b], want) << b;
  }
  // Pair blocks dealt to every process with loads that add up.
  const nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, o);
  // One slot per process plus a last one for the total, the layout that blocks.loads is compared
  // with. The owner is checked before it is used as an index.
  std::vector<std::int64_t> loads(run_state.nproc + 1, 0);
  for (int i = 0; i < N; ++i) {
    ASSERT_GE(blocks.owner[i], 0);
    loads[blocks.owner[i]] += blocks.size[i];
    loads[run_state.nproc] += blocks.size[i];
  }
  EXPECT_EQ(blocks.loads, loads);
}

} // namespace
}  // namespace drivers_mpi_test
} // namespace talvero

namespace talvero {
namespace drivers_mpi_test {
namespace {

// C, H, C, H at 2 bohr (o sets 4, 1, 4, 1; v sets 4, 0, 4, 0), pairs of
// neighbours only; random overlap, one-electron matrix and pair-table
// integrals.
struct ScreenedSystem {
  std::vector<int> Z = {6, 1, 6, 1};
  Vec xyz;
  // The joined set has the 10 o functions first and the 8 v functions after them, so the o-o part
  // of S and H is their leading 10 x 10 block.
  int n_o = 10, n_v = 8, m = 18;
  std::vector<int> o_first = {0, 4, 5, 9, 10};
  Vec S, H, G; // dense m x m, m x m, n_o^4
  // The last index runs fastest here, whereas S and H are stored by columns.
  std::size_t g4(int a, int b, int c, int d) const {
    return ((static_cast<std::size_t>(a) * n_o + b) * n_o + c) * n_o + d;
  }
  // Valid for o functions only, f from 0 to 9; f = 10 would step past the last offset. f = 4
  // passes offset 4 and stops before 5, which gives atom 1.
  int atom(int f) const {
    int a = 0;
    while (o_first[a + 1] <= f) ++a;
    return a;
  }
};

ScreenedSystem screened_system() {
  ScreenedSystem s;
  for (int i = 0; i < 4; ++i)
    for (double c : {2.0 * i, 0.1 * (i % 2), 0.0}) s.xyz.push_back(c);
  // The fixed seed gives each process the same system. The order of the draws is part of the data:
  // swapping loops or draws changes the matrices.
  std::mt19937 gen(29);
  std::uniform_real_distribution<double> u(-1, 1);
  const int m = s.m, n = s.n_o;
  s.S.assign(static_cast<std::size_t>(m) * m, 0.0);
  s.H = s.S;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c) {
      // A row of the o block has nine off-diagonal elements of at most 0.06, together at most
      // 0.54, so the eigenvalues of that block stay at or above 0.46 and its inverse square root
      // exists.
      const double sv = r == c ? 1.0 : 0.06 * u(gen), hv = r == c ? -1.0 + 0.15 * r : 0.1 * u(gen);
      s.S[r + c * m] = s.S[c + r * m] = sv;
      s.H[r + c * m] = s.H[c + r * m] = hv;
    }
  auto paired = [&](int f, int g) { return std::abs(s.atom(f) - s.atom(g)) <= 1; };
  s.G.assign(static_cast<std::size_t>(n) * n * n * n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d <= c; ++d) {
          // One representative of each class of equivalent integrals draws a number: (11|10) is
          // taken, while (10|11) is skipped because its second pair index 2 exceeds 1. Copying the
          // value to all eight places keeps G exactly symmetric, whichever index order is read
          // later.
          if (c * (c + 1) / 2 + d > a * (a + 1) / 2 + b || !paired(a, b) || !paired(c, d)) continue;
          const double v = 0.2 / (1.0 + std::abs(s.atom(a) - s.atom(c))) * (1.0 + 0.2 * u(gen));
          for (auto [i, j, k, l] : {std::array<int, 4>{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                    {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}})
            s.G[s.g4(i, j, k, l)] = v;
        }
  return s;
}

// The power is formed as U w^e U^T with the eigenvectors in the columns of U. For e = -0.5 the
// eigenvalues have to be positive.
Vec dense_power(const Vec& A, int n, double e) {
  Vec w, U;
  test::jacobi_eigen(A, n, w, &U);
  Vec D(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) D[k + k * n] = std::pow(w[k], e);
  return test::dense_mul(test::dense_mul(U, D, n, n, n), U, n, n, n, false, true);
}

Vec leading_block(const Vec& A, int m, int n) {
  Vec B(static_cast<std::size_t>(n) * n);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) B[r + c * n] = A[r + c * m];
  return B;
}

TEST(NddoDrivers, OrthonormalTransformOfTheJoinedSet) {
  const ScreenedSystem s = screened_system();
  const int m = s.m;
  Vec T(run_state.master ? static_cast<std::size_t>(m) * m : 0);
  nddo_orthonormalize_full(T, test::dense_to_packed(s.S, m), s.n_o, s.n_v);
  if (!run_state.master) return;
  const Vec TST = test::dense_mul(test::dense_mul(T, s.S, m, m, m, true), T, m, m, m);
  EXPECT_LT(test::dense_max_diff(TST, test::dense_identity(m)), 1e-12);
  // The first 10 columns are fixed completely, S_oo^-1/2 on top and exact zeros below.
  // Orthonormality alone would leave T free up to a rotation that could mix v parts into them.
  EXPECT_LT(test::dense_max_diff(leading_block(T, m, s.n_o), dense_power(leading_block(s.S, m, s.n_o), s.n_o, -0.5)),
            1e-12);
  for (int c = 0; c < s.n_o; ++c)
    for (int r = s.n_o; r < m; ++r) EXPECT_EQ(T[r + c * m], 0.0);
}

TEST(NddoDrivers, OrthonormalBasisDriverEqualsADenseFockPass) {
  const ScreenedSystem s = screened_system();
  const int n = s.n_o, m = s.m, Na = 5;
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  nddo_screened_builders b;
  // Neighbours differ by 2 in x and second neighbours by 4, so the limit 2.5 gives the same pairs
  // as the test used to fill G. The driver's threshold 0.5 then lies between the two answers.
  b.pair_estimate = [](const double* x, const double* y, int, int) {
    return std::fabs(x[0] - y[0]) < 2.5 ? 1.0 : 0.0;
  };
  const Vec Hoo = leading_block(s.H, m, n);
  // Set 0 asks for the start matrix over the 10 o functions, 55 packed numbers. Other sets cover
  // all 18 functions, 171 numbers, with the overlap for mode 0 and the one-electron matrix
  // otherwise.
  b.orbital_build = [&](std::span<double> packed, int set, int mode) {
    const Vec P = set == 0 ? test::dense_to_packed(Hoo, n) : test::dense_to_packed(mode == 0 ? s.S : s.H, m);
    ASSERT_EQ(P.size(), packed.size());
    std::copy(P.begin(), P.end(), packed.begin());
  };
  // The integrals in the order of the pair table, from the dense array.
  b.two_electron_build = [&](std::span<double> out, const nddo_pair_table_layout& lay) {
    // This position advances only over atoms i that the rank owns, so the local part of the table
    // is filled without gaps.
    std::size_t at = 0;
    const int* F = lay.o_offset.data();
    for (int i = 0; i < 4; ++i) {
      if (lay.owner[i] != run_state.rank) continue;
      for (int e = 0; e < lay.pairs.L[i]; ++e) {
        const int j = lay.pairs.list(i)[e];
        for (int k = 0; k <= i; ++k)
          for (int f = 0; f < lay.pairs.L[k]; ++f) {
            const int l = lay.pairs.list(k)[f];
            // Partner lists ascend, so the first l beyond the limit ends the loop. The blocks
            // below are written in full, even for i = j, without using the symmetry inside a
            // block.
            if (l > (k < i ? k : j)) break;
            for (int p = F[i]; p < F[i + 1]; ++p)
              for (int q = F[j]; q < F[j + 1]; ++q)
                for (int r = F[k]; r < F[k + 1]; ++r)
                  for (int t = F[l]; t < F[l + 1]; ++t) out[at++] = s.G[s.g4(p, q, r, t)];
          }
      }
    }
    ASSERT_LE(at, out.size());
  };
  double E = 0;
  nddo_run_orthonormal(&E, {s.Z, s.xyz, 0, 1}, data.get(), 0.5, b);
  if (!run_state.master) return;
  // Dense reference: the start orbitals of H_oo in the S_oo^-1/2 basis.
  const Vec X = dense_power(leading_block(s.S, m, n), n, -0.5);
  Vec w, U;
  // H_oo is diagonalised as it stands, as a matrix in the orthonormal basis, and X then carries
  // the density of the five lowest orbitals back to the original functions. Da is the density of
  // one spin.
  test::jacobi_eigen(test::packed_to_dense(test::dense_to_packed(Hoo, n), n), n, w, &U);
  Vec D(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < Na; ++k)
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) D[r + c * n] += U[r + k * n] * U[c + k * n];
  const Vec Da = test::dense_mul(test::dense_mul(X, D, n, n, n), X, n, n, n, false, true);
  double Ecore = 0;
  {
    const nddo_atom_type_rec* el[4];
    nddo_atom_setup_out out;
    out.elements = el;
    nddo_atom_setup(out, data.get(), s.Z.data(), 4);
    for (int i = 0; i < 4; ++i) {
      Ecore += el[i]->E0;
      for (int j = 0; j < i; ++j) {
        double r2 = 0;
        for (int c = 0; c < 3; ++c) r2 += std::pow(s.xyz[3 * i + c] - s.xyz[3 * j + c], 2);
        // Each atom pair enters once; C and H at 2.0025 bohr add 4 * 1 / 2.0025 = 1.9975.
        Ecore += el[i]->nval * el[j]->nval / std::sqrt(r2);
      }
    }
  }
  double Eref = Ecore;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      // With the one-spin density Da the closed-shell energy is the core part plus the sum of Da
      // (2 H + 2 J - K), with no factor 1/2. It belongs to the start density, so a driver that
      // iterated further would not match.
      double f = 2 * Hoo[p + q * n];
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t)
          f += s.G[s.g4(p, q, r, t)] * 2 * Da[r + t * n] - s.G[s.g4(p, r, q, t)] * Da[r + t * n];
      Eref += Da[p + q * n] * f;
    }
  EXPECT_NEAR(E, Eref, 1e-10);
}

} // namespace
}  // namespace drivers_mpi_test
} // namespace talvero
