// Two-spinor potential and fitted Coulomb drivers on any number of processes
// (three atoms on four processes leave one without a row): the potential
// equals the master's own assembly from the pair kernels; the projection and
// the Coulomb matrix agree (c . d = Re tr(D J)); both gradients equal central
// differences of the distributed energies; the other processes' outputs
// stay untouched.
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "integrals/pairs/potential_spinor.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace fit_coulomb_spinor_mpi_test {
namespace {

using test::ShellSpec;

// Builds a shell set with four coefficient sets per shell. Sets 1 to 3 are varied copies of set 0
// whose mix changes with the primitive: for c = 0.5 at p = 0 and 0.6 at p = 1, set 1 holds 0.4 and
// 0.58. In a contracted shell no set is then a multiple of another, so a driver that mixed two of
// them up would not pass unnoticed.
shell_set_rec* spinor_set(const std::vector<ShellSpec>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      const double c = shells[k].prims[p].second;
      in[k].exponent[p] = shells[k].prims[p].first;
      in[k].coef[0][p] = c;
      in[k].coef[1][p] = 0.8 * c + 0.1 * p;
      in[k].coef[2][p] = 1.1 * c - 0.05 * p;
      in[k].coef[3][p] = 0.7 * c + 0.1 * p;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Built the same on every process.
struct System {
  // expect_gradient moves these coordinates in place. mol keeps pointers to the arrays of this
  // object, so a System is passed by reference and must outlive every driver call. With natom = 1
  // only the first three coordinates and the first charge count.
  double coords[9] = {0.0, 0.1, -0.2, 1.4, 0.3, 0.5, -0.9, 1.2, 0.8};
  double charge[3] = {6.0, 1.0, 3.0};
  double exponent[3] = {0.0, 0.0, 4.0};
  molecule_rec mol{};
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  void* mark = nullptr;
  explicit System(int natom) {
    // Taken before the shell sets and bases are built and handed back in the destructor, so each
    // pass of a test's natom loop returns what it took from the memory stack.
    mark = mem(nullptr, 8, 1);
    const shell_set_rec* o[2] = {
        spinor_set(
            {{0, {{4.0, 0.5}, {0.9, 0.6}}}, {1, {{1.5, 0.7}, {0.4, 0.5}}}, {2, {{0.8, 1.0}}}}),
        spinor_set({{0, {{2.0, 0.6}, {0.5, 0.5}}}, {1, {{0.7, 1.0}}}})};
    const shell_set_rec* f[2] = {
        test::make_shell_set({{0, {{3.0, 1.0}}}, {0, {{0.6, 1.0}}}, {1, {{1.0, 1.0}}}}),
        test::make_shell_set({{0, {{1.5, 1.0}}}, {1, {{0.8, 1.0}}}})};
    // Atoms 1 and 2 share the second shell set; a single atom gets the first, with its s, p and d
    // shells.
    const int index[3] = {0, 1, 1};
    orbital = bas_build(natom, index, o, coords);
    orbital->c137 = 10.0;
    fit = bas_build(natom, index, f, coords);
    mol.natom = natom;
    mol.coords = coords;
    mol.charge = charge;
    mol.nuc_exponent = exponent;
  }
  ~System() { mem(mark, 0, -1); }
  int n2() const { return 2 * orbital->nf; }
  // Doubles in one packed complex triangle: n2 (n2 + 1) / 2 elements of two doubles each, so n2 =
  // 4 gives 10 elements and 20 doubles.
  std::size_t P() const { return static_cast<std::size_t>(n2()) * (n2() + 1); }
};

std::vector<double> hermitian(int n2, unsigned seed) {
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(n2) * (n2 + 1), seed);
  // A Hermitian matrix has a real diagonal. Diagonal element p is packed element p (p + 1) / 2 +
  // p, with its imaginary part in the second double: p = 2 is element 5, and double 11 is cleared.
  for (int p = 0; p < n2; ++p) D[2 * (p * (p + 1) / 2 + p) + 1] = 0.0;
  return D;
}

// Master: central differences of energy() over the 3 natom coordinates.
void expect_gradient(System& s, const std::vector<double>& g, double offset,
                     const std::function<double()>& energy) {
  const double h = 1e-4;
  for (int x = 0; x < 3 * s.mol.natom; ++x) {
    const double x0 = s.coords[x];
    s.coords[x] = x0 + h;
    // Every process moves the same coordinate and calls energy(), because the drivers share their
    // work among the processes; only the comparison below is limited to the master.
    const double ep = energy();
    s.coords[x] = x0 - h;
    const double em = energy();
    s.coords[x] = x0;
    if (run_state.master) {
      // offset is what g held before the driver added to it, so the difference is the gradient
      // alone.
      EXPECT_NEAR(g[x] - offset, (ep - em) / (2.0 * h), 2e-7 * (1.0 + std::fabs(g[x]))) << x;
    }
  }
}

TEST(SpinorFitMpi, PotentialMatchesTheMasterAssembly) {
  for (int natom : {3, 1}) {
    System s(natom);
    const bool master = run_state.master != 0;
    // The nonzero start shows two things: the master's result is added to what V held, and the
    // other processes leave their V alone.
    std::vector<double> V(s.P(), 0.25);
    int1e_spinor_potential(V.data(), s.orbital, &s.mol, 1e-15);
    if (!master) {
      for (double v : V) EXPECT_EQ(v, 0.25);
    } else {
      std::vector<double> ref(s.P(), 0.25);
      const int* first = s.orbital->atom_first;
      const int A = s.orbital->nf_max;
      // Room for two complex spinor blocks of at most 2A x 2A elements: 2 * 4 A * A elements, or
      // 16 A * A doubles.
      std::vector<double> block(16 * static_cast<std::size_t>(A) * A);
      for (int i = 0; i < natom; ++i)
        for (int j = 0; j <= i; ++j) {
          prim_pair_rec* pairs = nullptr;
          int npairs = 0;
          gint_pairs_by_exponent(&pairs, &npairs, s.coords + 3 * j, s.coords + 3 * i,
                                 s.orbital->sets[j], s.orbital->sets[i], 1e-15, 2, 1, 0, j - i);
          ASSERT_GT(npairs, 0);
          // The pair records gather the contributions of all nuclei first, so the step to spinor
          // functions below is needed once per atom pair, not once per nucleus.
          for (int a = 0; a < natom; ++a)
            int1e_potential_kernel(pairs, s.coords + 3 * a, s.exponent + a, s.charge + a, npairs,
                                   1, 0);
          gint_prim_2c_spinor(pairs, npairs, s.coords + 3 * j, s.coords + 3 * i,
                              s.orbital->sets[j], s.orbital->sets[i], block.data(), 1);
          mem(pairs, 0, -1);
          const int rj = 2 * (first[j + 1] - first[j]), ci = 2 * (first[i + 1] - first[i]);
          // The spinor step leaves two rj x ci complex blocks one after the other, the second
          // starting 2 rj ci doubles in. It is added to the first with factor 0.25, leaving one
          // block to store.
          vec_caxpy(block.data(), block.data() + 2 * rj * ci, rj * ci, 0.25, 0.0);
          std::vector<double> present(2 * static_cast<std::size_t>(rj) * ci);
          // Last argument 1 reads the block out of the packed matrix and 0 writes it back.
          // Reading, adding and then writing keeps the 0.25 that ref started from, as the driver
          // must.
          mat_cblock_copy(ref.data(), present.data(), s.n2(), s.n2(), 0, 2 * first[j],
                          2 * first[i], rj, ci, 1);
          vec_caxpy(present.data(), block.data(), rj * ci, 1.0, 0.0);
          mat_cblock_copy(ref.data(), present.data(), s.n2(), s.n2(), 0, 2 * first[j],
                          2 * first[i], rj, ci, 0);
        }
      for (std::size_t x = 0; x < V.size(); ++x) ASSERT_NEAR(V[x], ref[x], 1e-13) << x;
    }
    const std::vector<double> D = hermitian(s.n2(), 7);
    std::vector<double> g(3 * natom, 0.5);
    int1e_spinor_potential_grad(g.data(), D.data(), s.orbital, &s.mol, 1e-15);
    if (!master) {
      for (double x : g) EXPECT_EQ(x, 0.5);
    }
    // D stays fixed while the potential is rebuilt from zero at each moved geometry, so the
    // difference is that of Re tr(D V). The 0.0 of the other processes is never compared.
    expect_gradient(s, g, 0.5, [&] {
      std::vector<double> W(s.P(), 0.0);
      int1e_spinor_potential(W.data(), s.orbital, &s.mol, 1e-15);
      return master ? mat_cpacked_trace_product(D.data(), W.data(), s.n2()) : 0.0;
    });
  }
}

TEST(SpinorFitMpi, ProjectionMatrixAndGradientAgree) {
  for (int natom : {3, 1}) {
    System s(natom);
    const bool master = run_state.master != 0;
    const int nfit = s.fit->nf;
    const std::vector<double> D = hermitian(s.n2(), 11);
    const std::vector<double> c = test::random_vec(nfit, 12);
    // The projection overwrites d, so the master may start from -7 as well; the matrix driver adds
    // to J, so there the master needs zeros.
    std::vector<double> d(nfit, -7.0), J(s.P(), master ? 0.0 : -7.0);
    int2e_coulomb_fit_rhs_spinor(s.orbital, s.fit, D.data(), d.data(), 1, 1e-14);
    int2e_coulomb_fit_jmat_spinor(s.orbital, s.fit, J.data(), c.data(), 1, 1e-14);
    if (!master) {
      for (double x : d) EXPECT_EQ(x, -7.0);
      for (double x : J) EXPECT_EQ(x, -7.0);
    } else {
      double cd = 0.0;
      for (int p = 0; p < nfit; ++p) cd += c[p] * d[p];
      // Without this check two drivers that both returned zeros would pass the comparison that
      // follows.
      EXPECT_GT(std::fabs(cd), 1e-3);
      EXPECT_NEAR(mat_cpacked_trace_product(D.data(), J.data(), s.n2()), cd,
                  1e-11 * (1.0 + std::fabs(cd)));
    }
    std::vector<double> g(3 * natom, 0.5);
    int2e_coulomb_fit_grad_spinor(g.data(), D.data(), c.data(), s.orbital, s.fit, 1, 1e-14);
    if (!master) {
      for (double x : g) EXPECT_EQ(x, 0.5);
    }
    // c and D are held fixed, as in the gradient driver. Off the master e keeps its zeros, and the
    // sum goes unused.
    expect_gradient(s, g, 0.5, [&] {
      std::vector<double> e(nfit, 0.0);
      int2e_coulomb_fit_rhs_spinor(s.orbital, s.fit, D.data(), e.data(), 1, 1e-14);
      double sum = 0.0;
      for (int p = 0; p < nfit; ++p) sum += c[p] * e[p];
      return sum;
    });
  }
}

} // namespace
}  // namespace fit_coulomb_spinor_mpi_test
} // namespace talvero
