// Conventional Hartree-Fock SCF loops. One iteration: densities, Coulomb and
// exchange matrices, Fock assembly and energy, (first and last iteration)
// block canonicalisation with a fresh diagonal preconditioner, orbital
// gradient, BFGS step, printed row, convergence test, rotation. The stored
// and the integral-direct loop share the iteration and differ in the Fock
// build, the work records and the orbitals they work on.
#include "scf/hf/hf_loops.hpp"

#include "integrals/eri/direct_jk.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/records/record_operators.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_exchange_scf.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_hf.hpp"
#include "scf/steps/scf_aufbau.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Integral-direct builds. An incremental build adds the matrices of the
// density change since the previous iteration to the previous ones. Its
// screening drops contributions of up to its threshold each; they stay in
// the matrices until the next full build, and so does the difference between
// what the full screening drops at the present density and at that of the
// last full build. At a fixed screening of the change both hold the orbital
// gradient far above a tight threshold (benzene 6-31G and caffeine cc-pVDZ
// settle near 100 times the screening threshold of the change, and the next
// full build moves the gradient by 3e-9), so
// - the matrices are built in full at a fresh start, in the last iteration,
//   every kFullBuildEvery iterations and once the gradient has fallen
//   kDirectGradientFall-fold below that of the last full build;
// - the change is screened at 1 / kDirectChangeScreening of the smallest
//   gradient the incremental builds may meet before the next full one (the
//   threshold, or the gradient of the last full build over
//   kDirectGradientFall), at most at a tenth of the integral threshold.
// Should incremental builds still have met a threshold that the full build
// of the last iteration does not meet, the loop goes on with full builds.
constexpr int kFullBuildEvery = 8;
constexpr double kDirectGradientFall = 1e3;
constexpr double kDirectChangeScreening = 1e3;

struct direct_build_plan {
  int last_full = 0;
  double g_full = 0.0; // orbital gradient of the last full build
  bool always_full = false;
};

// Whether the build of iteration it is a full one; fresh_or_last: a fresh
// start or the last iteration; g_prev: the gradient of the previous
// iteration.
bool direct_build_is_full(const direct_build_plan& p, int it, bool fresh_or_last, double g_prev) {
  return fresh_or_last || p.always_full || it - p.last_full >= kFullBuildEvery ||
         g_prev * kDirectGradientFall <= p.g_full;
}

// The screening threshold of the density change.
double direct_change_threshold(const direct_build_plan& p, const scf_hf_settings& s) {
  const double g_least = std::max(s.threshold, p.g_full / kDirectGradientFall);
  return std::min(0.1 * s.integral_threshold, g_least / kDirectChangeScreening);
}

// Master: running += increment over n doubles, and the sum written to the
// increment's record as well.
void accumulate(const char* running, const char* increment, int n) {
  vec_rec_axpby(running, running, increment, 0, 0, 0, 1.0, 1.0, n);
  vec_rec_axpby(increment, running, nullptr, 0, 0, 0, 1.0, 0.0, n);
}

// Integral-direct Fock build. Full: J of the total density into FJ, the
// exchange matrices into FKa (FKb), J kept in J1 and the exchange copied
// into Fa (Fb), so that the assembly starts from the fresh exchange alone.
// Incremental (densities Da1, Db1 hold the change since the previous
// build): the matrices of the change, screened at change_threshold (its
// primitives cut at that threshold and the size of the change, as those of
// a full build at the size of the density), are computed into FJ, Fa (Fb)
// and added to J1, FKa (FKb), whose sums then replace them. Returns the
// integrals computed over all processes.
long long direct_jk(const scf_hf_records& r, const scf_hf_settings& s, int closed, bool full,
                    double change_threshold, std::vector<std::int64_t>* work) {
  const int P = run_state.nproc;
  std::vector<std::int64_t> counts(2 * static_cast<std::size_t>(P + 1), 0);
  const int np = static_cast<int>(scf_packed_size(s.n));
  if (full) {
    gint_direct_jk(r.Molecule, r.Basis, r.Da, r.Db, r.FJ, r.FKa, s.integral_threshold, r.FKb,
                   r.pair_estimate, counts.data(), counts.data() + P + 1, closed, 0.0, work);
    if (run_state.master) {
      vec_rec_axpby(rec::scfJ1, r.FJ, nullptr, 0, 0, 0, 1.0, 0.0, np);
      vec_rec_axpby(r.Fa, r.FKa, nullptr, 0, 0, 0, 1.0, 0.0, np);
      if (!closed) vec_rec_axpby(r.Fb, r.FKb, nullptr, 0, 0, 0, 1.0, 0.0, np);
    }
  } else {
    gint_direct_jk(r.Molecule, r.Basis, r.Da1, r.Db1, r.FJ, r.Fa, change_threshold, r.Fb,
                   r.pair_estimate, counts.data(), counts.data() + P + 1, closed, 0.0, work);
    if (run_state.master) {
      accumulate(rec::scfJ1, r.FJ, np);
      accumulate(r.FKa, r.Fa, np);
      if (!closed) accumulate(r.FKb, r.Fb, np);
    }
  }
  return static_cast<long long>(counts[2 * static_cast<std::size_t>(P) + 1]);
}

// ri: the fitted tensor of the RI-HF solver, ri_direct: the records of its
// integral-direct form, le: the pair fit of the local-exchange solver (all
// null: four-centre integrals).
scf_hf_result run_loop(const scf_hf_records& r, const scf_hf_settings& s, bool direct,
                       ri_fit_tensor* ri = nullptr,
                       const ri_direct_records* ri_direct = nullptr,
                       const lri_le_records* le = nullptr,
                       const scf_hf_fock_hook* hook = nullptr) {
  const bool master = run_state.master != 0;
  const int n = s.n, Na = s.Na, Nb = s.Nb;
  const int closed = (s.restricted && Na == Nb) ? 1 : 0;
  const i64 pk_bytes = 8 * scf_packed_size(n);
  const i64 sq_bytes = 8 * static_cast<i64>(n) * n;
  const i64 L = scf_rotation_length(n, Na, Nb, s.restricted);
  const i64 z_slots = direct ? 2 * static_cast<i64>(s.maxit) : 2 * static_cast<i64>(s.maxit) + 1;

  if (master && hook && hook->title)
    std::printf("%s", hook->title);
  else if (master)
    std::printf(ri || ri_direct
                    ? "\n Hartree-Fock Equations (density-fitted Coulomb and exchange):\n"
                    : "\n Hartree-Fock Equations:\n");
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');

  // The orbitals iterated: copies for the stored loop, the records
  // themselves for the direct one; one set for both spins when restricted.
  const record_name<double> Ca_work = direct ? r.Ca : rec::scfCa0;
  const record_name<double> Cb_work = s.restricted ? Ca_work : (direct ? r.Cb : rec::scfCb0);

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
      rec_alloc(rec::scfJ1, pk_bytes);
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
  const record_name<double> Ka = r.Fa;
  const record_name<double> Kb = closed ? no_record : r.Fb;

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
  long long integrals = 0;
  // Work per atom pair of the last integral-direct build: it deals the next.
  std::vector<std::int64_t> pair_work;
  direct_build_plan plan;
  double g_prev = 0.0;
  // Whether the iterations met the threshold on an incremental build.
  bool met_incrementally = false;
  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_exch = 0.0;
  for (int it = 0;; ++it) {
    // The direct loop builds the matrices of the density change where
    // direct_build_is_full allows it.
    const bool full = !direct || direct_build_is_full(plan, it, it == fresh_it || stop, g_prev);
    if (full) plan.last_full = it;
    scf_density_build(r.Da, full ? no_record : r.Da1, Ca_work, n, Na);
    if (!closed) scf_density_build(r.Db, full ? no_record : r.Db1, Cb_work, n, Nb);
    timer_op("Fock Matrix", '-');
    if (hook) {
      if (hook->last_pass) *hook->last_pass = stop;
      hook->build(Ca_work, Cb_work, closed);
    } else if (direct) {
      integrals = direct_jk(r, s, closed, full, direct_change_threshold(plan, s), &pair_work);
    } else if (ri_direct) {
      ri_fock_jk_direct(*ri_direct, r.FJ, r.Fa, r.Fb, r.Da, r.Db, Ca_work, Cb_work, n, Na, Nb,
                        closed);
    } else if (le) {
      lri_le_fock(*le, r.FJ, r.Fa, r.Fb, r.Da, r.Db, Ca_work, Cb_work, n, Na, Nb, closed);
    } else if (ri) {
      ri_fock_jk(*ri, r.FJ, r.Fa, r.Fb, r.Da, r.Db, Ca_work, Cb_work, n, Na, Nb, closed);
    } else if (closed) {
      int2e_stored_jk(r.FJ, r.Fa, r.Da, r.eri, n, r.deferred);
    } else {
      int2e_stored_jk_uhf(r.FJ, r.Fa, r.Fb, r.Da, r.Db, r.eri, n, r.deferred);
    }
    timer_op("Fock Matrix", '+');
    scf_assemble_fock_and_energy(r.H, direct ? no_record : r.X, r.FJ, Ka, Kb, r.Fa,
                                 hook ? hook->exchange_scale : 1.0, r.Fb, r.Da, r.Db, r.D,
                                 s.e_nuc, &e_one, &e_coul, &e_exch, &e_total, n, closed);
    if (hook && master) e_total += hook->finish();

    if (it == fresh_it || stop) {
      if (closed) {
        eig_rec_block_canonicalize(r.Fa, no_record, Ca_work, r.ea, no_record, n, Na, 0);
      } else if (s.restricted) {
        eig_rec_block_canonicalize(r.Fa, r.Fb, Ca_work, r.ea, r.eb, n, Nb, Na - Nb);
      } else {
        eig_rec_block_canonicalize(r.Fa, no_record, Ca_work, r.ea, no_record, n, Na, 0);
        eig_rec_block_canonicalize(r.Fb, no_record, Cb_work, r.eb, no_record, n, Nb, 0);
      }
      scf_rotation_step(r.Z, nullptr, r.ea, r.eb, 0, n, 0.25, Na, Nb, s.restricted, 0);
      n_pairs = 0;
    }

    double g_max = 0.0;
    scf_orbital_gradient_blocks(r.G, r.Fa, r.Fb, Ca_work, Cb_work, &g_max, n, 0, n, Na, Nb,
                                s.restricted);
    message(&g_max, 1, MSG_DOUBLE, 0, 'b');
    if (full) plan.g_full = g_max;
    g_prev = g_max;
    double max_step = hook ? hook->max_step : 0.5;
    scf_subspace_append(r.X_step, r.G, r.Z, &max_step, &n_pairs, static_cast<int>(L),
                        it > fresh_it);

    const double cpu = timer_op("SCF Equations", 't');
    if (master) {
      if (direct)
        std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf%13lld\n", it, e_total,
                    it > 0 ? e_total - e_prev : 0.0, g_max, max_step, cpu, integrals);
      else
        std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e_total,
                    it > 0 ? e_total - e_prev : 0.0, g_max, max_step, cpu);
      std::fflush(stdout);
    }
    e_prev = e_total;

    if (stop) {
      // The last iteration after the limit: its canonical orbitals count as
      // converged when their gradient meets the threshold, and as the answer
      // only when they occupy the lowest levels.
      if (s.threshold > g_max) {
        converged = 1;
      } else if (met_incrementally) {
        // The threshold was met on the matrices of a density change only;
        // the full build decides.
        converged = 0;
        if (it + 2 < s.maxit) {
          if (master) {
            std::printf(" gradient of the full Fock build above the threshold: the iterations"
                        " go on with full builds\n");
            std::fflush(stdout);
          }
          stop = 0;
          met_incrementally = false;
          plan.always_full = true;
          scf_rotate_orbitals(r.X_step, Ca_work, Cb_work, n, 0, n, Na, Nb, s.restricted);
          continue;
        }
      }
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
      met_incrementally = !full;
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
      rec_free(rec::scfJ1);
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

scf_hf_result ri_scf_solver(const scf_hf_records& rec, const scf_hf_settings& set,
                            ri_fit_tensor& t) {
  return run_loop(rec, set, false, &t);
}

scf_hf_result ri_scf_solver_direct(const scf_hf_records& rec, const scf_hf_settings& set,
                                   const ri_direct_records& d) {
  return run_loop(rec, set, false, nullptr, &d);
}

scf_hf_result lri_le_hf_scf(const scf_hf_records& rec, const scf_hf_settings& set,
                            const lri_le_records& le) {
  return run_loop(rec, set, false, nullptr, nullptr, &le);
}

scf_hf_result scf_hf_loop_hooked(const scf_hf_records& rec, const scf_hf_settings& set,
                                 const scf_hf_fock_hook& hook) {
  return run_loop(rec, set, false, nullptr, nullptr, nullptr, &hook);
}

scf_hf_result scf_hf_loop_direct(const scf_hf_records& rec, const scf_hf_settings& set) {
  if (set.maxit < 1) return {};
  return run_loop(rec, set, true);
}

} // namespace talvero
