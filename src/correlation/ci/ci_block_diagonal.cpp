/*
 * Evaluates Hamiltonian elements from closed formulas over Fock matrices and two-electron
 * integrals: the diagonal of one excitation block, a packed matrix over single replacements, and a
 * two-electron problem in two orbitals. The three entry points are independent of one another. The
 * block diagonal broadcasts the master's tables, deals out pairs of hole tuples among the
 * processes and sums the partial vectors. The singles matrix is built by the master alone, and the
 * two-orbital routine diagonalizes a 3 x 3 singlet matrix, then the 2 x 2 density of its lowest
 * state.
 */
#include "correlation/ci/ci_block_diagonal.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

inline double eri_at_block_diagonal(const double* eri, int i, int j, int k, int l) {
  return eri[dci_pair_index(dci_pair_index(i, j), dci_pair_index(k, l))];
}

// Part of the diagonal that involves one spin only: Fock differences and
// L over hole-hole, particle-particle and hole-particle pairs.
double same_spin_part(const int* h, const int* p, int l, int first, const double* fd,
                      const double* L, int n) {
  double v = 0.0;
  for (int k = 0; k < l; ++k) v += fd[first + p[k]] - fd[h[k]];
  for (int k = 0; k < l; ++k)
    for (int j = 0; j < k; ++j) {
      v += L[h[k] + n * h[j]];
      v += L[(first + p[k]) + n * (first + p[j])];
    }
  // Covers the full l x l square, j == k included, because a hole and a particle are always
  // different orbitals. For l = 1 the pair loops above are empty and the result is fd[particle] -
  // fd[hole] - L(hole, particle).
  for (int k = 0; k < l; ++k)
    for (int j = 0; j < l; ++j) v -= L[h[k] + n * (first + p[j])];
  return v;
}

} // namespace

void dci_block_diagonal(double* out, const double* fock_alpha, const double* fock_beta,
                        const double* eri, int na, int nb, int n, int p, int q) {
  const int Ha = int(dci_full_string_count(na, p)), Pa = int(dci_full_string_count(n - na, p));
  const int Hb = int(dci_full_string_count(nb, q)), Pb = int(dci_full_string_count(n - nb, q));
  const std::int64_t size = std::int64_t(Ha) * Pa * Hb * Pb;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  // Fock diagonals, L and J, filled on the master and sent to all.
  std::vector<double> tab(2 * static_cast<std::size_t>(n) + 2 * nn, 0.0);
  double* fa = tab.data();
  double* fb = fa + n;
  double* L = fb + n;
  double* J = L + nn;
  if (run_state.master)
    for (int x = 0; x < n; ++x) {
      fa[x] = fock_alpha[dci_pair_index(x, x)];
      fb[x] = fock_beta[dci_pair_index(x, x)];
      for (int y = 0; y < n; ++y) {
        J[x + n * y] = eri_at_block_diagonal(eri, x, x, y, y);
        // L is Coulomb minus exchange for equal spins and vanishes for x == y. J is kept as well
        // because opposite spins have no exchange.
        L[x + n * y] = J[x + n * y] - eri_at_block_diagonal(eri, x, y, x, y);
      }
    }
  message(fa, n, MSG_DOUBLE, 0, 'b');
  message(fb, n, MSG_DOUBLE, 0, 'b');
  message(L, int(nn), MSG_DOUBLE, 0, 'b');
  message(J, int(nn), MSG_DOUBLE, 0, 'b');
  std::vector<double> own;
  double* o = out;
  if (!run_state.master) {
    own.resize(static_cast<std::size_t>(size));
    o = own.data();
  }
  // Each process clears the full vector, since elements it does not own must enter the final sum
  // as zero.
  std::fill(o, o + size, 0.0);
  const std::vector<int> tha = dci_tuple_list(na, p), tpa = dci_tuple_list(n - na, p);
  const std::vector<int> thb = dci_tuple_list(nb, q), tpb = dci_tuple_list(n - nb, q);
  // Same-spin parts of every (hole, particle) tuple pair of each spin, and
  // the moved orbitals of each for the alpha-beta Coulomb terms.
  std::vector<double> sa(static_cast<std::size_t>(Ha) * Pa), sb(static_cast<std::size_t>(Hb) * Pb);
  for (int ih = 0; ih < Ha; ++ih)
    for (int ip = 0; ip < Pa; ++ip)
      sa[std::size_t(ih) * Pa + ip] =
          same_spin_part(tha.data() + std::size_t(ih) * p,
                         tpa.data() + std::size_t(ip) * p, p, na, fa, L, n);
  for (int ih = 0; ih < Hb; ++ih)
    for (int ip = 0; ip < Pb; ++ip)
      sb[std::size_t(ih) * Pb + ip] =
          same_spin_part(thb.data() + std::size_t(ih) * q,
                         tpb.data() + std::size_t(ip) * q, q, nb, fb, L, n);
  const int P = run_state.nproc, rank = run_state.rank;
  std::vector<int> xa(2 * static_cast<std::size_t>(p) + 1), yb(2 * static_cast<std::size_t>(q) + 1);
  std::vector<double> cross(static_cast<std::size_t>(n));
  std::int64_t I = 0;
  for (int ihb = 0; ihb < Hb; ++ihb)
    for (int iha = 0; iha < Ha; ++iha) {
      if ((ihb * Ha + iha) % P != rank) {
        I += std::int64_t(Pa) * Pb;
        continue;
      }
      const int* ha = tha.data() + std::size_t(iha) * p;
      const int* hb = thb.data() + std::size_t(ihb) * q;
      for (int ipb = 0; ipb < Pb; ++ipb) {
        const int* pb = tpb.data() + std::size_t(ipb) * q;
        // cross[x] = sum over moved beta orbitals y of s(y) J(x, y).
        for (int x = 0; x < n; ++x) {
          double c = 0.0;
          // The sign is + for a beta hole and - for a beta particle. The alpha side below applies
          // the same rule, so hole-hole and particle-particle pairs end up positive and mixed
          // pairs negative.
          for (int k = 0; k < q; ++k) c += J[x + n * hb[k]] - J[x + n * (nb + pb[k])];
          cross[x] = c;
        }
        double hole_part = 0.0;
        for (int k = 0; k < p; ++k) hole_part += cross[ha[k]];
        // Collects what does not depend on the alpha particles, so the innermost loop adds just
        // the alpha same-spin part and the alpha particle terms.
        const double base = sb[std::size_t(ihb) * Pb + ipb] + hole_part;
        for (int ipa = 0; ipa < Pa; ++ipa, ++I) {
          const int* pa = tpa.data() + std::size_t(ipa) * p;
          double v = base + sa[std::size_t(iha) * Pa + ipa];
          for (int k = 0; k < p; ++k) v -= cross[na + pa[k]];
          o[I] = v;
        }
      }
    }
  message(o, static_cast<int>(size), MSG_DOUBLE, 0, '+');
}

void dci_singles_matrix(double* out, const double* fock_alpha, const double* fock_beta,
                        const double* eri, int na, int nb, int n) {
  if (!run_state.master) return;
  const int va = n - na, vb = n - nb, Sa = na * va, S = Sa + nb * vb;
  std::fill(out, out + std::int64_t(S) * (S + 1) / 2, 0.0);
  // Single I of one spin: (hole, orbital of the particle).
  auto single = [&](int I, int& hole, int& orb) {
    // With n = 4, na = 2, nb = 1 there are Sa = 4 alpha singles; I = 5 is beta with hole 0 and
    // orbital 1 + 1 = 2. If va is 0, Sa is 0 too, so the division by va is never reached.
    if (I < Sa) {
      hole = I / va;
      orb = na + I % va;
    } else {
      hole = (I - Sa) / vb;
      orb = nb + (I - Sa) % vb;
    }
  };
  for (int I = 0; I < S; ++I) {
    int i, A;
    single(I, i, A);
    for (int Jx = 0; Jx <= I; ++Jx) {
      int j, B;
      single(Jx, j, B);
      double v = eri_at_block_diagonal(eri, A, i, j, B);
      // Singles of different spin couple through (Ai|jB) alone; Fock and exchange-type terms need
      // equal spin.
      if ((I < Sa) == (Jx < Sa)) {
        const double* F = I < Sa ? fock_alpha : fock_beta;
        if (i == j) v += F[dci_pair_index(A, B)];
        if (A == B) v -= F[dci_pair_index(i, j)];
        v -= eri_at_block_diagonal(eri, A, B, i, j);
      }
      out[std::int64_t(I) * (I + 1) / 2 + Jx] = v;
    }
  }
}

void dci_two_orbital_ci(const double* h, const double* r, double* E, double* T, double* X) {
  const double s = 1.4142135623730951;
  // Lower triangle by rows: (0,0), (1,0), (1,1), (2,0), (2,1), (2,2). The normalized open-shell
  // singlet brings the factor sqrt 2 into its couplings with both closed shells.
  double M[6];
  M[0] = 2 * h[0] + r[0];
  M[1] = r[2];
  M[2] = 2 * h[2] + r[5];
  M[3] = s * (h[1] + r[1]);
  M[4] = s * (h[1] + r[4]);
  M[5] = h[0] + h[2] + r[3] + r[2];
  E[3] = h[0] + h[2] + r[3] - r[2];
  eig_jacobi(M, T, E, 3, 0);
  const double c1 = T[0], c2 = T[1], c3 = T[2];
  // Packed density of the lowest singlet; its trace is 2 for a normalized vector. For T starting
  // 1, 0, 0 it is 2, 0, 0.
  double D[3] = {2 * c1 * c1 + c3 * c3, s * c3 * (c1 + c2), 2 * c2 * c2 + c3 * c3};
  std::puts("E:");
  out_print_matrix(E, 1, 4, 0);
  std::puts("T:");
  out_print_matrix(T, 3, 3, 0);
  std::puts("D:");
  out_print_matrix(D, 2, 0, 0);
  double d[2];
  eig_jacobi(D, X, d, 2, 0);
  // The eigenvalues come in ascending order, so vectors and occupations are swapped together to
  // put the larger occupation first.
  std::swap(X[0], X[2]);
  std::swap(X[1], X[3]);
  std::swap(d[0], d[1]);
  std::puts("d:");
  out_print_matrix(d, 1, 2, 0);
  std::puts("X:");
  out_print_matrix(X, 2, 2, 0);
}

} // namespace talvero
