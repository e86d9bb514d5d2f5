// Bond-dipole localisation and the report printers: a single atom needs no
// rotation, coupled atoms converge to an orthogonal rotation that lowers the
// objective to its stationary value; populations, charges, the "bo>" format
// and the multipole tables on small hand-made densities.
#include "analysis/mbf/bond_dipoles.hpp"
#include "analysis/mbf/mbf_printers.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_report_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;

TEST(MbfBondDipoles, SingleAtomNeedsNoRotation) {
  test::init_runtime();
  const int n = 3, nA[1] = {3};
  const double R[3] = {0.0, 0.0, 0.0};
  dvec X;
  for (int c = 0; c < 3; ++c) {
    const dvec x = test::dense_to_packed(test::random_positive_definite(n, 401 + c), n);
    X.insert(X.end(), x.begin(), x.end());
  }
  dvec U(9, -1.0);
  int rc = -2;
  const std::string out = test::capture_stdout(
      [&] { rc = mbf_minimize_bond_dipoles(2.3283064365386963e-10, U.data(), X.data(), R, nA, 1, 64, 64); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(U, test::dense_identity(n));
  EXPECT_EQ(test::count_of(out, " It="), 1);
  EXPECT_NE(out.find("F=0.0000000000 g=0.0000000000"), std::string::npos) << out;
}

TEST(MbfBondDipoles, CoupledAtomsConvergeToAStationaryRotation) {
  test::init_runtime();
  const int natoms = 3, n = 5, nA[3] = {2, 1, 2};
  const double R[9] = {0.0, 0.0, 0.0, 1.8, 0.0, 0.3, -0.4, 1.7, -0.2};
  dvec X;
  for (int c = 0; c < 3; ++c) {
    dvec x = test::random_vec(static_cast<std::size_t>(n) * (n + 1) / 2, 409 + c);
    for (double& v : x) v *= 0.4;
    X.insert(X.end(), x.begin(), x.end());
  }
  double F0 = 0.0;
  dvec G(X.size());
  mbf_bond_dipole_objective(&F0, G.data(), X.data(), R, nA, natoms);
  dvec U(25);
  int rc = -2;
  test::capture_stdout(
      [&] { rc = mbf_minimize_bond_dipoles(2.3283064365386963e-10, U.data(), X.data(), R, nA, natoms, 64, 64); });
  ASSERT_EQ(rc, 0);
  const dvec UU = dense_mul(U, U, n, n, n, true, false);
  EXPECT_LT(test::dense_max_diff(UU, test::dense_identity(n)), 1e-13);
  // Objective at U^T X U: lower, and stationary under every further pair rotation.
  auto objective = [&](const dvec& V) {
    dvec Y;
    for (int c = 0; c < 3; ++c) {
      const dvec Xc = test::packed_to_dense(dvec(X.begin() + c * 15, X.begin() + (c + 1) * 15), n);
      const dvec y = test::dense_to_packed(dense_mul(V, dense_mul(Xc, V, n, n, n), n, n, n, true, false), n);
      Y.insert(Y.end(), y.begin(), y.end());
    }
    double F = 0.0;
    dvec Gy(Y.size());
    mbf_bond_dipole_objective(&F, Gy.data(), Y.data(), R, nA, natoms);
    return F;
  };
  const double F1 = objective(U);
  EXPECT_LT(F1, F0);
  const double h = 1e-4;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double Fs[2];
      for (int s = 0; s < 2; ++s) {
        const double t = s == 0 ? h : -h;
        dvec Gr = test::dense_identity(n);
        Gr[dense_at(i, i, n)] = Gr[dense_at(j, j, n)] = std::cos(t);
        Gr[dense_at(i, j, n)] = std::sin(t);
        Gr[dense_at(j, i, n)] = -std::sin(t);
        Fs[s] = objective(dense_mul(U, Gr, n, n, n));
      }
      EXPECT_NEAR((Fs[0] - Fs[1]) / (2 * h), 0.0, 1e-7) << i << " " << j;
    }
}

// Two atoms: atom 0 with one core and two valence MBFs, atom 1 with one
// valence MBF; class order core(0) | valence(0, 0, 1).
struct two_atom_density {
  std::vector<int> lmax = {0, 0};
  std::vector<std::vector<int>> c = {{1}, {0}}, o = {{2}, {1}};
  std::vector<const int*> pc, po;
  int ncA[2] = {1, 0}, noA[2] = {2, 1};
  double Z[2] = {3.0, 1.0};
  two_atom_density() {
    for (int a = 0; a < 2; ++a) {
      pc.push_back(c[a].data());
      po.push_back(o[a].data());
    }
  }
};

TEST(MbfPrinters, PopulationsBondOrdersAndTheBondOrderLines) {
  two_atom_density d;
  // A closed-shell density P (dense, symmetric).
  const dvec P = {1.0, 0.0, 0.0, 0.0, 0.0, 0.6, 0.2, 0.3, 0.0, 0.2, 0.3, 0.1, 0.0, 0.3, 0.1, 0.5};
  const std::string out = test::capture_stdout(
      [&] { mbf_print_populations(P.data(), P.data(), d.Z, d.pc.data(), d.po.data(), d.lmax.data(), 2); });
  // Atom 0: population 2 (1 + 0.6 + 0.3) = 3.8, charge -0.8, core 2, spin 0.
  EXPECT_NE(out.find(" -0.80000  0.00000  2.00000  1.80000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  0.00000  0.00000  0.00000  1.00000\n"), std::string::npos) << out;
  double B[1] = {0.0};
  test::capture_stdout([&] { mbf_print_bond_matrix(B, P.data(), P.data(), d.ncA, d.noA, 2); });
  // 4 sum P[v,u] P[u,v] over u of atom 0 (0, 1, 2), v of atom 1 (3).
  EXPECT_NEAR(B[0], 4 * (0.0 + 0.3 * 0.3 + 0.1 * 0.1), 1e-15);
  const double Rxyz[6] = {0.0, 0.0, 0.0, 0.0, 3.0, 4.0};
  const std::string bo = test::capture_stdout([&] { mbf_print_bond_orders(B, Rxyz, nullptr, 2); });
  EXPECT_EQ(bo, "bo>   1   2  5.00000000 0.40000000\n");
  EXPECT_EQ(test::capture_stdout([&] { mbf_print_bond_orders(B, Rxyz, nullptr, 1); }), "");
}

TEST(MbfPrinters, MultipoleTablesAtBothLevels) {
  two_atom_density d;
  const int n = 4;
  const std::size_t p = 10;
  // Orthonormal MBFs (S = I), a diagonal density: atom 0 holds 2 + 0.5 + 0.5
  // electrons per spin pair, atom 1 holds 1 (both spins together).
  dvec P(p, 0.0), S(p, 0.0);
  const double occ[4] = {1.0, 0.25, 0.25, 0.5};
  for (int i = 0; i < n; ++i) {
    P[test::packed_at(i, i)] = occ[i];
    S[test::packed_at(i, i)] = 1.0;
  }
  // Moment matrices: the diagonal of x is the x position of each MBF's atom.
  const double R[6] = {0.0, 0.0, 0.0, 2.0, 0.0, 0.0};
  dvec X(9 * p, 0.0);
  X[test::packed_at(3, 3)] = 2.0;
  X[3 * p + test::packed_at(3, 3)] = 4.0;  // xx of the atom-1 MBF: 2^2
  mbf_multipole_args m;
  m.Pa = m.Pb = P.data();
  m.Sa = m.Sb = S.data();
  m.Xa = m.Xb = X.data();
  m.Z = d.Z;
  m.R = R;
  m.ncA = d.ncA;
  m.noA = d.noA;
  m.count = 2;
  m.level = 2;
  const double Zq[2] = {3.5, 1.25};
  m.Z = Zq;
  const std::string out = test::capture_stdout([&] { mbf_print_multipoles(m); });
  // Atomic charges Z - population: 3.5 - 3 and 1.25 - 1; the pair has none.
  std::istringstream charges(out.substr(out.find(" charge\n") + 8));
  double q00 = 0.0, q10 = 0.0, q11 = 0.0;
  charges >> q00 >> q10 >> q11;
  EXPECT_EQ(q00, 0.5);
  EXPECT_EQ(q10, 0.0);
  EXPECT_EQ(q11, 0.25);
  // About its nucleus atom 1 has neither dipole nor second moment: the
  // last entry of the |dipole| table and the xx of its quadrupole are 0.
  std::istringstream dip(out.substr(out.find(" |dipole|\n") + 10));
  double d00 = 1.0, d10 = 1.0, d11 = 1.0;
  dip >> d00 >> d10 >> d11;
  EXPECT_EQ(d11, 0.0);
  const std::size_t last = out.rfind(") (");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_EQ(std::stod(out.substr(last + 3)), 0.0) << out;
  m.level = 1;
  const std::string out1 = test::capture_stdout([&] { mbf_print_multipoles(m); });
  EXPECT_NE(out1.find(" quadrupole(xx,xy,yy,xz,yz,zz)\n not computed (multipole level 1)\n"),
            std::string::npos)
      << out1;
  m.count = 0;
  const std::string none = test::capture_stdout([&] { mbf_print_multipoles(m); });
  EXPECT_EQ(none, " charge\n |dipole|\n dipole(x,y,z)\n quadrupole(xx,xy,yy,xz,yz,zz)\n");
}

// Two atoms: atom 1 with s and p (1 core s, 1 valence s, 1 valence p),
// atom 2 with one valence s: class order 1s | 2s 2p(0,+1,-1) s.
struct labelled_classes {
  std::vector<int> lmax = {1, 0};
  std::vector<std::vector<int>> c = {{1, 0}, {0}}, o = {{1, 1}, {1}}, n = {{2, 1}, {1}};
  std::vector<const int*> pc, po, pn;
  labelled_classes() {
    for (int a = 0; a < 2; ++a) {
      pc.push_back(c[a].data());
      po.push_back(o[a].data());
      pn.push_back(n[a].data());
    }
  }
};

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string fixed(const char* fmt, double x) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, x);
  return b;
}

TEST(MbfPrinters, PackedByFunctionLabelsCoreThenValenceRows) {
  labelled_classes t;
  // Packed 6 x 6 with element (i, j) = i + j / 8 (exact in binary).
  dvec P(21);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) P[test::packed_at(i, j)] = i + j / 8.0;
  const std::vector<std::string> out = lines_of(test::capture_stdout(
      [&] { mbf_print_packed_by_function(P.data(), t.pc.data(), t.po.data(), t.lmax.data(), 2, 0); }));
  const char* labels[6] = {"  0  1 0  1", "  0  2 0  1", "  0  1 1  1",
                           " +1  1 1  1", " -1  1 1  1", "  0  1 0  2"};
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0], "  m  n l  k");
  for (int i = 0; i < 6; ++i) {
    std::string want = labels[i];
    for (int j = 0; j <= i; ++j) want += fixed(" %12.8lf", i + j / 8.0);
    EXPECT_EQ(out[1 + i], want) << i;
  }
  // Without a core table: one pass over the o (here n) shells; a dense
  // 6 x 2 matrix prints its rows across the columns.
  dvec D(12);
  for (int k = 0; k < 12; ++k) D[k] = k / 4.0;
  const std::vector<std::string> dense = lines_of(test::capture_stdout(
      [&] { mbf_print_packed_by_function(D.data(), nullptr, t.pn.data(), t.lmax.data(), 2, 2); }));
  ASSERT_EQ(dense.size(), 7u);
  EXPECT_EQ(dense[2], "  0  2 0  1" + fixed(" %12.8lf", 0.25) + fixed(" %12.8lf", 7 / 4.0));
  EXPECT_EQ(dense[4], " +1  1 1  1" + fixed(" %12.8lf", 0.75) + fixed(" %12.8lf", 9 / 4.0));
  EXPECT_EQ(dense[6], "  0  1 0  2" + fixed(" %12.8lf", 1.25) + fixed(" %12.8lf", 11 / 4.0));
}

TEST(MbfPrinters, AtomMatricesShowTheKeptColumnsOfAtomsWithFunctions) {
  // Atom 1: 3 rows, 1 core + 1 valence; atom 2: no kept function; atom 3:
  // 1 row, 1 valence. Blocks are rows x rows.
  const int rows[3] = {3, 2, 1}, c[3] = {1, 0, 0}, o[3] = {1, 0, 1};
  dvec B1(9), B2(4, 9.0), B3 = {0.5}, e1 = {-1.0, -0.5, 2.0}, e2 = {9.0, 9.0}, e3 = {0.25};
  for (int k = 0; k < 9; ++k) B1[k] = k / 8.0;
  const double* M[3] = {B1.data(), B2.data(), B3.data()};
  const double* v[3] = {e1.data(), e2.data(), e3.data()};
  const std::string out = test::capture_stdout([&] { mbf_print_atom_matrices(M, v, rows, c, o, 3); });
  auto row = [](std::initializer_list<double> x) {
    std::string s;
    for (double d : x) s += fixed(" %11.8lf", d);
    return s + "\n";
  };
  const std::string want = "\n atom   1:\n" + row({-1.0, -0.5}) + "\n" + row({0.0, 3 / 8.0}) +
                           row({1 / 8.0, 4 / 8.0}) + row({2 / 8.0, 5 / 8.0}) + "\n atom   3:\n" +
                           row({0.25}) + "\n" + row({0.5}) + "\n";
  EXPECT_EQ(out, want);
  const std::string bare = test::capture_stdout([&] { mbf_print_atom_matrices(M, nullptr, rows, c, o, 3); });
  EXPECT_EQ(bare, "\n atom   1:\n" + row({0.0, 3 / 8.0}) + row({1 / 8.0, 4 / 8.0}) +
                      row({2 / 8.0, 5 / 8.0}) + "\n atom   3:\n" + row({0.5}) + "\n");
}

TEST(MbfPrinters, ChargesFromTheDiagonalsOverEachAtomsFunctions) {
  two_atom_density d;
  // Class order core(0) | valence(0, 0, 1); only diagonals count.
  dvec Pa(16, 0.7), Pb(16, 0.3);
  const double da[4] = {1.0, 0.5, 0.25, 0.75}, db[4] = {1.0, 0.5, 0.0, 0.25};
  for (int i = 0; i < 4; ++i) Pa[5 * i] = da[i], Pb[5 * i] = db[i];
  const std::string out =
      test::capture_stdout([&] { mbf_print_charges(Pa.data(), Pb.data(), d.Z, d.ncA, d.noA, 2); });
  // Atom 0: 3 - (1.75 + 1.5) = -0.25, spin 0.25; atom 1: 1 - 1 = 0, spin 0.5.
  EXPECT_EQ(out, "  charge   spin\n -0.25000  0.25000\n  0.00000  0.50000\n");
}

// Projected element of pair (i, j) on the unit vector u.
double projected(const dvec& X, int n, int i, int j, const double u[3]) {
  const std::size_t p = static_cast<std::size_t>(n) * (n + 1) / 2;
  const std::size_t q = test::packed_at(i, j);
  return X[q] * u[0] + X[p + q] * u[1] + X[2 * p + q] * u[2];
}

TEST(MbfBondDipoles, JacobiSweepsZeroTheBondProjectedCouplingsByAnOrthogonalRotation) {
  test::init_runtime();
  // Two atoms along a tilted axis: one bond direction, so the sweeps are
  // Jacobi sweeps of one projected matrix's inter-atom block.
  const int n = 4, nA[2] = {2, 2};
  const double R[6] = {0.0, 0.0, 0.0, 1.2, -0.9, 0.5};
  const double r = std::sqrt(1.2 * 1.2 + 0.81 + 0.25);
  const double u[3] = {1.2 / r, -0.9 / r, 0.5 / r};
  dvec X0;
  for (int c = 0; c < 3; ++c) {
    const dvec x = test::random_vec(10, 431 + c);
    X0.insert(X0.end(), x.begin(), x.end());
  }
  dvec X = X0, C = test::dense_identity(n);
  int rc = 1;
  const std::string out = test::capture_stdout(
      [&] { rc = mbf_jacobi_bond_dipole_sweeps(X.data(), C.data(), R, nA, 2, 50, 1e-12); });
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("it= 0: xx="), std::string::npos) << out;
  EXPECT_NE(out.find(" nt=    0,"), std::string::npos) << out; // the closing sweep
  for (int i = 2; i < 4; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_LE(std::fabs(projected(X, n, i, j, u)), 1e-12) << i << j;
  // Row k of C holds function k: C orthogonal and X_c = C X0_c C^T.
  const dvec Cm = test::dense_transpose(C, n, n); // column-major copy of the row matrix
  EXPECT_LT(test::dense_max_diff(dense_mul(Cm, Cm, n, n, n, true, false), test::dense_identity(n)), 1e-14);
  for (int c = 0; c < 3; ++c) {
    const dvec x0 = test::packed_to_dense(dvec(X0.begin() + 10 * c, X0.begin() + 10 * (c + 1)), n);
    const dvec want = dense_mul(Cm, dense_mul(x0, Cm, n, n, n, false, true), n, n, n);
    const dvec got = test::packed_to_dense(dvec(X.begin() + 10 * c, X.begin() + 10 * (c + 1)), n);
    EXPECT_LT(test::dense_max_diff(got, want), 1e-13) << c;
  }
  // A sweep limit stops with minus the rotations of the last sweep.
  dvec X1 = X0, C1 = test::dense_identity(n);
  const std::string one = test::capture_stdout(
      [&] { rc = mbf_jacobi_bond_dipole_sweeps(X1.data(), C1.data(), R, nA, 2, 1, 1e-12); });
  ASSERT_LT(rc, 0) << one;
  char nt[32];
  std::snprintf(nt, sizeof nt, " nt=%5d,%6d\n", -rc, -rc);
  EXPECT_NE(one.find(nt), std::string::npos) << one;
}

} // namespace
}  // namespace mbf_report_test
} // namespace talvero
