// Method groups of the input: starting guess (`guess`, `ce`), NDDO1 orbitals
// (`order`, `ce`), CI (`ci`), MCSCF (`mcscf`) and electrostatic-potential map
// (`espmap`). Each reader works on the master and returns at once elsewhere;
// a reader error stops the run.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the groups `guess`, `ce` (of read=-1 and of NDDO1), `order`,
// `ci`, `mcscf` and `espmap`.
extern const InpGroupTable inp_table_guess;
extern const InpGroupTable inp_table_ce;
extern const InpGroupTable inp_table_ce_nddo1;
extern const InpGroupTable inp_table_order;
extern const InpGroupTable inp_table_ci;
extern const InpGroupTable inp_table_mcscf;
extern const InpGroupTable inp_table_espmap;

// Guess settings: "guess.type", "guess.mix", "guess.loc", "guess.g",
// "guess_a", "guess_na", "guess_nb"; with read < 0 also the orbitals of the
// group `ce` ("guess_Ca", "guess_Cb", "guess_ea", "guess_eb").
void inp_read_guess();

// NDDO1 starting orbitals: "guess_na" (order), "guess_nc", "guess_Ca",
// "guess_ea".
void inp_read_ce();

// CI settings: "ci_ndiis", "ci_Niter", "ci_Niter_given" (1 when the key
// iterations was given), "ci_v4", "ci_ecut".
void inp_read_ci();

// MCSCF settings: "MCSCF.Nc" ... "MCSCF.diag"; sets "restrict" to 1.
void inp_read_mcscf();

// ESP map: "esp_d", "esp_n" (negated count), "esp_rwg", "esp_v", "esp_q".
void inp_read_espmap();

} // namespace talvero
