// Shell-quartet two-particle density kernels; loops d, c, b outside and a
// inside, so that the output is written in storage order and the factors
// that do not depend on a are loaded once per (b, c, d).
#include "integrals/eri/tpdm_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
} // namespace

void irec_tpdm_rhf(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double dcd = 16.0 * cd[k + static_cast<i64>(nc) * l];
      for (int j = 0; j < nb; ++j) {
        const double dbd = 4.0 * bd[j + static_cast<i64>(nb) * l];
        const double dbc = 4.0 * bc[j + static_cast<i64>(nb) * k];
        const double* pab = ab + static_cast<i64>(na) * j;
        const double* pac = ac + static_cast<i64>(na) * k;
        const double* pad = ad + static_cast<i64>(na) * l;
        double* o = out + static_cast<i64>(na) * (j + static_cast<i64>(nb) * (k + static_cast<i64>(nc) * l));
        for (int i = 0; i < na; ++i) o[i] += dcd * pab[i] - (dbd * pac[i] + dbc * pad[i]);
      }
    }
}

void irec_tpdm_uhf(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = cd + 2 * (k + static_cast<i64>(nc) * l);
      const double scd = 4.0 * (e_cd[0] + e_cd[1]);
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = bd + 2 * (j + static_cast<i64>(nb) * l);
        const double* e_bc = bc + 2 * (j + static_cast<i64>(nb) * k);
        const double bda = 2.0 * e_bd[0], bdb = 2.0 * e_bd[1];
        const double bca = 2.0 * e_bc[0], bcb = 2.0 * e_bc[1];
        const double* pab = ab + 2 * static_cast<i64>(na) * j;
        const double* pac = ac + 2 * static_cast<i64>(na) * k;
        const double* pad = ad + 2 * static_cast<i64>(na) * l;
        double* o = out + static_cast<i64>(na) * (j + static_cast<i64>(nb) * (k + static_cast<i64>(nc) * l));
        for (int i = 0; i < na; ++i)
          o[i] += scd * (pab[2 * i] + pab[2 * i + 1]) -
                  (bda * pac[2 * i] + bdb * pac[2 * i + 1] + bca * pad[2 * i] +
                   bcb * pad[2 * i + 1]);
      }
    }
}

void irec_tpdm_k_rhf(double* out, const double* ac, const double* bc, const double* ad,
                     const double* bd, int na, int nb, int nc, int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j) {
        const double dbd = 4.0 * bd[j + static_cast<i64>(nb) * l];
        const double dbc = 4.0 * bc[j + static_cast<i64>(nb) * k];
        const double* pac = ac + static_cast<i64>(na) * k;
        const double* pad = ad + static_cast<i64>(na) * l;
        double* o = out + static_cast<i64>(na) * (j + static_cast<i64>(nb) * (k + static_cast<i64>(nc) * l));
        for (int i = 0; i < na; ++i) o[i] -= dbd * pac[i] + dbc * pad[i];
      }
}

void irec_tpdm_k_uhf(double* out, const double* ac, const double* bc, const double* ad,
                     const double* bd, int na, int nb, int nc, int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = bd + 2 * (j + static_cast<i64>(nb) * l);
        const double* e_bc = bc + 2 * (j + static_cast<i64>(nb) * k);
        const double bda = 2.0 * e_bd[0], bdb = 2.0 * e_bd[1];
        const double bca = 2.0 * e_bc[0], bcb = 2.0 * e_bc[1];
        const double* pac = ac + 2 * static_cast<i64>(na) * k;
        const double* pad = ad + 2 * static_cast<i64>(na) * l;
        double* o = out + static_cast<i64>(na) * (j + static_cast<i64>(nb) * (k + static_cast<i64>(nc) * l));
        for (int i = 0; i < na; ++i)
          o[i] -= bda * pac[2 * i] + bdb * pac[2 * i + 1] + bca * pad[2 * i] + bcb * pad[2 * i + 1];
      }
}

} // namespace talvero
