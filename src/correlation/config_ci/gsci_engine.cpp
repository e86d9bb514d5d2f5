/*
 * Builds and applies the spin-orbital CI Hamiltonian, storing only its reference block and
 * generating the other elements whenever a product is needed. A determinant is an internal
 * configuration plus a virtual string; its index is the class offset plus configuration times
 * string count plus string, an order that the lists, matrix loops and listing must share. Each
 * Hamiltonian routine loads integrals and lists onto every process, computes a share, and sums the
 * shares on the master, which writes the record. All processes must therefore enter these routines
 * together. The Davidson wrapper passes them to a general solver as callbacks.
 */
#include "correlation/config_ci/gsci_engine.hpp"

#include "correlation/ci/ci_occupations.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "correlation/config_ci/gci_engine.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Packed index of a symmetric pair, the same for either order: (3,1) and (1,3) both give
// 3*4/2+1=7.
inline i64 pk_gsci_engine(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The order matters: level 0 takes the first class and level 1 the first four, and class 0 must
// stay the reference because NT[1] is read as the number of reference determinants.
constexpr sci_class_rec kClassesEngine[9] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0},
                                       {0, 2}, {2, 1}, {1, 2}, {2, 2}};

// Advances an ascending string of k elements below n to the next one in
// colexicographic order; false after the last.
bool next_string(int* s, int k, int n) {
  // The lowest element that can rise without meeting its neighbour moves up, and those below it
  // drop back to 0, 1, 2 and so on. For k=2 and n=4, {1,2} cannot raise its 1, so the 2 becomes 3
  // and the string is {0,3}. With k=0 the result is false at once, so a do-while caller still
  // handles the one empty string.
  for (int i = 0; i < k; ++i) {
    const int limit = i + 1 < k ? s[i + 1] : n;
    if (s[i] + 1 < limit) {
      ++s[i];
      for (int j = 0; j < i; ++j) s[j] = j;
      return true;
    }
  }
  return false;
}

// Integrals, lists and virtual strings held by every process for one call.
struct SpaceGsciEngine {
  // Held by reference, so the tables must outlive this object.
  const gsci_tables_rec& t;
  std::vector<double> h, R;
  std::vector<int> Ko;
  std::vector<std::vector<int>> vstr;
  int L, vbase;
  // The master reads the records and the others receive broadcasts, so every process must
  // construct this at the same point. The entries argument limits how many internal configurations
  // are loaded; the reference block needs only the first F of them.
  SpaceGsciEngine(const gsci_engine_args& a, i64 entries) : t(*a.t), L(t.len()), vbase(t.No + t.Nf) {
    const i64 S = i64(a.M2) * (a.M2 + 1) / 2, S2 = S * (S + 1) / 2, len = i64(L) * entries;
    h.resize(static_cast<std::size_t>(std::max<i64>(S, 1)));
    R.resize(static_cast<std::size_t>(std::max<i64>(S2, 1)));
    Ko.resize(static_cast<std::size_t>(std::max<i64>(len, 1)));
    if (run_state.master) {
      if (S > 0) rec_read(a.H, 0, h.data(), 8 * S);
      if (S2 > 0) rec_read(a.R, 0, R.data(), 8 * S2);
      if (len > 0) rec_read(a.Ko, 0, Ko.data(), 4 * len);
    }
    message_long(h.data(), S, MSG_DOUBLE, 0, 'b');
    message_long(R.data(), S2, MSG_DOUBLE, 0, 'b');
    message_long(Ko.data(), len, MSG_INT, 0, 'b');
    for (int c = 0; c < t.nclass; ++c) vstr.push_back(corr_gsci_virtual_strings(t.rows[c].y, t.Nv));
  }
  const int* ko(i64 entry) const { return Ko.data() + entry * L; }
  // The occupied list of virtual string s of internal configuration entry
  // (class c): the markers at the end replaced by the string.
  void det(int* out, int c, i64 entry, i64 s) const {
    // Virtual orbitals lie above every o and f orbital, so replacing the trailing markers keeps
    // the list ascending, as element() needs. With No=2 and Nf=2, the entry {1,2,3,4} and virtual
    // string {2} give 2+4=6 and the list {1,2,3,6}.
    std::memcpy(out, ko(entry), sizeof(int) * static_cast<std::size_t>(L));
    const int y = t.rows[c].y;
    for (int k = 0; k < y; ++k) out[L - y + k] = vstr[c][s * y + k] + vbase;
  }
  // <D1|H|D2> for ascending lists, 0 beyond two differences.
  double element(const int* D1, const int* D2) const {
    // All electrons are passed as a single string, with a null second string of length zero. Spin
    // selection comes from the mixed-spin zeros in the integrals, not from the lists.
    int holes[2], parts[2], sign = 1;
    const int k = dci_occ_compare_upto_double(D1, D2, holes, parts, &sign, L);
    if (k == 0) return corr_det_diagonal(h.data(), R.data(), D2, nullptr, L, 0);
    if (k == 1)
      return sign * corr_det_single(h.data(), R.data(), D2, nullptr, holes[0], parts[0], L, 0);
    if (k == 2)
      return sign * corr_det_double_same(R.data(), holes[0], parts[0], holes[1], parts[1]);
    return 0.0;
  }
};

// Calls f(value, lower index, higher index) for every nonzero-candidate
// element of the class pair (ci, cj <= ci) whose higher determinant this
// process owns (index modulo the process count).
template <class Fn> void visit_pair_gsci_engine(const SpaceGsciEngine& S, int ci, int cj, Fn&& f) {
  const gsci_tables_rec& t = S.t;
  const int yi = t.rows[ci].y, yj = t.rows[cj].y, L = S.L;
  const i64 nvi = t.virtual_strings(ci), nvj = t.virtual_strings(cj);
  const i64 noi = t.NTo[ci + 1] - t.NTo[ci], noj = t.NTo[cj + 1] - t.NTo[cj];
  if (nvi == 0 || nvj == 0 || noi == 0 || noj == 0) return;
  const int P = run_state.nproc, rank = run_state.rank, marker = S.vbase;
  const int* vi = S.vstr[ci].data();
  const int* vj = S.vstr[cj].data();
  // For each virtual string of class ci, the strings of class cj missing at
  // most b of its orbitals (b = 0, 1); with A internal differences only
  // b = 2 - A can couple, and b = 2 admits every string.
  std::vector<i64> start[2];
  // Each list stores the admitted strings back to back, and start[b][x] to start[b][x+1] bounds
  // those of string x. They are appended in ascending order, which the early break in the
  // innermost loop depends on.
  std::vector<std::int32_t> list[2];
  for (int b = 0; b < 2; ++b) {
    start[b].assign(static_cast<std::size_t>(nvi) + 1, 0);
    for (i64 x = 0; x < nvi; ++x) {
      for (i64 z = 0; z < nvj; ++z)
        if (corr_gci_virtual_difference(vi + x * yi, yi, vj + z * yj, yj) <= b)
          list[b].push_back(static_cast<std::int32_t>(z));
      start[b][x + 1] = static_cast<i64>(list[b].size());
    }
  }
  std::vector<int> Di(static_cast<std::size_t>(L) + 1), Dj(Di.size());
  for (i64 q = 0; q < noi; ++q) {
    const int* Kq = S.ko(t.NTo[ci] + q);
    // Within one class only r <= q is visited, and for r == q only sj <= si. Each unordered pair
    // of determinants thus comes up at most once, and the lower index passed to f never exceeds
    // the higher one.
    const i64 rend = ci == cj ? q + 1 : noj;
    for (i64 r = 0; r < rend; ++r) {
      const int* Kr = S.ko(t.NTo[cj] + r);
      // Both screens look at internal configurations alone, so one test can drop a whole block of
      // determinant pairs: with 15 virtual strings on each side, 225 of them.
      if (corr_gci_list_difference(Kq, Kr, L) > 2) continue;
      const int A = corr_gci_internal_difference(Kq, Kr, L, marker);
      if (A > 2) continue;
      const bool same = ci == cj && r == q;
      const int mb = 2 - A;
      for (i64 si = 0; si < nvi; ++si) {
        const i64 D = t.NT[ci] + q * nvi + si;
        // Ownership by the higher index gives each element to exactly one process, so partial
        // results can be summed without counting anything twice.
        if (D % P != rank) continue;
        S.det(Di.data(), ci, t.NTo[ci] + q, si);
        const i64 k0 = mb < 2 ? start[mb][si] : 0, k1 = mb < 2 ? start[mb][si + 1] : nvj;
        for (i64 k = k0; k < k1; ++k) {
          const i64 sj = mb < 2 ? list[mb][k] : k;
          if (same && sj > si) break;
          S.det(Dj.data(), cj, t.NTo[cj] + r, sj);
          f(S.element(Dj.data(), Di.data()), t.NT[cj] + r * nvj + sj, D);
        }
      }
    }
  }
}

void read_vec_gsci_engine(const char* name, int k, i64 NT, double* x) {
  rec_read(name, 8 * i64(k) * NT, x, 8 * NT);
}

} // namespace

i64 gsci_tables_rec::virtual_strings(int c) const { return mcscf_binomial(Nv, rows[c].y); }

// Both y=0 and y>Nv return an empty vector, although the first case has one string without
// elements and the second has none. The number of strings must therefore come from
// virtual_strings(), not from the size of this vector.
std::vector<int> corr_gsci_virtual_strings(int y, int Nv) {
  std::vector<int> out;
  if (y < 0 || y > Nv) return out;
  std::vector<int> s(static_cast<std::size_t>(y));
  for (int k = 0; k < y; ++k) s[k] = k;
  do out.insert(out.end(), s.begin(), s.end());
  while (next_string(s.data(), y, Nv));
  return out;
}

i64 corr_gsci_list_class(int* out, int No, int Nf, int x, int y, int na_c) {
  if (na_c < 0 || na_c > Nf || x < 0 || x > No) return 0;
  std::vector<int> a(static_cast<std::size_t>(na_c)), hs(static_cast<std::size_t>(x));
  for (int k = 0; k < na_c; ++k) a[k] = k;
  i64 n = 0;
  do {
    // The holes restart for every active string, so an entry's position in its class is active
    // index times C(No,x) plus hole index.
    for (int k = 0; k < x; ++k) hs[k] = k;
    do {
      int at = 0;
      // With na_c = Na + x - y the row length is No - x + (Na + x - y) + y = No + Na, so the rows
      // of every class share one stride and can be compared directly.
      int* e = out + n * (No - x + na_c + y);
      for (int p = 0, h = 0; p < No; ++p) {
        if (h < x && hs[h] == p) {
          ++h;
          continue;
        }
        e[at++] = p;
      }
      for (int k = 0; k < na_c; ++k) e[at++] = No + a[k];
      for (int k = 0; k < y; ++k) e[at++] = No + Nf;
      ++n;
    } while (next_string(hs.data(), x, No));
  } while (next_string(a.data(), na_c, Nf));
  return n;
}

gsci_tables_rec corr_gsci_class_tables(int* list, int No, int Nf, int Na, int Nv, int level) {
  gsci_tables_rec t;
  t.No = No;
  t.Nf = Nf;
  t.Na = Na;
  t.Nv = Nv;
  t.nclass = level == 0 ? 1 : level == 1 ? 4 : 9;
  t.rows.assign(kClassesEngine, kClassesEngine + t.nclass);
  t.NT.assign(1, 0);
  t.NTo.assign(1, 0);
  t.NTf.assign(1, 0);
  for (const sci_class_rec& r : t.rows) {
    // Holes in o add active electrons and virtual electrons remove them. With No=6, Nf=4, Na=2 and
    // Nv=6, class (1,1) keeps 2 active electrons: 6 active strings, 6*6=36 configurations and
    // 36*6=216 determinants. Configurations are counted even when Nv is too small for y, so a
    // class can have entries but no determinants.
    const int na_c = Na + r.x - r.y;
    const i64 f = mcscf_binomial(Nf, na_c), o = f * mcscf_binomial(No, r.x);
    t.NTf.push_back(t.NTf.back() + f);
    t.NTo.push_back(t.NTo.back() + o);
    t.NT.push_back(t.NT.back() + o * mcscf_binomial(Nv, r.y));
  }
  if (list)
    for (int c = 0; c < t.nclass; ++c)
      corr_gsci_list_class(list + t.NTo[c] * t.len(), No, Nf, t.rows[c].x, t.rows[c].y,
                           Na + t.rows[c].x - t.rows[c].y);
  return t;
}

void corr_gsci_expand_integrals(const double* hm, const double* Rm, int m, double* H, double* R) {
  const int M = 2 * m;
  // Parity is the spin and halving gives the spatial orbital: H(3,1) takes hm(1,0), while H(3,2)
  // mixes spins and is zero.
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) H[pk_gsci_engine(p, q)] = (p + q) % 2 == 0 ? hm[pk_gsci_engine(p / 2, q / 2)] : 0.0;
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) {
      const i64 f = pk_gsci_engine(p, q);
      const bool pq = (p + q) % 2 == 0;
      // The bounds on r and s keep pair(r,s) from exceeding pair(p,q), so each packed element is
      // written once. Spins must match inside each pair, but the two pairs may have different
      // spins.
      for (int r = 0; r <= p; ++r)
        for (int s = 0; s <= (r < p ? r : q); ++s) {
          const bool rs = (r + s) % 2 == 0;
          R[f * (f + 1) / 2 + pk_gsci_engine(r, s)] =
              pq && rs ? Rm[pk_gsci_engine(pk_gsci_engine(p / 2, q / 2), pk_gsci_engine(r / 2, s / 2))] : 0.0;
        }
    }
}

void corr_gsci_spin_orbital_integrals(const char* H, const char* R, const char* Hm,
                                      const char* Rm, int m) {
  // Spatial and expanded arrays are in memory together here. S is roughly 4K, so the two-electron
  // array grows about sixteenfold for large m; at m=2 it goes from 6 to 55 elements.
  const i64 K = i64(m) * (m + 1) / 2, S = i64(m) * (2 * m + 1);
  std::vector<double> hm(static_cast<std::size_t>(std::max<i64>(K, 1)));
  std::vector<double> rm(static_cast<std::size_t>(std::max<i64>(K * (K + 1) / 2, 1)));
  std::vector<double> h(static_cast<std::size_t>(std::max<i64>(S, 1)));
  std::vector<double> r(static_cast<std::size_t>(std::max<i64>(S * (S + 1) / 2, 1)));
  if (K > 0) {
    rec_read(Hm, 0, hm.data(), 8 * K);
    rec_read(Rm, 0, rm.data(), 8 * K * (K + 1) / 2);
  }
  corr_gsci_expand_integrals(hm.data(), rm.data(), m, h.data(), r.data());
  if (S > 0) {
    rec_write(H, 0, h.data(), 8 * S);
    rec_write(R, 0, r.data(), 8 * S * (S + 1) / 2);
  }
}

std::string corr_gsci_picture(const int* occ, int len, int No, int Nf, int Nv) {
  const int n = (No + Nf + Nv) / 2;
  std::vector<int> o(static_cast<std::size_t>(n), 0);
  // Bit 1 marks an alpha electron and bit 2 a beta one, so 3 is a doubly occupied orbital. With
  // No=2, Nf=4 and Nv=2, the list {0,1,2,5} gives the codes 3, 1, 2, 0, drawn as '*', '+', '-' and
  // '.'.
  for (int k = 0; k < len; ++k)
    if (occ[k] >= 0 && occ[k] / 2 < n) o[occ[k] / 2] |= occ[k] % 2 == 0 ? 1 : 2;
  static constexpr char kChar[4] = {'.', '+', '-', '*'};
  std::string text;
  for (int p = 0; p < n; ++p) {
    if (2 * p == No) text.push_back('|');
    if (2 * p == No + Nf) text.push_back('|');
    text.push_back(kChar[o[p]]);
  }
  // A boundary after the last orbital is not reached by the loop. Adding its bar here gives every
  // picture exactly two bars, which the column widths of the listing rely on.
  if (2 * n == No) text.push_back('|');
  if (2 * n == No + Nf) text.push_back('|');
  return text;
}

void corr_gsci_reference_hamiltonian(const char* out, const gsci_engine_args& a, i64 F) {
  const SpaceGsciEngine S(a, F);
  std::vector<double> H(static_cast<std::size_t>(F * (F + 1) / 2), 0.0);
  // Reference configurations contain no markers and stand for one determinant each, so their
  // entries serve directly as occupied lists. Rows are dealt out by rank, and a process leaves the
  // other rows zero for the sum.
  for (i64 i = run_state.rank; i < F; i += run_state.nproc)
    for (i64 j = 0; j <= i; ++j) H[i * (i + 1) / 2 + j] = S.element(S.ko(j), S.ko(i));
  message_long(H.data(), static_cast<i64>(H.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, H.data(), 8 * static_cast<i64>(H.size()));
}

void corr_gsci_diagonal(const char* out, const gsci_engine_args& a) {
  const SpaceGsciEngine S(a, a.t->NTo.back());
  const gsci_tables_rec& t = S.t;
  const i64 NT = t.NT.back();
  std::vector<double> d(static_cast<std::size_t>(NT), 0.0);
  std::vector<int> D(static_cast<std::size_t>(S.L) + 1);
  for (int c = 0; c < t.nclass; ++c) {
    const i64 nv = t.virtual_strings(c);
    for (i64 q = t.NTo[c]; q < t.NTo[c + 1]; ++q) {
      // Work is shared by configuration here, not by determinant index. Each element is set by one
      // process and stays zero elsewhere, so the sum assembles the diagonal.
      if (q % run_state.nproc != run_state.rank) continue;
      for (i64 s = 0; s < nv; ++s) {
        S.det(D.data(), c, q, s);
        d[t.NT[c] + (q - t.NTo[c]) * nv + s] =
            corr_det_diagonal(S.h.data(), S.R.data(), D.data(), nullptr, S.L, 0);
      }
    }
  }
  message_long(d.data(), NT, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, d.data(), 8 * NT);
}

void corr_gsci_sigma(const char* out, const char* in, const gsci_engine_args& a, int oi, int ii) {
  timer_op("H", '-');
  const SpaceGsciEngine S(a, a.t->NTo.back());
  const gsci_tables_rec& t = S.t;
  const i64 NT = t.NT.back();
  std::vector<double> x(static_cast<std::size_t>(NT)), acc(x.size(), 0.0);
  if (run_state.master) read_vec_gsci_engine(in, ii, NT, x.data());
  message_long(x.data(), NT, MSG_DOUBLE, 0, 'b');
  std::vector<char> zero(static_cast<std::size_t>(t.nclass), 0);
  for (int c = 0; c < t.nclass; ++c) {
    double m = 0.0;
    for (i64 k = t.NT[c]; k < t.NT[c + 1]; ++k) m = std::max(m, std::fabs(x[k]));
    // Only exact zeros count, so one nonzero coefficient keeps the class active. A pair with a
    // single zero class is still needed, because the other class contributes to the result there.
    zero[c] = m == 0.0;
  }
  for (int ci = 0; ci < t.nclass; ++ci) {
    for (int cj = 0; cj <= ci; ++cj) {
      // Classes 5 and 6 differ by three electron moves; pairs of two zero
      // blocks add nothing.
      if (zero[ci] && zero[cj]) continue;
      char pair[16];
      // Timers are keyed by the numbers of virtual electrons, so several class pairs share a
      // label: classes 1 and 4 both have y=0 and are timed together under 0:0.
      std::snprintf(pair, sizeof pair, "%d:%d", std::min(t.rows[ci].y, t.rows[cj].y),
                    std::max(t.rows[ci].y, t.rows[cj].y));
      timer_op(pair, '0');
      timer_op(pair, '-');
      visit_pair_gsci_engine(S, ci, cj, [&](double v, i64 lo, i64 hi) {
        // The visitor covers one triangle only, so an off-diagonal element acts in both
        // directions, while a diagonal one must be added once.
        if (lo == hi) {
          acc[hi] += v * x[hi];
        } else {
          acc[lo] += v * x[hi];
          acc[hi] += v * x[lo];
        }
      });
      timer_op(pair, '+');
    }
    if (run_state.master) {
      std::printf(".");
      std::fflush(stdout);
    }
  }
  message_long(acc.data(), NT, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(out, 8 * i64(oi) * NT, acc.data(), 8 * NT);
    std::printf("\n");
    std::fflush(stdout);
  }
  timer_op("H", '+');
}

void corr_gsci_davidson(const gsci_engine_args& a, const char* T, const char* E, const char* T0,
                        double E0, double eps, int n) {
  ci_davidson_ops ops;
  ops.reference_hamiltonian = [&](const char* out) {
    corr_gsci_reference_hamiltonian(out, a, a.t->NT[1]);
  };
  ops.diagonal = [&](const char* out) { corr_gsci_diagonal(out, a); };
  // Input vector k goes to output vector k. All three callbacks capture a by reference, so they
  // are valid only while this call runs.
  ops.sigma = [&](const char* out, const char* in, int k) { corr_gsci_sigma(out, in, a, k, k); };
  ci_davidson_args d;
  d.F = a.t->NT[1];
  d.NT = a.t->NT.back();
  d.T = T;
  d.E = E;
  d.T0 = T0;
  d.E0 = E0;
  d.eps = eps;
  d.n = n;
  corr_sigma_davidson(ops, d);
}

void corr_gsci_print_vectors(const char* T, const char* E, const gsci_engine_args& a,
                             double threshold, int u) {
  // The master's listing while the others wait: its stop ends every process.
  run_master_only([&] {
    const gsci_tables_rec& t = *a.t;
    const i64 NT = t.NT.back();
    const int L = t.len();
    std::vector<int> Ko(static_cast<std::size_t>(std::max<i64>(t.NTo.back() * L, 1)));
    if (t.NTo.back() * L > 0) rec_read(a.Ko, 0, Ko.data(), 4 * t.NTo.back() * L);
    std::vector<double> e(static_cast<std::size_t>(u)), c(static_cast<std::size_t>(NT * u));
    if (u > 0) {
      rec_read(E, 0, e.data(), 8 * i64(u));
      rec_read(T, 0, c.data(), 8 * NT * u);
    }
    // The indent matches the row prefix: 14 characters up to the opening bar, the picture of one
    // character per orbital plus two bars, and the closing bar, which is orbitals + 17. Energies
    // and coefficients then both use columns of 12.
    std::printf("\n%*s", (t.No + t.Nf + t.Nv) / 2 + 17, "");
    for (double x : e) std::printf(" %11.5lf", x);
    std::printf("\n");
    std::vector<int> D(static_cast<std::size_t>(L) + 1);
    for (int cl = 0; cl < t.nclass; ++cl) {
      const int y = t.rows[cl].y;
      if (y < 0 || y > 2) run_abort();
      const std::vector<int> vs = corr_gsci_virtual_strings(y, t.Nv);
      const i64 nv = t.virtual_strings(cl);
      for (i64 q = 0; q < t.NTo[cl + 1] - t.NTo[cl]; ++q)
        for (i64 s = 0; s < nv; ++s) {
          const i64 I = t.NT[cl] + q * nv + s;
          double big = 0.0;
          for (int k = 0; k < u; ++k) big = std::max(big, std::fabs(c[k * NT + I]));
          // Without vectors the listing is all or nothing: every determinant for a threshold of
          // zero or less, otherwise no rows.
          if (u > 0 ? big < threshold : threshold > 0.0) continue;
          std::memcpy(D.data(), Ko.data() + (t.NTo[cl] + q) * L, sizeof(int) * L);
          for (int k = 0; k < y; ++k) D[L - y + k] = vs[s * y + k] + t.No + t.Nf;
          std::printf(" %2d: %7lld |%s|", cl, static_cast<long long>(I),
                      corr_gsci_picture(D.data(), L, t.No, t.Nf, t.Nv).c_str());
          for (int k = 0; k < u; ++k) std::printf("  %10.7lf", c[k * NT + I]);
          std::printf("\n");
        }
    }
    std::fflush(stdout);
  });
}

} // namespace talvero
