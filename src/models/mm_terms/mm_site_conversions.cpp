// Site-moment conversions, far-field forces and dipole helpers.
#include "models/mm_terms/mm_site_conversions.hpp"

#include "integrals/shells/spherical_transform.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

// Converts site moments between Cartesian and spherical form, turns fields into forces and sums
// dipoles, walking per-atom blocks with running offsets that grow by each atom's own degree or
// rank. The force routines pair a moment component with the field component one degree higher,
// found in a table built on first use. Most results are added to the caller's arrays; the site
// force, the moment matrix and the transpose overwrite theirs.
constexpr double kSqrt3 = 1.7320508075688772;

inline int cart_size(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }
inline int cart_start(int g) { return g * (g + 1) * (g + 2) / 6; }
// Rank 0 is not stored, hence the minus one: L = 1, 2, 3 give 3, 8, 15, and an atom of rank 0
// takes no room.
inline int sph_size(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

// The raise table of degrees 0..3, built once from the Cartesian order.
struct raise_table {
  int at[20][3];
  raise_table() {
    int list[35 * 3];
    spf_cart_powers_list(list, 4);
    for (int c = 0; c < 20; ++c)
      for (int k = 0; k < 3; ++k) {
        int e[3] = {list[3 * c], list[3 * c + 1], list[3 * c + 2]};
        // Raising adds one to a single exponent: x at position 1 raised by y gives (1,1,0), which
        // is xy at position 7.
        ++e[k];
        at[c][k] = -1;
        for (int t = 0; t < 35; ++t)
          if (list[3 * t] == e[0] && list[3 * t + 1] == e[1] && list[3 * t + 2] == e[2])
            at[c][k] = t;
      }
  }
};

const raise_table& raise() {
  static const raise_table table;
  return table;
}

} // namespace

int mm_cart_raise(int c, int k) { return raise().at[c][k]; }

void mm_sph_cart_convert(double* X, double* S, const int* Lc, const int* Ls, int n, int dir,
                         double scale) {
  double buf[36];
  int e = 0, d = 0;
  for (int i = 0; i < n; ++i) {
    if (!Ls) {
      if (dir >= 0)
        X[e] += scale * S[i];
      else
        S[i] += scale * X[e];
    } else {
      // A rank above the degree would run into the next atom's Cartesian block.
      if (Ls[i] > Lc[i]) {
        std::printf(" mm: atom %d: site rank %d above its Cartesian degree %d\n", i + 1, Ls[i],
                    Lc[i]);
        run_abort();
      }
      // Starts at 1, so the degree-0 component of X is left alone. For g = 2 the spherical block
      // begins at d + 3 and the Cartesian one at e + 4.
      for (int g = 1; g <= Ls[i]; ++g) {
        double* sph = S + d + g * g - 1;
        double* cart = X + e + cart_start(g);
        const int nc = (g + 1) * (g + 2) / 2, ns = 2 * g + 1;
        if (dir >= 0) {
          gint_cart_to_sph(buf, sph, g, 1);
          for (int c = 0; c < nc; ++c) cart[c] += scale * buf[c];
        } else {
          gint_cart_to_sph(cart, buf, g, 0);
          for (int m = 0; m < ns; ++m) sph[m] += scale * buf[m];
        }
      }
      d += sph_size(Ls[i]);
    }
    e += cart_size(Lc[i]);
  }
}

void mm_site_force(double* out, const double* V, const double* X, int L) {
  if (L > 3) {
    std::printf(" mm: site force of moment degree %d (at most 3)\n", L);
    run_abort();
  }
  const raise_table& t = raise();
  out[0] = out[1] = out[2] = 0.0;
  // For a bare charge, L = 0, this reduces to out = X[0] * (V[1], V[2], V[3]).
  for (int c = 0; c < cart_size(L); ++c)
    for (int k = 0; k < 3; ++k) out[k] += V[t.at[c][k]] * X[c];
}

void mm_far_field_forces(double* gradient, const double* V, const double* X, const int* Lv,
                         const int* Lx, int n, double scale) {
  int ev = 0, ex = 0;
  for (int i = 0; i < n; ++i) {
    if (Lx[i] > 3 || Lv[i] < Lx[i] + 1) {
      std::printf(" mm: atom %d: field degree %d does not cover moment degree %d\n", i + 1,
                  Lv[i], Lx[i]);
      run_abort();
    }
    double f[3];
    mm_site_force(f, V + ev, X + ex, Lx[i]);
    for (int k = 0; k < 3; ++k) gradient[3 * i + k] += scale * f[k];
    // The two vectors have different strides: Lv = 2 with Lx = 1 advances V by 10 and X by 4.
    ev += cart_size(Lv[i]);
    ex += cart_size(Lx[i]);
  }
}

void mm_dipole_charges(double* dipole, const double* q, const double* coords, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) dipole[k] += q[i] * coords[3 * i + k];
}

void mm_dipole_moments(double* dipole, const double* S, const int* L, int n) {
  int d = 0;
  for (int i = 0; i < n; ++i) {
    if (L[i] > 0) {
      dipole[0] += kSqrt3 * S[d + 1];
      dipole[1] += kSqrt3 * S[d + 2];
      dipole[2] += kSqrt3 * S[d];
    }
    d += sph_size(L[i]);
  }
}

void mm_dipole_moment_matrix(double* D, const int* L, int len, int n) {
  for (long k = 0; k < 3L * len; ++k) D[k] = 0.0;
  int d = 0;
  for (int i = 0; i < n; ++i) {
    if (L[i] > 0) {
      // Same component order as in mm_dipole_moments, with len as the row stride, so D times S
      // gives that dipole.
      D[d + 1] = kSqrt3;
      D[len + d + 2] = kSqrt3;
      D[2L * len + d] = kSqrt3;
    }
    d += sph_size(L[i]);
  }
}

void mm_transpose_n3(double* out, const double* in, int len) {
  for (int i = 0; i < len; ++i)
    for (int k = 0; k < 3; ++k) out[static_cast<long>(k) * len + i] = in[3L * i + k];
}

void mm_add_scaled_vec3(double* v, const double* s, const double* w, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) v[3 * i + k] += s[i] * w[k];
}

void mm_add_block_diagonal(double* B, const double* s, int n) {
  // Steps of 4 reach entries 0, 4 and 8 of the 3 x 3 block.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) B[9 * i + 4 * k] += s[i];
}

} // namespace talvero
