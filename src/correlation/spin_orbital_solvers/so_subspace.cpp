#include "correlation/spin_orbital_solvers/so_subspace.hpp"

#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/record_names.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Trial vectors per root the subspace holds at most before it collapses
// (corr_ci_subspace_room), for the work-space estimate.
constexpr int kPerRoot = 8, kFewestOneRoot = 16;

struct slot_store {
  i64 h;
  void read(record_name<double> r, double* x, int slot) const { rec_read_as(r, x, h, h * slot); }
  void write(record_name<double> r, const double* x, int slot) const {
    rec_write_as(r, x, h, h * slot);
  }
  // x = sum_q u[q] slot q of the record (q < L), read through y.
  void combine(double* x, double* y, record_name<double> r, const double* u, int L) const {
    vec_fill(x, h, 0.0);
    for (int q = 0; q < L; ++q) {
      read(r, y, q);
      vec_axpy(x, y, h, u[q]);
    }
  }
};

void print_row(const char* label, const double* x, int n) {
  std::printf("%s\n", label);
  if (n > 0) out_print_matrix(x, 1, n, 0);
}

} // namespace

std::int64_t so_subspace_work_doubles(std::int64_t length, int tracked) {
  const i64 L = std::max(kPerRoot * tracked, kFewestOneRoot);
  return 3 * length + L * (L + 1) / 2 + 2 * L * L + 3 * L + 8 * 64;
}

so_subspace_result so_subspace_solve(const so_call& c, int NE, int R,
                                     const so_subspace_space& space,
                                     const so_subspace_settings& set,
                                     const std::function<void(int, double, const double*)>& report) {
  const i64 h = space.length;
  const slot_store s{h};
  const corr_ci_room plan = corr_ci_subspace_room(set.name, NE, std::max(R, NE), h);
  R = plan.roots;
  const int Lmax = plan.vectors;
  const int slots = Lmax + R;
  rec_alloc(rec::so_ci_TN, 8 * i64(slots) * h);
  rec_alloc(rec::so_ci_GN, 8 * i64(slots) * h);
  {
    MemDoubles x(h);
    for (int k = 0; k < R; ++k) {
      space.start(k, x.data());
      s.write(rec::so_ci_TN, x.data(), k);
    }
  }

  // Hs: the subspace matrix over the trial vectors (full, Lmax x Lmax); A
  // its packed copy for the eigensolver, U its eigenvectors (row k), e its
  // eigenvalues.
  MemDoubles Hs(i64(Lmax) * Lmax), A(i64(Lmax) * (Lmax + 1) / 2), U(i64(Lmax) * Lmax), e(Lmax),
      w(R);
  so_subspace_result out;
  out.energies.assign(std::size_t(NE), 0.0);
  out.measures.assign(std::size_t(NE), 0.0);
  // Row r of Hs from the image g of trial vector r, read through t.
  auto matrix_row = [&](int r, double* t, const double* g) {
    for (int q = 0; q <= r; ++q) {
      s.read(rec::so_ci_TN, t, q);
      const double v = space.dot(t, g);
      Hs[i64(Lmax) * r + q] = v;
      Hs[i64(Lmax) * q + r] = v;
    }
  };
  int L = R, imaged = 0, Lritz = R;
  for (int iter = 0; iter < set.iterations; ++iter) {
    const so_loaded_blocks blocks(c);
    const so_blocks_view b = blocks.view();
    MemDoubles t(h), g(h), y(h);
    // The images of the new trial vectors and their rows of the matrix.
    for (int r = imaged; r < L; ++r) {
      s.read(rec::so_ci_TN, t.data(), r);
      space.image(g.data(), t.data(), b);
      s.write(rec::so_ci_GN, g.data(), r);
      matrix_row(r, t.data(), g.data());
    }
    imaged = L;
    for (int r = 0; r < L; ++r)
      for (int q = 0; q <= r; ++q) A[i64(r) * (r + 1) / 2 + q] = Hs[i64(Lmax) * r + q];
    eig_sym(A.data(), U.data(), e.data(), L);
    print_row(" E:", e.data(), NE);
    Lritz = L;

    // Full: the R Ritz vectors and their images become the subspace.
    if (L + R > Lmax) {
      for (int m = 0; m < R; ++m) {
        s.combine(t.data(), y.data(), rec::so_ci_TN, U.data() + i64(m) * L, L);
        s.write(rec::so_ci_TN, t.data(), Lmax + m);
        s.combine(g.data(), y.data(), rec::so_ci_GN, U.data() + i64(m) * L, L);
        s.write(rec::so_ci_GN, g.data(), Lmax + m);
      }
      for (int m = 0; m < R; ++m) {
        s.read(rec::so_ci_TN, t.data(), Lmax + m);
        s.write(rec::so_ci_TN, t.data(), m);
        s.read(rec::so_ci_GN, g.data(), Lmax + m);
        s.write(rec::so_ci_GN, g.data(), m);
      }
      for (int r = 0; r < R; ++r) {
        s.read(rec::so_ci_GN, g.data(), r);
        matrix_row(r, t.data(), g.data());
      }
      L = Lritz = imaged = R;
      vec_fill(U.data(), i64(R) * R, 0.0);
      for (int m = 0; m < R; ++m) U[i64(m) * R + m] = 1.0;
    }

    // The residual of each Ritz vector and its correction.
    const int before = L;
    for (int m = 0; m < R; ++m) {
      s.combine(t.data(), y.data(), rec::so_ci_TN, U.data() + i64(m) * Lritz, Lritz);
      s.combine(g.data(), y.data(), rec::so_ci_GN, U.data() + i64(m) * Lritz, Lritz);
      vec_axpy(g.data(), t.data(), h, -e[m]);
      w[m] = space.dot(g.data(), g.data());
      if (set.root_norms) w[m] = std::sqrt(w[m]);
      // A converged root takes no correction: it would only fill the
      // subspace.
      if (w[m] <= set.threshold) continue;
      space.correction(t.data(), g.data(), b);
      // Twice against the trial vectors so far (those added for the roots
      // before this one included), so that a long subspace stays
      // orthonormal.
      for (int pass = 0; pass < 2; ++pass)
        for (int q = 0; q < L; ++q) {
          s.read(rec::so_ci_TN, y.data(), q);
          vec_axpy(t.data(), y.data(), h, -space.dot(y.data(), t.data()));
        }
      const double nu = std::sqrt(space.dot(t.data(), t.data()));
      if (nu > set.drop) {
        vec_scale(t.data(), h, 1.0 / nu);
        s.write(rec::so_ci_TN, t.data(), L);
        ++L;
      }
    }
    print_row(" g:", w.data(), NE);
    if (set.print_size) std::printf(" L=%2d\n", L);
    std::fflush(stdout);
    const double largest = vec_max_abs(w.data(), NE);
    if (!std::isfinite(largest)) {
      std::printf("\n %s: the residual norms are not numbers at iteration %d\n", set.name, iter);
      run_abort();
    }
    out.converged = largest <= set.threshold;
    // An iteration adding no correction (all roots converged, or every
    // correction dropped) is the last.
    if (out.converged || L == before) break;
  }
  for (int m = 0; m < NE; ++m) {
    out.energies[std::size_t(m)] = e[m];
    out.measures[std::size_t(m)] = w[m];
  }

  if (out.converged || set.report_unconverged) {
    MemDoubles x(h), y(h);
    for (int m = 0; m < NE; ++m) {
      s.combine(x.data(), y.data(), rec::so_ci_TN, U.data() + i64(m) * Lritz, Lritz);
      report(m, e[m], x.data());
    }
  }
  rec_free(rec::so_ci_GN);
  rec_free(rec::so_ci_TN);
  return out;
}

} // namespace talvero
