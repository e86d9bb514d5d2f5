// The evaluation routine: energy, gradient or Hessian of the current
// molecule by the method named by the theory word.
#pragma once

#include "methods/derivative_order.hpp"

namespace talvero {

// mode: 0 energy, 1 gradient, 2 Hessian; negative: special evaluations
// (the codes of derivative_order).
void job_evaluate(int mode);
void job_evaluate(derivative_order order);
// The state of the zero-field point of a job that steps through outside
// fields (master): its energy and dipole, those of the theory where it
// gives its own dipole, else those of its SCF reference.
struct job_field_reference {
  bool set = false;
  double energy = 0.0;
  double dipole[3] = {0.0, 0.0, 0.0};
};

// One evaluation at a point of a job that steps through outside fields
// (the DIPOLE tasks, D1FIT), "field" written by the master before.
// Collective. A closed shell starts from the orbitals of the point before.
// An open shell (Na != Nb) of a theory that starts from the SCF guess
// starts at every point, the first included, from the model-density guess
// built in the point's field, as a single run in that field starts, with
// its degenerate levels along the basis functions: the orbitals of another
// field carry the orientation of a half-filled shell that the field splits
// only to second order (the pi pair of OH or NO across its axis), from
// which the SCF stalls on the flat rotation between the orientations, or
// converges to the higher one, a saddle point in the new field; and the
// points whose field keeps the level's degeneracy start in one orientation,
// which a grid that is not symmetric about the axis gives the same error.
// An open shell's zero-field point sets ref; at every
// other point its state must be the zero-field state in the field: by
// Hellmann-Feynman its energy change less the zero-field dipole's share,
// E - E0 - mu0.F, equals (mu - mu0).F / 2 to second order (to 1e-3 of
// either at the step 0.001 au). A state that departs from that by more
// than a quarter of the larger of the two and 2e-6 hartree (what the grid
// of a functional gives the orientations of a half-filled shell) is
// another SCF solution: the UHF of the CH radical in a field across its
// axis falls 3.2e-3 hartree to a broken-symmetry solution that lies below
// its zero-field 2Pi one, its UKS has a zero-field solution with a dipole
// across the axis. Every process stops then, no derivatives of two states
// being reported.
void job_evaluate_at_field(derivative_order order, job_field_reference& ref);
// Master: whether the last evaluation wrote a dipole of its own theory to
// "Dipole" (not one left by an earlier evaluation or the input, nor the
// reference's dipole under a correlated method's energy).
bool job_evaluation_gave_dipole();
// 1 when an evaluation with this theory word and print option list prints
// the "$Energy" section (and its restraint terms print), else 0.
int job_prints_energy_section(const char* theory, const char* print);
// 1 when an evaluation of the job's theory and settings goes to one of the
// two correlated-method dispatchers, which place the point charges "esp_q"
// and give the potential at the points "esp_v", else 0. Collective.
int job_evaluation_places_point_charges();

} // namespace talvero
