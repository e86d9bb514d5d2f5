// Spin-orbital CIS: the excitation energies and the one-particle density of
// one state; and the per-state corrections of the lowest CIS states, the
// second-order one from the doubles and triples that H reaches from the
// state (denominators shifted by the state's CIS energy) and the
// variational one with the doubles restricted to the product of the state
// with a second, optimised singles vector.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_drivers.hpp"
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The kernels below add to their output, so an array is zeroed here before its first use unless it
// is meant to start from other values, as W does in so_run_ciss.
void clear_cis(MemDoubles& x, i64 n) { vec_fill(x.data(), n, 0.0); }

// The CIS states: eigenvalues ascending, eigenvector k at V[k n].
struct CisStates {
  // Declared ahead of w and V because members are initialised in declaration order and both are
  // sized from n.
  i64 n;
  MemDoubles w, V;
  // Diagonalises the packed triangle of the symmetric CIS matrix, n (n + 1) / 2 elements (6 for n
  // = 3). The flag picks the eigensolver: Jacobi for CISS, eig_sym for the other two drivers.
  CisStates(const double* Foo, const double* Fvv, const double* Rvovo, so_dims d, bool jacobi)
      : n(d.vo()), w(n), V(n * n) {
    MemDoubles A(n * (n + 1) / 2);
    so_cis_matrix_packed(A.data(), Foo, Fvv, Rvovo, d);
    if (jacobi)
      eig_jacobi(A.data(), V.data(), w.data(), int(n), 0);
    else
      eig_sym(A.data(), V.data(), w.data(), int(n));
  }
  const double* x(int k) const { return V.data() + n * k; }
};

// The state keys are checked before any work: value in lo .. hi, n the
// number of singles excitations.
void check_states_cis(const char* method, const char* what, int value, int lo, i64 hi, i64 n) {
  // With no singles (n = 0) the IE check has the empty range 0 .. -1 and gets the message below.
  // The NE checks then have the range 1 .. 1, so NE = 1 still passes.
  if (value >= lo && value <= hi) return;
  if (hi < lo) {
    std::printf("\n %s: the reference has no single excitation (no pair of an occupied and a"
                " virtual spin orbital): there is no state to choose\n",
                method);
    std::fflush(stdout);
    run_abort();
  }
  std::printf("\n %s: %s = %d is out of range; give %d <= %s <= %lld (there are %lld singles"
              " excitations)\n",
              method, what, value, lo, what, static_cast<long long>(hi),
              static_cast<long long>(n));
  std::fflush(stdout);
  run_abort();
}

void read_block_cis(record_name<double> r, MemDoubles& x, i64 n) { rec_read_as(r, x.data(), n); }

} // namespace

// Stores the excitation energy of state IE, not a total energy, and prints the occupied and
// virtual density blocks of that state.
void so_run_cis(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 n = d.vo();
  // The state index: IE counts the CIS states from 0.
  check_states_cis("CIS", "IE", c.IE, 0, n - 1, n);
  MemDoubles Foo(d.oo()), Fvv(d.vv()), Rvovo(d.vvoo());
  read_block_cis(r.Foo, Foo, d.oo());
  read_block_cis(r.Fvv, Fvv, d.vv());
  read_block_cis(r.Rvovo, Rvovo, d.vvoo());
  const CisStates cis(Foo.data(), Fvv.data(), Rvovo.data(), d, false);
  std::printf(" E(CIS):\n");
  out_print_matrix(cis.w.data(), int(n), 1, 0);
  *c.energy = cis.w.data()[c.IE];
  MemDoubles Doo(d.oo()), Dvv(d.vv());
  clear_cis(Doo, d.oo());
  clear_cis(Dvv, d.vv());
  // Passing the same vector on both sides gives the density of the state itself.
  so_density_from_singles(cis.x(c.IE), cis.x(c.IE), Doo.data(), Dvv.data(), nullptr, d);
  std::printf("Doo:\n");
  out_print_matrix(Doo.data(), d.no, d.no, 0);
  std::printf("Dvv:\n");
  out_print_matrix(Dvv.data(), d.nv, d.nv, 0);
  std::fflush(stdout);
}

// Only prints its corrections; the energy in the call record is left as it was.
void so_run_cis2dt(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 n = d.vo(), M = d.vvoo(), N3 = so_t3_size(d);
  // NE - 1 CIS states are corrected.
  check_states_cis("CIS(DT)", "NE", c.NE, 1, n + 1, n);
  // NE counts the reference too: NE = 1 leaves no state to correct and NE = n + 1 takes all n of
  // them.
  const int states = c.NE - 1;
  std::printf("\n CIS(DT):\n");
  std::fflush(stdout);
  MemDoubles Foo(d.oo()), Fvo(n), Fvv(d.vv()), Rvooo(d.vooo()), V(M), Rvovo(M), Rvvvo(d.vvvo());
  read_block_cis(r.Foo, Foo, d.oo());
  read_block_cis(r.Fvo, Fvo, n);
  read_block_cis(r.Fvv, Fvv, d.vv());
  read_block_cis(r.Rvooo, Rvooo, d.vooo());
  read_block_cis(r.Rvvoo, V, M);
  read_block_cis(r.Rvovo, Rvovo, M);
  read_block_cis(r.Rvvvo, Rvvvo, d.vvvo());
  const CisStates cis(Foo.data(), Fvv.data(), Rvovo.data(), d, false);
  std::printf(" E:\n");
  if (states > 0) {
    out_print_matrix(cis.w.data(), 1, states, 0);
    std::printf(" C:\n");
    out_print_matrix(cis.V.data(), int(n), states, 0);
  }
  std::fflush(stdout);
  MemDoubles T2(M), D2(M), T3(N3), D3(N3);
  for (int k = 0; k < states; ++k) {
    const double* x = cis.x(k);
    const double w = cis.w.data()[k];
    clear_cis(D2, M);
    clear_cis(D3, N3);
    so_t2_residual_from_t1(D2.data(), x, Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    // The triples coupling is the product of the state with the bare Rvvoo integrals; the
    // amplitudes come from the shifted denominators below.
    so_vvvooo_add_vo_vvoo_product(D3.data(), x, V.data(), d);
    clear_cis(T2, M);
    clear_cis(T3, N3);
    so_t2_update_denominators(T2.data(), D2.data(), Foo.data(), Fvv.data(), w, d);
    so_t3_update_denominators(T3.data(), D3.data(), Foo.data(), Fvv.data(), w, d);
    // The full arrays repeat each distinct element under index permutations: 2! 2! = 4 times for
    // doubles and 3! 3! = 36 times for triples. The divisions leave one contribution per distinct
    // excitation.
    const double E2 = vec_dot(T2.data(), D2.data(), M) / 4 + vec_dot(T3.data(), D3.data(), N3) / 36;
    std::printf(" E1=%12.8lf, E2=%12.8lf\n", w, E2);
    std::fflush(stdout);
  }
}

// For each state x, optimises a singles vector Y so that x plus the product doubles x ^ Y makes
// the Rayleigh quotient stationary. Energies are printed, not stored.
void so_run_ciss(const so_call& c) {
  constexpr int kPasses = 32;
  constexpr double kThreshold = 1e-6;
  const so_dims d = c.dims;
  const i64 n = d.vo(), M = d.vvoo();
  // NE - 1 CIS states are corrected.
  const int NS = c.NE - 1;
  check_states_cis("CISS", "NE", c.NE, 1, n + 1, n);
  std::printf("\n CISS:\n");
  std::fflush(stdout);
  // NE = 1 ends here, before any integral block is loaded.
  if (NS <= 0) return;
  const so_loaded_blocks blocks(c);
  const MemDoubles &Foo = blocks.Foo, &Fvo = blocks.Fvo, &Fvv = blocks.Fvv, &Roooo = blocks.Roooo,
                   &Rvooo = blocks.Rvooo, &Rvovo = blocks.Rvovo, &Rvvvo = blocks.Rvvvo,
                   &Rvvvv = blocks.Rvvvv;
  const CisStates cis(Foo.data(), Fvv.data(), Rvovo.data(), d, true);
  std::printf(" E(CIS):\n");
  out_print_matrix(cis.w.data(), NS, 1, 0);
  std::fflush(stdout);
  MemDoubles Y(n), sigma(n), Z(n), T2(M), W(M), D(M);
  so_diis diis(n);
  for (int s = 0; s < NS; ++s) {
    // One DIIS object serves all states, so the history of the previous state must be dropped
    // first.
    diis.reset();
    std::printf(" State %2d:\n", s + 1);
    const double* x = cis.x(s);
    const double w = cis.w.data()[s];
    // The doubles of H applied to the state and their first-order amplitudes.
    clear_cis(D, M);
    so_t2_residual_from_t1(D.data(), x, Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
    clear_cis(T2, M);
    so_t2_update_denominators(T2.data(), D.data(), Foo.data(), Fvv.data(), 0.0, d);
    // This estimate uses unrestricted doubles with unshifted denominators. It is only printed; T2
    // is rebuilt from x and Y in the passes.
    const double e2 = vec_dot(D.data(), T2.data(), M) / 4;
    std::printf(" E2=%12.8lf, E=%12.8lf\n", e2, w + e2);
    // The second singles vector Y of the product doubles x ^ Y, grown from
    // the projection of those doubles on the state.
    clear_cis(sigma, n);
    so_vo_add_vvoo_times_vo(sigma.data(), x, D.data(), 1.0, d);
    clear_cis(Y, n);
    so_t1_update_denominators(Y.data(), sigma.data(), Foo.data(), Fvv.data(), 0.0, d);
    double G = 0.0;
    bool converged = false;
    for (int pass = 0; pass < kPasses; ++pass) {
      clear_cis(T2, M);
      so_vvoo_add_vo_outer(T2.data(), x, Y.data(), 1.0, d);
      clear_cis(Z, n);
      // Z is the overlap counterpart of sigma: the product doubles contracted with x, needed for
      // the -E term of the gradient.
      so_vo_add_vvoo_times_vo(Z.data(), x, T2.data(), 1.0, d);
      std::printf(" TT=%11.8lf\n", vec_dot(Z.data(), Y.data(), n));
      // W starts as the coupling D, so after the linear terms are added it holds D + H T2.
      vec_copy(W.data(), D.data(), M);
      so_t2_residual_t2_linear(W.data(), T2.data(), Foo.data(), Fvv.data(), Roooo.data(),
                               Rvovo.data(), Rvvvv.data(), d);
      clear_cis(sigma, n);
      so_vo_add_vvoo_times_vo(sigma.data(), x, W.data(), 1.0, d);
      std::printf(" GT=%11.8lf\n", vec_dot(sigma.data(), Y.data(), n));
      // Since W contains D, u already includes y. The sum y / 4 + u / 4 therefore counts the
      // state-doubles coupling twice, once for each side of the quotient, and H within the doubles
      // once. With w = 0.5, y = -0.4, u = -0.2 and t = 0.4, E = (0.5 - 0.1 - 0.05) / 1.1 = 0.318.
      // The 1 in the denominator relies on x being normalised.
      const double t = vec_dot(T2.data(), T2.data(), M), y = vec_dot(D.data(), T2.data(), M),
                   u = vec_dot(W.data(), T2.data(), M);
      // The Rayleigh quotient of x + T2.
      const double E = (w + y / 4 + u / 4) / (1 + t / 4);
      // sigma - E Z is, up to a positive factor, the gradient of the quotient with respect to Y,
      // and vanishes at a stationary point.
      vec_axpy(sigma.data(), Z.data(), n, -E);
      G = std::sqrt(vec_dot(sigma.data(), sigma.data(), n));
      std::printf(" YT=%11.8lf, GT=%11.8lf, T=%10.8lf, E=%11.8lf, G=%10.8lf\n", y / 4, u / 4,
                  std::sqrt(t / 4), E, G);
      std::fflush(stdout);
      // Tested before Y changes, so the E just printed belongs to the converged Y.
      if (G < kThreshold) {
        converged = true;
        break;
      }
      // DIIS replaces Y and its gradient together; the denominator update then adds a step to Y,
      // which is deliberately not cleared here.
      diis.extrapolate({{Y.data(), sigma.data(), n, 1.0}});
      so_t1_update_denominators(Y.data(), sigma.data(), Foo.data(), Fvv.data(), 0.0, d);
    }
    // G is the gradient norm of the last evaluated pass; the Y updated after that pass was never
    // evaluated.
    if (!converged) {
      std::printf(" CISS: state %d not converged in %d passes\n", s + 1, kPasses);
      std::fflush(stdout);
      run_stop_not_converged("CISS states", kPasses, "passes", "a fixed limit of the S_ family",
                             G);
    }
  }
}

} // namespace talvero
