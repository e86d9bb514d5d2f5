/*
 * Applies the shared least-squares, Newton and scan kernels to radial fits, joint fits with a
 * single exponent and two-variable fits, and analyses coefficient tensors and basis overlaps by
 * eigenvalues. A fit object wraps the input and offers solve(a, &g, c), which returns the error
 * sum and its derivative; the templates move the exponent through that call alone. Growth routines
 * enlarge the basis until the target is met, the gain stalls or the term limits are reached.
 * Inputs are checked before the kernels run, since the kernels use fixed-size buffers and do not
 * check ranges. Scratch storage lives in local objects, so calls share no fit state.
 */
#include "models/nddo_fit/radial_fit_variants.hpp"

#include "models/nddo_fit/radial_fit_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Prints without asking for the master, so the process that meets the bad input reports it itself
// before aborting.
[[noreturn]] void rfit_variant_stop(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

void rfit_variant_label(const char* text) {
  if (!run_state.master) return;
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// The upper limit protects the stack buffers of the basis rows, which hold values for at most
// nddo_rfit_max_terms terms. Callers with fewer variables pass 1 for the unused counts.
void rfit_check_counts(int Nt, int Ns, int Nr) {
  if (Nt < 1 || Ns < 1 || Nr < 1 || Nt > nddo_rfit_max_terms || Ns > nddo_rfit_max_terms ||
      Nr > nddo_rfit_max_terms)
    rfit_variant_stop("three-variable fit term counts must lie in 1..9");
}

void rfit_check_radial(const nddo_rfit_radial_data& d) {
  // A negative M counts as 0 here, so it cannot turn into a huge unsigned size; the M < 1 test
  // below then rejects it.
  const std::size_t n = d.R.size() * static_cast<std::size_t>(std::max(d.M, 0));
  if (d.R.empty() || d.M < 1 || d.curves.size() < n || d.weights.size() < n)
    rfit_variant_stop("radial fit arrays smaller than its curves");
}

// The solver keeps views of the curves and weights, with the weights taking the place of its
// norms. Its dropped count starts at zero.
nddo_rfit_r_fit rfit_radial_solver(const nddo_rfit_radial_data& d, int Nr) {
  return nddo_rfit_r_fit{d.R, d.curves, d.weights, d.M, Nr};
}

// The joint fit over points with one exponent, for the Newton and scan
// templates.
struct rfit_joint_fit {
  // Held by reference, so the data must outlive the fit object.
  const nddo_rfit_joint_data& d;
  // May be changed between solves, as the growth does: solve sizes the basis and the coefficients
  // from it on each call.
  nddo_rfit_joint_counts n;
  int dropped = 0;
  std::vector<double> B{}, dB{}, G{};

  // Has the signature the Newton and scan templates expect. One function is fitted over all
  // points, so the error and derivative of the single least-squares call are already the totals,
  // with no sum over curves as in the other solvers.
  double solve(double a, double* g, std::vector<double>& c) {
    const int p = static_cast<int>(d.points.size());
    const int M = n.Nt * n.Ns * n.Nr;
    B.assign(static_cast<std::size_t>(p) * M, 0.0);
    dB.assign(B.size(), 0.0);
    for (int q = 0; q < p; ++q)
      nddo_rfit_tsr_row(B.data() + static_cast<std::size_t>(q) * M,
                        dB.data() + static_cast<std::size_t>(q) * M, n, a, d.points[q]);
    c.assign(static_cast<std::size_t>(M), 0.0);
    return nddo_rfit_lsq(B, dB, d.weights.data(), 1, d.values.data(), 1, p, M, c.data(), g,
                         &dropped, G);
  }
};

// The distance must be positive because the basis row divides dz by it. The negated comparisons
// also reject NaN.
void rfit_check_joint(const nddo_rfit_joint_data& d) {
  if (d.points.empty() || d.values.size() < d.points.size() || d.weights.size() < d.points.size())
    rfit_variant_stop("joint fit arrays smaller than its points");
  for (const nddo_rfit_point& p : d.points)
    if (!(p.dist > 0)) rfit_variant_stop("joint fit point at zero distance");
  if (!(d.a > 0)) rfit_variant_stop("joint fit start exponent not positive");
}

nddo_rfit_scan_settings rfit_joint_scan(const nddo_rfit_joint_data& d) {
  return {d.a, d.tol, d.scan, d.lower, d.upper};
}

// Eigenvalues (ascending) and eigenvectors (vector k at V[k*n]) of a
// packed symmetric matrix, which is kept.
void rfit_eigen(const std::vector<double>& packed, int n, std::vector<double>& w,
                std::vector<double>& V) {
  std::vector<double> A = packed;
  w.assign(static_cast<std::size_t>(n), 0.0);
  V.assign(static_cast<std::size_t>(n) * n, 0.0);
  eig_jacobi(A.data(), V.data(), w.data(), n, 0);
}

// Overlap (packed) of the columns of row-major rows (p x m) with weights w.
std::vector<double> rfit_overlap(const std::vector<double>& rows, std::span<const double> w,
                                 int p, int m) {
  // Lower triangle by rows, element (i, j) with j <= i at i*(i+1)/2 + j; for example (2, 1) lies
  // at 3 + 1 = 4.
  std::vector<double> S(static_cast<std::size_t>(m) * (m + 1) / 2, 0.0);
  for (int q = 0; q < p; ++q) {
    const double* r = rows.data() + static_cast<std::size_t>(q) * m;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) S[static_cast<std::size_t>(i) * (i + 1) / 2 + j] += w[q] * r[i] * r[j];
  }
  return S;
}

void rfit_print_spectrum(const std::vector<double>& w, const std::vector<double>& V, int n) {
  rfit_variant_label("o:");
  out_print_matrix(w.data(), 1, -n, 0);
  rfit_variant_label("B:");
  out_print_matrix(V.data(), n, n, 0);
}

} // namespace

// ------------------------------------------------------------ radial stage

nddo_rfit_radial_result nddo_rfit_r_grow(const nddo_rfit_radial_data& d, double start, int first,
                                         int last) {
  rfit_check_radial(d);
  if (first < 1 || last < first || last > nddo_rfit_max_terms)
    rfit_variant_stop("radial fit term range must lie in 1..9");
  if (!(start > 0)) rfit_variant_stop("radial fit start exponent not positive");
  nddo_rfit_radial_result res;
  // One solver serves all term counts, so its scratch is reused and dropped keeps the largest
  // count seen over the whole growth.
  nddo_rfit_r_fit fit = rfit_radial_solver(d, first);
  double eprev = 0;
  for (int Nr = first; Nr <= last; ++Nr) {
    fit.Nr = Nr;
    res.a = start;
    // The kernel returns a weighted sum of squares; the root makes it comparable with d.target.
    // Taking fabs keeps the root real should negative weights make the sum negative.
    res.e = std::sqrt(std::fabs(nddo_rfit_newton(fit, res.a, d.tol, res.c)));
    res.Nr = Nr;
    if (run_state.master) {
      std::printf("Nr=%d e=%10.8lf\n", Nr, res.e);
      std::fflush(stdout);
    }
    if (res.e <= d.target || Nr == last) break;
    // Needs a previous error: at the first count eprev is still 0, and the test would stop the
    // growth at once. The result kept on a stall is the one with the larger count, already stored
    // in res.
    if (Nr > first && eprev - res.e <= 0.25 * d.target) break;
    eprev = res.e;
  }
  res.dropped = fit.dropped;
  return res;
}

// Fixed term count: the exponent is searched from several start values instead of the basis being
// grown. res.a receives the best refined exponent and res.c its coefficients.
nddo_rfit_radial_result nddo_rfit_r_scan(const nddo_rfit_radial_data& d, double start, int Nr) {
  rfit_check_radial(d);
  rfit_check_counts(1, 1, Nr);
  if (!(start > 0)) rfit_variant_stop("radial fit start exponent not positive");
  // The bounds enter only through the ratio upper/lower of the start values, which is formed for a
  // positive scan count alone.
  if (d.scan > 0 && !(d.lower > 0 && d.upper > 0)) rfit_variant_stop("exponent bounds not positive");
  nddo_rfit_radial_result res;
  nddo_rfit_r_fit fit = rfit_radial_solver(d, Nr);
  res.e = std::sqrt(std::fabs(
      nddo_rfit_scan(fit, {start, d.tol, d.scan, d.lower, d.upper}, res.a, res.c)));
  res.Nr = Nr;
  res.dropped = fit.dropped;
  return res;
}

// ------------------------------------------------------------ joint fit

void nddo_rfit_tsr_row(double* row, double* drow, const nddo_rfit_joint_counts& n, double a,
                       const nddo_rfit_point& p) {
  double P[nddo_rfit_max_terms + 1], S[nddo_rfit_max_terms], dS[nddo_rfit_max_terms],
      L[nddo_rfit_max_terms], dL[nddo_rfit_max_terms];
  // The Legendre argument is dz/dist, hence the check for a positive distance made before any fit.
  spf_legendre(P, n.Nt - 1, p.dz / p.dist);
  // Both Laguerre rows use the same exponent a. The scales 4 and 2 give the decay factors exp(-2 a
  // s) and exp(-a R).
  nddo_rfit_laguerre_row(S, dS, n.Ns, a, 4.0, p.s);
  nddo_rfit_laguerre_row(L, dL, n.Nr, a, 2.0, p.R);
  for (int j = 0; j < n.Ns; ++j)
    for (int i = 0; i < n.Nt; ++i)
      for (int k = 0; k < n.Nr; ++k) {
        // The radial index runs fastest, the order nddo_rfit_to_powers reads. With Nt = 2, Ns = 2
        // and Nr = 3, the term i = 1, j = 1, k = 2 lands at (2 + 1)*3 + 2 = 11, the last of 12.
        const int m = (j * n.Nt + i) * n.Nr + k;
        row[m] = P[i] * S[j] * L[k];
        // Product rule in a: the Legendre factor does not depend on the exponent, while both
        // Laguerre factors do.
        drow[m] = P[i] * (dS[j] * L[k] + S[j] * dL[k]);
      }
}

// One linear solve at the given a, which stays as it is. Returns the error sum, not its root, with
// the derivative in *g.
double nddo_rfit_tsr_solve(const nddo_rfit_joint_data& d, const nddo_rfit_joint_counts& n,
                           double a, double* g, std::vector<double>& c) {
  rfit_check_joint(d);
  rfit_check_counts(n.Nt, n.Ns, n.Nr);
  rfit_joint_fit fit{d, n};
  return fit.solve(a, g, c);
}

// Refines from the value passed in a, not from d.a, and leaves the final exponent there. The
// return value is the error sum.
double nddo_rfit_tsr_newton(const nddo_rfit_joint_data& d, const nddo_rfit_joint_counts& n,
                            double& a, std::vector<double>& c) {
  rfit_check_joint(d);
  rfit_check_counts(n.Nt, n.Ns, n.Nr);
  rfit_joint_fit fit{d, n};
  return nddo_rfit_newton(fit, a, d.tol, c);
}

// Starts from d.a and the geometric start values; the incoming a is not read, only overwritten
// with the best exponent.
double nddo_rfit_tsr_scan(const nddo_rfit_joint_data& d, const nddo_rfit_joint_counts& n,
                          double& a, std::vector<double>& c) {
  rfit_check_joint(d);
  rfit_check_counts(n.Nt, n.Ns, n.Nr);
  if (d.scan > 0 && !(d.lower > 0 && d.upper > 0)) rfit_variant_stop("exponent bounds not positive");
  rfit_joint_fit fit{d, n};
  return nddo_rfit_scan(fit, rfit_joint_scan(d), a, c);
}

// Nr grows innermost, then Ns, then Nt, each combination with a full exponent scan from d.a. If
// none meets the target, the record holds the last combination tried. Returns the root of the
// error sum.
double nddo_rfit_tsr_grow(nddo_triple_term_rec* out, const nddo_rfit_joint_data& d) {
  rfit_check_joint(d);
  rfit_check_counts(d.max_t, d.max_s, d.max_r);
  if (d.scan > 0 && !(d.lower > 0 && d.upper > 0)) rfit_variant_stop("exponent bounds not positive");
  // The counts are placeholders until the first pass sets them. The check above guarantees limits
  // of at least 1, so at least one fit is made before fit.n and c are used.
  rfit_joint_fit fit{d, {}};
  std::vector<double> c;
  double a = d.a, e = 0;
  bool done = false;
  for (int Nt = 1; Nt <= d.max_t && !done; ++Nt)
    for (int Ns = 1; Ns <= d.max_s && !done; ++Ns) {
      // Reset for each (Nt, Ns), because the gain is measured between neighbouring Nr only.
      double eprev = 0;
      for (int Nr = 1; Nr <= d.max_r; ++Nr) {
        fit.n = {Nt, Ns, Nr};
        e = std::sqrt(std::fabs(nddo_rfit_scan(fit, rfit_joint_scan(d), a, c)));
        if (run_state.master) {
          std::printf("Nt=%d Ns=%d Nr=%d e=%10.8lf\n", Nt, Ns, Nr, e);
          std::fflush(stdout);
        }
        if (e <= d.target) {
          done = true;
          break;
        }
        // A stall ends only the Nr loop; done stays false, so the growth goes on with the next Ns
        // or Nt.
        if (Nr > 1 && eprev - e <= 0.25 * d.target) break;
        eprev = e;
      }
    }
  const nddo_rfit_joint_counts n = fit.n;
  out->n[0] = n.Nt;
  out->n[1] = n.Ns;
  out->n[2] = n.Nr;
  // The record has separate exponents for s and R, and the joint fit shares one, so both get the
  // same value.
  out->a[0] = a;
  out->a[1] = a;
  std::fill(std::begin(out->c), std::end(out->c), 0.0);
  nddo_rfit_to_powers(out->c, c, n.Nt, n.Ns, n.Nr, a, a);
  return e;
}

// ------------------------------------------------------------ analyses

std::array<std::vector<double>, 3> nddo_rfit_mode_analysis(std::span<double> c, int Nt, int Ns,
                                                           int Nr) {
  // For each index in turn, the tensor's Gram matrix over that index is diagonalised and the
  // tensor rotated into the eigenvectors, overwriting c. The rotations are orthogonal, so rotating
  // one index leaves the spectra of the others unchanged, and each spectrum sums to the squared
  // norm of c.
  rfit_check_counts(Nt, Ns, Nr);
  const int dim[3] = {Nt, Ns, Nr};
  const std::size_t size = static_cast<std::size_t>(Nt) * Ns * Nr;
  if (c.size() < size) rfit_variant_stop("coefficient tensor smaller than its counts");
  // Element (i0, i1, i2) at (i2*Ns + i1)*Nt + i0: stride of each mode.
  const std::size_t stride[3] = {1, static_cast<std::size_t>(Nt),
                                 static_cast<std::size_t>(Nt) * Ns};
  std::array<std::vector<double>, 3> spectra;
  std::vector<double> V, rotated(size);
  for (int mode = 0; mode < 3; ++mode) {
    const int n = dim[mode];
    const std::size_t st = stride[mode];
    // Offsets of the fibres of this mode: every element with index 0 in it.
    std::vector<std::size_t> fibres;
    // x/st modulo n is the element's index in this mode. For counts 2, 3, 2 and the second mode,
    // st = 2 and n = 3, which selects x = 0, 1, 6, 7: four fibres of three elements.
    for (std::size_t x = 0; x < size; ++x)
      if ((x / st) % static_cast<std::size_t>(n) == 0) fibres.push_back(x);
    std::vector<double> A(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0;
        // Element i of a fibre lies i strides after its offset, so this is the product of slices i
        // and j summed over the other two indices.
        for (std::size_t f : fibres) v += c[f + i * st] * c[f + j * st];
        A[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = v;
      }
    if (run_state.master) {
      std::printf("A(%d):\n", mode + 1);
      std::fflush(stdout);
    }
    out_print_matrix(A.data(), n, 0, 0);
    rfit_eigen(A, n, spectra[mode], V);
    rfit_variant_label("a:");
    out_print_matrix(spectra[mode].data(), 1, -n, 0);
    rfit_variant_label("B:");
    out_print_matrix(V.data(), n, n, 0);
    // Index i of the mode becomes the component along eigenvector i.
    for (std::size_t f : fibres)
      for (int i = 0; i < n; ++i) {
        double v = 0;
        for (int j = 0; j < n; ++j) v += V[static_cast<std::size_t>(i) * n + j] * c[f + j * st];
        // Written to a separate buffer, since every new component needs all old elements of its
        // fibre.
        rotated[f + i * st] = v;
      }
    // The next mode works on the rotated tensor. Elements of c beyond size are left alone.
    std::copy(rotated.begin(), rotated.end(), c.begin());
  }
  return spectra;
}

// Measures how independent the basis functions are on the given nodes and weights: an overlap
// eigenvalue near zero marks a combination of functions that almost vanishes there, and so a
// poorly determined direction in a fit.
nddo_rfit_basis_spectra nddo_rfit_basis_analysis(std::span<const double> t,
                                                 std::span<const double> wt,
                                                 std::span<const double> s,
                                                 std::span<const double> ws, int Nt, int Ns,
                                                 double a) {
  rfit_check_counts(Nt, Ns, 1);
  if (t.empty() || s.empty() || wt.size() < t.size() || ws.size() < s.size())
    rfit_variant_stop("basis analysis weights fewer than its nodes");
  const int pt = static_cast<int>(t.size()), ps = static_cast<int>(s.size());
  std::vector<double> Pt(static_cast<std::size_t>(pt) * Nt), Ls(static_cast<std::size_t>(ps) * Ns),
      dLs(Ls.size());
  double P[nddo_rfit_max_terms + 1];
  for (int q = 0; q < pt; ++q) {
    spf_legendre(P, Nt - 1, t[q]);
    std::copy(P, P + Nt, Pt.begin() + static_cast<std::ptrdiff_t>(q) * Nt);
  }
  // The row kernel always writes derivatives too; dLs only gives them a place to go.
  for (int q = 0; q < ps; ++q)
    nddo_rfit_laguerre_row(Ls.data() + static_cast<std::size_t>(q) * Ns,
                           dLs.data() + static_cast<std::size_t>(q) * Ns, Ns, a, 4.0, s[q]);
  const std::vector<double> Ot = rfit_overlap(Pt, wt, pt, Nt);
  const std::vector<double> Os = rfit_overlap(Ls, ws, ps, Ns);
  nddo_rfit_basis_spectra res;
  std::vector<double> V;
  rfit_eigen(Ot, Nt, res.legendre, V);
  // Printed before the second diagonalisation, which reuses V.
  rfit_print_spectrum(res.legendre, V, Nt);
  rfit_variant_label("Dss:");
  out_print_matrix(Os.data(), Ns, 0, 0);
  rfit_eigen(Os, Ns, res.laguerre, V);
  rfit_print_spectrum(res.laguerre, V, Ns);
  return res;
}

// ------------------------------------------------------------ two-variable fits

nddo_rfit_exp_result nddo_rfit_legendre_exp_fit(const nddo_rfit_exp_data& d) {
  // The model is exp(x u v) times a Legendre sum in u, with separate coefficients for each v.
  // Values and weights have u running fastest, nu entries per v.
  const int nu = static_cast<int>(d.u.size()), nv = static_cast<int>(d.v.size());
  const std::size_t np = static_cast<std::size_t>(nu) * nv;
  if (nu < 1 || nv < 1 || d.values.size() < np || d.weights.size() < np)
    rfit_variant_stop("Legendre fit arrays smaller than its grid");
  // Order L needs L + 1 polynomials, so the highest order is one below the term limit.
  if (d.max_l < 0 || d.max_l >= nddo_rfit_max_terms)
    rfit_variant_stop("Legendre fit order must lie in 0..8");
  rfit_variant_label("d:");
  out_print_matrix(d.values.data(), nu, nv, 0);
  nddo_rfit_exp_result res;
  std::vector<double> B, dB, G;
  double P[nddo_rfit_max_terms];
  int dropped = 0;
  for (int L = 0; L <= d.max_l; ++L) {
    const int M = L + 1;
    res.L = L;
    // Every order is refitted from scratch, as adding a polynomial can change the lower
    // coefficients too. The set for v index q starts at q*M.
    res.c.assign(static_cast<std::size_t>(M) * nv, 0.0);
    double E = 0;
    for (int q = 0; q < nv; ++q) {
      // Rebuilt for each v because the exponential factor depends on it. The derivative rows stay
      // zero: no exponent is optimised here, and the kernel's derivative output is ignored.
      B.assign(static_cast<std::size_t>(nu) * M, 0.0);
      dB.assign(B.size(), 0.0);
      for (int p = 0; p < nu; ++p) {
        spf_legendre(P, L, d.u[p]);
        const double x = std::exp(d.x * d.u[p] * d.v[q]);
        for (int l = 0; l < M; ++l) B[static_cast<std::size_t>(p) * M + l] = x * P[l];
      }
      const std::size_t off = static_cast<std::size_t>(q) * nu;
      double unused;
      E += nddo_rfit_lsq(B, dB, d.weights.data() + off, 1, d.values.data() + off, 1, nu, M,
                         res.c.data() + static_cast<std::size_t>(q) * M, &unused, &dropped, G);
    }
    res.e = std::sqrt(std::fabs(E));
    rfit_variant_label("C:");
    out_print_matrix(res.c.data(), M, nv, 0);
    if (run_state.master) {
      std::printf(" L=%2d e=%14.12lf\n", L, res.e);
      std::fflush(stdout);
    }
    if (res.e <= d.target) break;
  }
  return res;
}

// Evaluates the fit at a fixed exponent: f is the error sum over all R values, e its part for each
// R and g the derivative of f by a. The R nodes themselves are not used, so their size is not
// checked.
nddo_rfit_ll_result nddo_rfit_legendre_laguerre_solve(const nddo_radial_fit_data& d, int Nt,
                                                      int Ns, double a) {
  rfit_check_counts(Nt, Ns, 1);
  // Negative counts are taken as 0, so the product cannot wrap to a large size; the tests below
  // reject them.
  const std::size_t npts = static_cast<std::size_t>(std::max(d.nt, 0)) * std::max(d.ns, 0) *
                           std::max(d.nR, 0);
  if (d.nt < 1 || d.ns < 1 || d.nR < 1 || d.values.size() < npts || d.weights.size() < npts ||
      d.t.size() < static_cast<std::size_t>(d.nt) || d.s.size() < static_cast<std::size_t>(d.ns))
    rfit_variant_stop("two-variable fit arrays smaller than the grid");
  if (!(a > 0)) rfit_variant_stop("two-variable fit exponent not positive");
  nddo_rfit_ts_fit fit{d, Nt, Ns};
  nddo_rfit_ll_result res;
  res.a = a;
  res.e.assign(static_cast<std::size_t>(d.nR), 0.0);
  res.f = fit.solve(a, &res.g, res.c, res.e.data());
  return res;
}

// Samples the exponent on a geometric grid and returns the sample with the smallest error sum,
// without refining it. Curvature and Newton step are only printed, as a guide to how far each
// sample lies from a minimum.
nddo_rfit_ll_result nddo_rfit_legendre_laguerre_scan(const nddo_radial_fit_data& d, int Nt,
                                                     int Ns, double lower, double upper,
                                                     int count) {
  if (!(lower > 0 && upper > 0) || count < 0)
    rfit_variant_stop("two-variable fit scan bounds not positive");
  nddo_rfit_ll_result best;
  for (int i = 0; i <= count; ++i) {
    // With lower = 0.5, upper = 4 and count = 3 the samples are 0.5, 1, 2 and 4. A count of 0 is
    // handled apart because i/count would be 0/0.
    const double a =
        count == 0 ? lower : lower * std::pow(upper / lower, static_cast<double>(i) / count);
    nddo_rfit_ll_result r = nddo_rfit_legendre_laguerre_solve(d, Nt, Ns, a);
    const double h = 0.001 * a;
    // Central difference of the derivative, at the cost of two more full solves per sample.
    const double gp = nddo_rfit_legendre_laguerre_solve(d, Nt, Ns, a + h).g;
    const double gm = nddo_rfit_legendre_laguerre_solve(d, Nt, Ns, a - h).g;
    const double curv = (gp - gm) / (2 * h);
    // Dividing by the absolute curvature keeps the step pointing downhill where the curvature is
    // negative.
    const double step = curv != 0.0 ? -r.g / std::fabs(curv) : 0.0;
    if (run_state.master) {
      std::printf("a=%12.10lf f=%15.13lf g=%13.10lf h=%12.10lf d=%13.10lf\n", a, r.f, r.g, curv,
                  step);
      for (double e : r.e) std::printf("               e=%15.13lf\n", e);
      std::fflush(stdout);
    }
    // The first sample always fills best; on a tie the earlier one stays. The move comes after
    // printing because it empties r.
    if (i == 0 || r.f < best.f) best = std::move(r);
  }
  return best;
}

} // namespace talvero
