// The density-fitted correlated-method dispatcher: settings, the plan of
// the theory word's method-table entry, the checks before any integral, the
// RI-HF reference over the fitted integrals, then the method the entry's
// runner names, its gradient and the local correlation potential.
#include "jobs/correlated_dispatch.hpp"
#include "jobs/correlated_common.hpp"

#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/ri_driver.hpp"
#include "correlation/excited/ri_cis.hpp"
#include "correlation/local/local_fit_mp2_gradient.hpp"
#include "correlation/local/pao_local_mp2.hpp"
#include "correlation/local/ri_local_mp2.hpp"
#include "correlation/mp2/rimp2_direct.hpp"
#include "correlation/mp2/rimp2_gradient.hpp"
#include "correlation/record_names.hpp"
#include "input/record_names.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "jobs/record_names.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "properties/ri_magnetic_step.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/timers.hpp"
#include "runtime/word_match.hpp"
#include "scf/ri/ri_fit_comparison.hpp"
#include "scf/ri/ri_gradient.hpp"
#include "scf/ri/ri_model_test.hpp"
#include "scf/ks/xc_for_densities.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace talvero {

using namespace correlated;
using R = method_runner;
using D = derivative_order;

namespace {

// The RI-MP2 runners, over the fitted tensor the RI-HF reference keeps.
bool is_rimp2(const Plan& p) {
  return p.runner == R::rimp2 || p.runner == R::rimp2_df || p.runner == R::rimp2_df_param;
}

// The local-exchange runners: the pair-fit RI-HF energy, plain or robust,
// and the local-fit MP2 energy over it.
bool is_local_exchange(const Plan& p) {
  return p.runner == R::local_exchange || p.runner == R::local_fit_mp2;
}

// The RI-MP2 energy and gradient of an integral-direct reference recompute
// the three-centre integrals too (the local correlation potential reads the
// stored ones and stops before with direct=1).
bool rimp2_direct(const Settings& c, const Plan& p, derivative_order mode) {
  return p.runner == R::rimp2 && c.direct != 0 && !is_local_potential(mode);
}

// RI-MP2 after the reference (total energy e_ref); "Energy" and "Ec" take
// the total and the correlation energy.
void run_rimp2(const Settings& c, const Plan& p, const ri_fit_tensor* tensor, double e_ref,
               derivative_order mode) {
  double e = e_ref;
  lri_rimp2_args a;
  a.tensor = tensor;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.energy = &e;
  a.ncore = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.restrict_ = p.R ? 1 : 0;
  double e2 = 0.0;
  if (rimp2_direct(c, p, mode)) {
    lri_rimp2_direct_args d;
    d.base = a;
    d.molecule = rec::Molecule;
    d.basis = rec::Basis;
    d.fit_basis = rec::Basis2;
    d.owners = rec::Kpr;
    d.pairs = rec::Krr;
    d.threshold = c.s.cutij[0];
    e2 = lri_rimp2_direct(d);
  } else if (p.runner == R::rimp2) {
    e2 = lri_rimp2_stored(a);
  } else if (p.runner == R::rimp2_df) {
    e2 = lri_rimp2_df(a, no_record, 1);
  } else {
    lri_rimp2_df_param(a);
    e2 = e - e_ref;
  }
  write_correlated_energy(e, e2);
}

// The RI-MP2 gradient (closed shell or unrestricted) into "Gradient"; the
// fit records of the reference go afterwards.
// The arguments the RI-MP2 gradient chain always takes: orbitals,
// energies, occupations and the response convergence.
lri_rimp2_gradient_args rimp2_gradient_base_args(const Settings& c, const Plan& p,
                                                 ri_fit_tensor& tensor) {
  lri_rimp2_gradient_args g;
  g.tensor = &tensor;
  g.Ca = rec::Ca;
  g.Cb = rec::Cb;
  g.ea = rec::ea;
  g.eb = rec::eb;
  g.eemin = c.s.eemin;
  g.conv = c.s.convergence[0];
  g.ncore = c.s.ncore;
  g.no = c.s.na;
  g.nob = c.s.nb;
  g.closed = p.RCS ? 1 : 0;
  g.nbf = c.s.nbasis;
  return g;
}

void rimp2_gradient(const Settings& c, const Plan& p, ri_fit_tensor& tensor, double e_ref) {
  lri_rimp2_gradient_args g = rimp2_gradient_base_args(c, p, tensor);
  g.molecule = rec::Molecule;
  g.basis = rec::Basis;
  g.fit_basis = rec::Basis2;
  g.owners = rec::Kpr;
  g.pairs = rec::Krr;
  g.ecp = c.s.necp != 0 ? rec::ECP : no_record;
  g.gradient = rec::Gradient;
  g.field = c.field;
  g.threshold = c.s.cutij[0];
  g.dual = c.s.four != 0 ? 1 : 0;
  if (rimp2_direct(c, p, D::gradient)) {
    // The amplitude pass of the gradient gives the energy too: no pass of
    // its own over the recomputed integrals.
    double e = e_ref;
    g.energy = &e;
    const double e2 = lri_rimp2_direct_gradient(g);
    write_correlated_energy(e, e2);
  } else {
    lri_rimp2_gradient(g);
  }
  correlated_density_moments(c.s.nbasis, false);
  if (run_state.master) rec_free(rec::VMM);
}

// The relaxed RI-MP2 densities of the gradient chain into "Da" and "Db",
// the target of the local correlation potential.
void rimp2_relaxed_densities(const Settings& c, const Plan& p, ri_fit_tensor& tensor) {
  lri_rimp2_gradient_args g = rimp2_gradient_base_args(c, p, tensor);
  g.Da_out = rec::Da;
  g.Db_out = rec::Db;
  lri_rimp2_gradient(g);
}

// The frame of a local RI-MP2 run: its three-index records, the pair
// energy e2 = driver() over them, the records freed afterwards, and the
// report of E2 and the total e_ref + e2.
template <class Driver>
void run_ri_local_mp2_frame(const Settings& c, double e_ref, Driver&& driver) {
  timer_op("Local RI-MP2 Calculation", '0');
  timer_op("Local RI-MP2 Calculation", '-');
  ri_lmp2_fit_records(c.s);
  const double e2 = driver();
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  timer_op("Local RI-MP2 Calculation", '+');
  timer_op("Local RI-MP2 Calculation", 'r');
  if (run_state.master) {
    rec_free(rec::VMM);
    std::printf("\n E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
  }
  write_correlated_energy(e_ref + e2, e2);
}

// Local RI-MP2 after the closed-shell reference (total energy e_ref) over
// its own three-index records; "Energy" and "Ec" take the total and the
// correlation energy.
void run_ri_local_mp2(const Settings& c, double e_ref) {
  run_ri_local_mp2_frame(c, e_ref, [&c] {
    ri_lmp2_args a;
    a.Fa = rec::Fa;
    a.Sxyz = rec::Sxyz;
    a.Ca = rec::Ca;
    a.ecut = c.ci_ecut;
    a.conv = c.s.convergence[0];
    a.threshold = c.s.cutij[1];
    a.f = c.s.ncore;
    a.L = c.s.na - c.s.ncore;
    a.n = c.s.nbasis;
    a.iterations = c.s.iterations[0];
    return ri_lmp2_driver(a);
  });
}

// Local RI-MP2 over projected atomic orbitals after the closed-shell
// reference (total energy e_ref); "Energy" and "Ec" as for RILMP2. The
// test evaluation (mode -255) also checks the orbital gradient against
// differences of the energy.
void run_ri_local_mp2_pao(const Settings& c, double e_ref, derivative_order mode) {
  run_ri_local_mp2_frame(c, e_ref, [&c, mode] {
    ri_lmp2_pao_args a;
    a.conv = c.s.convergence[0];
    a.threshold = c.s.cutij[1];
    a.f = c.s.ncore;
    a.L = c.s.na - c.s.ncore;
    a.n = c.s.nbasis;
    a.natoms = c.s.natom;
    a.iterations = c.s.iterations[0];
    a.check = mode == D::self_test ? 1 : 0;
    return ri_lmp2_pao_check_driver(a);
  });
}

// Local-fit MP2 energy after the local-exchange reference (total energy
// e_ref) over its kept pair-fit records, which go afterwards; "Energy" and
// "Ec" take the total and the correlation energy. Gradient mode (mode 1):
// the records stay, turned into the derivatives of the MP2 Lagrangian with
// "Da" and "W" the relaxed densities, for the gradient step.
void run_local_fit_mp2(const Settings& c, const Plan& p, double e_ref, derivative_order mode) {
  const bool robust = p.e->local_exchange == 2;
  lri_le_mp2_driver_args a;
  a.layout = rec::ICmnn;
  a.values = rec::Cmnn;
  if (robust) {
    a.layout3 = rec::IMNN;
    a.values3 = rec::VMNN;
  }
  a.metric = rec::VMM;
  a.PMM = rec::PMM;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.pa = rec::ri_pa;
  a.Da = rec::Da;
  a.D = rec::D;
  a.W = rec::W;
  a.conv = c.s.convergence[0];
  a.eemin = c.s.eemin;
  a.ncore = c.s.ncore;
  a.na = c.s.na;
  a.nbf = c.s.nbasis;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  a.nfit = bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  a.closed = p.RCS ? 1 : 0;
  a.gradient = mode == D::gradient ? 1 : 0;
  double energy = e_ref;
  a.energy = &energy;
  if (robust)
    lri_le2_mp2_driver(a);
  else
    lri_le_mp2_driver(a);
  const double e2 = energy - e_ref;
  if (mode == D::gradient) {
    if (run_state.master) std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
    write_correlated_energy(e_ref + e2, e2);
    return;
  }
  if (robust) {
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
  }
  rec_free(rec::Cmnn);
  rec_free(rec::ICmnn);
  if (run_state.master) {
    rec_free(rec::VMM);
    std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
  }
  write_correlated_energy(e_ref + e2, e2);
}

// The local correlation potential of the fitted reference's densities over
// its stored three-index integrals; the integral records go afterwards.
void run_local_potential_ri(const Settings& c, const Plan& p, double e_nuc, derivative_order mode) {
  ri_lmp2_fit_records(c.s);
  local_potential_passes(c, p, no_record, e_nuc, mode, true);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  if (run_state.master) rec_free(rec::VMM);
}

// A word of the density-fitted closed-shell driver after the closed-shell
// reference (total energy e_ref), over the three-index integrals of the
// reference's fit set and its packed inverse metric (freed afterwards);
// "Energy" and "Ec" take the total and the correlation energy.
void run_ri_closed_shell_family(const Settings& c, const Plan& p, double e_ref,
                                const ri_fit_tensor& tensor) {
  // The reference's fitted tensor when it kept one (the same factor of
  // the same metric), else the three-index records made again.
  const bool kept = tensor.npair > 0;
  if (!kept) ri_lmp2_fit_records(c.s);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int K = kept ? tensor.naux : bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  double E[1] = {e_ref};
  dcc_ri_driver_args a;
  if (kept) {
    a.tensor = &tensor;
  } else {
    a.layout = rec::IMNN;
    a.values = rec::VMNN;
    a.inverse_metric = rec::VMM;
  }
  a.fock = rec::Fa;
  a.coef = rec::Ca;
  a.ref_energy = &e_ref;
  a.energies = E;
  a.method = p.e->closed_shell_family;
  a.word = p.word.c_str();
  a.n_core = c.s.ncore;
  a.n_occ = c.s.na - c.s.ncore;
  a.n_virt = c.s.nbasis - c.s.na;
  a.n_orb = c.s.nbasis;
  a.n_fit = K;
  a.max_iter = c.ci_niter;
  a.diis_size = c.ci_ndiis[0];
  a.thresholds[0] = a.thresholds[1] = c.s.convergence[0];
  dcc_ri_correlated_driver(a);
  if (!kept) {
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
    if (run_state.master) rec_free(rec::VMM);
  }
  write_correlated_energy(E[0], E[0] - e_ref);
}

// Density-fitted CI singles after the reference (total energy e_ref) over
// its kept fitted tensor; the states are printed, "Energy" and "Ec" take
// those of the selected state (1 the lowest).
void run_ricis(const Settings& c, const Plan& p, double e_ref, const ri_fit_tensor& tensor) {
  scf_ricis_args a;
  a.tensor = &tensor;
  a.eps = c.s.convergence[0];
  a.e_ref = e_ref;
  a.nc = c.s.ncore;
  a.na = c.s.na - c.s.ncore;
  a.nb = c.s.nb - c.s.ncore;
  a.N = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.states = p.nst;
  a.iterations = c.ci_niter;
  const std::vector<double> omega = scf_ricis(a);
  const int s = std::max(p.first_state, 1);
  if (run_state.master && s <= static_cast<int>(omega.size()))
    write_correlated_energy(e_ref + omega[static_cast<std::size_t>(s - 1)],
                            omega[static_cast<std::size_t>(s - 1)]);
}

// The two model density-functional potential matrices of the RI-HF
// densities into "df_Va" (and "df_Vb" for an open shell), for the
// density-fitted correlated methods; the grid is rebuilt for the density.
void run_model_potentials(const Settings& c, const Plan& p) {
  const bool closed = p.RCS;
  const std::int64_t n = c.s.nbasis, bytes = 16 * (n * (n + 1) / 2);
  if (run_state.master) {
    rec_alloc(rec::df_Va, bytes);
    rec_alloc(rec::df_Vb, bytes);
  }
  scf_dft_model_potentials(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, rec::Da, rec::Db,
                           rec::df_Va, rec::df_Vb, closed ? 1 : 0);
}

// The model tests over the fitted integrals: one process, a closed-shell
// reference, energies only.
void check_ri_model_test(const Plan& p, derivative_order mode) {
  const char* why = run_state.nproc > 1 ? "runs on one process only: start the job with"
                                          " mpiexec -n 1"
                    : !p.RCS            ? "needs a closed-shell reference"
                    : mode != D::energy ? "has no derivatives: task=energy gives its energies"
                                        : nullptr;
  if (why == nullptr) return;
  if (run_state.master) std::printf("\n theory %s: the model test %s\n", p.word.c_str(), why);
  run_stop_all();
}

// The model test the rest of the word names, over the fitted integrals of
// the reference's fit set and the packed inverse metric (freed afterwards).
void run_ri_model_test(const Settings& c, const Plan& p) {
  ri_lmp2_fit_records(c.s);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int M = bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  const std::string rest = p.word.substr(5);
  const bool compare = rest == "TEST";
  if (compare) ri_fit_comparison_records(rec::Molecule, rec::Basis2, rec::VMM, rec::ri_Vmm, rec::s);
  ri_model_test_args a;
  a.orbitals = rec::Ca;
  a.overlap = rec::S;
  a.hamiltonian = rec::H;
  a.dipole = rec::Sxyz;
  a.values = rec::VMNN;
  a.layout = rec::IMNN;
  a.metric = rec::VMM;
  a.fit_moments = rec::s;
  a.metric_blocks = rec::ri_Vmm;
  a.fit_first = rec::n_fit;
  a.orbital_first = rec::n_basis;
  a.word = rest.c_str();
  a.natoms = c.s.natom;
  a.M = M;
  a.N = c.s.nbasis;
  a.Nc = c.s.ncore;
  a.No = c.s.na - c.s.ncore;
  ri_model_test(a);
  if (compare) rec_free(rec::ri_Vmm);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  rec_free(rec::VMM);
}

// Stops the run, before any integral is computed, when this call asks for
// what no step computes (or meets a fatal condition of a step).
// What the fitted reference cannot take: the relativistic fit integrals of
// the words whose integrals have no scalar-relativistic form, point charges
// in derivatives, and magnetic steps other than its own.
void check_fitted_reference(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  // The scalar-relativistic Hamiltonian (four = 1) reaches the words over
  // the fitted tensor or the sparse three-index records of the reference
  // (the local RI-HF, its local MP2 and the model potentials included); the
  // pair fits of the local-exchange words, the fit comparisons of the model
  // tests and the local correlation potential read integral families
  // without it.
  const bool scalar_relativistic =
      p.runner == R::rihf || p.runner == R::rimp2 || p.runner == R::rimp2_df ||
      p.runner == R::rimp2_df_param || p.runner == R::rilhf || p.runner == R::rilmp2 ||
      p.runner == R::rilmp2_no || p.runner == R::ricis || p.runner == R::dcc_ri ||
      p.runner == R::rihf_model_potentials;
  if (c.s.four != 0 && (c.s.four != 1 || !scalar_relativistic || is_local_potential(mode)))
    stop_missing(word, "the relativistic Hamiltonian over density-fitted integrals",
                 "with four=1 the words over the fitted tensor run (RIHF, RILHF, RIMP2,"
                 " RIMP2DF, RILMP2, RICIS, RIHFDF, RIMP3 ... RICCSD), not the local-exchange"
                 " words, the model tests or the local correlation potentials; four=0 runs"
                 " this one");
  check_point_charges(p, c, mode);
  // The charges on the fit functions enter energies (task FUNCTIONAL) only.
  if (c.esp_na > 0 && is_derivative(mode))
    stop_missing(word, "derivatives with charges on the fit functions",
                 "the charges of task FUNCTIONAL enter its energies only (task=functional)");
  if (c.magnetic != 0 && !p.RCS)
    stop_missing(word, "NMR shieldings of an open-shell reference",
                 "the shieldings are those of closed-shell Hartree-Fock and DFT (theory=rihf"
                 " or theory=dft of a closed-shell molecule)");
  if (c.magnetic != 0 && p.runner != R::rihf)
    stop_missing(word, "NMR shieldings of a correlated method",
                 "the shieldings are those of Hartree-Fock and DFT; use theory=rihf");
}

// A word that no density-fitted method computes for this reference: what
// runs in its place.
[[noreturn]] void stop_not_fitted(const Plan& p) {
  const std::string& word = p.word;
  if (run_state.master) {
    const char* reference =
        p.RCS ? "closed-shell" : (p.R ? "restricted open-shell" : "unrestricted");
    const method_entry* conventional = method_family(word);
    if (p.e && !p.e->instead.empty()) {
      std::printf("\n theory %s: no method of this version computes it; %s\n", word.c_str(),
                  std::string(p.e->instead).c_str());
    } else if (conventional && conventional->route != method_route::fitted) {
      // A word of conventional integrals with fit set: its form of fitted
      // integrals, where there is one, begins "RI".
      int fit = 'V';
      read_or_keep(rec::fit, 0, &fit, 4);
      const std::string fitted_word = method_find("RI" + word) ? word_lower("RI" + word) : "";
      std::printf("\n theory %s: no density-fitted method computes it, and fit=%c asks for"
                  " density-fitted integrals; give fit=0 (or leave fit out) for %s over"
                  " conventional integrals%s%s%s\n",
                  word.c_str(), static_cast<char>(std::tolower(fit)), word.c_str(),
                  fitted_word.empty() ? "" : ", or theory=", fitted_word.c_str(),
                  fitted_word.empty() ? "" : " for its density-fitted form");
    } else {
      std::printf("\n theory %s: no method of this version computes it with a density-fitted %s"
                  " reference; the theory table of docs/methods.md lists what each word takes\n",
                  word.c_str(), reference);
    }
  }
  run_stop_all();
}

// The method of the word for this reference and its fatal conditions.
void check_fitted_method(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  if (p.runner == R::ricis && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory RICIS: density-fitted CI singles runs over stored fitted integrals"
                  " only (`$integral direct=0`)\n");
    run_stop_all();
  }
  if (p.runner == R::ricis && p.R && !p.CS) {
    if (run_state.master)
      std::printf("\n theory RICIS: a restricted open-shell reference is not supported;"
                  " use restrict=0\n");
    run_stop_all();
  }
  if (p.runner == R::ricis && mode != D::energy) {
    if (run_state.master)
      std::printf("\n theory RICIS: the density-fitted CI singles has no derivatives (its"
                  " states are printed; \"Energy\" is the reference energy): task=energy gives"
                  " its states; theory=cis with fit=0 has gradients of the CI singles states\n");
    run_stop_all();
  }
  if (const method_stop* stop = reference_stop(p, method_route::fitted)) stop_missing(p, *stop);
  if (p.runner == R::rimp2 && p.R && !p.CS) {
    if (run_state.master)
      std::printf("\n theory RIMP2: a restricted open-shell reference is not supported;"
                  " use restrict=0\n");
    run_stop_all();
  }
  if (p.runner == R::local_orbital && is_derivative(mode)) {
    if (run_state.master)
      std::printf("\n theory %s: no gradient in this version; LE2HF_N3 has a gradient\n",
                  word.c_str());
    run_stop_all();
  }
  if (is_local_exchange(p) && is_derivative(mode) &&
      (p.e->derivatives & method_derivative::gradient) == 0) {
    if (run_state.master)
      std::printf("\n theory %s: no gradient in this version; LEHF_N3 has the same energy"
                  " and a gradient\n",
                  word.c_str());
    run_stop_all();
  }
  const bool local_mp2 = (p.runner == R::rilmp2 || p.runner == R::rilmp2_no) && p.RCS;
  if (local_mp2 && mode == D::gradient) {
    if (run_state.master)
      std::printf("\n theory %s: the local RI-MP2 has no gradient in this version; task=energy"
                  " gives its energy, theory=rimp2 has gradients\n",
                  word.c_str());
    run_stop_all();
  }
  const bool ri_family = p.runner == R::dcc_ri && p.RCS;
  if (ri_family && is_derivative(mode))
    stop_missing(word, "analytic derivatives of the density-fitted closed-shell family",
                 "it gives energies (task=energy); the word without RI over conventional"
                 " integrals (fit=0, as theory=ccsd for RICCSD) has gradients");
  if (ri_family &&
      !dcc_settings_fit(word.c_str(), p.e->closed_shell_family, c.ci_niter, c.ci_ndiis[0]))
    run_abort();
  const bool model_test = p.runner == R::ri_model_test;
  if (model_test) check_ri_model_test(p, mode);
  if (p.runner == R::rihf_model_potentials && is_derivative(mode)) {
    if (run_state.master)
      std::printf("\n theory %s: the model potentials have no derivatives; task=energy gives"
                  " them, theory=rihf has gradients\n",
                  word.c_str());
    run_stop_all();
  }
  if (p.runner != R::rihf && p.runner != R::rilhf && !is_rimp2(p) && !is_local_exchange(p) &&
      p.runner != R::rihf_model_potentials && p.runner != R::ricis &&
      !local_mp2 && !model_test && p.runner != R::local_orbital && !ri_family) {
    stop_not_fitted(p);
  }
}

// The local correlation potential and the analytic derivatives the method
// has.
void check_fitted_derivatives(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  if (c.s.procedure == -1 && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the DIIS procedure of the fitted reference runs over stored"
                  " fitted integrals only (`$integral direct=0`)\n",
                  word.c_str());
    run_stop_all();
  }
  if (is_local_potential(mode)) {
    // The target density is the method's: the fitted Hartree-Fock one for
    // RIHF and the local-exchange Hartree-Fock words, the relaxed one of the
    // RI-MP2 gradient chain for RIMP2, over the stored three-index integrals.
    if (p.runner != R::rihf && p.runner != R::rimp2 && p.runner != R::local_exchange)
      stop_missing(word, "the one-particle density of the method for the local correlation"
                   " potentials",
                   "theory=rihf, rimp2 and the local-exchange Hartree-Fock words serve VC and"
                   " VXC over fitted integrals");
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s: the local correlation potential reads the stored"
                    " three-index integrals; use direct=0\n",
                    word.c_str());
      run_stop_all();
    }
  }
  if (is_rimp2(p) && mode == D::gradient && p.runner != R::rimp2)
    stop_missing(word, "analytic derivatives",
                 "RI-MP2 over the orbitals of a density functional gives energies"
                 " (task=energy); theory=rimp2 has gradients");
  // The fitted reference has no second-derivative chain: a Hessian request
  // would end with zero gradient and Hessian records reported as results.
  if (mode == D::hessian) {
    if (run_state.master)
      std::printf("\n theory %s: analytic second derivatives are not available;"
                  " use derivative=numeric\n",
                  word.c_str());
    run_stop_all();
  }
}

// Stops the run, before any integral is computed, when this call asks for
// what no step computes (or meets a fatal condition of a step).
void check_ri_available(const Plan& p, const Settings& c, derivative_order mode) {
  check_fitted_reference(p, c, mode);
  check_fitted_method(p, c, mode);
  check_fitted_derivatives(p, c, mode);
}

// The charges "esp_qa" on the functions of "Basis3" (esp_na > 0): after the
// one-electron integrals the Coulomb matrix of the charges is added to "H"
// and the Coulomb metric of those functions written to "esp_V".
void place_fitted_charges(scf_hf_reference_input& in, const Settings& c) {
  if (c.esp_na <= 0) return;
  const std::function<void(double*)> before = in.after_one_electron;
  const std::int64_t np = std::int64_t{c.s.nbasis} * (c.s.nbasis + 1) / 2;
  const double cutij = c.s.cutij[0];
  const int four = c.s.four;
  in.after_one_electron = [before, np, cutij, four](double* enuc) {
    if (before) before(enuc);
    if (run_state.master) rec_alloc(rec::esp_H, 8 * np);
    ri_coulomb_matrix_direct(rec::esp_H, rec::esp_qa, rec::Molecule, rec::Basis, rec::Basis3, 1,
                             cutij, four);
    if (run_state.master) {
      vec_rec_axpby(rec::H, rec::H, rec::esp_H, 0, 0, 0, 1.0, 1.0, static_cast<int>(np));
      rec_free(rec::esp_H);
    }
    ri_coulomb_metric_integrals(rec::esp_V, rec::Molecule, rec::Basis3, 0);
  };
}

// The potentials of the density "D" on the functions of "Basis3" into
// "esp_va" (esp_na > 0).
void fitted_charge_potentials(const Settings& c) {
  if (c.esp_na <= 0) return;
  ri_fit_density_direct(rec::esp_va, rec::D, rec::Molecule, rec::Basis, rec::Basis3, 1,
                        c.s.cutij[0], c.s.four);
}

// What the RI-HF reference of the word keeps for the method and its
// gradient; tensor receives the kept fitted tensor.
scf_hf_reference_input fitted_reference_input(const Settings& c, const Plan& p,
                                              derivative_order mode, ri_fit_tensor* tensor) {
  scf_hf_reference_input in = reference_input(c, p);
  in.fit = 1;
  in.local_exchange = p.e && p.e->route == method_route::fitted ? p.e->local_exchange : 0;
  if (in.local_exchange) in.direct = 0; // the pair fit is always stored
  const bool local_fit_mp2 = p.runner == R::local_fit_mp2;
  in.keep_local_fit = local_fit_mp2 ? 1 : 0;
  // The local RI-MP2 words start from the local RI-HF reference.
  in.ri_local =
      p.runner == R::rilhf || ((p.runner == R::rilmp2 || p.runner == R::rilmp2_no) && p.RCS) ? 1
                                                                                            : 0;
  in.keep_virtuals = 0;
  const bool rimp2 = is_rimp2(p);
  // The RI-MP2 gradient works over the kept tensor and its factor.
  in.ri_gradient = mode == D::gradient ? (rimp2 ? 2 : 1) : 0;
  // The local-fit MP2 turns the kept pair-fit records into its own gradient
  // quantities.
  if (local_fit_mp2) in.ri_gradient = 0;
  // The magnetic step's exchange response works over the kept tensor.
  const bool magnetic = c.magnetic != 0 && p.RCS;
  // So does the density-fitted closed-shell family, for its integrals.
  const bool closed_family = p.runner == R::dcc_ri && p.RCS;
  // And the CI singles.
  if (rimp2 || magnetic || closed_family || p.runner == R::ricis) in.keep_tensor = tensor;
  in.keep_factor_only = rimp2_direct(c, p, mode) && !magnetic ? 1 : 0;
  place_point_charges(in, c);
  place_fitted_charges(in, c);
  return in;
}

// The method of the plan after the RI-HF reference, and the local
// correlation potential of its density.
void run_fitted_method(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                       ri_fit_tensor& tensor, derivative_order mode) {
  const bool rimp2 = is_rimp2(p);
  const bool local_fit_mp2 = p.runner == R::local_fit_mp2;
  // The integral-direct gradient reports the energy of its own amplitude pass.
  if (rimp2 && !(mode == D::gradient && rimp2_direct(c, p, mode)))
    run_rimp2(c, p, &tensor, ref.e_total, mode);
  if (p.runner == R::rilmp2) run_ri_local_mp2(c, ref.e_total);
  if (p.runner == R::rilmp2_no && p.RCS) run_ri_local_mp2_pao(c, ref.e_total, mode);
  if (local_fit_mp2) run_local_fit_mp2(c, p, ref.e_total, mode);
  if (is_local_potential(mode)) {
    if (rimp2) rimp2_relaxed_densities(c, p, tensor);
    run_local_potential_ri(c, p, ref.e_nuc, mode);
  }
  if (p.runner == R::ri_model_test) run_ri_model_test(c, p);
  if (p.runner == R::dcc_ri && p.RCS) run_ri_closed_shell_family(c, p, ref.e_total, tensor);
  if (p.runner == R::rihf_model_potentials) run_model_potentials(c, p);
  if (p.runner == R::ricis) run_ricis(c, p, ref.e_total, tensor);
}

// The RI-HF gradient (with the local-exchange and local-fit MP2 terms of
// their words) into "Gradient"; the fit records of the reference go
// afterwards.
void fitted_hf_gradient(const Settings& c, const Plan& p) {
  ri_hf_gradient_args g;
  g.molecule = rec::Molecule;
  g.basis = rec::Basis;
  g.fit_basis = rec::Basis2;
  g.Vinv = rec::VMM;
  g.owners = rec::Kpr;
  g.pairs = rec::Krr;
  g.Ca = rec::Ca;
  g.Cb = p.R ? rec::Ca : rec::Cb;
  g.Da = rec::Da;
  g.Db = rec::Db;
  g.W = rec::W;
  g.ecp = c.s.necp != 0 ? rec::ECP : no_record;
  g.gradient = rec::Gradient;
  g.field = c.field;
  g.threshold = c.s.cutij[0];
  g.Na = c.s.na;
  g.Nb = c.s.nb;
  g.closed = p.RCS ? 1 : 0;
  g.dual = c.s.four != 0 ? 1 : 0;
  if (c.direct == 0 || p.runner == R::rilhf) { // the local RI-HF always stores them
    g.layout = rec::IMNN;
    g.values = rec::VMNN;
    g.PMM = rec::PMM;
    g.routine = c.v_alg;
  }
  if (is_local_exchange(p)) {
    g.local_index = rec::ICmnn;
    g.local_values = rec::Cmnn;
    g.fit_cut = c.s.vcut[0];
    if (p.e->local_exchange != 2) {
      g.layout = no_record;
      g.values = no_record;
    }
  }
  ri_hf_gradient(g);
  if (p.runner == R::local_fit_mp2) correlated_density_moments(c.s.nbasis, false);
  if (run_state.master) rec_free(rec::VMM);
}

// The plan of the word over fitted integrals. A word whose fitted form is
// the fitted SCF of another word (HF: that of RIHF) runs as that SCF for
// its energy; its derivatives stop on every process before any integral,
// naming the word that has them.
Plan fitted_plan(const char* theory, const Settings& c, derivative_order mode) {
  Plan p = make_plan(theory, c);
  if (!p.e || p.e->route == method_route::fitted || p.e->fitted_scf_word.empty()) return p;
  const std::string fitted = word_lower(std::string(p.e->fitted_scf_word));
  if (is_derivative(mode)) {
    int fit = 'V'; // the letter given, read where the message is printed
    if (run_state.master) read_or_keep(rec::fit, 0, &fit, 4);
    const std::string instead =
        "fit=" + std::string(1, static_cast<char>(std::tolower(fit))) +
        " gives the energy of the density-fitted SCF only; theory=" + fitted +
        " gives that energy with its gradient, and fit=0 (or fit left out) the " + p.word +
        " derivatives over conventional integrals";
    stop_missing(p.word,
                 mode == D::hessian ? "second derivatives over density-fitted integrals"
                                    : "the gradient over density-fitted integrals",
                 instead.c_str());
  }
  const method_entry* scf = method_find(p.e->fitted_scf_word);
  p.runner = scf ? scf->runner : R::rihf;
  return p;
}

} // namespace

void job_dispatch_ri(const char* theory, derivative_order mode) {
  const Settings c = read_settings(method_find(theory));
  const Plan p = fitted_plan(theory, c, mode);
  check_ri_available(p, c, mode);
  second_basis_projections(c);
  ri_fit_tensor tensor;
  const scf_hf_reference_result ref =
      scf_hf_run_reference(fitted_reference_input(c, p, mode, &tensor));
  mark_reference_summary();
  potential_at_points(c);
  e2r6_if_asked(c, p);
  if (c.magnetic != 0 && p.RCS) job_magnetic_fock_ri(c.s, tensor);
  run_fitted_method(c, p, ref, tensor, mode);
  fitted_charge_potentials(c);
  if (mode != D::gradient) return;
  if (is_rimp2(p)) return rimp2_gradient(c, p, tensor, ref.e_total);
  fitted_hf_gradient(c, p);
}

} // namespace talvero
