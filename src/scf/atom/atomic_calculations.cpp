// Atomic calculations: free spherical atoms in their own basis functions.
#include "scf/atom/atomic_calculations.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atom_density_fit.hpp"
#include "scf/atom/atom_orbitals.hpp"
#include "scf/atom/atom_scf.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kMaxBlocks = 2 * BAS_MAX_L + 1;

int read_int(const char* name) {
  int v = 0;
  rec_read(name, 0, &v, sizeof v);
  return v;
}

// Shells of l in block b: per l for the non-relativistic and scalar
// Hamiltonians, per relativistic block (l = (b + 1) / 2) for the Dirac one.
int block_l(int b, bool dirac) { return dirac ? (b + 1) / 2 : b; }

} // namespace

int scf_atom_shell_electrons(double* alpha, double* beta, int electrons, int l, int n) {
  const int g = 2 * l + 1;
  if (electrons < 0 || static_cast<i64>(electrons) > 2LL * g * n) return -1;
  for (int s = 0; s < n; ++s) alpha[s] = beta[s] = 0.0;
  int r = electrons;
  for (int s = 0; s < n && r > 0; ++s) {
    if (r <= g) {
      alpha[s] = r;
      break;
    }
    alpha[s] = g;
    if (r - g <= g) {
      beta[s] = r - g;
      break;
    }
    beta[s] = g;
    r -= 2 * g;
  }
  return 0;
}

void scf_atom_adapt_functional(functional_rec* f) {
  f->x_scale = 1.0;
  if (f->x_code == XC_X_NONE || f->xc_type == 2 || f->poly_flag != 0) {
    f->x_code = XC_X_B88;
    f->c_code = XC_C_NONE;
    f->xc_type = 1;
    f->p[0] = f->p[1] = 0.0;
  }
}

void scf_atom_solve(shell_set_rec* S, const shell_set_rec* F, const ecp_atom_rec* E,
                    const atom_config_rec* A, double* d, int z, double c, double zeta,
                    functional_rec* functional, int fitxc, int four) {
  if (z < 1) return;
  const int lmax = S->lmax;
  for (int l = 0; l <= std::min(lmax, 9); ++l) {
    S->l_active[l] = A->active[l];
    S->l_core[l] = A->core[l];
    S->l_electrons[l] = A->occupation[l];
  }
  // Every electron of the configuration needs a place in the atom's shells.
  for (int l = 0; l < 10; ++l) {
    const int n = l <= lmax ? S->l_count[l] : 0;
    const int m = A->occupation[l];
    if (m < 0 || static_cast<i64>(m) > 2LL * (2 * l + 1) * n) {
      std::printf("\n atom Z=%d: %d electrons of l=%d do not fit into its %d shells of l\n", z, m,
                  l, n);
      run_abort();
    }
  }
  if (lmax < 0) return;

  const bool dirac = four >= 2;
  const int nblock = dirac ? 2 * lmax + 1 : lmax + 1;
  // Work blocks: per block an n x n coefficient matrix and n energies; per l
  // n occupations and n alpha and n beta electron counts.
  i64 words = 0;
  for (int b = 0; b < nblock; ++b) {
    const i64 n = S->l_count[block_l(b, dirac)];
    words += n * n + n;
  }
  for (int l = 0; l <= lmax; ++l) words += 3 * static_cast<i64>(S->l_count[l]);
  const int nfit_s = F && F->lmax >= 0 ? F->l_count[0] : 0;
  int* kept = static_cast<int*>(mem(nullptr, 8 * static_cast<i64>(lmax + 1), 1));
  int* kept_core = kept + (lmax + 1);
  double* work = mem_take_doubles(std::max<i64>(words + nfit_s, 1));

  double* coef[kMaxBlocks];
  double* energy[kMaxBlocks];
  double* occ[BAS_MAX_L + 1];
  double* alpha[BAS_MAX_L + 1];
  double* beta[BAS_MAX_L + 1];
  double* at = work;
  for (int b = 0; b < nblock; ++b) {
    const i64 n = S->l_count[block_l(b, dirac)];
    coef[b] = at;
    at += n * n;
    energy[b] = at;
    at += n;
  }
  for (int l = 0; l <= lmax; ++l) {
    const i64 n = S->l_count[l];
    occ[l] = at;
    alpha[l] = at + n;
    beta[l] = at + 2 * n;
    at += 3 * n;
  }
  double* fit = at; // one coefficient per s-type fit shell
  vec_fill(work, words + nfit_s, 0.0);

  // Electron counts per radial shell (checked above) and occupations per
  // spatial component.
  for (int l = 0; l <= lmax; ++l) {
    const int n = S->l_count[l];
    scf_atom_shell_electrons(alpha[l], beta[l], A->occupation[l], l, n);
    for (int s = 0; s < n; ++s) occ[l][s] = (alpha[l][s] + beta[l][s]) / (2 * l + 1);
  }

  scf_atom_adapt_functional(functional);

  if (!dirac) {
    scf_atom_core_solve(coef, energy, S, E, z, four, zeta, c);
    if (F) scf_atom_density_fit(coef, occ, fit, S, F, four);
    if (A->diagonalize == 0)
      scf_atom_iterate(z, four, E, functional, S, F, zeta, c, alpha, beta, coef, energy,
                       F ? fit : nullptr, fitxc);
  } else {
    scf_atom_core_solve_dirac(coef, energy, S, z, zeta, c);
    if (F) scf_atom_density_fit_dirac(coef, occ, fit, S, F);
  }

  // Highest kept angular momentum and the kept active and core shells; core
  // shells never outnumber the active ones.
  int top = A->active[1] == 0 ? 0 : A->active[2] == 0 ? 1 : A->active[3] == 0 ? 2 : 3;
  top = std::min(top, lmax);
  for (int l = 0; l <= lmax; ++l) {
    if (l <= top) {
      kept[l] = std::clamp(A->active[l], 0, S->l_count[l]);
      kept_core[l] = std::min(std::max(A->core[l], 0), kept[l]);
    } else {
      kept[l] = kept_core[l] = 0;
    }
  }
  if (!dirac)
    scf_atom_store_orbitals(S, coef, energy, occ, kept, kept_core);
  else
    scf_atom_store_orbitals_dirac(S, coef, energy, occ, kept, kept_core);
  S->l_star = A->lmax_valence;

  if (F && d) {
    int k = 0;
    for (int s = 0; s < F->ns; ++s)
      if (F->shell_l[s] == 0) d[F->shell_first[s]] = fit[k++];
  }
  mem(kept, 0, -1);
}

void scf_atomic_calculations(int print) {
  timer_op("atomic calculations", '0');
  timer_op("atomic calculations", '-');
  // The master's atoms while the others wait: a stop (a basis that is
  // linearly dependent on an atom) ends every process.
  run_master_only([&] {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    const int n = mol->natom;
    const int four = read_int(rec::four);
    const int necp = read_int(rec::Necp);
    const int fit = read_int(rec::fit);
    const int fitxc = read_int(rec::fitxc);
    functional_rec functional{};
    rec_read_as(rec::functional, &functional, 1);
    std::vector<ecp_atom_rec> ecp;
    if (necp != 0) {
      ecp.resize(static_cast<std::size_t>(n));
      rec_read_as(rec::ECP, ecp.data(), static_cast<i64>(n));
    }
    std::vector<atom_config_rec> atoms(static_cast<std::size_t>(n));
    rec_read_as(rec::Atoms, atoms.data(), static_cast<i64>(n));
    basis_rec* basis2 = nullptr;
    std::vector<double> density;
    if (fit != 0) {
      basis2 = bas_load(0, rec::Basis2, mol);
      density.assign(static_cast<std::size_t>(std::max(basis2->nf, 1)), 0.0);
    }

    // A cation with fewer electrons than one of its atoms (a bare or
    // nearly bare ion) starts from that atom's ion with the molecule's
    // electrons: the neutral atom's shells need not be in the basis.
    const int charge = mol->frag_charge[0];
    int electrons = -charge;
    for (int i = 0; i < n; ++i)
      if (mol->z[i] > 0) electrons += mol->z[i] - 2 * atoms[static_cast<std::size_t>(i)].n_ecp_orbitals;
    for (int i = 0; i < n; ++i) {
      atom_config_rec& a = atoms[static_cast<std::size_t>(i)];
      int held = 0;
      for (int l = 0; l < 10; ++l) held += a.occupation[l];
      if (charge > 0 && mol->z[i] > 0 && electrons < held) {
        int occupation[10];
        scf_atom_ion_occupation(occupation, a.occupation, std::max(electrons, 0));
        std::copy(occupation, occupation + 10, a.occupation);
      }
    }

    basis->nf_active = basis->nf_core = basis->lstar_sum = 0;
    basis->atom_active[0] = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t iu = static_cast<std::size_t>(i);
      shell_set_rec* S = basis->sets[i];
      functional_rec copy = functional;
      scf_atom_solve(S, basis2 ? basis2->sets[i] : nullptr, necp != 0 ? &ecp[iu] : nullptr,
                     &atoms[iu], basis2 ? density.data() + basis2->atom_first[i] : nullptr,
                     std::abs(mol->z[i]), basis->c137, mol->nuc_exponent[i], &copy, fitxc, four);
      if (mol->z[i] < 0) {
        S->nf_active = S->nf_core = 0;
        S->l_star = -1;
      } else {
        basis->nf_active += S->nf_active;
        basis->nf_core += S->nf_core;
        basis->lstar_sum += (S->l_star + 1) * (S->l_star + 1);
      }
      basis->atom_active[i + 1] = basis->atom_active[i] + S->nf_active;
    }
    bas_store(rec::Basis, basis);

    if (fit != 0) {
      const i64 bytes = 8LL * basis2->nf;
      rec_write(rec::atomic_d, 0, density.data(), bytes);
      vec_scale(density.data(), basis2->nf, 0.5);
      rec_write(rec::da, 0, density.data(), bytes);
      rec_write(rec::db, 0, density.data(), bytes);
    }

    if (print) {
      std::printf(" atomic solutions:\n");
      for (int i = 0; i < n; ++i) {
        const shell_set_rec* S = basis->sets[i];
        const int m = four > 1 ? 2 * S->nf : S->nf;
        std::printf(" %4d %2s\n", i + 1, mol_element_symbol(std::abs(mol->z[i])));
        out_print_columns(S->work, S->work_v1, m, m);
      }
    }
    mem(mol, 0, -1); // Basis2, Basis and Molecule, newest first
  });
  timer_op("atomic calculations", '+');
  timer_op("atomic calculations", 'r');
}

} // namespace talvero
