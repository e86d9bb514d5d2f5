// Neighbour-directed site moments and moment-neighbour coupling.
#include "models/mm_terms/mm_site_moments.hpp"

#include "models/mm_terms/mm_angle.hpp"
#include "models/mm_terms/mm_coordination.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_site_pair_kernel.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

// Builds site moments from the positions of bonded and near partners, and couples given moments to
// a potential built the same way. Each routine walks the sites, takes the neighbours and their
// bond class from partners_of, looks up the pair entry and fills the buffer B through
// profiled_blocks: K values, then three first and six second derivative blocks by the site's own
// position, as far as the order asks. Derivatives by the partner are the negatives for first
// order. Coordination numbers are inputs; their own coordinate dependence enters only dM, while
// energy derivatives by them go to dEdn and D.
constexpr int kFaR0SiteMoments = 5;                                // fa: r0
constexpr int kPbC = 0, kPbCi = 3, kPbCj = 6, kPbW = 9; // pb: c1.., c1i.., c1j.., w
constexpr int kPbA = 10, kPbO = 11;                     // pb: a, o (int k)
constexpr int kVbA = 3, kVbO = 4;                       // vb: a, o (c1..c3 first; int k)
constexpr int kSbSiSiteMoments = 0, kSbSjSiteMoments = 1, kSbASiteMoments = 2, kSbOSiteMoments = 3; // sb (int k)
constexpr int kMaxComponentsSiteMoments = 15;                      // ranks 1..3
// Row and column of each element of the packed symmetric 3 x 3 block: index 3 is (0, 2), the xz
// element.
constexpr int kPackA[6] = {0, 0, 1, 0, 1, 2};
constexpr int kPackB[6] = {0, 1, 1, 2, 2, 2};

// The mean "fa" r0 of two types; a type without an "fa" entry stops the run.
double mean_r0(const mm_kind_desc& fa, const mmdata_rec* r, int ti, int tj) {
  double sum = 0.0;
  // Equal types are read twice, which after halving gives the type's own r0.
  for (int t : {ti, tj}) {
    const mm_entry e = mm_slot_entry(fa, t);
    if (!e) {
      std::printf(" mm: type %.32s has no fa entry (site moments)\n", mm_type_label(r, t));
      run_abort();
    }
    sum += e.v[kFaR0SiteMoments];
  }
  return 0.5 * sum;
}

int component_count_site_moments(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

// Rank 3 fills the 15 components the stack buffers are sized for, and rank_of_site_moments knows
// no higher rank.
void check_rank(int L, int atom) {
  if (L > 3) {
    std::printf(" mm: atom %d: site moment rank %d is above 3\n", atom + 1, L);
    run_abort();
  }
}

// Rank of component c (0-based within a site).
inline int rank_of_site_moments(int c) { return c < 3 ? 1 : c < 8 ? 2 : 3; }

// Calls f(j, class) for the bonded partners of site i, then its near
// partners, in list order.
template <class F> void partners_of(int i, const mm_term_lists& s, F&& f) {
  const int ti = s.type[i];
  for (int q = s.bond_offsets[i]; q < s.bond_offsets[i + 1]; ++q) {
    const int j = s.bond_partner[q];
    f(j, mm_pair_bond_class(s.record, ti, s.type[j], s.bond_rank[q]));
  }
  for (int q = s.near_offsets[i]; q < s.near_offsets[i + 1]; ++q) {
    const int j = s.near_partner[q];
    f(j, mm_pair_bond_class(s.record, ti, s.type[j], 0));
  }
}

// Site-point blocks of ranks 1..L of x_i against x_j with the profile of a
// pair entry (selector k, profile a, o) and optional per-rank scale.
void profiled_blocks(double* B, const mm_term_lists& s, int i, int j, int L, const double* scale,
                     int k, double a, double o, double r0, int order) {
  const double* xi = s.coords + 3 * i;
  const double* xj = s.coords + 3 * j;
  // Selector 1 takes form 4 with a, o and r0 passed as zero; other values take form 3 with the
  // entry's parameters.
  if (k == 1)
    mm_site_point_blocks(B, xi, xj, scale, 4, L, 0.0, 0.0, 0.0, order);
  else
    mm_site_point_blocks(B, xi, xj, scale, 3, L, a, o, r0, order);
}

} // namespace

// One routine serves two passes, told apart by the gradient pointer. Without it, M is cleared and
// filled; with it, G, the energy derivative by the moments, must be set, and gradient and dEdn are
// added to. Both passes must see the same n, since the coefficients are rebuilt from it.
void mm_pb_moments(const mm_site_moment_io& io, const mm_term_lists& s) {
  mmdata_rec* r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), pb = *mm_param_kind(r, MM_PB);
  const bool value_pass = io.gradient == nullptr;
  const int order = value_pass ? 0 : 1;
  if (value_pass) {
    std::size_t Q = 0;
    for (int i = 0; i < s.n; ++i) Q += component_count_site_moments(io.L[i]);
    // Clears the sites of other processes as well, so that the partial vectors can be summed.
    for (std::size_t c = 0; c < Q; ++c) io.M[c] = 0.0;
  }
  double B[4 * kMaxComponentsSiteMoments];
  std::size_t off = 0;
  int counter = 0;
  for (int i = 0; i < s.n; ++i) {
    const int L = io.L[i];
    if (L <= 0) continue;
    check_rank(L, i);
    const int K = component_count_site_moments(L);
    const std::size_t site = off;
    // Moved on before the ownership test, so that skipped sites still take up their room.
    off += K;
    // Round robin over sites with moments only: with 2 processes the first, third and fifth such
    // sites go to rank 0.
    if (counter++ % run_state.nproc != run_state.rank) continue;
    const int ti = s.type[i];
    partners_of(i, s, [&](int j, int cls) {
      const int tj = s.type[j];
      const mm_entry e = mm_owner_entry(pb, cls, ti, tj);
      if (!e) return;
      profiled_blocks(B, s, i, j, L, nullptr, e.i[0], e.v[kPbA], e.v[kPbO],
                      mean_r0(fa, r, ti, tj), order);
      double C[3];
      // One coefficient per rank, linear in n_i: c1 = 0.2, c1i = 0.1 and n_i = 3 give C[0] = 0.5.
      for (int l = 0; l < 3; ++l) C[l] = e.v[kPbC + l] + io.n[i] * e.v[kPbCi + l];
      if (value_pass) {
        for (int c = 0; c < K; ++c) io.M[site + c] += C[rank_of_site_moments(c) - 1] * B[c];
        return;
      }
      const double* G = io.G + site;
      double en = 0.0, g[3] = {0.0, 0.0, 0.0};
      for (int c = 0; c < K; ++c) {
        const int l = rank_of_site_moments(c) - 1;
        // The derivative of C by n_i is c1i and its fellows, so C itself does not appear. The
        // gradient below holds n_i fixed.
        en += e.v[kPbCi + l] * G[c] * B[c];
        for (int a = 0; a < 3; ++a) g[a] += C[l] * G[c] * B[(1 + a) * K + c];
      }
      io.dEdn[i] += en;
      for (int a = 0; a < 3; ++a) {
        io.gradient[3 * i + a] += g[a];
        io.gradient[3 * j + a] -= g[a];
      }
    });
  }
}

void mm_pb_moments_mm1(const mm_site_moment_io& io, const mm_term_lists& s) {
  mmdata_rec* r = s.record;
  const int N = s.n;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), pb = *mm_param_kind(r, MM_PB),
                     sb = *mm_param_kind(r, MM_SB);
  // dM and D need the first derivative blocks even when no gradient is asked for; M and dEdn need
  // values only.
  const int order = io.hessian ? 2 : (io.gradient || io.dM || io.D) ? 1 : 0;
  std::size_t Q = 0;
  for (int i = 0; i < N; ++i) Q += component_count_site_moments(io.L[i]);
  double B[10 * kMaxComponentsSiteMoments];
  std::size_t site = 0;
  for (int i = 0; i < N; ++i) {
    const int L = io.L[i];
    if (L <= 0) continue;
    check_rank(L, i);
    const int K = component_count_site_moments(L);
    const int ti = s.type[i];
    const double* G = io.G ? io.G + site : nullptr;
    partners_of(i, s, [&](int j, int cls) {
      const int tj = s.type[j];
      const mm_entry e = mm_owner_entry(pb, cls, ti, tj);
      if (!e) return;
      const double r0 = mean_r0(fa, r, ti, tj);
      profiled_blocks(B, s, i, j, L, nullptr, e.i[0], e.v[kPbA], e.v[kPbO], r0, order);
      // The pair's own weighted share of the coordination numbers, s(r) with
      // the per-side weights of its "sb" entry; ds and s2 by x_j.
      const double W = e.v[kPbW];
      // Form k = 0 keeps this constant s = 1 with zero derivatives.
      double sr[10] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      double wi = 0.0, wj = 0.0; // W s_i, W s_j
      if (W != 0.0) {
        const mm_entry f = mm_slot_entry(sb, cls);
        if (!f) {
          std::printf(" mm: pb entry %.32s-%.32s with w != 0 has no sb entry\n",
                      mm_type_label(r, ti), mm_type_label(r, tj));
          run_abort();
        }
        // Decides which side's weight belongs to j. With refs[0] = 7, refs[2] = 3, ti = 3 and tj =
        // 7 both comparisons hold, so j takes the first weight; with ti and tj swapped it takes
        // the second.
        const bool j_first = (f.refs[2] < f.refs[0]) == (ti < tj);
        wj = W * (j_first ? f.v[kSbSiSiteMoments] : f.v[kSbSjSiteMoments]);
        wi = W * (j_first ? f.v[kSbSjSiteMoments] : f.v[kSbSiSiteMoments]);
        const int k = f.i[0];
        if (k == 1) {
          // x_j is passed first, so sr[1..3] are derivatives by x_j, opposite in sign to the x_i
          // derivatives held in B.
          mm_pair_peak_linear(sr, s.coords + 3 * j, s.coords + 3 * i, order, 1.0, 0.0, f.v[kSbASiteMoments],
                              f.v[kSbOSiteMoments], r0);
        } else if (k != 0) {
          std::printf(" mm: sb entry %.32s-%.32s: form k=%d is not 0 or 1 (site moments)\n",
                      mm_type_label(r, ti), mm_type_label(r, tj), k);
          run_abort();
        }
      }
      // Takes this pair's own share out of both coordination numbers: with W = 0.5, a weight of 1
      // and s = 0.8, n_i drops by 0.4. With W = 0 the full numbers stay.
      const double ni = io.n[i] - wi * sr[0], nj = io.n[j] - wj * sr[0];
      double C[3], Ci[3], Cj[3], T[3];
      for (int l = 0; l < 3; ++l) {
        Ci[l] = e.v[kPbCi + l];
        Cj[l] = e.v[kPbCj + l];
        C[l] = e.v[kPbC + l] + ni * Ci[l] + nj * Cj[l];
        // C falls by T per unit of s. As ds is taken by x_j, the derivative of C by x_i is +T ds,
        // which explains the plus sign in dV.
        T[l] = wj * Cj[l] + wi * Ci[l];
      }
      // dV_a = C dB_a + T B ds_a.
      double dV[3][kMaxComponentsSiteMoments];
      if (order >= 1)
        for (int a = 0; a < 3; ++a)
          for (int c = 0; c < K; ++c) {
            const int l = rank_of_site_moments(c) - 1;
            dV[a][c] = C[l] * B[(1 + a) * K + c] + T[l] * B[c] * sr[1 + a];
          }
      if (io.M)
        for (int c = 0; c < K; ++c) io.M[site + c] += C[rank_of_site_moments(c) - 1] * B[c];
      if (io.dM) {
        for (int a = 0; a < 3; ++a) {
          double* ri = io.dM + (3 * static_cast<std::size_t>(i) + a) * Q + site;
          double* rj = io.dM + (3 * static_cast<std::size_t>(j) + a) * Q + site;
          for (int c = 0; c < K; ++c) {
            ri[c] += dV[a][c];
            rj[c] -= dV[a][c];
          }
        }
        // dM is the full coordinate derivative, so coordinates of third atoms that move n_i or n_j
        // contribute as well. The share subtracted for this pair is already covered by the T term.
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(N); ++k) {
          const double di = io.dn[k * N + i], dj = io.dn[k * N + j];
          if (di == 0.0 && dj == 0.0) continue;
          double* row = io.dM + k * Q + site;
          for (int c = 0; c < K; ++c) {
            const int l = rank_of_site_moments(c) - 1;
            row[c] += (di * Ci[l] + dj * Cj[l]) * B[c];
          }
        }
      }
      // The remaining outputs are all weighted by G; without it only M and dM can be formed.
      if (!G) return;
      double ei = 0.0, ej = 0.0;
      double ui[3] = {0.0, 0.0, 0.0}, uj[3] = {0.0, 0.0, 0.0}, g[3] = {0.0, 0.0, 0.0};
      for (int c = 0; c < K; ++c) {
        const int l = rank_of_site_moments(c) - 1;
        ei += G[c] * Ci[l] * B[c];
        ej += G[c] * Cj[l] * B[c];
        // At order 0 neither dV nor the derivative blocks of B have been filled, so they must not
        // be read.
        for (int a = 0; a < 3 && order >= 1; ++a) {
          ui[a] += Ci[l] * B[(1 + a) * K + c] * G[c];
          uj[a] += Cj[l] * B[(1 + a) * K + c] * G[c];
          g[a] += dV[a][c] * G[c];
        }
      }
      if (io.dEdn) {
        io.dEdn[i] += ei;
        io.dEdn[j] += ej;
      }
      if (io.D)
        for (int a = 0; a < 3; ++a) {
          const std::size_t ki = 3 * static_cast<std::size_t>(i) + a;
          const std::size_t kj = 3 * static_cast<std::size_t>(j) + a;
          // At fixed G, ei changes with the coordinates through B alone: by ui for x_i and by -ui
          // for x_j. Rows of D are coordinates, columns are atoms, and ej follows the same pattern
          // in column j.
          io.D[ki * N + i] += ui[a];
          io.D[kj * N + i] -= ui[a];
          io.D[ki * N + j] += uj[a];
          io.D[kj * N + j] -= uj[a];
        }
      if (io.gradient)
        for (int a = 0; a < 3; ++a) {
          io.gradient[3 * i + a] += g[a];
          io.gradient[3 * j + a] -= g[a];
        }
      if (io.hessian) {
        double h[6];
        for (int t = 0; t < 6; ++t) {
          double v = 0.0;
          for (int c = 0; c < K; ++c) v += C[rank_of_site_moments(c) - 1] * B[(4 + t) * K + c] * G[c];
          h[t] = v;
        }
        if (W != 0.0) {
          double u[3];
          // u is the sum of G T dB. The product rule on C B gives the two mixed terms with ds; the
          // second derivative of C is -T s2, since the sign change between x_i and x_j cancels in
          // second order, hence the minus before es.
          for (int a = 0; a < 3; ++a) u[a] = wj * uj[a] + wi * ui[a];
          const double es = ei * wi + ej * wj;
          for (int t = 0; t < 6; ++t) {
            const int a = kPackA[t], b = kPackB[t];
            h[t] += u[a] * sr[1 + b] + sr[1 + a] * u[b] - es * sr[4 + t];
          }
        }
        // With n held fixed the pair term depends on x_i - x_j alone, so one block h serves both
        // diagonal positions and, negated, the mixed one.
        mm_hess_add_sym_block(io.hessian, h, i, i, 1.0);
        mm_hess_add_sym_block(io.hessian, h, j, j, 1.0);
        mm_hess_add_sym_block(io.hessian, h, i, j, -1.0);
      }
    });
    // Each process handles each site here; unlike in mm_pb_moments there is no split, so these
    // results must not be summed over processes.
    site += K;
  }
}

namespace {

// One site of the coupling: V_i into G, forces, Hessian and dV at fixed M.
void coupling_site(const mm_coupling_io& io, const mm_term_lists& s, const mm_kind_desc& fa,
                   const mm_kind_desc& vb, int i, std::size_t site, std::size_t Q, int order) {
  mmdata_rec* r = s.record;
  const int L = io.L[i], K = component_count_site_moments(L), ti = s.type[i];
  const double* M = io.M + site;
  double B[10 * kMaxComponentsSiteMoments];
  partners_of(i, s, [&](int j, int cls) {
    const int tj = s.type[j];
    const mm_entry e = mm_owner_entry(vb, cls, ti, tj);
    if (!e) return;
    // e.v doubles as the per-rank scale, because its first three fields are c1..c3. B therefore
    // already contains the coefficients and can be added to G as it stands.
    profiled_blocks(B, s, i, j, L, e.v, e.i[0], e.v[kVbA], e.v[kVbO], mean_r0(fa, r, ti, tj),
                    order);
    if (io.G)
      for (int c = 0; c < K; ++c) io.G[site + c] += B[c];
    if (io.gradient) {
      for (int a = 0; a < 3; ++a) {
        double g = 0.0;
        // Derivative of the sum of M times V with M held fixed; a response of the moments to the
        // coordinates is not included.
        for (int c = 0; c < K; ++c) g += B[(1 + a) * K + c] * M[c];
        io.gradient[3 * i + a] += g;
        io.gradient[3 * j + a] -= g;
      }
    }
    // The six second derivative blocks exist only at order 2, whatever the hessian pointer says.
    if (io.hessian && order >= 2) {
      double h[6];
      for (int t = 0; t < 6; ++t) {
        double v = 0.0;
        for (int c = 0; c < K; ++c) v += B[(4 + t) * K + c] * M[c];
        h[t] = v;
      }
      mm_hess_add_sym_block(io.hessian, h, i, i, 1.0);
      mm_hess_add_sym_block(io.hessian, h, j, j, 1.0);
      mm_hess_add_sym_block(io.hessian, h, i, j, -1.0);
    }
    if (io.dV)
      for (int a = 0; a < 3; ++a) {
        // dV has one row of Q components per coordinate, the layout of dM, and only the columns of
        // site i are touched.
        double* ri = io.dV + (3 * static_cast<std::size_t>(i) + a) * Q + site;
        double* rj = io.dV + (3 * static_cast<std::size_t>(j) + a) * Q + site;
        for (int c = 0; c < K; ++c) {
          ri[c] += B[(1 + a) * K + c];
          rj[c] -= B[(1 + a) * K + c];
        }
      }
  });
}

void coupling(const mm_coupling_io& io, const mm_term_lists& s, bool distributed, int order) {
  const mm_kind_desc fa = *mm_param_kind(s.record, MM_FA),
                     vb = *mm_param_kind(s.record, MM_VB);
  std::size_t Q = 0;
  for (int i = 0; i < s.n; ++i) Q += component_count_site_moments(io.L[i]);
  std::size_t site = 0;
  int counter = 0;
  for (int i = 0; i < s.n; ++i) {
    const int L = io.L[i];
    if (L <= 0) continue;
    check_rank(L, i);
    // In a serial call the counter is never reached and each site is own; in a split call it
    // counts only sites with moments.
    const bool own = !distributed || counter++ % run_state.nproc == run_state.rank;
    if (own) coupling_site(io, s, fa, vb, i, site, Q, order);
    // Must also advance past sites left to other processes, or later sites would address the wrong
    // part of G and M.
    site += component_count_site_moments(L);
  }
}

} // namespace

void mm_vb_coupling(const mm_coupling_io& io, const mm_term_lists& s) {
  // The copy still points to the caller's G and gradient; clearing two of its pointers turns off
  // the Hessian and dV without changing io.
  mm_coupling_io one = io;
  one.hessian = nullptr;
  one.dV = nullptr;
  // First derivatives are computed even if gradient is null. The sites are split, so G and
  // gradient come out as partial sums.
  coupling(one, s, true, 1);
}

void mm_vb_coupling_mm1(const mm_coupling_io& io, const mm_term_lists& s) {
  // Computes no more derivative blocks than the outputs need: G alone needs only values.
  const int order = io.hessian ? 2 : (io.gradient || io.dV) ? 1 : 0;
  coupling(io, s, false, order);
}

} // namespace talvero
