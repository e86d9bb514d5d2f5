// Per-atom bond-order sums and the propagation of their adjoints.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"

namespace talvero {

// Runs a chain of per-atom sums forward and its derivatives backward, visiting each atom pair j <
// i once and adding to both atoms. Forward, the raw sums s correct the bond orders behind so and
// sa, and s with so then give sb and sc. Backward, the weighted gradient adds into dso and ds, the
// next one turns dso and dsa into more ds, and the raw gradient uses ds last, so each array must
// be complete before the next step reads it. The sums and gradients accumulate, so callers pass
// initialised arrays.
template <class T>
void bm_pair_bond_order(bm_bo_result<T>& r, const bm_system_t<T>& m, const T* s, int j, int i,
                        int e, int f) {
  const bmdata_rec* p = m.rec;
  const int tj = m.type[j], ti = m.type[i];
  bm_bond_order(r, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti], s[j],
                s[i], p->n[tj], p->n[ti], e, f);
}

template <class T>
void bm_raw_bo_sums(T* s, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      T raw[3];
      // This pass uses the uncorrected decay values, since the correction itself needs the s being
      // built here. At order 0 the channel values lie side by side, and a single-channel pair
      // reads raw[0] alone.
      bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                    bm_three_channel(p, tj, ti) ? 3 : 1, 0);
      T b = raw[0];
      if (bm_three_channel(p, tj, ti)) b += raw[1] + raw[2];
      s[i] += b;
      s[j] += b;
    }
}

template <class T>
void bm_bo_sums(T* so, T* sa, const T* s, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 0, 0);
      // From here on c[0][0] is read as the pair's total bond order; without this step it would be
      // the first channel alone, which is how bm_eb_energy uses it.
      bm_bo_total(r, 1);
      so[i] += r.c[0][0];
      so[j] += r.c[0][0];
      if (r.channels == 3) {
        sa[i] += r.c[1][0];
        sa[j] += r.c[1][0];
      }
    }
}

template <class T>
void bm_weighted_bo_sums(T* sb, T* sc, const T* so, const T* s, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 0, 0);
      bm_bo_total(r, 1);
      const double* eb = p->eb[bm_pair(tj, ti)];
      const T w = eb[5] * eb[0];
      sb[i] += w * r.c[0][0];
      sb[j] += w * r.c[0][0];
      if (r.channels == 3) {
        T gj[3], gi[3];
        bm_sf_stair(gj, p->ea[tj], p->n[tj], 1, 0, so[j]);
        bm_sf_stair(gi, p->ea[ti], p->n[ti], 1, 0, so[i]);
        // The weights cross over: atom i's sum takes the stair value of its partner j, taken at
        // so[j], so so has to be final before this pass.
        sc[i] += gj[0] * r.c[1][0];
        sc[j] += gi[0] * r.c[1][0];
      }
    }
}

template <class T>
void bm_weighted_bo_sums_gradient(T* grad, T* dso, T* ds, const T* dsb, const T* dsc, const T* so,
                                  const T* s, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      bm_bo_result<T> r;
      // Both flags are on because the loop reads the derivatives by s[j] and s[i] in slots 1 and 2
      // as well as the position derivative starting at slot 3.
      bm_pair_bond_order(r, m, s, j, i, 1, 1);
      bm_bo_total(r, 6);
      const double* eb = p->eb[bm_pair(tj, ti)];
      // The forward pass added the same weighted bond order to sb[i] and sb[j], so its adjoint is
      // the weight times the sum of both atoms' dsb.
      const T u = eb[5] * eb[0] * (dsb[i] + dsb[j]);
      bm_add_pair_gradient(grad, j, i, u, r.c[0] + 3);
      ds[j] += u * r.c[0][1];
      ds[i] += u * r.c[0][2];
      if (r.channels < 3) continue;
      T gj[3], gi[3];
      bm_sf_stair(gj, p->ea[tj], p->n[tj], 1, 1, so[j]);
      bm_sf_stair(gi, p->ea[ti], p->n[ti], 1, 1, so[i]);
      // Mirrors the crossed weights of the forward pass: with gi = 1, gj = 0.5, dsc[j] = 3 and
      // dsc[i] = 2, v is 3 + 1 = 4.
      const T v = gi[0] * dsc[j] + gj[0] * dsc[i];
      bm_add_pair_gradient(grad, j, i, v, r.c[1] + 3);
      ds[j] += v * r.c[1][1];
      ds[i] += v * r.c[1][2];
      // The stair weights depend on so too. Since gj went into sc[i], its slope carries dsc[i]
      // back to atom j, and the other way round for gi.
      dso[j] += dsc[i] * gj[1] * r.c[1][0];
      dso[i] += dsc[j] * gi[1] * r.c[1][0];
    }
}

template <class T>
void bm_bo_sums_gradient(T* grad, T* ds, const T* dso, const T* dsa, const T* s,
                         const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_bond_order(r, m, s, j, i, 1, 1);
      bm_bo_total(r, 6);
      const T u = dso[i] + dso[j];
      bm_add_pair_gradient(grad, j, i, u, r.c[0] + 3);
      ds[j] += u * r.c[0][1];
      ds[i] += u * r.c[0][2];
      // Single-channel pairs added nothing to sa, so they have no share of dsa to pass back.
      if (r.channels < 3) continue;
      const T v = dsa[i] + dsa[j];
      bm_add_pair_gradient(grad, j, i, v, r.c[1] + 3);
      ds[j] += v * r.c[1][1];
      ds[i] += v * r.c[1][2];
    }
}

template <class T>
void bm_raw_bo_sums_gradient(T* grad, const T* ds, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      const int channels = bm_three_channel(p, tj, ti) ? 3 : 1;
      T raw[12];
      bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                    channels, 1);
      T g[3] = {0, 0, 0};
      // At order 1 each channel takes four slots, the value and then three position derivatives,
      // so channel 2 ends at raw[11]. The channels are summed because the forward pass added them
      // with equal weight.
      for (int c = 0; c < channels; ++c)
        for (int a = 0; a < 3; ++a) g[a] += raw[4 * c + 1 + a];
      bm_add_pair_gradient(grad, j, i, ds[i] + ds[j], g);
    }
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here, double and bm_dual. A new scalar type needs its own set of lines.
template void bm_pair_bond_order<double>(bm_bo_result<double>& r, const bm_system_t<double>& m,
                                         const double* s, int j, int i, int e, int f);
template void bm_raw_bo_sums<double>(double* s, const bm_system_t<double>& m);
template void bm_bo_sums<double>(double* so, double* sa, const double* s,
                                 const bm_system_t<double>& m);
template void bm_weighted_bo_sums<double>(double* sb, double* sc, const double* so, const double* s,
                                          const bm_system_t<double>& m);
template void bm_weighted_bo_sums_gradient<double>(double* grad, double* dso, double* ds,
                                                   const double* dsb, const double* dsc,
                                                   const double* so, const double* s,
                                                   const bm_system_t<double>& m);
template void bm_bo_sums_gradient<double>(double* grad, double* ds, const double* dso,
                                          const double* dsa, const double* s,
                                          const bm_system_t<double>& m);
template void bm_raw_bo_sums_gradient<double>(double* grad, const double* ds,
                                              const bm_system_t<double>& m);
template void bm_pair_bond_order<bm_dual>(bm_bo_result<bm_dual>& r, const bm_system_t<bm_dual>& m,
                                          const bm_dual* s, int j, int i, int e, int f);
template void bm_raw_bo_sums<bm_dual>(bm_dual* s, const bm_system_t<bm_dual>& m);
template void bm_bo_sums<bm_dual>(bm_dual* so, bm_dual* sa, const bm_dual* s,
                                  const bm_system_t<bm_dual>& m);
template void bm_weighted_bo_sums<bm_dual>(bm_dual* sb, bm_dual* sc, const bm_dual* so,
                                           const bm_dual* s, const bm_system_t<bm_dual>& m);
template void bm_weighted_bo_sums_gradient<bm_dual>(bm_dual* grad, bm_dual* dso, bm_dual* ds,
                                                    const bm_dual* dsb, const bm_dual* dsc,
                                                    const bm_dual* so, const bm_dual* s,
                                                    const bm_system_t<bm_dual>& m);
template void bm_bo_sums_gradient<bm_dual>(bm_dual* grad, bm_dual* ds, const bm_dual* dso,
                                           const bm_dual* dsa, const bm_dual* s,
                                           const bm_system_t<bm_dual>& m);
template void bm_raw_bo_sums_gradient<bm_dual>(bm_dual* grad, const bm_dual* ds,
                                               const bm_system_t<bm_dual>& m);

// Writes x^8 and, up to the given order, its first two derivatives, by multiplication alone, so
// negative x works too. For x = 2 the results are 256, 1024 and 3584. Slots above the order stay
// untouched.
void bm_pow8(double* out, int order, double x) {
  const double x2 = x * x, x6 = x2 * x2 * x2;
  out[0] = x6 * x2;
  if (order >= 1) out[1] = 8 * x6 * x;
  if (order >= 2) out[2] = 56 * x6;
}

} // namespace talvero
