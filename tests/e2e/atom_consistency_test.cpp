// The spherical-atom SCF against the Kohn-Sham program for closed-shell
// atoms. Both fit the density to the atom's fit functions (only the s-type
// ones carry a spherical density), take the Coulomb energy as 1/2 d.b of the
// fit and the exchange-correlation energy of the fitted density, so for the
// same functional, orbital basis and fit basis they minimise the same energy.
// Two differences are accounted for:
// - the radial grid of the atomic SCF is short (30 to 60 points for these
//   atoms; up to 5e-5 hartree of XC error for helium with B88): the atomic
//   energy is corrected by the XC energy of its final fitted density on a
//   fine radial grid minus that on its own grid (the energy is stationary,
//   so the correction is exact to second order);
// - the program solves the fit equations by default with a shifted metric
//   and one correction step, which moves argon by 1.8e-4 hartree; the atomic
//   SCF solves them exactly, so the program runs with the plain LDL^T solve
//   (invert=0).
// What remains is the molecular grid error (5e-8 for helium with B88 on the
// grid used here) and the convergence of the two SCF loops.
#include "dft/functionals/xc_evaluator.hpp"
#include "input/basis_input.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atom_scf.hpp"
#include "scf/atom/atomic_calculations.hpp"
#include "test_support.hpp"

#include "../scf/atom/atom_test_support.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace atom_consistency_test {
namespace atom_consistency_e2e {

// Orbital set, then '&' and the fit set. cc-pVDZ-JKFIT has no helium or
// beryllium entry (without a fit set the program would run those atoms with
// no Coulomb and XC terms at all); they take def2-universal-JKFIT.
struct Element {
  int z;
  const char* set;
};
const Element kElements[] = {
    {2, "cc-pVDZ&def2-universal-JKFIT"},
    {4, "cc-pVDZ&def2-universal-JKFIT"},
    {10, "cc-pVDZ&cc-pVDZ-JKFIT"},
    {18, "cc-pVDZ&cc-pVDZ-JKFIT"},
};

constexpr double kLight = 137.035999173;

// XC energy of the spherical fitted density sum_k d_k phi_k(r) (both spins
// half of it) over radial points r with weights w (4 pi r^2 dr included).
double fitted_xc_energy(const shell_set_rec* F, const std::vector<double>& d,
                        const functional_rec& f, const std::vector<double>& r,
                        const std::vector<double>& w) {
  const std::size_t h = d.size();
  std::vector<double> v(h), dv(h);
  double sum = 0.0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    scf_atom_fit_radial_values(F, v.data(), dv.data(), r[k]);
    double in[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < h; ++i) {
      in[0] += 0.5 * d[i] * v[i];
      in[1] += 0.5 * d[i] * dv[i];
    }
    double ex = 0.0, ec = 0.0, d1a[4], d1b[4];
    xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, in, in, &f, 1);
    sum += w[k] * (ex + ec);
  }
  return sum;
}

// Energy of the spherical atom on the fitted path (fitxc = 1), corrected to
// a fine radial grid: the atom's shells and fit shells read from the library
// as the program reads them, its default configuration, the model-
// Hamiltonian start and the SCF iteration.
double atomic_energy(const Element& e, const char* functional) {
  test::init_runtime(64, 64);
  auto* a = static_cast<atom_input_rec*>(mem(nullptr, sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(a), 0, sizeof *a);
  a->z = e.z;
  a->frag_mult = 1;
  for (int k = 0; k < MOL_LIST_WIDTH; ++k) a->bond_list[k] = -1;
  std::snprintf(a->basis_name, sizeof a->basis_name, "%s", e.set);
  molecule_rec* built = mol_build_from_atoms(a, 1, 1);
  built->charge[0] = e.z;
  mol_store(rec::Molecule, built);
  mem(built, 0, -1);
  const std::string file = test::source_dir() + "/data/basis/cc-pVDZ";
  test::capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, kLight, nullptr,
                   0, 0, 0, -1);
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr, 0,
                   1, 1, -1);
  });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const shell_set_rec* S = bas_load(0, rec::Basis, mol)->sets[0];
  const shell_set_rec* F = bas_load(0, rec::Basis2, mol)->sets[0];
  EXPECT_GT(F->l_count[0], 0) << e.z;

  std::vector<int> active(10 * static_cast<std::size_t>(e.z + 1)), core(active.size()),
      occupation(active.size());
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), e.z);
  test::Blocks b(test::shells_per_l(S)); // m: orbitals, v1: energies, v2/v3: alpha/beta
  std::vector<const double*> alpha, beta;
  for (int l = 0; l <= S->lmax; ++l) {
    EXPECT_EQ(scf_atom_shell_electrons(b.v2[l], b.v3[l], occupation[10 * e.z + l], l, b.n[l]), 0);
    alpha.push_back(b.v2[l]);
    beta.push_back(b.v3[l]);
  }
  functional_rec f = test::functional_by_name(functional);
  scf_atom_adapt_functional(&f);
  std::vector<double> d(static_cast<std::size_t>(F->l_count[0]));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, e.z, 0, 0.0, kLight);
  const double E = scf_atom_iterate(e.z, 0, nullptr, &f, S, F, 0.0, kLight, alpha.data(),
                                    beta.data(), b.m.data(), b.v1.data(), d.data(), 1);

  // The SCF's own radial grid, and a fine logarithmic one: r = e^t,
  // trapezoid in t from r = 1e-7 to 40 bohr.
  const int K = scf_atom_grid_size(e.z);
  std::vector<double> r(static_cast<std::size_t>(K)), w(r.size());
  scf_atom_radial_grid(r.data(), w.data(), K);
  const int N = 4000;
  const double t0 = std::log(1e-7), dt = (std::log(40.0) - t0) / (N - 1);
  std::vector<double> rf(N), wf(N);
  for (int i = 0; i < N; ++i) {
    rf[i] = std::exp(t0 + i * dt);
    wf[i] = 4.0 * std::numbers::pi * rf[i] * rf[i] * rf[i] * dt * (i == 0 || i == N - 1 ? 0.5 : 1.0);
  }
  const double correction = fitted_xc_energy(F, d, f, rf, wf) - fitted_xc_energy(F, d, f, r, w);
  mem(mol, 0, -1);
  return E + correction;
}

// Kohn-Sham energy of the single atom from the program: fine grid, plain
// LDL^T solve of the fit equations.
double molecular_energy(const Element& e, const char* functional) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=dft basis=cc-pVDZ $end\n"
    << "$dft functional=" << functional << " $end\n"
    << "$grid accuracy=1e-11 nadd=25 $end\n"
    << "$scf convergence=1e-8 $end\n"
    << "$integral invert=0 $end\n"
    << "$molecule units=b\n cartesian\n set = " << e.set << "\n " << e.z << " 0.0 0.0 0.0\n$end\n";
  const test::ChildResult r =
      test::run_command("basis=" + test::source_dir() + "/data/basis " + test::talvero_exe() +
                        " " + test::write_temp_file(s.str()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("no data for"), std::string::npos) << r.out;
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("\neng> E=(\\S+)\n"))) return std::nan("");
  return std::strtod(m[1].str().c_str(), nullptr);
}

void compare_atoms(const char* functional) {
  for (const Element& e : kElements) {
    SCOPED_TRACE("Z = " + std::to_string(e.z) + ", " + functional);
    const double atom = atomic_energy(e, functional);
    const double molecule = molecular_energy(e, functional);
    EXPECT_NEAR(atom, molecule, 2e-7);
  }
}

TEST(AtomConsistency, PbeClosedShellAtomsMatchTheKohnShamProgram) { compare_atoms("PBE"); }

// B88 exchange alone: the functional the atomic SCF substitutes for
// Hartree-Fock.
TEST(AtomConsistency, B88ClosedShellAtomsMatchTheKohnShamProgram) { compare_atoms("B"); }

} // namespace
}  // namespace atom_consistency_test
} // namespace talvero
