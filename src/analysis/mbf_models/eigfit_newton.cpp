// One trust-region Newton loop in the Hessian eigenbasis, shared by the
// denominator fit, denominator potential, block quartic and density penalty
// solvers; each solver supplies its objective, Hessian and step.
#include "analysis/mbf_models/eigfit_newton.hpp"

#include "analysis/mbf_models/eigfit_objectives.hpp"
#include "analysis/mbf_models/eigfit_penalty.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Selects the threshold that floor_eigenvalues applies to small eigenvalues.
enum class Floor { fit, potential, quartic, penalty };
// When the "g:", "d:", "h:" and matrix blocks are printed: in the converged pass or the last one
// allowed, in every pass, or not at all.
enum class Blocks { converged_or_last, every_pass, never };

// How one solver differs from the others in the shared loop.
struct NewtonRules {
  const char* name;     // for messages
  bool energy_line;     // the potential's " It=%4d: E=..." line (else "It=%3d: f=...")
  bool print_line;
  Floor floor;
  // Affects only the number printed with the evaluation after convergence: -1 when set, otherwise
  // -(k+1) for convergence in pass k.
  bool fixed_counter;   // the counter becomes -2 on convergence (else -k-2)
  Blocks blocks;
  bool raw_eigenvalues; // "h:" shows the eigenvalues before flooring
  const char* matrix_label;
};

// The objective seen by the loop. value_grad and hessian run on the master,
// or on every process when `collective` (only the master's results count).
class NewtonProblem {
public:
  // n fixes the length of the gradient, the step and the work area for the whole iteration, so a
  // derived class must know its variable count before its own members exist.
  explicit NewtonProblem(int n_vars, bool coll = false) : n(n_vars), collective(coll) {}
  virtual ~NewtonProblem() = default;
  NewtonProblem(const NewtonProblem&) = delete;
  NewtonProblem& operator=(const NewtonProblem&) = delete;
  const int n;
  const bool collective;
  virtual double value_grad(double* g) = 0;
  // H u for the unit vector u (master data) into col.
  virtual void hess_column(double* /*col*/, const double* /*u*/) {}
  // The packed Hessian on the master; every process calls it. By default
  // from the columns H e_k, stored dense and then packed.
  virtual void hessian(double* Hp, double* dense, double* u) {
    // On processes other than the master this loop runs only for a collective problem, and then
    // with a null column, so that each hess_column call is matched everywhere.
    const bool master = run_state.master != 0;
    if (master || collective) {
      for (int k = 0; k < n; ++k) {
        if (master) {
          // u is rebuilt for each column, so a hess_column that used it as scratch could not spoil
          // the next unit vector.
          for (int l = 0; l < n; ++l) u[l] = 0.0;
          u[k] = 1.0;
        }
        hess_column(master ? dense + i64{k} * n : nullptr, u);
      }
    }
    if (master) mat_block_copy(Hp, dense, n, n, 0, 0, 0, n, n, 0);
  }
  // Called on the master only, with a step already found finite. It changes the solver's variables
  // in place, and the next value_grad reads them.
  virtual void step(const double* s) = 0;
  // Master: a fault of the last evaluation (its message printed).
  virtual bool fault() const { return false; }
};

// Work area of the master.
struct NewtonWork {
  // Z and v serve twice in a pass: the default hessian uses them as its dense matrix and unit
  // vector, then they receive the eigenvectors and the step. Nothing may be kept in them across
  // that call.
  double *Hp, *Z, *lam, *h, *gt, *d, *g, *v;
  explicit NewtonWork(double* base, int n) {
    const i64 m = n;
    Hp = base;
    Z = Hp + m * (m + 1) / 2;
    lam = Z + m * m;
    h = lam + m;
    gt = h + m;
    d = gt + m;
    g = d + m;
    v = g + m;
  }
  // Must agree with the constructor's layout: the packed Hessian, one square matrix and six
  // vectors. n = 3 needs 6 + 9 + 18 = 33 doubles.
  static i64 size(int n) {
    const i64 m = n;
    return m * (m + 1) / 2 + m * m + 6 * m;
  }
};

bool all_finite(const double* x, i64 n) {
  for (i64 k = 0; k < n; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

// The master's verdict shared with every process: a fault stops the run at
// the same point everywhere.
void share_fault(int bad, const NewtonRules& ru, int it, const char* what) {
  // Only the master's value of bad matters; the broadcast overwrites the others. Every process
  // must therefore reach this call, including in passes without a fault.
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad == 0) return;
  // A null text means that the problem has already printed its own message.
  if (run_state.master && what != nullptr) {
    std::printf("\n %s: %s in pass %d; the iteration stops\n", ru.name, what, it);
    std::fflush(stdout);
  }
  run_stop_all();
}

void floor_eigenvalues(NewtonWork& wk, int n, Floor kind) {
  // Relies on ascending eigenvalues, so the last one is the largest. An empty problem does not
  // read the array.
  const double top = n > 0 ? wk.lam[n - 1] : 0.0;
  double phi = 0.0;
  switch (kind) {
  case Floor::fit: phi = std::ldexp(std::fmax(1.0, std::fabs(top)), -24); break;
  case Floor::potential: phi = std::ldexp(std::fmax(1.0, std::fabs(top)), -32); break;
  case Floor::quartic: phi = std::ldexp(1.0, -40); break;
  // Unlike the fit and potential floors, this one tests the signed value, so a negative top
  // eigenvalue gives the plain 2^-36.
  case Floor::penalty: phi = top >= 1.0 ? std::ldexp(top, -36) : std::ldexp(1.0, -36); break;
  }
  // Only values close to zero are replaced, and always by a positive number; larger negative ones
  // keep their sign. For the fit with a top of 8, phi is 2^-21, about 4.8e-7: 1e-9 becomes phi,
  // while -0.5 stays.
  for (int k = 0; k < n; ++k) wk.h[k] = std::fabs(wk.lam[k]) < phi ? phi : wk.lam[k];
}

void print_blocks(const NewtonWork& wk, int n, const NewtonRules& ru) {
  std::printf("g:\n");
  out_print_matrix(wk.gt, 1, n, 0);
  std::printf("d:\n");
  out_print_matrix(wk.d, 1, n, 0);
  std::printf("h:\n");
  out_print_matrix(ru.raw_eigenvalues ? wk.lam : wk.h, 1, n, 0);
  std::printf("%s\n", ru.matrix_label);
  out_print_matrix(wk.Z, n, n, 0);
  std::fflush(stdout);
}

// The counter value that tells every process to stop after a bad step.
constexpr int kStopped = -2147483647;

// Each pass evaluates, diagonalizes the Hessian, and applies a step on the master. The sign of the
// counter carries the state: a negative one means converged, with only a closing evaluation left.
// Returns 0 after convergence and 1 when maxit passes are used up, in which case the last step has
// been applied but not evaluated. With maxit <= 0 nothing is evaluated and the result is 1.
int eig_newton(NewtonProblem& pb, const NewtonRules& ru, double tol, int maxit) {
  const bool master = run_state.master != 0;
  const int n = pb.n;
  double* base = mem_take_doubles_master(NewtonWork::size(n));
  NewtonWork wk(base, n);
  int it = 0;
  while (it < maxit) {
    double f = 0.0, gmax = 0.0;
    // A collective problem is entered on every process, with a null gradient away from the master;
    // f is used on the master only.
    if (master || pb.collective) f = pb.value_grad(master ? wk.g : nullptr);
    int bad = 0;
    if (master) {
      // fmax drops a NaN argument, so gmax alone could look converged with a NaN in the gradient.
      // The all_finite test below catches that before gmax is compared with tol.
      for (int k = 0; k < n; ++k) gmax = std::fmax(gmax, std::fabs(wk.g[k]));
      // Tested first because a faulty evaluation may return f = 0 with the gradient unwritten, and
      // the finiteness test would then read stale values.
      if (pb.fault()) {
        bad = 2;
      } else if (!std::isfinite(f) || !all_finite(wk.g, n)) {
        bad = 1;
      } else if (ru.print_line) {
        if (ru.energy_line)
          std::printf(" It=%4d: E=%16.12lf g=%13.10lf\n", it, f, gmax);
        else
          std::printf("It=%3d: f=%16.12lf g=%13.10lf\n", it, f, gmax);
        std::fflush(stdout);
      }
    }
    // The text is chosen from the local bad, which is 0 away from the master; that is harmless, as
    // only the master prints it.
    share_fault(bad, ru, it, bad == 1 ? "the objective or its gradient is not finite" : nullptr);
    // The closing evaluation after convergence ends here, so its values are printed but no further
    // step is taken. The counter was broadcast, so every process leaves together.
    if (it < 0) break;
    pb.hessian(wk.Hp, wk.Z, wk.v);
    // The check has to precede the eigensolver, which overwrites Hp.
    if (master) bad = all_finite(wk.Hp, i64{n} * (n + 1) / 2) ? 0 : 1;
    share_fault(bad, ru, it, "the Hessian is not finite");
    eig_sym_mpi(wk.Hp, wk.Z, wk.lam, n);
    if (master) {
      floor_eigenvalues(wk, n, ru.floor);
      // gt = Z^T g, the gradient in the eigenbasis, where each component pairs with one eigenvalue
      // of h.
      mat_vec_mult(wk.Z, wk.g, wk.gt, n, n, -1, 1.0, 0.0);
      // Uses the floored h, not lam, so no divisor can be zero. d receives the step in the
      // eigenbasis and v the step in the problem's own variables.
      vec_trust_step_eigbasis(wk.v, wk.d, wk.gt, wk.h, wk.Z, nullptr, 0.0625, n, n, 1);
      if (ru.blocks == Blocks::every_pass) print_blocks(wk, n, ru);
      // pass and last are saved first because the next line may replace the counter by its
      // converged code.
      const int pass = it;
      const bool last = pass + 1 == maxit;
      // Convergence in pass 3 gives -5, which the increment at the loop end turns into -4, the
      // number printed with the closing evaluation. The offset of 2 keeps the counter negative
      // after that increment even for pass 0. The step of the converged pass is still applied
      // below.
      if (gmax <= tol) it = ru.fixed_counter ? -2 : -it - 2;
      if (ru.blocks == Blocks::converged_or_last && (it < 0 || last)) print_blocks(wk, n, ru);
      // A non-finite step is not applied, so the variables keep the values of this evaluation.
      if (all_finite(wk.v, n)) {
        pb.step(wk.v);
      } else {
        std::printf("\n %s: the step is not finite in pass %d; the iteration stops\n", ru.name,
                    pass);
        std::fflush(stdout);
        it = kStopped;
      }
    }
    // Only the master tests convergence, so the others learn of it, or of the stop code, here. The
    // test for kStopped must come before the increment, which would change the code.
    message(&it, 1, MSG_INT, 0, 'b');
    if (it == kStopped) run_stop_all();
    ++it;
  }
  mem_give_master(base);
  // Only convergence leaves the counter negative at this point.
  return it >= 0 ? 1 : 0;
}

// ---- the four problems ----------------------------------------------------

long rotation_count(const int* offsets, int count) {
  long Nr = 0;
  eigfit_block_sizes(nullptr, &Nr, nullptr, offsets, count);
  return Nr;
}

// A block of the master's memory stack, released with the problem.
class MasterScratch {
public:
  // Asks for at least one double, so an empty problem still owns a block. The problem is built
  // before eig_newton takes its work area and destroyed after that is returned, so the blocks are
  // released in reverse order.
  explicit MasterScratch(i64 n) : p_(mem_take_doubles_master(n > 0 ? n : 1)) {}
  ~MasterScratch() { mem_give_master(p_); }
  MasterScratch(const MasterScratch&) = delete;
  MasterScratch& operator=(const MasterScratch&) = delete;
  double* data() const { return p_; }

private:
  double* p_;
};

long transform_count(const int* offsets, int count) {
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  return Nc;
}

class FitProblem final : public NewtonProblem {
public:
  // The base class is initialized before Nr_, so the count is computed again in its argument
  // instead of read from the member. The variables are Nr_ rotations followed by one value per
  // function, n in total.
  FitProblem(const double* A, const double* B, double* U, double* e, const int* offsets,
             int count)
      : NewtonProblem(static_cast<int>(rotation_count(offsets, count)) +
                      (count > 0 ? offsets[count] : 0)),
        A_(A), B_(B), U_(U), e_(e), offsets_(offsets), count_(count),
        Nr_(static_cast<int>(rotation_count(offsets, count))),
        GU_(transform_count(offsets, count)) {}
  double value_grad(double* g) override {
    double f = 0.0;
    // The part of the gradient for e goes straight to the tail of g. The part for U lands in GU_
    // and is turned into rotation components by the next call, which therefore has to come second.
    oos_denominator_fit_value_grad(&f, GU_.data(), g + Nr_, A_, B_, U_, e_, offsets_, count_);
    mbfx_block_antisym_product(g, GU_.data(), U_, offsets_, count_);
    return f;
  }
  void hess_column(double* col, const double* u) override {
    // Input and output vectors are both split at Nr_, the same order as in value_grad and step;
    // all three have to change together.
    oos_denominator_fit_hessvec_rot(col, col + Nr_, A_, B_, U_, e_, u, u + Nr_, offsets_,
                                    count_);
  }
  void step(const double* s) override {
    mbfx_apply_block_rotations(U_, s, offsets_, count_);
    // Rotations are applied to the matrix blocks, while the tail of the step is simply added.
    for (int k = Nr_; k < n; ++k) e_[k - Nr_] += s[k];
  }

private:
  const double *A_, *B_;
  double *U_, *e_;
  const int* offsets_;
  int count_, Nr_;
  MasterScratch GU_;
};

class QuarticProblem final : public NewtonProblem {
public:
  // All variables are rotations here, so there is no tail, and n may be zero when the blocks offer
  // no rotation.
  QuarticProblem(double* U, const double* F, const int* offsets, int count, double A, double B)
      : NewtonProblem(static_cast<int>(rotation_count(offsets, count))), U_(U), F_(F),
        offsets_(offsets), count_(count), A_(A), B_(B), G_(transform_count(offsets, count)) {}
  double value_grad(double* g) override {
    double f = 0.0;
    // G_ is an intermediate for the following product, which forms the n rotation components of g
    // from it and the current U_.
    oos_block_quartic_value_grad(&f, G_.data(), U_, F_, offsets_, count_, A_, B_);
    mbfx_block_antisym_product(g, G_.data(), U_, offsets_, count_);
    return f;
  }
  void hess_column(double* col, const double* u) override {
    oos_block_quartic_hessvec_rot(col, U_, u, F_, offsets_, count_, A_, B_);
  }
  void step(const double* s) override { mbfx_apply_block_rotations(U_, s, offsets_, count_); }

private:
  double* U_;
  const double* F_;
  const int* offsets_;
  int count_;
  double A_, B_;
  MasterScratch G_;
};

class PenaltyProblem final : public NewtonProblem {
public:
  // One variable per element of a packed symmetric matrix: 4 functions give 10. For modes below 2
  // the problem is collective, so value_grad and hess_column are entered on every process.
  PenaltyProblem(double* P, const double* Q, const double* q, const int* offsets, int mode,
                 int count, double w, double wq)
      : NewtonProblem(count > 0 ? offsets[count] * (offsets[count] + 1) / 2 : 0, mode < 2),
        P_(P), Q_(Q), q_(q), offsets_(offsets), mode_(mode), count_(count), w_(w), wq_(wq) {}
  double value_grad(double* g) override {
    double f = 0.0;
    oos_density_penalty_value_grad(&f, g, P_, Q_, q_, offsets_, mode_, count_, w_, wq_);
    return f;
  }
  void hess_column(double* col, const double* u) override {
    oos_density_penalty_hessvec(col, u, P_, Q_, q_, offsets_, mode_, count_, w_, wq_);
  }
  void step(const double* s) override {
    // The variables are the packed elements themselves, so the step is a plain addition.
    for (int k = 0; k < n; ++k) P_[k] += s[k];
  }

private:
  double* P_;
  const double *Q_, *q_;
  const int* offsets_;
  int mode_, count_;
  double w_, wq_;
};

// The potential over the reduced coordinates: the group sums of the
// gradient and the reduced Hessian M H M^T, M the L x N constraint matrix
// (held as its transpose Cs, N x L, one group vector per column).
class PotentialProblem final : public NewtonProblem {
public:
  // One block holds the packed Ha_, the N x L arrays Cs_ and T_, and three vectors of length N. N
  // = 4 and L = 2 take 10 + 16 + 12 = 38 doubles.
  PotentialProblem(double* x, const double* F, const double* W, const double* V, int N, int L,
                   double target, double s)
      : NewtonProblem(L), x_(x), F_(F), W_(W), V_(V), N_(N), target_(target), s_(s),
        store_(i64{N} * (N + 1) / 2 + 2 * i64{N} * L + 3 * i64{N}) {
    double* p = store_.data();
    // Without a block the pointers stay null instead of becoming offsets from null.
    if (p == nullptr) return;
    Ha_ = p;
    Cs_ = Ha_ + i64{N} * (N + 1) / 2;
    T_ = Cs_ + i64{N} * L;
    a_ = T_ + i64{N} * L;
    ga_ = a_ + N;
    gx_ = ga_ + N;
  }
  // Not filled by the constructor: the solver must write the group vectors through this pointer
  // before the iteration starts.
  double* constraints() const { return Cs_; }
  // Also forms the full Hessian Ha_ for the same x, which hessian() only reduces. hessian() must
  // therefore follow a value_grad without a fault, with no step in between.
  double value_grad(double* gr) override {
    const int N = N_;
    // With s >= 0 the variable is a square root, which keeps a at or above s: x = 0.5 and s = 0.1
    // give a = 0.35. A negative s selects x itself as a.
    for (int i = 0; i < N; ++i) a_[i] = s_ >= 0.0 ? x_[i] * x_[i] + s_ : x_[i];
    double E = 0.0;
    faults_ = oos_denominator_potential(&E, ga_, a_, F_, W_, V_, target_, N);
    if (faults_ == 0) faults_ = oos_denominator_potential_hessian(Ha_, a_, F_, W_, V_, target_, N);
    if (faults_ != 0) {
      std::printf("\n Denominator potential: %d zero denominators (zero widths, or pairs of "
                  "zero weight and zero shift); the iteration stops\n",
                  faults_);
      std::fflush(stdout);
      // gr is left unset here; the loop asks fault() before it looks at the gradient.
      return 0.0;
    }
    if (s_ >= 0.0) {
      // a = x^2 + s: H = 4 x_i x_j H_a + 2 diag(g_a), g = 2 x g_a.
      mat_packed_scale_outer(Ha_, x_, N);
      const i64 c = i64{N} * (N + 1) / 2;
      for (i64 k = 0; k < c; ++k) Ha_[k] *= 4.0;
      // Element (i,i) of the packed triangle is at i(i+1)/2 + i = i(i+3)/2, for example 5 for i =
      // 2. The diagonal term is added after the scaling, or it would be multiplied by 4 as well.
      for (int i = 0; i < N; ++i) Ha_[i64{i} * (i + 3) / 2] += 2.0 * ga_[i];
      for (int i = 0; i < N; ++i) gx_[i] = 2.0 * x_[i] * ga_[i];
    } else {
      for (int i = 0; i < N; ++i) gx_[i] = ga_[i];
    }
    // Projects the N components onto the L group vectors, giving the gradient by the reduced
    // coordinates.
    mat_vec_mult(Cs_, gx_, gr, n, N, -1, 1.0, 0.0);
    return E;
  }
  void hessian(double* Hp, double* /*dense*/, double* /*u*/) override {
    // T = Ha Cs is formed first, then Cs^T T, which is symmetric and goes packed into Hp. The
    // dense and unit-vector areas of the default version are not needed.
    mat_mult(Ha_, Cs_, T_, N_, N_, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(Cs_, T_, Hp, n, N_, n, 1.0, 0.0, -1, 1, 0);
  }
  // Adds Cs s to x, so x moves only within the span of the group vectors and the constraints hold
  // from pass to pass.
  void step(const double* s) override { mat_vec_mult(Cs_, s, x_, N_, n, 1, 1.0, 1.0); }
  bool fault() const override { return faults_ != 0; }

private:
  double* x_;
  const double *F_, *W_, *V_;
  int N_;
  double target_, s_;
  MasterScratch store_;
  double *Ha_ = nullptr, *Cs_ = nullptr, *T_ = nullptr, *a_ = nullptr, *ga_ = nullptr,
         *gx_ = nullptr;
  int faults_ = 0;
};

// Every process: a description of the blocks that the solvers can use.
void check_blocks(const int* offsets, int count, const char* name) {
  // A count of zero is accepted without reading offsets, and equal neighbours, meaning empty
  // blocks, pass too: 0, 3, 3, 7 is valid, while 0, 4, 2 is not.
  bool ok = count >= 0 && (count == 0 || offsets[0] == 0);
  for (int b = 0; ok && b < count; ++b) ok = offsets[b + 1] >= offsets[b];
  if (ok) return;
  if (run_state.master) {
    std::printf("\n %s: the block offsets do not describe a basis (%d blocks)\n", name, count);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

// Updates U and e in place. The blocks are checked before the problem is built, because its
// constructor already sizes arrays from the offsets.
int oos_denominator_fit_solve(const double* A, const double* B, double* U, double* e,
                              const int* offsets, int count, double tol, int maxit) {
  const NewtonRules ru{"Denominator fit", false, true, Floor::fit, true,
                       Blocks::converged_or_last, false, "Z:"};
  check_blocks(offsets, count, ru.name);
  FitProblem pb(A, B, U, e, offsets, count);
  return eig_newton(pb, ru, tol, maxit);
}

int oos_denominator_potential_solve(double* x, const double* F, const double* W,
                                    const double* V, const int* offsets, int count,
                                    double target, double s, double tol, int ctype, int maxit,
                                    int print) {
  // print below 0 silences the iteration lines, 0 keeps them, and above 0 adds the blocks of the
  // converged or last pass, with eigenvalues as they were before flooring.
  const NewtonRules ru{"Denominator potential", true, print >= 0,
                       Floor::potential, false,
                       print > 0 ? Blocks::converged_or_last : Blocks::never, true, "C:"};
  check_blocks(offsets, count, ru.name);
  const int N = count > 0 ? offsets[count] : 0;
  if (N < 1) {
    if (run_state.master) {
      std::printf("\n %s: no basis functions to fit\n", ru.name);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // With null outputs the call only counts the constraints; L is needed to size the problem before
  // they can be stored.
  const int L = mbfx_shell_average_constraints(nullptr, nullptr, offsets, count, ctype);
  if (run_state.master && print >= 0) {
    std::printf("N=%d L=%d\n", N, L);
    std::fflush(stdout);
  }
  PotentialProblem pb(x, F, W, V, N, L, target, s);
  // The second call writes the group vectors into the problem's own storage. It must come before
  // eig_newton, whose gradient, Hessian and step all use them.
  run_master_only(
      [&] { mbfx_shell_average_constraints(pb.constraints(), x, offsets, count, ctype); });
  return eig_newton(pb, ru, tol, maxit);
}

int oos_block_quartic_solve(double* U, const double* F, const int* offsets, int count,
                            int maxit, double A, double B, double tol) {
  // The only solver that prints its blocks in every pass; its eigenvalue floor does not scale with
  // the spectrum.
  const NewtonRules ru{"Block quartic transform", false, true, Floor::quartic, false,
                       Blocks::every_pass, false, "Z:"};
  check_blocks(offsets, count, ru.name);
  QuarticProblem pb(U, F, offsets, count, A, B);
  return eig_newton(pb, ru, tol, maxit);
}

int oos_density_penalty_solve(double* P, const double* Q, const double* q, const int* offsets,
                              int mode, int count, int maxit, double w, double wq, double tol) {
  const NewtonRules ru{"Density penalty", false, true, Floor::penalty, false,
                       Blocks::converged_or_last, false, "Z:"};
  check_blocks(offsets, count, ru.name);
  // The mode is checked before the problem is built, since the constructor derives from it whether
  // the evaluations are collective.
  if (mode < 0 || mode > 3) {
    if (run_state.master) {
      std::printf("\n %s: mode %d is not one of 0, 1, 2, 3\n", ru.name, mode);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  PenaltyProblem pb(P, Q, q, offsets, mode, count, w, wq);
  return eig_newton(pb, ru, tol, maxit);
}

} // namespace talvero
