// The entries of the method table. A new theory word is one entry here
// (and, when it runs, a runner bound in jobs/method_bindings.cpp).
#include "methods/method_table.hpp"

namespace talvero {

namespace {

using enum method_route;
using enum method_status;
using R = method_runner;
using M = method_match;
namespace need = method_need;
namespace d = method_derivative;

// The masks E, EG and EGH hold one bit for each kind of result, so an entry joins kinds with | in
// a single unsigned. Energy alone has to be spelled out where derivatives is a required argument:
// model_theory has no default for it, so NONE, NDDO and NDDO_N1 pass E. RICIS and RIHFDF write it
// too, although other energy words, such as LMP2, leave .derivatives out and take the default of
// method_entry. The bit does not promise a computed number: the two NDDO words carry E while their
// records hold zeros.
constexpr unsigned E = d::energy;
// EG covers the word as a whole and cannot say for which reference the gradient exists. CID_OLD
// carries it although its summary limits the gradient to closed shells, and MP4D carries it while
// a separate field stops an unrestricted reference. A gradient that holds for one kind of
// reference only therefore needs that limit in the stops or in the summary as well. LEHF and
// LEHF_N3 show the mask at work: they share route, runner, owner, needs and local_exchange, and
// apart from word and summary they differ only in .derivatives.
constexpr unsigned EG = d::energy | d::gradient;
constexpr unsigned EGH = d::energy | d::gradient | d::hessian;
// Words of the density-fitted route need a fit set and are also marked as fitted whatever else is
// chosen, so both bits travel together here. The local-exchange words LEHF, LEHF_N3, LE2HF_N3,
// LEMP2_N3 and LE2MP2_N3 sit on the same route but name need::fit_set alone, without
// always_fitted; replacing their value by this constant would change what the table says of them.
// RIDFT and RIHFDF add need::grid to it with |, which gives three bits: grid, fit_set and
// always_fitted.
constexpr unsigned kFitted = need::fit_set | need::always_fitted;
// This mask differs from kFitted in both directions: it has the grid bit and lacks always_fitted.
// RIDFT writes need::grid | kFitted, which is this value plus always_fitted, so the two kinds of
// Kohn-Sham word stay distinguishable by that one bit. DFT_N4 works over four-centre integrals and
// names need::grid alone, since it has no use for a fit set. A new functional word picks among
// these three values; taking this one for a word without fitting would record a need for a fit set
// that it does not have.
constexpr unsigned kFunctional = need::grid | need::fit_set;

// The stop of an unrestricted reference for a word of the closed-shell
// family that the spin-blocked family does not compute; instead: what runs
// for such a reference.
constexpr method_stop unrestricted_stop(std::string_view instead) {
  // The braces fill the two parts of method_stop in order: what was met, then what runs for it.
  // Both are views, which hold a pointer and a length and own no characters, so the text passed in
  // must live as long as the table; the literals and constexpr constants of this file do. The
  // function only builds the value, and the caller places it in .unrestricted. CIS01, CCSDSD,
  // CIS0, CIS2 and CIS2X do so directly, and closed_shell does so when spin_blocked is false. None
  // of these touches .open.
  return {"an unrestricted reference", instead};
}
// The stop of an open-shell reference (restricted or unrestricted) for a word
// of closed shells only.
constexpr method_stop open_shell_stop(std::string_view instead) {
  // The wording fits both kinds of open shell, so the same value can go into .open and
  // .unrestricted. closed_shells_only does that with one text. OCID, CISDI and CCSDI call this
  // function twice because their advice differs: for CISDI the text in .open says "restrict=0, one
  // process", the one in .unrestricted only "one process", since an unrestricted run already has
  // restrict=0. OMP2, CCD_OLD and CID_OLD do not use it; they stop only the restricted open shell
  // and write "a restricted open-shell reference" themselves, so that the message does not deny
  // the unrestricted run.
  return {"an open-shell reference", instead};
}

// An entry of closed shells only: open shells, restricted or unrestricted,
// stop with the same words of what runs for them.
constexpr method_entry closed_shells_only(method_entry e, std::string_view instead) {
  // The assignment runs from right to left: unrestricted receives the stop and open receives a
  // copy of it, so the two cannot drift apart. Whatever stops the entry carried before are
  // overwritten, so an entry with different texts for the two cases has to set the fields itself
  // and stay out of this wrapper. The parameter e is a copy, which lets a call wrap a braced
  // initialiser directly. For PT4SDQ the braces build the entry without stops, then both fields
  // become {"an open-shell reference", kOpenShellPt4}, and all other fields pass through
  // unchanged.
  e.open = e.unrestricted = open_shell_stop(instead);
  return e;
}

// What runs in place of the fourth-order words for an open shell.
constexpr std::string_view kOpenShellMp4 =
    "the spin-blocked family stops at MP3; theory=u_mp4 (restrict=0, one process) gives the"
    " unrestricted MP4(SDTQ) term by term, and MP3, CCSD and CCSD4T run for unrestricted"
    " references";
// PT4SDQ and PT4SDTQ share this text. The first clause gives the reason, the second the word to
// use, and "its" refers to the refused word, so the text reads properly only beside that word. The
// substitute is not the same quantity: it is ordinary unrestricted MP4 with triples, whereas the
// PT4 words shift the occupied orbital energies and PT4SDQ has no triples at all. The literals are
// joined without a separator, so the space at the start of the second one is what keeps "one" and
// "process" apart.
constexpr std::string_view kOpenShellPt4 =
    "its zeroth-order orbital energies are those of a closed shell; theory=u_mp4 (restrict=0, one"
    " process) gives the unrestricted MP4(SDTQ)";
// LMP2_N5, LCCD and LCCD+MP2 share this text, which is why it names two substitutes: mp2 for the
// perturbation word and ccd for the coupled-cluster ones. The advice rests on other entries of the
// table. MP2 sets no stop, and CCD is built with spin_blocked = true, which leaves its
// unrestricted stop empty. If either word ever gained a stop for unrestricted references, this
// text would send the user from one refusal to another, so it has to be changed along with those
// entries.
constexpr std::string_view kOpenShellLocal =
    "the local pair domains are those of a closed shell; theory=mp2 and theory=ccd (restrict=0)"
    " run for open shells without them";
// LEMP2_N3 and LE2MP2_N3 take this text. It is kept apart from the one for the local RI-MP2 words
// because the reason differs: here the fit of each MP2 pair is local, there the pairs have
// domains. The substitute is the same, and it works because the RIMP2 entry sets neither .open nor
// .unrestricted. RIMP2 asks for more than the refused words do, kFitted instead of need::fit_set
// alone, yet it stays on the fitted route, so the user keeps a density-fitted result.
constexpr std::string_view kOpenShellLocalFitMp2 =
    "the local fit of the MP2 pairs takes a closed shell; theory=rimp2 (restrict=0) gives the"
    " density-fitted MP2 of open shells";
// RILMP2 and RILMP2_NO use this text. Its first clause is the same as in kOpenShellLocal, but the
// advice is not: those words belong to the distributed family and are sent to mp2 and ccd, while
// these sit on the fitted route and are sent to rimp2, so that density fitting is kept and only
// the pair domains are given up. Merging the two constants because they start alike would point
// the user of a fitted word to a method over other integrals.
constexpr std::string_view kOpenShellLocalRiMp2 =
    "the local pair domains are those of a closed shell; theory=rimp2 (restrict=0) gives the"
    " density-fitted MP2 of open shells";
// Only the LE2 prefix entry uses this text, and one of the words it recommends, le2hf_n3, begins
// with the same three letters. The advice therefore holds only while LE2HF_N3 is resolved to its
// own entry, which has no open-shell stop, and not to the prefix entry, which would give the same
// refusal again. In the table LE2HF_N3 and LE2MP2_N3 stand above the prefix. Removing or renaming
// the LE2HF_N3 entry would let the prefix take over the word and would make this text lead in a
// circle.
constexpr std::string_view kOpenShellLocalOrbitals =
    "the exchange over localised orbitals takes a closed shell; theory=le2hf_n3 and"
    " theory=lehf_n3 run for open shells";
// Shared by RIMP4D, RIMP4DQ, RIMP4SDQ and RIMP4SDTQ. The text names fit=0, which kOpenShellMp4
// does not, because a user who arrives from a density-fitted word also has to leave fitting to
// reach u_mp4. One substitute serves four words although it matches only the last of them in
// content: U_MP4 gives the whole fourth order, but term by term, so the parts that the shorter
// words stand for can be looked up in its output. The other words of ri_closed_shell pass texts of
// their own that name the conventional word of the same method.
constexpr std::string_view kOpenShellRiMp4 =
    "the density-fitted family takes closed shells; theory=u_mp4 (fit=0, restrict=0, one"
    " process) gives the unrestricted MP4(SDTQ)";
// CCD&MP2 is the one entry with this text. The substitute drops the embedding: plain CCD treats
// all virtuals of the orbital basis alike, and its entry needs only need::distributed, not
// need::second_basis, so the second basis plays no part in the run that is advised. LCCD+MP2 is an
// embedding too, but it takes kOpenShellLocal, since what it is built on is the localised orbitals
// of a fragment. A further word that embeds through a second basis belongs with this text, one
// that embeds through localised orbitals with the other.
constexpr std::string_view kOpenShellDual =
    "the embedding takes a closed shell; theory=ccd (restrict=0) runs for open shells in the"
    " orbital basis";

// How an entry reads `state`: the states it computes (state_use::excited
// or roots), with what they are for docs/methods.md.
constexpr method_entry with_states(method_entry e, state_use use, std::string_view states) {
  // Only state_key and states are written; state_instead keeps what the family helper put there,
  // so S_CC2 still carries kStatesOfSpinOrbital after this call. In the texts of this table, words
  // with state_use::roots count from state 0, for example the CASSCF roots or the lowest excited
  // state of S_CIS. Words with state_use::excited often call state 1 the lowest, as CIS does.
  // Since the number means different things, the text has to say what the first state is. The view
  // in states must refer to text that lasts as long as the table.
  e.state_key = use;
  e.states = states;
  return e;
}

// An entry that lists states (state=0,N) and reports the ground state's
// energy; instead: the words that give the energy of one of them.
constexpr method_entry listing_states(method_entry e, std::string_view states,
                                      std::string_view instead) {
  // The advice is set on the copy e before with_states copies it again; with_states leaves
  // state_instead alone, so the value reaches the result. It replaces the family's own text, which
  // for the S_ words is the same constant that spin_orbital has already set. The parameter has no
  // default, so DFCIS passes {} for it. Take S_CCSDSD with state=0,3: the run reports the CCSD
  // ground state and its two lowest excited states, and the ground-state energy is the result; to
  // get one excited energy the user needs the words named in instead.
  e.state_instead = instead;
  return with_states(e, state_use::listed, states);
}

// A ground-state entry with its own line of the words that compute states.
constexpr method_entry ground_state_only(method_entry e, std::string_view instead) {
  // Used around a family helper whose general advice does not suit the word. closed_shell has set
  // kStatesOfCorrelation, and this call, being outermost, replaces it: the MP3 and MP4 words get
  // kStatesOfMp, CISD a text about ci(2), which gives the states of the same model. For RN_CIS the
  // advice equals what model_correlated has set, so there the effect is the explicit
  // state_use::ground. The field states is not cleared, so this function should not be put around
  // an entry that with_states has already described.
  e.state_key = state_use::ground;
  e.state_instead = instead;
  return e;
}

// The words of the excited states of each family, for the refusals of the
// ground-state words.
constexpr std::string_view kStatesOfCorrelation =
    "theory=ccsdsd gives the EOM-CCSD states and theory=ci(2) the CISD states (state=1 the"
    " lowest excited; u_ccsdsd and u_cisd for open shells)";
// Reaches the entries in two ways: MP2, LMP2, MP2DF, MP2DF_PARAM and OMP2 name it in
// .state_instead, and MP3 and the four MP4 words receive it through ground_state_only in place of
// the text of closed_shell. Both recommended words, CIS2 and CCSDSD, stop an unrestricted
// reference, and their stops then name u_cis2 and u_ccsdsd; so an unrestricted user finds the
// right word in two steps. kStatesOfCorrelation names the open-shell words at once. The numbering
// agrees in both: state 1 is the lowest excited state.
constexpr std::string_view kStatesOfMp =
    "theory=cis2 gives the second-order corrected CI-singles states and theory=ccsdsd the"
    " EOM-CCSD states (state=1 the lowest excited)";
// HF, TCSCF, HF2 and the words of model_correlated carry this advice. For HF it names the matching
// method, since the CIS entry has HF as its ground_state_word. For the others it is a substitute:
// CIS starts from the Hartree-Fock reference, so a user of TCSCF or HF2 gets states of that
// reference and not of the two-configuration or HF2 orbitals, which is why the text says whose
// states they are. CIS also treats unrestricted references, so the advice needs no separate words
// for open shells.
constexpr std::string_view kStatesOfHf =
    "theory=cis gives the CI-singles states of the Hartree-Fock reference (state=1 the lowest"
    " excited)";
// Set by incore, so it is also present on R_CIS2 and R_CISDT, which it recommends; they receive a
// state_key through with_states afterwards. The list is a selection: R_CIS3, R_CIS2DT, R_CISDI and
// R_CCSDSDI compute states as well, the last two those of a cation. The four words do not start
// counting at the same point. In r_cis and r_ccsdsd state 1 is described as the lowest excited
// state, and in r_cis2 and r_cisdt state 0 is the ground state, so a request for state=0 suits
// only the latter pair.
constexpr std::string_view kStatesOfIncore =
    "theory=r_cis, r_cis2, r_ccsdsd and r_cisdt give the in-core excited states";
// The three words named are those of the S_ family whose entries carry state_use::roots; the many
// words wrapped in listing_states print spectra but do not return the energy of a chosen state. If
// another S_ word is given state_use::roots, it should be named here too. Numbering is not
// uniform: state 0 is the lowest excited state in s_cis, but the ground state in s_cis3 and s_cc2.
// The same state number therefore does not select corresponding states when a user moves from one
// of these words to another.
constexpr std::string_view kStatesOfSpinOrbital =
    "theory=s_cis, s_cis3 and s_cc2 give the energy of a spin-orbital excited state";
// Two helpers use this text, unrestricted_spin_orbital and full_spin_basis; the SN_ words have no
// entry that computes a chosen state, so they send the user to the U_ family. U_CISM and U_CISDI
// also carry state_use::roots but are left out, because their states are not excited states of the
// reference: the first lowers M_s by one and the second removes an electron. For the words that
// are named, state 0 is the ground state and the excited states start at 1.
constexpr std::string_view kStatesOfUnrestricted =
    "theory=u_cisd, u_cisdt and u_ccsdsd give the energy of an unrestricted excited state";

// GCI, GCI1, GCI2, GCI_DISK, CCI1 and CCI2 share this text because they run through one driver
// with the same needs and reference, and differ only in ci_classes and ci_storage. The roots are
// not sorted by spin. Determinants of a fixed M_s span states of that spin and higher ones: with
// M_s = 0 both singlets and the M_s = 0 components of triplets can appear, so state 1 need not
// have the spin of state 0. Anyone who needs a given spin has to identify the root first.
constexpr std::string_view kConfigurationClassStates =
    "roots of the configuration-class CI (the determinants' M_s); state 0 the lowest";

// The states listed by the words of the spin-orbital and unrestricted
// families that report the ground state's energy.
constexpr std::string_view kListedSpinOrbital =
    "state=0,N prints N states (N - 1 excited ones where the ground state is among them);"
    " the result is the ground state's energy, or none";
// U_CIS2DT and U_CCSDSDI take this text. It counts differently from kListedSpinOrbital, which
// speaks of N printed states and allows for no result at all, because several S_ words store no
// energy; here there is always a ground-state energy. With state=0,4 three further states are
// printed. For U_CIS2DT they are corrected CIS states and the result is the reference energy; for
// U_CCSDSDI they are ionised states and the result is the CCSD energy. The text avoids the word
// "excited" so that it fits both.
constexpr std::string_view kListedUnrestricted =
    "state=0,N prints N - 1 states beside the ground state, whose energy stays the result";

// A word of the distributed family that runs for a closed-shell reference
// (the energy). spin_blocked: the energy also runs for unrestricted
// references (the spin-blocked family); otherwise they stop saying what
// runs instead (unrestricted_instead).
constexpr method_entry closed_shell(std::string_view word, dcc_method method,
                                    std::string_view summary,
                                    small_system_method small = small_system_method::none,
                                    unsigned derivatives = d::energy, bool spin_blocked = false,
                                    std::string_view unrestricted_instead = {}) {
  // An empty method_stop lets an unrestricted reference through, so spin_blocked decides between
  // running and refusing, and with true the last argument is ignored. CCD passes true and gets the
  // empty stop; MP4D passes false and kOpenShellMp4 and gets {"an unrestricted reference",
  // kOpenShellMp4}. A word that needs the last argument must also spell out small, derivatives and
  // spin_blocked, since defaults can be left out only from the end. The field open is not set, and
  // neither are route and status, which keep the defaults of method_entry. kStatesOfCorrelation is
  // general advice that ground_state_only may replace afterwards.
  return {.word = word, .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
          .needs = need::distributed, .derivatives = derivatives,
          .tightening = reference_tightening::hundredth,
          .unrestricted = spin_blocked ? method_stop{} : unrestricted_stop(unrestricted_instead),
          .state_instead = kStatesOfCorrelation, .small = small, .closed_shell_family = method,
          .summary = summary};
}

// A word of the density-fitted closed-shell driver (energy, closed-shell
// references); open shells stop saying what runs for them (open_instead).
constexpr method_entry ri_closed_shell(std::string_view word, dcc_method method,
                                       std::string_view open_instead) {
  // The words reuse the dcc_method values of the conventional family, so RIMP3 and MP3 both carry
  // dcc_method::mp3, and what tells them apart is route, runner and owner. The braces build the
  // entry first and closed_shells_only then writes both stops. For RIMP4D this gives
  // dcc_method::mp4d, the two bits of kFitted, and kOpenShellRiMp4 in open and unrestricted. The
  // summary is the same for each word, so the method itself is known only from the word and
  // closed_shell_family. No derivatives are named: a gradient for one of these words needs a
  // further parameter here.
  return closed_shells_only({.word = word, .route = method_route::fitted, .runner = R::dcc_ri,
          .owner = "dcc_ri_correlated_driver", .needs = kFitted,
          .tightening = reference_tightening::hundredth, .closed_shell_family = method,
          .summary = "density-fitted coupled-cluster, CI or perturbation method of the"
                     " distributed family (closed shells)"}, open_instead);
}

// A word of the in-core family that runs (one process, closed shells).
constexpr method_entry incore(std::string_view word, std::string_view summary) {
  // The spelling of the word matters beyond the table, because the driver receives it without
  // "R_": R_MMP2(CCD) runs as MMP2(CCD). An entry whose remainder icc_run does not know would pass
  // the table and fail later. The helper gives each word need::grid and the fixed tightening, and
  // no state_key, so words with several states are wrapped in with_states. R_CIS, R_CIS2DT and
  // R_CCSDSD are written out in full instead, since they also set excited_states and carry no
  // advice to go elsewhere; R_PT4SDQ is written out because it is refused.
  return {.word = word, .runner = R::incore, .owner = "icc_run", .needs = need::grid,
          .tightening = reference_tightening::fixed_1e_10, .state_instead = kStatesOfIncore,
          .summary = summary};
}

// A word of the spin-orbital family that runs.
constexpr method_entry spin_orbital(std::string_view word, std::string_view summary) {
  // The part after "S_" is what the family's dispatcher gets: S_CCSD becomes CCSD, S_CIDD_N10
  // becomes CIDD_N10. The S_ prefix entry has the same runner but the status refused, so a method
  // added to the dispatcher alone stays unavailable until it has an entry built here. No stop is
  // set for open shells, because the family accepts any SCF reference, and no needs are named,
  // because it works over the stored integrals. The limit to one process has no field in this
  // helper, so it is not something a reader can find in the entry.
  return {.word = word, .runner = R::spin_orbital, .owner = "run_spin_orbital_testbed",
          .tightening = reference_tightening::fixed_1e_10, .state_instead = kStatesOfSpinOrbital,
          .summary = summary};
}

// A word of the unrestricted spin-orbital family that runs.
constexpr method_entry unrestricted_spin_orbital(std::string_view word,
                                                 std::string_view summary) {
  // The part after "U_" goes to the dispatcher of ucc_run. The underscore belongs to the prefix:
  // UN_ and UCI( also begin with U but have another second letter, so the U_ prefix entry does not
  // catch them and they keep runners or routes of their own. Like the S_ helper, this one names no
  // needs and no derivatives, and sets no stop for a kind of reference. Words that compute a
  // chosen state are wrapped in with_states, and U_CIS2DT and U_CCSDSDI in listing_states; the
  // rest keep the general advice in state_instead.
  return {.word = word, .runner = R::unrestricted_spin_orbital, .owner = "ucc_run",
          .tightening = reference_tightening::fixed_1e_10,
          .state_instead = kStatesOfUnrestricted, .summary = summary};
}

// A word of the full-spin-basis family that runs; with `four=2` the prefix
// belongs to the spin-orbital sequence of the two-spinor path.
constexpr method_entry full_spin_basis(std::string_view word, std::string_view summary,
                                       unsigned needs = 0) {
  // The role in two_spinor has to be repeated on each SN_ word, since an entry is read alone: the
  // SN_ prefix entry sets it too, and a word without it would not be recognised as part of the
  // sequence when four=2 is given. The same word thus has two uses, for example SN_CC02, which
  // runs its own method without four=2. The parameter needs is 0 unless named; SN_CCD&MP2 and
  // SN_CCSD&MP2 pass need::second_basis, because the second basis picks the virtuals that coupled
  // cluster treats, while the CC02 words have no such split.
  return {.word = word, .runner = R::full_spin_basis, .owner = "so_nn_run", .needs = needs,
          .tightening = reference_tightening::fixed_1e_10,
          .state_instead = kStatesOfUnrestricted,
          .two_spinor = two_spinor_role::spin_orbital_sequence, .summary = summary};
}

// A word of the model correlated family that runs.
constexpr method_entry model_correlated(std::string_view word, unsigned derivatives,
                                        std::string_view summary) {
  // Unlike the other family helpers, this one has derivatives without a default and ahead of the
  // summary, so each word must decide: RN_HF, RN_01CIS, RN_CC02 and RN_CC0D pass EG, the rest
  // energy alone. Energy is also passed by words such as RN_PRINT that print and end the run.
  // Despite the name, the entries do not set method_route::model or model_data as those of
  // model_theory do; they read no parameter set and keep the default route. The advice kStatesOfHf
  // is set for all of them and ground_state_only replaces or confirms it.
  return {.word = word, .runner = R::model_correlated, .owner = "mcm_rn_run",
          .derivatives = derivatives, .tightening = reference_tightening::fixed_1e_10,
          .state_instead = kStatesOfHf, .summary = summary};
}

// A model theory.
constexpr method_entry model_theory(std::string_view word, R runner, method_status status,
                             std::string_view owner, energy_print print, model_input data,
                             unsigned derivatives, std::string_view summary) {
  // Serves the model words that need no more than these fields: NONE, QM_N2, NDDO1, NDDO and
  // NDDO_N1. An entry that also sets hessian, no_electrons, keeps_orbital_records or
  // model_orbitals is written out with its field names, as DM_1 and QM_N3 are. Designated
  // initialisers have to follow the order in which method_entry declares its members, so fields
  // cannot be moved about here. The argument print matters for a word without a real energy: NDDO
  // passes energy_print::never, so that the zeros in its records are not printed as a result,
  // while NDDO1 passes energy_print::always.
  return {.word = word, .route = method_route::model, .runner = runner, .status = status,
          .owner = owner, .derivatives = derivatives, .print = print, .model_data = data,
          .summary = summary};
}

// An entry whose energy and dipole do not depend on the outside field.
constexpr method_entry without_field(method_entry e) {
  // The choice belongs to the word, not to the routine or the data behind it. MM and MM_1 share
  // the owner mm_evaluate and the mmdata input, yet MM is wrapped here and MM_1 is not; QM_N2, QM
  // and QM_N3 share qm_entry and have three different settings. Check the equation that the word
  // runs before copying the wrapper from a neighbour. It changes nothing but field, and an entry
  // that is not wrapped keeps the default of method_entry. For words that compute no dipole, such
  // as GUESS, the setting holds trivially.
  e.field = field_use::none;
  return e;
}

// A model entry whose parameter data select variants with and without a
// field term.
constexpr method_entry field_by_model(method_entry e) {
  // For MM0, QM and NDDO1 the word alone does not settle whether a field acts, because the variant
  // is chosen in the parameter data. A caller that has only the entry cannot answer the question
  // and has to look at that data first. In MM0, for example, models 3 and -2 take no field while
  // others do. Related words with a fixed answer do not belong here: MM0_N2 reads the same mm0data
  // but is wrapped in without_field. Both wrappers write the same member, so only the outer one of
  // two nested calls would count.
  e.field = field_use::by_model;
  return e;
}

// The helpers are constexpr, so the whole array is formed at compile time and depends on no
// start-up order. A word is not a unique key: UN_ appears twice, once as itself and once with
// M::prefix, so match has to be read together with word. Exact words stand above the prefix entry
// that would also fit them, as S_CCSD above S_, LE2HF_N3 above LE2, and R_MP2 above R_. Put a new
// word above its family's prefix, which in most families is a refusal that names the alternatives,
// and keep that order when moving blocks.
constexpr method_entry kEntries[] = {
    // The conventional dispatcher.
    {.word = "HF", .runner = R::hf, .owner = "job_dispatch_conventional", .derivatives = EGH,
     .fitted_scf_word = "RIHF", .state_instead = kStatesOfHf, .shieldings = true,
     .small = small_system_method::hf,
     .summary = "Hartree-Fock (RHF, UHF, or ROHF with `restrict=1`); with `fit=v` the energy of"
                " the density-fitted SCF of `rihf`, which has its gradient"},
    {.word = "MP2", .runner = R::mp2, .owner = "lri_mp2", .derivatives = EG,
     .tightening = reference_tightening::hundredth, .state_instead = kStatesOfMp,
     .summary = "MP2"},
    {.word = "LMP2", .runner = R::lmp2, .owner = "lri_lmp2_direct_pairs",
     .state_instead = kStatesOfMp,
     .summary = "MP2 of integral-direct pair blocks (`direct=1`, closed shells)"},
    {.word = "MP2DF", .runner = R::mp2_df, .owner = "lri_mp2_df",
     .state_instead = kStatesOfMp, .summary = "MP2 over the orbitals of a density functional"},
    {.word = "MP2DF_PARAM", .runner = R::mp2_df_param, .owner = "lri_mp2_df_param",
     .state_instead = kStatesOfMp,
     .summary = "MP2 over the orbitals of a density functional, with coefficient derivatives"},
    {.word = "OMP2", .runner = R::omp2, .owner = "corr_omp2_driver",
     .open = {"a restricted open-shell reference",
              "OMP2 of the unrestricted reference runs: restrict=0 in $scf"},
     .keeps_virtuals = true, .state_instead = kStatesOfMp,
     .summary = "MP2 with an optimised virtual space"},
    {.word = "OCID", .runner = R::ocid, .owner = "corr_ocid_driver",
     .tightening = reference_tightening::hundredth,
     .open = open_shell_stop("OCID takes closed shells; theory=cid (restrict=0) gives the CI"
                             " doubles of the unrestricted reference, without optimised virtuals"),
     .unrestricted = open_shell_stop("OCID takes closed shells; theory=cid gives the CI doubles"
                                     " of the unrestricted reference, without optimised"
                                     " virtuals"),
     .keeps_virtuals = true, .state_instead = kStatesOfCorrelation,
     .summary = "CI doubles with an optimised virtual space"},
    {.word = "CIS", .runner = R::cis, .owner = "mcscf_cis_driver", .derivatives = EG,
     .ground_state_word = "HF", .excited_states = true, .state_key = state_use::excited,
     .states = "singlets of a closed shell; with restrict=0, or an open shell, the states of the"
               " unrestricted reference (its M_s: triplets and singlets of a closed shell,"
               " doublets and quartets of a doublet); state 1 the lowest excited",
     .small = small_system_method::cis, .summary = "CI singles excited states"},
    with_states(
        {.word = "CISM", .runner = R::cism, .owner = "mcscf_spin_flip_cis_driver",
            .summary = "spin-flip CI singles"},
        state_use::roots,
        "spin-flipped states (one alpha electron into a beta orbital, M_s one lower: the M_s = -1 "
        "triplets of a closed shell); state 0 the reference, state k the k-th lowest spin-flipped "
        "state, whose total energy is the result"),
    {.word = "CIS01", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG,
     .unrestricted = unrestricted_stop("theory=cis computes the CI singles states of the"
                                       " unrestricted reference"),
     .alias_word = "CIS0",
     .state_instead = "theory=cis0 gives the CIS0 states (state=1 the lowest excited)",
     .summary = "CIS0 of the ground state (the reference)"},
    {.word = "CCD_OLD", .runner = R::ccd_old, .owner = "mcscf_ccd_old",
     .tightening = reference_tightening::hundredth,
     .open = {"a restricted open-shell reference",
              "CCD_OLD of the unrestricted reference runs (restrict=0 in $scf), and so does"
              " theory=ccd"},
     .state_instead = kStatesOfCorrelation,
     .summary = "coupled-pair doubles over the stored integrals"},
    {.word = "CID_OLD", .runner = R::cid_old, .owner = "mcscf_cid_driver", .derivatives = EG,
     .tightening = reference_tightening::hundredth,
     .open = {"a restricted open-shell reference",
              "CID_OLD of the unrestricted reference runs (restrict=0 in $scf), and so does"
              " theory=cid"},
     .state_instead = kStatesOfCorrelation,
     .summary = "CI doubles over the stored integrals (gradient: closed shells)"},
    {.word = "CASSCF", .runner = R::casscf, .owner = "mcscf_casscf_driver",
     .needs = need::active_space, .derivatives = EG, .reference = reference_kind::cas_scf,
     .state_key = state_use::roots,
     .states = "roots of the determinant CI of the active space (every spin of the"
               " determinants' M_s; the report prints each root's S^2); state 0 the lowest",
     .state_pairs = true, .summary = "CAS-SCF of the `mcscf` active space"},
    {.word = "MCSCF", .runner = R::mcscf, .owner = "corr_mcscf_driver",
     .needs = need::active_space, .derivatives = EG, .reference = reference_kind::mcscf,
     .state_key = state_use::roots,
     .states = "roots of the active-space determinant CI (every spin of the determinants'"
               " M_s), state 0 the lowest; the energy averages the states by `weight`, that of"
               " state s alone when it carries all the weight (the default)",
     .averaged_energy = true,
     .summary = "state-averaged MCSCF, complete or level-truncated active space"},
    {.word = "TCSCF", .runner = R::tcscf, .owner = "corr_tcscf_step",
     .reference = reference_kind::two_configuration, .state_instead = kStatesOfHf,
     .summary = "two-configuration SCF"},
    {.word = "HF2", .runner = R::hf2, .owner = "lri_hf2", .derivatives = EG,
     .reference = reference_kind::hf2, .keeps_virtuals = true, .state_instead = kStatesOfHf,
     .summary = "HF2 over the stored integrals of the reference"},
    {.word = "GSCI", .runner = R::gsci, .owner = "corr_gsci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .state_key = state_use::roots,
     .states = "roots of the spin-orbital CI of the active space (every spin of the"
               " determinants' M_s); state 0 the lowest",
     .summary = "spin-orbital CI over the active space"},
    {.word = "GCI", .runner = R::gci, .owner = "mcscf_gci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .tightening = reference_tightening::hundredth,
     .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "GCI1", .runner = R::gci, .owner = "mcscf_gci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .tightening = reference_tightening::hundredth,
     .ci_classes = 1, .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "GCI2", .runner = R::gci, .owner = "mcscf_gci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .tightening = reference_tightening::hundredth,
     .ci_classes = 2, .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "GCI_DISK", .runner = R::gci, .owner = "mcscf_gci_driver",
     .needs = need::active_space, .reference = reference_kind::cas_scf,
     .tightening = reference_tightening::hundredth, .ci_storage = 1,
     .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "CCI1", .runner = R::gci, .owner = "mcscf_gci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .tightening = reference_tightening::hundredth,
     .ci_storage = -1, .ci_classes = 1, .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "CCI2", .runner = R::gci, .owner = "mcscf_gci_driver", .needs = need::active_space,
     .reference = reference_kind::cas_scf, .tightening = reference_tightening::hundredth,
     .ci_storage = -1, .ci_classes = 2, .state_key = state_use::roots,
     .states = kConfigurationClassStates, .summary = "configuration-class CI"},
    {.word = "CISPT2", .runner = R::cispt2, .owner = "mcscf_cispt2_driver",
     .unrestricted = {"an unrestricted reference",
                      "CISPT2 takes closed shells and restricted open shells: restrict=1 in"
                      " $scf"},
     .state_key = state_use::excited,
     .states = "determinant CIS states of the frozen-core orbitals (every spin of the reference's"
               " M_s: triplets and singlets of a closed shell), each corrected to second order;"
               " states 0 and 1 the lowest",
     .summary = "CI with second-order perturbation"},
    closed_shell("CID", dcc_method::cid,
                 "CI doubles (closed shells; unrestricted references: energy and gradient;"
                 " the small-system path also)",
                 small_system_method::cid, EG, true),
    closed_shell("CCD", dcc_method::ccd,
                 "coupled-cluster doubles (closed shells; unrestricted references: energy and"
                 " gradient; the small-system path also)",
                 small_system_method::ccd, EG, true),
    ground_state_only(
        closed_shell("CISD", dcc_method::cisd,
                     "CI singles and doubles (closed shells; unrestricted references: energy and"
                     " gradient; the small-system path also)",
                     small_system_method::cisd, EG, true),
        "theory=ci(2) gives the CISD states (state=1 the lowest excited: the determinant CI of "
        "the reference's M_s, triplets among them; u_cisd for open shells)"),
    // The small-system path has no field term.
    without_field({.word = "CISDT", .route = method_route::small_system,
     .owner = "job_small_system_ci",
     .state_instead = "theory=ci(3) gives the CISDT states (state=1 the lowest excited)",
     .small = small_system_method::cisdt,
     .summary = "CI to triples: the small-system path only"}),
    ground_state_only(
        closed_shell("MP3", dcc_method::mp3,
                     "third-order Moller-Plesset energy (closed shells; unrestricted references:"
                     " energy and gradient)",
                     small_system_method::none, EG, true),
        kStatesOfMp),
    ground_state_only(
        closed_shell("MP4D", dcc_method::mp4d,
                     "fourth-order Moller-Plesset energy, doubles only (closed shells)",
                     small_system_method::none, EG, false, kOpenShellMp4),
        kStatesOfMp),
    ground_state_only(
        closed_shell("MP4DQ", dcc_method::mp4dq,
                     "fourth-order Moller-Plesset energy, doubles and quadruples (closed shells)",
                     small_system_method::none, EG, false, kOpenShellMp4),
        kStatesOfMp),
    ground_state_only(
        closed_shell("MP4SDQ", dcc_method::mp4sdq,
                     "fourth-order Moller-Plesset energy without triples (closed shells)",
                     small_system_method::none, EG, false, kOpenShellMp4),
        kStatesOfMp),
    ground_state_only(
        closed_shell("MP4SDTQ", dcc_method::mp4sdtq,
                     "fourth-order Moller-Plesset energy (closed shells)",
                     small_system_method::none, EG, false, kOpenShellMp4),
        kStatesOfMp),
    closed_shell("CCD4S", dcc_method::ccd4s,
                 "CCD with the fourth-order singles energy (closed shells; unrestricted"
                 " references: energy and gradient)",
                 small_system_method::none, EG, true),
    closed_shell("CCD4ST", dcc_method::ccd4st,
                 "CCD with the fourth-order singles and triples energies (closed shells;"
                 " unrestricted references: energy and gradient)",
                 small_system_method::none, EG, true),
    closed_shell("CCSD", dcc_method::ccsd,
                 "coupled-cluster singles and doubles (closed shells; unrestricted references:"
                 " energy and gradient)",
                 small_system_method::none, EG, true),
    closed_shell("CCSD4T", dcc_method::ccsd4t,
                 "CCSD with the perturbative triples correction (T) (closed shells;"
                 " unrestricted references: energy and gradient)",
                 small_system_method::none, EG, true),
    closed_shell("CCSD4T#1", dcc_method::ccsd4t_1,
                 "CCSD with the fourth-order triples of its doubles (closed shells;"
                 " unrestricted references: energy and gradient)",
                 small_system_method::none, EG, true),
    closed_shell("CCSD4T#2", dcc_method::ccsd4t_2,
                 "CCSD with the fourth-order triples of its singles-adjusted doubles"
                 " (closed shells; unrestricted references: energy and gradient)",
                 small_system_method::none, EG, true),
    {.word = "CCSDSD", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG, .tightening = reference_tightening::hundredth,
     .unrestricted = unrestricted_stop("theory=u_ccsdsd (one process) computes the excited"
                                       " states of unrestricted CCSD"),
     .ground_state_word = "CCSD", .excited_states = true, .state_key = state_use::excited,
     .states = "closed-shell singlets of the CCSD Jacobian in order of energy: state S the"
               " S-th of the K - 1 lowest of state=S,K (1 the lowest excited), grown from CIS"
               " starts",
     .closed_shell_family = dcc_method::ccsdsd,
     .summary = "an excited singlet state of CCSD (state S of the K - 1 lowest in order of"
                " energy: right vectors of the CCSD Jacobian from CIS starts, for gradients the"
                " left vector of state S; closed shells)"},
    {.word = "CISDI", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG, .tightening = reference_tightening::hundredth,
     .open = open_shell_stop("theory=u_cisdi (restrict=0, one process) computes the ionised"
                             " states of the unrestricted reference"),
     .unrestricted = open_shell_stop("theory=u_cisdi (one process) computes the ionised states"
                                     " of the unrestricted reference"),
     .excited_states = true, .state_key = state_use::excited,
     .states = "doublet states of the cation (one electron removed from the closed shell):"
               " state s of the K - 1 lowest of state=s,K, at most one per occupied orbital, 1"
               " the lowest",
     .closed_shell_family = dcc_method::cisdi,
     .summary = "ionised states: CI over one-hole and two-hole-one-particle configurations;"
                " state=s,K picks state s of the K - 1 lowest, at most one per occupied orbital"
                " (closed shells)"},
    {.word = "CCSDI", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .tightening = reference_tightening::hundredth,
     .open = open_shell_stop("theory=u_ccsdsdi (restrict=0, one process) computes the ionised"
                             " states of unrestricted CCSD"),
     .unrestricted = open_shell_stop("theory=u_ccsdsdi (one process) computes the ionised"
                                     " states of unrestricted CCSD"),
     .excited_states = true, .state_key = state_use::excited,
     .states = "doublet states of the cation of IP-EOM-CCSD: state s started from the s-th"
               " highest occupied orbital (1 the HOMO)",
     .closed_shell_family = dcc_method::ccsdi,
     .summary = "an ionised state of CCSD: the similarity-transformed Hamiltonian over one-hole"
                " and two-hole-one-particle amplitudes; state=s starts from the s-th highest"
                " occupied orbital, 1 <= s <= occupied orbitals (closed shells)"},
    closed_shell("CC2", dcc_method::cc2,
                 "CC2 model: doubles with the integral, orbital-energy and singles-linear terms;"
                 " singles linear in singles and doubles (closed shells)",
                 small_system_method::none, d::energy, false,
                 "theory=s_cc2 (one process) computes CC2 of any SCF reference"),
    closed_shell("CC0D", dcc_method::cc0d,
                 "CCD in Brueckner orbitals: the singles residual and the core-valence Fock"
                 " blocks vanish (closed shells)",
                 small_system_method::none, d::energy, false,
                 "the Brueckner orbitals are those of closed shells; theory=ccd and theory=ccsd"
                 " run for unrestricted references"),
    closed_shell("CC02", dcc_method::cc02,
                 "first-order doubles in orbitals whose singles residual vanishes (closed shells)",
                 small_system_method::none, d::energy, false,
                 "theory=un_ (one process) computes the orbital-optimised first-order doubles of"
                 " unrestricted references"),
    {.word = "CIS0", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG,
     .unrestricted = unrestricted_stop("theory=cis computes the CI singles states of the"
                                       " unrestricted reference"),
     .excited_states = true, .state_key = state_use::excited,
     .states = "closed-shell singlets; state 0 the reference, state 1 the lowest excited",
     .closed_shell_family = dcc_method::cis0,
     .summary = "CI singles states with the reference as state 0 (closed shells)"},
    {.word = "CIS2", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG,
     .tightening = reference_tightening::hundredth,
     .unrestricted = unrestricted_stop("theory=u_cis2 (one process) gives the second-order"
                                       " corrected singles of unrestricted references"),
     .excited_states = true, .state_key = state_use::excited,
     .states = "closed-shell singlets corrected to second order; state 0 the correlated ground"
               " state, state 1 the lowest excited",
     .closed_shell_family = dcc_method::cis2,
     .summary = "second-order corrected CI singles states, state 0 the correlated ground state"
                " (closed shells)"},
    {.word = "CIS2X", .runner = R::dcc, .owner = "dcc_closed_shell_dispatch",
     .needs = need::distributed, .derivatives = EG,
     .tightening = reference_tightening::hundredth,
     .unrestricted = unrestricted_stop("theory=u_cis2 (one process) gives the second-order"
                                       " corrected singles of unrestricted references"),
     .excited_states = true, .state_key = state_use::excited,
     .states = "as CIS2, the reference uncoupled from the excited states (state 0 the MP2"
               " ground state)",
     .closed_shell_family = dcc_method::cis2x,
     .summary = "CIS2 with the reference uncoupled from the excited states (closed shells)"},
    closed_shells_only({.word = "PT4SDQ", .runner = R::dcc, .owner = "dcc_run_pt4",
     .needs = need::distributed,
     .tightening = reference_tightening::hundredth,
     .closed_shell_family = dcc_method::pt4sdq,
     .summary = "fourth-order perturbation energy without triples; occupied orbital energies"
                " from the reference Fock matrix plus the exchange-correlation matrix of the"
                " occupied density (closed shells)"}, kOpenShellPt4),
    closed_shells_only({.word = "PT4SDTQ", .runner = R::dcc, .owner = "dcc_run_pt4",
     .needs = need::distributed,
     .tightening = reference_tightening::hundredth,
     .closed_shell_family = dcc_method::pt4sdtq,
     .summary = "fourth-order perturbation energy with triples; occupied orbital energies"
                " from the reference Fock matrix plus the exchange-correlation matrix of the"
                " occupied density (closed shells)"}, kOpenShellPt4),
    {.word = "PT3", .runner = R::family_not_available, .status = refused,
     .owner = "job_dispatch_conventional", .needs = need::distributed,
     .summary = "taken, but no method of this version computes it",
     .instead = "theory=mp3 gives the third-order energy (R_MP3 its in-core form)"},
    {.word = "PT4DQ", .runner = R::family_not_available, .status = refused,
     .owner = "job_dispatch_conventional", .needs = need::distributed,
     .summary = "taken, but no method of this version computes it",
     .instead = "theory=mp4dq gives MP4(DQ); PT4SDQ and PT4SDTQ are the fourth orders with"
                " their own occupied orbital energies that run"},
    closed_shells_only({.word = "LMP2_N5", .runner = R::dcc, .owner = "dcc_run_local_mp2",
     .needs = need::distributed,
     .derivatives = EG, .closed_shell_family = dcc_method::lmp2_n5,
     .summary = "local MP2 in Boys-localised orbitals, amplitudes inside pair domains of"
                " virtuals chosen by the ci ecut estimate (closed shells, energy and gradient)"},
    kOpenShellLocal),
    closed_shells_only({.word = "LCCD", .runner = R::dcc, .owner = "dcc_run_local_mp2",
     .needs = need::distributed,
     .derivatives = EG, .closed_shell_family = dcc_method::lccd,
     .summary = "local CCD in Boys-localised orbitals inside the pair domains of LMP2_N5"
                " (closed shells, energy and gradient)"}, kOpenShellLocal),
    closed_shells_only({.word = "CCD&MP2", .runner = R::dcc, .owner = "dcc_run_ccd_mp2",
     .needs = need::distributed | need::second_basis,
     .tightening = reference_tightening::hundredth, .closed_shell_family = dcc_method::ccd_mp2,
     .summary = "CCD in the virtual orbitals that the second (smaller) basis spans, embedded in"
                " MP2 over all virtuals of the orbital basis (closed shells, energy)"},
    kOpenShellDual),
    closed_shells_only({.word = "LCCD+MP2", .runner = R::dcc, .owner = "dcc_run_lccd_mp2",
     .needs = need::distributed,
     .derivatives = EG, .tightening = reference_tightening::hundredth,
     .closed_shell_family = dcc_method::lccd_mp2,
     .summary = "CCD of the localised orbitals of the first fragment embedded in MP2 of the"
                " molecule (closed shells, energy and gradient)"}, kOpenShellLocal),
    {.word = "CI(", .match = M::level, .runner = R::ci_level, .owner = "corr_ci_active_space",
     .derivatives = EG, .state_key = state_use::roots,
     .states = "roots of the determinant CI of the reference's M_s (triplets and singlets of a"
               " closed shell); state 0 the lowest (the ground state)",
     .small = small_system_method::ci_level,
     .summary = "determinant CI to excitation level n (restricted references)"},
    full_spin_basis("SN_CCD&MP2", "spin-orbital CCD over the virtuals that the second basis spans,"
                                  " MP2 over the rest of the full spin basis (one process,"
                                  " energy)", need::second_basis),
    full_spin_basis("SN_CCSD&MP2", "spin-orbital CCSD over the virtuals that the second basis"
                                   " spans, MP2 over the rest of the full spin basis (one"
                                   " process, energy)", need::second_basis),
    full_spin_basis("SN_CC02", "orbital-optimised first-order doubles (CC02) over the full spin"
                               " basis, every electron correlated, with its multipliers and"
                               " relaxed densities (one process, energy)"),
    full_spin_basis("SN_CC02C", "orbital-optimised first-order doubles over the full spin basis"
                                " with relaxed, uncorrelated core orbitals, with its multipliers"
                                " and relaxed densities (one process, energy)"),
    // The spin-orbital family (one process, any SCF reference over the
    // stored integrals): the method word after "S_" goes to the family's
    // dispatcher; the other method words of the family stop there.
    spin_orbital("S_MP2", "spin-orbital MP2"),
    spin_orbital("S_MP4", "spin-orbital MP4 (quadruples through the quadratic doubles term)"),
    spin_orbital("S_MP4_N8", "spin-orbital MP4 with the explicit eight-index quadruples sum"),
    spin_orbital("S_MP4T", "spin-orbital MP4 triples: E(2), the fourth-order triples energy, the"
                           " factored-triples fit and the fifth-order triples energy three ways;"
                           " prints, stores no energy"),
    spin_orbital("S_CCD", "spin-orbital CCD (the amplitudes alone: its left vector serves only"
                          " densities that no job reads)"),
    spin_orbital("S_CCD_N8", "spin-orbital CCD through a stored quadruples array"),
    spin_orbital("S_CCSD_2", "spin-orbital CCSD in the second arrangement (doubles holding the"
                             " pair product of the singles), with the CCSD response"),
    spin_orbital("S_CCSD", "spin-orbital CCSD with its left vectors and response densities"),
    spin_orbital("S_CCSD_N8", "one pass of the spin-orbital CCSD equations through stored"
                              " triples and quadruples, with its left vector and densities"
                              " (also from unit perturbations); prints, stores no energy"),
    listing_states(
        spin_orbital("S_CCSDSD", "spin-orbital CCSD ground state and, with state=0,NE, its NE - "
                                 "1 lowest excited states from CIS starts (the ground-state "
                                 "energy is the result)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CCSDSD_N8", "S_CCSDSD with the products through stored triples and"
                                    " quadruples"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    with_states(
        spin_orbital("S_CC2", "spin-orbital CC2 ground state; with state=IE > 0 also the CC2"
                              " excitation energy of CIS root IE"),
        state_use::roots,
        "state 0 the CC2 ground state; state s the CC2 state followed from root s of the "
        "spin-orbital CIS (every spin of the reference's M_s), its total energy the result"),
    spin_orbital("S_CCSDT", "spin-orbital CCSDT: the CCSD equations, then singles, doubles and"
                            " triples together (stored triples)"),
    spin_orbital("S_CCSDT_N9", "spin-orbital CCSDT in one stage with the four-fold part of"
                               " exp(T) as a stored quadruples array"),
    with_states(
        spin_orbital("S_CIS", "spin-orbital CIS: the excitation energies; with state=IE the one of"
                              " state IE (from 0) is the result, with its one-particle density"),
        state_use::roots,
        "roots of the spin-orbital CIS (singlets and the three components of each triplet of a "
        "closed shell); state 0 the lowest excited"),
    listing_states(
        spin_orbital("S_CIS2DT", "spin-orbital CIS(DT): second-order doubles and triples"
                                 " corrections of the NE - 1 lowest CIS states (state=0,NE);"
                                 " prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CIS2", "spin-orbital CIS2: the spectra of the bordered CIS matrix and of "
                               "the second-order effective Hamiltonian of the reference and the "
                               "singles; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    with_states(
        spin_orbital("S_CIS3", "spin-orbital CIS3: the second- and third-order spectra of the"
                               " reference and the singles; with state=IE the third-order state IE"
                               " (from 0) is the result"),
        state_use::roots,
        "third-order states of the reference and the spin-orbital singles; state 0 the lowest "
        "(the ground state)"),
    listing_states(
        spin_orbital("S_CIDS", "spin-orbital CIDS: the reference and the CIS states dressed by the"
                               " CID operator, the NE lowest states of that basis (state=0,NE);"
                               " prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISS", "spin-orbital CISS: the NE - 1 lowest CIS states (state=0,NE) each"
                               " corrected by the product doubles with a second, optimised singles"
                               " vector; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    spin_orbital("S_CID", "spin-orbital CI doubles with its densities"),
    listing_states(
        spin_orbital("S_CISD", "spin-orbital CI singles and doubles of the ground state with its "
                               "densities; with state=0,NE the NE lowest states from the "
                               "reference and CIS starts (the lowest energy is the result)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDT", "spin-orbital CISDT: with state=0,NE the NE lowest states from the"
                                " reference and CIS starts (the lowest energy is the result)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    spin_orbital("S_CISDT1", "spin-orbital CISDT of the state grown from the reference"),
    listing_states(
        spin_orbital("S_CISDTQ", "spin-orbital CISDTQ: with state=0,NE the NE lowest states of"
                                 " the CI up to four-fold excitations from the reference and CIS"
                                 " starts (the lowest energy is the result)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CI12345", "spin-orbital CISDTQ with a five-fold block carried but not"
                                  " coupled (it stays zero; the states are CISDTQ's)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    spin_orbital("S_CIDD_N10", "spin-orbital doubles CI, then the Rayleigh quotient of the"
                               " reference, the doubles and their squared-doubles quadruples"
                               " (stored) made stationary"),
    spin_orbital("S_CIDD", "S_CIDD_N10 with the quadruples terms as doubles contractions (no"
                           " quadruples array)"),
    listing_states(
        spin_orbital("S_CISDSD_N10", "spin-orbital CISD ground state, then the NE lowest states"
                                     " (state=0,NE) of (1 + T1 + T2)(c0 + C1 + C2) in a growing"
                                     " subspace, triples and quadruples stored; prints, stores no"
                                     " energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDSD_T_N10", "S_CISDSD_N10 without the four-fold part T2 C2"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDSD_P", "spin-orbital CISD ground state, then the NE - 1 excited states"
                                   " (1 + T1 + T2)(C1 + C2) one at a time from the CIS states by"
                                   " projected Jacobi steps; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDSD_T_P", "S_CISDSD_P without the four-fold part T2 C2"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDSD", "S_CISDSD_N10 with the images formed without a quadruples array"
                                 " (the four-fold parts through doubles contractions); prints,"
                                 " stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDSD_T", "S_CISDSD without the four-fold part T2 C2"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISSD", "spin-orbital CIS+SD: the reference and the NE - 1 lowest CIS"
                                " states (state=0,NE), each with singles and doubles on it, the NE"
                                " lowest roots of the non-orthogonal space; prints, stores no"
                                " energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISSD_N8", "S_CISSD with the triples of each trial vector stored"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISSD1", "S_CISSD on each reference state alone, one root each; prints,"
                                 " stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDI", "spin-orbital ionised-state CISD(I): the NE lowest states"
                                " (state=0,NE) with one electron removed, over the 1h and 2h1p"
                                " configurations; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDTI", "spin-orbital ionised-state CISDT(I): as S_CISDI with the 3h2p"
                                 " configurations; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CISDTQI", "spin-orbital ionised-state CISDTQ(I): as S_CISDTI with the 4h3p"
                                  " configurations; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CCSDSDI", "spin-orbital CCSD and, with state=0,NE, its NE - 1 lowest"
                                  " ionised states (equation-of-motion CCSD over 1h and 2h1p"
                                  " amplitudes, relative to the reference; the CCSD energy is the"
                                  " result)"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CCSDSDI_N7", "S_CCSDSDI with the dressed 3h2p and 4h3p parts stored"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    listing_states(
        spin_orbital("S_CIS2I", "spin-orbital CIS2(I): the second-order effective Hamiltonian of"
                                " the one-hole states and its spectrum; prints, stores no energy"),
        kListedSpinOrbital, kStatesOfSpinOrbital),
    {.word = "S_", .match = M::prefix, .runner = R::spin_orbital, .status = refused,
     .owner = "dispatch_spin_orbital_method", .tightening = reference_tightening::fixed_1e_10,
     .summary = "spin-orbital many-body family: taken, but the family has no method of this"
                " name",
     .instead = "the run lists the family's methods (theory=s_mp2, s_ccsd, ...)"},
    // The unrestricted spin-orbital family (one process over the stored
    // integrals): the method word after "U_" goes to the family's
    // dispatcher, which refuses a word it has no method for.
    unrestricted_spin_orbital("U_MP2_DIAG", "unrestricted spin-orbital MP2 with its spin"
                                            " components and the pair-amplitude analysis"),
    with_states(
        unrestricted_spin_orbital("U_CISM", "unrestricted spin-flip CIS (alpha occupied to beta"
                                            " virtual singles)"),
        state_use::roots,
        "unrestricted spin-flipped states (alpha occupied into beta virtual orbitals, M_s one "
        "lower); state 0 the lowest"),
    unrestricted_spin_orbital("U_CID", "unrestricted spin-orbital CI doubles with its density"
                                       " blocks"),
    unrestricted_spin_orbital("U_CIDAB", "unrestricted spin-orbital CI doubles over the"
                                         " opposite-spin pairs, same-spin pairs to second order"),
    unrestricted_spin_orbital("U_CCD", "unrestricted spin-orbital CCD with its multipliers and"
                                       " density blocks"),
    unrestricted_spin_orbital("U_CCDAB", "unrestricted spin-orbital CCD over the opposite-spin"
                                         " pairs, same-spin pairs to second order"),
    unrestricted_spin_orbital("U_CCDAA", "unrestricted spin-orbital CCD over the same-spin pairs,"
                                         " opposite-spin pairs to second order"),
    unrestricted_spin_orbital("U_CCSD", "unrestricted spin-orbital CCSD"),
    unrestricted_spin_orbital("U_CIS2", "unrestricted second-order effective Hamiltonian over the"
                                        " reference and the singles (prints its spectrum; the"
                                        " energy stays the reference's)"),
    listing_states(
        unrestricted_spin_orbital("U_CIS2DT", "unrestricted CIS states with their second-order "
                                              "doubles-and-triples corrections, state=0,NE for "
                                              "the NE - 1 lowest (printed; the energy stays the "
                                              "reference's)"),
        kListedUnrestricted, kStatesOfUnrestricted),
    with_states(
        unrestricted_spin_orbital("U_CCSDSD", "unrestricted spin-orbital excited states on its own"
                                              " CCSD ground state (state=s,N: the N - 1 states"
                                              " started from the lowest CIS vectors)"),
        state_use::roots,
        "state 0 the CCSD ground state, state s the s-th excited state (unrestricted spin "
        "orbitals: every spin of the reference's M_s)"),
    listing_states(
        unrestricted_spin_orbital("U_CCSDSDI", "unrestricted spin-orbital CCSD and, with "
                                               "state=s,N, N - 1 ionised states on its "
                                               "amplitudes (1h and 2h1p vectors from the "
                                               "Koopmans vectors)"),
        kListedUnrestricted, kStatesOfUnrestricted),
    unrestricted_spin_orbital("U_MP4", "unrestricted spin-orbital MP4(SDTQ) term by term, with the"
                                       " spin components of its triples part"),
    with_states(
        unrestricted_spin_orbital("U_CISD", "unrestricted spin-orbital CISD: with state=IE,NE "
                                            "the NE lowest states by a subspace solver, the "
                                            "density blocks and the energy of state IE"),
        state_use::roots,
        "roots of unrestricted CISD (every spin of the reference's M_s); state 0 the lowest (the "
        "ground state)"),
    with_states(
        unrestricted_spin_orbital("U_CISDI", "unrestricted spin-orbital CISD(I): the NE lowest"
                                             " ionisation energies over the one-hole and"
                                             " two-hole-one-particle states"),
        state_use::roots,
        "states of the cation (one electron removed; the two M_s components of a doublet of a "
        "closed shell are two states); state 0 the lowest"),
    with_states(
        unrestricted_spin_orbital("U_CISDT", "unrestricted spin-orbital CI with singles, doubles "
                                             "and triples; with state=IE,NE the NE lowest states "
                                             "(state IE the result)"),
        state_use::roots,
        "roots of unrestricted CISDT (every spin of the reference's M_s); state 0 the lowest (the "
        "ground state)"),
    {.word = "U_", .match = M::prefix, .runner = R::unrestricted_spin_orbital,
     .status = refused, .owner = "ucc_dispatch_method",
     .tightening = reference_tightening::fixed_1e_10,
     .summary = "unrestricted spin-orbital family: taken, but the family has no method of this"
                " name",
     .instead = "the run lists the family's methods (theory=u_mp2_diag, u_ccsd, ...)"},
    {.word = "SN_", .match = M::prefix, .runner = R::full_spin_basis, .status = refused,
     .owner = "so_nn_run", .tightening = reference_tightening::fixed_1e_10,
     .two_spinor = two_spinor_role::spin_orbital_sequence,
     .summary = "full-spin-basis family: taken, but the family has no method of this name (with"
                " `four=2`: the spin-orbital SCF, MP2 and CISD sequence of the two-spinor path,"
                " one process)",
     .instead = "the run lists the family's methods (theory=sn_cc02, ...)"},
    {.word = "UN_", .runner = R::full_basis_unrestricted, .owner = "uncc_run",
     .tightening = reference_tightening::fixed_1e_10,
     .summary = "full-MO-basis unrestricted orbital-optimised doubles (the prefix alone)"},
    {.word = "UN_", .match = M::prefix, .runner = R::full_basis_unrestricted,
     .owner = "uncc_run", .tightening = reference_tightening::fixed_1e_10,
     .summary = "full-MO-basis unrestricted orbital-optimised doubles (every word after the"
                " prefix runs the same method; one process, energies)"},
    // The magnetic finite-field driver: the method word after "RM_" runs
    // at every field and moment point through mcm_magnetic_run.
    {.word = "RM_HF", .runner = R::magnetic_model, .owner = "mcm_magnetic_run",
     .tightening = reference_tightening::fixed_1e_10, .magnetic_model = true,
     .summary = "finite-field mixed second derivatives of the Hartree-Fock energy with respect"
                " to the magnetic field and the nuclear magnetic moments (complex orbitals,"
                " closed shells, one process; the 3nat x 3 matrix is printed)"},
    {.word = "RM_", .match = M::prefix, .runner = R::magnetic_model, .status = refused,
     .owner = "mcm_magnetic_run", .magnetic_model = true,
     .summary = "magnetic finite-field family: taken, but the family has no method of this"
                " name",
     .instead = "theory=rm_hf is the family's method"},
    // The model correlated family (one process, full in-core arrays): the
    // method word after "RN_" runs through mcm_rn_run.
    model_correlated("RN_HF", EG, "model Hartree-Fock over the full in-core arrays (closed"
                                  " shells, or restricted open shells by second-order steps),"
                                  " with its energy derivatives"),
    model_correlated("RN_MP2", d::energy, "model open-shell MP2 (semicanonical singles and"
                                          " doubles of the restricted open-shell reference)"),
    ground_state_only(
        model_correlated("RN_CIS", d::energy, "model singles matrix of the Fock operators (printed;"
                                              " the energy stays the reference's)"),
        kStatesOfHf),
    model_correlated("RN_PRINT", d::energy, "prints the model overlap, core Hamiltonian and"
                                            " two-electron integrals and ends the run"),
    ground_state_only(
        model_correlated("RN_01CIS", EG, "coupling of the closed-shell reference with its"
                                                " lowest singlet CIS state (the result; no orbital"
                                                " optimisation)"),
        "theory RN_01CIS always couples the reference with its lowest singlet CIS state; "
        "theory=cis gives the CIS states"),
    model_correlated("RN_CC02", EG, "model orbital-optimised CC02 (closed shells: the orbitals"
                                    " rotated in place of singles, first-order doubles), with"
                                    " its energy derivatives"),
    model_correlated("RN_CC0D", EG, "model orbital-optimised CC0D (closed shells: the orbitals"
                                    " rotated in place of singles, coupled-cluster doubles), with"
                                    " its energy derivatives"),
    model_correlated("RN_S12", d::energy, "model-integral approximation tests: Hartree-Fock with"
                                          " integrals over several atoms dropped or"
                                          " approximated in the orthogonalised basis, against"
                                          " the exact one; ends the run"),
    model_correlated("RN_RLOCAL", d::energy, "prints the symmetrically orthogonalised basis"
                                             " localised by the Foster-Boys criterion with its"
                                             " centroids and ends the run"),
    model_correlated("RN_ATLOC", d::energy, "prints atom-projected local occupied and virtual"
                                            " orbitals and the MP2 energy over them (conjugate"
                                            " gradients) and ends the run"),
    {.word = "RN_", .match = M::prefix, .runner = R::model_correlated, .status = refused,
     .owner = "mcm_rn_run", .tightening = reference_tightening::fixed_1e_10,
     .summary = "model correlated family: taken, but the family has no method of this name",
     .instead = "the run lists the family's methods (theory=rn_hf, rn_mp2, ...)"},
    // The in-core family (one process, closed shells): each word runs
    // its method word (the word less "R_") through icc_run.
    incore("R_MP2", "in-core MP2 amplitudes and densities"),
    incore("R_MP2_DIAG", "in-core MP2 with the ov-pair truncation analysis of its amplitudes"),
    incore("R_POOOO", "in-core MP2 with the occupied-pair truncation analysis of its amplitudes"),
    incore("R_MP3", "in-core MP3"),
    incore("R_MP4DQ", "in-core MP4(DQ)"),
    incore("R_MP4SDQ", "in-core MP4(SDQ)"),
    incore("R_MP4", "in-core MP4 with triples (diagonal denominators)"),
    incore("R_CCD", "in-core CCD with its left-hand amplitudes and densities"),
    incore("R_CCD_MM", "in-core CCD over matrix-product kernels"),
    incore("R_CID", "in-core CI doubles"),
    incore("R_CID_MM", "in-core CI doubles over matrix-product kernels"),
    incore("R_CCD1", "in-core linearised CCD"),
    incore("R_CISD", "in-core CI singles and doubles"),
    incore("R_CCSD", "in-core CCSD with its left-hand amplitudes and densities"),
    incore("R_CCSD_1", "in-core CCSD in its unlinked form"),
    incore("R_QCISD", "in-core QCISD with its left-hand amplitudes and densities"),
    incore("R_CC2", "in-core CC2"),
    {.word = "R_CIS", .runner = R::incore, .owner = "icc_run", .needs = need::grid,
     .tightening = reference_tightening::fixed_1e_10, .excited_states = true,
     .state_key = state_use::excited,
     .states = "closed-shell singlets (the whole singles matrix diagonalised); state 1 the lowest"
               " excited",
     .summary = "in-core CI singles excited states (one process, closed shells)"},
    incore("R_MP2_DIAG_L", "in-core MP2 ov-pair analysis in Boys-localised orbitals"),
    incore("R_POOOO_L", "in-core MP2 occupied-pair analysis in Boys-localised orbitals"),
    incore("R_SCCD", "in-core CCD from the symmetric functional <K|T> + <T|R(T)>"),
    incore("R_CCD4S", "in-core CCD with the fourth-order singles of its doubles"),
    // The general zeroth-order operator of this fourth order comes only
    // from the MMP2 steps; alone the word has none, and the in-core driver
    // refuses it naming the words that run it.
    {.word = "R_PT4SDQ", .runner = R::incore, .status = refused, .owner = "icc_run",
     .needs = need::grid, .tightening = reference_tightening::fixed_1e_10,
     .summary = "taken, but no method of this version computes it alone: the fourth order"
                " with a general zeroth-order operator ends the R_MMP2 words",
     .instead = "theory=r_mmp2 (or R_MMP2J, R_MMP2(CCD), R_MMP2C(CCD)) ends with it;"
                " theory=r_mp4sdq and theory=r_pt4sdq_v run alone"},
    incore("R_PT4SDQ_V", "in-core MP4(SDQ) with the virtual orbitals rotated into those of H + J"
                         " and their orbital energies as the zeroth-order virtual block"),
    incore("R_VQCISD", "in-core variational QCISD"),
    incore("R_VCCSD", "in-core variational CCSD"),
    incore("R_SCCSD", "in-core CCSD energy functional made stationary"),
    incore("R_MMP2", "in-core MP4(SDQ) with the occupied zeroth-order block that minimises the"
                     " Hylleraas functional of the linear doubles equations"),
    incore("R_MMP2J", "in-core R_MMP2 with the virtual zeroth-order block of H + J"),
    incore("R_MMP2(CCD)", "in-core MP4(SDQ) with both zeroth-order blocks fitted to the CCD"
                          " one-particle densities"),
    incore("R_MMP2C(CCD)", "in-core MP4(SDQ) with the occupied zeroth-order block shifted and"
                           " scaled to fit the CCD amplitudes"),
    with_states(
        incore("R_CIS2", "in-core second-order effective Hamiltonian of the reference and the "
                         "singles (state 0 the lowest), with state densities and dipole-field "
                         "derivatives"),
        state_use::roots,
        "singlets of the second-order effective Hamiltonian of the reference and the singles; "
        "state 0 the lowest (the ground state)"),
    with_states(
        incore("R_CIS3", "in-core third-order effective Hamiltonian of the reference and the "
                         "singles (state 0 the lowest)"),
        state_use::roots,
        "singlets of the third-order effective Hamiltonian of the reference and the singles; "
        "state 0 the lowest (the ground state)"),
    with_states(
        incore("R_CIS3_N8", "in-core third-order effective Hamiltonian through stored triples"
                            " (state 0 the lowest; very small systems)"),
        state_use::roots,
        "as R_CIS3; state 0 the lowest (the ground state)"),
    {.word = "R_CIS2DT", .runner = R::incore, .owner = "icc_run", .needs = need::grid,
     .tightening = reference_tightening::fixed_1e_10, .excited_states = true,
     .state_key = state_use::excited,
     .states = "closed-shell singlet CIS state s with perturbative doubles and triples (1 the"
               " lowest)",
     .summary = "in-core CIS state with perturbative doubles and triples (one process, closed"
                " shells)"},
    incore("R_HCIS", "in-core least-squares fit of the CIS two-electron part by occupied and"
                     " virtual Fock-like matrices (printed; stores no energy)"),
    incore("R_OLMP2", "orbital-specific virtual MP2 analysis in Boys-localised orbitals"),
    incore("R_LMP2", "local MP2 over projected basis functions in atom-population pair domains"),
    with_states(
        incore("R_CISDT", "in-core CI with singles, doubles and triples for several roots (state 0"
                          " the correlated ground state; very small systems)"),
        state_use::roots,
        "singlets of closed-shell CISDT; state 0 the correlated ground state"),
    with_states(
        incore("R_CISDI", "in-core ionised CISD: several ionised states (state 1 the lowest), the"
                          " energy of the selected cation and its densities"),
        state_use::excited,
        "doublet states of the cation of closed-shell ionised CISD; state 1 the lowest"),
    listing_states(
        incore("R_CISDSD_T", "in-core CISD ground state and the CISD states dressed by its "
                             "amplitudes (printed; stores no energy)"),
        "state=0,N prints the CISD ground state and the dressed states; no energy is stored",
        kStatesOfIncore),
    {.word = "R_CCSDSD", .runner = R::incore, .owner = "icc_run", .needs = need::grid,
     .tightening = reference_tightening::fixed_1e_10, .excited_states = true,
     .state_key = state_use::excited,
     .states = "closed-shell singlets of the CCSD Jacobian from CIS state s (1 the lowest)",
     .summary = "in-core excited state of CCSD (right and left vectors from a CIS start, state"
                " densities and their response; energy: the state's, state 1 the lowest"
                " excited)"},
    with_states(
        incore("R_CCSDSDI", "in-core ionised state of CCSD (1h and 2h1p vectors from a Koopmans"
                            " start, state 1 the lowest; energy: the cation's)"),
        state_use::excited,
        "doublet states of the cation of IP-EOM-CCSD; state 1 the lowest"),
    {.word = "R_", .match = M::prefix, .runner = R::family_not_available, .status = refused,
     .owner = "icc_run", .needs = need::grid,
     .summary = "in-core correlated family: taken, but no in-core method has this name",
     .instead = "the run lists the in-core methods (theory=r_mp2, r_ccsd, ...)"},

    // The DFT/SCF job driver.
    {.word = "DFT", .route = density_functional, .runner = R::dft, .owner = "scf_dft_job",
     .needs = kFunctional, .derivatives = EGH, .functional = 1,
     .hessian = hessian_default::analytic_up_to_scalar, .frequency_response = true,
     .shieldings = true,
     .summary = "Kohn-Sham DFT with density fitting; the functional comes from the `dft` group"},
    {.word = "DFT_N4", .route = density_functional, .runner = R::dft_n4, .owner = "scf_dft_job",
     .needs = need::grid, .derivatives = EGH, .functional = 2,
     .hessian = hessian_default::analytic,
     .summary = "Kohn-Sham DFT over four-centre integrals (quasi-Newton)"},
    {.word = "TDDFT", .route = density_functional, .runner = R::tddft, .owner = "scf_dft_job",
     .needs = kFunctional, .derivatives = EG, .functional = 1, .excited_states = true,
     .state_key = state_use::excited,
     .states = "singlets of a closed shell; with restrict=0, or an open shell, the states of the"
               " unrestricted reference (its M_s); state 1 the lowest excited",
     .turns_grid_frames = true,
     .summary = "TDDFT excited states of the fitted Kohn-Sham response"},
    {.word = "RIDFT", .route = density_functional, .runner = R::ridft, .owner = "scf_dft_job",
     .needs = need::grid | kFitted, .derivatives = EG, .functional = 1,
     .default_functional = "PBE1",
     .summary = "Kohn-Sham DFT with density-fitted Coulomb and fitted exact exchange"},
    // Its one-electron stage has no field term.
    without_field({.word = "OSDFT", .route = density_functional, .runner = R::osdft,
     .owner = "scf_dft_job", .needs = kFunctional, .derivatives = EG, .functional = 1,
     .summary = "open-shell singlet Kohn-Sham model"}),
    listing_states(
        {.word = "DFCIS", .route = density_functional, .runner = R::dfcis,
            .owner = "scf_dft_job", .needs = kFunctional, .functional = 1,
            .summary = "CI singles over the Kohn-Sham orbitals"},
        "state=0,N prints the N lowest CIS-DFT states of the closed shell (singlets, in ascending "
        "order of energy, state 1 the lowest excited; a symmetry-degenerate pair may be split, the "
        "model's energy not being quadratic in the amplitudes); the Kohn-Sham ground-state energy "
        "is the result",
        {}),
    {.word = "LEDFT", .route = density_functional, .runner = R::ledft, .owner = "scf_dft_job",
     .needs = kFunctional, .derivatives = EG, .functional = 1,
     .summary = "local-fit DFT, nuclear attraction fitted too"},
    {.word = "LE1DFT", .route = density_functional, .runner = R::le1dft, .owner = "scf_dft_job",
     .needs = kFunctional, .derivatives = EG, .functional = 1,
     .summary = "local-fit DFT with the exact nuclear attraction"},
    {.word = "DFT_CNO", .route = fitted, .status = refused, .owner = "job_dispatch_ri",
     .needs = kFunctional, .functional = 1,
     .summary = "taken, but no method of this version computes it",
     .instead = "theory=dft gives the Kohn-Sham energy with density fitting (theory=ridft for"
                " hybrid functionals)"},
    // The stored orbitals as they are: no energy, no dipole, no field.
    without_field({.word = "GUESS", .route = guess, .runner = R::guess, .owner = "job_evaluate",
                   .summary = "densities and properties of the stored orbitals"}),
    {.word = "PS_", .match = M::prefix, .route = pseudospectral, .runner = R::pseudospectral,
     .owner = "job_ps_theory", .summary = "pseudospectral Hartree-Fock"},

    // The density-fitted dispatcher.
    {.word = "RIHF", .route = fitted, .runner = R::rihf, .owner = "job_dispatch_ri",
     .needs = kFitted, .derivatives = EG, .shieldings = true, .small = small_system_method::rihf,
     .summary = "Hartree-Fock with density-fitted Coulomb and exchange (RHF, UHF, ROHF as for"
                " `hf`)"},
    {.word = "RILHF", .route = fitted, .runner = R::rilhf, .owner = "ri_hf_local_solver",
     .needs = kFitted, .derivatives = EG, .summary = "local RI Hartree-Fock"},
    {.word = "RIMP2", .route = fitted, .runner = R::rimp2, .owner = "lri_rimp2_stored",
     .needs = kFitted, .derivatives = EG, .small = small_system_method::rimp2,
     .summary = "RI-MP2"},
    {.word = "RIMP2DF", .route = fitted, .runner = R::rimp2_df, .owner = "lri_rimp2_df",
     .needs = kFitted,
     .summary = "RI-MP2 over the orbitals of a density functional"},
    {.word = "RIMP2DF_PARAM", .route = fitted, .runner = R::rimp2_df_param,
     .owner = "lri_rimp2_df_param", .needs = kFitted,
     .summary = "RI-MP2 over the orbitals of a density functional, with coefficient derivatives"},
    closed_shells_only({.word = "RILMP2", .route = fitted, .runner = R::rilmp2,
     .owner = "ri_lmp2_driver",
     .needs = kFitted, .summary = "local RI-MP2 (closed shells)"}, kOpenShellLocalRiMp2),
    closed_shells_only({.word = "RILMP2_NO", .route = fitted, .runner = R::rilmp2_no,
     .owner = "ri_lmp2_pao_check_driver", .needs = kFitted,
     .summary = "local RI-MP2 over projected atomic orbitals (closed shells)"},
    kOpenShellLocalRiMp2),
    {.word = "RICIS", .route = fitted, .runner = R::ricis, .owner = "scf_ricis",
     .needs = kFitted, .derivatives = E, .excited_states = true,
     .state_key = state_use::excited,
     .states = "singlets of a closed shell; with restrict=0, or an open shell, the states of the"
               " unrestricted reference (its M_s); state 1 the lowest excited",
     .summary = "density-fitted CI singles (closed-shell singlets, unrestricted states)"},
    {.word = "RIHFDF", .route = fitted, .runner = R::rihf_model_potentials,
     .owner = "scf_dft_model_potentials", .needs = need::grid | kFitted, .derivatives = E,
     .summary = "RI-HF and the model density-functional potentials of its density"},
    ri_closed_shell("RIMP3", dcc_method::mp3,
                    "the density-fitted family takes closed shells; theory=mp3 with fit=0"
                    " (restrict=0) runs for open shells over conventional integrals"),
    ri_closed_shell("RIMP4D", dcc_method::mp4d, kOpenShellRiMp4),
    ri_closed_shell("RIMP4DQ", dcc_method::mp4dq, kOpenShellRiMp4),
    ri_closed_shell("RIMP4SDQ", dcc_method::mp4sdq, kOpenShellRiMp4),
    ri_closed_shell("RIMP4SDTQ", dcc_method::mp4sdtq, kOpenShellRiMp4),
    ri_closed_shell("RICID", dcc_method::cid,
                    "the density-fitted family takes closed shells; theory=cid with fit=0"
                    " (restrict=0) runs for open shells over conventional integrals"),
    ri_closed_shell("RICISD", dcc_method::cisd,
                    "the density-fitted family takes closed shells; theory=cisd with fit=0"
                    " (restrict=0) runs for open shells over conventional integrals"),
    ri_closed_shell("RICCD", dcc_method::ccd,
                    "the density-fitted family takes closed shells; theory=ccd with fit=0"
                    " (restrict=0) runs for open shells over conventional integrals"),
    ri_closed_shell("RICCSD", dcc_method::ccsd,
                    "the density-fitted family takes closed shells; theory=ccsd with fit=0"
                    " (restrict=0) runs for open shells over conventional integrals"),
    {.word = "RIMP4", .route = fitted, .runner = R::ri_not_available, .status = refused,
     .owner = "job_dispatch_ri", .needs = kFitted,
     .summary = "taken, but no method of this version computes it",
     .instead = "theory=rimp4sdtq gives the density-fitted MP4(SDTQ)"},
    {.word = "RICCSDSD", .route = fitted, .runner = R::ri_not_available, .status = refused,
     .owner = "job_dispatch_ri", .needs = kFitted,
     .summary = "taken, but no method of this version computes it",
     .instead = "theory=ccsdsd (fit=0) gives the excited states of CCSD over conventional"
                " integrals"},
    {.word = "LEHF", .route = fitted, .runner = R::local_exchange, .owner = "lri_le_hf_scf",
     .needs = need::fit_set, .local_exchange = 1,
     .summary = "local-exchange pair-fit RI-HF (energy)"},
    {.word = "LEHF_N3", .route = fitted, .runner = R::local_exchange, .owner = "lri_le_hf_scf",
     .needs = need::fit_set, .derivatives = EG, .local_exchange = 1,
     .summary = "local-exchange pair-fit RI-HF"},
    {.word = "LE2HF_N3", .route = fitted, .runner = R::local_exchange, .owner = "lri_le_hf_scf",
     .needs = need::fit_set, .derivatives = EG, .fit_hint = true, .local_exchange = 2,
     .summary = "robust local-exchange pair-fit RI-HF"},
    closed_shells_only({.word = "LEMP2_N3", .route = fitted, .runner = R::local_fit_mp2,
     .owner = "lri_le_mp2_driver",
     .needs = need::fit_set, .derivatives = EG,
     .local_exchange = 1,
     .summary = "local-fit MP2 over the local-exchange reference (closed shells)"},
    kOpenShellLocalFitMp2),
    closed_shells_only({.word = "LE2MP2_N3", .route = fitted, .runner = R::local_fit_mp2,
     .owner = "lri_le2_mp2_driver", .needs = need::fit_set, .derivatives = EG,
     .fit_hint = true,
     .local_exchange = 2, .summary = "robust local-fit MP2 (closed shells)"},
    kOpenShellLocalFitMp2),
    closed_shells_only({.word = "LE2", .match = M::prefix, .route = fitted,
     .runner = R::local_orbital,
     .owner = "lri_le2_local_orbital_scf",
     .fit_hint = true, .local_exchange = 3,
     .summary = "robust local-fit Hartree-Fock with exchange over localised orbitals (closed"
                " shells)"}, kOpenShellLocalOrbitals),
    {.word = "RI_R_", .match = M::prefix, .route = fitted, .runner = R::ri_model_test,
     .owner = "ri_model_test", .needs = kFitted,
     .summary = "model tests over the fitted integrals (one process, closed shells)"},

    // Words that only the relativistic or small-system paths take; the
    // integral checks take no field.
    without_field({.word = "TEST_VMNN", .route = relativistic,
     .owner = "test_vmnn_spinor_3index", .needs = need::fit_set,
     .two_spinor = two_spinor_role::fitted_integral_check,
     .summary = "check of the relativistic three-index fitted integrals (`four=2`) against"
                " the Coulomb matrices of single fit functions; status 1 beyond the tolerance"}),
    without_field({.word = "TEST_VNNNN", .route = relativistic,
     .owner = "test_vnnnn_spinor_4index",
     .needs = need::fit_set, .two_spinor = two_spinor_role::four_index_check,
     .summary = "check of the relativistic fitted four-index integrals (`four=2`) against the"
                " exact ones; status 1 beyond the tolerance"}),
    without_field({.word = "UCI(", .match = M::inside, .route = method_route::small_system,
     .owner = "job_small_system_ci", .state_key = state_use::roots,
     .states = "roots of the unrestricted string CI (every spin of the reference's M_s); state 0"
               " the lowest (the ground state)",
     .small = small_system_method::unrestricted_ci,
     .summary = "unrestricted string CI to level n: the small-system path only"}),
    // Model theories.
    without_field(model_theory("NONE", R::none, runs, "job_evaluate", energy_print::on,
          model_input::none, E,
          "no energy terms")),
    without_field({.word = "SCRIPT", .route = method_route::model, .runner = R::script,
     .owner = "job_external_energy",
     .derivatives = EGH, .hessian = hessian_default::analytic, .print = energy_print::always,
     .summary = "an external program (command in the environment variable `energy`)"}),
    without_field({.word = "FREP", .route = method_route::model, .runner = R::frep,
          .owner = "job_frep_theory",
     .derivatives = EGH, .print = energy_print::never, .model_data = model_input::frep,
     .no_electrons = true, .summary = "exponential pair repulsion of the `frep` group"}),
    without_field({.word = "H0", .route = method_route::model, .runner = R::h0,
          .owner = "job_h0_theory",
     .derivatives = EGH, .hessian = hessian_default::analytic, .print = energy_print::on,
     .summary = "the model Hessian at zero energy"}),
    without_field({.word = "6-12", .route = method_route::model, .runner = R::pair_6_12,
     .owner = "job_pair_potential_6_12", .derivatives = EGH, .print = energy_print::on,
     .keeps_orbital_records = false, .summary = "Lennard-Jones 6-12 pair potential"}),
    without_field({.word = "MMA", .route = method_route::model, .runner = R::mma,
     .owner = "mm0_mma_evaluate", .derivatives = EG, .print = energy_print::on,
     .model_data = model_input::mma_data, .keeps_orbital_records = false,
     .summary = "MMA force field"}),
    {.word = "DM_1", .route = method_route::model, .runner = R::dm_1,
     .owner = "dm_evaluate", .derivatives = EGH, .hessian = hessian_default::analytic,
     .print = energy_print::on, .model_data = model_input::dmdata, .summary = "DM model"},
    without_field({.word = "BM_1", .route = method_route::model, .runner = R::bm_1,
     .owner = "bm_evaluate", .derivatives = EGH, .hessian = hessian_default::analytic,
     .print = energy_print::on, .model_data = model_input::bmdata,
     .summary = "BM bond-model force field"}),
    {.word = "MM_1", .route = method_route::model, .runner = R::mm_1,
     .owner = "mm_evaluate", .derivatives = EGH, .hessian = hessian_default::analytic,
     .print = energy_print::on, .model_data = model_input::mmdata,
     .keeps_orbital_records = false, .summary = "MM polarisable force field"},
    without_field({.word = "MM", .route = method_route::model, .runner = R::mm,
     .owner = "mm_evaluate", .derivatives = EG, .print = energy_print::on,
     .model_data = model_input::mmdata, .keeps_orbital_records = false,
     .summary = "MM polarisable force field"}),
    // Its bond-order model (3) and model Hessian (-2) take no field.
    field_by_model({.word = "MM0", .route = method_route::model, .runner = R::mm0,
     .owner = "mm0_driver", .derivatives = EGH, .hessian = hessian_default::analytic,
     .print = energy_print::on, .model_data = model_input::mm0data,
     .keeps_orbital_records = false, .summary = "MM0 force field"}),
    without_field({.word = "MM0_N2", .route = method_route::model, .runner = R::mm0_n2,
     .owner = "mm0_run", .derivatives = EG, .print = energy_print::on,
     .model_data = model_input::mm0data, .keeps_orbital_records = false,
     .summary = "MM0 force field"}),
    // The model of the parameter set's 'm' line decides the field.
    field_by_model({.word = "QM", .route = method_route::model, .runner = R::qm,
     .owner = "qm_entry", .derivatives = EGH,
     .print = energy_print::not_off, .model_data = model_input::qmdata,
     .static_polarizability = true, .summary = "QM model Hamiltonian"}),
    {.word = "QM_N3", .route = method_route::model, .runner = R::qm_n3,
     .owner = "qm_entry", .derivatives = EG, .print = energy_print::on,
     .model_data = model_input::qmdata, .model_orbitals = true,
     .summary = "QM model Hamiltonian"},
    without_field(model_theory("QM_N2", R::qm_n2, runs, "qm_entry", energy_print::on,
                 model_input::qmdata, EG,
          "large-system SCF of the QM model over processes (models 0 to 3, closed shells; models 2 and 3 fold "
          "in a second set)")),
    // The variant that the switches of the data file select decides the
    // field: only the SCFs with the exact integrals take one.
    field_by_model(model_theory("NDDO1", R::nddo1, runs, "nddo_run_serial",
          energy_print::always, model_input::nddo_data_and_ce, EG,
          "NDDO method over fitted terms (one process)")),
    // The one-shot set-up computes no energy and no dipole: its records hold
    // zeros for the callers, and no energy section prints them as results.
    without_field(model_theory("NDDO", R::nddo, runs, "nddo_run_parallel", energy_print::never,
          model_input::nddo_data, E,
          "one-shot NDDO orthonormal basis and o-o orbitals over processes (no energy)")),
    without_field(model_theory("NDDO_N1", R::nddo_n1, runs, "nddo_run_parallel",
          energy_print::never,
          model_input::nddo_data, E,
          "one-shot NDDO orthonormal basis and o-o orbitals over processes (no energy)")),

};

} // namespace

// The span points into kEntries and copies nothing. The array has static storage, so the view
// stays valid for the whole run and may be kept by the caller, and its elements are const, so no
// caller can alter an entry for the others. The length comes from the array type: a new entry is
// included without a count to update. The order is that of the table, with exact words ahead of
// the prefixes that cover them. As the array sits in an unnamed namespace, this function is how
// code elsewhere reaches it.
std::span<const method_entry> method_table() { return kEntries; }

} // namespace talvero
