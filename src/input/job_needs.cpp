// The records a job reads that the set-up writes only under some setting:
// the check of the task and theory before the method runs, and the notes of
// the store's stop of a read of a missing record.
#include "input/job_needs.hpp"

#include "input/record_names.hpp"
#include "methods/method_table.hpp"
#include "molecule/record_names.hpp"
#include "properties/nmr_shielding.hpp"
#include "report/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/word_match.hpp"
#include "scf/record_names.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace talvero {

namespace {

// The note of each record that the set-up writes (or the starting guess
// makes) only under some setting: what is missing, and what gives it.
struct record_note {
  const char* name;
  const char* note;
};
constexpr record_note kRecordNotes[] = {
    {rec::Basis2.text,
     "no fit basis (basis2) was read: `$control fit=v` reads one (left out, the theories that fit"
     " read one), and so do the print options AFIT, DFIT and D2F1"},
    {rec::atomic_d.text,
     "no fit-basis densities of the free atoms: the starting guess forms them when a fit basis is"
     " read with `$control fit=v` (left out, the theories that fit read one)"},
    {rec::Basis1.text, "no second orbital basis was read: the theories of two orbital bases read one"},
    {rec::Basis3.text,
     "no charge-carrying fit functions were read: task=functional reads them (group basis2)"},
    {rec::ECP.text,
     "no effective core potentials were read: the `ecp` group of the basis library gives them with"
     " four=0"},
    {rec::sGrid.text,
     "no radial grids of the pseudospectral SCF: the PS_ theories read the `sgrid` group of the"
     " basis library"},
    {rec::scf_data.text,
     "no SCF settings: the theories with orbitals (hf, dft, ...) read them, the models do not"},
    {rec::Atoms.text,
     "no per-atom settings: the theories with orbitals (hf, dft, ...) read them, the models do"
     " not"},
    {rec::Basis.text,
     "no orbital basis was read: the theories with orbitals (hf, dft, ...) read one, the models do"
     " not"},
    {rec::Hessian.text,
     "no Hessian: task=hessian computes one, and the `$energy` group of the input gives one (h=)"},
};

// The `$integral direct` values of the in-core small-system path and of
// the empty evaluation (which runs no method).
constexpr int kSmallSystemDirect = -2047;
constexpr int kEmptyEvaluationDirect = -255;

// Store names compare on their first 16 bytes.
constexpr std::size_t kNameBytesJobNeeds = 16;

// Tasks that do not run the theory's method: the starting guess alone, the
// densities of the input (COMPARE), the QM model's Fock analyses (FMTEST),
// and the developer checks of the fit basis, which name it themselves.
bool runs_the_method(std::string_view task) {
  for (std::string_view t : {"GUESS", "FRAGMENT_GUESS", "COMPARE", "FMTEST", "RITEST", "RIOPT"})
    if (task == t) return false;
  return !task.starts_with("TEST");
}

// The running word of the DFT/SCF driver that needs no fit basis.
const method_entry* functional_without_fit_basis() {
  for (const method_entry& e : method_table())
    if (e.route == method_route::density_functional && e.status == method_status::runs &&
        e.functional != 0 &&
        (e.needs & (method_need::fit_set | method_need::always_fitted)) == 0)
      return &e;
  return nullptr;
}

// A theory that fits the density, or works over density-fitted integrals,
// with fit=0: the fit basis it reads (and the atomic densities of its
// start) are never made.
void check_fit_basis(const job_needs_words& w, const method_entry& e) {
  const unsigned needs = method_needs(w.theory);
  if (w.fit != 0 || (needs & method_need::fit_set) == 0 ||
      (needs & method_need::always_fitted) != 0 || e.status != method_status::runs ||
      !runs_the_method(w.task))
    return;
  if (e.route == method_route::density_functional) {
    std::printf("\n theory %s fits the density in a fit basis (basis2), and `$control fit=0` asks"
                " for none: leave out fit= (or give fit=v) for the fit basis of the library",
                w.theory);
    if (const method_entry* n4 = functional_without_fit_basis())
      std::printf("; theory=%s needs none: %s", word_lower(n4->word).c_str(),
                  std::string(n4->summary).c_str());
    std::printf("\n");
    run_abort();
  }
  if (e.route == method_route::fitted) {
    std::printf("\n theory %s works over density-fitted integrals of a fit basis (basis2), and"
                " `$control fit=0` asks for none: leave out fit= (or give fit=v) for the fit basis"
                " of the library; with fit=0 the words over conventional integrals run (theory=hf,"
                " mp2, ...)\n",
                w.theory);
    run_abort();
  }
}

// The word of the route whose SCF gives the shieldings (HF, RIHF, DFT).
const method_entry* shielding_word_of(method_route route) {
  for (const method_entry& e : method_table())
    if (e.shieldings && e.route == route) return &e;
  return nullptr;
}

// Task NMR: the shieldings of closed-shell Hartree-Fock and DFT with the
// non-relativistic Hamiltonian, whose magnetic integrals they read. Every
// other Hamiltonian, every other theory and the in-core small-system path
// stop before the SCF (open shells stop at their reference); the magnetic
// finite-field family forms its own.
void check_shieldings(const job_needs_words& w, const method_entry& e) {
  if (std::string_view(w.task) != "NMR" || e.magnetic_model) return;
  if (w.four != 0) run_not_available_alone(prop_nmr_reference_refusal);
  const bool wave_function =
      e.route == method_route::conventional || e.route == method_route::fitted;
  if (e.shieldings) {
    if (wave_function && w.direct == kSmallSystemDirect)
      run_not_available_alone("NMR shieldings of the in-core small-system path ($integral"
                              " direct=-2047): the shieldings read the stored magnetic"
                              " integrals; use $integral direct=0");
    return;
  }
  const method_entry* with = shielding_word_of(e.route);
  const std::string instead = word_lower(with ? with->word : "HF");
  const std::string text =
      wave_function
          ? "NMR shieldings of a correlated method for " + std::string(w.theory) +
                ": the shieldings are those of Hartree-Fock and DFT; use theory=" + instead
          : "NMR shieldings of theory " + std::string(w.theory) +
                ": the shieldings are those of closed-shell Hartree-Fock and DFT; use theory=" +
                instead;
  run_not_available_alone(text.c_str());
}

// A word that only one path of the settings takes: the four-component
// paths (four=2 and above) or the in-core small-system path ($integral
// direct=-2047). With other settings no dispatcher has a method for it.
void check_own_path(const job_needs_words& w, const method_entry& e) {
  if (e.status != method_status::runs || !runs_the_method(w.task) ||
      w.direct == kEmptyEvaluationDirect)
    return;
  if (e.route == method_route::relativistic && w.four < 2) {
    std::printf("\n theory %s runs on the four-component paths only, and this run has four=%d:"
                " give `$control four=2` (with a basis library that holds the small-component"
                " coefficients)\n",
                w.theory, w.four);
    run_abort();
  }
  if (e.route == method_route::small_system && w.four < 2 && w.direct != kSmallSystemDirect) {
    std::printf("\n theory %s runs on the in-core small-system path only: give `$integral"
                " direct=-2047` (this run has direct=%d)\n",
                w.theory, w.direct);
    run_abort();
  }
}

} // namespace

void inp_check_job_needs(const job_needs_words& w) {
  const method_entry* e = method_find(w.theory);
  if (!e || e->route == method_route::model) return;
  check_shieldings(w, *e);
  check_own_path(w, *e);
  check_fit_basis(w, *e);
}

const char* inp_record_note(const char* name) {
  if (!name) return nullptr;
  for (const record_note& r : kRecordNotes)
    if (std::strncmp(r.name, name, kNameBytesJobNeeds) == 0) return r.note;
  return nullptr;
}

} // namespace talvero
