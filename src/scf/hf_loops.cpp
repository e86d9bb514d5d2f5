// Conventional Hartree-Fock SCF loops. One iteration: densities, Coulomb and
// exchange matrices, Fock assembly and energy, (first and last iteration)
// block canonicalisation with a fresh diagonal preconditioner, orbital
// gradient, BFGS step, printed row, convergence test, rotation. The stored
// and the integral-direct loop share the iteration and differ in the Fock
// build, the work records and the orbitals they work on.
#include "scf/hf_loops.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "numeric/gram_schmidt.hpp"
#include "numeric/record_operators.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/scf_records.hpp"
#include "scf/scf_step_algebra.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimers[] = {"SCF Equations", "Fock Matrix", "Matrix Multiply",
                                   "Plane Rotations", "Diagonalization"};

constexpr const char* kStoredHeader =
    " it.       energy         change         gradient     change       time";
constexpr const char* kDirectHeader =
    " it.       energy         change         gradient     change       time     integrals";

// Everything one loop needs; the direct-only fields are null for the stored
// loop and vice versa.
struct LoopArgs {
  bool direct;
  const char *S, *H, *X, *eri;
  const char *mol, *basis, *estimate;
  double integral_threshold;
  const char *Ca, *Cb; // the caller's orbital records
  double threshold;
  const char *ea, *eb, *Da, *Db, *Fa, *Fb, *D, *W, *FJ;
  const char *FKa, *FKb, *Da1, *Db1;
  const char *G, *Xs, *Z;
  double *e_total, *e_one, *e_coul, *e_exch;
  double e_nuc;
  int Na, Nb, n, keep_virtuals, restricted, maxit;
};

// Master: makes sure a record exists with the given size. Records created
// inside the loop would otherwise be pushed above the work records, which
// the stack discipline of the store could then not free.
void ensure_record(const char* name, i64 bytes) {
  if (name) rec_alloc(name, bytes);
}

// Integral-direct Fock build: J of the total density into FJ, the exchange
// matrices into FKa (FKb), then copied into Fa (Fb) so that the assembly
// starts from the fresh exchange alone. The integral-direct builder is not
// part of this version, so the run stops here.
[[noreturn]] void direct_jk(const LoopArgs&, int) {
  run_not_available("integral-direct Coulomb and exchange (gint_direct_jk)");
}

int run_loop(const LoopArgs& a) {
  const bool master = run_state.master != 0;
  const int n = a.n, Na = a.Na, Nb = a.Nb;
  const int closed = (a.restricted && Na == Nb) ? 1 : 0;
  const i64 pk_bytes = 8 * scf_packed_size(n);
  const i64 sq_bytes = 8 * static_cast<i64>(n) * n;
  const i64 L = scf_rotation_length(n, Na, Nb, a.restricted);
  const i64 z_slots = a.direct ? 2 * static_cast<i64>(a.maxit) : 2 * static_cast<i64>(a.maxit) + 1;

  if (master) std::printf("\n Hartree-Fock Equations:\n");
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');

  // The orbitals iterated: copies for the stored loop, the records
  // themselves for the direct one; one set for both spins when restricted.
  const char* Ca_work = a.direct ? a.Ca : "scfCa0";
  const char* Cb_work = a.restricted ? Ca_work : (a.direct ? a.Cb : "scfCb0");

  if (master) {
    ensure_record(a.ea, 8 * static_cast<i64>(n));
    ensure_record(a.Da, pk_bytes);
    ensure_record(a.Fa, pk_bytes);
    if (!closed) {
      ensure_record(a.eb, 8 * static_cast<i64>(n));
      ensure_record(a.Db, pk_bytes);
      ensure_record(a.Fb, pk_bytes);
    }
    ensure_record(a.D, pk_bytes);
    ensure_record(a.W, pk_bytes);
    ensure_record(a.FJ, pk_bytes);
    if (a.direct) {
      rec_alloc(a.FKa, pk_bytes);
      rec_alloc(a.FKb, pk_bytes);
      rec_alloc(a.Da1, pk_bytes);
      rec_alloc(a.Db1, pk_bytes);
    } else {
      rec_alloc("scfCa0", sq_bytes);
      if (!a.restricted) rec_alloc("scfCb0", sq_bytes);
    }
    rec_alloc(a.G, 3 * 8 * L);
    rec_alloc(a.Xs, 8 * L);
    rec_alloc(a.Z, z_slots * 8 * L);
  }

  if (a.direct) {
    orth_rec_orthogonalize(a.S, a.Ca, n);
    if (!a.restricted) orth_rec_orthogonalize(a.S, a.Cb, n);
  } else {
    orth_rec_orthogonalize_merge(a.S, a.Ca, "scfCa0", n, n);
    if (!a.restricted) orth_rec_orthogonalize_merge(a.S, a.Cb, "scfCb0", n, n);
  }
  if (master) {
    std::printf("%s\n", a.direct ? kDirectHeader : kStoredHeader);
    std::fflush(stdout);
  }

  // Exchange records handed to the Fock assembly: the stored loop builds
  // exchange into the Fock records themselves; the direct loop copies its
  // exchange matrices there so that nothing of the previous Fock matrices
  // is added.
  const char* Ka = a.Fa;
  const char* Kb = closed ? nullptr : a.Fb;

  int stop = a.maxit < 2 ? 1 : 0;
  int converged = 0;
  int n_pairs = 0;
  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_exch = 0.0;
  for (int it = 0;; ++it) {
    scf_density_build(a.Da, nullptr, Ca_work, n, Na);
    if (!closed) scf_density_build(a.Db, nullptr, Cb_work, n, Nb);
    timer_op("Fock Matrix", '-');
    if (a.direct) {
      direct_jk(a, closed);
    } else if (closed) {
      int2e_stored_jk(a.FJ, a.Fa, a.Da, a.eri, n);
    } else {
      int2e_stored_jk_uhf(a.FJ, a.Fa, a.Fb, a.Da, a.Db, a.eri, n);
    }
    timer_op("Fock Matrix", '+');
    scf_assemble_fock_and_energy(a.H, a.direct ? nullptr : a.X, a.FJ, Ka, Kb, a.Fa, 1.0, a.Fb,
                                 a.Da, a.Db, a.D, a.e_nuc, &e_one, &e_coul, &e_exch, &e_total, n,
                                 closed);

    if (it == 0 || stop) {
      if (closed) {
        eig_rec_block_canonicalize(a.Fa, nullptr, Ca_work, a.ea, nullptr, n, Na, 0);
      } else if (a.restricted) {
        eig_rec_block_canonicalize(a.Fa, a.Fb, Ca_work, a.ea, a.eb, n, Nb, Na - Nb);
      } else {
        eig_rec_block_canonicalize(a.Fa, nullptr, Ca_work, a.ea, nullptr, n, Na, 0);
        eig_rec_block_canonicalize(a.Fb, nullptr, Cb_work, a.eb, nullptr, n, Nb, 0);
      }
      scf_rotation_step(a.Z, nullptr, a.ea, a.eb, 0, n, 0.25, Na, Nb, a.restricted, 0);
      n_pairs = 0;
    }

    double g_max = 0.0;
    scf_orbital_gradient_blocks(a.G, a.Fa, a.Fb, Ca_work, Cb_work, &g_max, n, 0, n, Na, Nb,
                                a.restricted);
    message(&g_max, 1, MSG_DOUBLE, 0, 'b');
    double max_step = 0.5;
    scf_subspace_append(a.Xs, a.G, a.Z, &max_step, &n_pairs, static_cast<int>(L), it > 0);

    const double cpu = timer_op("SCF Equations", 't');
    if (master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e_total,
                  it > 0 ? e_total - e_prev : 0.0, g_max, max_step, cpu);
      std::fflush(stdout);
    }
    e_prev = e_total;

    if (stop) {
      // The last iteration after the limit: its canonical orbitals count as
      // converged when their gradient meets the threshold.
      if (a.threshold > g_max) converged = 1;
      break;
    }
    if (a.threshold > g_max) {
      if (master) std::printf(" converged!\n");
      stop = 1;
      converged = 1;
    } else if (it + 2 == a.maxit) {
      stop = 1;
    }
    scf_rotate_orbitals(a.Xs, Ca_work, Cb_work, n, 0, n, Na, Nb, a.restricted);
  }

  if (!a.direct) {
    scf_energy_weighted_density(a.W, a.Fa, a.Fb, Ca_work, Cb_work, n, Na, Nb, a.restricted);
    orth_rec_orthogonalize_merge(a.S, "scfCa0", a.Ca, n, a.keep_virtuals ? Na : n);
    if (!a.restricted) orth_rec_orthogonalize_merge(a.S, "scfCb0", a.Cb, n, a.keep_virtuals ? Nb : n);
  }
  if (master) {
    rec_free(a.Z);
    rec_free(a.Xs);
    rec_free(a.G);
    if (a.direct) {
      rec_free(a.Db1);
      rec_free(a.Da1);
      rec_free(a.FKb);
      rec_free(a.FKa);
    } else {
      if (!a.restricted) rec_free("scfCb0");
      rec_free("scfCa0");
    }
  }
  if (a.direct) scf_energy_weighted_density(a.W, a.Fa, a.Fb, a.Ca, a.Cb, n, Na, Nb, a.restricted);

  if (master && !converged) {
    std::printf(" SCF not converged after %d iterations\n", a.maxit < 1 ? 1 : a.maxit);
    std::fflush(stdout);
  }
  timer_op("SCF Equations", '+');
  for (int k = 1; k < 5; ++k) timer_op(kTimers[k], 'r');
  timer_op("SCF Equations", 'r');

  // The energies are the master's; every process returns the same values.
  double e[4] = {e_total, e_one, e_coul, e_exch};
  message(e, 4, MSG_DOUBLE, 0, 'b');
  *a.e_total = e[0];
  *a.e_one = e[1];
  *a.e_coul = e[2];
  *a.e_exch = e[3];
  return converged ? SCF_HF_CONVERGED : SCF_HF_NOT_CONVERGED;
}

} // namespace

int scf_hf_loop(const char* S_rec, const char* H_rec, const char* X_rec, const char* eri_rec,
                const char* Ca_rec, const char* Cb_rec, double threshold, const char* ea_rec,
                const char* eb_rec, const char* Da_rec, const char* Db_rec, const char* Fa_rec,
                const char* Fb_rec, const char* D_rec, const char* W_rec, const char* FJ_rec,
                const char* G_rec, const char* X_step_rec, const char* Z_rec, double* e_total,
                double* e_one, double* e_coul, double* e_exch, double e_nuc, int Na, int Nb,
                int n, int keep_virtuals, int restricted, int maxit) {
  LoopArgs a{};
  a.direct = false;
  a.S = S_rec;
  a.H = H_rec;
  a.X = X_rec;
  a.eri = eri_rec;
  a.Ca = Ca_rec;
  a.Cb = Cb_rec;
  a.threshold = threshold;
  a.ea = ea_rec;
  a.eb = eb_rec;
  a.Da = Da_rec;
  a.Db = Db_rec;
  a.Fa = Fa_rec;
  a.Fb = Fb_rec;
  a.D = D_rec;
  a.W = W_rec;
  a.FJ = FJ_rec;
  a.G = G_rec;
  a.Xs = X_step_rec;
  a.Z = Z_rec;
  a.e_total = e_total;
  a.e_one = e_one;
  a.e_coul = e_coul;
  a.e_exch = e_exch;
  a.e_nuc = e_nuc;
  a.Na = Na;
  a.Nb = Nb;
  a.n = n;
  a.keep_virtuals = keep_virtuals;
  a.restricted = restricted;
  a.maxit = maxit;
  return run_loop(a);
}

int scf_hf_loop_direct(const char* Molecule_rec, const char* Basis_rec, const char* S_rec,
                       const char* H_rec, const char* pair_estimate_rec, const char* Ca_rec,
                       double integral_threshold, double threshold, const char* Cb_rec,
                       const char* ea_rec, const char* eb_rec, const char* Da_rec,
                       const char* Db_rec, const char* Fa_rec, const char* Fb_rec,
                       const char* D_rec, const char* W_rec, const char* FJ_rec,
                       const char* FKa_rec, const char* FKb_rec, const char* Da1_rec,
                       const char* Db1_rec, const char* G_rec, const char* X_step_rec,
                       const char* Z_rec, double* e_total, double* e_one, double* e_coul,
                       double* e_exch, double e_nuc, int Na, int Nb, int n, int restricted,
                       int maxit) {
  if (maxit < 1) return SCF_HF_NOT_CONVERGED;
  LoopArgs a{};
  a.direct = true;
  a.S = S_rec;
  a.H = H_rec;
  a.mol = Molecule_rec;
  a.basis = Basis_rec;
  a.estimate = pair_estimate_rec;
  a.integral_threshold = integral_threshold;
  a.Ca = Ca_rec;
  a.Cb = Cb_rec;
  a.threshold = threshold;
  a.ea = ea_rec;
  a.eb = eb_rec;
  a.Da = Da_rec;
  a.Db = Db_rec;
  a.Fa = Fa_rec;
  a.Fb = Fb_rec;
  a.D = D_rec;
  a.W = W_rec;
  a.FJ = FJ_rec;
  a.FKa = FKa_rec;
  a.FKb = FKb_rec;
  a.Da1 = Da1_rec;
  a.Db1 = Db1_rec;
  a.G = G_rec;
  a.Xs = X_step_rec;
  a.Z = Z_rec;
  a.e_total = e_total;
  a.e_one = e_one;
  a.e_coul = e_coul;
  a.e_exch = e_exch;
  a.e_nuc = e_nuc;
  a.Na = Na;
  a.Nb = Nb;
  a.n = n;
  a.restricted = restricted;
  a.maxit = maxit;
  return run_loop(a);
}

} // namespace talvero
