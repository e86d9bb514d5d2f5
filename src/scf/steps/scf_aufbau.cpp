// Aufbau check of converged SCF orbitals and their re-occupation.
#include "scf/steps/scf_aufbau.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr i64 pk(int n) { return n > 0 ? static_cast<i64>(n) * (n + 1) / 2 : 0; }

double* at(double* base, i64 offset) { return base ? base + offset : nullptr; }

// Collective product; empty shapes do nothing.
void mult(const double* A, const double* B, double* Z, int m, int k, int n, int codeA, int codeB,
          int codeZ) {
  if (m > 0 && n > 0 && k > 0) mat_mult(A, B, Z, m, k, n, 1.0, 0.0, codeA, codeB, codeZ);
}

void swap_columns(double* C, int n, int i, int j) {
  std::swap_ranges(C + static_cast<i64>(n) * i, C + static_cast<i64>(n) * (i + 1),
                   C + static_cast<i64>(n) * j);
}

// The worse of two boundaries: the one whose virtual lies further below
// its occupied orbital.
scf_aufbau_gap worse(const scf_aufbau_gap& a, const scf_aufbau_gap& b) {
  if (a.occupied < 0) return b;
  if (b.occupied < 0) return a;
  return (b.e_occupied - b.e_virtual) > (a.e_occupied - a.e_virtual) ? b : a;
}

void mark(scf_aufbau_gap& g) {
  g.violated = g.occupied >= 0 && g.e_virtual < g.e_occupied - SCF_AUFBAU_TOLERANCE ? 1 : 0;
}

// One spin of closed-shell or unrestricted orbitals: eigenvalues of the
// occupied and the virtual block of F; with reoccupy and a violation the
// blocks are canonicalised and every occupied orbital above a lower virtual
// exchanged with it (highest occupied with lowest virtual, and so on).
scf_aufbau_gap spin_blocks(const char* F_rec, const char* C_rec, int n, int No, int spin,
                           int reoccupy) {
  scf_aufbau_gap g;
  g.spin = spin;
  const int nv = n - No;
  if (No <= 0 || nv <= 0) return g;
  const bool master = run_state.master != 0;
  const i64 nn = static_cast<i64>(n) * n, off = static_cast<i64>(n) * No;
  const i64 size = pk(n) + 3 * nn + pk(No) + pk(nv) + static_cast<i64>(No) * No +
                   static_cast<i64>(nv) * nv + n;
  double* F = mem_take_doubles_master(size);
  double* C = at(F, pk(n));
  double* T = at(C, nn);
  double* Cn = at(T, nn);
  double* Foo = at(Cn, nn);
  double* Fvv = at(Foo, pk(No));
  double* Uo = at(Fvv, pk(nv));
  double* Uv = at(Uo, static_cast<i64>(No) * No);
  double* e = at(Uv, static_cast<i64>(nv) * nv);
  if (master) {
    rec_read(F_rec, 0, F, 8 * pk(n));
    rec_read(C_rec, 0, C, 8 * nn);
  }
  mult(F, C, T, n, n, n, 0, 1, 1);
  mult(C, T, Foo, No, n, No, -1, 1, 0);
  mult(at(C, off), at(T, off), Fvv, nv, n, nv, -1, 1, 0);
  eig_sym_mpi(Foo, Uo, e, No);
  eig_sym_mpi(Fvv, Uv, at(e, No), nv);
  if (master) {
    g.occupied = No - 1;
    g.virtual_orbital = No;
    g.e_occupied = e[No - 1];
    g.e_virtual = e[No];
    mark(g);
  }
  message(&g, sizeof g, MSG_CHAR, 0, 'b');
  if (g.violated && reoccupy) {
    mult(C, Uo, Cn, n, No, No, 1, 1, 1);
    mult(at(C, off), Uv, at(Cn, off), n, nv, nv, 1, 1, 1);
    if (master) {
      for (int j = 0; j < std::min(No, nv); ++j) {
        if (!(e[No + j] < e[No - 1 - j] - SCF_AUFBAU_TOLERANCE)) break;
        swap_columns(Cn, n, No - 1 - j, No + j);
      }
      rec_write(C_rec, 0, Cn, 8 * nn);
    }
  }
  mem_give_master(F);
  return g;
}

// Master: the worst boundary of one spin of a restricted open shell from
// the diagonal d of its Fock matrix: columns below `occupied` against the
// rest.
scf_aufbau_gap diagonal_boundary(const double* d, int n, int occupied, int spin) {
  scf_aufbau_gap g;
  g.spin = spin;
  if (occupied <= 0 || occupied >= n) return g;
  g.occupied = static_cast<int>(std::max_element(d, d + occupied) - d);
  g.virtual_orbital = static_cast<int>(std::min_element(d + occupied, d + n) - d);
  g.e_occupied = d[g.occupied];
  g.e_virtual = d[g.virtual_orbital];
  mark(g);
  return g;
}

// Restricted open shell: alpha (closed and open occupied) and beta (closed
// occupied) boundaries from the diagonals of Fa and Fb in the orbitals;
// with reoccupy and a violation the worst pair of columns is exchanged.
scf_aufbau_gap open_shell(const scf_aufbau_orbitals& o, int reoccupy) {
  const bool master = run_state.master != 0;
  const int n = o.n;
  const i64 nn = static_cast<i64>(n) * n;
  double* F = mem_take_doubles_master(pk(n) + 2 * nn + pk(n) + 2 * static_cast<i64>(n));
  double* C = at(F, pk(n));
  double* T = at(C, nn);
  double* M = at(T, nn);
  double* d = at(M, pk(n));
  if (master) rec_read(o.Ca, 0, C, 8 * nn);
  for (int spin = 0; spin < 2; ++spin) {
    if (master) rec_read(spin == 0 ? o.Fa : o.Fb, 0, F, 8 * pk(n));
    mult(F, C, T, n, n, n, 0, 1, 1);
    mult(C, T, M, n, n, n, -1, 1, 0);
    if (master)
      for (int p = 0; p < n; ++p) d[static_cast<i64>(spin) * n + p] = M[pk(p + 1) - 1];
  }
  scf_aufbau_gap g;
  if (master) {
    g = worse(diagonal_boundary(d, n, o.Na, 0), diagonal_boundary(d + n, n, o.Nb, 1));
    if (g.violated && reoccupy) {
      swap_columns(C, n, g.occupied, g.virtual_orbital);
      rec_write(o.Ca, 0, C, 8 * nn);
      if (o.Cb && std::strcmp(o.Cb, o.Ca) != 0 && rec_exists(o.Cb)) rec_write(o.Cb, 0, C, 8 * nn);
    }
  }
  message(&g, sizeof g, MSG_CHAR, 0, 'b');
  mem_give_master(F);
  return g;
}

// Master: whether the first n entries of an ordering record (absent: none)
// keep every orbital in place.
bool identity_order(const char* name, int n) {
  if (!rec_exists(name) || n < 1) return true;
  std::vector<int> order(static_cast<std::size_t>(n));
  rec_read(name, 0, order.data(), 4LL * n);
  for (int i = 0; i < n; ++i)
    if (order[static_cast<std::size_t>(i)] != i) return false;
  return true;
}

} // namespace

int scf_aufbau_wanted(int n) {
  int wanted = 1;
  if (run_state.master)
    wanted = identity_order("guess_na", n) && identity_order("guess_nb", n) ? 1 : 0;
  message(&wanted, 1, MSG_INT, 0, 'b');
  return wanted;
}

scf_aufbau_gap scf_aufbau_check(const scf_aufbau_orbitals& o, int reoccupy) {
  if (o.restricted && o.Na > o.Nb) return open_shell(o, reoccupy);
  scf_aufbau_gap g = spin_blocks(o.Fa, o.Ca, o.n, o.Na, 0, reoccupy);
  if (!o.restricted) g = worse(g, spin_blocks(o.Fb, o.Cb, o.n, o.Nb, 1, reoccupy));
  return g;
}

int scf_aufbau_at_convergence(scf_aufbau_progress& p, const scf_aufbau_orbitals& orb,
                              double energy, int room) {
  if (!p.wanted) return SCF_AUFBAU_KEEP;
  message(&energy, 1, MSG_DOUBLE, 0, 'b');
  const bool lowered = p.rounds == 0 || energy < p.e_before - SCF_AUFBAU_ENERGY_TOLERANCE;
  const bool same = p.rounds > 0 && std::fabs(energy - p.e_before) <= SCF_AUFBAU_ENERGY_TOLERANCE;
  const int again = lowered && p.rounds < SCF_AUFBAU_MAX_REOCCUPATIONS && room ? 1 : 0;
  const scf_aufbau_gap gap = scf_aufbau_check(orb, again);
  if (!gap.violated) return SCF_AUFBAU_KEEP;
  if (again) {
    scf_aufbau_print(gap, "orbitals re-occupied");
    ++p.rounds;
    p.e_before = energy;
    return SCF_AUFBAU_REOCCUPIED;
  }
  if (same) {
    scf_aufbau_print(gap, "re-occupation gives the same energy, state kept");
    return SCF_AUFBAU_KEEP;
  }
  scf_aufbau_print(gap, "not the ground state");
  return SCF_AUFBAU_FAILED;
}

void scf_aufbau_print(const scf_aufbau_gap& g, const char* action) {
  if (!run_state.master) return;
  std::printf(" aufbau: virtual orbital %d (%.6f) lies below occupied orbital %d (%.6f), %s "
              "spin: %s\n",
              g.virtual_orbital + 1, g.e_virtual, g.occupied + 1, g.e_occupied,
              g.spin == 0 ? "alpha" : "beta", action);
  std::fflush(stdout);
}

} // namespace talvero
