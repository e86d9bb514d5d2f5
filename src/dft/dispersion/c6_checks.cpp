// Self-checks of the nonlocal C6 kernels: analytic derivatives beside central
// differences of the next lower order, printed on standard output. The pair
// sum checks are collective (every process calls them with the same
// arguments); only the master prints.
#include "dft/dispersion/c6_forms.hpp"

#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Letters for coordinate indices 0 to 2 in the printed labels, so that f%c%c with indices 0 and 2
// reads fxz.
constexpr char kAxis[3] = {'x', 'y', 'z'};

// Element (r, s) of a packed symmetric matrix.
inline double packed(const double* P, int r, int s) {
  // Only r >= s is stored, so the indices are exchanged when needed: (0, 2) becomes (2, 0) and
  // reads P[2*3/2 + 0] = P[3]. Both are by-value copies, and callers may pass them in either
  // order.
  if (r < s) std::swap(r, s);
  return P[static_cast<std::int64_t>(r) * (r + 1) / 2 + s];
}

// Element (r, s) of a packed (xx, xy, yy, xz, yz, zz) 3x3 block.
inline double packed3(const double* h, int r, int s) { return packed(h, r, s); }

// Adds x over the processes onto process 0, so afterwards only the master may treat x as complete.
// The count goes out as an int, so n has to fit in one; an empty array sends no message.
inline void sum_to_master(double* x, std::int64_t n) {
  if (n > 0) message(x, static_cast<int>(n), MSG_DOUBLE, 0, '+');
}

// Central-difference step of the form-2 and form-3 checks.
inline double relative_step(double q) { return std::max(std::fabs(q) * 1.52587890625e-05, 2.3283064365386963e-10); }

// Moves every point of atom t by delta along coordinate c.
void move_atom(std::vector<double>& R, const c6_pair_args& in, int t, int c, double delta) {
  // R is changed in place and the shifts add up, so the callers copy in.R back after each
  // displacement. Copying restores the exact coordinates, where subtracting delta again could
  // leave a rounding error behind.
  for (int i = 0; i < in.n; ++i)
    if (in.atom[i] == t) R[3 * i + c] += delta;
}

// The complete potential of the points at positions R, on the master.
void potential_at(std::vector<double>& A, const std::vector<double>& R, const c6_pair_args& in) {
  // A shallow copy of the arguments with only the position pointer replaced, so in and its
  // coordinates stay as they were. R must outlive the potential call.
  c6_pair_args moved = in;
  moved.R = R.data();
  // Cleared on every process before the call, so entries that a process leaves alone add nothing
  // to the sum and nothing survives from the previous displacement.
  std::fill(A.begin(), A.end(), 0.0);
  xc_c6_pair_potential(A.data(), moved);
  sum_to_master(A.data(), static_cast<std::int64_t>(A.size()));
}

// E = 1/2 sum_i Q_i . A_i over the quantities the energy is bilinear in: all
// of them for forms 1 and 4, the first of every point for forms 2 and 3.
double pair_energy(const std::vector<double>& A, const c6_pair_args& in) {
  // The form number is also the count of values stored per point, hence the stride: with form 3,
  // point 2 starts at index 6. For forms 2 and 3 the remaining values are skipped but still
  // stepped over. The result means something only where A holds the full sum, on the master.
  const int np = in.form;
  const int used = (np == 1 || np == 4) ? np : 1;
  double E = 0.0;
  for (int i = 0; i < in.n; ++i)
    for (int m = 0; m < used; ++m) E += in.Q[np * i + m] * A[np * i + m];
  return 0.5 * E;
}

} // namespace

// ---------------------------------------------------------------- form 1 pair

void xc_c6_form1_pair_check(const double* R1, const double* R2, double a2) {
  double phi, g[3], h[6];
  // The analytic gradient g and packed Hessian h are taken once at R1. The loop then moves only a
  // copy of that point, one coordinate at a time, with R2 fixed.
  xc_c6_form1_pair_hessian(&phi, g, h, R1, R2, a2);
  double r[3] = {R1[0], R1[1], R1[2]};
  double max1 = 0.0, max2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    double pp, pm, gp[3], gm[3];
    r[k] = R1[k] + 1e-4;
    xc_c6_form1_pair_gradient(&pp, gp, r, R2, a2);
    r[k] = R1[k] - 1e-4;
    xc_c6_form1_pair_gradient(&pm, gm, r, R2, a2);
    // Put back before the next coordinate, so that each difference moves along one axis only.
    r[k] = R1[k];
    const double d1 = g[k] - (pp - pm) / 2e-4;
    std::printf("f%c=%13.10lf (%13.10lf)\n", kAxis[k], g[k], d1);
    max1 = std::max(max1, std::fabs(d1));
    for (int m = 0; m < 3; ++m) {
      // The gradients at the two shifted points also give column k of the Hessian: 1/(2 * 1e-4) =
      // 5000. The value printed in brackets is analytic minus numerical, for the gradient as well
      // as the Hessian.
      const double col = (gp[m] - gm[m]) * 5000.0;
      const double d2 = packed3(h, m, k) - col;
      std::printf("f%c%c=%13.10lf (%13.10lf)\n", kAxis[m], kAxis[k], packed3(h, m, k), d2);
      max2 = std::max(max2, std::fabs(d2));
    }
  }
  std::printf("max1=%5.0e max2=%5.0e\n", max1, max2);
  std::fflush(stdout);
}

// ---------------------------------------------------------------- local second derivatives

void xc_c6_local_d2_check(const c6_point_rec& point, const c6_params& params, int form,
                          int mode) {
  // The fourth value serves form 4, whose points carry four quantities.
  const double pot[4] = {1e6, 1e5, 2e5, 1.5e5};
  // The step scales with point.n and serves all four components. It is also the divisor below, so
  // point.n must not be zero.
  const double h = 1e-4 * point.n;
  double o1[4], o2[10], o3[4];
  xc_c6_local_d2(o1, o2, o3, point, pot, params, 1.0, form, mode);
  // Reorders o2 into a packed lower triangle of a 4x4 matrix. o2 holds the first column (0,0) to
  // (3,0) in entries 0 to 3, then the packed 3x3 block of the last three components in 4 to 9.
  // Element (1,1), for example, is o2[4] and lands at index 2.
  const double analytic[10] = {o2[0], o2[1], o2[4], o2[2], o2[5],
                               o2[6], o2[3], o2[7], o2[8], o2[9]};
  double diff[10];
  double maxd = 0.0;
  for (int p = 0; p < 4; ++p) {
    // The components are reached by indexing from n, so this relies on c6_point_rec keeping four
    // doubles next to each other starting at n, in the order xc_c6_local_d1 uses for its output.
    c6_point_rec plus = point, minus = point;
    (&plus.n)[p] += h;
    (&minus.n)[p] -= h;
    double up[4], um[4];
    xc_c6_local_d1(up, plus, pot, params, form, mode, 1.0);
    xc_c6_local_d1(um, minus, pot, params, form, mode, 1.0);
    for (int m = 0; m <= p; ++m) {
      // Component m of the first derivative, differenced along component p, is element (p, m).
      // With p = 2 and m = 1 it goes to index 2*3/2 + 1 = 4.
      const int k = p * (p + 1) / 2 + m;
      diff[k] = analytic[k] - (up[m] - um[m]) / (2.0 * h);
      maxd = std::max(maxd, std::fabs(diff[k]));
    }
  }
  const double grad =
      std::sqrt((point.gx * point.gx + point.gy * point.gy) + point.gz * point.gz);
  if (run_state.master) std::printf("vv: d=%13.10lf,%13.10lf\n", point.n, grad);
  // Packed triangles are passed to the printer with 0 as the second extent, rectangular matrices
  // with their real one.
  out_print_matrix(analytic, 4, 0, 0);
  if (run_state.master) std::printf("max=%5.0e\n", maxd);
  out_print_matrix(diff, 4, 0, 0);
  std::fflush(stdout);
}

// ---------------------------------------------------------------- pair sums

void xc_c6_pair_potential_nuc_d1_check(const c6_pair_args& in) {
  const int np = in.form, n = in.n, na = in.natoms;
  // The form sets the stride and the counts set the array sizes, so arguments outside these ranges
  // return before anything is allocated, sent or printed.
  if (np < 1 || np > 4 || n <= 0 || na <= 0) return;
  const std::int64_t nd = static_cast<std::int64_t>(n) * 3 * na * np;
  std::vector<double> D(nd, 0.0), R(in.R, in.R + 3 * n);
  xc_c6_pair_potential_nuc_d1(D.data(), in);
  sum_to_master(D.data(), nd);
  std::vector<double> Ap(static_cast<std::size_t>(n) * np), Am(Ap.size());
  // A power of two, so the step is exact in binary and dividing by twice the step is the exact
  // factor 32768 used below.
  const double step = 1.0 / 65536.0;
  for (int t = 1; t <= 3 * na; ++t) {
    // t counts from 1 as in the printed label. t = 5 gives atom 1 and c = 1, the y coordinate of
    // the second atom.
    const int atom = (t - 1) / 3, c = (t - 1) % 3;
    move_atom(R, in, atom, c, step);
    potential_at(Ap, R, in);
    std::copy(in.R, in.R + 3 * n, R.begin());
    move_atom(R, in, atom, c, -step);
    potential_at(Am, R, in);
    std::copy(in.R, in.R + 3 * n, R.begin());
    // The other processes may leave only here, after both potentials: each potential_at ends in a
    // sum over processes that all of them must enter.
    if (!run_state.master) continue;
    double amax = 0.0, dmax = 0.0;
    for (int i = 0; i < n; ++i)
      for (int m = 0; m < np; ++m) {
        // In D the point runs slowest, then the coordinate, then the quantity. With two atoms and
        // form 2, point 1, t = 3 and m = 1 read D[(6 + 2) * 2 + 1] = D[17].
        const double ana = D[(static_cast<std::int64_t>(i) * 3 * na + (t - 1)) * np + m];
        const double num = (Ap[np * i + m] - Am[np * i + m]) * 32768.0;
        amax = std::max(amax, std::fabs(ana));
        dmax = std::max(dmax, std::fabs(ana - num));
      }
    std::printf("u(%2d) %18.15lf (%18.15lf)\n", t, amax, dmax);
  }
  std::fflush(stdout);
}

void xc_c6_pair_gradient_check(const c6_pair_args& in) {
  const int np = in.form, n = in.n, na = in.natoms;
  if (np < 1 || np > 4 || n <= 0 || na <= 0) return;
  std::vector<double> A(static_cast<std::size_t>(n) * np, 0.0), G(3 * na, 0.0);
  xc_c6_pair_gradient(A.data(), G.data(), in);
  // Both sums must come before the energy and gradient are printed, since until then each process
  // holds just its own share.
  sum_to_master(A.data(), static_cast<std::int64_t>(A.size()));
  sum_to_master(G.data(), 3 * na);
  if (run_state.master) {
    std::printf("E=%13.10lf\n", pair_energy(A, in));
    std::printf("Ex:\n");
  }
  out_print_matrix(G.data(), 3, na, 0);
  std::vector<double> R(in.R, in.R + 3 * n);
  for (int t = 0; t < 3 * na; ++t) {
    move_atom(R, in, t / 3, t % 3, 1e-4);
    // Reuses A, whose potential at the unmoved points has already gone into the printed energy. Ep
    // and Em are partial values away from the master, where they are not used.
    potential_at(A, R, in);
    const double Ep = pair_energy(A, in);
    std::copy(in.R, in.R + 3 * n, R.begin());
    move_atom(R, in, t / 3, t % 3, -1e-4);
    potential_at(A, R, in);
    const double Em = pair_energy(A, in);
    std::copy(in.R, in.R + 3 * n, R.begin());
    if (run_state.master)
      std::printf("Ex(%2d) = %15.12lf (%15.12lf)\n", t + 1, G[t], G[t] - (Ep - Em) / 2e-4);
  }
  std::fflush(stdout);
}

void xc_c6_pair_hessian_check(const c6_pair_args& in) {
  const int np = in.form, n = in.n, na = in.natoms;
  if (np < 1 || np > 4 || n <= 0 || na <= 0) return;
  const int nc = 3 * na;
  const std::int64_t nd = static_cast<std::int64_t>(n) * nc * np;
  // Size of the packed lower triangle over all nuclear coordinates: two atoms give nc = 6 and nh =
  // 21.
  const std::int64_t nh = static_cast<std::int64_t>(nc) * (nc + 1) / 2;
  std::vector<double> D(nd, 0.0), H(nh, 0.0);
  xc_c6_pair_hessian(D.data(), H.data(), in);
  sum_to_master(D.data(), nd);
  sum_to_master(H.data(), nh);
  if (run_state.master) std::printf("ux:\n");
  out_print_matrix(D.data(), nc * np, n, 0);
  if (run_state.master) std::printf("Exx:\n");
  out_print_matrix(H.data(), nc, 0, 0);

  const std::size_t na_ = static_cast<std::size_t>(n) * np;
  std::vector<double> Ap(na_), Am(na_), Gp(nc), Gm(nc), R(in.R, in.R + 3 * n);
  std::vector<double> num(na_), diff(na_), hrow(nc), hdiff(nc);
  c6_pair_args moved = in;
  // The pointer is set once and stays valid, because move_atom and the copies below write into R
  // without resizing it. Each call of gradient_at therefore sees the current displacement.
  moved.R = R.data();
  // Clears both arrays, evaluates potential and gradient at the points in R, and sums them onto
  // the master. It is called by all processes, so the test for the master in the loop comes after
  // the second call.
  auto gradient_at = [&](std::vector<double>& A, std::vector<double>& G) {
    std::fill(A.begin(), A.end(), 0.0);
    std::fill(G.begin(), G.end(), 0.0);
    xc_c6_pair_gradient(A.data(), G.data(), moved);
    sum_to_master(A.data(), static_cast<std::int64_t>(A.size()));
    sum_to_master(G.data(), nc);
  };
  for (int t = 0; t < nc; ++t) {
    move_atom(R, in, t / 3, t % 3, 1e-4);
    gradient_at(Ap, Gp);
    std::copy(in.R, in.R + 3 * n, R.begin());
    move_atom(R, in, t / 3, t % 3, -1e-4);
    gradient_at(Am, Gm);
    std::copy(in.R, in.R + 3 * n, R.begin());
    if (!run_state.master) continue;
    double dmax = 0.0;
    for (int i = 0; i < n; ++i)
      for (int m = 0; m < np; ++m) {
        const std::size_t k = static_cast<std::size_t>(np) * i + m;
        num[k] = (Ap[k] - Am[k]) * 5000.0;
        // Same layout as in the check of the nuclear potential derivatives: point, then
        // coordinate, then quantity. num and diff hold the slice for one coordinate t.
        diff[k] = D[(static_cast<std::int64_t>(i) * nc + t) * np + m] - num[k];
        dmax = std::max(dmax, std::fabs(diff[k]));
      }
    for (int s = 0; s < nc; ++s) {
      hrow[s] = (Gp[s] - Gm[s]) * 5000.0;
      // The difference of gradients along t gives a whole row of the Hessian, while H stores half
      // of it; packed() exchanges the indices for s > t.
      hdiff[s] = packed(H.data(), t, s) - hrow[s];
    }
    std::printf("ux(%2d): max=%5.0e\n", t + 1, dmax);
    std::printf("ux(%2d):\n", t + 1);
    out_print_matrix(num.data(), np, n, 0);
    std::printf("d:\n");
    out_print_matrix(diff.data(), np, n, 0);
    std::printf("ex(%2d):\n", t + 1);
    out_print_matrix(hrow.data(), 1, nc, 0);
    std::printf("d     :\n");
    out_print_matrix(hdiff.data(), 1, nc, 0);
  }
  std::fflush(stdout);
}

// ---------------------------------------------------------------- form 2 roles

void xc_c6_form2_check_second(const double* Qj, const double* Qi, const double* Rj,
                              const double* Ri, int ne, double c) {
  // Order (q_j, u_j, q_i, u_i), with both q values scaled by 2^20. The lambda reads v by
  // reference, so changing v[k] is enough to displace one variable.
  double v[4] = {Qj[0] * 1048576.0, Qj[1], Qi[0] * 1048576.0, Qi[1]};
  auto role_p = [&](double* A) {
    std::fill(A, A + 4, 0.0);
    xc_c6_form2_pair_potential(A, A + 2, v, v + 2, Rj, Ri, 1.0, c, ne);
    // A[0] is the derivative of the pair energy with respect to q_j, and the energy is linear in
    // q_j, so their product is the energy itself.
    return v[0] * A[0];
  };
  double A[4];
  const double e = role_p(A);
  std::printf("e= %20.16lf\n", e);
  double AD[4] = {0, 0, 0, 0}, Bj[3] = {0, 0, 0}, Bi[3] = {0, 0, 0}, M[4];
  xc_c6_form2_pair_diagonal(AD, AD + 2, Bj, Bi, v, v + 2, Rj, Ri, 1.0, c, ne);
  double dmax = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double d = std::fabs(AD[k] - A[k]);
    // Once a NaN is met it stays in dmax, as no later comparison with it is true, and it also
    // passes the test below. The line is printed unless the two potentials agree exactly.
    if (d > dmax || std::isnan(d)) dmax = d;
  }
  if (dmax != 0.0) std::printf("%5e\n", dmax);
  xc_c6_form2_pair_matrix(M, v, v + 2, Rj, Ri, 1.0, c, ne);
  // Second derivatives over (q_j, u_j, q_i, u_i).
  const double H[4][4] = {{0.0, Bj[1], M[0], M[2]},
                          {Bj[1], Bj[2], M[1], M[3]},
                          {M[0], M[1], 0.0, Bi[1]},
                          {M[2], M[3], Bi[1], Bi[2]}};
  for (int k = 0; k < 4; ++k) {
    const double x = v[k], h = relative_step(x);
    double Ap[4], Am[4];
    v[k] = x + h;
    const double ep = role_p(Ap);
    v[k] = x - h;
    const double em = role_p(Am);
    v[k] = x;
    std::printf("g= %20.16lf ( %20.16lf )\n", A[k], A[k] - 0.5 * (ep - em) / h);
    double row[4], d[4];
    for (int m = 0; m <= k; ++m) {
      row[m] = H[k][m];
      // Numerical minus analytic here, the opposite sign to the bracketed value on the g= line.
      d[m] = (Ap[m] - Am[m]) * 0.5 / h - H[k][m];
    }
    std::printf("h= ");
    out_print_matrix(row, 1, k + 1, 16);
    std::printf("d= ");
    out_print_matrix(d, 1, k + 1, 16);
  }
  std::fflush(stdout);
}

void xc_c6_form2_check_gradient(const double* Qj, const double* Qi, const double* Rj,
                                const double* Ri, int ne, double c) {
  // The position of j is placed behind the four quantities, so one loop differences the energy
  // over all seven variables; v + 4 is handed on as the position. Ri stays fixed, and g is the
  // gradient at j.
  double v[7] = {Qj[0] * 1048576.0, Qj[1], Qi[0] * 1048576.0, Qi[1], Rj[0], Rj[1], Rj[2]};
  double A[4] = {0, 0, 0, 0}, g[3];
  xc_c6_form2_pair_gradient(A, A + 2, g, v, v + 2, v + 4, Ri, 1.0, c, ne);
  std::printf("e= %20.16lf\n", v[0] * A[0]);
  const double analytic[7] = {A[0], A[1], A[2], A[3], g[0], g[1], g[2]};
  auto energy = [&]() {
    double P[4] = {0, 0, 0, 0};
    xc_c6_form2_pair_potential(P, P + 2, v, v + 2, v + 4, Ri, 1.0, c, ne);
    return v[0] * P[0];
  };
  for (int k = 0; k < 7; ++k) {
    // Chosen for each variable from its size: a coordinate of 1 gets 2^-16, and one of 0 gets the
    // floor 2^-32, which keeps the divisor nonzero.
    const double x = v[k], h = relative_step(x);
    v[k] = x + h;
    const double ep = energy();
    v[k] = x - h;
    const double em = energy();
    v[k] = x;
    std::printf("g= %20.16lf ( %20.16lf )\n", analytic[k], analytic[k] - 0.5 * (ep - em) / h);
  }
  std::fflush(stdout);
}

void xc_c6_form2_check_hessian(const double* Qj, const double* Qi, const double* Rj,
                               const double* Ri, int ne, double c) {
  const double qj[2] = {Qj[0] * 1048576.0, Qj[1]}, qi[2] = {Qi[0] * 1048576.0, Qi[1]};
  double rj[3] = {Rj[0], Rj[1], Rj[2]};
  // The labels ci and xi carry the Qj and Rj arguments, cj and xj those of Qi and Ri. The q values
  // are shown after scaling.
  std::printf("ci=%10.6lf,%10.6lf xi=%12.6lf,%12.6lf,%12.6lf\n", qj[0], qj[1], rj[0], rj[1],
              rj[2]);
  std::printf("cj=%10.6lf,%10.6lf xj=%12.6lf,%12.6lf,%12.6lf\n", qi[0], qi[1], Ri[0], Ri[1],
              Ri[2]);
  double Dj[6], Di[6], h[6];
  xc_c6_form2_pair_hessian(Dj, Di, h, qj, qi, rj, Ri, 1.0, c, ne);
  const double step = 1.0 / 65536.0;
  double maxd = 0.0;
  for (int k = 0; k < 3; ++k) {
    double Ap[4] = {0, 0, 0, 0}, Am[4] = {0, 0, 0, 0}, gp[3], gm[3];
    rj[k] = Rj[k] + step;
    xc_c6_form2_pair_gradient(Ap, Ap + 2, gp, qj, qi, rj, Ri, 1.0, c, ne);
    rj[k] = Rj[k] - step;
    xc_c6_form2_pair_gradient(Am, Am + 2, gm, qj, qi, rj, Ri, 1.0, c, ne);
    rj[k] = Rj[k];
    for (int l = 0; l < 3; ++l) {
      const double ana = packed3(h, l, k);
      const double d = ana - (gp[l] - gm[l]) * 32768.0;
      std::printf("f%c%c=%13.10lf (%13.10lf)\n", kAxis[l], kAxis[k], ana, d);
      // maxd follows the position Hessian only; deviations of the potential derivatives appear on
      // the u lines but do not enter the max= line.
      maxd = std::max(maxd, std::fabs(d));
    }
    // Dj and Di keep the two quantities of a point together for each coordinate, so coordinate k
    // starts at 2 * k. Both are derivatives with respect to the position of j, like the
    // differences of Ap and Am.
    const double ana[4] = {Dj[2 * k], Dj[2 * k + 1], Di[2 * k], Di[2 * k + 1]};
    double d[4];
    for (int m = 0; m < 4; ++m) d[m] = ana[m] - (Ap[m] - Am[m]) * 32768.0;
    std::printf("u%c=%13.10lf %13.10lf %13.10lf %13.10lf\n  (%13.10lf %13.10lf %13.10lf "
                "%13.10lf)\n",
                kAxis[k], ana[0], ana[1], ana[2], ana[3], d[0], d[1], d[2], d[3]);
  }
  std::printf("max=%5.0e\n", maxd);
  std::fflush(stdout);
}

// ---------------------------------------------------------------- form 3 primitives

int xc_c6_form3_check_second(const double* QA, const double* QB, const double* rA,
                             const double* rB) {
  double v[6] = {QA[0] * 1048576.0, QA[1], QA[2], QB[0] * 1048576.0, QB[1], QB[2]};
  auto potential = [&](double* A) {
    std::fill(A, A + 6, 0.0);
    xc_c6_form3_pair_potential(A, A + 3, v, v + 3, rA, rB, 1.0);
    return v[0] * A[0];
  };
  double A[6] = {0, 0, 0, 0, 0, 0}, BA[6] = {0, 0, 0, 0, 0, 0}, BB[6] = {0, 0, 0, 0, 0, 0};
  double M[9];
  xc_c6_form3_pair_diagonal(A, A + 3, BA, BB, v, v + 3, 1.0, rA, rB);
  xc_c6_form3_pair_matrix(M, v, v + 3, rA, rB, 1.0);
  // Lower triangle of the 6x6 matrix over both points, row by row. The first six entries are the
  // block of point A; each later row has three cross terms from M followed by its part of BB. Row
  // 4, for example, is M[3], M[4], M[5], BB[1], BB[2].
  const double P[21] = {BA[0], BA[1], BA[2], BA[3], BA[4], BA[5], M[0],  M[1],  M[2],  BB[0], M[3],
                        M[4],  M[5],  BB[1], BB[2], M[6],  M[7],  M[8],  BB[3], BB[4], BB[5]};
  std::printf("e= %20.16lf\n", v[0] * A[0]);
  for (int k = 0; k < 6; ++k) {
    const double x = v[k], h = relative_step(x);
    double Ap[6], Am[6];
    v[k] = x + h;
    const double ep = potential(Ap);
    v[k] = x - h;
    const double em = potential(Am);
    v[k] = x;
    std::printf("g= %20.16lf ( %20.16lf )\n", A[k], A[k] - 0.5 * (ep - em) / h);
    double row[6], d[6];
    for (int m = 0; m <= k; ++m) {
      row[m] = packed(P, k, m);
      d[m] = (Ap[m] - Am[m]) * 0.5 / h - row[m];
    }
    std::printf("h= ");
    out_print_matrix(row, 1, k + 1, 16);
    std::printf("d= ");
    out_print_matrix(d, 1, k + 1, 16);
  }
  // The return value is that of fflush, 0 or EOF, and says nothing about the size of the
  // deviations.
  return std::fflush(stdout);
}

int xc_c6_form3_check_gradient(const double* QA, const double* QB, const double* rA,
                               const double* rB) {
  double v[9] = {QA[0], QA[1], QA[2], QB[0], QB[1], QB[2], rA[0], rA[1], rA[2]};
  double A[6] = {0, 0, 0, 0, 0, 0}, g[3];
  // The analytic potential and gradient are taken before the loop changes v, in the same order as
  // the nine variables, so analytic[k] belongs to v[k].
  xc_c6_form3_pair_gradient(A, A + 3, g, v, v + 3, v + 6, 1.0, rB);
  std::printf("e= %20.16lf\n", v[0] * A[0]);
  const double analytic[9] = {A[0], A[1], A[2], A[3], A[4], A[5], g[0], g[1], g[2]};
  auto energy = [&]() {
    double P[6] = {0, 0, 0, 0, 0, 0};
    xc_c6_form3_pair_potential(P, P + 3, v, v + 3, v + 6, rB, 1.0);
    return v[0] * P[0];
  };
  for (int k = 0; k < 9; ++k) {
    const double x = v[k], h = relative_step(x);
    v[k] = x + h;
    const double ep = energy();
    v[k] = x - h;
    const double em = energy();
    v[k] = x;
    std::printf("g= %20.16lf ( %20.16lf )\n", analytic[k], analytic[k] - 0.5 * (ep - em) / h);
  }
  return std::fflush(stdout);
}

// The first value of the summary line is the largest deviation of the
// potential derivatives, the second that of the position Hessian.
int xc_c6_form3_check_hessian(const double* QA, const double* QB, double* rA, const double* rB) {
  const double qa[3] = {QA[0] * 1048576.0, QA[1], QA[2]};
  const double qb[3] = {QB[0] * 1048576.0, QB[1], QB[2]};
  double DA[9], DB[9], h[6];
  xc_c6_form3_pair_hessian(DA, DB, h, qa, qb, rA, 1.0, rB);
  double max1 = 0.0, max2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    // rA is the caller's own array and is moved in place, so its value is saved here and written
    // back before the next coordinate. rB must not overlap it, or both points would move.
    const double x = rA[i];
    double Ap[6] = {0, 0, 0, 0, 0, 0}, Am[6] = {0, 0, 0, 0, 0, 0}, gp[3], gm[3];
    rA[i] = x + 1e-4;
    xc_c6_form3_pair_gradient(Ap, Ap + 3, gp, qa, qb, rA, 1.0, rB);
    rA[i] = x - 1e-4;
    xc_c6_form3_pair_gradient(Am, Am + 3, gm, qa, qb, rA, 1.0, rB);
    rA[i] = x;
    for (int j = 0; j < 3; ++j) {
      const double ana = packed3(h, j, i);
      const double d = ana - (gp[j] - gm[j]) * 5000.0;
      std::printf("f%c%c=%13.10lf (%13.10lf)\n", kAxis[j], kAxis[i], ana, d);
      max2 = std::max(max2, std::fabs(d));
    }
    // Three potential derivatives per coordinate for each point, so coordinate i starts at 3 * i;
    // the order matches Ap and Am, first point A, then point B.
    const double ana[6] = {DA[3 * i], DA[3 * i + 1], DA[3 * i + 2],
                           DB[3 * i], DB[3 * i + 1], DB[3 * i + 2]};
    double d[6];
    for (int m = 0; m < 6; ++m) {
      d[m] = ana[m] - (Ap[m] - Am[m]) * 5000.0;
      max1 = std::max(max1, std::fabs(d[m]));
    }
    std::printf("u%c=%13.10lf %13.10lf %13.10lf %13.10lf %13.10lf %13.10lf\n  (%13.10lf "
                "%13.10lf %13.10lf %13.10lf %13.10lf %13.10lf)\n",
                kAxis[i], ana[0], ana[1], ana[2], ana[3], ana[4], ana[5], d[0], d[1], d[2], d[3],
                d[4], d[5]);
  }
  std::printf("max1=%5.0e max2=%5.0e\n", max1, max2);
  return std::fflush(stdout);
}

} // namespace talvero
