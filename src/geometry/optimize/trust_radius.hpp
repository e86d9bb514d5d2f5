// Trust radius of the geometry optimisers, updated from the trust test of
// the step just taken.
#pragma once

namespace talvero {

// What the update judges: the step just taken and the point it reached.
struct opt_trust_judgement {
  double t = 0.0;            // trust test (y.u)/(u.u) - 1 of that step
  double rise = 0.0;         // minimisation: its energy change (> 0: a rise)
  double gradient = 0.0;     // gradient measure at the point it reached
  bool saddle = false;       // saddle search
  bool saddle_halves = true; // a saddle search may halve the radius
  bool swinging = false;     // the search swings between two points
};

// True when the search swings between two points: each of the last three
// steps brought the geometry back to within half its own length of where
// the step before it started. Reads the geometries of steps step - 4 ..
// step from "Opt.X" (rows of n = 3N doubles; lengths are largest atomic
// norms); false before step 4. Master only.
bool opt_search_swings(int step, int n);

// The new radius from the current one, trust[2], clamped to
// [trust[1], trust[0]] (largest, smallest, current). A minimisation halves
// it after a rise or when |t| > 1.5 and grows it by sqrt(2) when the step
// fell with |t| < 1 or when |t| < 0.25; a saddle search halves it when
// |t| > 0.5 and grows it when |t| < 0.25.
//
// A search that swings between two points near convergence (across a flat
// barrier top, along a mode the model cannot resolve) is kept from meeting
// its displacement test when the smallest radius exceeds the tolerance
// tol[1]. With the gradient within ten times its tolerance tol[0] and the
// radius at most twice the smallest one, such a swing halves the radius,
// and when that falls below the smallest radius the smallest radius is
// lowered to min(trust[1], tol[1]) / 8 for the rest of the search (written
// to "Opt.trust"[1], said in one line), so that the swing closes on the
// stationary point between the two points. Master only.
double opt_update_trust_radius(double trust[3], const double tol[2],
                               const opt_trust_judgement& j);

} // namespace talvero
