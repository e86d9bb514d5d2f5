/*
 * Minimises a density penalty by repeated orbital rotations. The part of the Fock matrix that does
 * not depend on the orbitals is formed once; each pass then adds the Coulomb matrix of the scaled
 * density difference, takes the orbital gradient and rotates the orbitals. Intermediate results
 * pass between the steps through named records that the master owns, so the work records must
 * exist before the fixed part is built. The first and the closing pass also canonicalise the
 * orbitals.
 */
#include "selfcheck/density_penalty_scf.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/records/record_operators.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "selfcheck/record_names.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// np counts a packed triangle and V the virtual-occupied pairs: n = 10, a = 3 give np = 55 and V =
// 21.
struct penalty_sizes {
  int n = 0, a = 0, count = 0;
  i64 np = 0, V = 0;
};

void alloc_work(const penalty_sizes& z) {
  if (!run_state.master) return;
  rec_alloc(rec::tmp_FJ, 8 * z.np);
  rec_alloc(rec::tmp_FK, 8 * z.np);
  rec_alloc(rec::tmp_F0, 8 * z.np);
  rec_alloc(rec::tmp_Do, 8 * z.np);
  rec_alloc(rec::tmp_G, 8 * 3 * z.V);
  rec_alloc(rec::tmp_X, 8 * z.V);
  // Room grows with the pass limit: V = 21 and count = 20 take 21 * 41 = 861 doubles. A negative
  // count is treated as 0 to keep the size positive.
  rec_alloc(rec::tmp_Z, 8 * z.V * (2 * i64(z.count > 0 ? z.count : 0) + 1));
}

void free_work() {
  if (!run_state.master) return;
  for (const char* name : {rec::tmp_Z.text, rec::tmp_X.text, rec::tmp_G.text, rec::tmp_Do.text,
                           rec::tmp_F0.text, rec::tmp_FK.text, rec::tmp_FJ.text})
    rec_free(name);
}

// F0 = H0 + (1 - 1/N) J[D0] with N = 2a; the stored-integral Coulomb
// matrix of the half density D0 is already that of the full density.
void fixed_part(const density_penalty_records& r, const penalty_sizes& z) {
  int2e_stored_jk(rec::tmp_FJ, rec::tmp_FK, r.D0, r.integrals, z.n);
  if (!run_state.master) return;
  MemDoubles h(z.np), j(z.np);
  rec_read_as(r.H0, h.data(), z.np);
  rec_read_as(rec::tmp_FJ, j.data(), z.np);
  // Equals 1 - 1/(2a); a = 5 gives 4.5 / 5 = 0.9.
  const double f = (z.a - 0.5) / z.a;
  for (i64 q = 0; q < z.np; ++q) h.data()[q] += f * j.data()[q];
  rec_write_as(rec::tmp_F0, h.data(), z.np);
}

// The penalty density lambda (D - D0) in "tmp.Do", its Coulomb matrix, F =
// F0 + J written to F; returns E = Tr(lambda (D - D0) J) on the master.
double penalty_fock(const density_penalty_records& r, const penalty_sizes& z, double lambda) {
  scf_density_build(rec::tmp_Do, nullptr, r.Cmo, z.n, z.a);
  if (run_state.master) {
    MemDoubles d(z.np), d0(z.np);
    rec_read_as(rec::tmp_Do, d.data(), z.np);
    rec_read_as(r.D0, d0.data(), z.np);
    // Scaling before the Coulomb build puts lambda into both factors of the trace, so for the same
    // orbitals doubling lambda makes E four times as large.
    for (i64 q = 0; q < z.np; ++q) d.data()[q] = lambda * (d.data()[q] - d0.data()[q]);
    rec_write_as(rec::tmp_Do, d.data(), z.np);
  }
  int2e_stored_jk(rec::tmp_FJ, rec::tmp_FK, rec::tmp_Do, r.integrals, z.n);
  double E = 0;
  if (run_state.master) {
    MemDoubles d(z.np), j(z.np), f0(z.np);
    rec_read_as(rec::tmp_Do, d.data(), z.np);
    rec_read_as(rec::tmp_FJ, j.data(), z.np);
    rec_read_as(rec::tmp_F0, f0.data(), z.np);
    E = mat_trace_product(d.data(), j.data(), z.n, 0, 0);
    for (i64 q = 0; q < z.np; ++q) f0.data()[q] += j.data()[q];
    rec_write_as(r.F, f0.data(), z.np);
  }
  // Stays 0 away from the master, so control flow must not depend on it.
  return E;
}

// Canonical orbitals of F, printed with their energies, and the diagonal
// preconditioner of the step from the new energies.
void canonical_pass(const density_penalty_records& r, const penalty_sizes& z) {
  eig_rec_block_canonicalize(r.F, r.F, r.Cmo, r.e, no_record, z.n, z.a, 0);
  if (!run_state.master) return;
  const i64 nn = i64(z.n) * z.n;
  MemDoubles c(nn), e(z.n);
  rec_read_as(r.Cmo, c.data(), nn);
  rec_read_as(r.e, e.data(), z.n);
  out_print_columns(c.data(), e.data(), z.n, z.n);
  scf_rotation_step(rec::tmp_Z, nullptr, r.e, r.e, 0, z.n, 0.25, z.a, z.a, 1, 0);
}

} // namespace

void test_density_penalty_scf(const density_penalty_records& r, double lambda, double threshold,
                              int a, int n, int count) {
  // Every process sees the same counts, so all stop together.
  if (n < 1 || a < 1 || a >= n) {
    // Past this point a divides in the fixed part, and V is at least 1.
    if (run_state.master)
      std::printf(" density-penalty SCF: needs 0 < a < n occupied orbitals (a=%d, n=%d)\n", a, n);
    run_stop_all();
  }
  penalty_sizes z;
  z.n = n;
  z.a = a;
  z.count = count;
  z.np = i64(n) * (n + 1) / 2;
  z.V = i64(n - a) * a;
  alloc_work(z);
  fixed_part(r, z);
  int finish = 0, pairs = 0;
  double E_prev = 0;
  for (int i = 0; i < count; ++i) {
    const double E = penalty_fock(r, z, lambda);
    if (i == 0 || finish) {
      canonical_pass(r, z);
      // The collected pairs belong to the orbitals before canonicalisation, so the subspace starts
      // again.
      pairs = 0;
    }
    double g = 0;
    scf_orbital_gradient_blocks(rec::tmp_G, r.F, r.F, r.Cmo, r.Cmo, &g, n, 0, n, a, a, 1);
    // Every process needs the same g, or they would leave the loop at different passes and the
    // collective calls would no longer match.
    message(&g, 1, MSG_DOUBLE, 0, 'b');
    double s = 0.25;
    scf_subspace_append(rec::tmp_X, rec::tmp_G, rec::tmp_Z, &s, &pairs, int(z.V), i > 0);
    if (run_state.master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf\n", i, E, i == 0 ? 0.0 : E - E_prev, g, s);
      std::fflush(stdout);
    }
    E_prev = E;
    // Leaving before the rotation keeps Cmo as the canonical pass wrote it, matching e.
    if (finish) break;
    if (g < threshold) {
      if (run_state.master) std::printf(" converged!\n");
      finish = 1;
    } else if (i + 2 >= count) {
      // Reserves the last allowed pass for canonicalisation: with count = 5 the flag is set at i =
      // 3 and acts at i = 4.
      finish = 1;
    }
    scf_rotate_orbitals(rec::tmp_X, r.Cmo, r.Cmo, n, 0, n, a, a, 1);
  }
  free_work();
}

} // namespace talvero
