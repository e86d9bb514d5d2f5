// Set-up phases of the distributed NDDO drivers against brute-force
// references written in the test (box grid and pattern, pair-table work,
// pair-block sizes), the linear growth of the per-process tables, and the
// stop of each driver at the first builder this version lacks.
#include "models/nddo_sparse/drivers.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "nddo_records.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace talvero {
namespace drivers_test {
namespace {

using Vec = std::vector<double>;

double dist(const Vec& x, int i, int j) {
  return std::sqrt(std::pow(x[3 * i] - x[3 * j], 2) + std::pow(x[3 * i + 1] - x[3 * j + 1], 2) +
                   std::pow(x[3 * i + 2] - x[3 * j + 2], 2));
}

TEST(NddoDrivers, BoxGridCountsFollowTheExtent) {
  struct Row {
    double extent;
    int count;
  };
  // Below 0.9 r one box, from 0.9 r to 1.9 r two, exactly k r gives k + 1.
  const Row rows[] = {{0.0, 1}, {7.19, 1}, {7.21, 2}, {15.19, 2}, {15.21, 3}, {8.0, 2}, {16.0, 3}, {24.0, 4}};
  // For boxes of 8 bohr the steps lie at 7.2 and 15.2, and the rows 0.01 below and above pin them
  // down. Both atoms share y and z, so only the x count varies.
  for (const Row& r : rows) {
    const Vec xyz = {0.0, 1.0, -2.0, r.extent, 1.0, -2.0};
    const nddo_box_grid g = nddo_box_grid_build(xyz, 8.0);
    EXPECT_EQ(g.count[0], r.count) << r.extent;
    EXPECT_EQ(g.count[1], 1);
    EXPECT_EQ(g.count[2], 1);
    // The grid is centred on the atoms.
    EXPECT_NEAR(g.origin[0] + 0.5 * g.count[0] * 8.0, 0.5 * r.extent, 1e-12);
    // For an extent of 8 the two boxes span 16 bohr and start at -4: the atom at 0 falls in box 0
    // and the one at 8 in floor(12 / 8) = 1. Centring is what puts the two atoms in the first and
    // the last box.
    const nddo_box_assignment a = nddo_box_assign(g, xyz);
    EXPECT_EQ(a.box_of_atom[0], 0);
    EXPECT_EQ(a.box_of_atom[1], g.count[0] - 1) << r.extent;
  }
}

TEST(NddoDrivers, BoxPatternAndSizesMatchBruteForce) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0, 21);
  const int N = 30;
  Vec xyz(3 * N);
  for (double& v : xyz) v = u(gen);
  // The reach is shorter than the box edge of 8, so partners lie in the same or a touching box.
  // The lists come from a plain distance here, not from an estimate with a threshold.
  const double R = 6.0;
  const nddo_pair_lists lists = nddo_pair_list_build(xyz, R);
  const nddo_box_grid g = nddo_box_grid_build(xyz, 8.0);
  const int A = g.boxes();
  const nddo_box_assignment boxes = nddo_box_assign(g, xyz);
  // Every atom inside its box; atoms ascending within a box.
  for (int i = 0; i < N; ++i) {
    int k[3];
    for (int c = 0; c < 3; ++c) k[c] = static_cast<int>(std::floor((xyz[3 * i + c] - g.origin[c]) / 8.0));
    // x runs fastest, then y: with three boxes along each axis, position (1, 2, 0) is box 1 + 3 *
    // (2 + 3 * 0) = 7.
    EXPECT_EQ(boxes.box_of_atom[i], k[0] + g.count[0] * (k[1] + g.count[1] * k[2]));
  }
  // The atoms of the boxes lie back to back, box b from start[b] up to start[b + 1], so an empty
  // box is an empty range. The first atom of a box has no predecessor to compare with.
  for (int b = 0; b < A; ++b)
    for (int e = boxes.start[b]; e < boxes.start[b + 1]; ++e) {
      EXPECT_EQ(boxes.box_of_atom[boxes.atoms[e]], b);
      if (e > boxes.start[b]) {
        EXPECT_LT(boxes.atoms[e - 1], boxes.atoms[e]);
      }
    }
  const std::vector<std::vector<int>> rows = nddo_box_pair_pattern(lists, boxes, A);
  for (int b = 0; b < A; ++b) {
    // A set gives the expected row ascending and without repeats. An atom is at distance 0 from
    // itself, so a filled box lists itself, and an empty box has an empty row.
    std::set<int> want;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        if (boxes.box_of_atom[i] == b && dist(xyz, i, j) <= R) want.insert(boxes.box_of_atom[j]);
    EXPECT_EQ(rows[b], std::vector<int>(want.begin(), want.end())) << "box " << b;
  }
  // Sizes from atom counts 1, 4, 9 and electrons 1, 4, 6 in turn.
  std::vector<int> off(N + 1, 0), el(N);
  for (int i = 0; i < N; ++i) {
    off[i + 1] = off[i] + std::vector<int>{1, 4, 9}[i % 3];
    el[i] = std::vector<int>{1, 4, 6}[i % 3];
  }
  std::vector<int> be(A), bo(A + 1), bc(A);
  // The inputs are per atom, the outputs per box. bo is one longer than the other two and holds
  // running offsets: their differences are the counts in bc, and the last one is the number of all
  // functions, 10 * (1 + 4 + 9) = 140.
  nddo_box_sizes(be, bo, bc, el, off, boxes.box_of_atom);
  for (int b = 0; b < A; ++b) {
    int e = 0, f = 0;
    for (int i = 0; i < N; ++i)
      if (boxes.box_of_atom[i] == b) {
        e += el[i];
        f += off[i + 1] - off[i];
      }
    EXPECT_EQ(be[b], e);
    EXPECT_EQ(bc[b], f);
    EXPECT_EQ(bo[b + 1] - bo[b], f);
  }
  EXPECT_EQ(bo[A], off[N]);
}

// Seven atoms with o counts 1, 4, 9 and v counts 0, 4, 1; pairs of atoms
// closer than 2.6 bohr on an uneven chain.
struct PairSystem {
  Vec xyz;
  // Both are running offsets with one entry more than there are atoms: o is 0, 1, 5, 14, 15, 19,
  // 28, 29 and v is 0, 0, 4, 5, 5, 9, 10, 10. An atom without v functions repeats the offset.
  std::vector<int> o, v;
};

PairSystem pair_system() {
  PairSystem s;
  // The gap of 3 bohr between atoms 4 and 5 exceeds the cutoff, so the chain falls into two groups
  // with no pair across, while atoms 2, 3 and 4 are all paired with each other.
  const double x[] = {0.0, 1.5, 4.0, 5.2, 6.0, 9.0, 10.1};
  s.o.assign(1, 0);
  s.v.assign(1, 0);
  for (int i = 0; i < 7; ++i) {
    for (double c : {x[i], 0.3 * (i % 2), 0.0}) s.xyz.push_back(c);
    s.o.push_back(s.o.back() + std::vector<int>{1, 4, 9}[i % 3]);
    s.v.push_back(s.v.back() + std::vector<int>{0, 4, 1}[i % 3]);
  }
  return s;
}

const nddo_pair_estimate kDistanceEstimate = [](const double* a, const double* b, int, int) {
  return std::exp(-std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                             (a[2] - b[2]) * (a[2] - b[2])));
};

TEST(NddoDrivers, PairWorkAndBlockSizesFollowTheirDefinitions) {
  const PairSystem s = pair_system();
  const int N = 7;
  const double threshold = std::exp(-2.6);
  const nddo_pair_screen pairs = nddo_pair_screen_table(s.xyz, kDistanceEstimate, threshold);
  // Since exp(-r) falls with r, the threshold exp(-2.6) and the plain test r < 2.6 have to pick
  // the same pairs.
  auto pair = [&](int i, int j) { return i == j || dist(s.xyz, i, j) < 2.6; };
  for (int i = 0; i < N; ++i) {
    std::vector<int> want;
    for (int j = 0; j < N; ++j)
      if (pair(i, j)) want.push_back(j);
    EXPECT_EQ(std::vector<int>(pairs.list(i), pairs.list(i) + pairs.M[i]), want);
  }
  auto n = [&](int a) { return static_cast<std::int64_t>(s.o[a + 1] - s.o[a]); };
  auto nv = [&](int a) { return static_cast<std::int64_t>(s.v[a + 1] - s.v[a]); };
  const nddo_pair_work w = nddo_pair_work_estimate(s.o, s.v, pairs);
  const nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, s.o);
  std::int64_t total = 0;
  for (int i = 0; i < N; ++i) {
    // A block takes the triangle of atom i with itself plus full rectangles with its lower
    // partners. Atom 1 with 4 functions has 10 + 4 * 1 = 14; atom 2 with 9 has 45 + 9 * 4 = 81,
    // atom 0 being out of reach.
    std::int64_t p1 = 0, p2 = 0, size = n(i) * (n(i) + 1) / 2;
    for (int j = 0; j <= i; ++j) {
      if (!pair(i, j)) continue;
      if (j < i) size += n(i) * n(j);
      // The limit on l keeps (k, l) from passing (i, j). For atom 1, j = 0 gives 4 * (1 + 4) = 20
      // and j = 1 gives 16 * (1 + 4 + 16) = 336, so part one is 356.
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l)
          if (pair(k, l)) p1 += n(i) * n(j) * n(k) * n(l);
    }
    // Here l may lie on either side of i, while k > d leaves out the pairs (k, k).
    for (int l = 0; l < N; ++l)
      if (pair(i, l))
        for (int k = 1; k < N; ++k)
          for (int d = 0; d < k; ++d)
            if (pair(k, d)) p2 += nv(i) * n(l) * n(k) * n(d);
    EXPECT_EQ(w.part1[i], p1) << i;
    EXPECT_EQ(w.part2[i], p2) << i;
    EXPECT_EQ(w.work[i], p1 + p2);
    EXPECT_EQ(blocks.size[i], size) << i;
    EXPECT_EQ(blocks.owner[i], 0);
    total += size;
  }
  ASSERT_EQ(blocks.loads.size(), 2u);
  EXPECT_EQ(blocks.loads[0], total);
  EXPECT_EQ(blocks.loads[1], total);
}

TEST(NddoDrivers, PerProcessTablesGrowLinearly) {
  // A chain at 1.5 bohr: the pair table, the pair work and the box pattern
  // hold a bounded number of entries per atom, however long the chain.
  std::vector<double> per_atom;
  for (int N : {60, 120, 240}) {
    Vec xyz;
    for (int i = 0; i < N; ++i)
      for (double c : {1.5 * i, 0.2 * (i % 2), 0.0}) xyz.push_back(c);
    const nddo_pair_screen pairs = nddo_pair_screen_table(xyz, kDistanceEstimate, 1e-3);
    // With one o function per atom and no v functions, part two is zero and the size of an atom
    // does not vary along the chain, so only the length changes between the three runs.
    std::vector<int> o(N + 1), v(N + 1, 0);
    for (int i = 0; i <= N; ++i) o[i] = i;
    const nddo_pair_work w = nddo_pair_work_estimate(o, v, pairs);
    const nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, o);
    const nddo_box_grid g = nddo_box_grid_build(xyz, 8.0);
    const nddo_box_assignment boxes = nddo_box_assign(g, xyz);
    const std::vector<std::vector<int>> rows = nddo_box_pair_pattern(pairs, boxes, g.boxes());
    std::size_t ints = pairs.entries.size() + pairs.M.size() + pairs.L.size() + pairs.start.size() +
                       w.work.size() + w.part1.size() + w.part2.size() + blocks.size.size() +
                       blocks.owner.size();
    for (const auto& r : rows) ints += r.size();
    // Lists reach 40 bohr: at most 2 * 40 / 1.5 + 1 neighbours each.
    EXPECT_LE(pairs.entries.size(), static_cast<std::size_t>(N) * 55);
    per_atom.push_back(static_cast<double>(ints) / N);
  }
  // Entries per atom level off as the chain grows (an N x N table would
  // double them at each step).
  EXPECT_LT(per_atom[2], 1.15 * per_atom[1]);
  // Atoms near the ends have fewer partners, and their share halves with each doubling of N, so
  // this first step is allowed more growth than the second.
  EXPECT_LT(per_atom[1], 1.3 * per_atom[0]);
}

struct Fixture {
  std::unique_ptr<nddo_data_rec> data = test::nddo_test_record();
  test::NddoTestMolecule mol = test::nddo_test_molecule();
  Fixture() { test::nddo_add_test_hamiltonian(*data); }
  nddo_driver_molecule molecule(int multiplicity = 1) const {
    return {mol.Z, mol.xyz, 0, multiplicity};
  }
};

// The cases supply more and more builders, and each driver has to stop at the next one it lacks or
// at the input it rejects.
TEST(NddoDrivers, EachDriverStopsAtItsFirstMissingBuilder) {
  Fixture f;
  const nddo_driver_molecule m = f.molecule();
  nddo_sparse_builders with_estimate;
  with_estimate.pair_estimate = kDistanceEstimate;
  nddo_screened_builders screened;
  screened.pair_estimate = kDistanceEstimate;
  // Start Hamiltonian, one-electron matrix and overlap, but no integrals.
  nddo_screened_builders matrices = screened;
  // In a packed triangle diagonal element p is at p (p + 3) / 2, that is 0, 2, 5, 9, and the loop
  // ends with the triangle, so one builder serves sets of any size. Mode 0 gets a unit overlap,
  // other modes a diagonal rising by 0.1 from -1.
  matrices.orbital_build = [](std::span<double> packed, int, int mode) {
    std::fill(packed.begin(), packed.end(), 0.0);
    for (int p = 0; static_cast<std::size_t>(p) * (p + 3) / 2 < packed.size(); ++p)
      packed[static_cast<std::size_t>(p) * (p + 3) / 2] = mode == 0 ? 1.0 : -1.0 + 0.1 * p;
  };
  // An overlap that is not positive definite.
  nddo_screened_builders indefinite = matrices;
  // The overlap stays diagonal, so the -0.5 at function 3 is itself an eigenvalue, the one the
  // expected message prints.
  indefinite.orbital_build = [](std::span<double> packed, int, int mode) {
    std::fill(packed.begin(), packed.end(), 0.0);
    for (int p = 0; static_cast<std::size_t>(p) * (p + 3) / 2 < packed.size(); ++p)
      packed[static_cast<std::size_t>(p) * (p + 3) / 2] = mode == 0 ? (p == 3 ? -0.5 : 1.0) : -1.0 + 0.1 * p;
  };
  // Zero integrals carry the run past the stop where the builders in matrices end, on to the
  // complaint about the overlap.
  indefinite.pair_block_build = [](std::span<double> v, const nddo_pair_block_layout&) {
    std::fill(v.begin(), v.end(), 0.0);
  };
  double e = 0;
  Vec g(12), d(9);
  struct Case {
    std::function<void()> run;
    std::vector<std::string> printed;
  };
  const std::string na = "\n not available in this version: ";
  // O, H, C, H bring 9, 1, 4 and 1 functions (Nf=15) and 12 valence electrons: 6 and 6 for
  // multiplicity 1, 7 and 5 for 3, whereas 2 needs an odd number. The pair blocks are 45, 1 + 9 =
  // 10, 10 + 4 * 10 = 50 and 1 + 14 = 15.
  const Case cases[] = {
      {[&] { nddo_run_sparse({&e, g}, m, f.data.get()); },
       {"\n Nr=4 Na=6 Nb=6 Nf=15 Nff=57\n",
        na + "pair estimate of the neighbour-list pruning: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_sparse({&e, g}, m, f.data.get(), with_estimate); },
       {"krr:\n", " nh,nv1,nv2:\n", " sparse=", " E0 = ", na + "one-electron blocks of the sparse NDDO driver"}},
      {[&] { nddo_run_sparse({&e, g, 1e-20, record_name<double>{no_record}, 1}, m, f.data.get(), with_estimate); },
       {"reading the starting orbitals needs a record name"}},
      {[&] { nddo_run_linear_scaling(f.molecule(2), f.data.get()); },
       {"\n 12 valence electrons in 15 functions do not fit multiplicity 2\n"}},
      {[&] { nddo_run_orthonormal(&e, {std::span<const int>{}, std::span<const double>{}, 0, 1}, f.data.get(), 1e-10); },
       {"\n the NDDO driver needs a molecule with atoms\n"}},
      {[&] { nddo_run_linear_scaling(m, f.data.get()); },
       {"\n Nr = 4  No = 6,6  Nf = 15\n", " box: 1*1*1 = 1, r =  8.000\n", "kxx:\n",
        na + "one-electron blocks of the linear-scaling NDDO driver: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_orthonormal(&e, m, f.data.get(), 1e-10); },
       {na + "pair screening estimate of the screened NDDO drivers: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_orthonormal(&e, m, f.data.get(), 1e-10, screened); },
       {na + "start Hamiltonian of the orthonormal-basis NDDO driver: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_unrestricted(&e, g, d, f.molecule(3), f.data.get(), 1e-10, screened); },
       // NV = Nff (57) x the pair-block sizes 45 + 10 + 50 + 15 of O, H, C, H.
       {"\n Nr=4 Na=7 Nb=5 Nf=15 Nff=57\n", " NV=6840\n",
        na + "start Hamiltonian of the rotation-SCF NDDO driver: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_unrestricted(&e, g, d, m, f.data.get(), 1e-10, matrices); },
       {" NV=", na + "pair-block two-electron integrals of the rotation-SCF NDDO driver: no theory word of this version reaches the sparse NDDO drivers;"
           " theory=nddo1 runs the NDDO models\n"}},
      {[&] { nddo_run_unrestricted(&e, g, d, m, f.data.get(), 1e-10, indefinite); },
       {"\n overlap of the NDDO functions not positive definite (eigenvalue -0.5)\n"}},
  };
  for (const Case& c : cases) {
    // A driver that stops ends its process, so each case runs in a child, which sets up the
    // runtime for itself. The marker printed after the run appears only if the driver came back.
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime();
      c.run();
      std::printf("\n returned\n");
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
    for (const std::string& t : c.printed) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
  }
}

} // namespace
}  // namespace drivers_test
} // namespace talvero
