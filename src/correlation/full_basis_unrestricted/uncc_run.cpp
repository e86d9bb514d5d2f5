#include "correlation/full_basis_unrestricted/uncc_run.hpp"

#include "correlation/model_methods/model_driver.hpp"
#include "correlation/record_names.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kMaxPasses = 64;
constexpr double kConvergence = 1e-9;

double mib(double bytes) { return bytes / 1048576.0; }

// Norms of the rotation classes and of the doubles (same-spin blocks with
// weight 1/4: each pair is stored twice in each index pair).
void norms(const uncc_rotation_set& G, const uncc_doubles_set& R, const uncc_counts& n,
           double g[4]) {
  for (int c = 0; c < 3; ++c) {
    const double x = vec_dot(G.b[2 * c], G.b[2 * c], n.rotations(2 * c)) +
                     vec_dot(G.b[2 * c + 1], G.b[2 * c + 1], n.rotations(2 * c + 1));
    g[c] = std::sqrt(x);
  }
  g[3] =
      std::sqrt(vec_dot(R.b[0], R.b[0], n.doubles(0)) / 4 +
                vec_dot(R.b[1], R.b[1], n.doubles(1)) / 4 + vec_dot(R.b[2], R.b[2], n.doubles(2)));
}

} // namespace

uncc_room uncc_room_needed(const uncc_counts& n) {
  const double n2 = double(n.N) * n.N, n4 = n2 * n2;
  const double m = n.N * (n.N + 1.0) / 2;
  uncc_room r;
  // The loader (on the memory stack: the packed distinct integrals and the
  // reader's buffers, bounded here by one N^4 array and the triangles; its
  // expanded N^4 array is held apart from the stack), then the iteration's
  // area with the orbital integrals and Fock matrices of one step on top.
  const double loader = n4 + 2 * m + 2 * n2 + 70000.0;
  // The largest step: the orbital integrals with the Fock matrices, or the
  // density build (orbital-space densities, their back-transformation buffer
  // and the transposed orbitals); above it at most the response
  // intermediates (bounded by 15 arrays of N^3 (Nc + No) per spin).
  const double step =
      std::max(double(uncc_mo_integrals::work_doubles(n.N)) + 2 * n2, 4 * n4 + 4 * n2) +
      30.0 * n2 * n.N * (n.Nc + std::max(n.Noa, n.Nob)) + 1e5;
  r.record_bytes = 8.0 * (3 * n2 + 2 * n4);
  r.work_bytes = 8.0 * std::max(loader, double(uncc_solver::doubles(n)) + step);
  return r;
}

std::int64_t uncc_solver::doubles(const uncc_counts& n) {
  const i64 n2 = i64(n.N) * n.N;
  const i64 fock = 2 * i64(n.Nc) * n.Nc + i64(n.Noa) * n.Noa + i64(n.Nob) * n.Nob +
                   i64(n.Nva()) * n.Nva() + i64(n.Nvb()) * n.Nvb();
  return 5 * n2 + 2 * n2 * n2 + fock + 5 * n.doubles_total() + 4 * n.rotations_total();
}

uncc_solver::uncc_solver(double* area, const uncc_counts& counts) : n(counts) {
  const i64 n2 = i64(n.N) * n.N;
  h = area;
  D = h + n2;
  V = D + n2;
  P = V + n2 * n2;
  C[0] = P + n2 * n2;
  C[1] = C[0] + n2;
  double* at = C[1] + n2;
  for (int s = 0; s < 2; ++s) {
    F.cc[s] = at;
    at += i64(n.Nc) * n.Nc;
    F.oo[s] = at;
    at += i64(n.No(s)) * n.No(s);
    F.vv[s] = at;
    at += i64(n.Nv(s)) * n.Nv(s);
  }
  at = uncc_cut_doubles(at, n, &T);
  at = uncc_cut_rotations(at, n, &G);
  at = uncc_cut_doubles(at, n, &R);
  at = uncc_cut_rotations(at, n, &dX);
  at = uncc_cut_doubles(at, n, &dT);
  at = uncc_cut_vector(at, n, &B);
  uncc_cut_vector(at, n, &Z);
}

uncc_step_inputs uncc_solver::inputs() const {
  return {h, V, C[0], C[1], {{T.b[0], T.b[1], T.b[2]}}, n};
}

namespace {

// Jacobi steps with shift 0 into X (rotations) and Y (doubles): angle =
// gradient / (F_ll - F_uu) for each rotation class (lower space first),
// amplitude = residual / (F_ii + F_jj - F_aa - F_bb), antisymmetrised.
void jacobi(const uncc_solver& x, const uncc_rotation_set& X, const uncc_doubles_set& Y) {
  const uncc_counts& n = x.n;
  const uncc_fock_set& F = x.F;
  const int Nc = n.Nc;
  ucc_t1_update_denominators(X.b[0], X.b[1], x.G.b[0], x.G.b[1], F.cc[0], F.cc[1], 0.0, F.oo[0],
                             F.oo[1], Nc, Nc, n.Noa, n.Nob);
  ucc_t1_update_denominators(X.b[2], X.b[3], x.G.b[2], x.G.b[3], F.cc[0], F.cc[1], 0.0, F.vv[0],
                             F.vv[1], Nc, Nc, n.Nva(), n.Nvb());
  ucc_t1_update_denominators(X.b[4], X.b[5], x.G.b[4], x.G.b[5], F.oo[0], F.oo[1], 0.0, F.vv[0],
                             F.vv[1], n.Noa, n.Nob, n.Nva(), n.Nvb());
  ucc_t2_update_denominators(Y.b[0], Y.b[1], Y.b[2], x.R.b[0], x.R.b[1], x.R.b[2], 0.0, F.oo[0],
                             F.oo[1], F.vv[0], F.vv[1], n.Noa, n.Nob, n.Nva(), n.Nvb());
}

} // namespace

bool uncc_optimise(uncc_solver& x, double e_nuc, double* energy) {
  const uncc_counts& n = x.n;
  const i64 N = n.N;
  const int Nc = n.Nc;
  vec_fill(x.T.b[0], n.doubles_total(), 0.0);
  const uncc_step_inputs in = x.inputs();
  for (int it = 0; it < kMaxPasses; ++it) {
    double E0 = 0.0, E2 = 0.0;
    uncc_energy_gradient(in, &E0, &E2, x.G, x.R, x.F);
    E0 += e_nuc;
    *energy = E0 + E2;
    double g[4];
    norms(x.G, x.R, n, g);
    if (run_state.master) {
      std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", E0, E2, *energy);
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, *energy, g[0], g[1],
                  g[2], g[3]);
      std::fflush(stdout);
    }
    if (kConvergence > g[0] + g[1] + g[2] + g[3]) return true;
    vec_fill(x.dX.b[0], n.rotations_total(), 0.0);
    vec_fill(x.dT.b[0], n.doubles_total(), 0.0);
    jacobi(x, x.dX, x.dT);
    // Core with occupied, core with virtual, occupied with virtual columns,
    // each call on the columns the calls before it rotated.
    for (int s = 0; s < 2; ++s)
      vec_rotate_by_angles(x.C[s], x.C[s] + N * Nc, x.dX.b[s], n.N, Nc, n.No(s));
    for (int s = 0; s < 2; ++s)
      vec_rotate_by_angles(x.C[s], x.C[s] + N * (Nc + n.No(s)), x.dX.b[2 + s], n.N, Nc, n.Nv(s));
    for (int s = 0; s < 2; ++s)
      vec_rotate_by_angles(x.C[s] + N * Nc, x.C[s] + N * (Nc + n.No(s)), x.dX.b[4 + s], n.N,
                           n.No(s), n.Nv(s));
    for (int b = 0; b < 3; ++b) vec_axpy(x.T.b[b], x.dT.b[b], n.doubles(b), 1.0);
  }
  return false;
}

bool uncc_solve_response(uncc_solver& x) {
  const uncc_counts& n = x.n;
  const uncc_step_inputs in = x.inputs();
  uncc_response_setup(in, x.B.r, x.B.d);
  const i64 len = n.rotations_total() + n.doubles_total();
  vec_fill(x.Z.r.b[0], len, 0.0);
  const uncc_vector GR{x.G, x.R};
  for (int it = 0; it < kMaxPasses; ++it) {
    vec_copy(x.G.b[0], x.B.r.b[0], n.rotations_total());
    vec_copy(x.R.b[0], x.B.d.b[0], n.doubles_total());
    uncc_response_step(in, GR, x.Z);
    double g[4];
    norms(x.G, x.R, n, g);
    if (run_state.master) {
      std::printf("it=%2d: g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, g[0], g[1], g[2], g[3]);
      std::fflush(stdout);
    }
    if (kConvergence > g[0] + g[1] + g[2] + g[3]) {
      uncc_build_densities(x.D, x.P, in, x.Z);
      return true;
    }
    jacobi(x, x.Z.r, x.Z.d);
  }
  return false;
}

double uncc_iterate(const uncc_iterate_args& a) {
  const uncc_counts& n = a.n;
  const i64 N = n.N, n2 = N * N;
  double* area = mem_take_doubles(uncc_solver::doubles(n));
  uncc_solver x(area, n);
  rec_read(a.H, 0, x.h, 8 * n2);
  rec_read(a.V, 0, x.V, 8 * n2 * n2);
  rec_read(a.Ca, 0, x.C[0], 8 * n2);
  rec_read(a.Cb, 0, x.C[1], 8 * n2);
  double energy = 0.0;
  if (!uncc_optimise(x, a.e_nuc, &energy)) {
    if (run_state.master)
      std::printf("\n theory UN_: the orbitals and amplitudes did not converge in %d"
                  " iterations; the orbital records are left as they were\n",
                  kMaxPasses);
    run_stop_all();
  }
  // One record for a restricted reference: it takes the alpha orbitals (the
  // beta set equals them for a closed shell).
  rec_write(a.Ca, 0, x.C[0], 8 * n2);
  if (std::strcmp(a.Ca, a.Cb) != 0) rec_write(a.Cb, 0, x.C[1], 8 * n2);
  timer_op("UN_ response", '-');
  if (uncc_solve_response(x)) {
    vec_scale(x.D, n2, 0.5);
    if (run_state.master) std::printf("Dnn:\n");
    out_print_matrix(x.D, n.N, n.N, 0);
    vec_scale(x.D, n2, 2.0);
    rec_write(a.D, 0, x.D, 8 * n2);
    rec_write(a.P, 0, x.P, 8 * n2 * n2);
  } else if (run_state.master) {
    std::printf("\n theory UN_: the response equations did not converge in %d iterations;"
                " no densities are formed (the energy stands)\n",
                kMaxPasses);
  }
  timer_op("UN_ response", '+');
  mem(area, 0, -1);
  return energy;
}

double uncc_solve(const uncc_iterate_args& a) { return uncc_iterate(a); }

double uncc_run(const uncc_run_args& a) {
  const uncc_counts& n = a.n;
  if (run_state.nproc != 1) {
    if (run_state.master)
      std::printf("\n theory UN_%.*s runs on one process only"
                  ": start the job with mpiexec -n 1\n", int(a.word.size()),
                  a.word.data());
    run_stop_all();
  }
  if (run_state.master)
    std::printf(" Nc=%d No=%d,%d Nv=%d,%d N=%d\n", n.Nc, n.Noa, n.Nob, n.Nva(), n.Nvb(), n.N);
  if (!a.eri) {
    std::printf("\n theory UN_ needs the stored two-electron integrals; use direct=0\n");
    run_abort();
  }
  if (n.Nc < 0 || n.Noa < 0 || n.Nob < 0 || n.Nva() < 0 || n.Nvb() < 0) {
    std::printf("\n theory UN_ has more electrons than orbitals of a spin\n");
    run_abort();
  }
  // The quarter transformations take N^3 columns in one product (int counts).
  const uncc_room room = uncc_room_needed(n);
  i64 left = 0;
  mem(&left, 0, 'm');
  const i64 store = rec_free_space();
  if (double(n.N) * n.N * n.N >= 2147483647.0 || room.work_bytes > double(left) ||
      room.record_bytes > double(store)) {
    std::printf("\n theory UN_ holds every integral over the %d basis functions: it needs %.0lf"
                " MB of work space and %.0lf MB of records; the memory stack has %.0lf MB and"
                " the record store %.0lf MB left\n",
                n.N, mib(room.work_bytes), mib(room.record_bytes), mib(double(left)),
                mib(double(store)));
    run_abort();
  }
  const i64 n2 = i64(n.N) * n.N;
  rec_alloc(rec::ci_Snn, 8 * n2);
  rec_alloc(rec::ci_Hnn, 8 * n2);
  rec_alloc(rec::ci_Vnnnn, 8 * n2 * n2);
  rec_alloc(rec::ci_Dnn, 8 * n2);
  rec_alloc(rec::ci_Pnnnn, 8 * n2 * n2);
  timer_op("UN_ full integrals", '-');
  mcm_load_model_integrals(a.S, a.H, a.eri, n.N);
  timer_op("UN_ full integrals", '+');
  timer_op("UN_ iteration", '-');
  const double energy = uncc_solve(
      {rec::ci_Hnn, rec::ci_Vnnnn, a.Ca, a.Cb, a.e_nuc, rec::ci_Dnn, rec::ci_Pnnnn, n});
  timer_op("UN_ iteration", '+');
  rec_free(rec::ci_Pnnnn);
  rec_free(rec::ci_Dnn);
  rec_free(rec::ci_Vnnnn);
  rec_free(rec::ci_Hnn);
  rec_free(rec::ci_Snn);
  return energy;
}

} // namespace talvero
