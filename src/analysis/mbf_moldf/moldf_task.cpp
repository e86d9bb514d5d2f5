// The MOLDF task: a reduced per-element density-fit basis (a few contracted
// fit functions per element and l, and fixed spherical atomic densities)
// fitted over a training set so that the charge-constrained Coulomb fits of
// every molecule's density and field responses stay close to those in the
// full fit basis. Prints the "$at_d" group (or per-element files), the
// fitted multipole moments and, on request, per-molecule files.
#include "analysis/analysis_jobs.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_sets.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "analysis/mbf_moldf/moldf_atom_compare.hpp"
#include "analysis/mbf_moldf/moldf_objective.hpp"
#include "analysis/mbf_moldf/moldf_optimize.hpp"
#include "analysis/mbf_moldf/moldf_reports.hpp"
#include "analysis/mbf_training/element_files.hpp"
#include "analysis/mbf_training/training_set.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

std::size_t moldf_task_sz(int a) { return static_cast<std::size_t>(a); }

struct moldf_task_controls {
  double polarize = 0.0;
  double tolerance = 9.5367431640625e-07;
  double trust = 0.0625;
  int read = 0, iterations = 128, numeric = 0, type = 0, save = 1, print = 0;
  char atom[128] = "";
  char molecule[128] = "";
};

constexpr InpKeySpec kMoldfKeys[] = {
    inp_real("polarize").in(inp_span(0, 1e6)).def("0").means("the weight w1 of the polarisation term"),
    inp_int("read").nonzero_on().def("0").means(
        "nonzero: start from the contraction and the atomic densities of an `$at_d` group of the"
        " input instead of building them"),
    inp_int("iterations")
        .in(inp_span(0, 1000000))
        .or_(inp_below(0), "no fit, as 0")
        .def("128")
        .means("the iteration limit of each optimisation stage; 0 (or less): no fit is run"),
    inp_real("tolerance").in(inp_above_to(0, 1)).def("2^-20").means(
        "convergence on the largest component of a Newton step"),
    inp_real("trust").in(inp_above_to(0, 10)).def("0.0625").means(
        "the trust radius: the largest component of a Newton step"),
    inp_int("numeric").nonzero_on().def("0").means(
        "nonzero: the Hessian from central differences of the gradient, with a check line per"
        " parameter"),
    inp_int("type").nonzero_on().def("0").means(
        "nonzero: the fitted atomic densities are compared after the fit"),
    inp_int("save")
        .in(inp_span(-1, 1))
        .or_(inp_below(-1), "none, as -1")
        .or_(inp_above(1), "as 1")
        .def("1")
        .means("0: `$multipole` files; 1 (or more): `$mdf` files; -1 (or less): none (also when"
               " `molecule` is empty)"),
    inp_text("atom", 128).def("-").means(
        "the file-name pattern of the per-element coefficient files (empty: the `$at_d` group on"
        " standard output)"),
    inp_text("molecule", 128).def("-").means(
        "the file-name pattern of the per-molecule files (`-` first: the `$mdf` groups on"
        " standard output)"),
    inp_int("print").def("0").means(
        "the optimiser's gradient, step, Hessian eigenvalues and vectors: 1 at the converged or"
        " last iteration, 2 (or more) at every iteration, 0 (or less) never"),
};

// Master: reads the group `moldf`; false after a reader error.
bool moldf_task_read_controls(moldf_task_controls* c) {
  const int rc = inp_read_group(stdin, inp_table_moldf,
                                {{"polarize", &c->polarize},
                                 {"read", &c->read},
                                 {"iterations", &c->iterations},
                                 {"tolerance", &c->tolerance},
                                 {"trust", &c->trust},
                                 {"numeric", &c->numeric},
                                 {"type", &c->type},
                                 {"save", &c->save},
                                 {"atom", c->atom},
                                 {"molecule", c->molecule},
                                 {"print", &c->print}});
  return rc == 0;
}

void moldf_task_bcast(std::vector<double>& v) {
  message_long(v.data(), static_cast<std::int64_t>(v.size()), MSG_DOUBLE, 0, 'b');
}

// Weighted atom counts per element, zero counts taken as 1 (no division by
// zero for elements only in molecules of weight 0).
std::vector<double> moldf_task_atom_counts(const mbf_moldf_set& s) {
  std::vector<double> count(moldf_task_sz(s.c.count), 0.0);
  for (int i = 0; i < s.n_mol; ++i) {
    const mbf_molecule mol = s.molecule(i);
    for (int a = 0; a < mol.natom; ++a) count[moldf_task_sz(mol.atoms[a])] += s.weights[i];
  }
  for (double& c : count)
    if (c == 0.0) c = 1.0;
  return count;
}

// D(Z) from U(Z,0) (the read path has turned U's column 0 first).
void mbf_atom_fit_update(mbf_block_table& D, const mbf_block_table& U, const mbf_moldf_set& s) {
  mbf_moldf_atomic_density_from_s(D, U, s);
}

// Reference pass: the reference pairs and, from the averaged second moments
// of the full-basis fits (less the atomic densities in mode 1), a new
// starting contraction U; mode 0 also builds D from it.
void mbf_moldf_initial_contraction(std::vector<double>* ref, mbf_block_table* U,
                                   mbf_block_table* D, const mbf_moldf_set& s,
                                   const std::vector<std::string>& names, int mode) {
  mbf_block_table P, M, e;
  mbf_alloc_element_blocks(&P, s.c.n, s.c.lmax, s.c.count, 0);
  mbf_alloc_element_blocks(&M, s.c.n, s.c.lmax, s.c.count, 0);
  mbf_alloc_element_blocks(&e, s.c.n, s.c.lmax, s.c.count, -1);
  ref->assign(moldf_task_sz(2 * s.n_mol), 0.0);
  // Per molecule its pair and its P and M blocks, summed in molecule order.
  const int np = static_cast<int>(P.data.size());
  const int len = 2 * np;
  std::vector<double> slots(moldf_task_sz(s.n_mol) * len, 0.0), sum(moldf_task_sz(len));
  for (int i = 0; i < s.n_mol; ++i) {
    if (s.owner[i] != run_state.rank) continue;
    std::fill(P.data.begin(), P.data.end(), 0.0);
    std::fill(M.data.begin(), M.data.end(), 0.0);
    mbf_moldf_molecule_reference(ref->data() + 2 * i, &P, &M, mode == 1 ? D : nullptr, s, i);
    double* row = slots.data() + moldf_task_sz(i) * len;
    std::copy(P.data.begin(), P.data.end(), row);
    std::copy(M.data.begin(), M.data.end(), row + np);
  }
  message_long(ref->data(), static_cast<std::int64_t>(ref->size()), MSG_DOUBLE, 0, '+');
  mbf_moldf_ordered_sum(sum.data(), slots, s.n_mol, len);
  std::copy(sum.begin(), sum.begin() + np, P.data.begin());
  std::copy(sum.begin() + np, sum.end(), M.data.begin());
  if (run_state.master) {
    for (int i = 0; i < s.n_mol; ++i)
      std::printf(" %-32s E=%12.8lf,%12.8lf w=%8.5lf\n", names[moldf_task_sz(i)].c_str(),
                  (*ref)[moldf_task_sz(2 * i)], (*ref)[moldf_task_sz(2 * i + 1)], s.weights[i]);
    const std::vector<double> count = moldf_task_atom_counts(s);
    mbf_natural_blocks_args a;
    a.X = U;
    a.e = &e;
    a.A = &P;
    a.B = &M;
    a.n_l = s.c.n;
    a.lmax = s.c.lmax;
    a.weights = count.data();
    a.count = s.c.count;
    a.bab = 1;
    mbf_atom_natural_blocks(a);
    if (mode == 0) mbf_atom_fit_update(*D, *U, s);
    mbf_print_atom_blocks(*U, nullptr, mode == 0 ? D : nullptr, s.c.n, mode == 0 ? s.qo : nullptr,
                          s.c.lmax, s.c.count, 1, 0);
    std::fflush(stdout);
  }
  moldf_task_bcast(U->data);
  if (mode == 0) moldf_task_bcast(D->data);
}

// Reference pairs without accumulation (read path); the master prints them.
void mbf_moldf_reference_energies(std::vector<double>* ref, const mbf_moldf_set& s,
                                  const std::vector<std::string>& names) {
  ref->assign(moldf_task_sz(2 * s.n_mol), 0.0);
  for (int i = 0; i < s.n_mol; ++i)
    if (s.owner[i] == run_state.rank)
      mbf_moldf_molecule_reference(ref->data() + 2 * i, nullptr, nullptr, nullptr, s, i);
  message_long(ref->data(), static_cast<std::int64_t>(ref->size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  for (int i = 0; i < s.n_mol; ++i)
    std::printf(" %-32s E=%12.8lf,%12.8lf\n", names[moldf_task_sz(i)].c_str(),
                (*ref)[moldf_task_sz(2 * i)], (*ref)[moldf_task_sz(2 * i + 1)]);
  std::fflush(stdout);
}

// Read path: the kept columns of U re-orthonormalised in the averaged
// metric (the other columns completed and orthonormalised after them), and
// D rebuilt as in the reference pass from a copy of U(Z,0) turned so that
// its column 0 lies along the read atomic density.
void mbf_moldf_setup_read(mbf_block_table* U, mbf_block_table* D, const mbf_moldf_set& s) {
  mbf_block_table M;
  mbf_alloc_element_blocks(&M, s.c.n, s.c.lmax, s.c.count, 0);
  const int len = static_cast<int>(M.data.size());
  std::vector<double> slots(moldf_task_sz(s.n_mol) * len, 0.0);
  for (int i = 0; i < s.n_mol; ++i) {
    if (s.owner[i] != run_state.rank) continue;
    std::fill(M.data.begin(), M.data.end(), 0.0);
    const mbf_molecule mol = s.molecule(i);
    mbf_shell_average(M, s.a(i), s.c.n, s.c.lmax, mol.atoms, mol.natom, s.weights[i]);
    std::copy(M.data.begin(), M.data.end(), slots.begin() + long(moldf_task_sz(i) * len));
  }
  mbf_moldf_ordered_sum(M.data.data(), slots, s.n_mol, len);
  const std::vector<double> count = moldf_task_atom_counts(s);
  for (int z = 0; z < s.c.count; ++z)
    for (int l = 0; l <= s.c.lmax[z]; ++l) {
      const int n = s.c.n[z][l], k = s.c.no[z][l];
      if (n < 1) continue;
      double* m = M.at(z, l);
      if (run_state.master)
        for (int q = 0; q < n * (n + 1) / 2; ++q) m[q] /= count[moldf_task_sz(z)];
      const int rest = n - k;
      mbf_orthonormalize_partitioned(U->at(z, l), U->at(z, l), m, rest > 0 ? &rest : nullptr,
                                     rest > 0 ? 1 : 0, n, n, k);
    }
  if (run_state.master) {
    mbf_block_table V = *U;
    std::vector<double> d;
    for (int z = 0; z < s.c.count; ++z) {
      if (s.c.lmax[z] < 0 || s.qo[z] < 1) continue;
      const int n = s.c.n[z][0];
      const double* m = M.at(z, 0);
      const double* read = D->at(z, 0);
      double* v = V.at(z, 0);
      // c_j = V_j' M d: the read density over the metric-orthonormal columns.
      std::vector<double> c(moldf_task_sz(n), 0.0);
      for (int j = 0; j < n; ++j)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) {
            const double mpq = p >= q ? m[p * (p + 1) / 2 + q] : m[q * (q + 1) / 2 + p];
            c[moldf_task_sz(j)] += v[moldf_task_sz(j) * n + p] * mpq * read[q];
          }
      mbf_moment_rotate_first(v, c.data(), n, n);
    }
    mbf_atom_fit_update(*D, V, s);
  }
  moldf_task_bcast(U->data);
  moldf_task_bcast(D->data);
}

// The element files' atom sets: the blocks of U with, for the elements
// that carry one, D's column 0 as their weight vector (pointers in *u0).
mbf_atom_sets moldf_task_atom_sets(const mbf_block_table& U, const mbf_block_table& D, const mbf_moldf_set& s,
                                   std::vector<double*>* u0) {
  u0->assign(moldf_task_sz(s.c.count), nullptr);
  for (int z = 0; z < s.c.count; ++z)
    if (s.c.lmax[z] >= 0 && s.qo[z] > 0) (*u0)[moldf_task_sz(z)] = D.at(z, 0);
  mbf_atom_sets as;
  as.weights = u0->data();
  as.blocks = &U;
  as.n = s.c.n;
  as.c = s.c.nc;
  as.o = s.c.no;
  as.flags = s.qo;
  as.lmax = s.c.lmax;
  as.count = s.c.count;
  return as;
}

// A comparison input with room for every molecule; each process fills in
// the molecules it owns.
mbf_moldf_compare_input moldf_task_compare_input(const mbf_moldf_set& s) {
  mbf_moldf_compare_input in;
  in.a.assign(moldf_task_sz(s.n_mol), nullptr);
  in.v = in.a;
  in.s = in.a;
  in.electrons.assign(moldf_task_sz(s.n_mol), 0.0);
  return in;
}

// The comparison of fitted atomic densities on the molecules' data in the
// reduced basis: metric, potential less the atomic densities, function
// charges and the electrons beyond the atomic densities.
void moldf_task_compare_contracted(const mbf_block_table& D, const mbf_block_table& U,
                                   const mbf_moldf_set& s, const std::vector<std::string>& names) {
  std::vector<mbf_moldf_reduced> red(moldf_task_sz(s.n_mol));
  mbf_moldf_compare_input in = moldf_task_compare_input(s);
  for (int i = 0; i < s.n_mol; ++i) {
    if (s.owner[i] != run_state.rank) continue;
    mbf_moldf_reduced& r = red[moldf_task_sz(i)];
    // Mode 0: the response metric is not used here.
    mbf_moldf_contract_molecule(&r, D, U, s, i, 0);
    in.a[moldf_task_sz(i)] = r.a.data();
    in.v[moldf_task_sz(i)] = r.v.data();
    in.s[moldf_task_sz(i)] = r.s.data();
    in.electrons[moldf_task_sz(i)] = r.n_el;
  }
  in.counts = s.c.no;
  in.set = &s;
  in.names = &names;
  mbf_moldf_compare_atoms(in);
}

// Without a fit the comparison runs on the data as read, in the full fit
// basis, so its functions are counted with n(Z,l) (no(Z,l) would not match
// the data unless the two agree).
void moldf_task_compare_read(const mbf_moldf_set& s, const std::vector<std::string>& names) {
  mbf_moldf_compare_input in = moldf_task_compare_input(s);
  for (int i = 0; i < s.n_mol; ++i) {
    if (s.owner[i] != run_state.rank) continue;
    in.a[moldf_task_sz(i)] = s.a(i);
    in.v[moldf_task_sz(i)] = s.v(i); // column 0: the density's potentials
    in.s[moldf_task_sz(i)] = s.s(i);
    in.electrons[moldf_task_sz(i)] = s.nel[i];
  }
  in.counts = s.c.n;
  in.set = &s;
  in.names = &names;
  mbf_moldf_compare_atoms(in);
}

} // namespace

void mbf_moldf_task() {
  const bool master = run_state.master != 0;
  moldf_task_controls ctl;
  mbf_training_files files;
  int status = 0, nmol = 0;
  // The master reads while the others wait: its stops end every process.
  run_master_only([&] {
    std::printf("\n Mol. D.F.");
    if (!moldf_task_read_controls(&ctl)) {
      status = 1;
    } else {
      if (ctl.molecule[0] == '\0') ctl.save = -1;
      std::printf(" w1 = %10.8lf\n\n", ctl.polarize);
      if (!(ctl.polarize >= 0.0)) {
        std::printf("\n MOLDF: polarize=%g must not be negative\n", ctl.polarize);
        status = 1;
      } else {
        nmol = mbf_read_file_list(&files, 8192, mbf_training_slot);
        if (nmol < 1) {
          std::printf("\n MOLDF: no training molecules (group file)\n");
          status = 1;
        } else {
          std::printf("\n %d molecules\n", nmol);
        }
      }
    }
    std::fflush(stdout);
  });
  message(&status, 1, MSG_INT, 0, 'b');
  if (status != 0) run_stop_all();
  int ints[6] = {nmol, ctl.type, ctl.save, ctl.read, ctl.iterations, ctl.numeric};
  message(ints, 6, MSG_INT, 0, 'b');
  nmol = ints[0];
  ctl.type = ints[1];
  ctl.save = ints[2];
  ctl.read = ints[3];
  ctl.iterations = ints[4];
  ctl.numeric = ints[5];
  message(&ctl.polarize, 1, MSG_DOUBLE, 0, 'b');
  std::vector<double> weights(moldf_task_sz(nmol), 1.0);
  if (master) std::copy(files.weights.begin(), files.weights.end(), weights.begin());
  moldf_task_bcast(weights);

  // Training set: shapes, counts, shell charges and matrices.
  mbf_training_set_rec t;
  mbf_training_shape_args sa;
  sa.count_group = "atom";
  sa.s_group = "sdf";
  sa.shape_group = "ndf";
  sa.want_qo = true;
  mbf_read_training_shapes(&t, files, nmol, sa);
  for (int z = 0; z < t.n_elements; ++z)
    for (int l = 0; l < t.n_l; ++l) t.nc[moldf_task_sz(z)][l] = 0;
  std::vector<int> nel(moldf_task_sz(nmol)), owner(moldf_task_sz(nmol), 0);
  for (int i = 0; i < nmol; ++i) nel[moldf_task_sz(i)] = t.na(i) + t.nb(i);
  if (master) {
    mbf_print_atom_classes(t.n.data(), t.nc.data(), t.no.data(), nullptr, t.lmax.data(),
                           t.n_elements, 0);
    std::fflush(stdout);
  }
  mbf_deal_molecules(owner.data(), t);
  mbf_training_matrices mats;
  const char* const keys[4] = {"a", "w", "v", "s"};
  const int codes[4] = {0, 0, 4, 1};
  mbf_read_training_matrices(&mats, t, files, "dfit", keys, codes);

  mbf_moldf_set s;
  s.t = &t;
  s.mats = &mats;
  s.c = mbf_training_count_tables(t, false);
  s.weights = weights.data();
  s.owner = owner.data();
  s.nel = nel.data();
  s.qo = t.qo.data();
  s.m = &t.s;
  s.w1 = ctl.polarize;
  s.n_mol = nmol;

  std::vector<std::string> names = files.names;
  names.resize(moldf_task_sz(nmol));
  if (ctl.iterations < 1) {
    if (ctl.type != 0) moldf_task_compare_read(s, names);
    return;
  }

  mbf_block_table U, D, R;
  mbf_alloc_element_blocks(&U, s.c.n, s.c.lmax, s.c.count, 1);
  mbf_alloc_element_blocks(&R, s.c.n, s.c.lmax, s.c.count, -1);
  mbf_alloc_square_blocks(&D, s.c.n, s.c.count);
  std::vector<double> ref, pairs(moldf_task_sz(2 * nmol), 0.0);
  mbf_moldf_opt_args oa;
  oa.pairs = pairs.data();
  oa.D = &D;
  oa.U = &U;
  oa.s = &s;
  oa.names = &names;
  oa.trust = ctl.trust;
  oa.tolerance = ctl.tolerance;
  oa.iterations = ctl.iterations;
  oa.numeric = ctl.numeric;
  oa.print = ctl.print;

  if (ctl.read == 0) {
    mbf_moldf_initial_contraction(&ref, &U, &D, s, names, 0);
    oa.ref = ref.data();
    oa.density_params = true;
    oa.rotation_params = false;
    mbf_moldf_optimize(oa);
    mbf_moldf_initial_contraction(&ref, &U, &D, s, names, 1);
    oa.density_params = false;
    oa.rotation_params = true;
    mbf_moldf_optimize(oa);
  } else {
    // Start from the "$at_d" group of the input: kept columns of U and the
    // atomic densities (the other columns start as unit vectors).
    int rc = 0;
    if (master) {
      mbf_set_identity_blocks(U, s.c.n, s.c.lmax, s.c.count);
      std::vector<double*> u0;
      rc = mbf_read_atom_sets(stdin, "at_d", moldf_task_atom_sets(U, D, s, &u0)) < 0 ? 1 : 0;
      std::fflush(stdout);
    }
    message(&rc, 1, MSG_INT, 0, 'b');
    if (rc != 0) run_abort();
    mbf_moldf_setup_read(&U, &D, s);
    if (master) {
      mbf_print_atom_blocks(U, nullptr, &D, s.c.n, s.qo, s.c.lmax, s.c.count, 1, 0);
      std::fflush(stdout);
    }
    mbf_moldf_reference_energies(&ref, s, names);
    oa.ref = ref.data();
    oa.rotation_params = true;
  }
  oa.density_params = true;
  mbf_moldf_optimize(oa);

  // Canonical form, the result and the final fits.
  if (master) {
    mbf_moldf_canonicalize_moments(U, R, s);
  }
  moldf_task_bcast(U.data);
  moldf_task_bcast(R.data);
  std::vector<double*> u0;
  const mbf_atom_sets as = moldf_task_atom_sets(U, D, s, &u0);
  run_master_only([&] {
    mbf_print_atom_blocks(U, nullptr, &D, s.c.n, s.qo, s.c.lmax, s.c.count, 1, 0);
    if (ctl.atom[0] != '\0') {
      mbf_write_element_files(ctl.atom, u0.data(), U, s.c.n, s.c.nc, s.c.no, s.c.lmax, s.qo,
                              s.c.count);
    } else {
      std::printf("\n$at_d\n");
      mbf_write_atom_sets(as);
      std::printf("$end\n");
    }
    std::fflush(stdout);
  });
  std::vector<double> fpairs, block;
  std::vector<double*> coef;
  mbf_moldf_final_fits(&fpairs, &block, &coef, D, U, s);
  // The master prints and writes the files while the others wait, so that
  // its stop on a file it cannot write ends every process.
  run_master_only([&] {
    for (std::size_t k = 0; k < fpairs.size(); ++k) fpairs[k] += ref[k];
    mbf_moldf_print_moments(names, fpairs.data(), coef, R, s, 0);
    mbf_moldf_print_moments(names, fpairs.data(), coef, R, s, 1);
    if (ctl.save == 0) mbf_moldf_write_multipole(ctl.molecule, names, coef, R, s);
  });
  if (ctl.save >= 1) {
    // Broadcast the pattern: every process walks the molecules in order.
    message(ctl.molecule, static_cast<int>(sizeof ctl.molecule), MSG_CHAR, 0, 'b');
    mbf_moldf_write_mdf(ctl.molecule, names, D, U, R, s);
  }
  if (ctl.type != 0) moldf_task_compare_contracted(D, U, s, names);
}

const InpGroupTable inp_table_moldf = inp_group_table("moldf", "moldf", "MOLDF", kMoldfKeys);

} // namespace talvero
