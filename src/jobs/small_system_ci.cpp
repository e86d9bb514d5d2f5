// In-core CI and MP2 driver for small systems: every integral in memory, the
// small SCF from the stored orbitals, then the method of the theory word.
#include "jobs/small_system_ci.hpp"

#include "jobs/control_words.hpp"
#include "correlation/mp2/rimp2_small.hpp"
#include "correlation/uci/uci_solver.hpp"
#include "correlation/xci/spin_orbital_solvers.hpp"
#include "correlation/xci/xci_operator_set.hpp"
#include "correlation/xci/xci_tuple_kernels.hpp"
#include "input/record_names.hpp"
#include "integrals/coulomb_fit/ri_small_integrals.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "methods/method_table.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/small_scf.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

using S = small_system_method;

struct SmallInputs {
  std::string word;
  small_system_method method = S::none;
  std::string_view pattern;  // the word of the method's table entry
  int first_state = 0, closed = 1, Na = 0, Nb = 0, Ncore = 0;
};

// The settings of the path, after the theory word has been checked.
SmallInputs read_inputs(const std::string& word, const method_entry& entry) {
  SmallInputs in;
  in.word = word;
  in.method = entry.small;
  in.pattern = entry.word;
  int state[3] = {};
  rec_read_as(rec::state, state, 1);
  in.first_state = state[0];
  rec_read_as(rec::closed, &in.closed, 1);
  rec_read_as(rec::Na, &in.Na, 1);
  rec_read_as(rec::Nb, &in.Nb, 1);
  rec_read_as(rec::Ncore, &in.Ncore, 1);
  return in;
}

// The orbitals and orbital energies of the small SCF; the beta ones only
// for an open-shell reference.
struct Orbitals {
  std::vector<double> Ca, Cb, ea, eb;
  bool open = false;
  // The beta arrays of an open shell, else none.
  double* Cb_open() { return open ? Cb.data() : nullptr; }
  double* eb_open() { return open ? eb.data() : nullptr; }
  // The beta orbitals; for a closed shell the alpha ones.
  const double* beta() const { return open ? Cb.data() : Ca.data(); }
};

// The stored starting orbitals ("Ca", and "Cb" when open).
Orbitals read_orbitals(int n, bool open) {
  Orbitals o;
  o.open = open;
  o.Ca.resize(i64{n} * n);
  o.ea.resize(n);
  rec_read_as(rec::Ca, o.Ca.data(), i64{n} * n);
  if (open) {
    o.Cb.resize(i64{n} * n);
    o.eb.resize(n);
    rec_read_as(rec::Cb, o.Cb.data(), i64{n} * n);
  }
  return o;
}

// Prints the SCF energy and the orbitals, and stores the orbitals and their
// energies.
void report_orbitals(const Orbitals& o, int n, double energy) {
  std::printf(" E = %16.8lf\n", energy);
  out_print_columns(o.Ca.data(), o.ea.data(), n, n);
  if (o.open) out_print_columns(o.Cb.data(), o.eb.data(), n, n);
  rec_write_as(rec::Ca, o.Ca.data(), i64{n} * n);
  rec_write_as(rec::ea, o.ea.data(), n);
  if (o.open) {
    rec_write_as(rec::Cb, o.Cb.data(), i64{n} * n);
    rec_write_as(rec::eb, o.eb.data(), n);
  }
  std::fflush(stdout);
}

// The level of "CI(<n>)" (strtol from the fourth character): 0 without digits.
int ci_level(const std::string& word) {
  return static_cast<int>(std::strtol(word.c_str() + 3, nullptr, 10));
}

// The arrays of this path live outside the memory stack: stop with a
// message when they would not fit into what the stack has left.
void ensure_room(double doubles, const char* what) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  if (8.0 * doubles <= static_cast<double>(left)) return;
  std::printf("\n small-system CI: %s needs %.0lf MB, the memory given has %.0lf MB left\n", what,
              8.0 * doubles / 1048576.0, static_cast<double>(left) / 1048576.0);
  run_abort();
}

// The energy of state s (counted from 0) among the roots a CI solver gave;
// a state beyond them stops the run naming how many there are.
double selected_state(const std::vector<double>& e, int s, const std::string& word) {
  if (s >= 0 && s < static_cast<int>(e.size())) return e[static_cast<std::size_t>(s)];
  std::printf("\n state=%d: theory %s has %zu states in its space (state 0 the lowest)\n", s,
              word.c_str(), e.size());
  run_abort();
}

// The methods over the spin-orbital operator set.
bool spin_orbital_method(small_system_method m) {
  return m == S::ci_level || m == S::cis || m == S::cid || m == S::ccd || m == S::cisd ||
         m == S::cisdt;
}

// Total energy of the method of the word (CIS: its reference, the ground
// state; CI(n): its state selected, counted from 0; CISD: its lowest).
double run_spin_orbital(const SmallInputs& in, const double* Ca, const double* Cb,
                        const double* H, const double* eri, double enuc, int n) {
  const int nc = in.Ncore;
  if (nc < 0 || nc > in.Na || nc > in.Nb || in.Na > n || in.Nb > n) {
    std::printf("\n small-system CI: frozen core %d does not fit %d alpha and %d beta electrons "
                "in %d orbitals\n", nc, in.Na, in.Nb, n);
    run_abort();
  }
  {
    const double m = n - nc, no = in.Na + in.Nb - 2.0 * nc, nv = 2.0 * m - no, t = no * nv;
    const double U = no * (no - 1) / 2, V = nv * (nv - 1) / 2;
    const double blocks = U * (U + 1) / 2 + U * V + t * (t + 1) / 2 + V * (V + 1) / 2 + t * (U + V);
    const double n4 = double(n) * n * n * n;
    ensure_room(blocks + 2.0 * n4 + 3.0 * m * m * m * m, "the spin-orbital operator set");
  }
  xci_operator_set_rec set;
  xci_build_operator_set(set, enuc, Ca, Cb, H, eri, nc, in.Na - nc, in.Nb - nc, n);
  const std::string& w = in.word;
  const small_system_method m = in.method;
  // The CIS of this path prints the spin-orbital roots and reports its
  // reference: it has no result for an excited state.
  if (m == S::cis && in.first_state != 0) {
    std::printf("\n state=%d: theory %s on the small-system path ($integral direct=-2047) prints"
                " its spin-orbital CIS roots and reports the reference energy; leave out"
                " direct=-2047 for the energy of CIS state %d\n",
                in.first_state, w.c_str(), in.first_state);
    run_abort();
  }
  {
    // The vectors of the method.
    const int no = set.no, nv = set.nv;
    auto NT = [&](int K) {
      double x = 0.0;
      for (int k = 0; k <= std::min({K, no, nv}); ++k) x += double(xci_level_size(no, nv, k));
      return x;
    };
    const double t = double(no) * nv;
    double need = 3.0 * t * t; // CIS matrix, vectors and ring intermediates
    if (m == S::ci_level) {
      const double nst = in.first_state + 1.0;
      need += (2.0 * (4.0 * nst + 1.0) + 4.0 * nst) * NT(std::max(ci_level(w), 1));
    } else if (m == S::cisd) {
      need += 100.0 * NT(2);
    } else if (m == S::cisdt) {
      need += 3.0 * NT(3);
    }
    ensure_room(need, "the vectors of the method");
  }
  switch (m) {
  // CI(n) gives the state selected, counted from 0 (the ground state).
  case S::ci_level: {
    const std::vector<double> e = corr_ci_level_solver(set, ci_level(w), in.first_state + 1);
    return selected_state(e, in.first_state, w);
  }
  case S::cis: corr_cis_full_diag(set); return set.energy;
  case S::cid: return corr_cid_solver(set);
  case S::ccd: return corr_ccd_solver(set);
  case S::cisd: return corr_cisd_davidson(set)[0];
  default: corr_cis_full_diag(set); return corr_cisdt_solver(set); // CISDT
  }
}

// UCI(K): K from the digits after the entry's pattern "UCI("; the lowest
// state's total energy goes to the result record.
void run_unrestricted_ci(const SmallInputs& in, const double* Ca, const double* Cb,
                         const double* H, const double* eri, double enuc, int n) {
  const std::size_t at = in.word.find(in.pattern) + in.pattern.size();
  const int K = static_cast<int>(std::strtol(in.word.c_str() + at, nullptr, 10));
  if (K < 1) {
    std::printf("\n theory %s: the excitation level of UCI(n) must be at least 1\n",
                in.word.c_str());
    run_abort();
  }
  const int nc = in.Ncore;
  if (nc < 0 || nc > in.Na || nc > in.Nb || in.Na > n || in.Nb > n) {
    std::printf("\n small-system CI: frozen core %d does not fit %d alpha and %d beta electrons "
                "in %d orbitals\n", nc, in.Na, in.Nb, n);
    run_abort();
  }
  {
    const double m = n - nc, g = m * (m + 1) / 2;
    ensure_room(3.0 * m * m * m * m + double(n) * n * n * n + g * (g + 1) + g * g,
                "the unrestricted CI integrals");
    const uci_space_rec sp = uci_space(in.Na - nc, in.Nb - nc, n - in.Na, n - in.Nb, K);
    const double nst = std::max(1, in.first_state + 1);
    ensure_room(2.0 * (4.0 * nst + 1.0) * double(sp.NK) + 3.0 * double(sp.NK),
                "the vectors of the method");
  }
  uci_transform_args a;
  a.energy_nuc = enuc;
  a.Ca = Ca;
  a.Cb = Cb;
  a.H = H;
  a.eri = eri;
  a.ncore = nc;
  a.nocc_a = in.Na - nc;
  a.nocc_b = in.Nb - nc;
  a.nbf = n;
  const uci_operands_rec op = uci_integral_transform(a);
  // The Davidson residuals follow the convergence threshold of the input.
  double convergence = 1e-6;
  if (rec_exists(rec::scf_data)) {
    scf_data_rec data{};
    rec_read_as(rec::scf_data, &data, 1);
    convergence = data.convergence[0];
  }
  // The state selected, counted from 0 (the ground state).
  double energy = selected_state(corr_uci_level_solver(op, K, in.first_state + 1, convergence),
                                 in.first_state, in.word);
  rec_write_as(rec::Energy, &energy, 1);
}

// RIHF and RIMP2: the fitted integrals, the fitted SCF from the stored
// orbitals and, for RIMP2, the closed-shell RI-MP2 with every electron
// correlated; the energy of the method goes to the result record.
void run_fitted(const SmallInputs& in, molecule_rec* mol, basis_rec* basis) {
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  const int n = basis->nf, nfit = fit->nf;
  const i64 np = i64{n} * (n + 1) / 2, g = i64{nfit} * (nfit + 1) / 2;
  ensure_room(3.0 * np + double(g) + double(np) * nfit + double(nfit) * nfit,
              "the in-core fitted integrals");
  std::vector<double> S(np), T(np), H(np), V(g), R(np * nfit);
  double enuc = 0.0;
  ri_small_system_integrals(mol, basis, fit, &enuc, S.data(), T.data(), H.data(), V.data(),
                            R.data());
  mem(mol, 0, -1);

  Orbitals o = read_orbitals(n, in.closed == 0);
  double e_elec = 0.0;
  scf_small_loop_ri(S.data(), H.data(), V.data(), R.data(), o.Ca.data(), o.Cb_open(),
                    o.ea.data(), o.eb_open(), &e_elec, n, in.Na, in.Nb, in.closed, nfit);
  report_orbitals(o, n, enuc + e_elec);
  double energy = enuc + e_elec;
  if (in.method == S::rimp2)
    lri_small_rimp2(R.data(), V.data(), o.Ca.data(), o.ea.data(), &energy, n, in.Na, nfit);
  rec_write_as(rec::Energy, &energy, 1);
}

} // namespace

void job_small_system_ci() {
  if (run_state.nproc > 1) {
    if (run_state.master)
      std::printf("\n the small-system CI and MP2 path runs on one process only"
                  ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  const std::string word = job_stored_theory();
  const char* theory = word.c_str();
  const method_entry* entry = method_find(word);
  const small_system_method method = entry ? entry->small : S::none;
  // Any other word would report the SCF energy under its name.
  if (method == S::none) {
    std::printf("\n theory %s: the small-system path ($integral direct=-2047) computes HF, RIHF,"
                " RIMP2, UCI(n), CI(n), CIS, CID, CCD, CISD and CISDT only; $integral direct=0"
                " runs the other words\n", theory);
    run_abort();
  }
  const SmallInputs in = read_inputs(word, *entry);
  const bool fitted = method == S::rihf || method == S::rimp2;
  // An open-shell RI-MP2 would report the SCF energy under its name.
  if (method == S::rimp2 && in.closed == 0) {
    std::printf("\n theory RIMP2: the small-system path computes closed-shell RI-MP2 only;"
                " with $integral direct=0 RIMP2 takes open shells\n");
    run_abort();
  }
  if (fitted && !rec_exists(rec::Basis2)) {
    std::printf("\n theory %s: the small-system path needs a fit basis (basis2): give"
                " $control fit=v\n", theory);
    run_abort();
  }

  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  if (fitted) return run_fitted(in, mol, basis);
  const int n = basis->nf;
  const i64 np = i64{n} * (n + 1) / 2;
  ensure_room(3.0 * np + 0.5 * double(np) * (np + 1), "the in-core integrals");
  std::vector<double> S(np), T(np), H(np), eri(np * (np + 1) / 2);
  double enuc = 0.0;
  int1e_stv_incore(mol, basis, &enuc, S.data(), T.data(), H.data(), eri.data());
  mem(mol, 0, -1);

  scf_small_quasi_newton_start(S.data(), H.data(), eri.data(), enuc, n, in.Na, in.Nb, in.closed);
  Orbitals o = read_orbitals(n, in.closed == 0);
  double e_elec = 0.0;
  scf_small_loop(S.data(), H.data(), eri.data(), o.Ca.data(), o.Cb_open(), o.ea.data(),
                 o.eb_open(), &e_elec, n, in.Na, in.Nb, in.closed);
  report_orbitals(o, n, enuc + e_elec);

  if (method == S::unrestricted_ci) {
    run_unrestricted_ci(in, o.Ca.data(), o.beta(), H.data(), eri.data(), enuc, n);
    return;
  }
  // A closed-shell reference runs the spin-orbital methods on the same
  // orbitals for both spins rather than silently stopping after the SCF.
  double energy = enuc + e_elec;
  if (spin_orbital_method(method))
    energy = run_spin_orbital(in, o.Ca.data(), o.beta(), H.data(), eri.data(), enuc, n);
  // The result section reports the energy of the method.
  rec_write_as(rec::Energy, &energy, 1);
}

} // namespace talvero
