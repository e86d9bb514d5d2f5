// Fixtures of the local-fit derivative tests: owner tables and partner
// lists, a writer of the stored index / values records and of the
// half-transformed record in their documented layouts (the record writers
// of the program are not part of this version), and the term
// E = sum D(a, b, P) (ab|P) evaluated through the fitted-density projection
// (an independent route to the integrals).
#pragma once

#include "../coulomb_fit/fit_gradient_support.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstring>
#include <functional>
#include <vector>

namespace talvero::test {

struct LocalFitLists {
  std::vector<int> Kpr; // natom
  std::vector<int> Krr; // natom x natom, rows ended by -1 unless full
};

// Partner lists from a predicate (j ascending), owners from a table.
inline LocalFitLists make_lists(int natom, const std::vector<int>& owner,
                                const std::function<bool(int, int)>& partner) {
  LocalFitLists l;
  l.Kpr = owner;
  l.Krr.assign(static_cast<std::size_t>(natom) * natom, 0);
  for (int i = 0; i < natom; ++i) {
    int n = 0;
    for (int j = 0; j < natom; ++j)
      if (partner(i, j)) l.Krr[static_cast<std::size_t>(i) * natom + n++] = j;
    if (n < natom) l.Krr[static_cast<std::size_t>(i) * natom + n] = -1;
  }
  return l;
}

// Dense three-index array D[(a nbf + b) nfit + P].
inline std::size_t d_index(const FitSystem& s, int a, int b, int P) {
  return (static_cast<std::size_t>(a) * s.nbf() + b) * s.nfit() + P;
}

inline int atom_of_shell(const basis_rec* b, int shell) {
  int i = 0;
  while (shell >= b->atom_first_shell[i + 1]) ++i;
  return i;
}

// Writes the index and values records of this process from the dense D: its
// rows are the shells of the atoms owned by it, a row shell s lists the
// orbital shells t of its atom's partners with listA(s, t) and the fit
// shells Q with listB(s, Q). Returns the part of D the records hold (zero
// elsewhere).
inline std::vector<double> write_local_fit_records(
    const FitSystem& sys, const LocalFitLists& lists, const std::vector<double>& D,
    const std::function<bool(int, int)>& listA, const std::function<bool(int, int)>& listB,
    const char* values, const char* index) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom, nS = ob->nshell, nF = fb->nshell;
  std::vector<double> held(D.size(), 0.0);
  std::vector<int> rows;
  for (int i = 0; i < natom; ++i)
    if (lists.Kpr[i] == run_state.rank)
      for (int s = ob->atom_first_shell[i]; s < ob->atom_first_shell[i + 1]; ++s) rows.push_back(s);
  std::vector<int> ints = {nS, nF};
  for (int s = 0; s <= nS; ++s) ints.push_back(ob->shell_first[s]);
  for (int s = 0; s <= nF; ++s) ints.push_back(fb->shell_first[s]);
  ints.push_back(static_cast<int>(rows.size()));
  for (int r = 0; r < nS; ++r) ints.push_back(r < static_cast<int>(rows.size()) ? rows[r] : 0);
  std::vector<double> vals;
  for (int s : rows) {
    const int i = atom_of_shell(ob, s);
    std::vector<int> la, lb;
    for (int t = 0; t < nS; ++t) {
      const int j = atom_of_shell(ob, t);
      bool partner = false;
      for (int q = 0; q < natom; ++q) {
        const int p = lists.Krr[static_cast<std::size_t>(i) * natom + q];
        if (p < 0) break;
        partner = partner || p == j;
      }
      if (partner && listA(s, t)) la.push_back(t);
    }
    for (int Q = 0; Q < nF; ++Q)
      if (listB(s, Q)) lb.push_back(Q);
    ints.push_back(static_cast<int>(la.size()));
    for (int k = 0; k < nS; ++k) ints.push_back(k < static_cast<int>(la.size()) ? la[k] : 0);
    ints.push_back(static_cast<int>(lb.size()));
    for (int k = 0; k < nF; ++k) ints.push_back(k < static_cast<int>(lb.size()) ? lb[k] : 0);
    for (int a = ob->shell_first[s]; a < ob->shell_first[s + 1]; ++a)
      for (int t : la)
        for (int b = ob->shell_first[t]; b < ob->shell_first[t + 1]; ++b)
          for (int Q : lb)
            for (int P = fb->shell_first[Q]; P < fb->shell_first[Q + 1]; ++P) {
              vals.push_back(D[d_index(sys, a, b, P)]);
              held[d_index(sys, a, b, P)] = D[d_index(sys, a, b, P)];
            }
  }
  // The store is a stack: the values record (the newer one) goes first.
  if (rec_exists(values)) rec_free(values);
  if (rec_exists(index)) rec_free(index);
  rec_alloc(index, 4 * static_cast<std::int64_t>(ints.size()));
  rec_write(index, 0, ints.data(), 4 * static_cast<std::int64_t>(ints.size()));
  rec_alloc(values, 8 * static_cast<std::int64_t>(vals.size()) + 8);
  if (!vals.empty()) rec_write(values, 0, vals.data(), 8 * static_cast<std::int64_t>(vals.size()));
  return held;
}

// Writes this process's half-transformed record `name` for a batch of nb
// orbitals: rows as in write_local_fit_records, each row shell s listing
// the fit shells Q with listB(s, Q), and per row function a the block
// X(a, k, P), k < nb (X[(a nx + k) nfit + P], nx >= nb orbitals held).
// Returns D(a, b, P) = sum_k X(a, k, P) C[(k0 + k) nbf + b] over every
// function b of the row atom's partners and the listed P (zero elsewhere).
inline std::vector<double> write_half_transformed(const FitSystem& sys, const LocalFitLists& lists,
                                                  const std::vector<double>& X,
                                                  const std::vector<double>& C, int k0, int nx,
                                                  int nb,
                                                  const std::function<bool(int, int)>& listB,
                                                  const char* name) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int natom = ob->natom, nS = ob->nshell, nF = fb->nshell, nbf = sys.nbf(), nfit = sys.nfit();
  std::vector<double> D(static_cast<std::size_t>(nbf) * nbf * nfit, 0.0);
  std::vector<int> rows;
  for (int i = 0; i < natom; ++i)
    if (lists.Kpr[i] == run_state.rank)
      for (int s = ob->atom_first_shell[i]; s < ob->atom_first_shell[i + 1]; ++s) rows.push_back(s);
  std::vector<int> ints = {nS, nF};
  for (int s = 0; s <= nS; ++s) ints.push_back(ob->shell_first[s]);
  for (int s = 0; s <= nF; ++s) ints.push_back(fb->shell_first[s]);
  ints.push_back(static_cast<int>(rows.size()));
  for (int r = 0; r < nS; ++r) ints.push_back(r < static_cast<int>(rows.size()) ? rows[r] : 0);
  std::vector<char> bytes(ints.size() * 4);
  std::memcpy(bytes.data(), ints.data(), bytes.size());
  for (int s : rows) {
    const int i = atom_of_shell(ob, s);
    std::vector<int> lb = {0};
    for (int Q = 0; Q < nF; ++Q)
      if (listB(s, Q)) lb.push_back(Q);
    lb[0] = static_cast<int>(lb.size()) - 1;
    lb.resize(nF + 1, 0);
    const std::size_t at = bytes.size();
    bytes.resize(at + 4 * lb.size());
    std::memcpy(bytes.data() + at, lb.data(), 4 * lb.size());
    for (int a = ob->shell_first[s]; a < ob->shell_first[s + 1]; ++a) {
      std::vector<double> block;
      for (int k = 0; k < nb; ++k)
        for (int q = 1; q <= lb[0]; ++q)
          for (int P = fb->shell_first[lb[q]]; P < fb->shell_first[lb[q] + 1]; ++P)
            block.push_back(X[(static_cast<std::size_t>(a) * nx + k) * nfit + P]);
      const std::size_t where = bytes.size();
      bytes.resize(where + 8 * block.size());
      if (!block.empty()) std::memcpy(bytes.data() + where, block.data(), 8 * block.size());
      for (int q = 0; q < natom && nb > 0; ++q) {
        const int j = lists.Krr[static_cast<std::size_t>(i) * natom + q];
        if (j < 0) break;
        for (int b = ob->atom_first[j]; b < ob->atom_first[j + 1]; ++b)
          for (int r = 1; r <= lb[0]; ++r)
            for (int P = fb->shell_first[lb[r]]; P < fb->shell_first[lb[r] + 1]; ++P)
              for (int k = 0; k < nb; ++k)
                D[d_index(sys, a, b, P)] += X[(static_cast<std::size_t>(a) * nx + k) * nfit + P] *
                                             C[static_cast<std::size_t>(k0 + k) * nbf + b];
      }
    }
  }
  if (rec_exists(name)) rec_free(name);
  rec_alloc(name, static_cast<std::int64_t>(bytes.size()));
  rec_write(name, 0, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return D;
}

// E = sum D(a, b, P) (ab|P) from the projection with one density set per
// fit function P (the symmetrised slice of D). Collective; every process
// passes its own part of D, which is summed first.
inline double local_fit_energy(const FitSystem& sys, const std::vector<double>& D) {
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const std::size_t U = sys.packed();
  std::vector<double> all(D);
  message(all.data(), static_cast<int>(all.size()), MSG_DOUBLE, 0, '+');
  std::vector<double> S(U * nfit, 0.0), d(static_cast<std::size_t>(nfit) * nfit, 0.0);
  for (int P = 0; P < nfit; ++P)
    for (int m = 0; m < nbf; ++m)
      for (int n = 0; n <= m; ++n)
        S[P * U + static_cast<std::size_t>(m) * (m + 1) / 2 + n] =
            0.5 * (all[d_index(sys, m, n, P)] + all[d_index(sys, n, m, P)]);
  int2e_coulomb_fit_rhs(S.data(), d.data(), sys.orbital, sys.fit, nfit, 0.0, 0.0);
  double e = 0.0;
  for (int P = 0; P < nfit; ++P) e += d[static_cast<std::size_t>(P) * nfit + P];
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  return e;
}

} // namespace talvero::test
