// Shell-quartet two-particle density kernels; loops d, c, b outside and a
// inside, so that the output is written in storage order and the factors
// that do not depend on a are loaded once per (b, c, d).
#include "integrals/eri/tpdm_kernels.hpp"

#include <cstdint>

#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {

namespace {
using i64 = std::int64_t;
} // namespace

// Builds the closed-shell block as 16 D_ab D_cd - 4 (D_ac D_bd + D_ad D_bc) and adds it to out.
// Each input holds one double per element with its first-named index running fastest, so bd is
// read as (b, d) and cannot be passed as a (d, b) block. With single functions and every density
// equal to 1 the element gains 16 - 4 - 4 = 8.
void irec_tpdm_rhf(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double dcd = 16.0 * cd[k + static_cast<i64>(nc) * l];
      for (int j = 0; j < nb; ++j) {
        // The b-d factor goes with the a-c column and the b-c factor with the a-d column;
        // exchanging the two pointers would still run within bounds for equal shell sizes but give
        // wrong exchange terms.
        const double dbd = 4.0 * bd[j + static_cast<i64>(nb) * l];
        const double dbc = 4.0 * bc[j + static_cast<i64>(nb) * k];
        // Shell a is the fastest index of ab, ac and ad, so these three pointers are contiguous
        // columns and the inner loop walks them with stride 1.
        const double* pab = ab + static_cast<i64>(na) * j;
        const double* pac = ac + static_cast<i64>(na) * k;
        const double* pad = ad + static_cast<i64>(na) * l;
        // Start of the a column in out, which is ordered (a, b, c, d) with a fastest. For na = 3,
        // nb = 1, nc = 3, nd = 1 the element i = 2, j = 0, k = 1, l = 0 lies at 2 + 3 (0 + 1 (1 +
        // 0)) = 5. The casts keep the products in 64 bits.
        double* o = out + static_cast<i64>(na) * (j + static_cast<i64>(nb) * (k + static_cast<i64>(nc) * l));
        // The result accumulates, so the caller decides what out starts from. The inputs are read
        // again for later columns and must not overlap out.
        for (int i = 0; i < na; ++i) o[i] += dcd * pab[i] - (dbd * pac[i] + dbc * pad[i]);
      }
    }
}

// Spin-resolved form of irec_tpdm_rhf. Each density element is an interleaved (alpha, beta) pair,
// hence the factor 2 in every offset. Coulomb couples the spin sums, exchange only equal spins. If
// both spins equal the closed-shell block, the prefactors become 4 x 2 x 2 = 16 and 2 + 2 = 4, the
// same as in that kernel.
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
        // No alpha-beta product appears in the exchange part: component 0 of bd and bc meets only
        // component 0 of ac and ad, and component 1 only component 1.
        for (int i = 0; i < na; ++i)
          o[i] += scd * (pab[2 * i] + pab[2 * i + 1]) -
                  (bda * pac[2 * i] + bdb * pac[2 * i + 1] + bca * pad[2 * i] +
                   bcb * pad[2 * i + 1]);
      }
    }
}

// Exchange part of irec_tpdm_rhf alone, with the same prefactor and sign, so no ab or cd block is
// needed. With all densities 1 an element changes by -8, where the full kernel adds 16 - 8.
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

// Exchange part of irec_tpdm_uhf alone, over the same interleaved spin pairs. The sign sits in the
// subtraction from out, so the factors themselves stay positive.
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

// Adds a Coulomb and exchange block from elements of three components: D at 0, P at 1 and T at 2.
// D and P enter as D D + P D + D P, without the P P product. T enters on its own as T T and is not
// taken to be symmetric, which is why the transposed blocks ba, ca, da, cb, db and dc are read
// too, though only for their component 2.
void irec_tpdm_rhf_excited(double* out, const tpdm_excited_blocks& x, int na, int nb, int nc,
                           int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  // Steps between successive a in the transposed blocks, where a is the slow index: moving one a
  // in ba skips nb elements of three doubles.
  const i64 sb = 3 * i64{nb}, sc = 3 * i64{nc}, sd = 3 * i64{nd};
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = x.cd + 3 * (k + i64{nc} * l);
      // Coulomb sees T only through T_cd + T_dc, matched by T_ab + T_ba in the inner loop. For a
      // symmetric T of value t this gives 8 (2t)(2t) = 32 t^2.
      const double t_cd = 8.0 * (e_cd[2] + x.dc[3 * (l + i64{nd} * k) + 2]);
      // Multiplying D_ab by D + P and P_ab by D alone leaves out P P. With D = 2 and P = 1
      // everywhere the sum is 3 x 2 + 2 x 1 = 8, whereas (D + P)(D + P) would give 9.
      const double dp_cd = 16.0 * (e_cd[0] + e_cd[1]), d_cd = 16.0 * e_cd[0];
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = x.bd + 3 * (j + i64{nb} * l);
        const double* e_bc = x.bc + 3 * (j + i64{nb} * k);
        const double dp_bd = 4.0 * (e_bd[0] + e_bd[1]), d_bd = 4.0 * e_bd[0];
        const double dp_bc = 4.0 * (e_bc[0] + e_bc[1]), d_bc = 4.0 * e_bc[0];
        // Unlike Coulomb, exchange must not use symmetrized T: T_bd pairs with T_ac and T_db with
        // T_ca, each product keeping one orientation for both of its factors.
        const double t_bd = 4.0 * e_bd[2], t_db = 4.0 * x.db[3 * (l + i64{nd} * j) + 2];
        const double t_bc = 4.0 * e_bc[2], t_cb = 4.0 * x.cb[3 * (k + i64{nc} * j) + 2];
        const double* pab = x.ab + 3 * i64{na} * j;
        const double* pac = x.ac + 3 * i64{na} * k;
        const double* pad = x.ad + 3 * i64{na} * l;
        const double* pba = x.ba + 3 * i64{j};
        const double* pca = x.ca + 3 * i64{k};
        const double* pda = x.da + 3 * i64{l};
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        for (int i = 0; i < na; ++i) {
          const double* eab = pab + 3 * i;
          const double* eac = pac + 3 * i;
          const double* ead = pad + 3 * i;
          o[i] += dp_cd * eab[0] + d_cd * eab[1] - dp_bd * eac[0] - d_bd * eac[1] -
                  dp_bc * ead[0] - d_bc * ead[1] + t_cd * (eab[2] + pba[sb * i + 2]) -
                  (eac[2] * t_bd + pca[sc * i + 2] * t_db + ead[2] * t_bc +
                   pda[sd * i + 2] * t_cb);
        }
      }
    }
}

// Spin-resolved form of irec_tpdm_rhf_excited with six doubles per element, ordered D alpha, D
// beta, P alpha, P beta, T alpha, T beta. Coulomb uses spin sums and exchange runs over each spin
// separately. Equal spins give back the closed-shell prefactors: 4 x 4 = 16 for D, 2 x 4 = 8 for T
// and 2 + 2 = 4 for exchange.
void irec_tpdm_uhf_excited(double* out, const tpdm_excited_blocks& x, int na, int nb, int nc,
                           int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  const i64 sb = 6 * i64{nb}, sc = 6 * i64{nc}, sd = 6 * i64{nd};
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = x.cd + 6 * (k + i64{nc} * l);
      const double* e_dc = x.dc + 6 * (l + i64{nd} * k);
      const double sd_cd = 4.0 * (e_cd[0] + e_cd[1]);
      // Built on top of sd_cd so that it holds 4 (D + P) summed over spin; it multiplies D_ab
      // while sd_cd multiplies P_ab, which again omits P P.
      const double sdp_cd = sd_cd + 4.0 * (e_cd[2] + e_cd[3]);
      const double st_cd = 2.0 * (e_cd[4] + e_cd[5] + e_dc[4] + e_dc[5]);
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = x.bd + 6 * (j + i64{nb} * l);
        const double* e_bc = x.bc + 6 * (j + i64{nb} * k);
        const double* e_db = x.db + 6 * (l + i64{nd} * j);
        const double* e_cb = x.cb + 6 * (k + i64{nc} * j);
        // Per spin s: 2 (D + P)_bd, 2 D_bd, 2 T_bd, 2 T_db and the same for bc.
        double f_bd[2][4], f_bc[2][4];
        // Spin s selects offsets s, 2 + s and 4 + s inside an element. Forming the factors here
        // keeps them out of the loop over a.
        for (int s = 0; s < 2; ++s) {
          f_bd[s][0] = 2.0 * (e_bd[s] + e_bd[2 + s]);
          f_bd[s][1] = 2.0 * e_bd[s];
          f_bd[s][2] = 2.0 * e_bd[4 + s];
          f_bd[s][3] = 2.0 * e_db[4 + s];
          f_bc[s][0] = 2.0 * (e_bc[s] + e_bc[2 + s]);
          f_bc[s][1] = 2.0 * e_bc[s];
          f_bc[s][2] = 2.0 * e_bc[4 + s];
          f_bc[s][3] = 2.0 * e_cb[4 + s];
        }
        const double* pab = x.ab + 6 * i64{na} * j;
        const double* pac = x.ac + 6 * i64{na} * k;
        const double* pad = x.ad + 6 * i64{na} * l;
        const double* pba = x.ba + 6 * i64{j};
        const double* pca = x.ca + 6 * i64{k};
        const double* pda = x.da + 6 * i64{l};
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        for (int i = 0; i < na; ++i) {
          const double* eab = pab + 6 * i;
          const double* eac = pac + 6 * i;
          const double* ead = pad + 6 * i;
          const double* eba = pba + sb * i;
          const double* eca = pca + sc * i;
          const double* eda = pda + sd * i;
          double v = sdp_cd * (eab[0] + eab[1]) + sd_cd * (eab[2] + eab[3]) +
                     st_cd * (eab[4] + eab[5] + eba[4] + eba[5]);
          // The transposed T factors at index 3 go with the transposed elements: T_db with T_ca
          // and T_cb with T_da.
          for (int s = 0; s < 2; ++s)
            v -= f_bd[s][0] * eac[s] + f_bd[s][1] * eac[2 + s] + f_bc[s][0] * ead[s] +
                 f_bc[s][1] * ead[2 + s] + f_bd[s][2] * eac[4 + s] + f_bd[s][3] * eca[4 + s] +
                 f_bc[s][2] * ead[4 + s] + f_bc[s][3] * eda[4 + s];
          o[i] += v;
        }
      }
    }
}

// Symmetrized product of two densities X and Y, stored as interleaved (X, Y) pairs. Each term of
// irec_tpdm_rhf is replaced by X Y + Y X at half its prefactor, so passing X = Y = D reproduces
// that kernel: 8 + 8 = 16 and 2 + 2 = 4. Swapping X and Y throughout leaves the result unchanged.
void irec_tpdm_cross_rhf(double* out, const double* ab, const double* cd, const double* ac,
                         const double* bc, const double* ad, const double* bd, int na, int nb,
                         int nc, int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = cd + 2 * (k + i64{nc} * l);
      const double x_cd = 8.0 * e_cd[0], y_cd = 8.0 * e_cd[1];
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = bd + 2 * (j + i64{nb} * l);
        const double* e_bc = bc + 2 * (j + i64{nb} * k);
        const double x_bd = 2.0 * e_bd[0], y_bd = 2.0 * e_bd[1];
        const double x_bc = 2.0 * e_bc[0], y_bc = 2.0 * e_bc[1];
        const double* pab = ab + 2 * i64{na} * j;
        const double* pac = ac + 2 * i64{na} * k;
        const double* pad = ad + 2 * i64{na} * l;
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        // The factors are crossed on purpose: the Y factor multiplies the X component and the
        // reverse. Matching like with like would give X X + Y Y instead.
        for (int i = 0; i < na; ++i)
          o[i] += y_cd * pab[2 * i] + x_cd * pab[2 * i + 1] -
                  (y_bd * pac[2 * i] + x_bd * pac[2 * i + 1] + y_bc * pad[2 * i] +
                   x_bc * pad[2 * i + 1]);
      }
    }
}

// Spin-resolved form of irec_tpdm_cross_rhf, adding to out. Coulomb crosses the spin sums of X and
// Y with prefactor 2, exchange crosses X and Y within each spin with prefactor 1. For X = Y the
// two orders add up to 4 and 2, the prefactors of irec_tpdm_uhf.
void irec_tpdm_cross_uhf(double* out, const double* ab, const double* cd, const double* ac,
                         const double* bc, const double* ad, const double* bd, int na, int nb,
                         int nc, int nd) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = cd + 4 * (k + i64{nc} * l);
      const double sx_cd = 2.0 * (e_cd[0] + e_cd[2]), sy_cd = 2.0 * (e_cd[1] + e_cd[3]);
      for (int j = 0; j < nb; ++j) {
        // Element layout (Xa, Ya, Xb, Yb): f[q] multiplies component q of ac
        // (g[q] of ad), i.e. the other member of its pair.
        const double* e_bd = bd + 4 * (j + i64{nb} * l);
        const double* e_bc = bc + 4 * (j + i64{nb} * k);
        const double f0 = e_bd[1], f1 = e_bd[0], f2 = e_bd[3], f3 = e_bd[2];
        const double g0 = e_bc[1], g1 = e_bc[0], g2 = e_bc[3], g3 = e_bc[2];
        const double* pab = ab + 4 * i64{na} * j;
        const double* pac = ac + 4 * i64{na} * k;
        const double* pad = ad + 4 * i64{na} * l;
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        for (int i = 0; i < na; ++i) {
          const double* eab = pab + 4 * i;
          const double* eac = pac + 4 * i;
          const double* ead = pad + 4 * i;
          o[i] += sy_cd * (eab[0] + eab[2]) + sx_cd * (eab[1] + eab[3]) -
                  (f0 * eac[0] + f1 * eac[1] + f2 * eac[2] + f3 * eac[3] + g0 * ead[0] +
                   g1 * ead[1] + g2 * ead[2] + g3 * ead[3]);
        }
      }
    }
}

// Combines two crossed density pairs with a K-term factorized contribution. Unlike the other
// kernels here it assigns to out, so earlier contents are lost and anything to be added must come
// after this call. The pairs carry half the prefactors of irec_tpdm_cross_rhf (4 and 1), so two
// identical pairs together match one call of that kernel.
void irec_tpdm_cas(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd, int K) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0) return;
  // Doubles per element: four for the pairs (0, 1) and (2, 3), then two runs of K. For K = 3 the
  // stride is 10, with the runs at 4 to 6 and 7 to 9. All six blocks must use this stride,
  // although the runs are read only from ab and cd.
  const i64 m = 2 * i64{K} + 4;
  const int nk = K > 0 ? K : 0;
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k) {
      const double* e_cd = cd + m * (k + i64{nc} * l);
      const double x_cd = 4.0 * e_cd[0], y_cd = 4.0 * e_cd[1];
      const double x2_cd = 4.0 * e_cd[2], y2_cd = 4.0 * e_cd[3];
      const double* u_cd = e_cd + 4;
      const double* v_cd = e_cd + 4 + nk;
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = bd + m * (j + i64{nb} * l);
        const double* e_bc = bc + m * (j + i64{nb} * k);
        const double* pab = ab + m * i64{na} * j;
        const double* pac = ac + m * i64{na} * k;
        const double* pad = ad + m * i64{na} * l;
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        for (int i = 0; i < na; ++i) {
          const double* eab = pab + m * i;
          const double* eac = pac + m * i;
          const double* ead = pad + m * i;
          // Components 0 and 1 are crossed with each other, as are 2 and 3, but the two pairs
          // never mix. The K terms are crossed likewise, the first run of ab with the second of cd
          // and the reverse, and they have no exchange counterpart.
          o[i] = y_cd * eab[0] + x_cd * eab[1] + y2_cd * eab[2] + x2_cd * eab[3] -
                 (e_bd[1] * eac[0] + e_bd[0] * eac[1] + e_bd[3] * eac[2] + e_bd[2] * eac[3] +
                  e_bc[1] * ead[0] + e_bc[0] * ead[1] + e_bc[3] * ead[2] + e_bc[2] * ead[3]) +
                 4.0 * (vec_dot(eab + 4, v_cd, nk) + vec_dot(u_cd, eab + 4 + nk, nk));
        }
      }
    }
}

// Adds a sum over K factorized terms that couple ac with bd and ad with bc; no ab or cd block
// takes part. Each element holds two runs of K doubles, and the first run of one block always
// meets the second run of its partner. Both orientations of every block are passed because none is
// assumed symmetric. With K <= 0 there is nothing to add and out stays as it is.
void irec_tpdm_amplitude(double* out, const double* ac, const double* ca, const double* bc,
                         const double* cb, const double* ad, const double* da, const double* bd,
                         const double* db, int na, int nb, int nc, int nd, int K) {
  if (na <= 0 || nb <= 0 || nc <= 0 || nd <= 0 || K <= 0) return;
  const i64 m = 2 * i64{K};
  for (int l = 0; l < nd; ++l)
    for (int k = 0; k < nc; ++k)
      for (int j = 0; j < nb; ++j) {
        const double* e_bd = bd + m * (j + i64{nb} * l);
        const double* e_db = db + m * (l + i64{nd} * j);
        const double* e_bc = bc + m * (j + i64{nb} * k);
        const double* e_cb = cb + m * (k + i64{nc} * j);
        const double* pac = ac + m * i64{na} * k;
        const double* pad = ad + m * i64{na} * l;
        // In ca and da shell a is the slow index, so the start is fixed by k or l and each step in
        // a skips a whole column of nc or nd elements.
        const double* pca = ca + m * i64{k};
        const double* pda = da + m * i64{l};
        const i64 sc = m * nc, sd = m * nd;
        double* o = out + i64{na} * (j + i64{nb} * (k + i64{nc} * l));
        for (int i = 0; i < na; ++i) {
          const double* eac = pac + m * i;
          const double* ead = pad + m * i;
          const double* eca = pca + sc * i;
          const double* eda = pda + sd * i;
          // Eight dot products of length K, all added with a plus sign: four pairings (ac bd, ca
          // db, bc ad, cb da), each in both run orders. With every input equal to 1 and K = 3 an
          // element gains 8 x 3 = 24.
          o[i] += vec_dot(eac, e_bd + K, K) + vec_dot(eac + K, e_bd, K) +
                  vec_dot(eca, e_db + K, K) + vec_dot(eca + K, e_db, K) +
                  vec_dot(e_bc, ead + K, K) + vec_dot(e_bc + K, ead, K) +
                  vec_dot(e_cb, eda + K, K) + vec_dot(e_cb + K, eda, K);
        }
      }
}

} // namespace talvero
