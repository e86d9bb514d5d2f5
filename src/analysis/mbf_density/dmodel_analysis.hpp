// Density-model analysis of the minimal-basis Fock analysis: the exact
// occupied projector of one spin's Fock matrix against densities that
// block-wise denominator models build from the same matrix. One call sets up
// the reference (eigen-solve, orbital energies, block charges, bond indices,
// atom-pair switch, half-width of the spectrum), prints its report, and runs
// the model of the sub-code, most of them ending with a comparison of the
// model density with the reference.
//
// Block offsets: offs[0] = 0, block b holds the functions offs[b] ..
// offs[b+1] - 1, n = offs[G]. Packed matrices hold the lower triangle,
// element (i, j), i >= j, at i(i+1)/2 + j; atom-pair arrays one value per
// pair (a, b), b <= a, at a(a+1)/2 + b.
#pragma once

namespace talvero {

// Collective: every process calls it with the same offs, w, rr, No, G and t;
// F (packed n x n) and X (3 per atom, bohr) are read on the master only. w:
// the three first solver weights, rr: switch radius and width. Needs G >= 1,
// block offsets that start at 0 and do not decrease, and 0 < No < n; other
// input stops the run with a message. A sub-code that selects no model runs
// the set-up and the report only.
void oos_density_model_analysis(const double* F, const double* X, const int* offs,
                                const double* w, const double* rr, int No, int G, int t);

// The work arrays of one analysis, on the master (null elsewhere), in the
// order of the one memory-stack block they share.
struct DmodelWork {
  const double* F = nullptr; // the Fock matrix
  const double* X = nullptr; // coordinates
  const int* offs = nullptr;
  int n = 0, G = 0, No = 0, t = 0;
  long long P = 0, npair = 0, Nc = 0;
  double N = 0.0;                       // No as a double
  double w0 = 0.0, w1 = 0.0, w2 = 0.0;  // weights
  double r0 = 0.0, r1 = 0.0;            // switch radius and width
  double E0 = 0.0;                      // reference energy (sum of occupied e)
  double a = 0.0;                       // spectral half-width
  double *D = nullptr, *D0 = nullptr, *A = nullptr, *A2 = nullptr, *Zf = nullptr, *Yf = nullptr;
  double *R = nullptr, *e = nullptr, *av = nullptr, *U = nullptr, *Dq = nullptr;
  double *q = nullptr, *q0 = nullptr, *qv = nullptr, *s = nullptr, *z = nullptr, *y = nullptr;
  double* bond = nullptr;
};

// The spectral half-width sqrt((n Tr F^2 - (Tr F)^2) / (4 No (n - No))) of
// the packed F; a radicand that rounding leaves below 0 counts as 0, and
// counts outside 0 < No < n (no finite width) give 0.
double oos_density_model_half_width(const double* F, int n, int No);

// Master: E = Tr(F D), "  E =" and " dE =" against E0, then the block
// charge and density comparisons of D with the reference D0.
void oos_density_model_compare(const DmodelWork& w);

// Runs the model of sub-code w.t after the report (collective). Returns
// false when the sub-code selects no model.
bool oos_density_model_run(DmodelWork& w);

} // namespace talvero
