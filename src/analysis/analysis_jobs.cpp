// The tasks of the molecular basis-function analysis: FMTEST runs here
// (MOLBF: mbf_training/molbf_task.cpp, MOLDF: mbf_moldf/moldf_task.cpp).
#include "analysis/analysis_jobs.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_fock/mbfx_entry.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

// Largest atomic number of the built-in valence tables.
constexpr int fmtest_zmax = 102;

// Every process: a message on the master, then the common stop.
[[noreturn]] void fmtest_stop(const char* line) {
  if (run_state.master) std::printf("%s", line);
  run_stop_all();
}

// The minimal basis of the molecule and its electron counts.
struct fmtest_layout {
  std::vector<int> offs;  // nr + 1 atom offsets
  int na = 0, nb = 0;
};

// One block of (L(Z)+1)^2 functions per atom; Nb = (V - Q - M + 1)/2
// (truncated), Na = Nb + M - 1. The tables are built in and the molecule is
// on every process, so every process lays out the same basis.
fmtest_layout fmtest_minimal_basis(const molecule_rec& mol, const mbf_fmtest_services& qm) {
  int lmax[fmtest_zmax + 1], valence[fmtest_zmax + 1];
  qm.valence_lmax(lmax, fmtest_zmax);
  qm.valence_electrons(valence, fmtest_zmax);
  fmtest_layout b;
  b.offs.assign(mol.natom + 1, 0);
  int nval = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.z[a];
    if (z < 0 || z > fmtest_zmax) {
      char line[120];
      std::snprintf(line, sizeof line,
                    "\n FMTEST: atom %d has atomic number %d: the minimal basis covers 0 - %d\n",
                    a + 1, z, fmtest_zmax);
      fmtest_stop(line);
    }
    const int l = lmax[z];
    b.offs[a + 1] = b.offs[a] + (l + 1) * (l + 1);
    nval += valence[z];
  }
  const int charge = mol.frag_charge[0], mult = mol.frag_mult[0];
  b.nb = (nval - charge - mult + 1) / 2;
  b.na = b.nb + mult - 1;
  return b;
}

// A type code of the suite, or one of the small analyses (1 and 2 print the
// header line only).
bool fmtest_print_selects(int print) {
  if (print > 99) return mbfx_route_of(print).routine != nullptr;
  return print >= 1 && print <= 6;
}

// Threshold on the block sum of squares of the pair analysis (print 5).
constexpr double fmtest_pair_threshold = 0.0625;

// Lowest eigenvectors V (vector k at k*n), energies e and the density D of
// the first no of them, packed; collective, data on the master.
void fmtest_density(const double* F, double* V, double* e, double* D, int n, int no) {
  double* A = mem_take_doubles_master(static_cast<std::int64_t>(n) * (n + 1) / 2);
  if (run_state.master) std::memcpy(A, F, sizeof(double) * n * (n + 1) / 2);
  eig_sym_mpi(A, V, e, n);
  mem_give_master(A);
  if (no > 0)
    mat_mult(V, V, D, n, no, n, 1.0, 0.0, 1, -1, 0);
  else if (run_state.master)
    std::memset(D, 0, sizeof(double) * n * (n + 1) / 2);
}

// Block populations and polarisability of one spin into d and dd; a pair of
// degenerate occupied and virtual levels stops the run.
void fmtest_add_polarizability(double* d, double* dd, const double* V, const double* e,
                               const int* offs, int no, int nr) {
  const int skipped = mbfx_block_polarizability(d, dd, V, e, offs, no, nr);
  if (skipped == 0) return;
  std::printf("\n FMTEST: %d occupied and virtual levels of equal energy: the block"
              " polarisability is not finite\n",
              skipped);
  run_abort();
}

constexpr InpKeySpec kMbfKeys[] = {
    inp_int("n").in(inp_span(0, 65535)).def("the minimal basis").means(
        "the order of the matrices (that of the minimal basis)"),
    inp_real("fa").sized("n(n+1)/2").in(inp_span(-1e6, 1e6)).def("-").unit("hartree").means(
        "the packed alpha Fock matrix (`mbf>` of an earlier run)"),
    inp_real("fb").sized("n(n+1)/2").in(inp_span(-1e6, 1e6)).def("the alpha one").unit("hartree").means(
        "the packed beta Fock matrix"),
    inp_int("kw").def("-").means("the fractional-occupation settings written beside them (not used)"),
    inp_real("ew").def("-").means("the same (not used)"),
};

} // namespace

const InpGroupTable inp_table_mbf =
    inp_group_table("mbf", "mbf", "FMTEST: the minimal-basis Fock matrices", kMbfKeys);

void mbf_fmtest_task(const mbf_fmtest_services& qm) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int nr = mol->natom;
  const fmtest_layout b = fmtest_minimal_basis(*mol, qm);
  const int* r = b.offs.data();
  const int n = r[nr];
  const int na = b.na, nb = b.nb;

  mbfx_controls ctrl;
  int status = 0;
  if (run_state.master) status = qm.read_scf_controls(&ctrl);
  message(&status, 1, MSG_INT, 0, 'b');
  if (status != 0) run_stop_all();
  message(&ctrl, static_cast<int>(sizeof ctrl), MSG_CHAR, 0, 'b');

  const std::int64_t np = static_cast<std::int64_t>(n) * (n + 1) / 2;
  double* Fa = mem_take_doubles_master(np);
  double* Fb = mem_take_doubles_master(np);
  int u = 0;
  if (run_state.master) {
    std::printf("\n\n Nr=%d N=%d No=%d,%d\n", nr, n, na, nb);
    std::fflush(stdout);
    std::memset(Fa, 0, sizeof(double) * np);
    std::memset(Fb, 0, sizeof(double) * np);
    int nread = n;
    // kw and ew: the fractional-occupation settings that the MBF analysis
    // writes beside the matrices; not used here.
    const int rc = inp_read_group(stdin, inp_table_mbf,
                                  {{"n", &nread},
                                   {"fa", Fa, static_cast<int>(np)},
                                   {"fb", Fb, static_cast<int>(np)}});
    if (rc != 0)
      status = 1;
    else if (nread != n) {
      std::printf("N=%d?\n", nread);
      std::printf(" FMTEST: the $mbf matrices are of order n=%d, but the minimal basis of this"
                  " molecule has N=%d functions: give the mbf> lines of a run on the same"
                  " molecule\n",
                  nread, n);
      status = 1;
    } else {
      bool fa_zero = true;
      for (std::int64_t k = 0; k < np && fa_zero; ++k) fa_zero = Fa[k] == 0.0;
      for (std::int64_t k = 0; k < np && u == 0; ++k) u = Fb[k] != 0.0 ? 1 : 0;
      if (fa_zero) {
        std::printf("F=0!\n");
        std::printf(" FMTEST: the group $mbf gives no alpha Fock matrix (key fa missing or all"
                    " zero): give fa, the %lld elements of the packed minimal-basis Fock matrix"
                    " of order N=%d (and fb for an open shell), as the mbf> lines of an SCF"
                    " run on this molecule with print=mbf write them\n",
                    static_cast<long long>(np), n);
        status = 1;
      } else if (u == 0) {
        std::memcpy(Fb, Fa, sizeof(double) * np);
      }
    }
    std::fflush(stdout);
  }
  message(&status, 1, MSG_INT, 0, 'b');
  if (status != 0) run_stop_all();
  message(&u, 1, MSG_INT, 0, 'b');

  // Every process holds the counts and the controls: these checks stop all
  // of them together.
  if (nb < 0 || na > n) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "\n FMTEST: %d alpha and %d beta electrons do not fit into %d minimal-basis"
                  " functions (charge and multiplicity?)\n",
                  na, nb, n);
    fmtest_stop(line);
  }
  if (!fmtest_print_selects(ctrl.print)) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "\n FMTEST: scf print=%d selects nothing (1 - 6, or a type code of the"
                  " minimal-basis Fock analysis)\n",
                  ctrl.print);
    fmtest_stop(line);
  }
  if (ctrl.print > 99) {
    mbfx_analysis(Fa, mol->coords, mol->z, r, ctrl, na, nr);
    if (u == 1) mbfx_analysis(Fb, mol->coords, mol->z, r, ctrl, nb, nr);
  } else if (ctrl.print >= 3) {
    const std::int64_t nn = static_cast<std::int64_t>(n) * n;
    double* Va = mem_take_doubles_master(nn);
    double* ea = mem_take_doubles_master(n);
    double* P = mem_take_doubles_master(np);
    fmtest_density(Fa, Va, ea, P, n, na);
    double* Vb = nullptr;
    double* eb = nullptr;
    double* Db = nullptr;
    if (u == 1) {
      Vb = mem_take_doubles_master(nn);
      eb = mem_take_doubles_master(n);
      Db = mem_take_doubles_master(np);
      fmtest_density(Fb, Vb, eb, Db, n, nb);
    }
    // The master's reports while the others wait: their stops end every process.
    run_master_only([&] {
      // P = Da + Db and Q = Db - Da in place of Db (P = 2 Da and no Q for a
      // closed shell).
      for (std::int64_t k = 0; k < np; ++k) {
        if (u == 1) {
          const double da = P[k];
          P[k] = da + Db[k];
          Db[k] -= da;
        } else {
          P[k] *= 2.0;
        }
      }
      const double* Q = Db;
      if (ctrl.print == 3) {
        out_print_columns(Va, ea, n, n);
        if (u == 1) out_print_columns(Vb, eb, n, n);
      } else if (ctrl.print == 4) {
        std::printf("D:\n");
        out_print_matrix(P, n, 0, 6);
      } else if (ctrl.print == 5) {
        qm.print_pair_blocks(fmtest_pair_threshold, P, Q, mol->coords, r, mol->z, nr);
      } else if (ctrl.print == 6) {
        std::vector<double> d(nr, 0.0), dd(static_cast<std::size_t>(nr) * (nr + 1) / 2, 0.0);
        fmtest_add_polarizability(d.data(), dd.data(), Va, ea, r, na, nr);
        if (u == 1) {
          fmtest_add_polarizability(d.data(), dd.data(), Vb, eb, r, nb, nr);
        } else {
          for (double& x : d) x *= 2.0;
          for (double& x : dd) x *= 2.0;
        }
        std::printf("d:\n");
        out_print_matrix(d.data(), nr, 1, 0);
        std::printf("dd:\n");
        out_print_matrix(dd.data(), nr, 0, 0);
      }
      std::fflush(stdout);
    });
    mem_give_master(Va);  // and every newer block
  }
  mem_give_master(Fa);
  mem(mol, 0, -1);
}

} // namespace talvero
