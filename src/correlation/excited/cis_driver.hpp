// CI singles (the Tamm-Dancoff excited states) of a Hartree-Fock reference
// over the stored AO two-electron integrals: closed-shell singlets and the
// states of an unrestricted reference, and the spin-flip states reached by
// moving one alpha electron into a beta virtual orbital.
//
// Singles vectors: per spin block element (i, a) at i nv + a (an nv x no
// column-major matrix), the alpha block first; orbitals from "Ca"/"Cb",
// energies from "ea"/"eb", dipole integrals from "Sxyz".
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct mcscf_cis_args {
  record_name<mixed_layout> integrals{}; // stored AO two-electron integral record
  double eps = 1e-6;               // largest residual element accepted
  double* energies = nullptr;      // master: M + 1 doubles, [0] the reference energy on entry
  const double* weights = nullptr; // master: M state weights of the density "D"
  int Na = 0, Nb = 0, N = 0;
  int restricted = 1;
  int states = 1; // requested; M = min(states, number of single excitations)
  int factor = 1; // subspace limit min(Nvo, factor M)
  int core = 0;   // frozen-core orbitals of the settings, which CIS does not freeze
};

// Number of states the driver computes for these settings.
int mcscf_cis_state_count(const mcscf_cis_args& a);

// Collective (the settings are the same on every process). A reference
// without a single excitation (no occupied-virtual pair in the spins it
// has: no virtual orbital, or only spins without electrons; for the spin
// flip, no beta virtual orbital) has no CI singles state: the run stops
// with one line naming the word and the orbital counts.
void mcscf_cis_stop_without_excitations(const char* word, const mcscf_cis_args& a,
                                        bool spin_flip);

// Collective. Every orbital takes part (a frozen core of the settings is
// named in the report, not applied). The caller provides "DaT", "DbT" (M N^2 doubles each) and
// "DaN", "DbN", "WaCIS", "WbCIS" (M N(N+1)/2 each; the beta records are
// used for unrestricted references only) and "D". Writes E[k] = E[0] +
// omega(k), k = 1 .. M; block k of "DaT"/"DbT" keeps the AO transition
// density of state k, of "DaN"/"DbN" its relaxed difference density
// (closed shell: half of the total) and of "WaCIS"/"WbCIS" its relaxed
// energy-weighted difference density (the orbital response solved for all
// states together); "D" receives the state-weighted total density. Prints
// the iterations, the state table (total and excitation energies,
// wavelength, transition-moment and dipole-change norms) and the dominant
// configurations. A restricted open-shell reference stops the run.
void mcscf_cis_driver(const mcscf_cis_args& a);

// Collective. Spin-flip CI singles: prints the iterations of the excitation
// energies (relative to the reference) of the lowest states; energies
// (master, M doubles, may be null) receives the last ones. Every record it
// makes is freed again.
void mcscf_spin_flip_cis_driver(const mcscf_cis_args& a, double* energies);

} // namespace talvero
