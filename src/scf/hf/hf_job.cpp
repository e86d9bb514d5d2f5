// Hartree-Fock reference of the conventional dispatcher: work records,
// integrals, the HF loop, the SCF summary and the orbitals file.
#include "scf/hf/hf_job.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/records/record_operators.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/local/local_exchange_scf.hpp"
#include "scf/local/local_orbital_scf.hpp"
#include "scf/local/ri_local_hf.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_hf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The work records (master), created before the integrals so that the
// integral record stays the newest record and can be freed at the end.
void create_work_records(const scf_data_rec& s, int states) {
  if (!run_state.master) return;
  const i64 N = s.nbasis;
  const i64 NN = N * (N + 1) / 2;
  const i64 atoms = s.natom;
  const i64 nst = states;
  rec_alloc(rec::Kpr, atoms * 4);
  rec_alloc(rec::Krr, atoms * atoms * 4);
  rec_alloc(rec::nr_b, (atoms + 1) * 4);
  rec_alloc(rec::nn_b, (N + 1) * 4);
  rec_alloc(rec::n_cov, N * 4);
  rec_alloc(rec::n_o1, N * 8);
  rec_alloc(rec::S12, 2 * NN * 8);
  rec_alloc(rec::DaN, nst * NN * 8);
  rec_alloc(rec::DbN, nst * NN * 8);
  for (const char* name : {rec::Da, rec::Db, rec::D, rec::W, rec::FJ}) rec_alloc(name, NN * 8);
  rec_alloc(rec::loc_Eaa, i64{s.na} * s.na * 8);
  rec_alloc(rec::loc_Ebb, i64{s.nb} * s.nb * 8);
  rec_alloc(rec::Co, N * N * 8);
  rec_alloc(rec::on, N * 8);
  rec_alloc(rec::Fh, 3 * NN * 8);
  // Results of the summary, written after the integrals.
  for (const char* name : {rec::Energy, rec::ESCF, rec::ET, rec::Ev, rec::EJ, rec::Ex, rec::Ec})
    rec_alloc(name, 8);
  rec_alloc(rec::Dipole, 9 * 8);
}

// One-electron integrals, the nuclear repulsion and the nine nuclear
// moments (master), the overlap square roots and the stored two-electron
// integrals.
double integral_stages(const scf_hf_reference_input& in, const scf_hf_reference_result& out,
                       double* nuclear_moments, int* direct_fallback,
                       int2e_deferred_quartets* deferred) {
  const scf_data_rec& s = in.scf;
  const bool master = run_state.master != 0;
  const double cutij = s.cutij[0];
  double enuc = 0.0;
  int1e_stv_driver(rec::Molecule, s.necp != 0 ? rec::ECP : no_record, rec::Basis, rec::S, rec::H,
                   rec::T, cutij, rec::Sxyz, in.magnetic ? rec::Sh : no_record,
                   in.magnetic ? rec::Hh : no_record, rec::nr_b, rec::nn_b, &enuc,
                   master ? in.field : nullptr, nuclear_moments, s.four);
  if (in.after_one_electron) {
    in.after_one_electron(&enuc);
    message(&enuc, 1, MSG_DOUBLE, 0, 'b');
  }
  if (master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    gint_point_moments(nuclear_moments, mol->coords, mol->charge, mol->natom);
    mem(mol, 0, -1);
  }
  eig_sqrt_inverse_sqrt(rec::S, rec::S12, s.nbasis);
  if (in.fit != 0) return enuc;
  int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, out.eri, out.magnetic_eri, s.four, cutij,
                      in.v_typ, in.v_alg, direct_fallback, direct_fallback ? deferred : nullptr);
  return enuc;
}

// Every atom with a nuclear charge needs fit functions, or its density
// would enter Coulomb and exchange without them.
void ri_check_fit_atoms(const molecule_rec* mol, const basis_rec* fit) {
  for (int i = 0; i < mol->natom; ++i)
    if (mol->z[i] > 0 && fit->atom_first[i + 1] == fit->atom_first[i]) {
      if (run_state.master)
        std::printf("\n no fit functions on atom %d (%s): the fit basis has no set for it;"
                    " name one that covers it (`set = orbital&fit` in $molecule)\n",
                    i + 1, mol_element_symbol(mol->z[i]));
      run_stop_all();
    }
}

// The packed inverse metric of the factor (master) and the atom owners and
// partner lists, for the integral-direct solver and the gradient.
void ri_write_metric_and_lists(const ri_metric_factor_rec& f, const ri_direct_records& d) {
  const int M = f.M;
  if (run_state.master) {
    std::vector<double> Vinv(static_cast<std::size_t>(M) * (M + 1) / 2);
    ri_metric_inverse_from_factor(Vinv.data(), f);
    rec_alloc(d.Vinv, 8 * static_cast<i64>(Vinv.size()));
    rec_write(d.Vinv, 0, Vinv.data(), 8 * static_cast<i64>(Vinv.size()));
  }
  ri_fit_integrals_args a;
  a.molecule = d.Molecule;
  a.basis = d.Basis;
  a.fit_basis = d.Basis2;
  a.owners = d.owners;
  a.atom_pairs = d.pairs;
  a.threshold = d.threshold;
  ri_fit_integrals_driver(a);
}

// The fitted tensor: the fit metric and its inverse factor and the
// three-index integrals with the factor applied.
ri_fit_tensor ri_setup(const scf_hf_reference_input& in) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* orbital = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const ri_metric_factor_rec f = ri_metric_setup(in.scf, mol, fit);
  ri_fit_tensor t = ri_fit_tensor_build(orbital, fit, f, in.scf.cutij[0], in.scf.four != 0 ? 1 : 0);
  mem(mol, 0, -1);
  if (in.ri_gradient != 0) {
    ri_direct_records d;
    d.threshold = in.scf.cutij[0];
    ri_write_metric_and_lists(f, d);
  }
  if (in.ri_gradient == 2) t.factor = f.W;
  return t;
}

// The fitted tensor for the correlated step of an integral-direct
// reference ("VMM", "Kpr" and "Krr" are already written by its set-up).
ri_fit_tensor ri_tensor_after_direct_loop(const scf_hf_reference_input& in) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* orbital = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const ri_metric_factor_rec f = ri_metric_setup(in.scf, mol, fit);
  ri_fit_tensor t = ri_fit_tensor_build(orbital, fit, f, in.scf.cutij[0], in.scf.four != 0 ? 1 : 0);
  mem(mol, 0, -1);
  if (in.ri_gradient == 2) t.factor = f.W;
  return t;
}

// The gradient intermediates of the stored-integral RI-HF solvers, from the
// converged orbitals (the fitted tensor is gone by then).
void ri_gradient_preparation(const scf_hf_reference_input& in) {
  const scf_data_rec& s = in.scf;
  ri_gradient_prep_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.fit_basis = rec::Basis2;
  a.owners = rec::Kpr;
  a.pairs = rec::Krr;
  a.layout = rec::IMNN;
  a.values = rec::VMNN;
  a.Vinv = rec::VMM;
  a.PMM = rec::PMM;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.threshold = s.cutij[0];
  a.Na = s.na;
  a.Nb = s.nb;
  a.restricted = s.restrict_ != 0 ? 1 : 0;
  a.dual = s.four != 0 ? 1 : 0;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  a.nfit = bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  ri_scf_gradient_intermediates(a);
}

// The local-exchange form: the fit metric V in the third packed block of
// "VMM" (master) and, on every process, the pair fit of its own atoms
// ("ICmnn", "Cmnn") and, for the robust form, their stored three-index
// integrals ("IMNN", "VMNN"). Returns the fit function count.
int le_setup(const scf_hf_reference_input& in) {
  const scf_data_rec& s = in.scf;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  ri_check_fit_atoms(mol, fit);
  const int M = fit->nf;
  const i64 MM = i64{M} * (M + 1) / 2;
  double* V = mem_take_doubles_master(MM);
  timer_op("Coulomb-type Integrals", '0');
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  timer_op("Coulomb-type Integrals", 'r');
  if (run_state.master) {
    rec_alloc(rec::VMM, 3 * 8 * MM);
    rec_write(rec::VMM, 2 * 8 * MM, V, 8 * MM);
    mem_give_master(V);
  }
  mem(mol, 0, -1);
  ri_fit_integrals_args a = ri_pair_fit_args(s);
  if (in.local_exchange >= 2) {
    a.layout = rec::IMNN;
    a.values = rec::VMNN;
    a.routine = in.v_alg;
  }
  a.four = s.four;
  ri_fit_integrals_driver(a);
  return M;
}

// The integral-direct form: the packed inverse metric (the same factor as
// the stored tensor's) and the atom owners and partner lists.
ri_direct_records ri_direct_setup(const scf_hf_reference_input& in) {
  ri_direct_records d;
  d.threshold = in.scf.cutij[0];
  d.dual = in.scf.four != 0 ? 1 : 0;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const ri_metric_factor_rec f = ri_metric_setup(in.scf, mol, fit);
  d.nfit = fit->nf;
  d.naux = f.naux;
  d.W = f.W;
  d.lower = f.lower;
  mem(mol, 0, -1);
  ri_write_metric_and_lists(f, d);
  return d;
}

// The local-exchange RI form: the packed inverse metric, the atom owners and
// partner lists (master) and the sparse three-index records "IMNN", "VMNN"
// (every process). Returns the fit function count.
int ri_local_setup(const scf_hf_reference_input& in) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* orbital = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  ri_check_fit_atoms(mol, fit);
  const ri_metric_factor_rec f = ri_metric_setup(in.scf, mol, fit);
  ri_direct_records d;
  d.threshold = in.scf.cutij[0];
  ri_write_metric_and_lists(f, d);
  const int natom = mol->natom;
  std::vector<int> owner(static_cast<std::size_t>(natom)),
      partners(static_cast<std::size_t>(natom) * natom);
  if (run_state.master) {
    rec_read(d.owners, 0, owner.data(), 4 * i64{natom});
    rec_read(d.pairs, 0, partners.data(), 4 * i64{natom} * natom);
  }
  message(owner.data(), natom, MSG_INT, 0, 'b');
  message(partners.data(), natom * natom, MSG_INT, 0, 'b');
  ri_sparse3_write(rec::IMNN, rec::VMNN, orbital, fit, d.threshold, owner.data(), partners.data(),
                   in.scf.four != 0 ? 1 : 0);
  const int M = fit->nf;
  mem(mol, 0, -1);
  return M;
}

// The HF loop the settings select; a loop that does not converge ends the
// run.
scf_hf_result run_hf_loop(const scf_hf_reference_input& in, int direct, record_name<mixed_layout> eri,
                          double enuc, ri_fit_tensor* ri = nullptr,
                          const ri_direct_records* ri_direct = nullptr,
                          const lri_le_records* le = nullptr,
                          const ri_local_hf_records* ri_local = nullptr,
                          const int2e_deferred_quartets* deferred = nullptr) {
  const scf_data_rec& s = in.scf;
  scf_hf_records rec;
  rec.eri = eri;
  rec.deferred = deferred;
  scf_hf_settings set = scf_hf_settings_of(s, enuc);
  set.threshold = in.threshold;
  set.keep_virtuals = in.keep_virtuals;
  const bool diis = s.procedure == -1;
  lri_le2_local_records local;
  if (le) {
    local.fit = *le;
    local.threshold = s.cutij[1];
  }
  const scf_hf_result hf = ri_local ? ri_hf_local_solver(rec, set, *ri_local)
                           : le && in.local_exchange == 3 ? lri_le2_local_orbital_scf(rec, set, local)
                           : le          ? lri_le_hf_scf(rec, set, *le)
                           : ri_direct   ? ri_scf_solver_direct(rec, set, *ri_direct)
                           : ri && diis  ? ri_scf_solver_diis(rec, set, *ri)
                           : ri          ? ri_scf_solver(rec, set, *ri)
                           : direct == 0 ? scf_hf_loop(rec, set)
                                         : scf_hf_loop_direct(rec, set);
  if (hf.status != SCF_HF_CONVERGED) {
    // The energy of an unconverged reference, or of a state above the
    // ground state, is never reported.
    if (run_state.master) {
      std::printf(hf.status == SCF_HF_NOT_GROUND_STATE
                      ? "\n Hartree-Fock reference is not the ground state: no energy is reported\n"
                      : "\n Hartree-Fock reference not converged: no energy is reported\n");
      std::fflush(stdout);
    }
    run_stop_all();
  }
  return hf;
}

// SCF summary and energy records (master).
// The density-fitted reference prints its total and kinetic energies alone
// (no potential-energy line).
void scf_summary(const scf_data_rec& s, const scf_hf_result& hf, const double* nuclear_moments,
                 bool fitted) {
  const int N = s.nbasis;
  double et = 0.0;
  double moments[9];
  mat_rec_trace_products(rec::D, rec::T, &et, 0, 1, N);
  mat_rec_trace_products(rec::D, rec::Sxyz, moments, 0, 9, N);
  if (!run_state.master) return;
  vec_scale(moments, 9, -1.0);
  vec_axpy(moments, nuclear_moments, 9, 1.0);
  const double escf = hf.e_total;
  const double ev = hf.e_one - et;
  const double* d = moments;
  if (fitted) {
    std::printf(" Total   Energy = %15.8lf\n", escf);
    std::printf(" Kinetic Energy = %15.8lf\n", et);
  } else {
    std::printf(" SCF Total Energy = %17.10lf\n", escf);
    std::printf(" Kinetic   Energy = %15.8lf\n", et);
    std::printf(" Potential Energy = %15.8lf\n", ev);
  }
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", d[0], d[1], d[2],
              std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              d[3], d[6], d[4], d[7], d[8], d[5]);
  std::fflush(stdout);
  rec_write_as(rec::ESCF, &escf, 1);
  rec_write_as(rec::Energy, &escf, 1);
  rec_write_as(rec::ET, &et, 1);
  rec_write_as(rec::Ev, &ev, 1);
  rec_write_as(rec::EJ, &hf.e_coul, 1);
  rec_write_as(rec::Ex, &hf.e_exch, 1);
  rec_write_as(rec::Dipole, moments, 9);
}

} // namespace

scf_hf_settings scf_hf_settings_of(const scf_data_rec& d, double e_nuc) {
  scf_hf_settings hs;
  hs.threshold = d.convergence[0];
  hs.integral_threshold = d.cutij[0];
  hs.e_nuc = e_nuc;
  hs.Na = d.na;
  hs.Nb = d.nb;
  hs.n = d.nbasis;
  hs.restricted = d.restrict_ != 0 ? 1 : 0;
  hs.maxit = d.iterations[0];
  return hs;
}

ri_fit_integrals_args ri_pair_fit_args(const scf_data_rec& s) {
  ri_fit_integrals_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.fit_basis = rec::Basis2;
  a.owners = rec::Kpr;
  a.atom_pairs = rec::Krr;
  a.threshold = s.cutij[0];
  a.fit_cut = s.vcut[0];
  a.local_index = rec::ICmnn;
  a.local_values = rec::Cmnn;
  return a;
}

ri_metric_factor_rec ri_metric_setup(const scf_data_rec& s, const molecule_rec* mol,
                                     const basis_rec* fit) {
  ri_check_fit_atoms(mol, fit);
  const int M = fit->nf;
  double* V = mem_take_doubles_master(static_cast<i64>(M) * (M + 1) / 2);
  timer_op("Coulomb-type Integrals", '0');
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  timer_op("Coulomb-type Integrals", 'r');
  ri_metric_factor_rec f;
  int head[4] = {M, 0, 0, 0};
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  // The master factors while the others wait: its stop ends every process.
  run_master_only([&] {
    f = ri_metric_factor(V, M, s.invert, s.vcut[0]);
    if (s.invert < 0)
      std::printf(" v=%8.1e,%8.1e vmin/vmax=%8.1e M=%d\n", f.vmin, f.vmax, f.vmin / f.vmax,
                  f.dropped);
    head[1] = f.naux;
    head[2] = f.lower;
    head[3] = f.dropped;
  });
  message(head, 4, MSG_INT, 0, 'b');
  f.M = M;
  f.naux = head[1];
  f.lower = head[2];
  f.dropped = head[3];
  f.W.resize(static_cast<std::size_t>(f.naux) * M);
  for (i64 k = 0; k < static_cast<i64>(f.W.size()); k += i64{1} << 28)
    message(f.W.data() + k, static_cast<int>(std::min<i64>(i64{1} << 28, f.W.size() - k)),
            MSG_DOUBLE, 0, 'b');
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
  if (run_state.master) mem_give_master(V);
  return f;
}

scf_hf_reference_result scf_hf_run_reference(const scf_hf_reference_input& in) {
  const scf_data_rec& s = in.scf;
  const int N = s.nbasis, Na = s.na, Nb = s.nb;
  const bool restricted = s.restrict_ != 0;
  scf_hf_reference_result out;
  const bool stored = in.direct == 0 && in.fit == 0;
  out.eri = stored ? rec::VNNNN : no_record;
  out.magnetic_eri = in.magnetic != 0 && stored ? rec::VhNNNN : no_record;

  create_work_records(s, in.states);
  double nuclear_moments[9] = {};
  // Stored integrals that would not fit into the scratch space turn the
  // loop integral-direct where nothing else reads them, or, when at least
  // half of them fit, leave the rest to be recomputed in every Fock build.
  int fallback = 0;
  int2e_deferred_quartets deferred;
  const bool may_fall_back =
      in.fit == 0 && in.direct == 0 && in.direct_if_needed != 0 && in.magnetic == 0;
  const double enuc =
      integral_stages(in, out, nuclear_moments, may_fall_back ? &fallback : nullptr, &deferred);
  if (fallback) out.eri = no_record;
  out.e_nuc = enuc;
  scf_hf_result hf;
  if (in.fit != 0 && in.local_exchange != 0) {
    lri_le_records le;
    le.layout = rec::ICmnn;
    le.values = rec::Cmnn;
    le.metric = rec::VMM;
    if (in.local_exchange >= 2) {
      le.layout3 = rec::IMNN;
      le.values3 = rec::VMNN;
    }
    le.M = le_setup(in);
    hf = run_hf_loop(in, 0, out.eri, enuc, nullptr, nullptr, &le);
    if (in.ri_gradient == 1)
      lri_le_gradient_densities(le, rec::Da, rec::Db, rec::Ca,
                                restricted ? rec::Ca : rec::Cb, N, Na, Nb,
                                restricted && Na == Nb ? 1 : 0);
    // The gradient step reads the value records and the metric.
    if (!in.keep_local_fit && in.ri_gradient != 1) {
      if (in.local_exchange >= 2) {
        rec_free(rec::VMNN);
        rec_free(rec::IMNN);
      }
      rec_free(rec::Cmnn);
      rec_free(rec::ICmnn);
      if (run_state.master) rec_free(rec::VMM);
    }
  } else if (in.fit != 0 && in.ri_local != 0) {
    ri_local_hf_records loc;
    loc.threshold = s.cutij[1];
    loc.nfit = ri_local_setup(in);
    loc.gradient = in.ri_gradient == 1 ? 1 : 0;
    hf = run_hf_loop(in, 0, out.eri, enuc, nullptr, nullptr, nullptr, &loc);
    // The gradient reads the metric, the three-index quantity and "PMM".
    if (!loc.gradient) {
      rec_free(loc.values);
      rec_free(loc.layout);
      if (run_state.master) rec_free(loc.metric);
    }
  } else if (in.fit != 0 && in.direct != 0) {
    const ri_direct_records d = ri_direct_setup(in);
    hf = run_hf_loop(in, 0, out.eri, enuc, nullptr, &d);
    if (in.keep_tensor && in.keep_factor_only) {
      ri_fit_tensor& t = *in.keep_tensor;
      t.nbf = s.nbasis;
      t.nfit = d.nfit;
      t.naux = d.naux;
      t.factor = d.W;
      t.factor_lower = d.lower;
    } else if (in.keep_tensor) {
      *in.keep_tensor = ri_tensor_after_direct_loop(in);
    }
  } else if (in.fit != 0) {
    {
      ri_fit_tensor t = ri_setup(in);
      hf = run_hf_loop(in, 0, out.eri, enuc, &t);
      if (in.keep_tensor) *in.keep_tensor = std::move(t);
    }
    if (in.ri_gradient == 1) ri_gradient_preparation(in);
  } else {
    hf = run_hf_loop(in, fallback ? 1 : in.direct, out.eri, enuc, nullptr, nullptr, nullptr,
                     nullptr, &deferred);
    // A record with deferred quartets holds only part of the integrals.
    if (!deferred.empty()) out.eri = no_record;
  }
  if (!restricted) {
    double s2 = 0.0;
    prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, N, Na, Nb);
    if (run_state.master) {
      const double d = Na - Nb;
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - d * (d + 2.0) / 4.0);
    }
  }

  scf_summary(s, hf, nuclear_moments, in.fit != 0);
  // The orbital file while the others wait: a file that cannot be written
  // stops every process.
  run_master_only([&] {
    if (restricted)
      out_write_orbitals(in.scfsave, rec::Ca, rec::Ca, rec::ea, rec::ea, N);
    else
      out_write_orbitals(in.scfsave, rec::Ca, rec::Cb, rec::ea, rec::eb, N);
  });
  out.e_total = hf.e_total;
  return out;
}

} // namespace talvero
