// Restricted open-shell MP2 energy with the intermediates of its analytic
// gradient: the unrelaxed MO density, the Lagrangian intermediate Y, the
// open-shell spin difference of the density and the non-separable
// two-particle density, written over the first-index-transformed integrals.
// Orbital spaces and excitation classes as in rohf_mp2_energy.hpp; the
// open-shell shifts delta_t = h_tt come from h = C_o^T FC with
// FC = 1/2 (Fa - Fb) C_o.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective. slab_record: the slabs of the na_act active alpha occupied
// orbitals (the first nb_act closed); each slab is replaced by its
// two-particle density block. Coefficients, orbital energies and the
// packed AO Fock matrices read on the master. Master outputs: out[0] the
// second-order energy, out[1..7] the classes; d_out (packed MO density,
// closed-closed, open-open and virtual-virtual blocks), ya_out (N x N,
// (mu, p) at mu + N p) and lzab_out (N doubles, set at the open orbitals),
// all three records existing.
void mcscf_rohf_mp2_response(record_name<double> slab_record, record_name<double> fa, record_name<double> fb,
                             record_name<double> ca, record_name<double> ea, record_name<double> d_out,
                             record_name<double> ya_out, record_name<double> lzab_out, double* out, int nc,
                             int na_act, int nb_act, int N);

// Local. Adds the contributions of slab i (0-based among the active alpha
// occupied orbitals) into E (7), D (dense N x N; the lower triangle counts),
// Ya (N x N) and lzab (N); writes V(:, i) (nv x no singles amplitudes) for
// a closed slab and reads the complete V on an open one; overwrites slab.
void mcscf_rohf_mp2_slab_response(double* E, double* D, double* Ya, double* lzab, double* V,
                                  double* slab, const double* Cmo, const double* e,
                                  const double* FC, int i, int nc, int no, int ns, int N);

} // namespace talvero
