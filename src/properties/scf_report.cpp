// Post-SCF property report: energy summary, dipole, then the analyses of
// the print option list in their fixed order. An analysis that the run
// has no data for (a fitted density, a grid) stops the run with a message
// naming the option; none of them runs by default. After a method on a
// Hartree-Fock reference each analysis reads the method's own density or
// orbitals where the run leaves them, else those of the reference with a
// line that says so, else it is left out with a line.
#include "properties/scf_report.hpp"

#include "analysis/fragments/fit_basis_fragments.hpp"
#include "analysis/fragments/fragment_grid_fit.hpp"
#include "analysis/fragments/intrinsic_fragments.hpp"
#include "analysis/minimal_basis/minimal_basis_orbitals.hpp"
#include "analysis/density/probe_shells.hpp"
#include "analysis/density/xc_decomposition.hpp"
#include "dft/grids/box_cover.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grid_integrals/density_partitions.hpp"
#include "dft/record_names.hpp"
#include "methods/method_table.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_report.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "analysis/minimal_basis/minimal_basis_analysis.hpp"
#include "analysis/mbf/m0bf_analysis.hpp"
#include "analysis/mbf/mobf_analysis.hpp"
#include "analysis/mbf/mpbf_analysis.hpp"
#include "analysis/mbf/projection_analysis.hpp"
#include "analysis/record_names.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "numeric/records/record_operators.hpp"
#include "properties/basis_section.hpp"
#include "properties/bond_orders.hpp"
#include "properties/c6_analyses.hpp"
#include "properties/density_plot.hpp"
#include "properties/developer_checks.hpp"
#include "properties/electrostatic_potential.hpp"
#include "properties/fit_analyses.hpp"
#include "properties/fit_charges_report.hpp"
#include "properties/polarizable_gas_model.hpp"
#include "properties/molden_writer.hpp"
#include "properties/nuclear_density_efg.hpp"
#include "properties/one_electron_excitations.hpp"
#include "properties/property_jobs.hpp"
#include "properties/record_names.hpp"
#include "properties/spin_populations.hpp"
#include "analysis/density/critical_points.hpp"
#include "analysis/density/isodensity.hpp"
#include "report/matrix_printers.hpp"
#include "report/report_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_density_fit.hpp"
#include "scf/scf_data.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/theory_features.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

// The density copies per spin of the atomic partitions: two for TDDFT.
int excited_state_copies(const char* theory) {
  const method_entry* e = method_find(theory);
  return e && e->runner == method_runner::tddft ? 2 : 1;
}

using i64 = std::int64_t;

constexpr double kDebyePerAu = 2.541766;
constexpr double kSmallestSymmetric = 5.421010862427522e-20;  // 2^-64

double read_double(const char* name) {
  double v = 0.0;
  rec_read(name, 0, &v, sizeof v);
  return v;
}

// An option that integrates the fitted density or works on the grid of a
// density-functional run (what it does, and what serves instead), asked for
// after a theory that has neither: the run stops naming the option, the
// theory and what serves instead.
struct FunctionalOption {
  const char* word;
  const char* what;
  const char* instead;
  [[noreturn]] void refuse(const char* theory) const {
    if (run_state.master)
      std::printf("\n print option %s %s of a density-functional run; theory %s has none%s\n",
                  word, what, theory, instead);
    run_stop_all();
  }
};
constexpr FunctionalOption kCharges{"CHARGES", "partitions the fitted density",
                                    " (CHARGE_N partitions the orbital-basis density)"};
constexpr FunctionalOption kD2exc{"D2EXC",
                                  "expands the functional of the fitted density on the grid", ""};
constexpr FunctionalOption kD2excnn{"D2EXCNN", "expands the functional of the density on the grid",
                                    ""};
constexpr FunctionalOption kVdw{"VDW", "integrates the C6 dispersion model over the fitted density",
                                ""};
constexpr FunctionalOption kFit{"FIT", "lists the charges of the fitted density",
                                " (CHARGE_N partitions the orbital-basis density)"};
constexpr FunctionalOption kC6d{"C6D", "integrates the density on the grid",
                                " (theory=dft and the other density-functional theories make one)"};
constexpr FunctionalOption kC6p{"C6P", "scans the C6 kernel over the density on the grid",
                                " (theory=dft and the other density-functional theories make one)"};

// The density-functional words whose loops keep the fitted densities "da"
// and "db" (and start from the fit-basis densities of the free atoms): not
// the four-centre DFT_N4, which reads no fit basis.
bool keeps_fitted_densities(const char* theory) { return needs_feature(theory, "DFT") == 1; }

// An option that works on the fit basis, asked for without one: what
// reads one, and for CHARGE_B what partitions the density without it.
[[noreturn]] void refuse_without_fit_basis(const char* word, const char* theory) {
  if (run_state.master) {
    if (std::strcmp(word, "CHARGE_B") == 0)
      std::printf("\n print option CHARGE_B partitions the density fitted in the fit basis"
                  " (basis2), and theory %s reads none here: `$control fit=v` reads it for"
                  " theory=hf (the density-fitted SCF) and the density-fitted theories (rihf,"
                  " rimp2, dft, ...), or print=charge_n partitions the orbital-basis density\n",
                  theory);
    else
      std::printf("\n print option %s needs a fit basis (basis2): give `$control fit=v`\n",
                  word);
  }
  run_stop_all();
}

// ISODENSITY lays the `espmap` points on the surface; without a count
// there are no points, and the potential, the section and the charge fit
// would be tables of nothing.
[[noreturn]] void refuse_isodensity_without_points() {
  if (run_state.master)
    std::printf("\n print option ISODENSITY puts the electrostatic potential on the points of"
                " $espmap n=, and the input gives none: give n, the point count of a Lebedev"
                " rule (%s)\n",
                grid_lebedev_count_list(0).c_str());
  run_stop_all();
}

// Whose density the population analyses read: the SCF of the theory
// itself; the method's own (the summary's moments are those of "D", and
// "Da" and "Db" are its spin densities, a closed shell taking halves of
// "D"); the Hartree-Fock reference of a method that forms no density in
// the run (the records unchanged since the reference was done); or no
// state's (a state average or transition density in "D", a method's
// orbitals beside the reference's densities).
enum class DensityOrigin : int { scf, method, reference, none };

struct ReportDensities {
  DensityOrigin total = DensityOrigin::scf;  // "D"
  DensityOrigin spins = DensityOrigin::scf;  // "Da" and "Db"
};

// Whose orbitals and orbital energies the analyses of orbitals read: the
// SCF of the theory itself; the Hartree-Fock reference of a method that
// leaves them as the reference left them (unchanged since it was done); or
// the method's own (written since, as the CAS-SCF orbitals and their block
// energies).
enum class OrbitalOrigin : int { scf, reference, method };

struct ReportOrbitals {
  OrbitalOrigin vectors = OrbitalOrigin::scf;   // "Ca" and "Cb"
  OrbitalOrigin energies = OrbitalOrigin::scf;  // "ea" and "eb"
  OrbitalOrigin fock = OrbitalOrigin::scf;      // "Fa" and "Fb" of unrestricted orbitals
};

// What an analysis of orbitals reads of them.
enum class OrbitalUse { vectors, energies, both, fock };

// Settings of one report call, the same on every process.
struct Report {
  const char* theory;
  const char* print;
  const scf_data_rec* scf;
  int m, Na, Nb, Ncore, nat, four, restricted, closed, fit, No;
  ReportDensities density;
  ReportOrbitals orbitals;
  int option(const char* word) const { return inp_has_option(print, word); }
  bool on(const char* word) const { return option(word) > 0; }
};

// Master: before an analysis of a density that is not the theory's own
// SCF's, the line that says whose it is, or that it is no state's (the
// analysis is left out then); what names the analysis's results (plural).
void say_whose_density(const Report& r, const char* word, const char* what,
                       DensityOrigin origin) {
  if (origin == DensityOrigin::reference) {
    std::printf("\n print option %s: the %s of the Hartree-Fock reference; theory %s"
                " leaves no density of its own in this run\n",
                word, what, r.theory);
  } else if (origin == DensityOrigin::none) {
    std::printf("\n print option %s: theory %s leaves no density of the state it reports in this"
                " run, so there are no %s of it to print\n",
                word, r.theory, what);
  }
}

// Before an analysis of the total density "D": false when it is no
// state's (the master has said so), and the analysis is left out.
bool total_density_analysis(const Report& r, const char* word, const char* what) {
  if (run_state.master) say_whose_density(r, word, what, r.density.total);
  return r.density.total != DensityOrigin::none;
}

// Before an analysis of the spin densities (a closed shell: of the halves
// of the total density): false when there are none of the state (the
// master has said so), and the analysis is left out.
bool spin_density_analysis(const Report& r, const char* word, const char* what) {
  const DensityOrigin origin = r.density.spins;
  if (run_state.master && origin == DensityOrigin::none && r.density.total == DensityOrigin::method)
    std::printf("\n print option %s: theory %s leaves the total density of its state but not"
                " its spin densities in this run, so there are no %s of it to print\n",
                word, r.theory, what);
  else if (run_state.master)
    say_whose_density(r, word, what, origin);
  return origin != DensityOrigin::none;
}

// The density records of each spin that an analysis of the density of the
// given origin (not none) reads: "Da" and "Db" of the SCF, of the reference
// or of a method whose spin densities add up to its "D"; else (a closed
// shell, or a total density without spin densities of it) the halves of
// "D", which the master writes into "D_half" (release_density_pair frees it).
struct DensityPair {
  const char* alpha;
  const char* beta;
};

DensityPair analysis_densities(const Report& r, DensityOrigin origin) {
  if (origin == DensityOrigin::scf) return {rec::Da, r.closed ? rec::Da.text : rec::Db.text};
  if (!r.closed && r.density.spins == origin) return {rec::Da, rec::Db};
  if (run_state.master) {
    const i64 nn = static_cast<i64>(r.m) * (r.m + 1) / 2;
    std::vector<double> half(static_cast<std::size_t>(nn));
    rec_read_as(rec::D, half.data(), nn);
    for (double& x : half) x *= 0.5;
    rec_alloc(rec::D_half, nn * 8);
    rec_write_as(rec::D_half, half.data(), nn);
  }
  return {rec::D_half, rec::D_half};
}

void release_density_pair(const DensityPair& p) {
  if (run_state.master && p.alpha == rec::D_half.text) rec_free(rec::D_half);
}

// Before an analysis of orbitals (use: their coefficients, their energies,
// both, or the Fock matrices of unrestricted orbitals) that are not the
// theory's own SCF's, the line that says whose they are; false (the master
// has said why) when the analysis reads orbitals and orbital energies that
// the method left of different origins, and it is left out. what names
// the analysis's result (singular).
bool orbital_analysis(const Report& r, const char* word, const char* what, OrbitalUse use) {
  const ReportOrbitals& o = r.orbitals;
  if (use == OrbitalUse::both && o.vectors != o.energies) {
    if (run_state.master)
      std::printf("\n print option %s: theory %s leaves %s in this run, and %s needs both: it"
                  " is left out\n",
                  word, r.theory,
                  o.vectors == OrbitalOrigin::method
                      ? "orbitals of its own but not their orbital energies"
                      : "orbital energies of its own but not their orbitals",
                  what);
    return false;
  }
  const OrbitalOrigin origin = use == OrbitalUse::energies ? o.energies
                               : use == OrbitalUse::fock   ? o.fock
                                                           : o.vectors;
  if (!run_state.master || origin == OrbitalOrigin::scf) return true;
  if (origin == OrbitalOrigin::method)
    std::printf("\n print option %s: %s of the %s orbitals\n", word, what, r.theory);
  else if (use == OrbitalUse::energies && o.vectors == OrbitalOrigin::method)
    std::printf("\n print option %s: %s of the Hartree-Fock reference; theory %s leaves"
                " orbitals of its own but not their orbital energies in this run\n",
                word, what, r.theory);
  else
    std::printf("\n print option %s: %s of the Hartree-Fock reference orbitals; theory %s"
                " leaves no orbitals of its own in this run\n",
                word, what, r.theory);
  return true;
}

// Master: energy summary and dipole line.
void print_summary(const scf_data_rec& s, const char* theory) {
  const double e = read_double(rec::Energy);
  const double et = read_double(rec::ET);
  const double ev = read_double(rec::Ev);
  const double ej = read_double(rec::EJ);
  const double ex = read_double(rec::Ex);
  const double ec = read_double(rec::Ec);
  double e6[2] = {0.0, 0.0};
  rec_read_as(rec::E6, e6, 2);
  double dipole[3];
  rec_read_as(rec::Dipole, dipole, 3);
  std::printf("\n  E  = %18.10lf\n  T  = %16.8lf  V  = %16.8lf  J  = %16.8lf\n"
              "  Ex = %16.8lf  Ec = %16.8lf\n",
              e, et, ev, ej, ex, ec);
  // After a method built on a Hartree-Fock reference the summary mixes the
  // reference's terms with the method's energy.
  const int source = prop_summary_source();
  if (source == 0)
    std::printf("  (T, V, J, Ex and the dipole: the Hartree-Fock reference; Ec = E - E(HF))\n");
  else if (source == 1)
    std::printf("  (T, V and the dipole: the density of %s; J and Ex: the Hartree-Fock"
                " reference; Ec = E - E(HF))\n",
                theory);
  if (!(e6[0] == 0.0)) std::printf("  E6 = %16.8lf  C6 = %16.8lf\n", e6[0], e6[1]);
  if (s.four > 1) std::printf("  small component charge = %10.6lf\n", read_double(rec::Q1));
  const double d = std::sqrt(dipole[0] * dipole[0] + dipole[1] * dipole[1] + dipole[2] * dipole[2]);
  std::printf("\n  dipole = %10.6lf au (%10.6lf D)\n", d, d * kDebyePerAu);
}

// ENERGIES (master): all levels, or the 8 + 8 nearest the gap for the
// density-functional words when the word is not named.
void print_orbital_energies(const Report& r, int value) {
  double* e = mem_take_doubles(r.m);
  const bool near_gap = needs_feature(r.theory, "DFT") != 0 && value == 0;
  const char* recs[2] = {rec::ea, rec::eb};
  const char* labels[2] = {"(alpha)", "(beta)"};
  const int occ[2] = {r.Na, r.Nb};
  for (int spin = 0; spin < (r.restricted ? 1 : 2); ++spin) {
    rec_read(recs[spin], 0, e, static_cast<i64>(r.m) * 8);
    if (near_gap)
      out_print_orbital_energies(e, r.m, occ[spin], 8, 8, labels[spin]);
    else
      out_print_orbital_energies(e, r.m, occ[spin], occ[spin], r.m - occ[spin], labels[spin]);
  }
  mem(e, 0, -1);
}

void write_packed_group(const char* record, const char* group, const char* key, const char* tag,
                        double threshold, int m) {
  out_write_matrix_group(record, group, key, "N", tag, nullptr, threshold, 0, m, 0);
}

// VECTORS (listing on the master), then the Molden section when asked.
// Four-component orbitals are two m x m blocks, printed side by side.
void orbital_listing(const Report& r) {
  if (run_state.master) {
    const i64 block = static_cast<i64>(r.m) * r.m;
    const int blocks = r.four > 1 ? 2 : 1;
    double* C = mem_take_doubles(blocks * block);
    double* e = mem_take_doubles(r.m);
    const char* crec[2] = {rec::Ca, rec::Cb};
    const char* erec[2] = {rec::ea, rec::eb};
    const char* head[2] = {"\n Eigenvectors (alpha)\n", "\n Eigenvectors (beta)\n"};
    for (int spin = 0; spin < (r.restricted ? 1 : 2); ++spin) {
      rec_read(crec[spin], 0, C, blocks * block * 8);
      rec_read(erec[spin], 0, e, static_cast<i64>(r.m) * 8);
      std::printf("%s", head[spin]);
      if (blocks == 2)
        out_print_column_pairs(C, C + block, e, r.m, r.m);
      else
        out_print_columns(C, e, r.m, r.m);
    }
    mem(C, 0, -1);
  }
  if (r.on("MOLDEN"))
    write_molden(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, rec::ea, rec::eb, "mos>", r.Na, r.Nb,
                 r.restricted, 0, 1);
}

// Master: whether "Co" and "on" hold the natural orbitals of a correlated
// density of this evaluation. The Hartree-Fock set-up makes both records
// before its integrals and only a method that analyses its density writes
// them, after the overlap matrix of the evaluation.
bool have_natural_orbitals() {
  if (!rec_exists(rec::Co.text) || !rec_exists(rec::on.text) || !rec_exists(rec::S.text))
    return false;
  const std::uint64_t overlap = rec_version(rec::S);
  return rec_version(rec::Co) > overlap && rec_version(rec::on) > overlap;
}

// NATURAL: Molden section of the stored natural orbitals, and for open
// shells the natural orbitals of each spin density. What a run has not is
// said in one line.
void natural_orbitals(const Report& r) {
  const bool molden = r.on("MOLDEN");
  int have = run_state.master && have_natural_orbitals() ? 1 : 0;
  message(&have, 1, MSG_INT, 0, 'b');
  if (molden && have)
    write_molden(rec::Molecule, rec::Basis, rec::Co, no_record, rec::on, no_record, "nos>", r.m, 0, 1,
                 0, 0);
  if (run_state.master) {
    if (r.closed && !have)
      std::printf("\n print option NATURAL: a closed shell has no spin natural orbitals, and"
                  " theory %s left no natural orbitals of a correlated density\n",
                  r.theory);
    else if (r.closed && !molden)
      std::printf("\n print option NATURAL: a closed shell has no spin natural orbitals; the"
                  " natural orbitals of the correlated density are written with MOLDEN"
                  " (print=natural+molden)\n");
    else if (molden && !have)
      std::printf("\n print option NATURAL: theory %s left no natural orbitals of a correlated"
                  " density (no \"nos>\" section); the spin natural orbitals follow\n",
                  r.theory);
  }
  if (r.closed || !spin_density_analysis(r, "NATURAL", "spin natural orbitals")) return;
  // An open shell: its spin densities are "Da" and "Db" whenever there are
  // any of the state (their natural orbitals are found in the basis of the
  // orthonormal orbitals of each spin, whoever's they are).
  const i64 sq = static_cast<i64>(r.m) * r.m * 8;
  if (run_state.master) {
    // Created here in this order so that they can be freed newest first.
    rec_alloc(rec::Co_a, sq);
    rec_alloc(rec::on_a, static_cast<i64>(r.m) * 8);
    rec_alloc(rec::Co_b, sq);
    rec_alloc(rec::on_b, static_cast<i64>(r.m) * 8);
  }
  eig_rec_transform_diag(rec::Da, no_record, rec::S, rec::Ca, rec::Co_a, rec::on_a, r.m);
  eig_rec_transform_diag(rec::Db, no_record, rec::S, rec::Cb, rec::Co_b, rec::on_b, r.m);
  if (run_state.master) {
    std::printf(" occupation numbers: alpha\n");
    out_print_occupation_sums(rec::on_a, r.Ncore, r.Na - r.Ncore, r.m - r.Na);
    std::printf(" occupation numbers: beta\n");
    out_print_occupation_sums(rec::on_b, r.Ncore, r.Nb - r.Ncore, r.m - r.Nb);
  }
  write_molden(rec::Molecule, rec::Basis, rec::Co_a, rec::Co_b, rec::on_a, rec::on_b, "nos2>", r.m,
               r.m, 0, 0, 0);
  if (run_state.master)
    for (const char* name : {rec::on_b, rec::Co_b, rec::on_a, rec::Co_a}) rec_free(name);
}

// The dipole matrices of the localisation: an SCF whose one-electron stage
// keeps none (the open-shell singlet SCF) gets them here.
void localization_moments(const Report& r) {
  int have = run_state.master ? rec_exists(rec::Sxyz.text) : 0;
  message(&have, 1, MSG_INT, 0, 'b');
  if (have) return;
  double enuc = 0.0, nuclear_moments[9];
  int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record,
                   r.scf->cutij[0], rec::Sxyz, no_record, no_record, no_record, no_record, &enuc,
                   nullptr, nuclear_moments, 0);
}

// LOCALIZE: Boys-localised occupied orbitals of each spin ("loc_Cna",
// "loc_Cnb", kept in the store), their atom populations and Molden section.
void localized_orbitals(const Report& r) {
  localization_moments(r);
  lri_localize_orbitals_boys(rec::loc_Cna, nullptr, rec::Ca, rec::Sxyz, 0, r.Na, r.m);
  prop_orbital_atom_populations(rec::S, rec::loc_Cna, rec::n_basis, r.nat, r.m, 0, r.Na, 0);
  if (!r.restricted) {
    lri_localize_orbitals_boys(rec::loc_Cnb, nullptr, rec::Cb, rec::Sxyz, 0, r.Nb, r.m);
    prop_orbital_atom_populations(rec::S, rec::loc_Cnb, rec::n_basis, r.nat, r.m, 0, r.Nb, 0);
  }
  if (r.on("MOLDEN"))
    write_molden(rec::Molecule, rec::Basis, rec::loc_Cna, rec::loc_Cnb, rec::ea, rec::eb, "los>",
                 r.Na, r.Nb, r.restricted, 1, -1);
}

// FMATRIX: overlap and Fock matrices as matrix groups; the Fock matrices
// only when fock (the orbitals they are made of allow them).
void fock_groups(const Report& r, bool fock) {
  if (run_state.master) {
    out_write_basis_group(rec::Molecule, rec::Basis, "nbf", nullptr, "sf>");
    write_packed_group(rec::S, "fmatrix", "S", "sf>", kSmallestSymmetric, r.m);
  }
  if (!fock) return;
  if (r.restricted) {
    prop_fock_from_orbitals(rec::F, rec::S, rec::Ca, rec::ea, r.m);
    if (run_state.master) {
      write_packed_group(rec::F, "fmatrix", "F", "sf>", kSmallestSymmetric, r.m);
      rec_free(rec::F);
    }
  } else if (run_state.master) {
    write_packed_group(rec::Fa, "fmatrix", "Fa", "sf>", kSmallestSymmetric, r.m);
    write_packed_group(rec::Fb, "fmatrix", "Fb", "sf>", kSmallestSymmetric, r.m);
  }
}

// ISODENSITY: the surface points of the `espmap` group while "esp_n" (the
// input reader's record) holds minus their count (then their count is
// stored), the potential on them, its "esp>" section and the charge fit.
void isodensity_points(const Report& r) {
  double d[2] = {0.0, 0.0};
  int n = 0;
  if (run_state.master) {
    rec_read(rec::esp_n, 0, &n, 4);
    rec_read(rec::esp_d, 0, d, 16);
  }
  message(&n, 1, MSG_INT, 0, 'b');
  message(d, 2, MSG_DOUBLE, 0, 'b');
  if (n == 0) refuse_isodensity_without_points();
  if (n < 0) {
    n = -n;
    prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, d, n, 1e-10, 1e-15,
                            r.four);
    if (run_state.master) rec_write_as(rec::esp_n, &n, 1);
  }
  if (n > 0)
    prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, rec::esp_v, n, 1e-15, 1,
                       r.four);
  if (run_state.master) out_write_esp_group(rec::esp_rwg, rec::esp_v, nullptr, n);
  prop_esp_charge_report(rec::Molecule, rec::esp_rwg, rec::esp_v, n, 1);
}

// MINIMAL: minimal-basis atomic orbitals, and the Fock matrix of all
// orbitals projected onto them and diagonalised, as a "ce>" group.
void minimal_orbitals(const Report& r) {
  int nc = 0, nf = 0;
  prop_minimal_atomic_orbitals(rec::Molecule, rec::Basis, rec::Cnf, rec::Ca,
                               rec::S, &nc, &nf, r.Na, 1);
  orth_rec_minimal_basis_fock(rec::Cm, rec::em, rec::Ca, rec::ea,
                              rec::Cnf, rec::S, r.m, nf);
  if (run_state.master) {
    out_write_ce_group(rec::Cm.text, rec::em.text, "ce>", "", nf);
    for (const char* name : {rec::em.text, rec::Cm.text, rec::Cnf.text}) rec_free(name);
  }
}

// MINIMAL0: the orbitals of each spin projected onto the minimal basis of
// the atomic orbitals stored with the basis set (inner orbitals
// orthonormalised, the outermost minimal shells orthonormalised against
// them), as "ce>" groups of the effective valence orbitals.
void minimal_valence_orbitals(const Report& r) {
  if (r.four > 1) run_abort();
  int n_in = 0, n_out = 0;
  scf_store_atomic_orbital_blocks(rec::Molecule, rec::Basis, rec::Cnf, &n_in, &n_out);
  orth_rec_project_lowdin(rec::Cnf, rec::S, r.m, 0, n_in);
  orth_rec_project_lowdin(rec::Cnf, rec::S, r.m, n_in, n_out);
  orth_rec_minimal_valence_fock(rec::Cma, rec::ema, rec::Ca, rec::ea, rec::Cnf, rec::S, r.m, n_in,
                                n_out, r.Na - n_in);
  if (!r.restricted)
    orth_rec_minimal_valence_fock(rec::Cmb, rec::emb, rec::Cb, rec::eb, rec::Cnf, rec::S, r.m,
                                  n_in, n_out, r.Nb - n_in);
  if (!run_state.master) return;
  if (r.restricted) {
    out_write_ce_group(rec::Cma.text, rec::ema.text, "ce>", "", n_out);
    for (const char* name : {rec::ema.text, rec::Cma.text, rec::Cnf.text}) rec_free(name);
    return;
  }
  out_write_ce_group(rec::Cma.text, rec::ema.text, "ce>", "a", n_out);
  out_write_ce_group(rec::Cmb.text, rec::emb.text, "ce>", "b", n_out);
  for (const char* name : {rec::emb.text, rec::Cmb.text, rec::ema.text, rec::Cma.text, rec::Cnf.text})
    rec_free(name);
}

// D2F1: the fit-basis response of a closed-shell density and its records
// as "df>" groups.
void fit_response_groups(const Report& r) {
  if (!r.closed) {
    if (run_state.master)
      std::printf("\n print option D2F1 needs closed-shell restricted orbitals (a closed-shell"
                  " molecule without restrict=0)\n");
    run_stop_all();
  }
  int fit = run_state.master ? rec_exists(rec::Basis2.text) : 0;
  message(&fit, 1, MSG_INT, 0, 'b');
  if (!fit) {
    if (run_state.master)
      std::printf("\n print option D2F1 needs a fit basis (basis2): give `$control fit=v`\n");
    run_stop_all();
  }
  prop_fit_response(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::fit_A,
                    rec::fit_v, rec::fit_s, rec::fit_W, r.Na, r.four);
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int nfit = bas_load(0, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  out_write_basis_group(rec::Molecule, rec::Basis2, "ndf", "sdf", "df>");
  out_write_matrix_group(rec::fit_A, "dfit", "A", "N", "df>", nullptr, 1e-20, 0, nfit, 0);
  out_write_matrix_group(rec::fit_s, "dfit", "s", "N", "df>", nullptr, 1e-20, 0, nfit, -1);
  std::printf("df>$dfit m=4 $end\n");
  out_write_matrix_group(rec::fit_v, "dfit", "v", "N", "df>", nullptr, 1e-20, 0, nfit, 4);
  out_write_matrix_group(rec::fit_W, "dfit", "W", "N", "df>", nullptr, 1e-20, 0, nfit, 0);
  for (const char* name : {rec::fit_W.text, rec::fit_v.text, rec::fit_s.text, rec::fit_A.text})
    rec_free(name);
}

// Stops the run unless a fit basis was read.
int fit_basis_functions(const char* word) {
  int nfit = 0;
  if (run_state.master && rec_exists(rec::Basis2.text)) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    nfit = bas_load(0, rec::Basis2, mol)->nf;
    mem(mol, 0, -1);
  }
  message(&nfit, 1, MSG_INT, 0, 'b');
  if (nfit < 1) {
    if (run_state.master)
      std::printf("\n print option %s needs a fit basis (basis2): give `$control fit=v`\n",
                  word);
    run_stop_all();
  }
  return nfit;
}

// AFIT: the penalised multipole scan of the fitted total density.
void fit_multipole_analysis(const Report& r) {
  const int nfit = fit_basis_functions("AFIT");
  double x = 0.0;
  ri_density_fit_request q{rec::Molecule, rec::Basis, rec::Basis2, rec::D, rec::fit_A,
                           rec::fit_v,    rec::fit_s};
  q.nuclear_charges = rec::fit_Q;
  q.radial_factors = rec::fit_q;
  q.labels = rec::fit_l;
  q.energy = &x;
  q.four = r.four;
  ri_density_fit_setup(q);
  prop_fit_multipole_scan(rec::fit_A, rec::fit_v, rec::fit_Q, rec::fit_q, rec::fit_l, nfit, x, 1);
  if (run_state.master)
    for (const char* name : {rec::fit_l.text, rec::fit_q.text, rec::fit_Q.text, rec::fit_s.text,
                             rec::fit_v.text, rec::fit_A.text})
      rec_free(name);
}

// The pseudopotential record of the SCF, or none.
record_name<ecp_atom_rec> mbf_scf_ecp(const Report& r) {
  return r.scf->necp != 0 ? rec::ECP : record_name<ecp_atom_rec>(no_record);
}

// The moment matrices of the minimal-basis analyses into "mbf_Sx"; returns
// the pseudopotential record they were built with.
record_name<ecp_atom_rec> mbf_family_moments(const Report& r) {
  double enuc = 0.0, nuclear_moments[9];
  const record_name<ecp_atom_rec> ecp = mbf_scf_ecp(r);
  int1e_stv_driver(rec::Molecule, ecp, rec::Basis, no_record, no_record, no_record, 1e-15,
                   rec::mbf_Sx, no_record, no_record, no_record, no_record, &enuc, nullptr,
                   nuclear_moments, r.four);
  return ecp;
}

// The SCF records and occupations that the minimal-basis analyses read.
void set_mbf_scf_inputs(mbf_scf_inputs& a, const Report& r, record_name<ecp_atom_rec> ecp) {
  const scf_data_rec& s = *r.scf;
  a.overlap = rec::S;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.ecp = ecp;
  a.na = r.Na + s.mab[0];
  a.nb = r.Nb + s.mab[1];
  a.closed = r.restricted ? 1 : 0;
}

// Master: the final minimal-basis Fock matrices as "mbf>" groups.
void write_mbf_fock_groups(const Report& r, int Nc, int No) {
  out_write_matrix_group(rec::mbf_Fa, "mbf", "Fa", "N", "mbf>", "%11.8lf", 1e-8, Nc, No, 0);
  if (!r.restricted)
    out_write_matrix_group(rec::mbf_Fb, "mbf", "Fb", "N", "mbf>", "%11.8lf", 1e-8, Nc, No, 0);
}

// MBF0, MBF1, MBF2, MBF (the first present selects the mode 0, -1, -2, 1):
// the MBF projection analysis, its minimal-basis Fock matrices and bond
// orders written as "mbf>" groups.
void mbf_analysis(const Report& r) {
  int mode = 2;
  const char* words[4] = {"MBF0", "MBF1", "MBF2", "MBF"};
  const int modes[4] = {0, -1, -2, 1};
  for (int k = 3; k >= 0; --k)
    if (r.on(words[k])) mode = modes[k];
  if (mode == 2) return;
  const scf_data_rec& s = *r.scf;
  const record_name<ecp_atom_rec> ecp = mbf_family_moments(r);
  int Nc = 0, No = 0;
  mbf_projection_args a;
  a.fock_a = rec::mbf_Fa;
  a.fock_b = rec::mbf_Fb;
  a.bonds = rec::mbf_O;
  a.overlap = rec::S;
  a.w = s.aw;
  a.moments = rec::mbf_Sx;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  if (r.No >= 1) {
    a.oa = rec::oa;
    a.ob = rec::ob;
    a.na = a.nb = r.No;
    a.closed = 1;
  } else {
    a.na = r.Na + s.mab[0];
    a.nb = r.Nb + s.mab[1];
    a.closed = r.restricted ? 1 : 0;
  }
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.ecp = ecp;
  a.Nc = &Nc;
  a.No = &No;
  a.mode = mode;
  a.level = 2;
  mbf_projection_analysis(a);
  if (!run_state.master) return;
  if (s.ttype != 0) std::printf("mbf>$mbf kw=%d ew=%10.8lf $end\n", s.ttype, s.temperature);
  write_mbf_fock_groups(r, Nc, No);
  if (r.nat > 1)
    out_write_matrix_group(rec::mbf_O, "bond", "O", "N", "mbf>", "%11.8lf", 1e-8, 0, r.nat - 1, 0);
  for (const char* name : {rec::mbf_O.text, rec::mbf_Fb.text, rec::mbf_Fa.text, rec::mbf_Sx.text})
    rec_free(name);
}

// M0BF: the free-atom MBF analysis; it prints its stages and stores nothing.
// The multipole record is written first and freed afterwards, as for the
// MBF analysis.
void m0bf_analysis(const Report& r) {
  const record_name<ecp_atom_rec> ecp = mbf_family_moments(r);
  mbf_m0bf_args a;
  set_mbf_scf_inputs(a, r, ecp);
  mbf_m0bf_analysis(a);
  if (run_state.master) rec_free(rec::mbf_Sx.text);
}

// MOBF: the valence functions of the MoBF analysis, printed only. It keeps
// no Fock matrices, so no "mbf>" groups follow it.
void mobf_analysis(const Report& r) {
  mbf_mobf_args a;
  set_mbf_scf_inputs(a, r, mbf_scf_ecp(r));
  mbf_mobf_analysis(a);
}

// MPBF: the polarised minimal-basis analysis; its final Fock matrices are
// written as "mbf>" groups and freed with the multipole record.
void mpbf_analysis(const Report& r) {
  const record_name<ecp_atom_rec> ecp = mbf_family_moments(r);
  int Nc = 0, No = 0;
  mbf_mpbf_args a;
  set_mbf_scf_inputs(a, r, ecp);
  a.fock_a = rec::mbf_Fa;
  a.fock_b = rec::mbf_Fb;
  a.moments = rec::mbf_Sx;
  a.Nc = &Nc;
  a.No = &No;
  mbf_mpbf_analysis(a);
  if (!run_state.master) return;
  write_mbf_fock_groups(r, Nc, No);
  for (const char* name : {rec::mbf_Fb.text, rec::mbf_Fa.text, rec::mbf_Sx.text}) rec_free(name);
}

// DFIT: the fit basis, metric, moments and projections of the total density
// as "df>" result sections.
void fit_data_groups(const Report& r) {
  const int nfit = fit_basis_functions("DFIT");
  ri_density_fit_request q{rec::Molecule, rec::Basis, rec::Basis2, rec::D, rec::fit_A,
                           rec::fit_v,    rec::fit_s};
  q.four = r.four;
  ri_density_fit_setup(q);
  if (!run_state.master) return;
  out_write_basis_group(rec::Molecule, rec::Basis2, "ndf", "sdf", "df>");
  out_write_matrix_group(rec::fit_A, "dfit", "A", "N", "df>", nullptr, 1e-20, 0, nfit, 0);
  out_write_matrix_group(rec::fit_s, "dfit", "s", "N", "df>", nullptr, 1e-20, 0, nfit, -1);
  out_write_matrix_group(rec::fit_v, "dfit", "v", "N", "df>", nullptr, 1e-20, 0, nfit, -1);
  for (const char* name : {rec::fit_s.text, rec::fit_v.text, rec::fit_A.text}) rec_free(name);
}

// TEST_VA, TEST_V6 (grid quadrature of two-centre matrices of the fit
// basis, in this order) and TEST_DF6 (fit check of the nonlocal
// correlation): all need the grid of a density-functional run and a fit
// basis.
void grid_developer_checks(const Report& r) {
  const bool va = r.on("TEST_VA"), v6 = r.on("TEST_V6"), df6 = r.on("TEST_DF6");
  if (!va && !v6 && !df6) return;
  const char* word = va ? "TEST_VA" : v6 ? "TEST_V6" : "TEST_DF6";
  int have = run_state.master ? rec_exists(rec::Grid.text) && rec_exists(rec::grid_W.text) &&
                                    rec_exists(rec::Basis2.text) && rec_exists(rec::D.text)
                              : 0;
  message(&have, 1, MSG_INT, 0, 'b');
  if (!have) {
    if (run_state.master)
      std::printf("\n print option %s needs the grid and the fit basis (basis2) of a"
                  " density-functional run: theory=dft or theory=ridft gives them\n",
                  word);
    run_stop_all();
  }
  // The job layer installs the checks before any task.
  const prop_developer_checks& checks = prop_installed_developer_checks();
  if ((va || v6) && checks.grid_two_centre == nullptr) run_abort();
  if (df6 && checks.nonlocal_fit == nullptr) run_abort();
  if (va) checks.grid_two_centre(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W, 0, 0.25);
  if (v6) checks.grid_two_centre(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W, 1, 4.0);
  if (df6)
    checks.nonlocal_fit(rec::Molecule, rec::Basis, rec::Basis2, rec::D, rec::Grid, rec::grid_W);
}

// Master: whether the dipole of the total density "D" and the nuclei is
// the dipole of the summary (the moments of a correlated density are
// written as the nuclear moments less the traces with "Sxyz").
bool summary_dipole_is_of_total_density(int m) {
  if (!rec_exists(rec::D.text) || !rec_exists(rec::Sxyz.text) || !rec_exists(rec::Dipole.text))
    return false;
  double electronic[3];
  mat_rec_trace_products(rec::D, rec::Sxyz, electronic, 0, 3, m);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  double nuclear[9];
  gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
  mem(mol, 0, -1);
  double dipole[3];
  rec_read_as(rec::Dipole, dipole, 3);
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(nuclear[k] - electronic[k] - dipole[k]) <= 1e-8 * std::max(1.0, std::fabs(dipole[k]))))
      return false;
  return true;
}

// Master: whether "Da" and "Db" add up to "D".
bool spin_densities_add_to_total(int m) {
  if (!rec_exists(rec::Da.text) || !rec_exists(rec::Db.text) || !rec_exists(rec::D.text)) return false;
  const i64 nn = static_cast<i64>(m) * (m + 1) / 2;
  std::vector<double> D(static_cast<std::size_t>(nn)), a(D.size()), b(D.size());
  rec_read_as(rec::D, D.data(), nn);
  rec_read_as(rec::Da, a.data(), nn);
  rec_read_as(rec::Db, b.data(), nn);
  double largest = 1.0, deviation = 0.0;
  for (std::size_t k = 0; k < D.size(); ++k) {
    largest = std::max(largest, std::fabs(D[k]));
    deviation = std::max(deviation, std::fabs(a[k] + b[k] - D[k]));
  }
  return deviation <= 1e-10 * largest;
}

// Master: the origins of "D" and of the spin densities after the
// evaluation (see DensityOrigin); a closed shell needs no spin densities.
ReportDensities report_densities(int m, bool closed) {
  ReportDensities d;
  const int source = prop_summary_source();
  if (source < 0) return d;
  if (source == 1) {
    d.total = summary_dipole_is_of_total_density(m) ? DensityOrigin::method : DensityOrigin::none;
    d.spins = closed || (d.total == DensityOrigin::method && spin_densities_add_to_total(m))
                  ? d.total
                  : DensityOrigin::none;
    return d;
  }
  // The reference is marked after its densities: a record written since
  // is no longer the reference's.
  const std::uint64_t mark = rec_version(rec::summary_density);
  const auto kept = [mark](record_name<double> r) {
    return rec_exists(r.text) && rec_version(r) < mark;
  };
  d.total = kept(rec::D) ? DensityOrigin::reference : DensityOrigin::none;
  d.spins = closed ? d.total
                   : kept(rec::Da) && kept(rec::Db) ? DensityOrigin::reference : DensityOrigin::none;
  return d;
}

// Master: the origins of the orbital records the report reads after the
// evaluation (see OrbitalOrigin): those of the beta spin only for
// unrestricted orbitals.
ReportOrbitals report_orbitals(bool restricted) {
  ReportOrbitals o;
  if (prop_summary_source() < 0) return o;
  // The dispatchers mark the reference once its orbitals are done.
  const std::uint64_t mark = rec_version(rec::reference_done);
  const auto origin = [mark](record_name<double> a, record_name<double> b) {
    return rec_version(a) > mark || rec_version(b) > mark ? OrbitalOrigin::method
                                                          : OrbitalOrigin::reference;
  };
  o.vectors = restricted ? origin(rec::Ca, rec::Ca) : origin(rec::Ca, rec::Cb);
  o.energies = restricted ? origin(rec::ea, rec::ea) : origin(rec::ea, rec::eb);
  o.fock = origin(rec::Fa, rec::Fb);
  return o;
}

// BONDS: the populations of the theory's orbitals; after a correlated or
// multiconfiguration method those of its density, or (said) of the
// Hartree-Fock reference.
void bond_order_tables(const Report& r) {
  if (r.density.spins == DensityOrigin::scf) {
    prop_bond_orders(rec::Molecule, rec::Basis, rec::S, rec::Ca, r.restricted ? rec::Ca : rec::Cb,
                     r.Na, r.Nb, r.restricted);
    return;
  }
  if (!spin_density_analysis(r, "BONDS", r.density.total == DensityOrigin::method
                                             ? "spin populations and bond orders"
                                             : "populations"))
    return;
  if (r.closed)
    prop_density_bond_orders(rec::S, rec::D, rec::D, 0.5);
  else
    prop_density_bond_orders(rec::S, rec::Da, rec::Db, 1.0);
}

// Master: the line for an option that needs the second derivatives of a
// relativistic density, which hold third derivatives of the small
// components that no density routine forms; the option is left out.
void say_without_relativistic_derivatives(const Report& r, const char* word, const char* what) {
  if (run_state.master)
    std::printf("\n print option %s: with four=%d the density holds small components whose"
                " second derivatives are not formed, so %s left out (a fit basis, basis2,"
                " gives those of the fitted density)\n",
                word, r.four, what);
}

// The option words in the order of the report.
void run_options(const Report& r) {
  const bool master = run_state.master != 0;

  // 1 ENERGIES: listed in every run unless excluded; the line that names
  // whose energies they are when the option is asked for, or when they are
  // not those of the reference orbitals that the method works on (CAS-SCF)
  // or not those of the orbitals it leaves (MCSCF).
  if (const int v = r.option("ENERGIES"); v >= 0) {
    const bool named = v > 0 || r.orbitals.energies == OrbitalOrigin::method ||
                       r.orbitals.vectors == OrbitalOrigin::method;
    if ((!named ||
         orbital_analysis(r, "ENERGIES", "the orbital energies", OrbitalUse::energies)) &&
        master)
      print_orbital_energies(r, v);
  }
  // 2 S2
  const bool s2 = r.on("S2") && orbital_analysis(r, "S2", "<S^2> of the determinant",
                                                 OrbitalUse::vectors);
  if (s2 && r.restricted && master) {
    const double d = r.Na - r.Nb;
    std::printf("\n print option S2: the orbitals are restricted, so <S^2> is S(S+1) = %.6lf"
                " exactly (restrict=0 gives unrestricted orbitals and their <S^2>)\n",
                d * 0.25 * (d + 2.0));
  }
  if (s2 && !r.restricted) {
    double value = 0.0;
    prop_spin_squared(rec::S, rec::Ca, rec::Cb, &value, r.m, r.Na, r.Nb);
    if (master) {
      const double d = r.Na - r.Nb;
      std::printf("\n Spin Squared = %10.6lf (%9.6lf)\n\n", value, value - d * 0.25 * (d + 2.0));
    }
  }
  // 3 BONDS
  if (r.on("BONDS")) bond_order_tables(r);
  // 4 - 17
  // The partitions integrate the fitted densities "da" and "db", which only
  // the density-functional loops keep up to date.
  if (r.on("CHARGES")) {
    if (!keeps_fitted_densities(r.theory)) kCharges.refuse(r.theory);
    grid_density_partitions(rec::atomic_d, rec::da, rec::db,
                            excited_state_copies(r.theory));
  }
  if (r.on("CHARGE_B")) {
    // The fragments are the parts of the fit-basis expansion: a run without
    // a fit basis cannot form them.
    int fit = run_state.master ? rec_exists(rec::Basis2.text) : 0;
    message(&fit, 1, MSG_INT, 0, 'b');
    if (!fit) refuse_without_fit_basis("CHARGE_B", r.theory);
    if (total_density_analysis(r, "CHARGE_B", "populations"))
      prop_fit_basis_fragments(rec::Molecule.text, rec::Basis.text, rec::Basis2.text, rec::D.text,
                               r.four);
  }
  if (r.on("CHARGE_N") && total_density_analysis(r, "CHARGE_N", "populations"))
    prop_iaf_density_analysis(rec::Molecule.text, rec::Basis.text, rec::D.text, r.four);
  if (r.on("CHARGE_F") && total_density_analysis(r, "CHARGE_F", "populations"))
    prop_fit_fragments_grid(rec::Molecule.text, rec::Basis.text, rec::D.text, r.four);
  if (r.on("NEWCHARGE") && total_density_analysis(r, "NEWCHARGE", "populations"))
    prop_iaf_density_analysis(rec::Molecule.text, rec::Basis.text, rec::D.text, r.four);
  // Both decompositions integrate on the grid of a density-functional run.
  if (r.on("D2EXC")) {
    if (!keeps_fitted_densities(r.theory)) kD2exc.refuse(r.theory);
    prop_xc_many_body_fit(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W,
                          rec::atomic_d, rec::da, rec::db, rec::functional);
  }
  if (r.on("D2EXCNN")) {
    if (needs_feature(r.theory, "DFT") == 0) kD2excnn.refuse(r.theory);
    prop_xc_many_body_dm(rec::Molecule, rec::Basis, rec::Grid, rec::grid_W,
                         rec::Da, r.closed ? rec::Da : rec::Db,
                         rec::functional);
  }
  // DENSITY and PLOT take the fitted densities of a density-functional run,
  // else the total density.
  const bool fitted_density = r.fit > 0 && r.density.total == DensityOrigin::scf;
  if (r.on("DENSITY") && fitted_density)
    prop_density_critical_points(rec::Molecule, rec::Basis2, rec::da, rec::db, 1);
  else if (r.on("DENSITY") && r.four == 0 &&
           total_density_analysis(r, "DENSITY", "critical points of the density"))
    prop_density_critical_points(rec::Molecule, rec::Basis, rec::D, nullptr, 2);
  else if (r.on("DENSITY") && r.four != 0)
    say_without_relativistic_derivatives(r, "DENSITY", "its critical points are");
  if (r.on("ISODENSITY") &&
      total_density_analysis(r, "ISODENSITY", "surface potentials and charges"))
    isodensity_points(r);
  if (r.on("TEST_GRID2")) grid_box_cover_report(rec::Molecule, rec::Basis);
  // The grid potential-integral check: on the molecular grid, on a
  // descriptor built from `gtest`, on the stored descriptor.
  for (const auto& [word, mode] : {std::pair{"TEST_PS2", -1}, {"TEST_PS", 0}, {"TEST_PS1", 1}}) {
    if (!r.on(word)) continue;
    const auto check = prop_installed_developer_checks().grid_potential;
    if (check == nullptr) run_abort();
    check(mode);
  }
  if (r.on("PGMODEL") &&
      total_density_analysis(r, "PGMODEL", "polarizable gas model energies"))
    prop_polarizable_gas_model(1e-20, rec::Molecule, rec::Basis, rec::D, r.four);
  // 18 DMATRIX
  if (r.on("DMATRIX") && spin_density_analysis(r, "DMATRIX", "density matrices")) {
    const DensityPair d = analysis_densities(r, r.density.spins);
    if (master) {
      write_packed_group(d.alpha, "matrix", "Da", "dm>", 1e-20, r.m);
      if (!r.closed) write_packed_group(d.beta, "matrix", "Db", "dm>", 1e-20, r.m);
    }
    release_density_pair(d);
  }
  // 19 FMATRIX
  // The overlap matrix belongs to the basis: it is written in any case.
  if (r.on("FMATRIX"))
    fock_groups(r, orbital_analysis(r, "FMATRIX",
                                    r.restricted ? "the Fock matrix" : "the Fock matrices",
                                    r.restricted ? OrbitalUse::both : OrbitalUse::fock));
  // 20 - 28
  if (r.on("AFIT") && total_density_analysis(r, "AFIT", "multipole fits of the density"))
    fit_multipole_analysis(r);
  if (r.on("DFIT") && total_density_analysis(r, "DFIT", "fit-basis projections of the density"))
    fit_data_groups(r);
  if (r.on("D2F1") &&
      orbital_analysis(r, "D2F1", "the fit-basis response", OrbitalUse::both))
    fit_response_groups(r);
  // The first of the MBF words present selects the analysis.
  const char* mbf = nullptr;
  for (const char* word : {"MBF0", "MBF1", "MBF2", "MBF"})
    if (mbf == nullptr && r.on(word)) mbf = word;
  if (mbf && orbital_analysis(r, mbf, "the minimal-basis analysis", OrbitalUse::both))
    mbf_analysis(r);
  if (r.on("M0BF") &&
      orbital_analysis(r, "M0BF", "the free-atom minimal-basis analysis", OrbitalUse::both))
    m0bf_analysis(r);
  if (r.on("MOBF") &&
      orbital_analysis(r, "MOBF", "the valence-function analysis", OrbitalUse::both))
    mobf_analysis(r);
  if (r.on("MPBF") &&
      orbital_analysis(r, "MPBF", "the polarised minimal-basis analysis", OrbitalUse::both))
    mpbf_analysis(r);
  if (r.on("MINIMAL") && r.restricted &&
      orbital_analysis(r, "MINIMAL", "the minimal-basis projection", OrbitalUse::both))
    minimal_orbitals(r);
  if (r.on("MINIMAL0") &&
      orbital_analysis(r, "MINIMAL0", "the minimal valence projection", OrbitalUse::both))
    minimal_valence_orbitals(r);
  if (r.on("PLOT") && fitted_density)
    prop_density_plot(rec::Molecule, rec::Basis2, rec::da, rec::db, 1);
  else if (r.on("PLOT") && r.four == 0 &&
           total_density_analysis(r, "PLOT", "plotted values of the density"))
    prop_density_plot(rec::Molecule, rec::Basis, rec::D, nullptr, 2);
  else if (r.on("PLOT") && r.four != 0)
    say_without_relativistic_derivatives(r, "PLOT", "its plot is");
  // 30 VECTORS, 31 NATURAL, 32 LOCALIZE
  if (r.on("VECTORS") &&
      orbital_analysis(r, "VECTORS", "the orbital listing", OrbitalUse::both))
    orbital_listing(r);
  if (r.on("NATURAL")) natural_orbitals(r);
  if (r.on("LOCALIZE") && r.four == 0 &&
      orbital_analysis(r, "LOCALIZE", "the Boys localisation", OrbitalUse::vectors))
    localized_orbitals(r);
  // 33 - 44
  if (r.on("FIT")) {
    if (!keeps_fitted_densities(r.theory)) kFit.refuse(r.theory);
    // The charges are those of the fitted densities of a fitted run.
    int fit = run_state.master ? rec_exists(rec::Basis2.text) && rec_exists(rec::da.text) : 0;
    message(&fit, 1, MSG_INT, 0, 'b');
    if (!fit) {
      if (master)
        std::printf("\n print option FIT needs the fitted densities of a fit basis (basis2)\n");
      run_stop_all();
    }
    if (master) out_print_fit_charges();
  }
  if (r.on("GRID")) {
    int grid = run_state.master ? rec_exists(rec::Grid.text) : 0;
    message(&grid, 1, MSG_INT, 0, 'b');
    if (!grid) {
      if (master) std::printf("\n print option GRID needs the grid of a density-functional run\n");
      run_stop_all();
    }
    if (master) out_print_grid_sizes();
  }
  // The field gradients read the total density, ESR the spin density.
  if (r.on("EFG") && total_density_analysis(r, "EFG", "densities and field gradients at the nuclei")) {
    const DensityPair d = analysis_densities(r, r.density.total);
    prop_nuclear_density_efg(rec::Molecule, rec::Basis, d.alpha, d.beta, 1, r.four);
    release_density_pair(d);
  }
  if (r.on("ESR") && !r.closed &&
      spin_density_analysis(r, "ESR", "spin densities at the nuclei")) {
    const DensityPair d = analysis_densities(r, r.density.spins);
    prop_nuclear_density_efg(rec::Molecule, rec::Basis, d.alpha, d.beta, -1, r.four);
    release_density_pair(d);
  }
  if (r.on("DIPOLE") &&
      orbital_analysis(r, "DIPOLE", "the one-electron excitation list", OrbitalUse::both)) {
    prop_one_electron_excitations(rec::Molecule, rec::Basis, rec::Ca, rec::ea, r.Na, r.four, 1e-10);
    if (!r.restricted)
      prop_one_electron_excitations(rec::Molecule, rec::Basis, rec::Cb, rec::eb, r.Nb, r.four,
                                    1e-10);
  }
  // Both integrate the density on the grid of a density-functional run.
  if (r.on("C6D")) {
    if (needs_feature(r.theory, "DFT") == 0) kC6d.refuse(r.theory);
    scf_c6_report(rec::D, rec::Molecule, rec::Basis, rec::Grid,
                  rec::grid_W);
  }
  if (r.on("C6P")) {
    if (needs_feature(r.theory, "DFT") == 0) kC6p.refuse(r.theory);
    prop_c6_parameter_scan(rec::Da, r.closed ? rec::Da : rec::Db,
                           rec::Molecule, rec::Basis, rec::Grid, rec::grid_W,
                           r.closed ? 1 : 0);
  }
  grid_developer_checks(r);
  if (r.on("VDW")) {
    if (!keeps_fitted_densities(r.theory)) kVdw.refuse(r.theory);
    prop_c6_density_integral(rec::Molecule, rec::Basis2, rec::Grid,
                             rec::atomic_d, rec::da, rec::db);
  }
  if (r.on("HFERROR") &&
      orbital_analysis(r, "HFERROR", "the error profile", OrbitalUse::both))
    prop_hf_error_profile(rec::Molecule, rec::Basis, rec::Ca, rec::Cb,
                          rec::ea, rec::eb, r.Na, r.Nb, r.closed);
}

} // namespace

void prop_fock_from_orbitals(const char* out_rec, const char* overlap_rec, const char* orbital_rec,
                             const char* energy_rec, int n) {
  const i64 nn = static_cast<i64>(n) * (n + 1) / 2;
  const i64 sq = static_cast<i64>(n) * n;
  double* S = mem_take_doubles_master(nn);
  double* X = mem_take_doubles_master(sq);
  double* Y = mem_take_doubles_master(sq);
  double* e = mem_take_doubles_master(n);
  if (run_state.master) {
    rec_read(overlap_rec, 0, S, nn * 8);
    rec_read(orbital_rec, 0, X, sq * 8);
    rec_read(energy_rec, 0, e, static_cast<i64>(n) * 8);
  }
  if (n > 0) {
    mat_mult(S, X, Y, n, n, n, 1.0, 0.0, 0, 1, 1);  // Y = S X
    if (run_state.master)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const i64 k = static_cast<i64>(j) * n + i;
          X[k] = Y[k] * e[j];
        }
    mat_mult(X, Y, S, n, n, n, 1.0, 0.0, 1, -1, 0);  // F = (S X e) (S X)^T, packed
  }
  if (run_state.master) rec_write(out_rec, 0, S, nn * 8);
  mem_give_master(S);
}

int prop_summary_source() {
  // The dispatchers mark every reference, also that of theory HF itself: a
  // method on it that leaves the reference's moments has a correlation
  // energy Ec. A method that puts the moments of its own density there
  // says so, whatever its Ec (a state degenerate with the reference, as
  // the other component of a pi state, has none).
  int source = -1;
  if (!rec_exists(rec::summary_density)) return source;
  rec_read_as(rec::summary_density, &source, 1);
  if (source == 1) return source;
  return source == 0 && rec_exists(rec::Ec) && read_double(rec::Ec) != 0.0 ? 0 : -1;
}

void prop_print_total_energy(const char* theory) {
  int state[3] = {0, 0, 0};
  if (rec_exists(rec::state)) rec_read_as(rec::state, state, 3);
  char label[96];
  // A theory whose energy averages the states names the average, or the
  // one state that carries all the weight.
  int shown = state[0];
  const method_entry* e = method_find(theory);
  if (e != nullptr && e->averaged_energy && state[2] > 1 && rec_exists(rec::weight)) {
    std::vector<double> w(static_cast<std::size_t>(state[2]), 0.0);
    rec_read_as(rec::weight, w.data(), state[2]);
    int weighted = 0;
    for (int k = 0; k < state[2]; ++k)
      if (w[static_cast<std::size_t>(k)] != 0.0) {
        ++weighted;
        shown = k;
      }
    if (weighted != 1) shown = -1;
  }
  if (shown < 0)
    std::snprintf(label, sizeof label, "%s, weighted average of states 0 to %d", theory,
                  state[2] - 1);
  else if (shown > 0)
    std::snprintf(label, sizeof label, "%s, state %d", theory, shown);
  else
    std::snprintf(label, sizeof label, "%s", theory);
  std::printf("\n Total energy (%s) = %18.10lf hartree\n", label, read_double(rec::Energy));
  std::fflush(stdout);
}

void prop_check_report_options(const char* theory, const char* print) {
  if (!run_state.master) return;
  const auto on = [print](const char* word) { return inp_has_option(print, word) > 0; };
  // In the order of the report.
  const bool functional = needs_feature(theory, "DFT") != 0;
  const bool fitted = keeps_fitted_densities(theory);
  if (on(kCharges.word) && !fitted) kCharges.refuse(theory);
  const bool fit = rec_exists(rec::Basis2.text) != 0;
  if (on("CHARGE_B") && !fit) refuse_without_fit_basis("CHARGE_B", theory);
  if (on(kD2exc.word) && !fitted) kD2exc.refuse(theory);
  if (on(kD2excnn.word) && !functional) kD2excnn.refuse(theory);
  if (on("ISODENSITY")) {
    int n = 0;
    if (rec_exists(rec::esp_n.text)) rec_read_as(rec::esp_n, &n, 1);
    if (n == 0) refuse_isodensity_without_points();
  }
  for (const char* word : {"AFIT", "DFIT", "D2F1"})
    if (on(word) && !fit) refuse_without_fit_basis(word, theory);
  if (on(kFit.word) && !fitted) kFit.refuse(theory);
  for (const FunctionalOption* o : {&kC6d, &kC6p})
    if (on(o->word) && !functional) o->refuse(theory);
  if (on(kVdw.word) && !fitted) kVdw.refuse(theory);
}

void prop_report_scf_properties(const char* theory, const char* print, bool reference) {
  scf_data_rec s{};
  // The stored orbitals' report (theory GUESS) has no energy, energy terms
  // or dipole: none was computed.
  const method_entry* e = method_find(theory);
  const bool computed = !(e && e->route == method_route::guess);
  int counts[2] = {0, 0};  // "No", fit flag
  int origins[5] = {0, 0, 0, 0, 0};  // of "D", the spin densities, the orbitals, their
                                    // energies and the Fock matrices
  if (run_state.master) {
    rec_read_as(rec::scf_data, &s, 1);
    rec_read_as(rec::No, &counts[0], 1);
    rec_read_as(rec::fit, &counts[1], 1);
    if (computed) print_summary(s, theory);
    // The fitted densities "da", "db" are those of the density-functional
    // loops: after the fitted SCF of a wave-function word (RIHF, or HF with
    // fit=v) the analyses take the orbital-basis density.
    if ((method_needs(theory) & method_need::always_fitted) ||
        (e && !e->fitted_scf_word.empty()))
      counts[1] = -1;
    const ReportDensities d = report_densities(s.nbasis, s.restrict_ != 0 && s.na == s.nb);
    origins[0] = static_cast<int>(d.total);
    origins[1] = static_cast<int>(d.spins);
    const ReportOrbitals o = report_orbitals(s.restrict_ != 0);
    origins[2] = static_cast<int>(o.vectors);
    origins[3] = static_cast<int>(o.energies);
    origins[4] = static_cast<int>(o.fock);
  }
  message(&s, sizeof s, MSG_CHAR, 0, 'b');
  message(counts, 2, MSG_INT, 0, 'b');
  message(origins, 5, MSG_INT, 0, 'b');

  Report r{};
  r.theory = theory;
  r.print = print;
  r.scf = &s;
  r.m = s.nbasis;
  r.Na = s.na;
  r.Nb = s.nb;
  r.Ncore = s.ncore;
  r.nat = s.natom;
  r.four = s.four;
  r.restricted = s.restrict_ != 0;
  r.closed = r.restricted && s.na == s.nb;
  r.No = counts[0];
  r.fit = counts[1];
  r.density = {static_cast<DensityOrigin>(origins[0]), static_cast<DensityOrigin>(origins[1])};
  r.orbitals = {static_cast<OrbitalOrigin>(origins[2]), static_cast<OrbitalOrigin>(origins[3]),
                static_cast<OrbitalOrigin>(origins[4])};
  run_options(r);
  if (!run_state.master) return;
  if (!computed) {
    std::fflush(stdout);
  } else if (reference) {
    std::printf("\n Reference energy (%s) = %18.10lf hartree\n", theory, read_double(rec::Energy));
    std::fflush(stdout);
  } else {
    prop_print_total_energy(theory);
  }
}

} // namespace talvero
