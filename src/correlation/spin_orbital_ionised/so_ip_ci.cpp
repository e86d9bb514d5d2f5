// Ionised-state CI of the spin-orbital family: the NE lowest states with one
// electron removed, over the 1h and 2h1p sectors (CISD(I)), with 3h2p
// (CISDT(I)) and with 4h3p (CISDTQ(I)), by a Davidson iteration whose trial
// and sigma vectors live in the scratch records "ci_TN" and "ci_GN" (3 NE
// slots each: Ritz vectors, corrections, staging).
#include "correlation/spin_orbital_ionised/so_ip_drivers.hpp"

#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/spin_orbital_solvers/so_subspace.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

// One over the number of stored copies of a determinant: 2! for 2h1p, 3! x 2! = 12 for 3h2p and 4!
// x 3! = 144 for 4h3p. The arrays hold all signed arrangements, so these weights make a norm count
// each determinant once.
constexpr double kWeights[4] = {1.0, 1.0 / 2, 1.0 / 12, 1.0 / 144};
// Indexed by the number of sectors minus one, so 2 sectors give CISD(I).
const char* const kNames[4] = {"", "CISD(I)", "CISDT(I)", "CISDTQ(I)"};

// c = the diagonal (Jacobi) correction of the residual r.
void correction(double* c, const double* r, const so_blocks_view& b, const so_ip_layout& p) {
  const so_dims d = p.d;
  // The update routines add to their target, so without this clearing the correction would contain
  // whatever c held before.
  vec_fill(c, p.N, 0.0);
  so_ip_1h_update(p.part(c, 0), p.part(r, 0), b.Foo, 0.0, d);
  if (p.sectors > 1) so_ip_2h1p_update(p.part(c, 1), p.part(r, 1), b.Foo, b.Fvv, 0.0, d);
  if (p.sectors > 2) so_ip_3h2p_update(p.part(c, 2), p.part(r, 2), b.Foo, b.Fvv, 0.0, d);
  if (p.sectors > 3) so_ip_4h3p_update(p.part(c, 3), p.part(r, 3), b.Foo, b.Fvv, 0.0, d);
}

// The squared residual norm that ends the iteration and the iteration
// limit. All three members converge to a squared norm of 1e-10, so that
// the printed ionisation energies hold their eight decimals.
constexpr double kThresholdIpCi = 1e-10;
constexpr int kIterations = 64;

} // namespace

// Sectors lie one behind the other: at[k] takes the running total before n[k] is added to it.
// Sizes 4 and 32 give offsets 0 and 4 and a length of 36. N is read before it is written here, so
// its declaration has to start it at zero, and s may not exceed the 4 entries of size.
so_ip_layout::so_ip_layout(so_dims dims, int s) : d(dims), sectors(s) {
  const i64 size[4] = {d.no, so_ip_2h1p_size(d), so_ip_3h2p_size(d), so_ip_4h3p_size(d)};
  for (int k = 0; k < sectors; ++k) {
    at[k] = N;
    n[k] = size[k];
    N += size[k];
  }
}

// A 2h1p determinant of amplitude 0.6 is stored as 0.6 and -0.6; the plain sum of squares is 0.72,
// and the weight 1/2 brings it back to 0.36.
double so_ip_dot(const double* x, const double* y, const so_ip_layout& p) {
  double s = 0.0;
  for (int k = 0; k < p.sectors; ++k)
    s += kWeights[k] * vec_dot(p.part(x, k), p.part(y, k), p.n[k]);
  return s;
}

// Each kernel adds its share to g, which is cleared first, so g and t must not overlap. The
// returns cut the coupling off at the highest sector of the layout, before pointers to absent
// sectors are formed. The operator joins sectors at most two levels apart: 1h meets 3h2p through V
// alone and has no term with 4h3p.
void so_ip_ci_sigma(double* g, const double* t, const so_blocks_view& b, const so_ip_layout& p) {
  const so_dims d = p.d;
  vec_fill(g, p.N, 0.0);
  const int S = p.sectors;
  double* g1 = p.part(g, 0);
  const double* t1 = p.part(t, 0);
  so_ip_sigma_1h_from_1h(g1, t1, b.Foo, d);
  if (S < 2) return;
  double* g2 = p.part(g, 1);
  const double* t2 = p.part(t, 1);
  so_ip_sigma_1h_from_2h1p(g1, t2, b.Fvo, b.Rvooo, d);
  if (S > 2) so_ip_sigma_1h_from_3h2p(g1, p.part(t, 2), b.V, d);
  so_ip_sigma_2h1p_from_1h(g2, t1, b.Fvo, b.Rvooo, d);
  so_ip_sigma_2h1p_from_2h1p(g2, t2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, d);
  if (S < 3) return;
  double* g3 = p.part(g, 2);
  const double* t3 = p.part(t, 2);
  so_ip_sigma_2h1p_from_3h2p(g2, t3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  // This term belongs to the 2h1p row but needs t4, hence its own test ahead of the return for
  // three sectors.
  if (S > 3) so_ip_sigma_2h1p_from_4h3p(g2, p.part(t, 3), b.V, d);
  so_ip_sigma_3h2p_from_1h(g3, t1, b.V, d);
  so_ip_sigma_3h2p_from_2h1p(g3, t2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_ip_sigma_3h2p_from_3h2p(g3, t3, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  if (S < 4) return;
  double* g4 = p.part(g, 3);
  const double* t4 = p.part(t, 3);
  so_ip_sigma_3h2p_from_4h3p(g3, t4, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_ip_sigma_4h3p_from_2h1p(g4, t2, b.V, d);
  so_ip_sigma_4h3p_from_3h2p(g4, t3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_ip_sigma_4h3p_from_4h3p(g4, t4, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
}

// Checks the request, takes start vectors from the 1h block and hands the solver four callbacks
// that hide the sector structure from it. sectors must be 2, 3 or 4, since it indexes kNames and
// sizes the layout before so_ip_check_states is reached.
std::vector<double> so_ip_ci_states(const so_call& c, int sectors) {
  const so_dims d = c.dims;
  const so_ip_layout p(d, sectors);
  const char* name = kNames[sectors - 1];
  const int NE = c.NE;
  so_ip_check_states(sectors == 2   ? so_method::cisdi
                     : sectors == 3 ? so_method::cisdti
                                    : so_method::cisdtqi,
                     NE, d);
  std::printf("\n %s:\n", name);
  std::fflush(stdout);

  // Start vectors: the NE lowest eigenvectors of -Foo in the 1h sector.
  // The states are tracked from more starts than asked for (the degenerate
  // partners of the lowest NE and as many again): a state that correlation
  // brings below them, or one of a sector without a start among the
  // first NE, would otherwise be skipped.
  const int no = d.no;
  // U is declared outside the block below because the start callback still reads it during the
  // solve, whereas A, ev and Foo end with the block and do not add to the solver's memory.
  MemDoubles U(i64(no) * no);
  int tracked = NE;
  {
    MemDoubles A(i64(no) * (no + 1) / 2), ev(no), Foo(d.oo());
    rec_read_as(c.records.Foo, Foo.data(), d.oo());
    so_ip_packed_minus_foo(A.data(), Foo.data(), d);
    eig_sym(A.data(), U.data(), ev.data(), no);
    std::printf(" E:\n");
    out_print_matrix(ev.data(), NE, 1, 0);
    std::fflush(stdout);
    tracked = corr_ci_tracked_roots(ev.data(), no, NE);
  }
  so_subspace_space space;
  space.length = p.N;
  // The callbacks hold p and U by reference, which is valid because the solver runs to its end
  // inside this function.
  space.dot = [&](const double* x, const double* y) { return so_ip_dot(x, y, p); };
  space.image = [&](double* g, const double* t, const so_blocks_view& b) {
    so_ip_ci_sigma(g, t, b, p);
  };
  space.correction = [&](double* x, const double* r, const so_blocks_view& b) {
    correction(x, r, b, p);
  };
  // Column k of U fills the 1h sector, which starts at offset 0, and the higher sectors start at
  // zero; they enter through sigma and the corrections.
  space.start = [&](int k, double* x) {
    vec_fill(x, p.N, 0.0);
    vec_copy(x, U.data() + i64(no) * k, no);
  };
  std::vector<double> energies(std::size_t(NE), 0.0);
  const so_subspace_result res = so_subspace_solve(
      c, NE, tracked, space, {name, kIterations, kThresholdIpCi, kThresholdIpCi / 10},
      [&](int m, double e, const double* x) {
        // The weighted norm of each sector; the squares add up to so_ip_dot(x, x), so for a
        // normalised state they are the shares of the sectors and sum to 1.
        double t[4] = {0, 0, 0, 0};
        for (int k = 0; k < sectors; ++k)
          t[k] = std::sqrt(kWeights[k] * vec_dot(p.part(x, k), p.part(x, k), p.n[k]));
        energies[std::size_t(m)] = e;
        if (sectors == 2)
          std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", m, e, t[0], t[1]);
        else if (sectors == 3)
          std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", m, e, t[0],
                      t[1], t[2]);
        else
          std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf, T4=%10.8lf\n",
                      m, e, t[0], t[1], t[2], t[3]);
      });
  std::fflush(stdout);
  // States left above the threshold are no result.
  if (!res.converged) {
    // Written as a negated <= so that a residual that is not a number also counts as not
    // converged; a plain > would be false for it and the state would go unreported.
    for (int m = 0; m < NE; ++m)
      if (!(std::abs(res.measures[std::size_t(m)]) <= kThresholdIpCi))
        std::printf(" %s: state %d not converged in %d iterations (squared residual norm"
                    " %.3le)\n",
                    name, m, kIterations, res.measures[std::size_t(m)]);
    std::fflush(stdout);
    run_stop_not_converged((std::string(name) + " ionised states").c_str(), kIterations,
                           "iterations", "a fixed limit of the S_ family",
                           vec_max_abs(res.measures.data(), NE));
  }
  return energies;
}

// The returned energies are dropped here and in the next two drivers, as the states have already
// been printed by the callback.
void so_run_cisdi(const so_call& c) { so_ip_ci_states(c, 2); }
void so_run_cisdti(const so_call& c) { so_ip_ci_states(c, 3); }
void so_run_cisdtqi(const so_call& c) { so_ip_ci_states(c, 4); }

// Every ionised state needs its own 1h start vector, which caps their number at d.no. The two
// conventions for NE differ by the ground state: with 10 occupied spin orbitals CCSDSD(I) accepts
// 2 to 11 and the CI members 1 to 10. Other methods return without a test, and a rejected NE ends
// in run_abort.
void so_ip_check_states(so_method m, int NE, so_dims d) {
  if (m == so_method::ccsdsdi || m == so_method::ccsdsdi_n7) {
    if (NE >= 2 && NE - 1 <= d.no) return;
    std::printf("\n CCSDSD(I): state=IE,NE counts the CCSD ground state and NE - 1 ionised"
                " states; give 2 <= NE <= %d (one start vector per occupied spin orbital),"
                " not NE = %d\n",
                d.no + 1, NE);
    std::fflush(stdout);
    run_abort();
  }
  const bool ci = m == so_method::cisdi || m == so_method::cisdti || m == so_method::cisdtqi;
  if (!ci) return;
  if (NE >= 1 && NE <= d.no) return;
  const char* name = m == so_method::cisdi    ? "CISD(I)"
                     : m == so_method::cisdti ? "CISDT(I)"
                                              : "CISDTQ(I)";
  std::printf("\n %s: state=IE,NE asks for NE = %d ionised states; give 1 <= NE <= %d (one"
              " start vector per occupied spin orbital)\n",
              name, NE, d.no);
  std::fflush(stdout);
  run_abort();
}

// Counts doubles, not bytes, and gives 0 for a method it does not know. The terms mirror the
// arrays the drivers allocate, so a new array in a driver needs a matching term here.
std::int64_t so_ip_work_doubles(so_method m, so_dims d) {
  const int sectors = m == so_method::cisdi    ? 2
                      : m == so_method::cisdti ? 3
                      : m == so_method::cisdtqi ? 4
                                                : 0;
  const i64 blocks = 3 * d.oo() + 2 * d.vo() + 3 * d.vv() + 2 * d.oooo() + d.vooo() +
                     2 * d.vvoo() + d.vvvo() + 2 * d.vvvv();
  if (sectors > 0)
    return blocks + so_subspace_work_doubles(so_ip_layout(d, sectors).N, d.no) + 3 * d.oo() + 64;
  if (m == so_method::ccsdsdi || m == so_method::ccsdsdi_n7) {
    // The 6 A cover R, r, X and sigma at A each plus the shorter Y, and 2 oo + no covers V, the
    // packed H and e: for 10 occupied, 100 + 55 + 10 out of 210.
    const i64 A = so_ip_layout(d, 2).N;
    // This sectors hides the int above and is a number of doubles: X3 and X4 at full size for the
    // explicit route. The other route allocates one element for each, which the constant 64
    // absorbs.
    const i64 sectors = m == so_method::ccsdsdi_n7 ? so_ip_3h2p_size(d) + so_ip_4h3p_size(d) : 0;
    // The largest temporaries of the amplitude terms.
    const i64 terms = d.vv() * d.nv + 2 * d.vv() * d.no + d.oo() * d.no + 2 * d.vo() * d.no +
                      2 * d.vv() + 2 * d.oo() + 2 * d.no + d.nv;
    // The 5 repeats kHistory of the CCSDSD(I) driver; a longer history there has to be entered
    // here too.
    return blocks + 4 * d.vvoo() + 6 * A + so_diis::work_doubles(A, 5) + sectors + 2 * d.oo() +
           d.no + terms + 64;
  }
  // X and Y take two of the four 2h1p arrays, Rvvoo and T0 two of the three vvoo ones, and the
  // square matrices V, W and A with the packed H fit in the 6 oo.
  if (m == so_method::cis2i)
    return blocks + 3 * d.vvoo() + 4 * so_ip_2h1p_size(d) + 6 * d.oo() + 4 * d.no;
  return 0;
}

} // namespace talvero
