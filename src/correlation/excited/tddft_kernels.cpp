// Kernels of the TDDFT excitation step.
#include "correlation/excited/tddft_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Orbitals and energies of the spins on the master.
struct Spins {
  // Holds for each spin q the orbital matrix, the energies and the place of its block in a singles
  // vector. Restricted runs fill only index 0, so loops must run to nspin and not to 2.
  int nspin = 1;
  int no[2] = {0, 0}, nv[2] = {0, 0};
  // Start of each spin's block, with L the length of all blocks. With Na = 2, nva = 3, Nb = 1, nvb
  // = 4 the beta block starts at 6 and L is 10.
  i64 off[2] = {0, 0};
  i64 L = 0;
  std::vector<double> C[2], e[2];
  Spins(const corr_tddft_space& s, bool load) {
    nspin = s.restricted ? 1 : 2;
    no[0] = s.Na;
    no[1] = s.Nb;
    const i64 n2 = i64{s.N} * s.N;
    for (int q = 0; q < nspin; ++q) {
      nv[q] = s.N - no[q];
      off[q] = L;
      L += i64{no[q]} * nv[q];
      C[q].resize(n2);
      e[q].resize(s.N);
      // Other processes keep zero-filled arrays of full size, so the pointers handed to the
      // collective products are valid everywhere.
      if (load && run_state.master) {
        rec_read(q == 0 ? s.Ca : s.Cb, 0, C[q].data(), 8 * n2);
        rec_read(q == 0 ? s.ea : s.eb, 0, e[q].data(), 8 * i64{s.N});
      }
    }
  }
  const double* Co(int q) const { return C[q].data(); }
  // Orbitals are stored one after another with N = no + nv coefficients each, so the virtual ones
  // start no * N doubles in.
  const double* Cv(int q) const { return C[q].data() + i64{no[q]} * (no[q] + nv[q]); }
  const double* eo(int q) const { return e[q].data(); }
  const double* ev(int q) const { return e[q].data() + no[q]; }
};

} // namespace

// Works in place and needs every gap to be positive, because a zero or negative d gives an
// infinity or not a number. For d = 0.25 the factor is 0.5 with sign >= 0 and 2 with sign < 0.
void corr_scale_by_sqrt_orbital_gap(double* x, const double* eo, const double* ev, int sign,
                                    int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const double d = ev[a] - eo[i];
      x[i64{i} * nv + a] *= sign >= 0 ? std::sqrt(d) : std::sqrt(1.0 / d);
    }
}

void corr_hermitian_sigma_combine(double* y, const double* x, const double* eo, const double* ev,
                                  int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const i64 k = i64{i} * nv + a;
      const double d = ev[a] - eo[i];
      // On entry y holds the projected response, which is overwritten here. With d = 0.25, x = 2
      // and y = 3 the result is 0.0625 * 2 + 0.5 * 3 = 1.625.
      y[k] = d * d * x[k] + std::sqrt(d) * y[k];
    }
}

void corr_tddft_trial_densities(const corr_tddft_space& s, const char* Da, const char* Db,
                                const char* trial, int first, int count) {
  const Spins sp(s, true);
  const int N = s.N;
  const i64 U = i64{N} * (N + 1) / 2;
  // W serves both spins in turn, so it is sized for the larger occupied count.
  std::vector<double> x(sp.L), W(i64{N} * std::max(s.Na, s.Nb)), P(U);
  for (int t = 0; t < count; ++t) {
    // Trial vectors are addressed by their position in the whole subspace, densities by their slot
    // in the batch.
    if (run_state.master) rec_read(trial, 8 * (first + t) * sp.L, x.data(), 8 * sp.L);
    for (int q = 0; q < sp.nspin; ++q) {
      double* xb = x.data() + sp.off[q];
      // Only the buffer is scaled. The record keeps the unscaled vector, which
      // corr_tddft_sigma_vectors reads again.
      if (run_state.master)
        corr_scale_by_sqrt_orbital_gap(xb, sp.eo(q), sp.ev(q), 1, sp.no[q], sp.nv[q]);
      // W = C_v X is formed once and used by both products below.
      mat_mult(sp.Cv(q), xb, W.data(), N, sp.nv[q], sp.no[q], 1.0, 0.0, 1, 1, 1);
      mat_mult(W.data(), sp.Co(q), P.data(), N, sp.no[q], N, 1.0, 0.0, 1, -1, 0);
      // Adds the transpose of the product above, hence the factor 1.0 on the old P. Only the sum
      // of the two is symmetric, as the packed form requires.
      mat_mult(sp.Co(q), W.data(), P.data(), N, sp.no[q], N, 1.0, 1.0, 1, -1, 0);
      if (run_state.master) rec_write(q == 0 ? Da : Db, 8 * t * U, P.data(), 8 * U);
    }
  }
}

// Runs after the response matrices of the same batch are built: slot t of Fa and Fb must come from
// the density of trial vector first + t.
void corr_tddft_sigma_vectors(const corr_tddft_space& s, const char* Fa, const char* Fb,
                              const char* sigma, const char* trial, int first, int count) {
  const Spins sp(s, true);
  const int N = s.N;
  const i64 U = i64{N} * (N + 1) / 2;
  std::vector<double> x(sp.L), y(sp.L), W(i64{N} * std::max(s.Na, s.Nb)), F(U);
  for (int t = 0; t < count; ++t) {
    if (run_state.master) rec_read(trial, 8 * (first + t) * sp.L, x.data(), 8 * sp.L);
    for (int q = 0; q < sp.nspin; ++q) {
      if (run_state.master) rec_read(q == 0 ? Fa : Fb, 8 * t * U, F.data(), 8 * U);
      mat_mult(F.data(), sp.Co(q), W.data(), N, N, sp.no[q], 1.0, 0.0, 0, 1, 1);
      // The virtual index runs fastest in the result, which matches element i * nv + a of a
      // singles block.
      mat_mult(sp.Cv(q), W.data(), y.data() + sp.off[q], sp.nv[q], N, sp.no[q], 1.0, 0.0, -1, 1,
               1);
      if (run_state.master)
        corr_hermitian_sigma_combine(y.data() + sp.off[q], x.data() + sp.off[q], sp.eo(q),
                                     sp.ev(q), sp.no[q], sp.nv[q]);
    }
    // Written once per vector after both spin blocks are complete, at the same position as its
    // trial vector.
    if (run_state.master) rec_write(sigma, 8 * (first + t) * sp.L, y.data(), 8 * sp.L);
  }
}

// Projects the three dipole matrices onto the occupied-virtual pairs once, then takes one dot
// product per state and direction. The energies must be the excitation energies themselves, not
// their squares.
void corr_tddft_transition_moments(const corr_tddft_space& s, const char* dipole_rec,
                                   const char* ritz, double* moments, const double* energies,
                                   int nstates) {
  const Spins sp(s, true);
  const int N = s.N;
  const i64 U = i64{N} * (N + 1) / 2;
  std::vector<double> M(3 * U), W(i64{N} * std::max(s.Na, s.Nb)), mu(3 * sp.L), x(sp.L);
  if (run_state.master) rec_read(dipole_rec, 0, M.data(), 8 * 3 * U);
  for (int q = 0; q < sp.nspin; ++q)
    for (int c = 0; c < 3; ++c) {
      mat_mult(M.data() + c * U, sp.Co(q), W.data(), N, N, sp.no[q], 1.0, 0.0, 0, 1, 1);
      // Each direction fills a full singles vector of length L in mu, so a single dot product
      // covers both spins.
      mat_mult(sp.Cv(q), W.data(), mu.data() + c * sp.L + sp.off[q], sp.nv[q], N, sp.no[q], 1.0,
               0.0, -1, 1, 1);
    }
  // The products above are collective, so the other processes may leave only here. Their moments
  // array stays untouched.
  if (!run_state.master) return;
  for (int st = 0; st < nstates; ++st) {
    rec_read(ritz, 8 * st * sp.L, x.data(), 8 * sp.L);
    for (int q = 0; q < sp.nspin; ++q)
      corr_scale_by_sqrt_orbital_gap(x.data() + sp.off[q], sp.eo(q), sp.ev(q), 1, sp.no[q],
                                     sp.nv[q]);
    // The restricted factor is 2 for the two spins times 1/sqrt(2) for the normalization. With
    // energy 0.25 it gives f = 1.4142 / 0.5 = 2.828.
    const double f = (s.restricted ? std::sqrt(2.0) : 1.0) / std::sqrt(energies[st]);
    for (int c = 0; c < 3; ++c)
      moments[3 * st + c] = f * vec_dot(x.data(), mu.data() + c * sp.L, sp.L);
  }
}

void corr_tddft_print_state_excitations(const char* ritz, const double* energies, int Na, int Nb,
                                        int nva, int nvb, double threshold, int restricted,
                                        int nstates) {
  if (!run_state.master) return;
  // A restricted vector has no beta block, so Nb and nvb do not count towards its length.
  const i64 La = i64{Na} * nva, L = La + (restricted ? 0 : i64{Nb} * nvb);
  std::vector<double> x(L);
  for (int st = 1; st <= nstates; ++st) {
    rec_read(ritz, 8 * (st - 1) * L, x.data(), 8 * L);
    std::printf("\n state %3d: E = %11.8lf\n\n", st, energies[st - 1]);
    // Each pass picks the largest remaining element, prints it and clears it. With threshold 0.05,
    // the values 0.1, -0.9, 0.03 print as -0.9, then 0.1, and the third ends the list.
    for (;;) {
      i64 k = 0;
      for (i64 i = 1; i < L; ++i)
        if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
      // Not a number or not above the threshold: the list ends.
      if (!(std::fabs(x[k]) > threshold)) break;
      const bool beta = k >= La;
      // Turns the position in the block into orbital numbers from 1. With no = 3, nv = 4 and q =
      // 6, i is 1 and a is 2, printed as 2 -> 6.
      const i64 q = beta ? k - La : k;
      const int nv = beta ? nvb : nva, no = beta ? Nb : Na;
      const char spin = beta ? 'b' : 'a';
      std::printf(" %3d %c -> %4d %c : %10.7lf\n", static_cast<int>(q / nv) + 1, spin,
                  no + static_cast<int>(q % nv) + 1, spin, x[k]);
      // Clears the local copy only; without this the same element would be found again.
      x[k] = 0.0;
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace talvero
