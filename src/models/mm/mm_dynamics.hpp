// Quench dynamics of task DYNAMIC1P: one energy-controlled trajectory per
// process (unit masses, velocity Verlet) inside an optional confining
// sphere, with a total-energy ramp by velocity rescaling, and every
// `interval` steps a copy of the geometry relaxed to a local minimum by
// trust-radius Newton steps. The energies come from the MM0 force field or
// the QM model, evaluated on the calling process alone.
#pragma once

#include "models/mm0/mm0_params.hpp"
#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// The model surface of a trajectory and the molecule data it needs.
struct mm_quench_model {
  const int* z = nullptr;             // N atomic numbers
  const char* type_names = nullptr;   // N x 32 "type=" names, or null
  const int* klist = nullptr;         // N x K bond lists, -1 ends a list
  const int* kmult = nullptr;         // N x K bond multiplicities
  const mm0data_rec* mm0 = nullptr;   // MM0 parameters (theory 0)
  const qmdata_rec* qm = nullptr;     // QM parameters (theory 1)
  const qmctrl_rec* qmctrl = nullptr; // QM run options (theory 1)
  int charge = 0;
  int multiplicity = 1;
  int K = 0;
  int theory = 0; // 1 the QM model, otherwise the MM0 force field
};

// E, G (3N) and, when H is given, the packed Hessian (3N(3N+1)/2) at X.
void mm_quench_energy(double* E, double* G, double* H, const double* X,
                      const mm_quench_model& model, int n);

// Relaxes X (3N, in place) by at most maxit trust-region Newton steps in the
// space orthogonal to the rigid-body modes; E receives the last energy
// evaluated. Returns 1 when the largest step component fell to threshold.
int mm_minimize(double trust, double threshold, double* X, double* E,
                const mm_quench_model& model, int n, int maxit, int print);

struct mm_dynamics_args {
  double* minima = nullptr;         // capacity x 3N: the relaxed geometries kept
  double* minima_energy = nullptr;  // capacity energies
  double* X = nullptr;              // 3N positions, bohr (updated)
  double* V = nullptr;              // 3N velocities (updated)
  double* Emin = nullptr;           // lowest energy met; 0 on entry: none yet
  int* count = nullptr;             // out: minima kept
  double R = 0.0;                   // confining sphere radius; <= 0: no sphere
  double E0 = 0.0, E1 = 0.0;        // total-energy ramp above Emin, start and end
  double dt = 0.1;
  double threshold = 1e-8;          // quench convergence on the step
  const mm_quench_model* model = nullptr;
  int n = 0;                        // atoms
  int nsteps = 0;
  int interval = 1;                 // quench every interval steps (from step 0)
  int maxit = 32;                   // Newton steps of one quench
  int print = 0;
  int* lost = nullptr;              // out (optional): the first step whose energy,
                                    // gradient or positions are not finite, or -1
};

// Runs the trajectory; the minima slots hold ceil(nsteps / interval)
// geometries. A step whose energy, gradient or new positions are not finite
// numbers (a time step or programme energy too large for the surface) ends
// the trajectory there with the minima kept so far; the step goes to *lost.
void mm_dynamics(const mm_dynamics_args& a);

} // namespace talvero
