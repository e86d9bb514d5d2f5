/*
 * Names, creates and frees the records the in-core solvers exchange, and supplies their shared
 * array helpers, first-order equation solvers and printing. One ordered list of names and sizes
 * drives both creation and freeing. The first-order solvers try an iterative descent and judge its
 * result by an explicit residual if it stops short. Failures to converge do not interrupt a
 * solver; they set one flag shared by the whole file, which is read and cleared through
 * take_unconverged.
 */
#include "correlation/incore/incore_common.hpp"

#include "correlation/incore_kernels/doubles_linear.hpp"
#include "correlation/incore_kernels/first_order_solvers.hpp"
#include "correlation/incore_kernels/linear_coupling.hpp"
#include "correlation/record_names.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace talvero {

icc_record_set icc_default_records(int no, int nv) {
  icc_record_set r;
  r.foo = rec::ci_Foo;
  r.fvo = rec::ci_Fvo;
  r.fvv = rec::ci_Fvv;
  r.svv = rec::ci_Svv;
  r.roooo = rec::ci_Roooo;
  r.rvooo = rec::ci_Rvooo;
  r.rvvoo = rec::ci_Rvvoo;
  r.rvovo = rec::ci_Rvovo;
  r.rvvvo = rec::ci_Rvvvo;
  r.rvvvv = rec::ci_Rvvvv;
  r.voo = rec::ci_Voo;
  r.vvv = rec::ci_Vvv;
  r.tvo = rec::ci_Tvo;
  r.tvvoo = rec::ci_Tvvoo;
  r.doo = rec::ci_Doo;
  r.dvo = rec::ci_Dvo;
  r.dvv = rec::ci_Dvv;
  r.poooo = rec::ci_Poooo;
  r.pvooo = rec::ci_Pvooo;
  r.pvvoo = rec::ci_Pvvoo;
  r.pvovo = rec::ci_Pvovo;
  r.pvvvo = rec::ci_Pvvvo;
  r.pvvvv = rec::ci_Pvvvv;
  // Xoo, Xvv and pt_ev are named here but are not in the list of set_in_order, so
  // icc_create_records and icc_free_records leave them alone.
  r.xoo = rec::ci_Xoo;
  r.xvv = rec::ci_Xvv;
  r.yvo = rec::ci_Yvo;
  r.yvvoo = rec::ci_Yvvoo;
  r.pt_ev = rec::pt_ev;
  r.no = no;
  r.nv = nv;
  return r;
}

namespace {

struct sized_name {
  record_name<double> name;
  std::int64_t count;
};

// The 25 records in their order of creation with their sizes in doubles.
std::vector<sized_name> set_in_order(const icc_record_set& r) {
  const icc::sizes n(r.no, r.nv);
  // The Fock records hold four blocks: block 0 is the plain one, and the CIS2 field derivatives
  // read blocks 1 to 3 at offset X times the block length. With no = 5, foo has 100 doubles and
  // block 2 starts at 50.
  return {{r.foo, 4 * n.oo},     {r.fvo, 4 * n.ov},     {r.fvv, 4 * n.vv},
          {r.roooo, n.oooo},     {r.rvooo, n.ooov},     {r.rvovo, n.oovv},
          {r.rvvoo, n.oovv},     {r.rvvvo, n.ovvv},     {r.rvvvv, n.vvvv},
          {r.doo, n.oo},         {r.dvo, n.ov},         {r.dvv, n.vv},
          {r.poooo, n.oooo},     {r.pvooo, n.ooov},     {r.pvovo, n.oovv},
          {r.pvvoo, n.oovv},     {r.pvvvo, n.ovvv},     {r.pvvvv, n.vvvv},
          {r.tvo, n.ov},         {r.tvvoo, n.oovv},     {r.yvo, n.ov},
          {r.yvvoo, n.oovv},     {r.svv, n.vv},         {r.voo, n.oo},
          {r.vvv, n.vv}};
}

} // namespace

void icc_create_records(const icc_record_set& r) {
  // Allocation counts bytes, 8 per double, whereas read and write count doubles.
  for (const sized_name& s : set_in_order(r)) rec_alloc(s.name, 8 * s.count);
}

void icc_free_records(const icc_record_set& r) {
  std::vector<sized_name> all = set_in_order(r);
  for (auto it = all.rbegin(); it != all.rend(); ++it) rec_free(it->name);
}

namespace icc {

i64 work_block::total(std::initializer_list<i64> lengths) {
  i64 t = 0;
  for (i64 n : lengths) t += std::max<i64>(n, 0);
  return t;
}

// Cuts one allocation into consecutive parts, clamping negative lengths just as total does so that
// the offsets fit the sum. Lengths {4, 0, 6} give 10 doubles with parts at 0, 4 and 4: an empty
// part shares its address with the next and must not be used. The pointers live as long as the
// block.
work_block::work_block(std::initializer_list<i64> lengths) : mem_(total(lengths)) {
  double* p = mem_.data();
  for (i64 n : lengths) {
    parts_.push_back(p);
    p += std::max<i64>(n, 0);
  }
}

void read(record_name<double> name, double* x, i64 n) {
  if (n > 0) rec_read_as(name, x, n);
}

void write(record_name<double> name, const double* x, i64 n) {
  if (n > 0) rec_write_as(name, x, n);
}

void copy(double* dst, const double* src, i64 n) {
  if (n > 0) std::copy(src, src + n, dst);
}

void zero(double* x, i64 n) {
  if (n > 0) std::fill(x, x + n, 0.0);
}

void axpy(double* y, const double* x, i64 n, double a) {
  for (i64 k = 0; k < n; ++k) y[k] += a * x[k];
}

// Rounding can push a norm slightly below zero, which gives 0 here. NaN fails both comparisons and
// is returned as it is, so a convergence test on the result still fails.
double root(double x) { return x > 0.0 ? std::sqrt(x) : x <= 0.0 ? 0.0 : x; }

namespace {
// Set by a solver at its iteration limit, read by the dispatcher after the call.
bool unconverged = false;
} // namespace

void not_converged(const char* solver, int iterations, double g) {
  std::printf(" %s: not converged in %d iterations, |G|=%.3e\n", solver, iterations, g);
  std::fflush(stdout);
  unconverged = true;
}

// Reading clears the flag, so a failure is reported once. A flag left untaken would be charged to
// the next solver.
bool take_unconverged() {
  const bool u = unconverged;
  unconverged = false;
  return u;
}

void first_order_singles(double* X, const double* R, const double* Foo, const double* Fvv, int o,
                         int v) {
  if (ick_t1_iterative_solve(X, R, Foo, Fvv, o, v)) return;
  // The descent stopped short: the solution stands when its residual
  // |A X + R| is at most 1e-8 |R| (the energy R.X then errs by about
  // |R| |A X + R| / gap, far below the printed digits).
  const i64 n = sizes(o, v).ov;
  MemDoubles w(n);
  double* r = w.data();
  copy(r, R, n);
  // The action adds A X to the copy of R, leaving the residual A X + R in r.
  ick_t1_fock_action(r, X, Foo, Fvv, o, v);
  double RR = 0.0, rr = 0.0;
  for (i64 k = 0; k < n; ++k) {
    RR += R[k] * R[k];
    rr += r[k] * r[k];
  }
  const double rn = std::sqrt(rr), bound = std::sqrt(RR);
  // The bound is relative: |R| = 0.5 accepts up to 5e-9. Equality lets R = 0 pass with a zero
  // residual, and NaN falls to the failure branch.
  if (rn <= 1e-8 * bound) {
    std::printf(" first-order singles: residual %.3e\n", rn);
  } else {
    std::printf(" first-order singles: not converged, residual %.3e of |R| %.3e\n", rn, bound);
    unconverged = true;
  }
  std::fflush(stdout);
}

void first_order_doubles(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                         int v) {
  if (ick_t2_iterative_solve(T, R, Foo, Fvv, o, v)) return;
  // The descent stopped short: Newton steps with the direct solution in the
  // eigenbases of the Fock blocks (exact for pair-symmetric residuals).
  const i64 n = sizes(o, v).oovv;
  MemDoubles w(2 * n);
  double* r = w.data();
  double* d = r + n;
  double RR = 0.0;
  for (i64 k = 0; k < n; ++k) RR += R[k] * R[k];
  const double bound = std::sqrt(RR);
  double rn = 0.0;
  // At most four corrections and five residual evaluations. The exit follows the evaluation, so rn
  // describes the final T, and rebuilding r from R each time keeps rounding errors from building
  // up.
  for (int step = 0;; ++step) {
    copy(r, R, n);
    ick_t2_fock_action(r, T, Foo, Fvv, o, v, 1.0);
    double rr = 0.0;
    for (i64 k = 0; k < n; ++k) rr += r[k] * r[k];
    rn = std::sqrt(rr);
    if (rn <= 1e-12 * bound || step == 4) break;
    ick_t2_divide_noncanonical(d, r, Foo, Fvv, o, v);
    axpy(T, d, n, 1.0);
  }
  // Acceptance is looser than the target of the loop: for |R| = 0.5 the steps aim at 5e-13, but a
  // residual up to 5e-11 still counts as solved.
  if (rn <= 1e-10 * bound) {
    std::printf(" first-order doubles: residual %.3e after direct steps\n", rn);
  } else {
    std::printf(" first-order doubles: not converged, residual %.3e of |R| %.3e\n", rn, bound);
    unconverged = true;
  }
  std::fflush(stdout);
}

void say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Flushing on each call shows text without a newline at once, such as the progress dots of the
  // CIS corrections.
  std::fflush(stdout);
}

} // namespace icc
} // namespace talvero
