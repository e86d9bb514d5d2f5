// Harmonic vibrational analysis, ideal-gas thermochemistry and the
// normal-mode Molden section.
#include "properties/vibrations.hpp"

#include "molecule/curve_frames.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/point_group_detection.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "properties/property_jobs.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Frequencies, intensities and masses use one set of constants, CODATA
// 2018 (the amu of the masses included): hartree in cm^-1; N_A e^2 /
// (12 eps0 c^2 u) in km/mol, the infrared intensity of a unit dipole
// derivative per amu; the fourth power of the bohr in angstrom.
constexpr double kVibToWavenumber = 219474.6313632;
constexpr double kInfraredFactor = 974.880111834958;
constexpr double kRamanFactor = 0.07841597231530488;
constexpr double kVibRigidMarker = 1000.0;
constexpr double kVibHartreeToKcal = 627.5095515769344;
constexpr double kBoltzmann = 1.380658e-23;
constexpr double kHartreeJoule = 4.3597482e-18;
constexpr double kPressure = 101325.0;
constexpr double kBohr3 = 1.4818474347690475e-31;
constexpr double kGasR = 0.0019872158728366637;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kEightPi = 25.132741228718345;
constexpr double kVibCutoff = 1e-7;
constexpr int kMaxTemperatures = 128;
// The hottest temperature of a table (K); it prints in the table's format.
constexpr double kMaxTemperature = 10000.0;

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// H <- (1 - v v^T) H (1 - v v^T) for a unit vector v; H packed lower.
void project_packed(double* H, const double* v, int n) {
  std::vector<double> Hv(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double h = H[static_cast<i64>(i) * (i + 1) / 2 + j];
      Hv[i] += h * v[j];
      if (j != i) Hv[j] += h * v[i];
    }
  const double vHv = dot(v, Hv.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      H[static_cast<i64>(i) * (i + 1) / 2 + j] +=
          -v[i] * Hv[j] - Hv[i] * v[j] + v[i] * v[j] * vHv;
}

// Stable reorder of eigenpairs by the given keys (ascending).
void reorder(VibModes& m, const std::vector<double>& key) {
  const int n = m.n3;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[a] < key[b]; });
  std::vector<double> lambda(n), vectors(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j) {
    lambda[j] = m.lambda[order[j]];
    std::copy_n(m.vectors.begin() + static_cast<i64>(order[j]) * n, n,
                vectors.begin() + static_cast<i64>(j) * n);
  }
  m.lambda.swap(lambda);
  m.vectors.swap(vectors);
}

} // namespace

double prop_amu_to_electron_masses() { return MOL_ELECTRON_MASSES_PER_AMU; }

void prop_inertia_tensor(double* out, const double* coordinates, const double* masses, int n) {
  std::fill_n(out, 6, 0.0);
  if (n <= 0) return;
  double c[3] = {0.0, 0.0, 0.0}, total = 0.0;
  for (int i = 0; i < n; ++i) {
    total += masses[i];
    for (int a = 0; a < 3; ++a) c[a] += masses[i] * coordinates[3 * i + a];
  }
  for (double& x : c) x /= total;
  for (int i = 0; i < n; ++i) {
    const double m = masses[i];
    const double x = coordinates[3 * i] - c[0];
    const double y = coordinates[3 * i + 1] - c[1];
    const double z = coordinates[3 * i + 2] - c[2];
    out[0] += m * (y * y + z * z);
    out[1] -= m * x * y;
    out[2] += m * (z * z + x * x);
    out[3] -= m * x * z;
    out[4] -= m * y * z;
    out[5] += m * (x * x + y * y);
  }
}

void prop_raman_invariants(double& activity, double& ratio, const double* alpha) {
  const double xx = alpha[0], xy = alpha[1], yy = alpha[2], xz = alpha[3], yz = alpha[4],
               zz = alpha[5];
  const double a = (xx + yy + zz) / 3.0;
  const double g2 =
      (3.0 * (xx * xx + yy * yy + zz * zz + 2.0 * xy * xy + 2.0 * xz * xz + 2.0 * yz * yz) -
       9.0 * a * a) /
      2.0;
  activity = 45.0 * a * a + 7.0 * g2;
  const double den = 45.0 * a * a + 4.0 * g2;
  ratio = den == 0.0 ? 0.0 : 3.0 * g2 / den;
}

void prop_roa_invariants(double& roa90, double& roa180, const double* alpha, const double* G,
                         const double* A, double c, double omega) {
  const double xx = alpha[0], xy = alpha[1], yy = alpha[2], xz = alpha[3], yz = alpha[4],
               zz = alpha[5];
  const double full[9] = {xx, xy, xz, xy, yy, yz, xz, yz, zz}; // (a, b) at a + 3b
  double sum_aa = 0.0, sum_ag = 0.0;
  for (int k = 0; k < 9; ++k) {
    sum_aa += full[k] * full[k];
    sum_ag += full[k] * G[k];
  }
  const double trace = xx + yy + zz;
  const double bA = 1.5 * sum_aa - 0.5 * trace * trace;
  const double bG = 1.5 * sum_ag - 0.5 * trace * (G[0] + G[4] + G[8]);
  // A(a, q) at a + 3q, q packed xx, xy, yy, xz, yz, zz.
  auto Q = [A](int a, int q) { return A[a + 3 * q]; };
  enum { X = 0, Y = 1, Z = 2, QXX = 0, QXY = 1, QYY = 2, QXZ = 3, QYZ = 4, QZZ = 5 };
  const double bQ =
      1.5 * omega *
      (xx * (Q(Y, QXZ) - Q(Z, QXY)) + yy * (Q(Z, QXY) - Q(X, QYZ)) +
       zz * (Q(X, QYZ) - Q(Y, QXZ)) +
       xy * (Q(Z, QXX) - Q(X, QXZ) + Q(Y, QYZ) - Q(Z, QYY)) +
       xz * (Q(X, QXY) - Q(Y, QXX) + Q(Y, QZZ) - Q(Z, QYZ)) +
       yz * (Q(X, QYY) - Q(Y, QXY) + Q(Z, QXZ) - Q(X, QZZ)));
  // An isotropic derivative (bA = 0) leaves the quotients undefined: zero.
  const double den = 3.0 * bA * c;
  roa90 = den == 0.0 ? 0.0 : -(6.0 * bG - 2.0 * bQ) / den;
  roa180 = den == 0.0 ? 0.0 : -(24.0 * bG + 8.0 * bQ) / den;
  std::printf("aa=%14.10lf ab=%14.10lf aq=%14.10lf\n", bA, bG, bQ);
}

double prop_mode_frequency(double lambda) {
  const double w = std::sqrt(std::fabs(lambda));
  return lambda < 0.0 ? -w : w;
}

VibModes prop_normal_modes(const VibProblem& p) {
  VibModes m;
  const int n = 3 * p.natom;
  m.n3 = n;
  m.weight.resize(n);
  for (int c = 0; c < n; ++c) m.weight[c] = std::sqrt(1.0 / p.masses[c / 3]);

  std::vector<double> rigid(6 * static_cast<size_t>(std::max(n, 1)), 0.0);
  m.nrigid = mol_rigid_body_modes(rigid.data(), p.coordinates, n);
  m.linear = m.nrigid <= 5;

  const i64 packed = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> H(p.hessian, p.hessian + packed);
  for (int r = 0; r < m.nrigid; ++r) project_packed(H.data(), rigid.data() + static_cast<i64>(r) * n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) H[static_cast<i64>(i) * (i + 1) / 2 + j] *= m.weight[i] * m.weight[j];
  m.nvib = std::max(n - m.nrigid, 0);

  // The mass-weighted gradient direction after the rigid-body projection.
  std::vector<double> g(p.gradient, p.gradient + n);
  for (int r = 0; r < m.nrigid; ++r) {
    const double* v = rigid.data() + static_cast<i64>(r) * n;
    const double s = dot(v, g.data(), n);
    for (int c = 0; c < n; ++c) g[c] -= s * v[c];
  }
  for (int c = 0; c < n; ++c) g[c] *= m.weight[c];
  const double gnorm = std::sqrt(dot(g.data(), g.data(), n));
  const bool project = p.project != 0 && gnorm > 0.0 && m.nvib > 0;
  if (project) {
    for (double& x : g) x /= gnorm;
    project_packed(H.data(), g.data(), n);
    m.nvib -= 1;
  }

  m.lambda.assign(n, 0.0);
  m.vectors.assign(static_cast<size_t>(n) * n, 0.0);
  eig_jacobi(H.data(), m.vectors.data(), m.lambda.data(), n, 0);

  // Weight of each eigenvector on the rigid-body space; the k largest (and,
  // when projected, the one closest to the gradient direction) are moved last.
  std::vector<double> rigid_weight(n, 0.0);
  std::vector<double> u(n);
  for (int j = 0; j < n; ++j) {
    const double* e = m.vectors.data() + static_cast<i64>(j) * n;
    for (int c = 0; c < n; ++c) u[c] = e[c] / m.weight[c];
    for (int r = 0; r < m.nrigid; ++r) {
      const double s = dot(rigid.data() + static_cast<i64>(r) * n, u.data(), n);
      rigid_weight[j] += s * s;
    }
  }
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return rigid_weight[a] < rigid_weight[b]; });
  std::vector<bool> marked(n, false);
  for (int r = 0; r < std::min(m.nrigid, n); ++r) marked[order[n - 1 - r]] = true;
  if (project) {
    int best = -1;
    double best_overlap = -1.0;
    for (int j = 0; j < n; ++j) {
      if (marked[j]) continue;
      const double s = std::fabs(dot(g.data(), m.vectors.data() + static_cast<i64>(j) * n, n));
      if (s > best_overlap) best_overlap = s, best = j;
    }
    if (best >= 0) marked[best] = true;
  }
  for (int j = 0; j < n; ++j)
    if (marked[j]) m.lambda[j] = kVibRigidMarker;
  reorder(m, m.lambda);
  return m;
}

ThermoRows prop_thermochemistry_rows(double T, const ThermoInput& in) {
  ThermoRows t{};
  const double kT = T * kBoltzmann / kHartreeJoule;
  const double qt = (T * kBoltzmann / kPressure / kBohr3) * std::pow(in.M * kT / kTwoPi, 1.5);
  const double St = std::log(qt) + 2.5;
  double qr, Sr, Ur;
  if (in.I[0] <= 0.0 && in.I[1] <= 0.0 && in.I[2] <= 0.0) {
    // A single atom does not rotate: no rotational share.
    qr = 1.0;
    Sr = 0.0;
    Ur = 0.0;
  } else if (in.linear) {
    qr = 2.0 * kT * in.I[2] / in.sigma;
    Sr = std::log(qr) + 1.0;
    Ur = kT;
  } else {
    qr = std::sqrt(kEightPi * kT * kT * kT * in.I[0] * in.I[1] * in.I[2]) / in.sigma;
    Sr = std::log(qr) + 1.5;
    Ur = 1.5 * kT;
  }
  // ln q_v as the sum of the modes' logarithms, and ln Q as the sum of the
  // three: their products overflow or underflow long before the logarithms
  // do (many soft modes at high temperature, any molecule near 1e-100 K).
  double lnqv = 0.0, Ev = 0.0;
  for (int j = 0; j < in.nmodes; ++j) {
    const double x = in.omega[j] / kT;
    if (!(x >= kVibCutoff)) continue;
    const double e = std::exp(-x);
    lnqv -= std::log1p(-e);
    Ev += in.omega[j] * e / (1.0 - e);
  }
  const double Sv = Ev / kT + lnqv;
  const double Uv = in.zpve + Ev;

  t.lnq[0] = std::log(qt);
  t.lnq[1] = std::log(qr);
  t.lnq[2] = lnqv;
  t.lnq[3] = t.lnq[0] + t.lnq[1] + t.lnq[2];
  t.S[0] = kGasR * St;
  t.S[1] = kGasR * Sr;
  t.S[2] = kGasR * Sv;
  t.S[3] = t.S[0] + t.S[1] + t.S[2];
  t.U[0] = 1.5 * kT * kVibHartreeToKcal;
  t.U[1] = Ur * kVibHartreeToKcal;
  t.U[2] = Uv * kVibHartreeToKcal;
  t.U[3] = t.U[0] + t.U[1] + t.U[2];
  t.H[0] = 2.5 * kT * kVibHartreeToKcal;
  t.H[1] = t.U[1];
  t.H[2] = t.U[2];
  t.H[3] = t.H[0] + t.H[1] + t.H[2];
  for (int r = 0; r < 4; ++r) t.G[r] = t.H[r] - T * t.S[r];
  return t;
}

RotationalSymmetry prop_rotational_symmetry(const int* z, const double* masses,
                                            const double* coordinates, int n, double t) {
  RotationalSymmetry r;
  r.group = n == 1 ? "" : "?";
  if (n < 2) return r;
  // One type per distinct pair of atomic number and mass.
  std::vector<int> types(n);
  for (int i = 0; i < n; ++i) {
    types[i] = i;
    for (int j = 0; j < i; ++j)
      if (z[j] == z[i] && masses[j] == masses[i]) {
        types[i] = types[j];
        break;
      }
  }
  double total = 0.0, centre[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    total += masses[i];
    for (int k = 0; k < 3; ++k) centre[k] += masses[i] * coordinates[3 * i + k];
  }
  std::vector<double> points(3 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k)
      points[3 * i + k] = coordinates[3 * i + k] - (total > 0.0 ? centre[k] / total : 0.0);
  int letter = '?', order = 0, suffix = 0;
  double frames[54];
  if (sym_find_point_group_within(t, letter, order, suffix, frames, types.data(), points.data(), n,
                                  20) < 1)
    return r;
  r.sigma = sym_rotational_symmetry_number(letter, order);
  r.group = sym_point_group_name(letter, order, suffix);
  return r;
}

void prop_thermochemistry_table(const double* temperatures, const ThermoInput& in) {
  static const char* const kRow[4] = {"translational", "rotational   ", "vibrational  ",
                                      "total        "};
  for (int i = 0; i < kMaxTemperatures && temperatures[i] >= 0.0; ++i) {
    const double T = temperatures[i];
    const ThermoRows t = prop_thermochemistry_rows(T, in);
    std::printf(" T = %8.3lf K      ln(Q)       S          U          H          G\n"
                "                              cal/mol*K  kcal/mol   kcal/mol   kcal/mol\n"
                " ----------------------------------------------------------------------\n",
                T);
    for (int r = 0; r < 4; ++r)
      std::printf(" %s    %9.4lf   %8.4lf   %8.4lf   %8.4lf   %8.4lf\n", kRow[r], t.lnq[r],
                  1000.0 * t.S[r], t.U[r], t.H[r], t.G[r]);
    std::printf(" ----------------------------------------------------------------------\n");
  }
}

namespace {

// Why the table at T means nothing for the molecule; kHolds when it does.
// Above kMaxTemperature no molecule holds together (and its energies
// outgrow the table's columns); where the translational or rotational
// entropy of the model turns negative the classical gas and rotor no
// longer hold (the molecule is too cold for them).
enum class ThermoVerdict { holds, not_finite, too_hot, negative_entropy };

ThermoVerdict thermo_verdict(double T, const ThermoInput& in) {
  const ThermoRows t = prop_thermochemistry_rows(T, in);
  for (int r = 0; r < 4; ++r)
    for (const double v : {t.lnq[r], t.S[r], t.U[r], t.H[r], t.G[r]})
      if (!std::isfinite(v)) return ThermoVerdict::not_finite;
  if (T > kMaxTemperature) return ThermoVerdict::too_hot;
  if (t.S[0] < 0.0 || t.S[1] < 0.0) return ThermoVerdict::negative_entropy;
  return ThermoVerdict::holds;
}

bool holds_at(double T, const ThermoInput& in) {
  return thermo_verdict(T, in) == ThermoVerdict::holds;
}

// The last temperature at which the table holds from `good` toward `bad`
// (either side), by halving the interval of log T.
double holding_edge(double good, double bad, const ThermoInput& in) {
  for (int k = 0; k < 200; ++k) {
    const double mid = std::sqrt(good) * std::sqrt(bad);
    if (mid == good || mid == bad) break;
    (holds_at(mid, in) ? good : bad) = mid;
  }
  return good;
}

// v rounded to three significant digits toward the inside of the range
// (up for its lower end, down for its upper end).
double three_digits(double v, bool up) {
  const double unit = std::pow(10.0, std::floor(std::log10(v)) - 2);
  const double r = (up ? std::ceil(v / unit) : std::floor(v / unit)) * unit;
  return std::isfinite(r) && r > 0.0 ? r : v;
}

} // namespace

bool prop_thermo_temperatures_hold(const double* temperatures, const ThermoInput& in) {
  for (int i = 0; i < kMaxTemperatures && temperatures[i] >= 0.0; ++i) {
    const double T = temperatures[i];
    const ThermoVerdict v = thermo_verdict(T, in);
    if (v == ThermoVerdict::holds) continue;
    std::printf("*** error in '$thermo' reading variable 'temperature'\n"
                " temperature %d is %g K: ",
                i + 1, T);
    if (v == ThermoVerdict::not_finite)
      std::printf("the partition functions of this molecule or its energies there are not"
                  " finite numbers;");
    else if (v == ThermoVerdict::too_hot)
      std::printf("above %g K no molecule holds together, and the energies of the table outgrow"
                  " its columns;",
                  kMaxTemperature);
    else
      std::printf("there the ideal-gas model gives this molecule a negative %s entropy (the"
                  " classical translation and rotation of the model do not hold so cold);",
                  prop_thermochemistry_rows(T, in).S[0] < 0.0 ? "translational" : "rotational");
    constexpr double kRoom = 298.15;
    if (holds_at(kRoom, in)) {
      const double lo = holding_edge(kRoom, std::numeric_limits<double>::denorm_min(), in);
      const double hi =
          holds_at(kMaxTemperature, in) ? kMaxTemperature : holding_edge(kRoom, kMaxTemperature, in);
      std::printf(" the thermochemistry takes %.3g to %g K for it\n", three_digits(lo, true),
                  hi == kMaxTemperature ? hi : three_digits(hi, false));
    } else {
      std::printf(" the thermochemistry takes temperatures at which it holds\n");
    }
    std::fflush(stdout);
    return false;
  }
  return true;
}

void prop_write_freq_molden(const int* Z, const double* coordinates, const double* displacements,
                            const double* frequencies, int natom, int nmodes) {
  std::printf("freq>[Molden Format]\nfreq>[FREQ]\n");
  for (int j = 0; j < nmodes; ++j) std::printf("freq>%8.2lf\n", frequencies[j] * kVibToWavenumber);
  std::printf("freq>[FR-COORD]\n");
  for (int i = 0; i < natom; ++i)
    std::printf("freq> %2s %12.7lf %12.7lf %12.7lf\n", mol_element_symbol(Z[i]),
                coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]);
  std::printf("freq>[FR-NORM-COORD]\n");
  const int n = 3 * natom;
  for (int j = 0; j < nmodes; ++j) {
    const double* L = displacements + static_cast<i64>(j) * n;
    const double norm = std::sqrt(dot(L, L, n));
    const double s = norm > 0.0 ? 1.0 / norm : 0.0;
    std::printf("freq>vibration %3d\n", j + 1);
    for (int i = 0; i < natom; ++i)
      std::printf("freq> %10.7lf %10.7lf %10.7lf\n", L[3 * i] * s, L[3 * i + 1] * s,
                  L[3 * i + 2] * s);
  }
}

namespace {

// Symmetry tolerance (bohr) when the molecule input gave none.
constexpr double kSymmetryTolerance = 0.01;

struct ThermoSettings {
  int project = 0;
  // Not given (NaN): the number of the detected point group.
  double sigma = std::numeric_limits<double>::quiet_NaN();
  double temperature[kMaxTemperatures];
  int mass = 1;
  int localize[2] = {0, 0};
  int diagonalize = 0;
};

constexpr InpKeySpec kThermoKeys[] = {
    inp_int("project")
        .nonzero_on("as 1")
        .def("0")
        .means("nonzero: the gradient direction is projected out too (one mode fewer), for"
               " non-stationary points"),
    inp_real("sigma").in(inp_span(1, 1000)).def("the point group's").means(
        "the rotational symmetry number. Left out, the point group of the geometry decides, found"
        " with the molecule's symmetry tolerance (0.01 bohr when `symmetry=` is not given) among"
        " atoms of equal element and mass: Cn, Cnv, Cnh n; Dn, Dnh, Dnd 2n; S2n n; T, Td, Th 12;"
        " O, Oh 24; I, Ih 60; C*v 1; D*h 2; C1, Cs, Ci 1. The report says which: ` rotational"
        " symmetry number sigma = 2 (point group C2v; ...)`. `sigma` divides the rotational"
        " partition function: it changes S and G (the default 1 of a fixed number would misstate"
        " them for every symmetric molecule)"),
    inp_real("temperature", kMaxTemperatures)
        .limits("above 0 and at most 10000, as the molecule allows; the list ends at its first"
                " negative entry, after one entry at least (0 is refused)")
        .def("298.15")
        .unit("K")
        .means("a list gives one table per temperature (at 1 atm) and ends at its first negative"
               " entry (the entries after it are not used, and a note names them: `300,-1,400`"
               " gives the table of 300 K; a list that ends at its first entry is refused); each"
               " entry before it within the range where the ideal-gas model holds for the"
               " molecule: up to 10000 K, and not so cold that its translational or rotational"
               " entropy turns negative (ammonia from about 6 K, H2 from 65 K); a value outside is"
               " refused with the molecule's range"),
    inp_int("mass")
        .nonzero_on("as 1")
        .def("1")
        .means("nonzero: atomic masses; 0: unit masses"),
    inp_int("localize", 2)
        .in(inp_from(0))
        .limits("i from 1, n from 0: the n modes from mode i within the 3N-6 vibrations (3N-5"
                " linear)")
        .def("0, 0")
        .means("the first mode and the number of modes replaced by localised combinations (n = 0:"
               " none); the rigid-body directions after the vibrations are not modes"),
    inp_int("diagonalize")
        .in(inp_span(-1, 1))
        .or_(inp_below(-1), "skipped, as -1")
        .or_(inp_above(1), "all processes, as 1")
        .def("0")
        .means("0: the master diagonalises alone; positive: all processes; negative: the analysis"
               " is skipped"),
};

// The group `thermo`; a fault stops the run with its message. The entries
// past the end of the temperature list are named when `tell` is set (the
// reading of the analysis, not the check with the input).
void read_settings(ThermoSettings& s, bool tell) {
  // Slots left unset stay NaN here, so that a value given as -1 is told
  // apart from the end of the list (-1 below).
  s.temperature[0] = 298.15;
  std::fill_n(s.temperature + 1, kMaxTemperatures - 1, std::numeric_limits<double>::quiet_NaN());
  if (inp_read_group(stdin, inp_table_thermo,
                     {{"project", &s.project},
                      {"sigma", &s.sigma},
                      {"temperature", s.temperature},
                      {"mass", &s.mass},
                      {"localize", s.localize},
                      {"diagonalize", &s.diagonalize}}) != 0)
    run_abort(); // the reader has printed the fault
  // The rotational partition function divides by sigma.
  if (!std::isnan(s.sigma) && !(s.sigma > 0.0)) {
    std::printf("*** error in '$thermo' reading variable 'sigma'\n"
                " 'sigma' is the rotational symmetry number, a positive number such as 2"
                " (not %g); without it the point group of the molecule decides\n",
                s.sigma);
    run_abort();
  }
  // The list ends at its first negative entry (or the first slot left
  // unset); the entries given after a negative one are not used, which the
  // run says. The partition functions divide by kT: at 0 K the table would
  // hold infinities.
  int end = kMaxTemperatures;
  for (int i = 0; i < kMaxTemperatures && end == kMaxTemperatures; ++i) {
    const double T = s.temperature[i];
    if (std::isnan(T) || T < 0.0) {
      end = i;
    } else if (!(T > 0.0)) {
      std::printf("*** error in '$thermo' reading variable 'temperature'\n"
                  " temperature %d is %g K: the thermochemistry needs temperatures above 0 K\n",
                  i + 1, T);
      run_abort();
    }
  }
  // A list that ends at its first entry asks for no table at all.
  if (end == 0) {
    inp_refuse_value("thermo", "temperature",
                     "a list of temperatures above 0 K with at least one entry before its first"
                     " negative one",
                     s.temperature[0]);
    run_abort();
  }
  int unused = 0;
  for (int i = end + 1; i < kMaxTemperatures; ++i)
    if (!std::isnan(s.temperature[i])) ++unused;
  if (tell && unused > 0) {
    char at[64];
    if (std::isnan(s.temperature[end]))
      std::snprintf(at, sizeof at, "entry %d, which is not given", end + 1);
    else
      std::snprintf(at, sizeof at, "its negative entry %d (%g K)", end + 1, s.temperature[end]);
    std::printf("\n note: $thermo temperature: the list ends at %s; the %d entr%s after it %s"
                " not used\n",
                at, unused, unused == 1 ? "y" : "ies", unused == 1 ? "is" : "are");
  }
  std::fill(s.temperature + end, s.temperature + kMaxTemperatures, -1.0);
  s.localize[0] -= 1;
}

// Whether the block of `localize` (first 0-based, count) lies within the
// nvib vibrational modes; the refusal in the reader's form when not. The
// rigid-body directions follow the vibrations with a marker eigenvalue: a
// block that reaches them mixes translations and rotations into the modes.
bool localize_block_fits(const int localize[2], int nvib, bool linear, bool project) {
  const int first = localize[0], count = localize[1];
  if (count <= 0 || (first >= 0 && static_cast<long long>(first) + count <= nvib)) return true;
  char accepted[256];
  std::snprintf(accepted, sizeof accepted,
                "i, n with the n modes from mode i among the %d vibration%s of this molecule (3N-%d%s:"
                " i from 1, i + n - 1 at most %d), or n = 0",
                nvib, nvib == 1 ? "" : "s", linear ? 5 : 6,
                project ? ", less the gradient direction of `project`" : "",
                nvib);
  inp_refuse_value("thermo", "localize", accepted,
                   std::to_string(static_cast<long long>(first) + 1) + ", " + std::to_string(count));
  return false;
}

// The count modes from mode first replaced by their localised combinations
// over the atomic positions, their eigenvalues by the expectation values.
void localize_modes(VibModes& m, const int localize[2], bool project, const double* coords,
                    int natoms) {
  if (!localize_block_fits(localize, m.nvib, m.linear, project && m.nvib < m.n3 - m.nrigid))
    run_abort();
  const int first = localize[0], count = localize[1];
  std::printf(" localize: i=%d, n=%d\n", first + 1, count);
  lri_localize_cartesian_modes(m.vectors.data() + static_cast<i64>(first) * m.n3, coords,
                               m.lambda.data() + first, natoms, count);
}

// An optional derivative record; absent (no step wrote it) reads as zeros.
std::vector<double> read_optional(record_name<double> name, i64 count) {
  std::vector<double> v(count, 0.0);
  if (count > 0 && rec_exists(name)) rec_read_as(name, v.data(), count);
  return v;
}

char imaginary_mark(double omega) { return omega < 0.0 ? 'i' : ' '; }

void print_masses_and_inertia(const molecule_rec* mol, const double* masses, double* moments) {
  const int na = mol->natom;
  std::printf("  Atomic Masses (amu)\n");
  for (int i = 0; i < na; ++i)
    std::printf(" %3d  %3s  %10.6lf\n", i + 1, mol_element_symbol(mol->z[i]), masses[i]);
  double t[6];
  prop_inertia_tensor(t, mol->coords, masses, na);
  std::printf("\n Tensor of Inertia (amu*bohr*bohr)\n %10.4lf %10.4lf %10.4lf\n %10.4lf %10.4lf "
              "%10.4lf\n %10.4lf %10.4lf %10.4lf",
              t[0], t[1], t[3], t[1], t[2], t[4], t[3], t[4], t[5]);
  double V[9];
  eig_jacobi(t, V, moments, 3, 0);
  std::printf("\n         Principal Moments\n %10.4lf %10.4lf %10.4lf\n", moments[0], moments[1],
              moments[2]);
}

struct ModeProperties {
  double ir = 0.0, raman = 0.0, ratio = 0.0, roa90 = 0.0, roa180 = 0.0;
};

// What the analysis prints: the infrared intensities when the dipole
// derivatives were made, and by the level of the polarisability
// derivatives the Raman values (1) and also the ROA values (2).
struct PrintedProperties {
  bool ir = false;
  int level = 0;
};

// Derivative contractions of one mode, printed when there are any, and its
// five property values.
ModeProperties mode_properties(int j, double omega, const double* L, int n,
                               const std::vector<double>& dip, const std::vector<double>& pol,
                               PrintedProperties shown, double c, double wave) {
  const int level = shown.level;
  double d[3] = {0, 0, 0}, alpha[6] = {0, 0, 0, 0, 0, 0}, G[9] = {}, A[18] = {};
  for (int k = 0; k < n; ++k) {
    for (int a = 0; a < 3; ++a) d[a] += dip[3 * k + a] * L[k];
    for (int q = 0; q < 6; ++q) alpha[q] += pol[6 * k + q] * L[k];
    for (int q = 0; q < 9; ++q) G[q] += pol[6 * static_cast<i64>(n) + 9 * k + q] * L[k];
    for (int q = 0; q < 18; ++q) A[q] += pol[15 * static_cast<i64>(n) + 18 * k + q] * L[k];
  }
  ModeProperties p;
  p.ir = dot(d, d, 3);
  if (level >= 1) prop_raman_invariants(p.raman, p.ratio, alpha);
  if (level >= 2) prop_roa_invariants(p.roa90, p.roa180, alpha, G, A, c, wave);
  if (shown.ir || level >= 1)
    std::printf(" mode %3d, freq=%7.2lf%c\n", j + 1, std::fabs(omega) * kVibToWavenumber,
                imaginary_mark(omega));
  if (shown.ir) std::printf("  dipole:\n   Dx=%10.7lf Dy=%10.7lf Dz=%10.7lf\n", d[0], d[1], d[2]);
  if (level >= 1)
    std::printf("  e. dipole - e. dipole:\n   Axx=%10.7lf\n   Axy=%10.7lf Ayy=%10.7lf\n   "
                "Axz=%10.7lf Ayz=%10.7lf Azz=%10.7lf\n",
                alpha[0], alpha[1], alpha[2], alpha[3], alpha[4], alpha[5]);
  if (level >= 2) {
    std::printf("  e. dipole - m. dipole:\n");
    for (int a = 0; a < 3; ++a) {
      const char ax = static_cast<char>('x' + a);
      std::printf("   A%cx=%10.7lf A%cy=%10.7lf A%cz=%10.7lf\n", ax, G[a], ax, G[a + 3], ax,
                  G[a + 6]);
    }
    std::printf("  e. dipole - e. quadrupole:\n");
    for (int a = 0; a < 3; ++a) {
      const char ax = static_cast<char>('x' + a);
      auto q = [&](int k) { return A[a + 3 * k]; };
      std::printf("   A%cxx=%10.7lf\n   A%cxy=%10.7lf A%cyy=%10.7lf\n   A%cxz=%10.7lf "
                  "A%cyz=%10.7lf A%czz=%10.7lf\n",
                  ax, q(0), ax, q(1), ax, q(2), ax, q(3), ax, q(4), ax, q(5));
    }
  }
  return p;
}

// One line when the geometry is not stationary by the optimiser's test
// (largest Cartesian gradient component below tolerance).
void print_stationarity(const std::vector<double>& gradient, double tolerance) {
  double largest = 0.0, norm = 0.0;
  for (double g : gradient) {
    largest = std::max(largest, std::fabs(g));
    norm += g * g;
  }
  if (!(largest > tolerance)) return;
  std::printf("\n not a stationary point: largest gradient component %.1e hartree/bohr (norm"
              " %.1e) is above the optimiser's %.0e; the frequencies are not those of a"
              " minimum\n",
              largest, std::sqrt(norm), tolerance);
}

// The summary table with the columns of the values that were computed.
void print_summary(const VibModes& m, const std::vector<double>& omega,
                   const std::vector<double>& reduced, const std::vector<ModeProperties>& props,
                   double D, PrintedProperties shown) {
  const bool raman = shown.level >= 1, roa = shown.level >= 2;
  std::string frame = " *------*---------*--------*";
  std::string head = " | Mode | Freq.   | Mass.  |";
  std::string title = "\n Harmonic Frequencies (cm^-1), Reduced Masses (amu)";
  if (shown.ir) {
    frame += "---------*";
    head += " IR Int. |";
    title += ",\n IR Intensities (km/mol)";
  }
  if (raman) {
    frame += "---------*--------*";
    head += "Raman A. |Raman D.|";
    title += ",\n Raman Scattering Activities (A^4/amu),\n Raman Depolarization Ratios";
  }
  if (roa) {
    frame += "-----------*-----------*";
    head += " ROA (90)  | ROA (180) |";
    title += ",\n Raman Optical Activities (10^-4)";
  }
  frame += "\n";
  std::printf("%s\n%s%s\n%s", title.c_str(), frame.c_str(), head.c_str(), frame.c_str());
  for (int j = 0; j < m.nvib; ++j) {
    const ModeProperties& p = props[j];
    std::printf(" | %4d | %7.2lf%c| %6.2lf |", j + 1, std::fabs(omega[j]) * kVibToWavenumber,
                imaginary_mark(omega[j]), reduced[j] / D);
    if (shown.ir) std::printf(" %7.3lf |", p.ir * kInfraredFactor * D);
    if (raman) std::printf(" %7.3lf | %6.4lf |", p.raman * kRamanFactor * D, p.ratio);
    if (roa) std::printf(" %9.5lf | %9.5lf |", p.roa90 * 1e4, p.roa180 * 1e4);
    std::printf("\n");
  }
  std::printf("%s", frame.c_str());
}

void print_normal_modes(const VibModes& m, const std::vector<double>& omega) {
  const int n = m.n3;
  std::printf("\n ====================================================\n Normal Modes "
              "(mass-weighted) and Frequencies (cm^-1)\n "
              "====================================================\n");
  for (int first = 0; first < m.nvib; first += 6) {
    const int last = std::min(first + 6, m.nvib);
    std::printf("\n mode  ");
    for (int j = first; j < last; ++j) std::printf("    %4d  ", j + 1);
    std::printf("\n freq. ");
    for (int j = first; j < last; ++j)
      std::printf("  %6.1lf %c", std::fabs(omega[j]) * kVibToWavenumber, imaginary_mark(omega[j]));
    std::printf("\n");
    for (int c = 0; c < n; ++c) {
      std::printf("\n%4d %c ", c / 3 + 1, "xyz"[c % 3]);
      for (int j = first; j < last; ++j)
        std::printf("%10.6lf", m.vectors[static_cast<i64>(j) * n + c]);
    }
    std::printf("\n");
  }
}

// Master part of the analysis after the settings are known.
void analyse_on_master(const ThermoSettings& s, double gradient_tolerance,
                       const hessian_property_derivatives& made) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int na = mol->natom;
  const int n = 3 * na;
  std::printf("\n ========================================\n VIBRATIONAL ANALYSIS and "
              "THERMOCHEMISTRY\n ========================================\n");
  std::vector<double> masses(na, 1.0);
  if (s.mass != 0) std::copy_n(mol->mass, na, masses.begin());
  double moments[3];
  print_masses_and_inertia(mol, masses.data(), moments);

  const double D = prop_amu_to_electron_masses();
  double total_mass = 0.0;
  for (double& m : masses) total_mass += (m *= D);

  std::vector<double> gradient(n), hessian(static_cast<i64>(n) * (n + 1) / 2);
  rec_read_as(rec::Gradient, gradient.data(), n);
  rec_read_as(rec::Hessian, hessian.data(), static_cast<i64>(hessian.size()));
  VibModes m = prop_normal_modes(
      {mol->coords, masses.data(), hessian.data(), gradient.data(), na, s.project});
  if (m.linear) std::printf(" Linear molecule.\n");
  if (s.localize[1] > 0) localize_modes(m, s.localize, s.project != 0, mol->coords, na);

  std::vector<double> omega(n), reduced(n), L(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j) {
    omega[j] = prop_mode_frequency(m.lambda[j]);
    for (int c = 0; c < n; ++c)
      L[static_cast<i64>(j) * n + c] = m.vectors[static_cast<i64>(j) * n + c] * m.weight[c];
    const double ll = dot(&L[static_cast<i64>(j) * n], &L[static_cast<i64>(j) * n], n);
    reduced[j] = ll > 0.0 ? 1.0 / ll : 0.0;
  }

  const std::vector<double> dip = read_optional(rec::DipoleX, 3 * static_cast<i64>(n));
  const std::vector<double> pol = read_optional(rec::PolarizX, 33 * static_cast<i64>(n));
  const std::vector<double> wave = read_optional(rec::wave, 1);
  const std::vector<double> c = read_optional(rec::a137, 1);
  // Derivatives the Hessian step did not make are left out, whatever the
  // records hold; of those it made, an all-zero part is not printed.
  PrintedProperties shown;
  shown.ir = made.dipole;
  if (made.polarizability) {
    if (std::any_of(pol.begin() + 6 * static_cast<i64>(n), pol.end(), [](double x) { return x != 0.0; }))
      shown.level = 2;
    else if (std::any_of(pol.begin(), pol.begin() + 6 * static_cast<i64>(n),
                         [](double x) { return x != 0.0; }))
      shown.level = 1;
  }
  if (wave[0] != 0.0 && shown.level > 0)
    std::printf("\n incident light wavelength = %8.3lf nm\n", 1e7 / (wave[0] * kVibToWavenumber));
  // The block of the mode derivatives only when the Hessian step made some.
  if (shown.ir || shown.level >= 1) std::printf("\n Dipole and Polarizability Derivatives:\n");
  std::vector<ModeProperties> props(m.nvib);
  for (int j = 0; j < m.nvib; ++j)
    props[j] = mode_properties(j, omega[j], &L[static_cast<i64>(j) * n], n, dip, pol, shown, c[0],
                               wave[0]);
  print_stationarity(gradient, gradient_tolerance);
  print_summary(m, omega, reduced, props, D, shown);
  print_normal_modes(m, omega);

  double E = 0.0;
  rec_read_as(rec::Energy, &E, 1);
  double zpve = 0.0;
  for (int j = 0; j < m.nvib; ++j)
    if (omega[j] > 0.0) zpve += 0.5 * omega[j];
  std::printf("\n E = %12.6lf    E0 = %12.6lf\n", E, E + zpve);
  std::printf("\n ZPVE = %8.6lf a.u. = %9.4lf kcal/mol\n", zpve, kVibHartreeToKcal * zpve);

  double sigma = s.sigma;
  if (std::isnan(sigma)) {
    const double t = mol->sym_tolerance > 0.0 ? mol->sym_tolerance : kSymmetryTolerance;
    const RotationalSymmetry r = prop_rotational_symmetry(mol->z, masses.data(), mol->coords, na, t);
    sigma = r.sigma;
    const std::string from = r.group.empty() ? "one atom" : "point group " + r.group;
    std::printf("\n rotational symmetry number sigma = %d (%s; $thermo sigma sets it)\n", r.sigma,
                from.c_str());
  } else {
    std::printf("\n rotational symmetry number sigma = %g (from $thermo sigma)\n", sigma);
  }

  const ThermoInput thermo{total_mass, {moments[0] * D, moments[1] * D, moments[2] * D},
                           sigma, m.linear, omega.data(), m.nvib, zpve};
  if (!prop_thermo_temperatures_hold(s.temperature, thermo)) run_abort();
  std::printf("\n ----------------------------------------------------------------------\n");
  prop_thermochemistry_table(s.temperature, thermo);

  std::fflush(stdout);
  char print[65] = {};
  rec_read_as(rec::PRINT, print, 64);
  if (inp_has_option(print, "MOLDEN") > 0)
    prop_write_freq_molden(mol->z, mol->coords, L.data(), omega.data(), na, m.nvib);
  mem(mol, 0, -1);
}

} // namespace

void prop_vibrational_analysis(double gradient_tolerance, const hessian_property_derivatives& made) {
  ThermoSettings s;
  run_master_only([&] { read_settings(s, true); });
  message(&s.diagonalize, 1, MSG_INT, 0, 'b');
  if (s.diagonalize < 0) return;
  // The eigenproblem is small; the master solves it alone in every mode (a
  // stop of its checks ends every process).
  run_master_only([&] { analyse_on_master(s, gradient_tolerance, made); });
}

void prop_check_thermo_input() {
  ThermoSettings s;
  read_settings(s, false);
  // The translation and rotation of the input geometry: temperatures at
  // which they are no finite numbers stop the run before the Hessian.
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int na = mol->natom;
  const double D = prop_amu_to_electron_masses();
  std::vector<double> masses(na, 1.0);
  if (s.mass != 0) std::copy_n(mol->mass, na, masses.begin());
  double tensor[6], V[9], moments[3];
  prop_inertia_tensor(tensor, mol->coords, masses.data(), na);
  eig_jacobi(tensor, V, moments, 3, 0);
  std::vector<double> rigid(6 * 3 * static_cast<std::size_t>(na));
  const int nrigid = mol_rigid_body_modes(rigid.data(), mol->coords, 3 * na);
  const bool linear = nrigid <= 5;
  // The block of modes to localise lies within the vibrations (with
  // `project` the analysis takes one more away when the gradient is not 0).
  if (!localize_block_fits(s.localize, std::max(3 * na - nrigid, 0), linear, false)) {
    mem(mol, 0, -1);
    run_abort();
  }
  const double total = D * std::accumulate(masses.begin(), masses.end(), 0.0);
  // The symmetry number as the analysis takes it: the rotational entropy
  // decides the coldest temperature the table takes.
  double sigma = s.sigma;
  if (std::isnan(sigma)) {
    const double t = mol->sym_tolerance > 0.0 ? mol->sym_tolerance : kSymmetryTolerance;
    sigma = prop_rotational_symmetry(mol->z, masses.data(), mol->coords, na, t).sigma;
  }
  const ThermoInput rigid_body{total, {moments[0] * D, moments[1] * D, moments[2] * D},
                               sigma, linear, nullptr, 0, 0.0};
  const bool hold = prop_thermo_temperatures_hold(s.temperature, rigid_body);
  mem(mol, 0, -1);
  if (!hold) run_abort();
}

const InpGroupTable inp_table_thermo =
    inp_group_table("thermo", "thermo", "the vibrational analysis after every HESSIAN", kThermoKeys);

} // namespace talvero
