// Starting guess: the model-density guess (orthonormal eigenvectors of
// h + J of the model density, orderings), the "scf_Gmax" rules, stored and
// input orbitals, the F-matrix guess and its stops, the valence transform,
// the valence-shell ordering, the minimal-basis model Hamiltonian and guess
// (one atom, HOMO-LUMO mixing).
#include "scf/hf/initial_guess.hpp"

#include "../initial_guess_test_support.hpp"
#include "input/record_names.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atomic_calculations.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace initial_guess_test {
namespace {

using test::StageAtom;
using dvec = std::vector<double>;

const std::vector<StageAtom> kH2 = {{1, 0, 0, 0}, {1, 0, 0, 1.4}};
const std::vector<StageAtom> kHe = {{2, 0, 0, 0}};

dvec doubles(const char* name, std::int64_t n) { return test::read_doubles(name, n); }

void use_stdin(const std::string& text) {
  const std::string path = test::write_temp_file(text + "\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

// Packed overlap and h + J(model density) of the stored molecule.
void model_matrices(dvec& S, dvec& H) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const int n = basis->nf;
  S.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  H = S;
  int1e_overlap(S.data(), basis, 1e-12);
  int1e_kinetic(H.data(), basis, 1e-12);
  int1e_nuclear_attraction(H.data(), basis, mol, 1e-12);
  dvec a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  basis_rec* model = scf_guess_model_density_basis(mol, nullptr, a.data());
  const dvec c(static_cast<std::size_t>(model->nf), 1.0);
  int2e_coulomb_fit_jmat(H.data(), c.data(), basis, model, 1, 0.0, 1e-12);
  mem(mol, 0, -1);
}

// The default guess: both spin sets are the same S-orthonormal eigenvectors
// of h + J, energies ascending; an ordering permutes one set only.
TEST(InitialGuess, ModelDensityOrbitalsDiagonaliseCoreAndModelCoulomb) {
  struct Case {
    const char* name;
    std::vector<StageAtom> atoms;
    int na;
  } cases[] = {{"H2", kH2, 1}, {"He", kHe, 1}, {"water", test::kStageWater, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const int n = test::store_guess_inputs(c.atoms, "STO-3G", 2, c.na, c.na);
    // Alpha order: the first two orbitals swapped (when there are two).
    std::vector<int> order(static_cast<std::size_t>(2 * n));
    for (int i = 0; i < 2 * n; ++i) order[static_cast<std::size_t>(i)] = i;
    if (n > 1) std::swap(order[0], order[1]);
    rec_write(rec::guess_na, 0, order.data(), 8LL * n);
    const std::string out = test::capture_stdout([] { scf_initial_guess(); });
    EXPECT_NE(out.find("\n Initial Guess (2)\n"), std::string::npos) << out;

    const dvec Cb = doubles(rec::Cb, static_cast<std::int64_t>(n) * n), eb = doubles(rec::eb, n);
    dvec Ca = doubles(rec::Ca, static_cast<std::int64_t>(n) * n), ea = doubles(rec::ea, n);
    for (int k = 1; k < n; ++k) EXPECT_LE(eb[k - 1], eb[k]);
    if (n > 1) {
      std::swap(ea[0], ea[1]);
      for (int r = 0; r < n; ++r) std::swap(Ca[r], Ca[static_cast<std::size_t>(n) + r]);
    }
    EXPECT_EQ(Ca, Cb);
    EXPECT_EQ(ea, eb);

    dvec S, H;
    model_matrices(S, H);
    const auto CSC = test::sandwich(Cb, test::unpacked(S, n), n, n);
    const auto CHC = test::sandwich(Cb, test::unpacked(H, n), n, n);
    EXPECT_LT(test::max_off_diag(CSC, nullptr, n), 1e-10);
    EXPECT_LT(test::max_off_diag(CHC, eb.data(), n), 1e-9);
    EXPECT_EQ(doubles(rec::scf_Gmax, 1)[0], 1.0);
  }
}

// The guess the helium atom starts from is bound, the model density
// screening the nucleus: -Z^2/2 < e < 0 for its one orbital.
TEST(InitialGuess, HeliumOrbitalEnergyIsScreened) {
  test::init_runtime(64, 64);
  test::store_guess_inputs(kHe, "STO-3G", 2, 1, 1);
  test::capture_stdout([] { scf_initial_guess(); });
  const double e = doubles(rec::ea, 1)[0];
  EXPECT_GT(e, -2.0);
  EXPECT_LT(e, 0.0);
}

// The guess of a field point (scf_guess_in_field) turns each degenerate
// level along the basis functions: the pi pair of OH along z (STO-3G)
// comes as one orbital on O 2px and one on O 2py, whatever orientation the
// eigensolver leaves it in, and a field along the axis, which keeps the
// level, gives the same orientation; the orbitals stay S-orthonormal
// eigenvectors of h + J of the model density.
TEST(InitialGuess, FieldPointGuessTurnsDegenerateLevelsAlongTheBasisFunctions) {
  const std::vector<StageAtom> hydroxyl = {{8, 0, 0, 0}, {1, 0, 0, 1.83}};
  dvec zero_field;
  for (const double fz : {0.0, 0.002}) {
    SCOPED_TRACE(fz);
    test::init_runtime(64, 64);
    const int n = test::store_guess_inputs(hydroxyl, "STO-3G", 2, 5, 4);
    const double field[3] = {0.0, 0.0, fz};
    rec_write_as(rec::field, field, 3);
    test::capture_stdout([] { scf_initial_guess(); });
    const std::string out = test::capture_stdout([] { scf_guess_in_field(); });
    EXPECT_NE(out.find("\n Initial Guess (2) in the field of this point\n"), std::string::npos);
    EXPECT_EQ(doubles(rec::scf_Gmax, 1)[0], 1.0);
    const dvec C = doubles(rec::Ca, static_cast<std::int64_t>(n) * n), e = doubles(rec::ea, n);
    EXPECT_EQ(doubles(rec::Cb, static_cast<std::int64_t>(n) * n), C);
    int k = 1;
    while (k < n && std::fabs(e[k] - e[k - 1]) > 1e-10) ++k;
    ASSERT_LT(k, n);
    const double* v = C.data() + static_cast<std::size_t>(n) * (k - 1);
    const double* w = v + n;
    double shared = 0.0, vmax = 0.0, wmax = 0.0;
    for (int i = 0; i < n; ++i) {
      shared = std::max(shared, std::fabs(v[i] * w[i]));
      vmax = std::max(vmax, std::fabs(v[i]));
      wmax = std::max(wmax, std::fabs(w[i]));
    }
    EXPECT_LT(shared, 1e-14);
    EXPECT_GT(vmax, 0.5);
    EXPECT_GT(wmax, 0.5);
    const dvec level(v, w + n);
    if (zero_field.empty()) {
      zero_field = level;
      dvec S, H;
      model_matrices(S, H);
      EXPECT_LT(test::max_off_diag(test::sandwich(C, test::unpacked(S, n), n, n), nullptr, n),
                1e-10);
      EXPECT_LT(test::max_off_diag(test::sandwich(C, test::unpacked(H, n), n, n), e.data(), n),
                1e-9);
    }
    for (std::size_t i = 0; i < level.size(); ++i)
      EXPECT_EQ(std::fabs(level[i]) < 1e-12, std::fabs(zero_field[i]) < 1e-12) << i;
  }
}

// "scf_Gmax": guesses that build orbitals store 1.0 unless guess.g is 0;
// orbitals read from a file store 1.0 only for guess.g > 0. SKIP leaves
// existing orbitals as they are.
TEST(InitialGuess, GmaxRules) {
  struct Case {
    int type, g;
    double gmax;
  } cases[] = {{0, -1, 1.0}, {0, 0, 0.0}, {0, 1, 1.0}, {-1, -1, 0.0}, {-1, 0, 0.0}, {-1, 1, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " g " << c.g);
    test::init_runtime(64, 64);
    const int n = test::store_guess_inputs(kH2, "STO-3G", c.type, 1, 1, c.g);
    const dvec C = {0.5, 0.5, 1.0, -1.0}, e = {-0.6, 0.7};
    rec_write(rec::Ca, 0, C.data(), 32);
    rec_write(rec::Cb, 0, C.data(), 32);
    rec_write(rec::ea, 0, e.data(), 16);
    rec_write(rec::eb, 0, e.data(), 16);
    if (c.type == -1) {
      const std::string path = test::make_temp_dir() + "/orbitals";
      out_write_orbitals(path.c_str(), rec::Ca, rec::Cb, rec::ea, rec::eb, n);
      char save[128] = {};
      std::snprintf(save, sizeof save, "%s", path.c_str());
      rec_write(rec::scfsave, 0, save, sizeof save);
    }
    const std::string out = test::capture_stdout([] { scf_initial_guess(); });
    EXPECT_EQ(doubles(rec::scf_Gmax, 1)[0], c.gmax);
    EXPECT_EQ(doubles(rec::Ca, 4), C);
    EXPECT_EQ(doubles(rec::eb, 2), e);
    if (c.type == -1) {
      EXPECT_NE(out.find("\n vectors from '"), std::string::npos);
    }
  }
}

// Orbitals written by the orbital writer come back unchanged, reordered by
// the orderings, also from a read-only file; bad files fail with 1.
TEST(InitialGuess, ReadVectorsRoundTrip) {
  test::init_runtime(16, 16);
  const int n = 3;
  dvec Ca(9), Cb(9), ea = {-1, 0.5, 2}, eb = {-2, 0.25, 3};
  for (int k = 0; k < 9; ++k) {
    Ca[k] = 0.1 * k - 0.3;
    Cb[k] = 1.0 / (k + 2);
  }
  rec_write(rec::test::Ca0, 0, Ca.data(), 72);
  rec_write(rec::test::Cb0, 0, Cb.data(), 72);
  rec_write(rec::test::ea0, 0, ea.data(), 24);
  rec_write(rec::test::eb0, 0, eb.data(), 24);
  const std::string dir = test::make_temp_dir(), path = dir + "/save";
  out_write_orbitals(path.c_str(), rec::test::Ca0, rec::test::Cb0, rec::test::ea0, rec::test::eb0, n);
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  const std::vector<int> oa = {2, 0, 1, 3, 4, 5}, ob = {0, 2, 1, 3, 4, 5};
  rec_write(rec::guess_na, 0, oa.data(), 24);
  rec_write(rec::guess_nb, 0, ob.data(), 24);

  ASSERT_EQ(scf_guess_read_vectors(path.c_str(), rec::Ca, rec::Cb, rec::ea, rec::eb, rec::guess_na, rec::guess_nb, n), 0);
  const dvec ra = doubles(rec::Ca, 9), rb = doubles(rec::Cb, 9), rea = doubles(rec::ea, 3),
             reb = doubles(rec::eb, 3);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(rea[i], ea[oa[i]]);
    EXPECT_EQ(reb[i], eb[ob[i]]);
    for (int r = 0; r < n; ++r) {
      EXPECT_EQ(ra[3 * i + r], Ca[3 * oa[i] + r]);
      EXPECT_EQ(rb[3 * i + r], Cb[3 * ob[i] + r]);
    }
  }
  // Without orderings (one record for both spins): the beta set stays.
  ASSERT_EQ(scf_guess_read_vectors(path.c_str(), rec::test::Cx, rec::test::Cx, rec::test::ex, rec::test::ex, no_record, no_record, n), 0);
  EXPECT_EQ(doubles(rec::test::Cx, 9), Cb);
  EXPECT_EQ(doubles(rec::test::ex, 3), eb);

  // Failures: no path, no file, another size, a short file.
  EXPECT_EQ(scf_guess_read_vectors("", rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, n), 1);
  EXPECT_EQ(scf_guess_read_vectors((dir + "/none").c_str(), rec::Ca, rec::Cb, rec::ea, rec::eb, no_record,
                                   no_record, n),
            1);
  EXPECT_EQ(scf_guess_read_vectors(path.c_str(), rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 2), 1);
  const std::string shorter = dir + "/short";
  {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::FILE* out = std::fopen(shorter.c_str(), "wb");
    std::vector<char> bytes(4 + 8 * (2 * 3 + 2 * 9) - 8);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(in);
    std::fclose(out);
  }
  EXPECT_EQ(scf_guess_read_vectors(shorter.c_str(), rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, n),
            1);
}

// Four-component orbitals from the complex orbital writer's file: energies
// and complex vectors come back reordered; a count other than m fails.
TEST(InitialGuess, ReadVectors4cRoundTrip) {
  test::init_runtime(16, 16);
  const int m = 2;
  const dvec C = {1, 0.5, -2, 0.25, 3, -1, 0.75, 4}, e = {-0.5, 0.5};
  rec_write(rec::C0, 0, C.data(), 64);
  rec_write(rec::test::e0, 0, e.data(), 16);
  const std::string path = test::make_temp_dir() + "/spinors";
  out_write_complex_orbitals(path.c_str(), rec::C0, rec::test::e0, m);
  const std::vector<int> order = {1, 0};
  rec_write(rec::test::o, 0, order.data(), 8);
  rec_alloc(rec::test::ea4, 4 * 8);
  ASSERT_EQ(scf_guess_read_vectors_4c(path.c_str(), rec::test::Ca4, "ea4", rec::test::o, m), 0);
  EXPECT_EQ(doubles(rec::test::Ca4, 8), (dvec{3, -1, 0.75, 4, 1, 0.5, -2, 0.25}));
  EXPECT_EQ(doubles(rec::test::ea4, 2), (dvec{0.5, -0.5}));
  EXPECT_EQ(scf_guess_read_vectors_4c(path.c_str(), rec::test::Ca4, "ea4", nullptr, 3), 1);
  EXPECT_EQ(scf_guess_read_vectors_4c("", rec::test::Ca4, "ea4", nullptr, m), 1);
}

// Atomic orbitals with an input valence block (read < 0): S-orthonormal
// orbitals; the valence columns follow the given k1 x k1 matrix, the other
// columns do not depend on it; the scratch record is gone afterwards.
TEST(InitialGuess, AtomicOrbitalsWithValenceBlock) {
  const int k0 = 1, k1 = 6; // water: oxygen 1s; O 2s 2p, H 1s, H 1s
  dvec first;
  int n = 0;
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (int rotate = 0; rotate < 2; ++rotate) {
    test::init_runtime(64, 64);
    n = test::store_guess_inputs(test::kStageWater, "STO-3G", -2, 5, 5);
    dvec V(k1 * k1, 0.0);
    for (int i = 0; i < k1; ++i) V[i * k1 + i] = 1.0;
    if (rotate) { // columns 0 and 4 of the valence block mixed
      V[0] = c;
      V[4] = s;
      V[4 * k1] = -s;
      V[4 * k1 + 4] = c;
    }
    rec_write(rec::guess_Ca, 0, V.data(), 8 * k1 * k1);
    rec_write(rec::guess_Cb, 0, V.data(), 8 * k1 * k1);
    const std::string out = test::capture_stdout([] { scf_initial_guess(); });
    EXPECT_EQ(rec_exists(rec::Cnf), 0);
    const dvec C = doubles(rec::Ca, static_cast<std::int64_t>(n) * n);
    EXPECT_EQ(doubles(rec::Cb, static_cast<std::int64_t>(n) * n), C);
    const dvec S = doubles(rec::S, static_cast<std::int64_t>(n) * (n + 1) / 2);
    EXPECT_LT(test::max_off_diag(test::sandwich(C, test::unpacked(S, n), n, n), nullptr, n), 1e-10);
    if (!rotate) {
      first = C;
      continue;
    }
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < n; ++r) {
        double want = first[j * n + r];
        if (j == k0) want = c * first[k0 * n + r] + s * first[(k0 + 4) * n + r];
        if (j == k0 + 4) want = -s * first[k0 * n + r] + c * first[(k0 + 4) * n + r];
        EXPECT_NEAR(C[j * n + r], want, 1e-12) << j;
      }
  }
}

// Path ".": the groups `ca` and `cb`; a lone `ca` serves both spins.
TEST(InitialGuess, ReadVectorsFromInputGroups) {
  test::init_runtime(16, 16);
  use_stdin("$ca n=2 e=-1 1 c=1 0 0 1 $end");
  ASSERT_EQ(scf_guess_read_vectors(".", rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 2), 0);
  EXPECT_EQ(doubles(rec::Ca, 4), (dvec{1, 0, 0, 1}));
  EXPECT_EQ(doubles(rec::Cb, 4), (dvec{1, 0, 0, 1}));
  EXPECT_EQ(doubles(rec::eb, 2), (dvec{-1, 1}));

  use_stdin("$ca n=2 e=-1 1 c=1 0 0 1 $end\n$cb n=2 e=-2 2 c=0 1 1 0 $end");
  ASSERT_EQ(scf_guess_read_vectors(".", rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 2), 0);
  EXPECT_EQ(doubles(rec::Ca, 4), (dvec{1, 0, 0, 1}));
  EXPECT_EQ(doubles(rec::Cb, 4), (dvec{0, 1, 1, 0}));
  EXPECT_EQ(doubles(rec::eb, 2), (dvec{-2, 2}));

  for (const char* bad : {"", "$ca n=3 c=1 $end", "$ca n=2 e=1 2 $end",
                          "$ca n=2 c=1 $end\n$cb n=2 e=1 $end", "$ca n=2 c=x $end"}) {
    use_stdin(bad);
    EXPECT_EQ(test::run_in_child([] {
                std::exit(scf_guess_read_vectors(".", rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 2));
              }).status,
              1)
        << bad;
  }
}

std::string packed_text(const dvec& P) {
  std::string s;
  for (double v : P) s += " " + std::to_string(v);
  return s;
}

// F-matrix guess: S-orthonormal eigenvectors of each given Fock matrix; one
// matrix `f` gives equal spin sets, `fa` and `fb` different ones.
TEST(InitialGuess, FmatrixEigenvectors) {
  const int n = 3;
  const dvec S = {1.0, 0.2, 1.0, 0.1, 0.3, 1.0};
  const dvec Fa = {-1.0, 0.1, 0.5, 0.05, 0.2, 1.5}, Fb = {-0.5, 0.0, 0.2, 0.3, 0.1, 1.0};
  struct Case {
    std::string group;
    const dvec* fa;
    const dvec* fb;
  } cases[] = {
      {"$fmatrix n=3 s=" + packed_text(S) + " f=" + packed_text(Fa) + " $end", &Fa, &Fa},
      {"$fmatrix n=3 s=" + packed_text(S) + " fa=" + packed_text(Fa) + " fb=" + packed_text(Fb) +
           " $end",
       &Fa, &Fb},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    use_stdin(c.group);
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    rec_write(rec::guess_na, 0, order.data(), 24);
    rec_write(rec::guess_nb, 0, order.data(), 24);
    const std::string out = test::capture_stdout(
        [] { scf_guess_fmatrix(rec::Ca, rec::Cb, rec::ea, rec::eb, rec::S, rec::guess_na, rec::guess_nb, 3, 1); });
    EXPECT_NE(out.find(" s: "), std::string::npos);
    EXPECT_NE(out.find(" Guess:\n"), std::string::npos);
    EXPECT_EQ(doubles(rec::S, 6), S);
    const dvec Ss = test::unpacked(S, n);
    for (int spin = 0; spin < 2; ++spin) {
      const dvec C = doubles(spin ? rec::Cb : rec::Ca, 9), e = doubles(spin ? rec::eb : rec::ea, 3);
      const dvec& F = spin ? *c.fb : *c.fa;
      EXPECT_LT(test::max_off_diag(test::sandwich(C, Ss, n, n), nullptr, n), 1e-12);
      EXPECT_LT(test::max_off_diag(test::sandwich(C, test::unpacked(F, n), n, n), e.data(), n),
                1e-12);
    }
    if (c.fa == c.fb) {
      EXPECT_EQ(doubles(rec::Ca, 9), doubles(rec::Cb, 9));
    } else {
      EXPECT_NE(doubles(rec::ea, 3), doubles(rec::eb, 3));
    }
  }
}

// Stops of the group `fmatrix`: message and exit status 1.
TEST(InitialGuess, FmatrixStops) {
  struct Case {
    const char* group;
    const char* message;
  } cases[] = {
      {"", "\n $guess type=f starts from the group $fmatrix: the input has no such group; it"
           " holds n=3 (the basis functions), the packed overlap s and the packed Fock matrix"
           " f, or fa and fb (one per spin), of 6 values each; without type=f the guess starts"
           " from model atomic densities\n"},
      {"$fmatrix s=1 $end", "$fmatrix: it gives no n; it holds n=3 (the basis functions)"},
      {"$fmatrix n=2 $end",
       "$fmatrix: its n=2 is not the number of basis functions; it holds n=3 (the basis"
       " functions)"},
      {"$fmatrix n=x $end", "$fmatrix: the group cannot be read; it holds n=3"},
      {"$fmatrix n=3 f=1 $end", "$fmatrix: it gives no overlap s (or only zeros); it holds"},
      {"$fmatrix n=3 s=1 0 1 0 0 1 $end",
       "$fmatrix: it gives no Fock matrix f or fa (or only zeros); it holds"},
      {"$fmatrix n=3 s=1 0 1 0 0 1 fa=1 $end",
       "$fmatrix: it gives fa but no Fock matrix fb (or only zeros); it holds"},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    use_stdin(c.group);
    const auto r = test::run_in_child(
        [] { scf_guess_fmatrix(rec::Ca, rec::Cb, rec::ea, rec::eb, rec::S, rec::guess_na, rec::guess_nb, 3, 0); });
    EXPECT_EQ(r.status, 1) << c.group;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.group << "\n" << r.out;
  }
}

// Valence transform: columns k0 .. k0+k1-1 times the valence matrix, the
// other columns copied.
TEST(InitialGuess, ValenceTransform) {
  test::init_runtime(16, 16);
  const int n = 4, k0 = 1, k1 = 2;
  dvec A(16), V = {0.6, 0.8, -0.8, 0.6};
  for (int k = 0; k < 16; ++k) A[k] = k + 1;
  rec_write(rec::test::A, 0, A.data(), 128);
  rec_write(rec::test::V, 0, V.data(), 32);
  scf_guess_valence_transform(rec::test::R, rec::test::A, rec::test::V, n, k0, k1);
  const dvec R = doubles(rec::test::R, 16);
  for (int col = 0; col < n; ++col)
    for (int r = 0; r < n; ++r) {
      double want = A[4 * col + r];
      if (col >= k0 && col < k0 + k1) {
        want = 0.0;
        for (int i = 0; i < k1; ++i) want += A[4 * (k0 + i) + r] * V[2 * (col - k0) + i];
      }
      EXPECT_DOUBLE_EQ(R[4 * col + r], want);
    }
}

// Valence shells: runs of degenerate energies go in angular-momentum order;
// patterns that are not one run per l stop the run.
TEST(InitialGuess, ValenceShellOrder) {
  struct Case {
    int lv;
    dvec e;
    std::vector<int> order; // empty: the run stops
  } cases[] = {
      {1, {-0.5, -0.5 * (1 + 2e-13), -0.5 * (1 + 4e-13), -1.0}, {3, 0, 1, 2}},
      {1, {-1.0, -0.5, -0.5, -0.5}, {0, 1, 2, 3}},
      {2, {-0.3, -0.3, -0.3, -0.3, -0.3, -0.7, -0.7, -0.7, -0.9}, {8, 5, 6, 7, 0, 1, 2, 3, 4}},
      {1, {-1.0, -0.9, -0.5, -0.5}, {}},      // a run of two
      {1, {-1.0, -0.9, -0.8, -0.7}, {}},      // no p run
  };
  const int nf = 2;
  for (const Case& c : cases) {
    const int count = (c.lv + 1) * (c.lv + 1);
    dvec cin(static_cast<std::size_t>(count * nf)), cout(cin.size()), eout(c.e.size());
    for (int k = 0; k < count * nf; ++k) cin[k] = k;
    if (c.order.empty()) {
      EXPECT_EQ(test::run_in_child([&] {
                  scf_order_valence_shell(cout.data(), eout.data(), cin.data(), c.e.data(), nf,
                                          c.lv);
                }).status,
                1);
      continue;
    }
    scf_order_valence_shell(cout.data(), eout.data(), cin.data(), c.e.data(), nf, c.lv);
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(eout[k], c.e[c.order[k]]);
      EXPECT_EQ(cout[nf * k], cin[nf * c.order[k]]);
      EXPECT_EQ(cout[nf * k + 1], cin[nf * c.order[k] + 1]);
    }
  }
}

struct Loaded {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  ~Loaded() { mem(mol, 0, -1); }
};

// Minimal-basis model Hamiltonian: 2 e_i e_j S_ij / (e_i + e_j) within the
// core class and the valence class, zero across; the atom stored with a
// negative atomic number forms a class of its own with |e| + 10.
TEST(InitialGuess, MinimalModelFockClasses) {
  test::init_runtime(64, 64);
  test::store_guess_inputs({{6, 0, 0, 0}, {1, 0, 0, 2.0}, {1, 0, 2.0, 0}}, "STO-3G", 1, 4, 4);
  test::capture_stdout([] { scf_atomic_calculations(0); });
  Loaded in;
  const basis_rec* b = in.basis;
  const int m = b->nf_active;
  ASSERT_EQ(m, 7);
  std::vector<int> z = {6, 1, -1};
  dvec S(static_cast<std::size_t>(m) * (m + 1) / 2), F(S.size());
  for (std::size_t k = 0; k < S.size(); ++k) S[k] = 0.01 * static_cast<double>(k + 1);
  scf_minimal_model_fock(F.data(), S.data(), b, z.data());
  // Energies and classes as the rules give them.
  dvec e(static_cast<std::size_t>(m));
  std::vector<int> cls(static_cast<std::size_t>(m));
  for (int a = 0; a < 3; ++a) {
    const shell_set_rec* set = b->sets[a];
    for (int j = 0; j < set->nf_active; ++j) {
      const int i = b->atom_active[a] + j;
      e[i] = set->work_v1[j] + j * 1e-7;
      cls[i] = j < set->nf_core ? 1 : 0;
      if (z[a] < 0) {
        e[i] = std::fabs(e[i]) + 10;
        cls[i] = -1;
      }
    }
  }
  EXPECT_EQ(cls[0], 1);
  EXPECT_EQ(cls[1], 0);
  EXPECT_EQ(cls[6], -1);
  for (int i = 0, k = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      const double want = cls[i] == cls[j] ? 2 * e[i] * e[j] * S[k] / (e[i] + e[j]) : 0.0;
      EXPECT_NEAR(F[k], want, 1e-15 * std::fabs(want)) << i << " " << j;
    }
}

// One atom: no diagonalisation; the guess orbitals are the atom's orbitals
// with the shifted energies, then its virtual complement, all orthonormal.
TEST(InitialGuess, MinimalBasisOneAtomKeepsAtomicOrbitals) {
  test::init_runtime(64, 64);
  const int n = test::store_guess_inputs({{6, 0, 0, 0}}, "6-31G", 1, 4, 2);
  const std::string out = test::capture_stdout([] { scf_initial_guess(); });
  Loaded in;
  const shell_set_rec* set = in.basis->sets[0];
  const int m = set->nf_active;
  ASSERT_EQ(n, set->nf);
  ASSERT_EQ(m, 5);
  const dvec C = doubles(rec::Ca, static_cast<std::int64_t>(n) * n), e = doubles(rec::ea, n);
  for (int j = 0; j < m; ++j) {
    EXPECT_NEAR(e[j], set->work_v1[j] + j * 1e-7, 1e-12);
    for (int r = 0; r < n; ++r) EXPECT_NEAR(C[j * n + r], set->work[j * n + r], 1e-10);
  }
  for (int j = m + 1; j < n; ++j) EXPECT_LE(e[j - 1], e[j]);
  dvec S(static_cast<std::size_t>(n) * (n + 1) / 2);
  int1e_overlap(S.data(), in.basis, 1e-12);
  EXPECT_LT(test::max_off_diag(test::sandwich(C, test::unpacked(S, n), n, n), nullptr, n), 1e-10);
  EXPECT_EQ(doubles(rec::Cb, static_cast<std::int64_t>(n) * n), C);
}

// HOMO-LUMO mixing rotates alpha (Na-1, Na) by -0.25 rad and beta
// (Nb-1, Nb) by +0.25 rad; with every orbital occupied nothing is mixed.
TEST(InitialGuess, MinimalBasisMixing) {
  struct Case {
    std::vector<StageAtom> atoms;
    int na, nb;
  } cases[] = {{test::kStageWater, 5, 5}, {test::kStageWater, 5, 4}, {kH2, 2, 1}};
  const double c = 0.9689124217106447, s = 0.24740395925452294;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.na << " " << k.nb);
    dvec base;
    int n = 0;
    for (int mix = 0; mix < 2; ++mix) {
      test::init_runtime(64, 64);
      n = test::store_guess_inputs(k.atoms, "STO-3G", 1, k.na, k.nb, -1, mix);
      test::capture_stdout([] { scf_initial_guess(); });
      if (mix == 0) {
        base = doubles(rec::Ca, static_cast<std::int64_t>(n) * n);
        EXPECT_EQ(doubles(rec::Cb, static_cast<std::int64_t>(n) * n), base);
        dvec S(static_cast<std::size_t>(n) * (n + 1) / 2);
        Loaded in;
        int1e_overlap(S.data(), in.basis, 1e-12);
        EXPECT_LT(test::max_off_diag(test::sandwich(base, test::unpacked(S, n), n, n), nullptr, n),
                  1e-10);
        continue;
      }
      for (int spin = 0; spin < 2; ++spin) {
        const dvec C = doubles(spin ? rec::Cb : rec::Ca, static_cast<std::int64_t>(n) * n);
        const int p = spin ? k.nb : k.na;
        const double sine = spin ? s : -s;
        for (int j = 0; j < n; ++j)
          for (int r = 0; r < n; ++r) {
            double want = base[j * n + r];
            if (p < n && j == p - 1) want = c * base[j * n + r] + sine * base[(j + 1) * n + r];
            if (p < n && j == p) want = c * base[j * n + r] - sine * base[(j - 1) * n + r];
            EXPECT_NEAR(C[j * n + r], want, 1e-14) << spin << " " << j;
          }
      }
    }
  }
}

} // namespace
}  // namespace initial_guess_test
} // namespace talvero
