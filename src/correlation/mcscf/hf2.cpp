// HF2: valence-space SCF and its second-order outer-space correction.
#include "correlation/mcscf/hf2.hpp"

#include <cstdint>
#include <cstdio>

#include "correlation/mcscf/hf2_response.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/block_orthonormal.hpp"
#include "scf/record_names.hpp"
#include "scf/response/orbital_response_algebra.hpp"
#include "scf/steps/scf_step_algebra.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Total energy e and its parts. eq is the constant term, set once in start_hf2; the Fock assembly
// receives pointers to the other four and refreshes them on each pass.
struct Energies {
  double e = 0.0, eq = 0.0, eh = 0.0, ej = 0.0, ek = 0.0;
};

void print_parts(const char* first, const Energies& E) {
  if (!run_state.master) return;
  std::printf(" %s = %15.10lf\n Eq = %15.10lf\n Eh = %15.10lf\n EJ = %15.10lf\n EK = %15.10lf\n",
              first, E.e, E.eq, E.eh, E.ej, E.ek);
  std::fflush(stdout);
}

// Start: block-orthonormal orbitals, the atomic-occupation density, its Fock
// matrix, and orbitals canonical within the core, valence and outer blocks.
void start_hf2(const lri_hf2_args& a, Energies& E) {
  const int N = a.nbf;
  ri_block_orthonormal_orbitals(rec::Bnn, rec::S, rec::n_cov, a.nc, a.nv, N);
  scf_half_diagonal_matrix(rec::D0, rec::n_o1, N);
  int2e_stored_jk(rec::FJ, rec::F0, rec::D0, a.integrals, N);
  E.eq = a.e_nuc;
  scf_assemble_fock_and_energy(rec::H, no_record, rec::FJ, rec::F0, no_record, rec::F0, 1.0, no_record,
                               rec::D0, no_record, no_record, a.e_nuc, &E.eh, &E.ej, &E.ek, &E.e, N,
                               1);
  print_parts("E0", E);
  // The diagonalisations below work on Ca, so it gets its own copy and Bnn keeps the starting
  // orbitals.
  if (run_state.master) rec_copy(rec::Ca, rec::Bnn, 0, 0, 8 * i64(N) * N);
  // Three separate windows keep core, valence and outer functions from mixing. With N = 10, nc = 1
  // and nv = 4 they cover orbitals 0, 1 to 4 and 5 to 9.
  eig_rec_subspace_diag(rec::F0, rec::Ca, nullptr, rec::ea, N, 0, a.nc);
  eig_rec_subspace_diag(rec::F0, rec::Ca, nullptr, rec::ea, N, a.nc, a.nv);
  eig_rec_subspace_diag(rec::F0, rec::Ca, nullptr, rec::ea, N, a.nc + a.nv, N - a.nc - a.nv);
}

// The valence SCF: quasi-Newton rotations of the occupied orbitals within
// the valence window (core and outer orbitals fixed).
void valence_scf(const lri_hf2_args& a, Energies& E) {
  const int N = a.nbf, nc = a.nc, nv = a.nv;
  const int ca = a.na - nc, cb = a.nb - nc; // occupied counts within the window
  const bool closed = a.na == a.nb;
  // Valence virtuals times alpha-occupied orbitals, plus singly times doubly occupied ones. With
  // nc = 1, nv = 6, na = 4 and nb = 3 this is 3 * 3 + 1 * 2 = 11; in a closed shell the second
  // term is zero.
  const int nrot = (nc + nv - a.na) * ca + (a.na - a.nb) * cb;
  const i64 np = i64(N) * (N + 1) / 2;
  // In a closed shell Fb names the alpha record, so the averaging below simply returns Fa.
  const record_name<double> Fb = closed ? rec::Fa : rec::Fb;
  if (run_state.master) {
    rec_alloc(rec::scfG, 8 * 3 * i64(nrot));
    rec_alloc(rec::scfX, 8 * i64(nrot));
    rec_alloc(rec::scfZ, 8 * i64(nrot) * (2 * a.iterations + 1));
  }
  // Canonical within core, doubly occupied, singly occupied, valence
  // virtual and outer orbitals.
  const int first[5] = {0, nc, a.nb, a.na, nc + nv};
  // With nc = 1, nv = 6, na = 4, nb = 3 and N = 20 the windows start at 0, 1, 3, 4, 7 and hold 1,
  // 2, 1, 3, 13 orbitals. In a closed shell the third one is empty.
  const int size[5] = {nc, a.nb - nc, a.na - a.nb, nc + nv - a.na, N - nc - nv};
  // With a limit below two no pass is left to evaluate rotated orbitals, so the first pass is
  // already the final one.
  int stop = a.iterations < 2 ? 1 : 0, n_pairs = 0, converged = 0;
  for (int i = 0; i < a.iterations; ++i) {
    scf_density_build(rec::Da, nullptr, rec::Ca, N, a.na);
    if (closed) {
      int2e_stored_jk(rec::FJ, rec::Fa, rec::Da, a.integrals, N);
    } else {
      scf_density_build(rec::Db, nullptr, rec::Ca, N, a.nb);
      int2e_stored_jk_uhf(rec::FJ, rec::Fa, rec::Fb, rec::Da, rec::Db, a.integrals, N);
    }
    scf_assemble_fock_and_energy(rec::H, no_record, rec::FJ, rec::Fa, closed ? no_record : Fb,
                                 rec::Fa, 1.0, rec::Fb, rec::Da, rec::Db, rec::D, a.e_nuc, &E.eh,
                                 &E.ej, &E.ek, &E.e, N, closed ? 1 : 0);
    if (run_state.master) {
      MemDoubles fa(np), fb(np);
      rec_read(rec::Fa, 0, fa.data(), 8 * np);
      rec_read(Fb, 0, fb.data(), 8 * np);
      vec_scale(fa.data(), np, 0.5);
      vec_axpy(fa.data(), fb.data(), np, 0.5);
      // The spin-averaged Fock matrix reuses FJ, whose two-electron part has already gone into the
      // assembly above.
      rec_write(rec::FJ, 0, fa.data(), 8 * np);
    }
    // Canonicalisation happens on the first and the final pass only. Orbitals within a window
    // share one occupation, so mixing them leaves the densities and the energy of this pass valid;
    // the gradient, which does depend on the orbitals, is computed afterwards.
    if (i == 0 || stop) {
      for (int k = 0; k < 5; ++k)
        eig_rec_subspace_diag(rec::FJ, rec::Ca, nullptr, rec::ea, N, first[k], size[k]);
      // Uses the orbital energies just refreshed, so it has to follow the diagonalisations. The
      // pair count restarts with it, because earlier pairs belong to the previous orbitals.
      scf_rotation_step(rec::scfZ, nullptr, rec::ea, rec::ea, nc, nv, 0.25, ca, cb, 1, 0);
      n_pairs = 0;
    }
    double g = 0.0;
    scf_orbital_gradient_blocks(rec::scfG, rec::Fa, Fb, rec::Ca, rec::Ca, &g, N, nc, nv, ca, cb, 1);
    // Every process needs the same g, since each one decides on convergence by itself.
    message(&g, 1, MSG_DOUBLE, 0, 'b');
    double x = 0.5;
    scf_subspace_append(rec::scfX, rec::scfG, rec::scfZ, &x, &n_pairs, nrot, i > 0 ? 1 : 0);
    if (run_state.master) {
      std::printf("%cit=%3d: E=%15.10lf g=%10.8lf x=%10.8lf\n", g <= a.threshold ? '*' : ' ', i,
                  E.e, g, x);
      std::fflush(stdout);
    }
    // Converged on the gradient of this pass, or of the pass before the
    // one more evaluation that follows convergence.
    if (g <= a.threshold) converged = 1;
    // Leaving before the rotation keeps Ca consistent with the densities, Fock matrices and energy
    // of this last pass.
    if (stop) break;
    scf_rotate_orbitals(rec::scfX, rec::Ca, rec::Ca, N, nc, nv, ca, cb, 1);
    // The pass after this one is the last, either on convergence or because the limit is near:
    // with 64 iterations, i = 62 sets stop and i = 63 evaluates the final orbitals.
    stop = g <= a.threshold || i + 2 >= a.iterations ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
  }
  if (run_state.master) {
    rec_free(rec::scfZ);
    rec_free(rec::scfX);
    rec_free(rec::scfG);
  }
  // The orbitals of a limit reached first are no solution (g is the same
  // on every process).
  if (!converged)
    run_stop_not_converged("HF2 valence SCF", a.iterations, "iterations",
                           "key iterations of the scf group");
  print_parts("E ", E);
}

} // namespace

// Runs the start, the valence SCF, the outer-space correction and, on request, the orbital
// response. The stages hand their results on through named records, so their order is fixed; the
// master allocates the shared ones here and frees them at the end.
lri_hf2_result lri_hf2(const lri_hf2_args& a) {
  const int N = a.nbf;
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  if (run_state.master) {
    rec_alloc(rec::Bnn, 8 * n2);
    rec_alloc(rec::D0, 8 * np);
    rec_alloc(rec::F0, 8 * np);
  }
  Energies E;
  start_hf2(a, E);
  valence_scf(a, E);

  // The second-order energy of the occupied orbitals' coupling to the
  // outer space.
  if (run_state.master) {
    // D1a, D1b and Y are filled by the solver below and read again by the orbital response, so
    // they stay allocated until that has run.
    rec_alloc(rec::D1a, 8 * np);
    rec_alloc(rec::D1b, 8 * np);
    rec_alloc(rec::Y, 8 * n2);
    MemDoubles zero(n2);
    vec_fill(zero.data(), n2, 0.0);
    rec_write(rec::Y, 0, zero.data(), 8 * n2);
  }
  lri_hf2_result r;
  const bool closed = a.na == a.nb;
  // The last two counts are the doubly occupied valence orbitals, without the core, and the singly
  // occupied ones.
  scf_orbital_response_solve(rec::Fa, closed ? rec::Fa : rec::Fb, rec::Ca, rec::D1a,
                             rec::D1b, rec::Y, &r.e2o, &r.e2s, N, a.nc, a.nv, a.nb - a.nc,
                             a.na - a.nb);
  r.energy = E.e + r.e2o + r.e2s;
  if (run_state.master) {
    std::printf(" E2o = %14.10lf\n E2s = %14.10lf\n E2 = %15.10lf\n E  = %15.10lf\n", r.e2o,
                r.e2s, r.e2o + r.e2s, r.energy);
    std::fflush(stdout);
  }
  // The response reads Ca, the Fock matrices, the densities, D1a and Y as the steps above left
  // them, and the open-shell variant also the beta records. It replaces the integral record, so
  // nothing that needs the integrals may follow it.
  if (a.gradient) {
    hf2_response_args z;
    z.integrals = a.integrals;
    z.threshold = a.threshold;
    z.iterations = a.iterations;
    z.na = a.na;
    z.nb = a.nb;
    z.nc = a.nc;
    z.nv = a.nv;
    z.nbf = N;
    if (closed)
      lri_hf2_orbital_response(z);
    else
      lri_hf2_orbital_response_open(z);
  }
  if (run_state.master) {
    rec_free(rec::Y);
    rec_free(rec::D1b);
    rec_free(rec::D1a);
    rec_free(rec::F0);
    rec_free(rec::D0);
    rec_free(rec::Bnn);
  }
  // The constant energy term is given on the master, so its sum is the one that counts and is sent
  // to the other processes.
  message(&r.energy, 1, MSG_DOUBLE, 0, 'b');
  return r;
}

} // namespace talvero
