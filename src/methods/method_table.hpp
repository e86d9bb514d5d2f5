// The method table: one entry per theory word (or word pattern) with what
// the word runs, what it needs, which derivatives it has analytically and
// whether this version runs it. The dispatchers, the input readers and the
// report read it; the functions that run an entry are bound in jobs/ by
// the entry's runner.
//
// A new word: one entry in methods/method_words.cpp. A method this version
// lacks needs no more (runner family_not_available with its stops by
// reference, or the route's not-available runner): the dispatcher stops
// saying what runs instead, the unknown-word message and the table of docs/not-yet.md list it,
// and the end-to-end table test checks the stop. A method that runs also
// gets a runner value here and its case where its route dispatches
// (jobs/conventional_checks.cpp and conventional_methods.cpp,
// jobs/fitted_dispatch.cpp, jobs/dft_job.cpp, jobs/method_bindings.cpp for
// models), and an end-to-end case named in tests/e2e/method_table_test.cpp.
// Then regenerate the tables of docs/methods.md and docs/not-yet.md with
// build/tools/method_table_markdown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvero {

// The driver the evaluation routine hands the word to. The wave-function
// words go, by the Hamiltonian and integral settings, to the relativistic
// paths, the small-system path or one of the two correlated dispatchers;
// their route names the one that computes them.
enum class method_route : std::uint8_t {
  model,              // model theories without orbitals
  density_functional, // the DFT/SCF job driver
  pseudospectral,     // the pseudospectral Hartree-Fock driver
  guess,              // densities of the stored orbitals
  conventional,       // the correlated dispatcher over conventional integrals
  fitted,             // the correlated dispatcher over density-fitted integrals
  small_system,       // only the in-core small-system path ($integral direct=-2047)
  relativistic,       // only the four-component paths (four >= 2)
};

// How the word of the entry is matched.
enum class method_match : std::uint8_t {
  word,    // the whole word
  prefix,  // the word begins with it and goes on (the rest names the method)
  level,   // the word begins with it and a digit follows (CI(n))
  inside,  // the word holds it and a digit follows (the string CI UCI(n))
};

enum class method_status : std::uint8_t {
  runs,          // some path of this version computes it
  not_available, // its method is not part of this version: the run stops saying so
  refused,       // taken by a dispatcher that has no method for it: the run stops
};

// The function of jobs/ that checks and runs the entry on its route.
enum class method_runner : std::uint8_t {
  // model theories
  none, script, frep, h0, pair_6_12, mma, dm_1, bm_1, mm_1, mm, mm0, mm0_n2, qm, qm_n3, qm_n2,
  nddo1, nddo, nddo_n1,
  // DFT/SCF job driver
  dft, dft_n4, tddft, osdft, ridft, dfcis, ledft, le1dft,
  pseudospectral, guess,
  // conventional dispatcher
  hf, mp2, lmp2, mp2_df, mp2_df_param, omp2, ocid, ci_level, cis, cism, ccd_old, cid_old, casscf,
  mcscf, tcscf, hf2, gci, gsci, cispt2, dcc, incore, spin_orbital, unrestricted_spin_orbital,
  full_basis_unrestricted, full_spin_basis, model_correlated, magnetic_model,
  family_not_available,
  // density-fitted dispatcher
  rihf, rilhf, rimp2, rimp2_df, rimp2_df_param, rilmp2, rilmp2_no, local_exchange, local_fit_mp2,
  local_orbital, ri_model_test, ricis, rihf_model_potentials, dcc_ri, ri_not_available,
  // words that only the small-system or relativistic paths take
  other_path,
};

// What the word needs besides the molecule and the orbital basis.
namespace method_need {
inline constexpr unsigned grid = 1u << 0;          // the integration grid ($grid)
// A fit basis, read unless fit=0 is given; with fit=0 the words of the
// DFT/SCF driver and of the density-fitted dispatcher stop before their SCF.
inline constexpr unsigned fit_set = 1u << 1;
inline constexpr unsigned always_fitted = 1u << 2; // a fit basis whatever fit= says
inline constexpr unsigned active_space = 1u << 3;  // the `mcscf` group (CI/active space)
inline constexpr unsigned distributed = 1u << 4;   // the distributed correlated family
inline constexpr unsigned second_basis = 1u << 5;  // a second orbital basis (dual)
} // namespace method_need

// Analytic derivative orders.
namespace method_derivative {
inline constexpr unsigned energy = 1u << 0;
inline constexpr unsigned gradient = 1u << 1;
inline constexpr unsigned hessian = 1u << 2;
} // namespace method_derivative

// Whether task HESSIAN without `derivative` differentiates analytically.
enum class hessian_default : std::uint8_t { numeric, analytic, analytic_up_to_scalar };

// When the "$Energy" section follows an evaluation (model theories).
enum class energy_print : std::uint8_t { always, on, not_off, never };

// Whether the outside field ($control field) enters the energy and the
// dipole: always, never, or by the model variant that the theory's
// parameter data select (the model's own predicate, which the field check
// of jobs/ reads). A theory that takes no field refuses a nonzero one in
// every task, and the DIPOLE tasks, which differentiate with respect to
// it, before their first evaluation.
enum class field_use : std::uint8_t { reads, none, by_model };

// Data groups a model theory reads instead of the basis and SCF groups.
enum class model_input : std::uint8_t {
  none, frep, qmdata, nddo_data, nddo_data_and_ce, mmdata, mm0data, mma_data, dmdata, bmdata,
};

// The reference of the conventional dispatcher.
enum class reference_kind : std::uint8_t { hartree_fock, two_configuration, cas_scf, mcscf, hf2 };

// How the convergence of the Hartree-Fock reference is tightened.
enum class reference_tightening : std::uint8_t { none, hundredth, fixed_1e_10 };

// The method of the small-system path.
enum class small_system_method : std::uint8_t {
  none, hf, rihf, rimp2, unrestricted_ci, ci_level, cis, cid, ccd, cisd, cisdt,
};

// The method of the closed-shell distributed family a word runs (none for
// the other words).
enum class dcc_method : std::uint8_t {
  none, mp3, mp4d, mp4dq, mp4sdq, mp4sdtq, cid, cisd, ccd, ccd4s, ccd4st, ccsd, ccsd4t, ccsd4t_1,
  ccsd4t_2, ccsdsd, cisdi, ccsdi, cc2, cc02, cc0d, cis0, cis2, cis2x, pt4sdq, pt4sdtq, lmp2_n5,
  lccd, lccd_mp2, ccd_mp2,
};

// The members of the family that run for closed-shell references only (no
// spin-blocked counterpart): the ionised states, the fourth order with its
// own zeroth-order orbital energies and the local-correlation methods.
constexpr bool dcc_local_method(dcc_method m) {
  return m == dcc_method::lmp2_n5 || m == dcc_method::lccd || m == dcc_method::lccd_mp2;
}
constexpr bool dcc_closed_shells_only(dcc_method m) {
  return m == dcc_method::cisdi || m == dcc_method::ccsdi || m == dcc_method::pt4sdq ||
         m == dcc_method::pt4sdtq || m == dcc_method::ccd_mp2 || dcc_local_method(m);
}

// What a word runs on the two-spinor paths (four >= 2) after, or instead
// of, the complex Hartree-Fock: nothing more (the words of the method
// runners), a developer check of the spinor integrals, or the spin-orbital
// SCF, MP2 and CISD sequence.
enum class two_spinor_role : std::uint8_t {
  none, four_index_check, fitted_integral_check, spin_orbital_sequence,
};

// What a word makes of the control key `state` (state=s,N: the selected
// state s and the number of states N); the words that compute no state of
// s refuse an s other than 0 before any input beyond `control` is read.
enum class state_use : std::uint8_t {
  ground,  // the ground state (or the reference) alone: s != 0 is refused
  excited, // s the s-th excited state (1 the lowest; 0 is taken as 1), its energy the result
  roots,   // s the s-th state counted from 0 (0 the lowest), its energy the result
  listed,  // state=0,N lists N states; the ground state's energy is the result: s != 0 is refused
};

// A stop of a method that this version lacks: what is missing and what the
// user can run instead (a theory word or a setting). Empty: no stop.
struct method_stop {
  std::string_view what = {};
  std::string_view instead = {};
  constexpr bool empty() const { return what.empty(); }
};

struct method_entry {
  std::string_view word = {};
  method_match match = method_match::word;
  method_route route = method_route::conventional;
  method_runner runner = method_runner::other_path;
  method_status status = method_status::runs;
  // The function that runs it or, for a method not in this version, owns it.
  std::string_view owner = {};
  unsigned needs = 0;
  unsigned derivatives = method_derivative::energy;
  // 1 for the density-functional words, 2 for the four-index one.
  int functional = 0;
  std::string_view default_functional = {};
  hessian_default hessian = hessian_default::numeric;
  energy_print print = energy_print::always;
  model_input model_data = model_input::none;
  // Conventional and fitted dispatchers.
  reference_kind reference = reference_kind::hartree_fock;
  reference_tightening tightening = reference_tightening::none;
  // Stops by reference: closed shell, restricted open shell, unrestricted.
  method_stop closed = {}, open = {}, unrestricted = {};
  // The word it is computed as when no state is selected (first and second
  // state 0), or always (with the first state 0).
  std::string_view ground_state_word = {};
  std::string_view alias_word = {};
  bool keeps_virtuals = false;    // the reference keeps the "Nactive" virtual space
  bool magnetic_model = false;    // the magnetic model family (RM_)
  bool fit_hint = false;          // over conventional integrals: ask for fit=v
  // With fit set (fit=v or fit=s) the density-fitted dispatcher computes
  // the word as the SCF of this density-fitted word: its energy, without
  // derivatives (the density-fitted word has them).
  std::string_view fitted_scf_word = {};
  int local_exchange = 0;         // local-exchange reference of the fitted dispatcher
  int ci_storage = 0;             // configuration-class CI: 1 on disk, -1 the CCI form
  int ci_classes = 4;             // configuration-class CI: the classes it takes
  bool excited_states = false;    // selects state 1 of 6 by default
  // How it reads `state`; for the words that compute states, the states it
  // gives (their spins, what state 0 and state 1 are) for docs/methods.md;
  // for the others, which theory word computes the state a refused s asks
  // for.
  state_use state_key = state_use::ground;
  std::string_view states = {};
  std::string_view state_instead = {};
  // Its gradient takes the turn of the molecular grid's atom frames with the
  // geometry: the displaced points of numeric second derivatives keep the
  // reference grid's shells but turn its frames, so that their energies are
  // those the gradient differentiates.
  bool turns_grid_frames = false;
  // Gives the energies and gradients of the states it averages and, for two
  // of them (state=a,b), their state-pair vector: the two-state path tasks.
  bool state_pairs = false;
  // Its energy is the weighted average of the states (state=m,M: M of
  // them), not that of the selected state.
  bool averaged_energy = false;
  bool frequency_response = false; // POLARIZABILITY and wavelengths
  bool static_polarizability = false; // POLARIZABILITY: the static tensor of an energy evaluation
  // Task NMR computes the shieldings of its closed-shell SCF (with four=0);
  // the other words stop before their SCF (the magnetic finite-field family
  // forms its own).
  bool shieldings = false;
  // Whether the outside field ($control field) enters its energy and dipole.
  field_use field = field_use::reads;
  bool keeps_orbital_records = true; // path points save "Ca", "ea", ...
  bool model_orbitals = false;    // path points save "qm_C"
  bool no_electrons = false;      // isodensity grids of no electron density
  small_system_method small = small_system_method::none;
  two_spinor_role two_spinor = two_spinor_role::none;
  dcc_method closed_shell_family = dcc_method::none;
  std::string_view summary = {};
  // A word this version does not compute: what runs in its place (theory
  // words, settings), for the refusal and the table of docs/not-yet.md.
  std::string_view instead = {};
};

// The entries, most specific first.
std::span<const method_entry> method_table();

// The entry that takes the upper-case word, or null.
const method_entry* method_find(std::string_view word);

// Highest excitation level of the CI(n) and UCI(n) words: the level is a
// whole number from 0 to this, closed by ')' that ends the word.
inline constexpr long method_max_ci_level = 1000;

// The entry of the word within its family: as method_find, and a prefix
// entry also for its bare prefix. Null when no entry fits.
const method_entry* method_family(std::string_view word);

// Entries that take a word of each kind, for the listings.
bool method_is_pattern(const method_entry& e);
// The word as listed: "CI(<n>)", "S_...", "HF".
std::string method_display_word(const method_entry& e);

// The needs bit set of the word: its family's needs, and a fit basis for
// every word beginning "RI".
unsigned method_needs(std::string_view word);

// The table of the methods in markdown: every entry, those that run in this
// version (docs/methods.md), or those that do not (docs/not-yet.md).
enum class method_rows : std::uint8_t { all, running, missing };
std::string method_table_markdown(method_rows which = method_rows::all);

// The table of the tasks in markdown (docs/methods.md): the running words that
// each task takes, by their analytic derivatives.
std::string method_task_markdown();

// The words that compute the state a refused `state` asks for: the entry's
// own line, else that of its route (the CI-singles, EOM-CCSD and CI words
// of the conventional dispatcher, TDDFT, RICIS; a model has none).
std::string_view method_state_instead(const method_entry& e);

// The table of the running words that compute states (docs/methods.md):
// how `state` numbers them and which spins they have.
std::string method_state_markdown();

} // namespace talvero
