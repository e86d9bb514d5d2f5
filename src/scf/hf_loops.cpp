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
#include "scf/record_names.hpp"
#include "scf/scf_aufbau.hpp"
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
[[noreturn]] void direct_jk(const scf_hf_records&, const scf_hf_settings&, int) {
  run_not_available("integral-direct Coulomb and exchange (gint_direct_jk)");
}

scf_hf_result run_loop(const scf_hf_records& r, const scf_hf_settings& s, bool direct) {
  const bool master = run_state.master != 0;
  const int n = s.n, Na = s.Na, Nb = s.Nb;
  const int closed = (s.restricted && Na == Nb) ? 1 : 0;
  const i64 pk_bytes = 8 * scf_packed_size(n);
  const i64 sq_bytes = 8 * static_cast<i64>(n) * n;
  const i64 L = scf_rotation_length(n, Na, Nb, s.restricted);
  const i64 z_slots = direct ? 2 * static_cast<i64>(s.maxit) : 2 * static_cast<i64>(s.maxit) + 1;

  if (master) std::printf("\n Hartree-Fock Equations:\n");
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');

  // The orbitals iterated: copies for the stored loop, the records
  // themselves for the direct one; one set for both spins when restricted.
  const char* Ca_work = direct ? r.Ca : rec::scfCa0;
  const char* Cb_work = s.restricted ? Ca_work : (direct ? r.Cb : rec::scfCb0);

  if (master) {
    ensure_record(r.ea, 8 * static_cast<i64>(n));
    ensure_record(r.Da, pk_bytes);
    ensure_record(r.Fa, pk_bytes);
    if (!closed) {
      ensure_record(r.eb, 8 * static_cast<i64>(n));
      ensure_record(r.Db, pk_bytes);
      ensure_record(r.Fb, pk_bytes);
    }
    ensure_record(r.D, pk_bytes);
    ensure_record(r.W, pk_bytes);
    ensure_record(r.FJ, pk_bytes);
    if (direct) {
      rec_alloc(r.FKa, pk_bytes);
      rec_alloc(r.FKb, pk_bytes);
      rec_alloc(r.Da1, pk_bytes);
      rec_alloc(r.Db1, pk_bytes);
    } else {
      rec_alloc(rec::scfCa0, sq_bytes);
      if (!s.restricted) rec_alloc(rec::scfCb0, sq_bytes);
    }
    rec_alloc(r.G, 3 * 8 * L);
    rec_alloc(r.X_step, 8 * L);
    rec_alloc(r.Z, z_slots * 8 * L);
  }

  if (direct) {
    orth_rec_orthogonalize(r.S, r.Ca, n);
    if (!s.restricted) orth_rec_orthogonalize(r.S, r.Cb, n);
  } else {
    orth_rec_orthogonalize_merge(r.S, r.Ca, rec::scfCa0, n, n);
    if (!s.restricted) orth_rec_orthogonalize_merge(r.S, r.Cb, rec::scfCb0, n, n);
  }
  if (master) {
    std::printf("%s\n", direct ? kDirectHeader : kStoredHeader);
    std::fflush(stdout);
  }

  // Exchange records handed to the Fock assembly: the stored loop builds
  // exchange into the Fock records themselves; the direct loop copies its
  // exchange matrices there so that nothing of the previous Fock matrices
  // is added.
  const char* Ka = r.Fa;
  const char* Kb = closed ? nullptr : r.Fb;

  int stop = s.maxit < 2 ? 1 : 0;
  int converged = 0;
  int n_pairs = 0;
  // A ground-state run is checked at convergence; after a re-occupation the
  // loop starts afresh: canonical orbitals, a new preconditioner and no
  // update pairs.
  scf_aufbau_progress aufbau;
  aufbau.wanted = scf_aufbau_wanted(n);
  int fresh_it = 0, not_ground_state = 0;
  scf_aufbau_orbitals orbitals;
  orbitals.Fa = r.Fa;
  orbitals.Fb = closed ? r.Fa : r.Fb;
  orbitals.Ca = Ca_work;
  orbitals.Cb = Cb_work;
  orbitals.n = n;
  orbitals.Na = Na;
  orbitals.Nb = Nb;
  orbitals.restricted = s.restricted;
  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_exch = 0.0;
  for (int it = 0;; ++it) {
    scf_density_build(r.Da, nullptr, Ca_work, n, Na);
    if (!closed) scf_density_build(r.Db, nullptr, Cb_work, n, Nb);
    timer_op("Fock Matrix", '-');
    if (direct) {
      direct_jk(r, s, closed);
    } else if (closed) {
      int2e_stored_jk(r.FJ, r.Fa, r.Da, r.eri, n);
    } else {
      int2e_stored_jk_uhf(r.FJ, r.Fa, r.Fb, r.Da, r.Db, r.eri, n);
    }
    timer_op("Fock Matrix", '+');
    scf_assemble_fock_and_energy(r.H, direct ? nullptr : r.X, r.FJ, Ka, Kb, r.Fa, 1.0, r.Fb,
                                 r.Da, r.Db, r.D, s.e_nuc, &e_one, &e_coul, &e_exch, &e_total, n,
                                 closed);

    if (it == fresh_it || stop) {
      if (closed) {
        eig_rec_block_canonicalize(r.Fa, nullptr, Ca_work, r.ea, nullptr, n, Na, 0);
      } else if (s.restricted) {
        eig_rec_block_canonicalize(r.Fa, r.Fb, Ca_work, r.ea, r.eb, n, Nb, Na - Nb);
      } else {
        eig_rec_block_canonicalize(r.Fa, nullptr, Ca_work, r.ea, nullptr, n, Na, 0);
        eig_rec_block_canonicalize(r.Fb, nullptr, Cb_work, r.eb, nullptr, n, Nb, 0);
      }
      scf_rotation_step(r.Z, nullptr, r.ea, r.eb, 0, n, 0.25, Na, Nb, s.restricted, 0);
      n_pairs = 0;
    }

    double g_max = 0.0;
    scf_orbital_gradient_blocks(r.G, r.Fa, r.Fb, Ca_work, Cb_work, &g_max, n, 0, n, Na, Nb,
                                s.restricted);
    message(&g_max, 1, MSG_DOUBLE, 0, 'b');
    double max_step = 0.5;
    scf_subspace_append(r.X_step, r.G, r.Z, &max_step, &n_pairs, static_cast<int>(L),
                        it > fresh_it);

    const double cpu = timer_op("SCF Equations", 't');
    if (master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e_total,
                  it > 0 ? e_total - e_prev : 0.0, g_max, max_step, cpu);
      std::fflush(stdout);
    }
    e_prev = e_total;

    if (stop) {
      // The last iteration after the limit: its canonical orbitals count as
      // converged when their gradient meets the threshold, and as the answer
      // only when they occupy the lowest levels.
      if (s.threshold > g_max) converged = 1;
      if (converged) {
        const int next = scf_aufbau_at_convergence(aufbau, orbitals, e_total, it + 2 < s.maxit);
        if (next == SCF_AUFBAU_REOCCUPIED) {
          stop = 0;
          converged = 0;
          fresh_it = it + 1;
          continue;
        }
        if (next == SCF_AUFBAU_FAILED) {
          converged = 0;
          not_ground_state = 1;
        }
      }
      break;
    }
    if (s.threshold > g_max) {
      if (master) std::printf(" converged!\n");
      stop = 1;
      converged = 1;
    } else if (it + 2 == s.maxit) {
      stop = 1;
    }
    scf_rotate_orbitals(r.X_step, Ca_work, Cb_work, n, 0, n, Na, Nb, s.restricted);
  }

  if (!direct) {
    scf_energy_weighted_density(r.W, r.Fa, r.Fb, Ca_work, Cb_work, n, Na, Nb, s.restricted);
    orth_rec_orthogonalize_merge(r.S, rec::scfCa0, r.Ca, n, s.keep_virtuals ? Na : n);
    if (!s.restricted)
      orth_rec_orthogonalize_merge(r.S, rec::scfCb0, r.Cb, n, s.keep_virtuals ? Nb : n);
  }
  if (master) {
    rec_free(r.Z);
    rec_free(r.X_step);
    rec_free(r.G);
    if (direct) {
      rec_free(r.Db1);
      rec_free(r.Da1);
      rec_free(r.FKb);
      rec_free(r.FKa);
    } else {
      if (!s.restricted) rec_free(rec::scfCb0);
      rec_free(rec::scfCa0);
    }
  }
  if (direct) scf_energy_weighted_density(r.W, r.Fa, r.Fb, r.Ca, r.Cb, n, Na, Nb, s.restricted);

  if (master && !converged && !not_ground_state) {
    std::printf(" SCF not converged after %d iterations\n", s.maxit < 1 ? 1 : s.maxit);
    std::fflush(stdout);
  }
  timer_op("SCF Equations", '+');
  for (int k = 1; k < 5; ++k) timer_op(kTimers[k], 'r');
  timer_op("SCF Equations", 'r');

  // The energies are the master's; every process returns the same values.
  double e[4] = {e_total, e_one, e_coul, e_exch};
  message(e, 4, MSG_DOUBLE, 0, 'b');
  scf_hf_result result;
  result.status = converged          ? SCF_HF_CONVERGED
                  : not_ground_state ? SCF_HF_NOT_GROUND_STATE
                                     : SCF_HF_NOT_CONVERGED;
  result.e_total = e[0];
  result.e_one = e[1];
  result.e_coul = e[2];
  result.e_exch = e[3];
  return result;
}

} // namespace

scf_hf_result scf_hf_loop(const scf_hf_records& rec, const scf_hf_settings& set) {
  return run_loop(rec, set, false);
}

scf_hf_result scf_hf_loop_direct(const scf_hf_records& rec, const scf_hf_settings& set) {
  if (set.maxit < 1) return {};
  return run_loop(rec, set, true);
}

} // namespace talvero
