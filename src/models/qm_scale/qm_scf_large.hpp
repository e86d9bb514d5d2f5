// Large-system SCF of the QM model (theory QM_N2): energy and nuclear
// gradient without diagonalisation, on any number of processes. Every
// matrix is a sparse symmetric block matrix over the atom pairs closer than
// the density cut-off Rc (control distance[0]); each process stores the
// blocks it owns. The density parameter D is optimised so that the purified
// density rho = 3P^2 - 2P^3 of the switched P = s(D) minimises
//   E = E0 + 2 tr(rho H) + p0 Q + Eo,
// Q = 2 |P - P^2|^2 the idempotency penalty and Eo the penalty on blocks in
// the switching zone (width distance[1]) below Rc. The start is the
// canonical purification of H, or the per-process start record of the
// previous geometry. Model 0 is the one-electron model; models 1 to 3 add
// the two-electron terms of rho: E += EJ + EK with EJ the Coulomb energy of
// the atom-diagonal blocks of the deviation density 2 rho - q0 (pair
// tensors and charge blocks of the explicit pairs) and EK the exchange of
// the alpha deviation through the pair tensors and charge blocks of the
// pairs in the density pattern. With direct 0 every pair is explicit; with
// direct 1 the pairs beyond both the density cut-off and the sum of the
// atoms' radii take the far form instead: the multipole interaction of the
// atoms' deviation moments and the -1/r^6 interaction of their shell
// charges (the charge blocks' exact form there). Models 2 and 3 fold a
// second function set in; model 1 with a second set, three-body reference
// terms, open shells and the models that are no minimisation of this
// functional are refused with a message.
#pragma once

#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Collective. energy, gradient (3N) and dipole (3, zero) are set on the
// master. record_name: the per-process start record (null: none is read or
// written); have_start: read it when it exists. An open-shell request stops
// with a message before any work. Returns whether the last evaluation met
// the convergence threshold (the same on every process); the last
// evaluation's energy and gradient are set either way.
bool qm_scf_large(double* energy, double* gradient, double* dipole, const double* coordinates,
                  const int* atomic_numbers, const qmdata_rec* params, const qmctrl_rec& control,
                  const char* record_name, int n_atoms, int charge, int multiplicity, int open_shell,
                  int have_start);

} // namespace talvero
