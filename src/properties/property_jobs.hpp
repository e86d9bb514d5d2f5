// Entry points of the properties and analysis subsystem that the task
// dispatcher and the evaluation routine call; all collective.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the input groups of the property steps.
extern const InpGroupTable inp_table_nmr;
extern const InpGroupTable inp_table_thermo;
extern const InpGroupTable inp_table_surface;
extern const InpGroupTable inp_table_c6p;
extern const InpGroupTable inp_table_espmap_potential;

// The property derivatives a Hessian step computed (or took from the
// input).
struct hessian_property_derivatives {
  bool dipole = false;          // "DipoleX"
  bool polarizability = false;  // "PolarizX"
};

// Vibrational analysis and thermochemistry from "Hessian" and "Molecule".
// A largest gradient component above gradient_tolerance (hartree/bohr; the
// optimiser's convergence test) is reported as a geometry that is not
// stationary. The infrared intensities and the Raman and ROA values are
// printed only for the derivatives made holds.
void prop_vibrational_analysis(double gradient_tolerance, const hessian_property_derivatives& made);
// Master: reads the group `thermo` as the analysis will and stops the run on
// a fault in it; stores nothing.
void prop_check_thermo_input();
// POTENTIAL task: the potential on the points of the potential map and its
// response to a point charge on each point, by central differences of full
// energy evaluations (evaluate_energy: collective, writes "Energy" and,
// through the correlated-method dispatchers, "esp_v"). places_charges: the
// evaluations place the charges and refresh the potential; without it a
// map of points stops the task before the first evaluation.
void prop_potential_task(void (*evaluate_energy)(), bool places_charges);
// NUMERIC task, second step: orbitals fitted onto numeric radial functions.
void prop_numeric_orbitals_task();
// Post-SCF report: energy summary and the properties the print list asks
// for; it ends with prop_print_total_energy. With reference set the SCF is
// the reference of excited states still to come: the closing line says so,
// and the states' method prints the total-energy line itself.
void prop_report_scf_properties(const char* theory, const char* print, bool reference = false);
// Master, with the job input: stops the run, with the line the report
// would print after the SCF, on a print option the theory or the bases
// cannot give (CHARGES, D2EXC, FIT and VDW without the fitted densities of
// a density-functional run, D2EXCNN, C6D and C6P without its grid;
// CHARGE_B, AFIT, DFIT, D2F1 without a fit basis; ISODENSITY without
// `espmap` points). Stores nothing.
void prop_check_report_options(const char* theory, const char* print);
// Master: where the stored T, V and "Dipole" come from after the last
// evaluation: 0 the Hartree-Fock reference of a method that forms no
// density of its own, 1 the method's own density, -1 the SCF of the theory
// itself.
int prop_summary_source();
// Master: the closing line " Total energy (THEORY) = ... hartree" from
// "Energy", with the selected state of "state" when there is one; for a
// theory whose energy averages the states, the average (or the one state
// that carries all the weight).
void prop_print_total_energy(const char* theory);

} // namespace talvero
