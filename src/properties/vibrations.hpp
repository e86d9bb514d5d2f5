// Harmonic vibrational analysis of a Cartesian Hessian, ideal-gas
// thermochemistry and the normal-mode Molden section.
#pragma once

#include <string>
#include <vector>

namespace talvero {

// Electron masses per atomic mass unit in the analysis. (The ratio of the
// proton mass to the mass of hydrogen, 1836.11 / 1.007825 = 1821.854, is
// not the mass unit: it put every frequency 0.03% high.)
double prop_amu_to_electron_masses();

// Six packed components (xx, xy, yy, xz, yz, zz) of the inertia tensor about
// the centre of mass; n <= 0 gives zeros.
void prop_inertia_tensor(double* out, const double* coordinates, const double* masses, int n);

// Raman activity 45 a^2 + 7 g^2 and depolarisation ratio of one mode's packed
// polarisability derivative.
void prop_raman_invariants(double& activity, double& ratio, const double* alpha);

// Raman optical activities at 90 and 180 degrees from the packed
// polarisability derivative, the electric-magnetic tensor G (a + 3b) and the
// electric-quadrupole tensor A (a + 3q); c the speed of light, omega the
// photon energy (atomic units). Prints the three invariants.
void prop_roa_invariants(double& roa90, double& roa180, const double* alpha, const double* G,
                         const double* A, double c, double omega);

// Normal modes of a Cartesian Hessian with rigid-body motion projected out.
struct VibModes {
  int n3 = 0;           // Cartesian coordinates
  int nrigid = 0;       // rigid-body vectors
  int nvib = 0;         // vibrational modes, listed first
  bool linear = false;  // at most five rigid-body vectors
  std::vector<double> lambda;  // n3 eigenvalues of the mass-weighted Hessian (hartree^2)
  std::vector<double> vectors; // n3 x n3: normalised mass-weighted eigenvector j at j * n3
  std::vector<double> weight;  // n3: 1 / sqrt(mass) of the atom of each coordinate
};

// Input of the mode analysis: masses in electron masses, the packed lower
// triangle of the Hessian and the gradient (hartree, bohr); project != 0
// also removes the mass-weighted gradient direction.
struct VibProblem {
  const double* coordinates;
  const double* masses;
  const double* hessian;
  const double* gradient;
  int natom;
  int project;
};

VibModes prop_normal_modes(const VibProblem& p);

// Signed square root of an eigenvalue: the frequency in hartree, negative
// for an imaginary mode.
double prop_mode_frequency(double lambda);

// One temperature of the ideal-gas, rigid-rotor, harmonic-oscillator model:
// rows translational, rotational, vibrational, total; S in kcal/(mol K),
// energies in kcal/mol.
struct ThermoRows {
  double lnq[4];
  double S[4];
  double U[4];
  double H[4];
  double G[4];
};

// Molecule of total mass M and principal moments I (ascending), in
// electron masses and bohr; omega the vibrational frequencies (hartree).
struct ThermoInput {
  double M;
  double I[3];
  double sigma;
  bool linear;
  const double* omega;
  int nmodes;
  double zpve;
};

ThermoRows prop_thermochemistry_rows(double T, const ThermoInput& in);

// Rotational symmetry number of n atoms (coordinates in bohr) from their
// point group, found with tolerance t (bohr); atoms are equivalent when
// their atomic numbers and masses are equal.
struct RotationalSymmetry {
  int sigma = 1;
  std::string group;  // "C2v", "Td" ...; "?" when none was found, "" for one atom
};
RotationalSymmetry prop_rotational_symmetry(const int* z, const double* masses,
                                            const double* coordinates, int n, double t);

// True when the model holds at every temperature of the list (up to the
// first negative one): the rows are finite numbers, the temperature is at
// most 10000 K, and the translational and rotational entropies are not
// negative. Otherwise false with the line that names the first other one,
// why, and the range this molecule takes.
bool prop_thermo_temperatures_hold(const double* temperatures, const ThermoInput& in);

// One table per temperature, stopping at the first negative one (at most 128).
void prop_thermochemistry_table(const double* temperatures, const ThermoInput& in);

// "freq>" Molden section of the modes: displacements hold nmodes vectors of
// 3 natom components, frequencies in hartree.
void prop_write_freq_molden(const int* Z, const double* coordinates, const double* displacements,
                            const double* frequencies, int natom, int nmodes);

} // namespace talvero
