/*
 * Finds what the Hamiltonian makes of an active-space CI vector when it moves one electron into an
 * external orbital. The entry point gives all processes the inputs, then makes one pass per spin
 * of the moved electron. In a pass, determinant_terms generates the one-electron, same-spin and
 * opposite-spin terms of a determinant and finds each target by ranking the edited strings. A sum
 * over the processes closes each pass.
 */
#include "correlation/ci/ci_external_coupling.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Inputs and target of one spin pass. The pointers are borrowed, and work is overwritten by every
// edited_rank call.
struct Pass {
  int sigma;           // 0 alpha, 1 beta
  int ncore, nact, next;
  const double* h;
  const double* g;
  const int* T;        // binomial table, len nact + 1
  int len;
  i64 alpha_strings;   // strings of the output space's alpha spin
  double* out;
  int* work;           // one string
};

// Takes full orbital numbers, so callers shift active numbers by ncore first.
double eri_external_coupling(const Pass& p, int i, int j, int k, int l) {
  return p.g[dci_pair_index(dci_pair_index(i, j), dci_pair_index(k, l))];
}

// Rank of the string s without the values r1, r2 (-1: none) and with b
// added (-1: none).
int edited_rank(const int* s, int count, int r1, int r2, int b, const Pass& p) {
  // b must not be among the remaining values, which the callers' occupied tests ensure. Inserting
  // it in ascending order keeps the list rankable: {0,2,3} without 2 and with 1 becomes {0,1,3}.
  int* list = p.work;
  int k = 0;
  bool placed = b < 0;
  for (int j = 0; j < count; ++j) {
    if (s[j] == r1 || s[j] == r2) continue;
    if (!placed && b < s[j]) {
      list[k++] = b;
      placed = true;
    }
    list[k++] = s[j];
  }
  if (!placed) list[k++] = b;
  return dci_tuple_rank(list, k, p.T, p.len);
}

// Part of a string as printed: remaining orbitals (active number + 1),
// then one blank per electron taken out.
void print_part(const int* s, int count, int r1, int r2) {
  // The blanks keep the string's printed width while orbital numbers have one digit, so the bars
  // line up with the header line.
  int out = 0;
  for (int j = 0; j < count; ++j) {
    if (s[j] == r1 || s[j] == r2) {
      ++out;
      continue;
    }
    std::printf("%d", s[j] + 1);
  }
  for (int j = 0; j < out; ++j) std::printf(" ");
}

// Every term of one determinant (strings a of na and b of nb electrons,
// coefficient C) for the pass's spin.
void determinant_terms(const Pass& p, const int* sa, int na, const int* sb, int nb, double C) {
  const bool alpha = p.sigma == 0;
  const int* s = alpha ? sa : sb; // sigma string
  const int* t = alpha ? sb : sa; // tau string
  const int ns = alpha ? na : nb, nt = alpha ? nb : na;
  const int o = p.ncore, x0 = p.ncore + p.nact;
  auto line = [&](int sr1, int sr2, int tr) {
    std::printf("     |");
    if (alpha) {
      print_part(s, ns, sr1, sr2);
      std::printf("|");
      print_part(t, nt, tr, -1);
    } else {
      print_part(t, nt, tr, -1);
      std::printf("|");
      print_part(s, ns, sr1, sr2);
    }
    std::printf("|");
  };
  // Ranks of the output determinant: sigma string edited, tau string edited.
  auto ranks = [&](int sr1, int sr2, int sb_add, int tr, int tb_add, int& ra, int& rb) {
    const int rs = edited_rank(s, ns, sr1, sr2, sb_add, p);
    // Without a removal the tau string keeps its own rank, and tb_add is ignored.
    const int rt = tr < 0 ? edited_rank(t, nt, -1, -1, -1, p) : edited_rank(t, nt, tr, -1, tb_add, p);
    ra = alpha ? rs : rt;
    rb = alpha ? rt : rs;
  };
  // One-electron terms.
  for (int pc = 0; pc < ns; ++pc) {
    const int c = s[pc];
    // x takes the place of c and then moves to the end past ns-1-pc electrons, one sign change
    // each. With ns=3, pc=1 passes one electron (sum 4, sign -1) and pc=2 passes none (sum 5, sign
    // +1).
    const double sign = (ns + pc) % 2 ? 1.0 : -1.0;
    int ra, rb;
    ranks(c, -1, -1, -1, -1, ra, rb);
    for (int x = 0; x < p.next; ++x)
      p.out[x + p.next * (ra + p.alpha_strings * rb)] +=
          p.h[dci_pair_index(x0 + x, o + c)] * sign * C;
    line(c, -1, -1);
    std::printf(" s=%2d\n", int(sign));
  }
  // Same-spin terms.
  for (int pc = 0; pc < ns; ++pc)
    for (int pa = 0; pa < pc; ++pa) {
      const int c = s[pc], a = s[pa];
      for (int b = 0; b < p.nact; ++b) {
        bool occupied = false;
        int pb = 0;
        for (int j = 0; j < ns; ++j) {
          // a and c count as empty, so b may equal either one; b = a leaves a in place as a
          // spectator, with its Coulomb and exchange integrals.
          if (s[j] == a || s[j] == c) continue;
          if (s[j] == b) occupied = true;
          if (s[j] < b) ++pb;
        }
        if (occupied) continue;
        // pb is the position of b among the ns-2 electrons left. For ns=3, pa=0, pc=1, pb=1 the
        // string a c d becomes d b x, an even reordering of b x d; the sum 5 gives +1.
        const double sign = (ns + pa + pc + pb) % 2 ? 1.0 : -1.0;
        int ra, rb;
        ranks(a, c, b, -1, -1, ra, rb);
        const i64 I = ra + p.alpha_strings * rb;
        for (int x = 0; x < p.next; ++x)
          p.out[x + p.next * I] +=
              (eri_external_coupling(p, x0 + x, o + c, o + a, o + b) - eri_external_coupling(p, x0 + x, o + a, o + c, o + b)) * sign * C;
        line(a, c, -1);
        std::printf(" a=%d,b=%d,c=%d, s=%2d\n", a + 1, b + 1, c + 1, int(sign));
      }
    }
  // Opposite-spin terms.
  for (int pc = 0; pc < ns; ++pc)
    for (int pa = 0; pa < nt; ++pa) {
      const int c = s[pc], a = t[pa];
      for (int b = 0; b < p.nact; ++b) {
        bool occupied = false;
        int pb = 0;
        for (int j = 0; j < nt; ++j) {
          if (t[j] == a) continue;
          if (t[j] == b) occupied = true;
          if (t[j] < b) ++pb;
        }
        if (occupied) continue;
        // Product of the sigma sign, as in the one-electron terms, and (-1)^(pa+pb) for moving b
        // to its sorted place in the tau string.
        const double sign = (ns + pc + pa + pb) % 2 ? 1.0 : -1.0;
        int ra, rb;
        ranks(c, -1, -1, a, b, ra, rb);
        const i64 I = ra + p.alpha_strings * rb;
        for (int x = 0; x < p.next; ++x)
          p.out[x + p.next * I] += eri_external_coupling(p, x0 + x, o + c, o + a, o + b) * sign * C;
        line(c, -1, a);
        std::printf(" a=%d,b=%d,c=%d, s=%2d\n", a + 1, b + 1, c + 1, int(sign));
      }
    }
}

} // namespace

void dci_full_external_coupling(double* alpha_coupling, double* beta_coupling,
                                const double* vector, const double* h, const double* g,
                                int ncore, int na, int nb, int nact, int next) {
  const bool master = run_state.master, many = run_state.nproc > 1;
  const int N = ncore + nact + next;
  const i64 Na = dci_full_string_count(nact, na), Nb = dci_full_string_count(nact, nb);
  const i64 F = Na * Nb;
  const i64 np = i64(N) * (N + 1) / 2, ng = np * (np + 1) / 2;
  const int len = nact + 1, rows = std::max(na, nb) + 1;
  std::vector<int> T(static_cast<std::size_t>(len) * rows);
  dci_binomial_table(T.data(), len, rows);
  std::vector<double> copies;
  const double* c = vector;
  const double* hh = h;
  const double* gg = g;
  if (!master) {
    copies.assign(static_cast<std::size_t>(F + np + ng), 0.0);
    c = copies.data();
    hh = c + F;
    gg = hh + np;
  }
  if (many) {
    message(const_cast<double*>(c), int(F), MSG_DOUBLE, 0, 'b');
    message(const_cast<double*>(hh), int(np), MSG_DOUBLE, 0, 'b');
    // Sent in pieces because the message length is an int, which the packed integral count can
    // exceed.
    for (i64 at = 0; at < ng; at += i64{1} << 28)
      message(const_cast<double*>(gg) + at, int(std::min(i64{1} << 28, ng - at)), MSG_DOUBLE, 0,
              'b');
  }
  const std::vector<int> alpha = dci_tuple_list(nact, na), beta = dci_tuple_list(nact, nb);
  std::vector<int> work(static_cast<std::size_t>(std::max(na, nb)) + 1);
  for (int sigma = 0; sigma < 2; ++sigma) {
    // The floor of 1 keeps the extent nonzero when the spin has no electrons. The sum below runs
    // over this whole size, so the master's array must hold it even then.
    const i64 size = sigma == 0 ? i64(next) * std::max<i64>(dci_full_string_count(nact, na - 1), 1) * Nb
                                : i64(next) * Na * std::max<i64>(dci_full_string_count(nact, nb - 1), 1);
    std::vector<double> own;
    double* out = sigma == 0 ? alpha_coupling : beta_coupling;
    if (!master) {
      // These buffers start at zero while the master adds straight into the caller's array, so
      // earlier contents there enter the sum once.
      own.assign(static_cast<std::size_t>(size), 0.0);
      out = own.data();
    }
    // The stride counts alpha strings after the removal: with nact=4 and na=2 it is 4 in the alpha
    // pass and 6 in the beta pass.
    Pass p{sigma, ncore, nact, next, hh, gg, T.data(), len,
           sigma == 0 ? std::max<i64>(dci_full_string_count(nact, na - 1), 1) : Na, out,
           work.data()};
    for (i64 ib = 0; ib < Nb; ++ib)
      for (i64 ia = 0; ia < Na; ++ia) {
        const i64 I = ia + Na * ib;
        const int* sa = alpha.data() + ia * na;
        const int* sb = beta.data() + ib * nb;
        std::printf("%3d: |", int(I));
        for (int k = 0; k < na; ++k) std::printf("%d", sa[k] + 1);
        std::printf("|");
        for (int k = 0; k < nb; ++k) std::printf("%d", sb[k] + 1);
        std::printf("|\n");
        // Cyclic deal: with 3 processes, determinant 7 belongs to rank 1. The test follows the
        // header print, so headers appear on every process.
        if (I % run_state.nproc != run_state.rank) continue;
        determinant_terms(p, sa, na, sb, nb, c[I]);
      }
    std::fflush(stdout);
    for (i64 at = 0; many && at < size; at += i64{1} << 28)
      message(out + at, int(std::min(i64{1} << 28, size - at)), MSG_DOUBLE, 0, '+');
  }
}

} // namespace talvero
