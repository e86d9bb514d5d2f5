// Builds the model-density table (src/scf/atom/model_densities.inc) from the
// program's own spherical-atom calculations.
//
// For every element Z = 2 .. 102 the free atom is solved with scf_atom_solve
// (default shell configuration, atomic SCF with the chosen functional, exact
// Coulomb) in a basis of uncontracted even-tempered shells, or in a set of
// the basis library. Its spherical density rho(r) is then modelled, as the
// guesses use it, by M_Z s Gaussians carrying Z - 1 electrons plus the
// last electron in one Gaussian of the element's default exponent a[Z - 1]:
//
//   rho(r) ~ sum_m q_m (e_m/pi)^(3/2) exp(-e_m r^2) + (a/pi)^(3/2) exp(-a r^2),
//   sum_m q_m = Z - 1.
//
// The charges follow from a constrained linear solve for given exponents;
// the exponents (as logarithms) are optimised by restarted Nelder-Mead.
// The error measure is the Coulomb self-energy of rho - model (default), or
// the squared density difference. Each element's calculation starts from
// its own row of the table: the published one, else one derived from the
// element before it; after the fit the atom is solved again from the fitted
// row and fitted anew, so the result does not depend on the start.
//
// Rows given in the published table are written unchanged; the report shows
// how closely the fit reproduces them.
//
// The published rows are not fits of the true atomic density: they are
// markedly more diffuse (outer exponents about half, inner ones a quarter of
// the fitted values, more charge in the inner Gaussian). That suits the
// guess, whose Hamiltonian h + J(model) has no exchange: a diffuse model
// screens the nucleus less and so stands in for the missing exchange
// attraction. A faithful fit instead puts the valence levels of a molecule
// near or above zero (HF: 2p levels at +0.3 hartree, virtual and occupied
// levels interleaved, guesses hartrees above the SCF energy). Every other
// row is therefore written calibrated: each exponent and charge of its fit
// is multiplied by the ratio published / fitted of the published rows with
// the same number of Gaussians, the logarithm of that ratio interpolated
// linearly in Z between the two nearest such rows (the nearest one alone
// beyond the last), and the charges are scaled back to Z - 1.
//
// Usage: fit_model_densities [--out FILE] [--functional NAME] [--zmax Z] [--verbose]
//                            [--basis LIBRARY_FILE[:ZMAX]]... [error measure]
// Without --basis the even-tempered shells are used for every element.
// Error measures (default: Coulomb self-energy of rho - model):
//   --lsq            squared density difference; --power P weights it by r^P
//   --field          squared difference of the potentials
//   --scaled         model (Z - 1)/Z rho with the M_Z Gaussians alone,
//                    leaving the last electron out of the fit
//   --model          atoms keep their model-Hamiltonian orbitals (no SCF);
//                    solve and fit are repeated until the row settles
// The report gives per element the electrons of the computed density, the
// error, the electrons misplaced (integral of |rho - model|) and, for the
// published rows, the largest relative differences of exponents and charges.
#include "dft/functionals/functional_names.hpp"
#include "input/basis_input.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atom_scf.hpp"
#include "scf/atom/atomic_calculations.hpp"
#include "scf/atom/model_densities.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace talvero;

constexpr double kPi = std::numbers::pi;
constexpr int kMaxM = SCF_MODEL_MAX_GAUSSIANS;

int model_count(int z) {
  if (z <= 1) return 0;
  if (z <= 3) return 1;
  if (z <= 11) return 2;
  if (z <= 20) return 3;
  if (z <= 48) return 4;
  if (z <= 80) return 5;
  return 6;
}

// Published rows: (exponent, charge) innermost first.
struct Row {
  int m = 0;
  std::array<double, kMaxM> e{}, q{};
};

const std::vector<std::pair<int, std::vector<std::pair<double, double>>>> kPublished = {
    {2, {{1.8865345899608519, 1.0}}},
    {3, {{1.9854870701524918, 2.0}}},
    {6, {{8.36842382629919, 2.3490566496000995}, {0.3175823851018592, 2.6509433503999005}}},
    {8, {{13.822779569568999, 2.670091540835925}, {0.6163807631542392, 4.329908459164075}}},
    {10, {{19.44766524633368, 3.0482912873644854}, {1.0081157441421305, 5.951708712635514}}},
    {18,
     {{70.09781762916084, 3.329924001305043},
      {4.219331463603571, 7.719028153870645},
      {0.35198503878294074, 5.951047844824313}}},
    {26,
     {{171.59971217722958, 3.0934781740775756},
      {12.84888931599388, 7.026753523496023},
      {2.4208579434027238, 7.257696140644816},
      {0.44179048296062723, 7.622072161781586}}},
    {36,
     {{326.6902386555732, 3.330506300790998},
      {19.647882619248065, 10.831107022676644},
      {2.3989880465652473, 15.12182883548821},
      {0.2510302844453139, 5.716557841044147}}},
    {54,
     {{1031.8412270302938, 2.723766721932939},
      {70.03990230763266, 10.330894101872671},
      {9.196997644894727, 17.56325603602108},
      {1.1869856131289065, 17.530860453395114},
      {0.14857777514764356, 4.851222686778197}}},
    {86,
     {{4051.137069750091, 2.4300095420946066},
      {284.775937870393, 8.863244731880819},
      {36.824980911702696, 19.727281480571015},
      {6.309600846955326, 30.67713256887666},
      {0.9078056249178833, 18.918099140596645},
      {0.11834115297115232, 4.384232535980256}}},
};

const Row* published(int z) {
  static std::vector<std::pair<int, Row>> rows = [] {
    std::vector<std::pair<int, Row>> out;
    for (const auto& [z, pairs] : kPublished) {
      Row r;
      r.m = static_cast<int>(pairs.size());
      for (int k = 0; k < r.m; ++k) {
        r.e[static_cast<std::size_t>(k)] = pairs[static_cast<std::size_t>(k)].first;
        r.q[static_cast<std::size_t>(k)] = pairs[static_cast<std::size_t>(k)].second;
      }
      out.emplace_back(z, r);
    }
    return out;
  }();
  for (const auto& [z0, r] : rows)
    if (z0 == z) return &r;
  return nullptr;
}

// Standard output of the library routines goes to /dev/null while fn runs.
void quietly(const std::function<void()>& fn) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* null = std::fopen("/dev/null", "w");
  dup2(fileno(null), 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(null);
}

// ---------------------------------------------------------------- shells

// Uncontracted even-tempered shells: per l from the element's largest
// exponent down to a diffuse limit, ratio 2.2.
std::vector<shell_input_rec> even_tempered_shells(int z, int lmax) {
  std::vector<shell_input_rec> shells;
  const double top[4] = {500.0, 50.0, 10.0, 5.0}, bottom[4] = {0.02, 0.02, 0.05, 0.1};
  const double ratio = 2.2;
  for (int l = 0; l <= lmax; ++l) {
    double a = std::max(top[l] * z * z, 4 * bottom[l]);
    for (; a >= bottom[l]; a /= ratio) {
      shell_input_rec s{};
      s.L = l;
      s.n = 1;
      s.exponent[0] = a;
      s.coef[0][0] = 1.0;
      shells.push_back(s);
    }
  }
  return shells;
}

struct Library {
  std::string file;
  int zmax;
};

// The atom's shell set on the memory stack: from the first library that
// covers z, else even-tempered; null when a library meant for z lacks it.
shell_set_rec* atom_shells(int z, int lmax_occupied, const std::vector<Library>& libraries,
                           std::string* source) {
  for (const Library& lib : libraries) {
    if (z > lib.zmax) continue;
    std::vector<shell_input_rec> entries(BAS_MAX_SHELLS);
    int count = 0, type = 0;
    char names[32] = {};
    quietly([&] {
      inp_read_basis_library_set(entries.data(), &count, &z, names, lib.file.c_str(), "basis",
                                 137.035999173, &type, nullptr, 32, 0, 1, 0);
    });
    if (count == 0) return nullptr;
    *source = lib.file.substr(lib.file.find_last_of('/') + 1);
    shell_set_rec* set = bas_shell_set_build(entries.data(), count, 0);
    bas_shell_normalize(set, 0);
    return set;
  }
  const auto shells = even_tempered_shells(z, lmax_occupied);
  *source = "even-tempered";
  shell_set_rec* set = bas_shell_set_build(shells.data(), static_cast<int>(shells.size()), 0);
  bas_shell_normalize(set, 0);
  return set;
}

// ------------------------------------------------------------- the atom

struct RadialGrid {
  std::vector<double> r, w; // w: 4 pi r^2 dr
};

RadialGrid log_grid() {
  RadialGrid g;
  const int n = 1200;
  const double t0 = std::log(1e-8), t1 = std::log(80.0), dt = (t1 - t0) / (n - 1);
  for (int i = 0; i < n; ++i) {
    const double r = std::exp(t0 + i * dt);
    g.r.push_back(r);
    g.w.push_back(4 * kPi * r * r * r * dt * (i == 0 || i == n - 1 ? 0.5 : 1.0));
  }
  return g;
}

// Spherical density of the stored atomic orbitals: sum over orbital columns
// j of occ_j R_j(r)^2, R_j the radial part of column j (the angular factors
// of the functions average to 1 over the sphere).
std::vector<double> atom_density(const shell_set_rec* S, const RadialGrid& g) {
  const int nf = S->nf;
  std::vector<int> shell_of(static_cast<std::size_t>(nf));
  for (int s = 0; s < S->ns; ++s)
    for (int f = S->shell_first[s]; f < S->shell_first[s + 1]; ++f)
      shell_of[static_cast<std::size_t>(f)] = s;
  std::vector<std::vector<double>> phi(static_cast<std::size_t>(S->lmax + 1));
  std::vector<double*> phi_ptr;
  for (int l = 0; l <= S->lmax; ++l) {
    phi[static_cast<std::size_t>(l)].resize(static_cast<std::size_t>(std::max(S->l_count[l], 1)));
    phi_ptr.push_back(phi[static_cast<std::size_t>(l)].data());
  }
  std::vector<double> rho(g.r.size(), 0.0);
  for (std::size_t i = 0; i < g.r.size(); ++i) {
    scf_atom_radial_values(phi_ptr.data(), S, g.r[i]);
    double sum = 0.0;
    for (int j = 0; j < nf; ++j) {
      const double occ = S->work_v2[j];
      if (occ == 0.0) continue;
      double R = 0.0;
      for (int f = 0; f < nf; ++f) {
        const double c = S->work[static_cast<std::size_t>(j) * nf + f];
        if (c == 0.0) continue;
        const int s = shell_of[static_cast<std::size_t>(f)];
        const int l = S->shell_l[s];
        R += c * phi[static_cast<std::size_t>(l)][static_cast<std::size_t>(s - S->l_first[l])];
      }
      sum += occ * R * R;
    }
    rho[i] = sum;
  }
  return rho;
}

// Solves the atom from the current table row of z; returns its density.
int g_diagonalize = 0;

bool solve_atom(int z, const std::vector<Library>& libraries, const functional_rec& functional,
                const RadialGrid& g, std::vector<double>* rho, std::string* source) {
  std::vector<int> active(1060), core(1060), occupation(1060);
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105);
  atom_config_rec a{};
  a.lmax_valence = 9;
  int lmax_occ = 0;
  bool level = false;
  for (int l = 0; l < 10; ++l) {
    a.active[l] = active[static_cast<std::size_t>(10 * z + l)];
    a.core[l] = core[static_cast<std::size_t>(10 * z + l)];
    a.occupation[l] = occupation[static_cast<std::size_t>(10 * z + l)];
    if (a.occupation[l] > 0) lmax_occ = l;
    if (!level && a.active[l] == a.core[l]) {
      a.lmax_valence = l - 1;
      level = true;
    }
  }
  a.diagonalize = g_diagonalize;
  shell_set_rec* S = atom_shells(z, lmax_occ, libraries, source);
  if (!S) return false;
  // The library's shells must hold the electrons of every l.
  for (int l = 0; l <= lmax_occ; ++l)
    if (l > S->lmax || 2 * (2 * l + 1) * S->l_count[l] < a.occupation[l]) {
      mem(S, 0, -1);
      return false;
    }
  functional_rec f = functional;
  scf_atom_solve(S, nullptr, nullptr, &a, nullptr, z, 137.035999173, 0.0, &f, 0, 0);
  *rho = atom_density(S, g);
  mem(S, 0, -1);
  return true;
}

// -------------------------------------------------------------- the fit

struct Target {
  const RadialGrid* g;
  std::vector<double> t; // rho minus the last electron's Gaussian
  double self = 0.0;      // error norm of t alone
  bool lsq = false;
  double power = 0.0; // squared-density error weighted by r^power
  bool field = false;  // squared potential error instead
  std::vector<double> u; // potential of t minus (Z - 1)/r (field error)
  int z = 0;
};

// Potential of a unit-charge Gaussian minus 1/r: -erfc(sqrt(e) r)/r.
double gauss_u(double e, double r) { return -std::erfc(std::sqrt(e) * r) / r; }

double gauss(double e, double r) { return std::pow(e / kPi, 1.5) * std::exp(-e * r * r); }

// Potential of a spherical density on the grid (ascending radii).
std::vector<double> potential(const RadialGrid& g, const std::vector<double>& rho) {
  const std::size_t n = g.r.size();
  std::vector<double> inner(n), outer(n), v(n);
  double q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    q += g.w[i] * rho[i];
    inner[i] = q;
  }
  double s = 0.0;
  for (std::size_t i = n; i-- > 0;) {
    outer[i] = s;
    s += g.w[i] * rho[i] / g.r[i];
  }
  for (std::size_t i = 0; i < n; ++i) v[i] = inner[i] / g.r[i] + outer[i];
  return v;
}

Target make_target(int z, double a, const RadialGrid& g, const std::vector<double>& rho, bool lsq,
                   bool scaled, double power, bool field) {
  Target T;
  T.field = field;
  T.g = &g;
  T.lsq = lsq;
  T.power = power;
  T.z = z;
  T.t.resize(rho.size());
  for (std::size_t i = 0; i < rho.size(); ++i)
    T.t[i] = scaled ? rho[i] * (z - 1) / z : rho[i] - gauss(a, g.r[i]);
  if (T.field) {
    const auto v = potential(g, T.t);
    T.u.resize(rho.size());
    for (std::size_t i = 0; i < rho.size(); ++i) {
      T.u[i] = v[i] - (z - 1) / g.r[i];
      T.self += g.w[i] * T.u[i] * T.u[i];
    }
  } else if (lsq) {
    for (std::size_t i = 0; i < rho.size(); ++i)
      T.self += g.w[i] * std::pow(g.r[i], T.power) * T.t[i] * T.t[i];
  } else {
    const auto v = potential(g, T.t);
    for (std::size_t i = 0; i < rho.size(); ++i) T.self += g.w[i] * T.t[i] * v[i];
  }
  return T;
}

// Error metric of two unit-charge Gaussians: their Coulomb interaction, or
// the integral of their product times r^power.
double pair_metric(const Target& T, double a, double b) {
  if (T.field) {
    double s = 0.0;
    for (std::size_t k = 0; k < T.g->r.size(); ++k)
      s += T.g->w[k] * gauss_u(a, T.g->r[k]) * gauss_u(b, T.g->r[k]);
    return s;
  }
  if (!T.lsq) return 2.0 / std::sqrt(kPi) * std::sqrt(a * b / (a + b));
  // (ab)^(3/2)/pi^3 * 4 pi * int r^(2 + power) exp(-(a + b) r^2) dr
  const double p = a + b, n = 2.0 + T.power;
  return std::pow(a * b, 1.5) / (kPi * kPi * kPi) * 4 * kPi * 0.5 * std::tgamma((n + 1) / 2) *
         std::pow(p, -(n + 1) / 2);
}

// For exponents e (m of them): the charges summing to Z - 1 that minimise
// the error, and the error itself.
double best_charges(const Target& T, const double* e, int m, double* q) {
  double J[kMaxM + 1][kMaxM + 2] = {};
  double B[kMaxM] = {};
  const RadialGrid& g = *T.g;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) J[i][j] = pair_metric(T, e[i], e[j]);
    double b = 0.0;
    const double se = std::sqrt(e[i]);
    for (std::size_t k = 0; k < g.r.size(); ++k) {
      const double r = g.r[k];
      if (T.field) {
        b += g.w[k] * T.u[k] * gauss_u(e[i], r);
        continue;
      }
      const double f = T.lsq ? gauss(e[i], r) * std::pow(r, T.power) : std::erf(se * r) / r;
      b += g.w[k] * T.t[k] * f;
    }
    B[i] = b;
  }
  // [J 1; 1^T 0] [q; lambda] = [B; Z - 1], Gaussian elimination with
  // partial pivoting on the (m + 1) x (m + 2) augmented matrix.
  const int n = m + 1;
  for (int i = 0; i < m; ++i) {
    J[i][m] = 1.0;
    J[i][m + 1] = B[i];
    J[m][i] = 1.0;
  }
  J[m][m] = 0.0;
  J[m][m + 1] = T.z - 1;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(J[r][c]) > std::fabs(J[p][c])) p = r;
    if (J[p][c] == 0.0) return 1e300;
    std::swap(J[p], J[c]);
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = J[r][c] / J[c][c];
      for (int k = c; k <= n; ++k) J[r][k] -= f * J[c][k];
    }
  }
  for (int i = 0; i < m; ++i) q[i] = J[i][n] / J[i][i];
  // Error: self - 2 q.B + q J q, J rebuilt.
  double err = T.self;
  for (int i = 0; i < m; ++i) {
    err -= 2 * q[i] * B[i];
    for (int j = 0; j < m; ++j)
      err += q[i] * q[j] * pair_metric(T, e[i], e[j]);
  }
  return err;
}

// Error as a function of the log exponents; negative charges are penalised
// (a model density must not be negative anywhere in its Gaussians).
double objective(const Target& T, const std::vector<double>& x, double* q) {
  const int m = static_cast<int>(x.size());
  double e[kMaxM] = {};
  for (int i = 0; i < m; ++i) e[i] = std::exp(x[static_cast<std::size_t>(i)]);
  double err = best_charges(T, e, m, q);
  for (int i = 0; i < m; ++i)
    if (q[i] < 0) err += 1e3 * q[i] * q[i];
  return err;
}

std::vector<double> nelder_mead(const std::function<double(const std::vector<double>&)>& f,
                                std::vector<double> x0, double step, int iterations) {
  const std::size_t n = x0.size();
  std::vector<std::vector<double>> p(n + 1, x0);
  std::vector<double> y(n + 1);
  for (std::size_t i = 0; i < n; ++i) p[i + 1][i] += step;
  for (std::size_t i = 0; i <= n; ++i) y[i] = f(p[i]);
  for (int it = 0; it < iterations; ++it) {
    std::vector<std::size_t> idx(n + 1);
    for (std::size_t i = 0; i <= n; ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return y[a] < y[b]; });
    const std::size_t best = idx[0], worst = idx[n], second = idx[n - 1];
    if (std::fabs(y[worst] - y[best]) <= 1e-15 * (std::fabs(y[best]) + 1e-30)) break;
    std::vector<double> c(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) // centroid of all but the worst
      for (std::size_t k = 0; k < n; ++k) c[k] += p[idx[i]][k] / static_cast<double>(n);
    auto along = [&](double t) {
      std::vector<double> v(n);
      for (std::size_t k = 0; k < n; ++k) v[k] = c[k] + t * (p[worst][k] - c[k]);
      return v;
    };
    const auto xr = along(-1.0);
    const double yr = f(xr);
    if (yr < y[best]) {
      const auto xe = along(-2.0);
      const double ye = f(xe);
      if (ye < yr) {
        p[worst] = xe;
        y[worst] = ye;
      } else {
        p[worst] = xr;
        y[worst] = yr;
      }
    } else if (yr < y[second]) {
      p[worst] = xr;
      y[worst] = yr;
    } else {
      const auto xc = along(yr < y[worst] ? -0.5 : 0.5);
      const double yc = f(xc);
      if (yc < std::min(yr, y[worst])) {
        p[worst] = xc;
        y[worst] = yc;
      } else {
        for (std::size_t i = 1; i <= n; ++i) {
          for (std::size_t k = 0; k < n; ++k)
            p[idx[i]][k] = p[best][k] + 0.5 * (p[idx[i]][k] - p[best][k]);
          y[idx[i]] = f(p[idx[i]]);
        }
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i <= n; ++i)
    if (y[i] < y[best]) best = i;
  return p[best];
}

// Fits M_Z Gaussians from the start row; returns the error.
double fit_row(const Target& T, const Row& start, Row* out) {
  const int m = start.m;
  std::vector<double> x(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = std::log(start.e[static_cast<std::size_t>(i)]);
  double q[kMaxM];
  auto f = [&](const std::vector<double>& v) { return objective(T, v, q); };
  double best = f(x);
  for (int restart = 0; restart < 8; ++restart) {
    x = nelder_mead(f, x, restart % 2 == 0 ? 0.3 : 0.05, 3000);
    const double y = f(x);
    if (y > best * (1 - 1e-12) && restart > 3) {
      best = std::min(best, y);
      break;
    }
    best = std::min(best, y);
  }
  objective(T, x, q);
  // Innermost (largest exponent) first.
  std::vector<int> order(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) order[static_cast<std::size_t>(i)] = i;
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return x[static_cast<std::size_t>(a)] > x[static_cast<std::size_t>(b)]; });
  out->m = m;
  for (int i = 0; i < m; ++i) {
    const int k = order[static_cast<std::size_t>(i)];
    out->e[static_cast<std::size_t>(i)] = std::exp(x[static_cast<std::size_t>(k)]);
    out->q[static_cast<std::size_t>(i)] = q[k];
  }
  return best;
}

// A start row for element z from the row of z - 1: charges scaled to Z - 1,
// exponents scaled by (z / (z - 1))^2, a diffuse Gaussian added when z
// needs one more.
Row derived_row(int z, const Row& previous) {
  Row r = previous;
  const double scale = std::pow(static_cast<double>(z) / (z - 1), 2);
  for (int i = 0; i < r.m; ++i) r.e[static_cast<std::size_t>(i)] *= scale;
  const int m = model_count(z);
  while (r.m < m) {
    r.e[static_cast<std::size_t>(r.m)] = r.m > 0 ? 0.3 * r.e[static_cast<std::size_t>(r.m - 1)] : 2.0;
    r.q[static_cast<std::size_t>(r.m)] = 1.0;
    ++r.m;
  }
  double sum = 0.0;
  for (int i = 0; i < r.m; ++i) sum += r.q[static_cast<std::size_t>(i)];
  for (int i = 0; i < r.m; ++i) r.q[static_cast<std::size_t>(i)] *= (z - 1) / sum;
  return r;
}

// Fitted and published rows of the elements with a published row.
struct Calibration {
  int z;
  Row fitted, given;
};

// The fitted row of z calibrated by the published rows of the same size
// (see the file comment); unchanged when no published row has that size.
Row calibrated_row(int z, const Row& fitted, const std::vector<Calibration>& points) {
  const Calibration* below = nullptr;
  const Calibration* above = nullptr;
  for (const Calibration& c : points) {
    if (c.fitted.m != fitted.m) continue;
    if (c.z <= z && (!below || c.z > below->z)) below = &c;
    if (c.z >= z && (!above || c.z < above->z)) above = &c;
  }
  if (!below) below = above;
  if (!above) above = below;
  if (!below) return fitted;
  const double t = above->z == below->z ? 0.0
                                        : static_cast<double>(z - below->z) / (above->z - below->z);
  auto log_ratio = [t](double g0, double f0, double g1, double f1) {
    return (1 - t) * std::log(g0 / f0) + t * std::log(g1 / f1);
  };
  Row r = fitted;
  double sum = 0.0;
  for (int i = 0; i < r.m; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    r.e[k] *= std::exp(log_ratio(below->given.e[k], below->fitted.e[k], above->given.e[k],
                                 above->fitted.e[k]));
    r.q[k] *= std::exp(log_ratio(below->given.q[k], below->fitted.q[k], above->given.q[k],
                                 above->fitted.q[k]));
    sum += r.q[k];
  }
  for (int i = 0; i < r.m; ++i) r.q[static_cast<std::size_t>(i)] *= (z - 1) / sum;
  return r;
}

void set_row(int z, const Row& r) {
  scf_atom_density_set_row(z, r.m, r.e.data(), r.q.data());
}

double fit_error_electrons(const Target& T, const Row& r) {
  // Electrons misplaced: integral of |rho - model| (rho = t + last Gaussian).
  double s = 0.0;
  const RadialGrid& g = *T.g;
  for (std::size_t k = 0; k < g.r.size(); ++k) {
    double model = 0.0;
    for (int i = 0; i < r.m; ++i)
      model += r.q[static_cast<std::size_t>(i)] * gauss(r.e[static_cast<std::size_t>(i)], g.r[k]);
    s += g.w[k] * std::fabs(T.t[k] - model);
  }
  return s;
}

std::string row_text(int z, const Row& r) {
  std::string s = "{" + std::to_string(z) + ", {";
  char buf[96];
  for (int i = 0; i < r.m; ++i) {
    std::snprintf(buf, sizeof buf, "%s{%.17g, %.17g}", i ? (i % 2 == 0 ? ",\n      " : ", ") : "",
                  r.e[static_cast<std::size_t>(i)], r.q[static_cast<std::size_t>(i)]);
    s += buf;
  }
  return s + "}},\n";
}

} // namespace

int main(int argc, char** argv) {
  std::string out_path, functional_name = "PBE";
  std::vector<Library> libraries;
  bool lsq = false, scaled = false, verbose = false;
  double power = 0.0;
  bool field = false;
  int zmax = SCF_GUESS_ELEMENTS;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (arg == "--functional" && i + 1 < argc) {
      functional_name = argv[++i];
    } else if (arg == "--lsq") {
      lsq = true;
    } else if (arg == "--power" && i + 1 < argc) {
      lsq = true;
      power = std::atof(argv[++i]);
    } else if (arg == "--model") {
      g_diagonalize = 1;
    } else if (arg == "--field") {
      field = true;
    } else if (arg == "--scaled") {
      scaled = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--zmax" && i + 1 < argc) {
      zmax = std::clamp(std::atoi(argv[++i]), 2, SCF_GUESS_ELEMENTS);
    } else if (arg == "--basis" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto colon = spec.find_last_of(':');
      libraries.push_back({spec.substr(0, colon), colon == std::string::npos
                                                      ? SCF_GUESS_ELEMENTS
                                                      : std::atoi(spec.c_str() + colon + 1)});
    } else {
      std::fprintf(stderr,
                   "usage: %s [--out FILE] [--functional NAME] [--zmax Z] [--verbose] "
                   "[--basis LIBRARY_FILE[:ZMAX]]... [--lsq] [--power P] [--field] [--scaled] "
                   "[--model]\n",
                   argv[0]);
      return 2;
    }
  }

  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  rec_open("", -64);

  functional_rec functional;
  xc_functional_record_init(&functional);
  if (xc_functional_parse(&functional, functional_name.c_str()) != 0) {
    std::fprintf(stderr, "unknown functional '%s'\n", functional_name.c_str());
    return 2;
  }
  xc_functional_resolve_cutoffs(&functional, 1);
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  const RadialGrid grid = log_grid();

  std::printf("Model densities from spherical-atom calculations (%s, %s error)\n",
              functional_name.c_str(), lsq ? "squared-density" : "Coulomb");
  std::printf("  Z  basis            electrons  error       |drho|   published row: max rel. "
              "difference of exponents, charges\n");

  std::vector<std::string> text(static_cast<std::size_t>(SCF_GUESS_ELEMENTS + 1));
  std::vector<Row> fitted_rows(static_cast<std::size_t>(SCF_GUESS_ELEMENTS + 1));
  std::vector<Calibration> points;
  Row previous;
  previous.m = 0;
  int worst_z = 0;
  double worst_exp = 0.0, worst_q = 0.0;
  for (int z = 2; z <= zmax; ++z) {
    const Row* given = published(z);
    const Row start = given ? *given : derived_row(z, previous);
    set_row(z, start);
    std::vector<double> rho;
    std::string source;
    if (!solve_atom(z, libraries, functional, grid, &rho, &source)) {
      std::printf("%3d  no basis for this element\n", z);
      previous = start;
      continue;
    }
    Row fitted;
    Target T = make_target(z, a[static_cast<std::size_t>(z - 1)], grid, rho, lsq, scaled, power, field);
    fit_row(T, start, &fitted);
    // Solve again from the fitted row and refit (until the row stops
    // changing when the atoms keep their model-Hamiltonian orbitals).
    double err = 0.0;
    for (int pass = 0; pass < (g_diagonalize ? 60 : 1); ++pass) {
      set_row(z, fitted);
      solve_atom(z, libraries, functional, grid, &rho, &source);
      T = make_target(z, a[static_cast<std::size_t>(z - 1)], grid, rho, lsq, scaled, power, field);
      err = fit_row(T, fitted, &fitted);
    }
    double electrons = 0.0;
    for (std::size_t k = 0; k < rho.size(); ++k) electrons += grid.w[k] * rho[k];
    std::printf("%3d  %-15s %10.6f  %10.3e  %8.5f", z, source.c_str(), electrons, err,
                fit_error_electrons(T, fitted));
    if (given) {
      double de = 0.0, dq = 0.0;
      for (int i = 0; i < fitted.m; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        de = std::max(de, std::fabs(fitted.e[k] / given->e[k] - 1));
        dq = std::max(dq, std::fabs(fitted.q[k] - given->q[k]) / given->q[k]);
      }
      std::printf("   %8.4f %8.4f", de, dq);
      if (de + dq > worst_exp + worst_q) {
        worst_exp = de;
        worst_q = dq;
        worst_z = z;
      }
      text[static_cast<std::size_t>(z)] = row_text(z, *given);
      set_row(z, *given);
      previous = *given;
      points.push_back({z, fitted, *given});
    } else {
      fitted_rows[static_cast<std::size_t>(z)] = fitted;
      previous = fitted;
    }
    std::printf("\n");
    if (verbose) std::printf("     fitted %s", row_text(z, fitted).c_str());
    std::fflush(stdout);
  }
  for (int z = 2; z <= zmax; ++z) {
    const Row& fitted = fitted_rows[static_cast<std::size_t>(z)];
    if (fitted.m == 0) continue;
    const Row r = calibrated_row(z, fitted, points);
    text[static_cast<std::size_t>(z)] = row_text(z, r);
    if (verbose) std::printf("%3d calibrated %s", z, row_text(z, r).c_str());
  }
  if (worst_z)
    std::printf("largest difference from a published row: Z = %d (exponents %.4f, charges %.4f)\n",
                worst_z, worst_exp, worst_q);

  if (!out_path.empty()) {
    std::FILE* f = std::fopen(out_path.c_str(), "w");
    if (!f) {
      std::fprintf(stderr, "cannot write '%s'\n", out_path.c_str());
      return 1;
    }
    std::fprintf(f,
                 "// Model atomic densities, included by src/scf/atom/model_densities.cpp.\n"
                 "// One row per element: {Z, {{exponent, charge}, ...}}, exponents in bohr^-2\n"
                 "// decreasing (innermost first), charges summing to Z - 1. Hydrogen has no\n"
                 "// Gaussians. Elements without a row stop the run when their model density is\n"
                 "// asked for.\n"
                 "// Rows of Z = 2, 3, 6, 8, 10, 18, 26, 36, 54, 86 are the published ones; the\n"
                 "// others were fitted by tools/fit_model_densities (%s, %s error) to the\n"
                 "// program's spherical-atom densities, then calibrated to the published rows\n"
                 "// of the same size: the published rows are more diffuse than the density,\n"
                 "// which stands in for the exchange that the guess Hamiltonian lacks.\n",
                 functional_name.c_str(), lsq ? "squared-density" : "Coulomb");
    for (const std::string& s : text) std::fputs(s.c_str(), f);
    std::fclose(f);
  }
  return 0;
}
