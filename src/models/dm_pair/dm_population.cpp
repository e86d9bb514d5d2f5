// Population term of the atom variables and atom blocks along a line.
#include "models/dm_pair/dm_population.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_pair_aux.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {
namespace {

// Positions of the diagonal entries in a 4 x 4 block packed by rows of its lower triangle: entry
// (p, p) lies at p(p+3)/2, so p = 2 gives 5.
constexpr int kDmPopulationDiag[4] = {0, 2, 5, 9};
// Bit of e that asks for the block trace to be shifted to z; 11 = 8 + 2 + 1 contains it, 3 does
// not.
constexpr int kFixedTrace = 8;

double dm_population_trace(const double* X) { return X[0] + X[2] + X[5] + X[9]; }

} // namespace

// Adds to F and, when g is not null, to g without clearing them. V holds one number for an
// unflagged atom and ten for a flagged one, so the offset o has to advance with the flags.
void dm_block_pop_energy(double* F, double* g, const double* V, const double* z, const int* flags,
                         int n, double a1, double a2, int e) {
  if (e == 0 || n < 1) return;
  for (int a = 0, o = 0; a < n; o += flags[a] ? 10 : 1, ++a) {
    if (!flags[a]) {
      const double d = V[o] - z[a];
      *F += a2 * d * d;
      if (g) g[o] += 2.0 * a2 * d;
      continue;
    }
    // s share of the (trace-shifted) block: Tr M / 4 - M_ss.
    double M[10];
    for (int m = 0; m < 10; ++m) M[m] = V[o + m];
    // Spreads the missing trace evenly over the diagonal: z = 4 with trace 3.6 adds 0.1 to each
    // entry. The a1 term keeps its value, since 0.25 * 4s - s = 0.
    if (e & kFixedTrace) {
      const double s = 0.25 * (z[a] - dm_population_trace(M));
      for (int k : kDmPopulationDiag) M[k] += s;
    }
    *F += a1 * (0.25 * dm_population_trace(M) - M[0]);
    // The penalty takes the trace of the unshifted V; the trace of M would equal z after the shift
    // and make d vanish.
    const double d = dm_population_trace(V + o) - z[a];
    *F += a2 * d * d;
    if (g) {
      // W = a1 (I/4 - e_s e_s^T) is traceless, so the projection keeps it;
      // diagonal entries are the packed parameters themselves.
      g[o] += a1 * (0.25 - 1.0);
      for (int k = 1; k < 4; ++k) g[o + kDmPopulationDiag[k]] += 0.25 * a1;
      for (int k : kDmPopulationDiag) g[o + k] += 2.0 * a2 * d;
    }
  }
}

// The a1 term is linear in V and drops out, and the a2 term is quadratic, so the product depends
// on neither V nor z. The result is added to h.
void dm_block_pop_hessvec(double* h, const double* /*V*/, const double* dV, const double* /*z*/,
                          const int* flags, int n, double /*a1*/, double a2, int e) {
  if (e == 0 || n < 1) return;
  for (int a = 0, o = 0; a < n; o += flags[a] ? 10 : 1, ++a) {
    if (!flags[a]) {
      h[o] += 2.0 * a2 * dV[o];
      continue;
    }
    const double s = 2.0 * a2 * dm_population_trace(dV + o);
    for (int k : kDmPopulationDiag) h[o + k] += s;
  }
}

// Adds to X, for each atom, the value, first and second derivative at step 0 along the direction
// d: three numbers for an unflagged atom, three packed blocks of ten for a flagged one.
void dm_blocks_line(double* X, const dm_blocks_line_args& a) {
  const int n = a.n;
  if (n < 1) return;
  const int b = dm_count_nonzero(a.flags, n);
  MemDoubles cs(2 * b);
  dm_angle_cos_sin(cs.data(), a.c, b);
  // Offsets of the atoms' triples and ranks among the flagged atoms,
  // advanced along the pair walk.
  int k = 0, off_i = a.flags[0] ? 30 : 3, rank_i = a.flags[0] ? 1 : 0;
  for (int i = 1; i < n; ++i) {
    int off_j = 0, rank_j = 0;
    for (int j = 0; j < i; ++j) {
      const bool fi = a.flags[i] != 0, fj = a.flags[j] != 0;
      const double t = a.c_t[k], dt = a.d[k];
      const double* Ri = a.R + 3 * i;
      const double* Rj = a.R + 3 * j;
      if (!fi && !fj) {
        // Derivatives of (t + s dt)^2 at s = 0: t = 0.5, dt = 0.1 give 0.25, 0.1 and 0.02. The
        // last is the second derivative, not the coefficient of s^2.
        const double E[3] = {t * t, 2.0 * t * dt, 2.0 * dt * dt};
        for (int m = 0; m < 3; ++m) X[off_i + m] += E[m], X[off_j + m] += E[m];
        k += 1;
      } else if (fi != fj) {
        double Ea[3], Eb[30];
        // The mixed kernel takes the unflagged atom first, so offsets and positions are swapped
        // according to which of i and j is flagged.
        const int plain_off = fi ? off_j : off_i, flag_off = fi ? off_i : off_j;
        const int rank = fi ? rank_i : rank_j;
        dm_pair1_blocks_line(Ea, Eb, t, dt, cs.data() + 2 * rank, fi ? Rj : Ri, fi ? Ri : Rj);
        for (int m = 0; m < 3; ++m) X[plain_off + m] += Ea[m];
        for (int m = 0; m < 30; ++m) X[flag_off + m] += Eb[m];
        k += 1;
      } else {
        double Ea[30], Eb[30];
        dm_pair2_blocks_line(Ea, Eb, a.c_t + k, a.d + k, cs.data() + 2 * rank_j,
                             cs.data() + 2 * rank_i, Rj, Ri);
        for (int m = 0; m < 30; ++m) X[off_j + m] += Ea[m], X[off_i + m] += Eb[m];
        // Two flagged atoms own four consecutive pair coordinates, other pairs one; k must follow
        // this same walk in c_t and d.
        k += 4;
      }
      off_j += fj ? 30 : 3;
      rank_j += fj ? 1 : 0;
    }
    off_i += a.flags[i] ? 30 : 3;
    rank_i += a.flags[i] ? 1 : 0;
  }
  if (a.e == 0) return;
  // (V - I)^2 into X0.
  for (int i = 0, o = 0, x = 0; i < n; ++i) {
    if (!a.flags[i]) {
      const double v = a.V[o];
      // Expanded (v - 1)^2: v = 1.5 gives -0.5 * 1.5 + 1 = 0.25. Only the value slot changes, as V
      // is held fixed along the line.
      X[x] += (v - 2.0) * v + 1.0;
      o += 1, x += 3;
      continue;
    }
    double D[16];
    for (int p = 0, m = 0; p < 4; ++p)
      for (int q = 0; q <= p; ++q, ++m) D[4 * p + q] = D[4 * q + p] = a.V[o + m] - (p == q);
    for (int p = 0, m = 0; p < 4; ++p)
      for (int q = 0; q <= p; ++q, ++m) {
        double s = 0;
        for (int r = 0; r < 4; ++r) s += D[4 * p + r] * D[4 * r + q];
        X[x + m] += s;
      }
    o += 10, x += 30;
  }
}

} // namespace talvero
