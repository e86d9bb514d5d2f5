// Shared fixtures of the overlap-type integral tests: water in a shipped
// library basis, and reference integrals of the basis functions formed by
// Gauss-Hermite quadrature of explicitly evaluated functions.
#pragma once

#include "input/basis_input.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace talvero::test {

// Water, slightly bent out of any symmetry plane (bohr).
inline const double kWater[9] = {0.10, -0.05, -0.13, 0.00, 1.49, 1.03, 0.20, -1.48, 1.01};

// Stores "Molecule" (water) and reads `set` from the shipped library into
// "Basis". Returns false when the library file is absent.
inline bool store_water_basis(const char *set) {
  const std::string file = source_dir() + "/data/basis/" + set;
  if (!std::filesystem::exists(file))
    return false;
  init_runtime(64, 16);
  const int z[3] = {8, 1, 1};
  auto *r = static_cast<atom_input_rec *>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void *>(r), 0, 3 * sizeof(atom_input_rec));
  for (int i = 0; i < 3; ++i) {
    r[i].z = z[i];
    for (int k = 0; k < 3; ++k)
      r[i].coords[k] = kWater[3 * i + k];
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k)
      r[i].bond_list[k] = -1;
  }
  molecule_rec *mol = mol_build_from_atoms(r, 3, 3);
  mol_store(rec::Molecule, mol);
  mem(r, 0, -1);
  capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
  });
  return true;
}

// Real solid harmonics of degree L <= 2 in the system order (m = 0, +1, -1,
// +2, -2), each with mean square 1 over the unit sphere.
inline double solid_harmonic(int L, int m, double x, double y, double z) {
  if (L == 0)
    return 1.0;
  if (L == 1) {
    const double s3 = std::sqrt(3.0);
    return s3 * (m == 0 ? z : m == 1 ? x : y);
  }
  const double s5 = std::sqrt(5.0), s15 = std::sqrt(15.0);
  switch (m) {
  case 0:
    return s5 * 0.5 * (2 * z * z - x * x - y * y);
  case 1:
    return s15 * x * z;
  case 2:
    return s15 * y * z;
  case 3:
    return s15 * 0.5 * (x * x - y * y);
  default:
    return s15 * x * y;
  }
}

// Gauss-Hermite rule (weight exp(-x^2)) of n points by Newton iteration.
inline void gauss_hermite(int n, std::vector<double> &x, std::vector<double> &w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  const double pim4 = std::pow(M_PI, -0.25);
  double z = 0.0;
  for (int i = 0; i < (n + 1) / 2; ++i) {
    if (i == 0)
      z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -0.16667);
    else if (i == 1)
      z -= 1.14 * std::pow(double(n), 0.426) / z;
    else if (i == 2)
      z = 1.86 * z - 0.86 * x[0];
    else if (i == 3)
      z = 1.91 * z - 0.91 * x[1];
    else
      z = 2.0 * z - x[i - 2];
    double pp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p1 = pim4, p2 = 0.0;
      for (int j = 0; j < n; ++j) {
        const double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / (j + 1)) * p2 - std::sqrt(double(j) / (j + 1)) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      const double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) < 1e-15)
        break;
    }
    x[i] = z;
    x[n - 1 - i] = -z;
    w[i] = w[n - 1 - i] = 2.0 / (pp * pp);
  }
}

// One basis function: centre, L, m and its primitives (exponent, coefficient).
struct BasisFunction {
  std::array<double, 3> centre;
  int L, m;
  std::vector<std::pair<double, double>> prims;
};

inline std::vector<BasisFunction> basis_functions(const basis_rec *basis, const double *coords) {
  std::vector<BasisFunction> f(basis->nf);
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec *s = basis->sets[i];
    for (int sh = 0; sh < s->ns; ++sh) {
      const int L = s->shell_l[sh];
      for (int m = 0; m <= 2 * L; ++m) {
        BasisFunction &b = f[basis->atom_first[i] + s->shell_first[sh] + m];
        b.centre = {coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]};
        b.L = L;
        b.m = m;
        for (int e = 0; e < s->ne; ++e)
          if (s->c1[e * s->ns + sh] != 0.0)
            b.prims.push_back({s->exponent[e], s->c1[e * s->ns + sh]});
      }
    }
  }
  return f;
}

// <f | r^k | g> for the ten monomials 1, x, y, z, xx, yy, zz, xy, xz, yz
// about the origin, by 8-point Gauss-Hermite quadrature over every primitive
// pair (the integrands are polynomials of low degree times one Gaussian).
inline std::array<double, 10> quad_moments(const BasisFunction &f, const BasisFunction &g) {
  static std::vector<double> x, w;
  if (x.empty())
    gauss_hermite(8, x, w);
  const int n = static_cast<int>(x.size());
  std::array<double, 10> sum{};
  const auto &A = f.centre;
  const auto &B = g.centre;
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k)
    R2 += (A[k] - B[k]) * (A[k] - B[k]);
  for (auto [a, ca] : f.prims)
    for (auto [b, cb] : g.prims) {
      const double p = a + b, sp = 1.0 / std::sqrt(p);
      const double K = ca * cb * std::exp(-a * b / p * R2) * sp * sp * sp;
      double P[3];
      for (int k = 0; k < 3; ++k)
        P[k] = (a * A[k] + b * B[k]) / p;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int l = 0; l < n; ++l) {
            const double r[3] = {P[0] + x[i] * sp, P[1] + x[j] * sp, P[2] + x[l] * sp};
            const double v = K * w[i] * w[j] * w[l] *
                             solid_harmonic(f.L, f.m, r[0] - A[0], r[1] - A[1], r[2] - A[2]) *
                             solid_harmonic(g.L, g.m, r[0] - B[0], r[1] - B[1], r[2] - B[2]);
            const double m[10] = {1.0,         r[0],        r[1],        r[2],        r[0] * r[0],
                                  r[1] * r[1], r[2] * r[2], r[0] * r[1], r[0] * r[2], r[1] * r[2]};
            for (int k = 0; k < 10; ++k)
              sum[k] += v * m[k];
          }
    }
  return sum;
}

inline double packed(const double *P, int i, int j) {
  const int I = i > j ? i : j, J = i > j ? j : i;
  return P[static_cast<long>(I) * (I + 1) / 2 + J];
}

} // namespace talvero::test
