// Reader of a reference molecule's data file: the gradient metric against
// projector identities and a dense reference, the minimal-basis vectors and
// populations, the potential modes, the program's own "$Energy" section
// read back, and the refusals.
#include "models/model_fit/fit_reference_reader.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "jobs/energy_section.hpp"
#include "models/qm_params/qm_valence.hpp"
#include "molecule/molecule_record.hpp"
#include "fit_atoms_molecule.hpp"
#include "runtime/scratch_store.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "jacobi_eigen.hpp"
#include "packed_matrix.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace fit_reference_reader_test {
namespace {

using Molecule = test::fit_atoms_molecule;

// The three molecules differ in their rigid motions: bent water has six, while linear CO2 and the
// diatomic have five, which leaves 3, 4 and 1 internal modes.
Molecule water() { return Molecule({8, 1, 1}, {0.0, 0.0, 0.2, 0.0, 1.4, -0.9, 0.1, -1.45, -0.85}); }
Molecule linear_co2() { return Molecule({6, 8, 8}, {0, 0, 0, 0.3, 0.4, 2.2, -0.3, -0.4, -2.2}); }
Molecule diatomic() { return Molecule({1, 9}, {0.1, 0.2, 0.3, 0.5, -0.4, 1.9}); }

std::vector<int> valence_table() {
  std::vector<int> t(103);
  qm_copy_valence_lmax(t.data(), 102);
  return t;
}

// Writes the text to a temporary file and reads it into a fresh record, so nothing carries over
// from an earlier read. A null charges name asks for no charges, an empty one for populations from
// the $mbf group, and another name for the group that holds them. The electron counts must be set
// before the call, since the populations depend on them.
fit_ref_rec read(const std::string& text, const Molecule& m, double delta = 0.0,
                 const char* charges = nullptr, const fit_weight_rec* w = nullptr,
                 int n_alpha = 0, int n_beta = 0) {
  const std::string path = test::write_temp_file(text, "reference.inp");
  const std::vector<int> table = valence_table();
  fit_ref_rec ref;
  ref.n_alpha = n_alpha;
  ref.n_beta = n_beta;
  const int n =
      qm_fit_read_reference(path.c_str(), &ref, &m.rec, w, charges, table.data(), delta, 0);
  EXPECT_EQ(n, ref.n);
  return ref;
}

// Values as the text of a key.
std::string values(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(17);
  for (double x : v) s << ' ' << x;
  return s.str();
}

// The seed fixes the sequence, so a test can build the same matrix twice, once as text for the
// reader and once for its own reference.
std::vector<double> random_values(std::size_t n, unsigned seed, double scale = 1.0) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-scale, scale);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

// Orthonormal basis of the rigid motions (translations, rotations about the
// origin) by Gram-Schmidt; vanishing directions dropped.
std::vector<std::vector<double>> rigid_basis(const Molecule& m) {
  const int N = m.rec.natom;
  std::vector<std::vector<double>> raw;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> t(3 * N, 0.0);
    for (int a = 0; a < N; ++a) t[3 * a + k] = 1.0;
    raw.push_back(t);
  }
  // Displacement of each atom under a small rotation about axis k, the cross product of the unit
  // vector e and the position x.
  for (int k = 0; k < 3; ++k) {
    std::vector<double> r(3 * N, 0.0);
    for (int a = 0; a < N; ++a) {
      const double* x = &m.xyz[3 * a];
      const double e[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
      r[3 * a + 0] = e[1] * x[2] - e[2] * x[1];
      r[3 * a + 1] = e[2] * x[0] - e[0] * x[2];
      r[3 * a + 2] = e[0] * x[1] - e[1] * x[0];
    }
    raw.push_back(r);
  }
  std::vector<std::vector<double>> basis;
  // v is a copy, and each overlap is taken with the vector as already reduced by the earlier basis
  // vectors, which keeps the result orthogonal to rounding.
  for (auto v : raw) {
    for (const auto& b : basis) {
      double d = 0;
      for (int i = 0; i < 3 * N; ++i) d += v[i] * b[i];
      for (int i = 0; i < 3 * N; ++i) v[i] -= d * b[i];
    }
    double nrm = 0;
    for (double x : v) nrm += x * x;
    // nrm is still the squared length here, so directions shorter than 1e-5 are dropped. For a
    // linear molecule one combination of the rotations depends on the other motions and vanishes,
    // leaving five vectors; dividing by its length would fill the basis with rounding noise.
    if (nrm < 1e-10) continue;
    for (double& x : v) x /= std::sqrt(nrm);
    basis.push_back(v);
  }
  return basis;
}

// Full column-major P of the packed metric.
std::vector<double> full_metric(const fit_ref_rec& ref) {
  return test::unpack(ref.gradient_metric, 3 * ref.N);
}

// P P = P, P symmetric with the given trace, P v = 0 for every rigid motion.
void expect_internal_projector(const fit_ref_rec& ref, const Molecule& m, int trace) {
  // The trace of a projector is its rank, so the trace argument is the number of internal modes
  // that should survive. The three checks belong together: P P = P alone would also accept the
  // unit matrix, and the rigid motions alone would also accept a zero matrix.
  const int n = m.n3();
  const std::vector<double> P = full_metric(ref);
  double tr = 0;
  for (int i = 0; i < n; ++i) tr += P[i + n * i];
  EXPECT_NEAR(tr, trace, 1e-10);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double pp = 0;
      for (int k = 0; k < n; ++k) pp += P[i + n * k] * P[k + n * j];
      EXPECT_NEAR(pp, P[i + n * j], 1e-10);
    }
  for (const auto& v : rigid_basis(m))
    for (int i = 0; i < n; ++i) {
      double pv = 0;
      for (int k = 0; k < n; ++k) pv += P[i + n * k] * v[k];
      EXPECT_NEAR(pv, 0.0, 1e-10);
    }
}

class FitReferenceReader : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs before each test, so the evaluator is in place for every read. The test that removes it
    // does so in the child process of its exit check, and the parent keeps its services.
    test::init_runtime(16, 16);
    qm_fit_set_ic_services({.evaluate = ic_evaluate, .bmatrix_multiply = ic_bmatrix_multiply});
  }
};

TEST_F(FitReferenceReader, EnergyOnlyFileGivesTheInternalMotionProjector) {
  const struct {
    Molecule m;
    int modes;  // 3N - 6, or 3N - 5 for a linear molecule
  } cases[] = {{water(), 3}, {linear_co2(), 4}, {diatomic(), 1}};
  for (const auto& c : cases) {
    const fit_ref_rec ref =
        read("$molecule\n atoms = 3\n$end\n$energy e = -76.25 $end\n", c.m, -1.0);
    EXPECT_EQ(ref.energy, -76.25);
    // The text says three atoms in all cases, the diatomic included, yet the count comes from the
    // molecule record passed in, not from the $molecule group.
    EXPECT_EQ(ref.N, c.m.rec.natom);
    for (double g : ref.gradient) EXPECT_EQ(g, 0.0);
    EXPECT_EQ(ref.M, 0);
    EXPECT_EQ(ref.esp_mode, 1);
    EXPECT_EQ(ref.n, 0);
    EXPECT_EQ(ref.bond_count, 0);
    EXPECT_EQ(ref.G, 0);
    EXPECT_EQ(ref.single, 1);
    EXPECT_EQ(ref.kw, 0);
    EXPECT_EQ(ref.ew, -1.0);
    EXPECT_TRUE(ref.eigenvectors.empty());
    expect_internal_projector(ref, c.m, c.modes);
  }
}

TEST_F(FitReferenceReader, OneAtomHasNoMetricAndNoHessian) {
  const Molecule m({10}, {0.0, 0.0, 0.0});
  // The file does hold six Hessian values, 3 * 4 / 2 for one atom, and damping is on, but a lone
  // atom has no internal motion: the values are left out, and the stop that water meets with a
  // zero Hessian does not occur.
  const fit_ref_rec ref = read("$energy e = -128.5 h = 1 2 3 4 5 6 $end", m, 0.5);
  for (double h : ref.hessian) EXPECT_EQ(h, 0.0);
  for (double p : ref.gradient_metric) EXPECT_EQ(p, 0.0);
}

TEST_F(FitReferenceReader, GradientAtNoiseLevelReadsAsZero) {
  const Molecule m = water();
  const struct {
    double g;
    bool kept;
  } cases[] = {{1e-10, false}, {-1e-9, false}, {2e-9, true}};
  // The cut applies to the magnitude and includes 1e-9 itself: -1e-9 becomes zero, 2e-9 stays as
  // written. The suffix *9 repeats the value for the nine coordinates of water.
  for (const auto& c : cases) {
    const fit_ref_rec ref = read("$energy g =" + values({c.g}) + "*9 $end", m);
    for (double g : ref.gradient) EXPECT_EQ(g, c.kept ? c.g : 0.0) << c.g;
  }
}

TEST_F(FitReferenceReader, DampedHessianMetricMatchesADenseReference) {
  const Molecule m = water();
  const int n = m.n3();
  const double delta = 0.05;
  // A symmetric "Hessian" well below the deflation shift of the rigid motions.
  const std::vector<double> hp = random_values(std::size_t(n) * (n + 1) / 2, 7, 0.8);
  const fit_ref_rec ref = read("$energy e = -1 h =" + values(hp) + " $end", m, delta);

  // Dense reference: K = (1 - Q) H (1 - Q) + 1000 Q with Q the projector onto
  // the rigid motions, diagonalised; P = sum over the 3N - 6 lowest modes.
  const std::vector<double> H = test::unpack(hp, n);
  const auto rigid = rigid_basis(m);
  std::vector<double> Q(std::size_t(n) * n, 0.0), R(std::size_t(n) * n, 0.0), K(std::size_t(n) * n);
  for (const auto& v : rigid)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Q[i + n * j] += v[i] * v[j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) R[i + n * j] = (i == j) - Q[i + n * j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The 1000 Q term lifts the rigid motions above everything else. Entries of H are at most
      // 0.8 in size, so no eigenvalue of the 9 x 9 matrix exceeds 7.2, and the six rigid modes end
      // up last in ascending order.
      double s = 1000.0 * Q[i + n * j];
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) s += R[i + n * k] * H[k + n * l] * R[l + n * j];
      K[i + n * j] = s;
    }
  std::vector<double> w, V;
  test::jacobi_eigen(K, n, w, &V);
  // 9 - 6 = 3 for water, so the sum below stops before the shifted modes.
  const int modes = n - int(rigid.size());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(ref.mode_eigenvalues[k], w[k], 1e-9);
  const std::vector<double> P = full_metric(ref);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double p = 0;
      // Each mode weighs 1 / sqrt(w^2 + delta^2): about 1 / |w| for a stiff mode, and at most 1 /
      // 0.05 = 20 for a soft one, so a vanishing or negative eigenvalue does no harm. The sign of
      // an eigenvector is arbitrary but cancels in the product.
      for (int k = 0; k < modes; ++k)
        p += V[i + n * k] * V[j + n * k] / std::sqrt(w[k] * w[k] + delta * delta);
      EXPECT_NEAR(P[i + n * j], p, 1e-9);
    }
}

TEST_F(FitReferenceReader, AllZeroHessianWithDampingStops) {
  const Molecule m = water();
  const std::string path = test::write_temp_file("$energy e = -1 $end", "zero-h.inp");
  // EXPECT_EXIT runs the block in a child process and matches its standard error; dup2 sends
  // standard output there too, so a message on either stream is seen. Without an h list the
  // Hessian stays zero, which the reader refuses once delta is positive, while the energy-only
  // files above pass with a negative delta.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fit_ref_rec ref;
        qm_fit_read_reference(path.c_str(), &ref, &m.rec, nullptr, nullptr, nullptr, 0.1, 0);
      },
      ::testing::ExitedWithCode(1), " " + path + ": H\\?");
}

TEST_F(FitReferenceReader, FileThatCannotBeOpenedStops) {
  const Molecule m = water();
  const std::string path = test::make_temp_dir() + "/absent.inp";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fit_ref_rec ref;
        qm_fit_read_reference(path.c_str(), &ref, &m.rec, nullptr, nullptr, nullptr, 0.0, 0);
      },
      ::testing::ExitedWithCode(1), "'" + path + "' cannot be opened");
}

TEST_F(FitReferenceReader, FixedBondDirectionLeavesTheMetric) {
  const Molecule m = water();
  // The record names atoms 1 and 2, counted from one, which are O and the first H; the zeros fill
  // the unused places.
  const fit_ref_rec ref = read("$energy e = -1 $end\n$geometry fix = 1 1 2 0 0 $end", m, -1.0);
  const int n = m.n3();
  // Unit stretch of the bond O-H1: H1 moves along the bond, O against it.
  std::vector<double> b(n, 0.0);
  // r is the squared bond length, hence the root below. The length of b itself does not matter,
  // because P b must vanish.
  double r = 0;
  for (int k = 0; k < 3; ++k) r += std::pow(m.xyz[3 + k] - m.xyz[k], 2);
  for (int k = 0; k < 3; ++k) {
    b[3 + k] = (m.xyz[3 + k] - m.xyz[k]) / std::sqrt(r);
    b[k] = -b[3 + k];
  }
  const std::vector<double> P = full_metric(ref);
  for (int i = 0; i < n; ++i) {
    double pb = 0;
    for (int k = 0; k < n; ++k) pb += P[i + n * k] * b[k];
    EXPECT_NEAR(pb, 0.0, 1e-10);
  }
  // Three internal modes less the fixed one leave a trace of 2. Equal and opposite moves along the
  // bond neither shift nor turn the molecule, so the rigid motions remain projected out as before.
  expect_internal_projector(ref, m, 2);
}

TEST_F(FitReferenceReader, FixListWithoutTheEvaluatorStops) {
  const Molecule m = water();
  const std::string path = test::write_temp_file("$geometry fix = 1 1 2 0 0 $end", "fix0.inp");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qm_fit_set_ic_services({});
        fit_ref_rec ref;
        qm_fit_read_reference(path.c_str(), &ref, &m.rec, nullptr, nullptr, nullptr, 0.0, 0);
      },
      ::testing::ExitedWithCode(1), "evaluator is not installed");
}

TEST_F(FitReferenceReader, FixRecordOutsideTheMoleculeStops) {
  const Molecule m = water();
  // Atom 4 does not exist in a molecule of three, and the message counts the records from one.
  const std::string path = test::write_temp_file("$geometry fix = 2 1 2 4 0 $end", "fix.inp");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fit_ref_rec ref;
        qm_fit_read_reference(path.c_str(), &ref, &m.rec, nullptr, nullptr, nullptr, 0.0, 0);
      },
      ::testing::ExitedWithCode(1), "fix record 1");
}

TEST_F(FitReferenceReader, PotentialModesFollowThePairValues) {
  const Molecule m = diatomic();
  const std::string points = " r = 1 0 0  0 2 0 w = 0.5 0.25 v = -0.1 0.2";
  // With both of these weights at zero the reader leaves the potential out altogether: M becomes 0
  // and the pair values go too, although the file gives two points.
  fit_weight_rec off = fit_weight_defaults();
  off.w[7] = off.w[8] = 0.0;
  const struct {
    std::string u;
    const fit_weight_rec* w;
    int M, mode, pairs;
  } cases[] = {{"", nullptr, 2, 1, 0},
               {" u = 0 0 0", nullptr, 2, 1, 0},
               {" u = 1 0.5 2", nullptr, 2, 2, 3},
               {" u = 1 0.5 2", &off, 0, 1, 0}};
  // Mode 2 needs a nonzero pair value; a list of zeros counts like a missing one. Two points have
  // 2 * 3 / 2 = 3 packed pairs.
  for (const auto& c : cases) {
    const fit_ref_rec ref = read("$esp n = 2" + points + c.u + " $end", m, 0.0, nullptr, c.w);
    EXPECT_EQ(ref.M, c.M) << c.u;
    EXPECT_EQ(ref.esp_mode, c.mode) << c.u;
    ASSERT_EQ(int(ref.esp_pairs.size()), c.pairs);
    if (c.pairs) {
      EXPECT_EQ(ref.esp_pairs, (std::vector<double>{1, 0.5, 2}));
    }
    if (c.M) {
      EXPECT_EQ(ref.points, (std::vector<double>{1, 0, 0, 0, 2, 0}));
      EXPECT_EQ(ref.point_weights, (std::vector<double>{0.5, 0.25}));
      EXPECT_EQ(ref.point_values, (std::vector<double>{-0.1, 0.2}));
    }
  }
}

TEST_F(FitReferenceReader, StericReferenceTakesItsOwnGroup) {
  const Molecule m = diatomic();
  // The $steric group takes precedence: its energy -3.5 wins over the 9 of $energy, and the $esp
  // group, which announces four points but lists none, causes no stop. Mode -1 marks this kind of
  // reference.
  const fit_ref_rec ref = read(
      "$steric n = 1 e = -3.5 r = 1 2 3 w = 0.5 v = 0.25 g = 4 5 6 $end\n$energy e = 9 $end\n"
      "$esp n = 4 $end\n",
      m);
  EXPECT_EQ(ref.esp_mode, -1);
  EXPECT_EQ(ref.M, 1);
  EXPECT_EQ(ref.energy, -3.5);
  EXPECT_EQ(ref.points, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(ref.point_weights, (std::vector<double>{0.5}));
  EXPECT_EQ(ref.point_values, (std::vector<double>{0.25}));
  EXPECT_EQ(ref.steric_gradients, (std::vector<double>{4, 5, 6}));
}

TEST_F(FitReferenceReader, BondsMdfChargesAndDispersion) {
  const Molecule m = water();
  const fit_ref_rec ref = read(
      "$bond o = 0.9 0.95 0 $end\n$mdf l = 1 0 -1 n = 3 2 1 d = 1 2 3 4 5 $end\n"
      "$e2r6 e = -6.25 $end\n$pop q = -0.8 0.4 0.4 $end\n",
      m, 0.0, "pop");
  // The count is the length of the list, one entry for each pair of the three atoms, so the zero
  // order is included. A list of zeros alone counts as no list, as the last read of this test
  // shows.
  EXPECT_EQ(ref.bond_count, 3);
  EXPECT_EQ(ref.bond_orders, (std::vector<double>{0.9, 0.95, 0}));
  EXPECT_EQ(ref.G, 5);
  EXPECT_EQ(ref.mdf_orders, (std::vector<int>{1, 0, -1}));
  EXPECT_EQ(ref.mdf_values, (std::vector<double>{1, 2, 3, 4, 5}));
  // Packed triangle of the five values: 5 * 6 / 2 = 15.
  EXPECT_EQ(ref.mdf_pairs.size(), 15u);
  // The square root of the magnitude: -6.25 gives 2.5.
  EXPECT_EQ(ref.c6, 2.5);
  EXPECT_EQ(ref.charges, (std::vector<double>{-0.8, 0.4, 0.4}));

  // The form of the program's own "mbf>" bond section: its row count n too.
  const fit_ref_rec own = read("$bond\n N=2\n O=\n  0.9\n  0.95  0\n$end\n", m);
  EXPECT_EQ(own.bond_orders, (std::vector<double>{0.9, 0.95, 0}));

  const fit_ref_rec none = read("$bond o = 0 0 0 $end\n$pop q = 1 1 1 $end", m);
  EXPECT_EQ(none.bond_count, 0);
  EXPECT_TRUE(none.bond_orders.empty());
  // The $pop group is present, but its charges are taken only when the caller names it.
  EXPECT_EQ(none.charges, (std::vector<double>{0, 0, 0}));
}

// Minimal-basis reference of water (O 2s 2p, two H 1s: n = 6).
struct MinimalBasis {
  Molecule m = water();
  std::vector<double> fa = random_values(21, 11), fb = random_values(21, 12);
  std::string text(bool beta, const std::string& extra = "") const {
    // Leaving out fb makes a single-matrix reference for both spins; adding it makes a two-matrix
    // one. The extra keys go inside the group, before its $end.
    return "$mbf n = 6 0 kw = 3 ew = 0.5 q = 0.25 fa =" + values(fa) +
           (beta ? " fb =" + values(fb) : std::string()) + extra + " $end\n";
  }
};

// Sum of squares of the first count reference eigenvectors of F on the atoms
// (O functions 0-3, H 4 and 5).
std::vector<double> hand_populations(const std::vector<double>& F, int count) {
  // Eigenvectors are normalised, so the populations of count vectors sum to count. This handles
  // one spin; the callers double the result or add the second spin.
  std::vector<double> w, V;
  test::jacobi_eigen(test::unpack(F, 6), 6, w, &V);
  const int atom_of[6] = {0, 0, 0, 0, 1, 2};
  std::vector<double> q(3, 0.0);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < 6; ++i) q[atom_of[i]] += V[i + 6 * k] * V[i + 6 * k];
  return q;
}

TEST_F(FitReferenceReader, SingleMatrixReferenceDoublesThePopulations) {
  const MinimalBasis mb;
  // The empty charges name asks for populations, and three electrons of each spin fill the three
  // lowest vectors of fa twice, for a total of 6.
  const fit_ref_rec ref = read(mb.text(false), mb.m, 0.0, "", nullptr, 3, 3);
  EXPECT_EQ(ref.n, 6);
  EXPECT_EQ(ref.single, 1);
  EXPECT_EQ(ref.kw, 3);
  EXPECT_EQ(ref.ew, 0.5);
  EXPECT_EQ(ref.q, 0.25);
  // Running sums of the functions per atom: atom a owns the range from entry a up to, but not
  // including, entry a + 1, so O has 0 to 3.
  EXPECT_EQ(ref.basis_offsets, (std::vector<int>{0, 4, 5, 6}));
  const std::vector<double> q = hand_populations(mb.fa, 3);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(ref.charges[a], 2.0 * q[a], 1e-10);
  double total = 0;
  for (double c : ref.charges) total += c;
  EXPECT_NEAR(total, 6.0, 1e-10);
  // The vectors are eigenvectors of fa, eigenvalues ascending.
  const std::vector<double> F = test::unpack(mb.fa, 6);
  for (int k = 0; k < 6; ++k) {
    if (k) {
      EXPECT_LE(ref.eigenvalues[k - 1], ref.eigenvalues[k]);
    }
    for (int i = 0; i < 6; ++i) {
      double fv = 0;
      for (int j = 0; j < 6; ++j) fv += F[i + 6 * j] * ref.eigenvectors[6 * k + j];
      EXPECT_NEAR(fv, ref.eigenvalues[k] * ref.eigenvectors[6 * k + i], 1e-10);
    }
  }
}

TEST_F(FitReferenceReader, TwoMatrixReferenceAddsBothSpins) {
  const MinimalBasis mb;
  // Four vectors of fa and two of fb are filled, so nothing is doubled here. Unequal counts would
  // expose a swap of the two spins.
  const fit_ref_rec ref = read(mb.text(true), mb.m, 0.0, "", nullptr, 4, 2);
  EXPECT_EQ(ref.single, 0);
  const std::vector<double> qa = hand_populations(mb.fa, 4), qb = hand_populations(mb.fb, 2);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(ref.charges[a], qa[a] + qb[a], 1e-10);
}

TEST_F(FitReferenceReader, OrderListPermutesTheVectors) {
  const MinimalBasis mb;
  const fit_ref_rec plain = read(mb.text(true), mb.m);
  const fit_ref_rec swapped = read(mb.text(true, " order = 2 1 3 4 5 6"), mb.m);
  // The order list counts from one, this copy from zero. It applies to both sets; the second
  // starts at 6 in the eigenvalues and at 36 in the vectors. Exact comparison is possible because
  // the same vectors are only moved.
  const int perm[6] = {1, 0, 2, 3, 4, 5};
  for (int set = 0; set < 2; ++set)
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(swapped.eigenvalues[6 * set + k], plain.eigenvalues[6 * set + perm[k]]);
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(swapped.eigenvectors[36 * set + 6 * k + i],
                  plain.eigenvectors[36 * set + 6 * perm[k] + i]);
    }
}

TEST_F(FitReferenceReader, InconsistentMinimalBasisStops) {
  const MinimalBasis mb;
  const std::vector<int> table = valence_table();
  // The messages are regular expressions, which is why the dollar sign is escaped. The last case
  // fails on the size: water needs 4 + 1 + 1 = 6 functions by the valence table, not 4.
  const struct {
    std::string text;
    int n_alpha;
    std::string message;
  } cases[] = {{mb.text(false, " order = 1 1 3 4 5 6"), 3, "lists 1 twice"},
               {mb.text(false, " order = 1 2 3 4 5 7"), 3, "'order' takes 1 to 6"},
               {mb.text(false), 7, "7 electrons of one spin in 6"},
               {"$mbf n = 4 0 $end", 1, "take 6 functions, '\\$mbf' gives n=4"}};
  for (const auto& c : cases) {
    const std::string path = test::write_temp_file(c.text, "mbf.inp");
    EXPECT_EXIT(
        {
          dup2(2, 1);
          fit_ref_rec ref;
          ref.n_alpha = ref.n_beta = c.n_alpha;
          qm_fit_read_reference(path.c_str(), &ref, &mb.m.rec, nullptr, "", table.data(), 0.0, 0);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(FitReferenceReader, FourIndexBlocksWithM) {
  const Molecule m = diatomic();  // H and F: 1 + 4 functions
  const std::string fa = values(random_values(15, 3));
  // Five functions form 15 packed pairs, and these 15 * 16 / 2 = 120 packed blocks. The index in
  // r(120) counts from one, so the 7 lands in r4[119]; a key without an index starts at the first
  // element. Without m no storage is made.
  const fit_ref_rec with = read("$mbf n = 5 0 m = 1 fa =" + fa + " r(120) = 7 z = 2 $end", m);
  EXPECT_EQ(with.r_size, 120);
  EXPECT_EQ(with.z_size, 120);
  EXPECT_EQ(with.r4[119], 7.0);
  EXPECT_EQ(with.z4[0], 2.0);
  const fit_ref_rec without = read("$mbf n = 5 0 fa =" + fa + " $end", m);
  EXPECT_EQ(without.r_size, 0);
  EXPECT_TRUE(without.r4.empty());
}

// The program's own "$Energy" section, as written by the result writer, is
// a reference file once its tags are stripped.
TEST_F(FitReferenceReader, ReadsTheProgramsOwnEnergySection) {
  const Molecule m = diatomic();
  const int N = 2, n3 = 6;
  const double energy = -100.123456789;
  const std::vector<double> dipole = {0.25, -0.5, 0.75};
  const std::vector<double> polariz = random_values(33, 21, 5.0);   // 6 + 27
  const std::vector<double> grad = random_values(n3, 22, 0.1);
  const std::vector<double> dx = random_values(9 * N, 23);
  const std::vector<double> ax = random_values(99 * N, 24);        // 18N + 81N
  const std::vector<double> hess = random_values(n3 * (n3 + 1) / 2, 25);
  const std::vector<double> e6 = {0.0, -2.25};
  // The store takes a length in bytes, eight for each double.
  auto write = [](const char* name, const std::vector<double>& v) {
    rec_write(name, 0, v.data(), std::int64_t(v.size()) * 8);
  };
  write(rec::Energy, {energy});
  write(rec::Dipole, dipole);
  write(rec::Polariz, polariz);
  write(rec::Gradient, grad);
  write(rec::DipoleX, dx);
  write(rec::PolarizX, ax);
  write(rec::Hessian, hess);
  write(rec::E6, e6);
  const std::string out = test::capture_stdout([] {
    out_write_energy_group(rec::Energy, rec::Gradient, rec::Hessian, rec::Dipole, rec::Polariz,
                           rec::DipoleX, rec::PolarizX, rec::E6, 2, rec::test::eng_, -1);
  });
  // Keep the tagged lines, without their tags.
  std::string text;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A tag counts only at the start of a line. Both are needed, since the dispersion value is
    // printed under a tag of its own.
    for (const std::string tag : {"eng>", "e2r6>"})
      if (line.rfind(tag, 0) == 0) text += line.substr(tag.size()) + "\n";
  }
  ASSERT_NE(text.find("$E2r6"), std::string::npos) << out;
  const fit_ref_rec ref = read(text, m, 0.0);
  const double tol = 1e-7;  // eight decimals in the section
  EXPECT_NEAR(ref.energy, energy, 1e-11);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ref.dipole[k], dipole[k], tol);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(ref.polarisability[k], polariz[k], tol);
  for (int k = 0; k < n3; ++k) EXPECT_NEAR(ref.gradient[k], grad[k], tol);
  for (int k = 0; k < 9 * N; ++k) EXPECT_NEAR(ref.dipole_derivs[k], dx[k], tol);
  for (std::size_t k = 0; k < hess.size(); ++k) EXPECT_NEAR(ref.hessian[k], hess[k], tol);
  // The second entry of the E6 record is -2.25, whose magnitude has the root 1.5.
  EXPECT_NEAR(ref.c6, 1.5, 1e-7);
}

TEST_F(FitReferenceReader, UnknownKeyOfTheEnergyGroupStillStops) {
  const Molecule m = diatomic();
  // The key a has room for 6 + 27 = 33 values, so the 34th is refused; the last group lacks its
  // end mark.
  const struct {
    std::string group, message;
  } cases[] = {{"$energy e = 1 zz = 2 $end", "unknown name zz"},
               {"$energy a =" + values(std::vector<double>(34, 1.0)) + " $end", "one too many"},
               {"$energy e = 1", "no '\\$end' found"}};
  for (const auto& c : cases) {
    const std::string path = test::write_temp_file(c.group, "bad.inp");
    EXPECT_EXIT(
        {
          dup2(2, 1);
          fit_ref_rec ref;
          qm_fit_read_reference(path.c_str(), &ref, &m.rec, nullptr, nullptr, nullptr, 0.0, 0);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

} // namespace
} // namespace fit_reference_reader_test
} // namespace talvero
