#include "integrals/shells/spherical_transform.hpp"

namespace talvero {

namespace {

using SphCase = void (*)(const double*, double*);

// sph_forward_L, sph_back_L, sph_inverse_L and their dispatch tables.
#include "integrals/shells/spherical_transform_cases.inc"

constexpr int kMaxLSphericalTransform = 9;
constexpr int kMaxCart = (kMaxLSphericalTransform + 1) * (kMaxLSphericalTransform + 2) / 2; // 55
constexpr int kMaxSph = 2 * kMaxLSphericalTransform + 1;                  // 19

inline int ncart_spherical_transform(int L) { return (L + 1) * (L + 2) / 2; }

// Work arrays of the block transform (one thread per process).
double row_buffer[kMaxCart];
double short_buffer[kMaxSph];
double intermediate[kMaxCart * kMaxSph];

} // namespace

double* gint_cart_to_sph(double* cart, double* sph, int L, int mode) {
  const unsigned l = static_cast<unsigned>(L);
  if (l > static_cast<unsigned>(kMaxLSphericalTransform)) return cart;
  switch (mode) {
  case 0: kSphForward[l](cart, sph); break;
  case 1: kSphBack[l](sph, cart); break;
  case -2: kSphInverse[l](cart, sph); break;
  default: break;
  }
  return cart;
}

void gint_cart_to_sph_block(double* A, double* B, int La, int Lb, int mode) {
  // The static work arrays hold exactly the L = 9 sizes.
  if (static_cast<unsigned>(La) > static_cast<unsigned>(kMaxLSphericalTransform) ||
      static_cast<unsigned>(Lb) > static_cast<unsigned>(kMaxLSphericalTransform))
    return;
  const int na = ncart_spherical_transform(La), nb = ncart_spherical_transform(Lb);
  const int sa = 2 * La + 1, sb = 2 * Lb + 1;
  if (mode == 0 || mode == -2) {
    // Second index first (always forward), then the first with the caller's mode.
    for (int i = 0; i < na; ++i) {
      for (int j = 0; j < nb; ++j) row_buffer[j] = A[i + j * na];
      kSphForward[Lb](row_buffer, short_buffer);
      for (int mb = 0; mb < sb; ++mb) intermediate[i + mb * na] = short_buffer[mb];
    }
    const SphCase first = mode == 0 ? kSphForward[La] : kSphInverse[La];
    for (int mb = 0; mb < sb; ++mb) first(intermediate + mb * na, B + mb * sa);
  } else if (mode == 1) {
    // First index first, then the second.
    for (int mb = 0; mb < sb; ++mb) kSphBack[La](B + mb * sa, intermediate + mb * na);
    for (int i = 0; i < na; ++i) {
      for (int mb = 0; mb < sb; ++mb) short_buffer[mb] = intermediate[i + mb * na];
      kSphBack[Lb](short_buffer, row_buffer);
      for (int j = 0; j < nb; ++j) A[i + j * na] = row_buffer[j];
    }
  }
}

} // namespace talvero
