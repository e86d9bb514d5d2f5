// Triple overlaps and one-centre moments over the one-dimensional overlap
// tables and moment recurrences of the overlap family.
#include "integrals/one_electron/overlap_triples.hpp"

#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kPi = 3.141592653589793;
constexpr double kPi32OverlapTriples = 5.568327996831708;  // pi^(3/2)
// With L up to 9 on A, B and C, a spherical block needs at most 19 x 19 x 19 doubles.
constexpr int kTripleBlock = 6859;           // (2*9+1)^3

// True when a shell of angular momentum L has a nonzero coefficient for
// exponent e.
bool uses_overlap_triples(const shell_set_rec* s, int e, int L) {
  // Shells of one L are consecutive and c1 holds ns coefficients per exponent, so the scan walks
  // part of row e. An L without shells gives an empty range and returns false.
  const int first = s->l_first[L], last = first + s->l_count[L];
  for (int k = first; k < last; ++k)
    if (s->c1[static_cast<i64>(e) * s->ns + k] != 0.0) return true;
  return false;
}

// Adds the spherical block of one (LB, LA, LC) combination for every shell
// triple with nonzero coefficients.
struct TripleTarget {
  const shell_set_rec *SA, *SB, *SC;
  double* out;
  int order;
  void add(const double* block, int ea, int eb, int ec, int LA, int LB, int LC) const {
    const int nma = 2 * LA + 1, nmb = 2 * LB + 1, nmc = 2 * LC + 1;
    const int nA = SA->nf, nB = SB->nf, nC = SC->nf;
    for (int sB = SB->l_first[LB]; sB < SB->l_first[LB] + SB->l_count[LB]; ++sB) {
      const double cB = SB->c1[static_cast<i64>(eb) * SB->ns + sB];
      // A zero coefficient drops the whole subtree of shell triples below it, before the inner
      // loops start.
      if (cB == 0.0) continue;
      for (int sA = SA->l_first[LA]; sA < SA->l_first[LA] + SA->l_count[LA]; ++sA) {
        const double cA = SA->c1[static_cast<i64>(ea) * SA->ns + sA];
        if (cA == 0.0) continue;
        for (int sC = SC->l_first[LC]; sC < SC->l_first[LC] + SC->l_count[LC]; ++sC) {
          const double cC = SC->c1[static_cast<i64>(ec) * SC->ns + sC];
          if (cC == 0.0) continue;
          const double x = cA * cB * cC;
          // Turns shell indices into the index of the first function of each shell, which is where
          // the block lands in out.
          const int fA = SA->shell_first[sA], fB = SB->shell_first[sB], fC = SC->shell_first[sC];
          // The block holds (ma, mb, mc) at mc + nmc (ma + nma mb).
          if (order == 1)
            int1e_block_accumulate3(out, block, nC, nA, fC, fA, x, fB, nmc, nma, nmb, 1);
          else
            int1e_block_accumulate3(out, block, nC, nB, fC, fB, x, fA, nmc, nmb, nma, 0);
        }
      }
    }
  }
};

} // namespace

void int1e_shell_triple_block(const double* A, const double* B, const shell_set_rec* SA,
                              const shell_set_rec* SB, const shell_set_rec* SC, double* out,
                              double threshold, int order) {
  vec_fill(out, static_cast<i64>(SA->nf) * SB->nf * SC->nf, 0.0);
  const double R[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double R2 = R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
  // For example, threshold 1e-10 gives a cut of about 23.03.
  const double cut = threshold > 0.0 ? -std::log(threshold) : 50.0;
  // One allocation serves the block and the three axis tables, so the single release at the end
  // returns them all.
  double* block = mem_take_doubles(kTripleBlock + 3 * kOvlBlock);
  double* X = block + kTripleBlock;
  double* Y = X + kOvlBlock;
  double* Z = Y + kOvlBlock;
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  const TripleTarget target{SA, SB, SC, out, order};
  for (int eb = 0; eb < SB->ne; ++eb) {
    const double b = SB->exponent[eb];
    for (int ea = 0; ea < SA->ne; ++ea) {
      const double a = SA->exponent[ea];
      for (int ec = 0; ec < SC->ne; ++ec) {
        // The B and C functions share a centre, so their Gaussians multiply into one of exponent b
        // + c. The triple overlap becomes a two-centre overlap between a and u.
        const double u = b + SC->exponent[ec];
        const double p = a + u;
        // Exponent of the Gaussian product factor exp(-t). With a = 1, b = c = 0.5 and |A - B|^2 =
        // 4, u is 1, p is 2 and t is 2.
        const double t = a * u * R2 / p;
        if (t > cut) continue;
        const int la = SA->exp_lmax[ea], lb = SB->exp_lmax[eb], lc = SC->exp_lmax[ec];
        // The seeds must be in place before the tables are built from them. Z alone carries the
        // prefactor, so a product of one entry from X, Y and Z contains it exactly once.
        X[0] = 1.0;
        Y[0] = 1.0;
        Z[0] = kPi32OverlapTriples * std::exp(-t) / (p * std::sqrt(p));
        // The second index runs to lb + lc because the powers of B and C add up on their common
        // centre. One set of tables then serves all the (LA, LB, LC) combinations of this
        // primitive triple.
        int1e_overlap_1d_table(X, la, lb + lc, 0, a, u, R[0]);
        int1e_overlap_1d_table(Y, la, lb + lc, 0, a, u, R[1]);
        int1e_overlap_1d_table(Z, la, lb + lc, 0, a, u, R[2]);
        for (int LB = SB->exp_lmin[eb]; LB <= lb; ++LB) {
          if (!uses_overlap_triples(SB, eb, LB)) continue;
          for (int LA = SA->exp_lmin[ea]; LA <= la; ++LA) {
            if (!uses_overlap_triples(SA, ea, LA)) continue;
            for (int LC = SC->exp_lmin[ec]; LC <= lc; ++LC) {
              if (!uses_overlap_triples(SC, ec, LC)) continue;
              int1e_out_triple(block, X, Y, Z, cart, LA, LB, LC);
              // The block is contracted at once because the next combination reuses the same
              // buffer.
              target.add(block, ea, eb, ec, LA, LB, LC);
            }
          }
        }
      }
    }
  }
  mem(block, 0, -1);
}

void int1e_shell_moments_kernel(double* out, const shell_set_rec* set) {
  const int nf = set->nf;
  vec_fill(out, 4 * static_cast<i64>(nf), 0.0);
  // Per axis moments up to L + 1 <= 10, and four spherical vectors of 2L+1.
  double M[kOvlStride];
  double v[4 * 19];
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  for (int e = 0; e < set->ne; ++e) {
    const double a = set->exponent[e];
    const int lmax = set->exp_lmax[e];
    // A first moment needs one power more than the function itself, hence lmax + 1. The centre is
    // the set's own, so the three axes have equal moments and M is passed for all of them below.
    M[0] = std::sqrt(kPi / a);
    int1e_gauss_moments_1d(M, lmax + 1, a);
    for (int L = set->exp_lmin[e]; L <= lmax; ++L) {
      if (!uses_overlap_triples(set, e, L)) continue;
      const int nm = 2 * L + 1;
      int1e_out_shell_moments(v, M, M, M, cart, L);
      for (int s = set->l_first[L]; s < set->l_first[L] + set->l_count[L]; ++s) {
        const double c = set->c1[static_cast<i64>(e) * set->ns + s];
        if (c == 0.0) continue;
        const int f = set->shell_first[s];
        // The vectors in v are packed at distance nm, those in out at distance nf: for L = 1 the x
        // moments start at v + 3.
        for (int k = 0; k < 4; ++k) vec_axpy(out + static_cast<i64>(k) * nf + f, v + k * nm, nm, c);
      }
    }
  }
}

void int1e_function_moments(const basis_rec* basis, double* out) {
  if (!run_state.master) return;
  const int n = basis->nf;
  // The extra double keeps the request above zero for a basis without functions.
  double* w = mem_take_doubles(4 * static_cast<i64>(basis->nf_max) + 1);
  for (int i = 0; i < basis->natom; ++i) {
    const int first = basis->atom_first[i];
    const int nf = basis->atom_first[i + 1] - first;
    if (nf == 0) continue;
    int1e_shell_moments_kernel(w, basis->sets[i]);
    const double* R = basis->coords + 3 * i;
    // Moves the moments from the atom to the origin: the integral of x f is that of (x - R) f plus
    // R times that of f. With R = 2, integral 3 and own moment 0.5 the result is 6.5. The
    // integrals in the first vector stay unchanged.
    for (int k = 0; k < 3; ++k) vec_axpy(w + (k + 1) * nf, w, nf, R[k]);
    // The vectors in w are spaced by this atom's nf, those in out by the n of the whole basis.
    // Earlier contents of out are overwritten.
    for (int k = 0; k < 4; ++k) vec_copy(out + static_cast<i64>(k) * n + first, w + k * nf, nf);
  }
  mem(w, 0, -1);
}

} // namespace talvero
