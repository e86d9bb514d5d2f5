// Charge functions, the logistic switch, multipole ranks and the radial and
// charge-energy tables of the MM0 models.
#include "models/mm0/mm0_charge_functions.hpp"

#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_valence.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Atom-block columns.
constexpr int kEChargeFunctions = 0, kQ0ChargeFunctions = 4, kUqChargeFunctions = 5, kVqChargeFunctions = 6, kV3q = 7, kV4q = 8, kAvq = 9, kH11ChargeFunctions = 14, kH22ChargeFunctions = 15, kH33ChargeFunctions = 16;

} // namespace

void mm0_charge_polarisability(double* out, int l, int n, double q, double c, double d,
                               double e, double f, double g) {
  // These are 1/3, 1/15 and 1/105, the values of 1/(2l+1)!! for l = 1, 2, 3.
  const double t = l <= 1 ? 1.0 / 3.0 : l == 2 ? 0.06666666666666667 : 0.009523809523809525;
  const double c1 = c * t;
  double p = c1, p1 = 0.0, p2 = 0.0;
  if (f <= 0.0) {
    // In the linear case d acts only as a switch: zero keeps the polarisability constant, any
    // other value draws the line to 0 at q = e. With l = 1, c = 3 and e = 2, c1 is 1 and the slope
    // -0.5, so p(1) = 0.5. The division needs a nonzero e.
    if (d != 0.0) {
      const double s = -c1 / e;
      p = c1 + s * q;
      p1 = s;
    }
  } else {
    const double d1 = d * t;
    // Minus the value of the step at q = 0, so that adding the step leaves p(0) = c1.
    const double t1 = -d1 / (1.0 + std::exp(-f * g));
    const double u = d1 / (1.0 + std::exp(f * (e - g)));
    // The slope is solved from p(e) = 0, where u is the value of the step at q = e.
    const double s = (-c1 - u - t1) / e;
    const double r = std::exp(f * (q - g));
    p = c1 + t1 + s * q + d1 / (1.0 + r);
    p1 = s - d1 * f * r / ((1.0 + r) * (1.0 + r));
    // Only the step contributes, as the linear part has no second derivative. It changes sign at q
    // = g, where r = 1.
    p2 = -d1 * f * f * r * (1.0 - r) / ((1.0 + r) * (1.0 + r) * (1.0 + r));
  }
  out[0] = p;
  if (n >= 1) out[1] = p1;
  if (n >= 2) out[2] = p2;
}

void mm0_charge_energy_exp(double* out, int n, double q, double chi, double eta, double k) {
  double E = 0.0, E1 = 0.0, E2 = 0.0;
  // For k = 0 the correction vanishes, and leaving early also avoids dividing by kappa = 0.
  if (k != 0.0) {
    const double kappa = k / eta;
    const double y = eta / (kappa * kappa) * std::exp(kappa * q);
    // The terms in chi cancel, here and in E1, so chi does not affect the result beyond rounding.
    // For small q the energy approaches k q^3 / 6: with eta = k = q = 1 it is e - 2.5 = 0.218
    // against 0.167.
    E = y - (eta / kappa - chi) * q - eta / (kappa * kappa) - (0.5 * eta * q + chi) * q;
    E1 = kappa * y - (eta / kappa - chi) - chi - eta * q;
    E2 = kappa * kappa * y - eta;
  }
  out[0] = E;
  if (n >= 1) out[1] = E1;
  if (n >= 2) out[2] = E2;
}

void mm0_charge_energy_gauss(double* E, double* E1, double* E2, double q, double g, double c3,
                             double c4) {
  // The polynomial starts at q^3, so value, slope and curvature all vanish at q = 0 and the
  // quadratic model is unchanged there.
  const double h = std::exp(-g * q * q), P = (c4 * q + c3) * q * q * q;
  *E = h * P;
  if (!E1) return;
  const double P1 = (3.0 * c3 + 4.0 * c4 * q) * q * q;
  *E1 = h * P1 - 2.0 * g * q * h * P;
  if (!E2) return;
  *E2 = (12.0 * c4 * q + 6.0 * c3) * q * h + 2.0 * P1 * (-2.0 * g * q * h) +
        (4.0 * g * g * q * q - 2.0 * g) * h * P;
}

// Adds to energy, first and matrix without clearing them, so the caller sets their starting
// values.
void mm0_atom_charge_terms(double* energy, double* first, double* matrix, const double* q,
                           const int* types, const mm0data_rec* p, int n) {
  for (int i = 0; i < n; ++i) {
    const double* A = p->atom[types[i]];
    double e[3] = {0.0, 0.0, 0.0};
    if (A[kV4q] != 0.0) {
      mm0_charge_energy_gauss(&e[0], &e[1], &e[2], q[i], A[kAvq], A[kV3q], A[kV4q]);
    } else {
      // The exponential form divides by vq, so a cubic coefficient without it cannot be evaluated.
      if (A[kV3q] != 0.0 && A[kVqChargeFunctions] == 0.0) {
        std::printf("\n mm0data: type '%s' has v3q without vq\n", p->type_name[types[i]][0]);
        run_abort();
      }
      // The factor 6 cancels the 1/6 of the series, which makes v3q the coefficient of q^3.
      mm0_charge_energy_exp(e, 2, q[i], A[kUqChargeFunctions], A[kVqChargeFunctions], 6.0 * A[kV3q]);
    }
    *energy += e[0];
    first[i] += e[1];
    // Diagonal element of a packed lower triangle: i = 0, 1, 2 gives 0, 2, 5.
    if (matrix) matrix[i * (i + 3) / 2] += e[2];
  }
}

void mm0_charge_energy_table(int count, double z_from, double z_to, double chi, double eta,
                             double k) {
  for (int i = 0; i <= count; ++i) {
    // A count of 0 prints the single point z_from and avoids the division by zero.
    const double z = count > 0 ? z_from + i * (z_to - z_from) / count : z_from;
    double e[3], ep[3], em[3];
    mm0_charge_energy_exp(e, 2, z, chi, eta, k);
    // The shifted points need only value and slope, since the second derivative is checked by
    // differencing the first.
    mm0_charge_energy_exp(ep, 1, z + 1e-4, chi, eta, k);
    mm0_charge_energy_exp(em, 1, z - 1e-4, chi, eta, k);
    // The p column is the leading cubic term of the energy, for comparison with the full value.
    // The numbers in parentheses should be close to zero.
    std::printf("z=%12.8lf p=%12.8lf f=%12.8lf %12.8lf (%13.10lf) %12.8lf (%13.10lf)\n", z,
                k * z * z * z / 6.0, e[0], e[1], e[1] - (ep[0] - em[0]) / 2e-4, e[2],
                e[2] - (ep[1] - em[1]) / 2e-4);
  }
}

void mm0_radial_logistic(double* f0, double* f1, double* f2, double r, double a, double o,
                         double c) {
  // f2 is filled only together with f1, so a caller that wants the second derivative must pass
  // both.
  const bool d1 = f1 != nullptr, d2 = d1 && f2 != nullptr;
  if (c <= 0.0) {
    const double x = std::exp(-a * (r - o)), w = 1.0 + x;
    *f0 = x / w;
    if (d1) *f1 = -a * x / (w * w);
    if (d2) *f2 = a * a * x * (1.0 - x) / (w * w * w);
    return;
  }
  if (r > c) {
    *f0 = 0.0;
    if (d1) *f1 = 0.0;
    if (d2) *f2 = 0.0;
    return;
  }
  // The quarter exponents are undone by the fourth power: without the shift ec, y would equal
  // exp(-a (r - o)). Since u is zero at r = c and enters as u^4, value, slope and curvature all
  // reach 0 there and join the zero branch smoothly.
  const double e = std::exp(-a * (r - o) / 4.0), ec = std::exp(-a * (c - o) / 4.0);
  const double u = e - ec, y = u * u * u * u, w = 1.0 + y;
  *f0 = y / w;
  // h is dy/dr: the 4 from the fourth power cancels the 1/4 in the exponent.
  const double h = -a * e * u * u * u;
  if (d1) *f1 = h / (w * w);
  if (d2) *f2 = (a * a * e * (e - ec / 4.0) * u * u - 2.0 * h * h / w) / (w * w);
}

void mm0_radial_check(int which, double a, double o, double c) {
  auto eval = [&](double* f0, double* f1, double* f2, double r) {
    if (which > 1)
      mm0_bond_order_radial(f0, f1, f2, r, a, o, c);
    else if (which == 0)
      mm0_radial_weight(f0, f1, f2, r, a, o, c);
    else
      mm0_radial_logistic(f0, f1, f2, r, a, o, c);
  };
  std::printf(" a=%12.8lf o=%12.8lf c=%12.8lf\n", a, o, c);
  // The points are s/16 apart. With a cut-off, point 16 falls on c and point 17 just beyond it;
  // without one, point 8 falls on the midpoint o.
  const double s = c > 0.0 ? c : 2.0 * o;
  for (int i = 0; i < 18; ++i) {
    const double r = i * s * 0.0625;
    double f = 0.0, f1 = 0.0, f2 = 0.0, fp = 0.0, fp1 = 0.0, fm = 0.0, fm1 = 0.0;
    eval(&f, &f1, &f2, r);
    eval(&fp, &fp1, nullptr, r + 0.0001);
    eval(&fm, &fm1, nullptr, r - 0.0001);
    std::printf("r=%12.8lf f=%11.8lf fr=%11.8lf (%11.8lf) frr=%11.8lf (%11.8lf)\n", r, f, f1,
                f1 - (fp - fm) / 0.0002, f2, f2 - (fp1 - fm1) / 0.0002);
  }
}

void mm0_multipole_ranks(int* ranks, int* components, int* block, const int* types,
                         const mm0data_rec* p, int n) {
  *components = 0;
  *block = 0;
  for (int i = 0; i < n; ++i) {
    const double* A = p->atom[types[i]];
    int rank = 0;
    // The highest positive column decides: a positive h33 gives rank 3 even when h11 and h22 are
    // zero.
    if (A[kH11ChargeFunctions] > 0.0) rank = 1;
    if (A[kH22ChargeFunctions] > 0.0) rank = 2;
    if (A[kH33ChargeFunctions] > 0.0) rank = 3;
    ranks[i] = rank;
    // Components without the charge itself: ranks 0 to 3 give m = 0, 3, 8, 15 and packed blocks of
    // 0, 6, 36, 120.
    const int m = (rank + 1) * (rank + 1) - 1;
    *components += m;
    *block += m * (m + 1) / 2;
  }
}

void mm0_atom_charge_params(double* q0, double* uq, double* vq, const int* types,
                            const int* colon, const mm0data_rec* p, int n) {
  for (int i = 0; i < n; ++i) {
    const double* A = p->atom[types[i]];
    // A null colon array counts as zero for every atom.
    q0[i] = (colon ? colon[i] : 0) + A[kQ0ChargeFunctions];
    uq[i] = A[kUqChargeFunctions];
    if (vq) vq[i] = A[kVqChargeFunctions];
  }
}

void mm0_atom_reference_energy(double* energy, const int* types, const mm0data_rec* p, int n) {
  for (int i = 0; i < n; ++i) {
    const double* A = p->atom[types[i]];
    const double q0 = A[kQ0ChargeFunctions];
    double F = 0.0;
    // The form is chosen by the same rule as in mm0_atom_charge_terms, so that the F subtracted
    // here is what that function adds at q = q0. Changing one rule requires changing the other.
    if (A[kV4q] == 0.0) {
      if (A[kV3q] != 0.0 && A[kVqChargeFunctions] == 0.0) {
        std::printf("\n mm0data: type '%s' has v3q without vq\n", p->type_name[types[i]][0]);
        run_abort();
      }
      // With n = 0 only out[0] is written, so the address of a single double is enough.
      mm0_charge_energy_exp(&F, 0, q0, A[kUqChargeFunctions], A[kVqChargeFunctions], 6.0 * A[kV3q]);
    } else {
      mm0_charge_energy_gauss(&F, nullptr, nullptr, q0, A[kAvq], A[kV3q], A[kV4q]);
    }
    *energy += A[kEChargeFunctions] - A[kUqChargeFunctions] * q0 - 0.5 * A[kVqChargeFunctions] * q0 * q0 - F;
  }
}

void mm0_coords_transpose(double* out, const double* coords, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) out[k * n + i] = coords[3 * i + k];
}

void mm0_dipole_map(double* D, const int* levels, int G, int n) {
  constexpr double s3 = 1.7320508075688772;
  int f = 0;
  for (int i = 0; i < n; ++i) {
    if (levels[i] >= 1) {
      const double block[3][3] = {{0.0, s3, 0.0}, {0.0, 0.0, s3}, {s3, 0.0, 0.0}};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) D[r * G + f + c] = block[r][c];
    }
    // Advances for every atom, including those without a block: levels 1, 0, 2 put the first
    // components at columns 0, 3 and 3.
    f += (levels[i] + 1) * (levels[i] + 1) - 1;
  }
}

void mm0_field_gradient(double* gradient, const double* o, const double* field, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) gradient[3 * i + k] += o[i] * field[k];
}

void mm0_dipole_deriv_diag(double* dipole_derivs, const double* o, int n) {
  // Offsets 0, 4 and 8 are the diagonal of a 3 x 3 block of nine values.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) dipole_derivs[9 * i + 4 * k] += o[i];
}

} // namespace talvero
