// Block subspace solver of the coupled-perturbed Kohn-Sham equations,
// preconditioned by the orbital-energy differences. The subspace algebra
// and the records are the master's; every process takes part in the
// response products.
#include "scf/response/cpks_solver.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Orbitals and sizes of the response vectors (master's arrays).
struct Space {
  int n = 0, na = 0, nb = 0, nva = 0, nvb = 0, closed = 1;
  // La is both the alpha block's length and the offset of the beta block. With n = 10, na = 4 and
  // nb = 3 in an open shell, La = 24 and L = 24 + 21 = 45.
  i64 La = 0, L = 0;
  std::vector<double> Ca, Cb, ea, eb;
};

void read_vec(const char* rec, i64 index, i64 len, double* v) {
  rec_read(rec, 8 * index * len, v, 8 * len);
}
void write_vec(const char* rec, i64 index, i64 len, const double* v) {
  rec_write(rec, 8 * index * len, v, 8 * len);
}

// v <- v / (e_a - e_i) per spin block.
void precondition(double* v, const Space& s) {
  // Energies list the occupied orbitals first, hence e[nocc + a] for virtual a. The division
  // relies on no virtual energy being equal to an occupied one.
  auto block = [](double* x, const double* e, int nocc, int nv) {
    for (int i = 0; i < nocc; ++i)
      for (int a = 0; a < nv; ++a) x[static_cast<i64>(i) * nv + a] /= e[nocc + a] - e[i];
  };
  block(v, s.ea.data(), s.na, s.nva);
  if (!s.closed) block(v + s.La, s.eb.data(), s.nb, s.nvb);
}

// Master: the kept vectors' C_virt x blocks into Ca1 (Cb1).
void rotated_orbitals(const scf_hessian_records& r, const Space& s, int nsub, int kept,
                      double* x, double* work) {
  // Slot j of Ca1 counts from the start of this batch, while the trial vector sits at nsub + j in
  // leX; operator_products reads F1Ca by the same slot.
  for (int j = 0; j < kept; ++j) {
    read_vec(r.leX, nsub + j, s.L, x);
    mat_mult_blocked(s.Ca.data() + static_cast<i64>(s.n) * s.na, x, work, s.n, s.nva, s.na, 1.0,
                     0.0, 1, 1, 1);
    write_vec(r.Ca1, j, static_cast<i64>(s.n) * s.na, work);
    if (!s.closed) {
      mat_mult_blocked(s.Cb.data() + static_cast<i64>(s.n) * s.nb, x + s.La, work, s.n, s.nvb,
                       s.nb, 1.0, 0.0, 1, 1, 1);
      write_vec(r.Cb1, j, static_cast<i64>(s.n) * s.nb, work);
    }
  }
}

// Master: A x = C_virt^T (F1 C_occ) + (e_a - e_i) x for the kept vectors,
// appended to leAX.
void operator_products(const scf_hessian_records& r, const Space& s, int nsub, int kept,
                       double* x, double* ax, double* work) {
  for (int j = 0; j < kept; ++j) {
    read_vec(r.leX, nsub + j, s.L, x);
    read_vec(r.F1Ca, j, static_cast<i64>(s.n) * s.na, work);
    mat_mult_blocked(s.Ca.data() + static_cast<i64>(s.n) * s.na, work, ax, s.nva, s.n, s.na, 1.0,
                     0.0, -1, 1, 1);
    mat_orbital_energy_diff(ax, x, s.ea.data(), s.ea.data() + s.na, s.na, s.nva);
    if (!s.closed) {
      read_vec(r.F1Cb, j, static_cast<i64>(s.n) * s.nb, work);
      mat_mult_blocked(s.Cb.data() + static_cast<i64>(s.n) * s.nb, work, ax + s.La, s.nvb, s.n,
                       s.nb, 1.0, 0.0, -1, 1, 1);
      mat_orbital_energy_diff(ax + s.La, x + s.La, s.eb.data(), s.eb.data() + s.nb, s.nb, s.nvb);
    }
    // A b_k gets the same index in leAX as b_k has in leX; the building of G and of the residuals
    // depends on this pairing.
    write_vec(r.leAX, nsub + j, s.L, ax);
  }
}

// Master: orthonormalises the nnew vectors at leX positions nsub ... against
// the trial space and each other; the kept ones are stored from nsub on.
int orthonormalise(const scf_hessian_records& r, const Space& s, int nsub, int nnew,
                   double* fresh, double* old) {
  const i64 L = s.L;
  for (int j = 0; j < nnew; ++j) {
    double* v = fresh + j * L;
    read_vec(r.leX, nsub + j, L, v);
    const double nrm = std::sqrt(vec_dot(v, v, L));
    // Unit length beforehand makes the later cutoff relative to the vector's own size. A zero
    // vector is left as it is and gets dropped there.
    if (nrm > 0.0) vec_scale(v, L, 1.0 / nrm);
  }
  // Each stored vector is read once and removed from all new ones. The overlap is taken with the
  // already updated v, which keeps rounding errors smaller than overlaps with the initial vector
  // would.
  for (int k = 0; k < nsub; ++k) {
    read_vec(r.leX, k, L, old);
    for (int j = 0; j < nnew; ++j) {
      double* v = fresh + j * L;
      vec_axpy(v, old, L, -vec_dot(old, v, L));
    }
  }
  int kept = 0;
  for (int j = 0; j < nnew; ++j) {
    double* v = fresh + j * L;
    const double n2 = vec_dot(v, v, L);
    // The cutoff applies to the squared norm, so a remainder shorter than 1e-6 counts as
    // dependent: a length of 5e-7 gives 2.5e-13 and is dropped. Scaling it up would mostly amplify
    // rounding noise.
    if (n2 < 1e-12) continue;
    vec_scale(v, L, 1.0 / std::sqrt(n2));
    // Kept vectors close the gaps left by dropped ones. Overwriting positions from nsub on loses
    // nothing, because all nnew inputs were already loaded into fresh.
    write_vec(r.leX, nsub + kept, L, v);
    ++kept;
    for (int l = j + 1; l < nnew; ++l) {
      double* w = fresh + l * L;
      vec_axpy(w, v, L, -vec_dot(v, w, L));
    }
  }
  return kept;
}

// Subspace data of one block (master).
struct Subspace {
  int V = 0, b = 0;
  std::vector<double> G;  // packed b_k . A b_l
  std::vector<double> P;  // P[k b + q] = b_k . y_q
  std::vector<double> c;  // c[q V + k]
};

// Master: c_q = -sum over the eigenpairs (lambda >= 1e-10) of (u . P_q)/lambda u.
void subspace_solve(Subspace& sp, int nsub) {
  // Row-wise packing makes the first nsub vectors' matrix a prefix of sp.G. The solver works on a
  // copy, since sp.G must survive to be extended in the next iteration.
  std::vector<double> G(sp.G.begin(), sp.G.begin() + static_cast<i64>(nsub) * (nsub + 1) / 2);
  std::vector<double> U(static_cast<std::size_t>(nsub) * nsub), w(nsub);
  eig_jacobi(G.data(), U.data(), w.data(), nsub, 0);
  std::fill(sp.c.begin(), sp.c.end(), 0.0);
  for (int e = 0; e < nsub; ++e) {
    // Directions with a tiny or negative eigenvalue are left out instead of divided by; what they
    // would have contributed stays in the residual.
    if (w[e] < 1e-10) continue;
    const double* u = U.data() + static_cast<i64>(e) * nsub;
    for (int q = 0; q < sp.b; ++q) {
      double t = 0.0;
      for (int k = 0; k < nsub; ++k) t += u[k] * sp.P[static_cast<i64>(k) * sp.b + q];
      t /= w[e];
      double* cq = sp.c.data() + static_cast<i64>(q) * sp.V;
      // The minus sign solves G c = -P. With one trial vector, G = 2 and P = 6 give t = 3 and c =
      // -3, and the projected residual 6 + (-3) * 2 vanishes.
      for (int k = 0; k < nsub; ++k) cq[k] -= t * u[k];
    }
  }
}

// The subspace of a block is full (or spans no new direction) while a
// residual is still above the threshold. Every process knows it.
[[noreturn]] void cpks_stop_unconverged(int iterations, double residual) {
  run_stop_not_converged("coupled-perturbed SCF equations", iterations, "iterations",
                         "subspace of the second value of key iterations of the scf group",
                         residual);
}

// One block of b perturbations starting at s0.
void solve_block(const scf_hessian_records& r, const Space& s, const scf_data_rec& scf, int four,
                 int s0, int b, int K) {
  const bool master = run_state.master != 0;
  const i64 L = s.L;
  const int V = b * K;
  const i64 nmax = std::max<i64>(static_cast<i64>(s.n) * std::max(s.na, s.nb), 1);
  Subspace sp;
  std::vector<double> y, fresh, old, work, res;
  if (master) {
    std::printf(" Solving for responses %3d - %3d\n", s0 + 1, s0 + b);
    sp.V = V;
    sp.b = b;
    sp.G.assign(static_cast<std::size_t>(V) * (V + 1) / 2, 0.0);
    sp.P.assign(static_cast<std::size_t>(V) * b, 0.0);
    sp.c.assign(static_cast<std::size_t>(V) * b, 0.0);
    y.resize(static_cast<std::size_t>(L) * b);
    fresh.resize(static_cast<std::size_t>(L) * b);
    old.resize(L);
    work.resize(std::max<i64>(nmax, L));
    res.resize(L);
    for (int q = 0; q < b; ++q) {
      read_vec(r.Y, s0 + q, L, y.data() + q * L);
      vec_copy(res.data(), y.data() + q * L, L);
      // The starting vectors are y / (e_a - e_i), the solution without the F1 term apart from its
      // sign, which does not matter for a vector that only spans the space.
      precondition(res.data(), s);
      write_vec(r.leX, q, L, res.data());
    }
  }
  int nsub = 0, nnew = b, iter = 0;
  double rmax = 0.0;
  while (nnew > 0) {
    int kept = master ? orthonormalise(r, s, nsub, nnew, fresh.data(), old.data()) : 0;
    // Only the master holds the vectors, but the other processes need the count to enter the
    // response products and to leave the loop at the same point.
    message(&kept, 1, MSG_INT, 0, 'b');
    // Residuals above the threshold with no new direction left: the
    // subspace solution is not the answer.
    if (kept == 0 && iter > 0) cpks_stop_unconverged(iter, rmax);
    // On the first pass nothing is kept only if the whole block's right-hand sides are zero. The
    // coefficients are still zero then, so zero solutions are written below.
    if (kept == 0) break;
    timer_op("Matrix Multiply", '-');
    if (master) rotated_orbitals(r, s, nsub, kept, old.data(), work.data());
    timer_op("Matrix Multiply", '+');
    timer_op("Coulomb-type Integrals", '-');
    scf_hessian_response_products(r, scf, four, kept);
    timer_op("Coulomb-type Integrals", '+');
    nnew = 0;
    timer_op("Matrix Multiply", '-');
    if (master) operator_products(r, s, nsub, kept, old.data(), res.data(), work.data());
    timer_op("Matrix Multiply", '+');
    if (master) {
      // Extend G and P by the new vectors.
      for (int l = nsub; l < nsub + kept; ++l) {
        read_vec(r.leAX, l, L, res.data());
        for (int k = 0; k <= l; ++k) {
          read_vec(r.leX, k, L, old.data());
          // Only k <= l is stored, which takes the operator as symmetric. Earlier rows stay valid
          // as the space grows; element (3, 1) sits at 3 * 4 / 2 + 1 = 7.
          sp.G[static_cast<i64>(l) * (l + 1) / 2 + k] = vec_dot(old.data(), res.data(), L);
        }
        read_vec(r.leX, l, L, old.data());
        for (int q = 0; q < b; ++q)
          sp.P[static_cast<i64>(l) * b + q] = vec_dot(old.data(), y.data() + q * L, L);
      }
      nsub += kept;
      subspace_solve(sp, nsub);
      // Residuals y_q + sum_k c_qk A b_k; new trial vectors for the open ones.
      for (int q = 0; q < b; ++q) vec_copy(fresh.data() + q * L, y.data() + q * L, L);
      for (int k = 0; k < nsub; ++k) {
        read_vec(r.leAX, k, L, res.data());
        for (int q = 0; q < b; ++q)
          vec_axpy(fresh.data() + q * L, res.data(), L, sp.c[static_cast<i64>(q) * V + k]);
      }
      rmax = 0.0;
      for (int q = 0; q < b; ++q) {
        double* v = fresh.data() + q * L;
        const double rho = std::sqrt(vec_dot(v, v, L));
        rmax = std::max(rmax, rho);
        // A converged perturbation adds no trial vector, but it is solved and tested again on each
        // pass with the larger space, so it can rejoin. The norm is taken before preconditioning,
        // which overwrites v.
        if (rho < scf.convergence[1]) continue;
        precondition(v, s);
        write_vec(r.leX, nsub + nnew, L, v);
        ++nnew;
      }
      std::printf(" iter = %2d  N = %3d  rmax = %10.8lf\n", iter, nsub, rmax);
      if (nnew == 0) std::printf(" converged!\n");
      std::fflush(stdout);
    } else {
      // The other processes track the subspace size too, because they evaluate the capacity test
      // below themselves.
      nsub += kept;
    }
    message(&nnew, 1, MSG_INT, 0, 'b');
    ++iter;
    // The test leaves b positions spare below the capacity V = b K. With b = 3 and K = 10, nsub =
    // 24 and nnew = 3 reach 30 and stop, while nnew = 2 goes on.
    if (nnew > 0 && nnew + nsub + b >= V) cpks_stop_unconverged(iter, rmax);
  }
  if (master) {
    for (int q = 0; q < b; ++q) {
      double* x = fresh.data();
      vec_fill(x, L, 0.0);
      for (int k = 0; k < nsub; ++k) {
        read_vec(r.leX, k, L, old.data());
        vec_axpy(x, old.data(), L, sp.c[static_cast<i64>(q) * V + k]);
      }
      write_vec(r.X, s0 + q, L, x);
    }
  }
}

} // namespace

void scf_cpks_solve(const scf_hessian_records& r, const scf_data_rec& scf, int four, int count) {
  const bool master = run_state.master != 0;
  Space s;
  s.closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  s.n = scf.nbasis;
  s.na = scf.na;
  s.nb = scf.nb;
  s.nva = s.n - s.na;
  s.nvb = s.n - s.nb;
  s.La = static_cast<i64>(s.na) * s.nva;
  s.L = s.La + (s.closed ? 0 : static_cast<i64>(s.nb) * s.nvb);
  const int B = scf_hessian_batch(scf, s.closed);
  const int K = scf.iterations[1];
  if (K < 3) {
    if (master)
      std::printf("\n The response solver needs room for at least 3 trial vectors per"
                  " perturbation (scf iterations: second value %d)\n",
                  K);
    run_stop_all();
  }
  if (master) {
    const i64 n = s.n;
    // Sized for the largest block and reused by each one: a block of b <= B perturbations fills at
    // most b K vectors, and its products at most b slots of Ca1 and F1Ca.
    rec_alloc(r.leX, 8 * s.L * K * B);
    rec_alloc(r.leAX, 8 * s.L * K * B);
    rec_alloc(r.Ca1, 8 * n * s.na * B);
    rec_alloc(r.F1Ca, 8 * n * s.na * B);
    if (!s.closed) {
      rec_alloc(r.Cb1, 8 * n * s.nb * B);
      rec_alloc(r.F1Cb, 8 * n * s.nb * B);
    }
    s.Ca.resize(n * n);
    s.ea.resize(n);
    rec_read(r.Ca, 0, s.Ca.data(), 8 * n * n);
    rec_read(r.ea, 0, s.ea.data(), 8 * n);
    if (!s.closed) {
      s.Cb.resize(n * n);
      s.eb.resize(n);
      rec_read(r.Cb, 0, s.Cb.data(), 8 * n * n);
      rec_read(r.eb, 0, s.eb.data(), 8 * n);
    }
  }
  timer_op("Coulomb-type Integrals", '0');
  timer_op("Matrix Multiply", '0');
  // Without an occupied-virtual pair there is nothing to solve, and X is not written.
  if (s.L > 0) {
    for (int s0 = 0; s0 < count;) {
      int b = std::min(B, count - s0);
      // Cuts the last three perturbations off a final block that would include others. With count
      // = 12 and B = 6 the blocks are 6, 3 and 3; with B = 12 they are 9 and 3.
      if (b > 3 && s0 + b >= count) b -= 3;
      solve_block(r, s, scf, four, s0, b, K);
      s0 += b;
    }
  }
  timer_op("Coulomb-type Integrals", 'r');
  timer_op("Matrix Multiply", 'r');
  if (master) {
    if (!s.closed) {
      // The records go in the reverse order of their allocation.
      rec_free(r.F1Cb);
      rec_free(r.Cb1);
    }
    rec_free(r.F1Ca);
    rec_free(r.Ca1);
    rec_free(r.leAX);
    rec_free(r.leX);
  }
}

} // namespace talvero
