/*
 * Builds the spin Fock matrices and energy of a reference determinant, and divides one excitation
 * block of a CI vector by a diagonal made of Fock-diagonal differences. The first routine works on
 * the master alone. The second is collective: it needs only the diagonals of such matrices,
 * broadcasts them with the input block, and sums the shares of all processes.
 */
#include "correlation/ci/ci_reference_fock.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

} // namespace

// The reference fills the first na alpha and nb beta orbitals. Matrices are packed triangles; on
// other processes the outputs stay untouched.
void dci_reference_fock(double* Fa, double* Fb, double* energy, const double* h,
                        const double* eri, int na, int nb, int n) {
  if (!run_state.master) return;
  double e = 0.0;
  for (int i = 0; i < na; ++i) e += 0.5 * h[dci_pair_index(i, i)];
  for (int i = 0; i < nb; ++i) e += 0.5 * h[dci_pair_index(i, i)];
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= j; ++k) {
      const int jk = dci_pair_index(j, k);
      double fa = h[jk], fb = h[jk];
      for (int m = 0; m < na; ++m) {
        fa += eri[dci_pair_index(jk, dci_pair_index(m, m))];
        // Exchange acts only between equal spins, so alpha electrons enter fb through the Coulomb
        // term alone.
        fa -= eri[dci_pair_index(dci_pair_index(j, m), dci_pair_index(k, m))];
        fb += eri[dci_pair_index(jk, dci_pair_index(m, m))];
      }
      for (int m = 0; m < nb; ++m) {
        fa += eri[dci_pair_index(jk, dci_pair_index(m, m))];
        fb += eri[dci_pair_index(jk, dci_pair_index(m, m))];
        fb -= eri[dci_pair_index(dci_pair_index(j, m), dci_pair_index(k, m))];
      }
      Fa[jk] = fa;
      Fb[jk] = fb;
    }
  // Adding half of h and half of F counts each electron pair once: with na = nb = 1, F_00 = h + J
  // in both spins and e = 2h + J.
  for (int i = 0; i < na; ++i) e += 0.5 * Fa[dci_pair_index(i, i)];
  for (int i = 0; i < nb; ++i) e += 0.5 * Fb[dci_pair_index(i, i)];
  *energy = e;
}

// Adds in / (D - shift) to out, so out must hold valid values on entry. For p = q = 0, D is 0 and
// the divisor is -shift.
void dci_block_divide_by_diagonal(double* out, const double* in, const double* Fa,
                                  const double* Fb, int na, int nb, double shift, int n, int p,
                                  int q) {
  const int Ha = int(dci_full_string_count(na, p)), Pa = int(dci_full_string_count(n - na, p));
  const int Hb = int(dci_full_string_count(nb, q)), Pb = int(dci_full_string_count(n - nb, q));
  const std::int64_t size = std::int64_t(Ha) * Pa * Hb * Pb;
  std::vector<double> fd(static_cast<std::size_t>(2 * n));
  if (run_state.master)
    for (int i = 0; i < n; ++i) {
      fd[i] = Fa[dci_pair_index(i, i)];
      fd[n + i] = Fb[dci_pair_index(i, i)];
    }
  message(fd.data(), n, MSG_DOUBLE, 0, 'b');
  message(fd.data() + n, n, MSG_DOUBLE, 0, 'b');
  std::vector<double> own;
  double* o = out;
  double* x = const_cast<double*>(in);
  if (!run_state.master) {
    // The zeroed first half collects this process's share, so the master's earlier out values
    // enter the sum once; the second half receives the input.
    own.assign(static_cast<std::size_t>(2 * size), 0.0);
    o = own.data();
    x = o + size;
  }
  message(x, static_cast<int>(size), MSG_DOUBLE, 0, 'b');
  // Orbital-energy change of every hole tuple and every particle tuple.
  auto changes = [&fd](int m, int l, int count, int first, int base, double sign) {
    const std::vector<int> t = dci_tuple_list(m, l);
    std::vector<double> d(static_cast<std::size_t>(count), 0.0);
    for (int r = 0; r < count; ++r)
      for (int k = 0; k < l; ++k) d[r] += sign * fd[base + first + t[std::size_t(r) * l + k]];
    return d;
  };
  const std::vector<double> ha = changes(na, p, Ha, 0, 0, -1.0);
  // Particle tuples count from the first empty orbital, hence the offset na, or nb for beta.
  const std::vector<double> pa = changes(n - na, p, Pa, na, 0, 1.0);
  const std::vector<double> hb = changes(nb, q, Hb, 0, n, -1.0);
  const std::vector<double> pb = changes(n - nb, q, Pb, nb, n, 1.0);
  const int P = run_state.nproc, rank = run_state.rank;
  std::int64_t I = 0;
  for (int ihb = 0; ihb < Hb; ++ihb)
    for (int iha = 0; iha < Ha; ++iha) {
      const int c = ihb * Ha + iha;
      if (c % P != rank) {
        // Skipped hole pairs still advance I, keeping it aligned with the block order, alpha
        // particles fastest. With Ha = 3 and P = 4, ihb = 1, iha = 2 gives c = 5, done by rank 1.
        I += std::int64_t(Pa) * Pb;
        continue;
      }
      for (int ipb = 0; ipb < Pb; ++ipb) {
        const double db = hb[ihb] + pb[ipb];
        for (int ipa = 0; ipa < Pa; ++ipa, ++I) {
          const double D = db + ha[iha] + pa[ipa];
          o[I] = x[I] / (D - shift) + o[I];
        }
      }
    }
  message(o, static_cast<int>(size), MSG_DOUBLE, 0, '+');
}

} // namespace talvero
