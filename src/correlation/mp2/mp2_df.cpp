// MP2 with re-canonicalised occupied orbitals of a density functional.
#include "correlation/mp2/mp2_df.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/mp2_energy.hpp"
#include "correlation/record_names.hpp"
#include "dft/record_names.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/xc_for_densities.hpp"
#include "scf/record_names.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

Vec read_all(const char* name, i64 n) {
  Vec v(n);
  rec_read(name, 0, v.data(), 8 * n);
  return v;
}

// Master: packed C_k C_k^T of the first k columns (or of columns first ..
// first+k-1 weighted by the packed MO block D when D is given).
Vec density_of(const Vec& C, int N, int first, int k, const Vec* D) {
  // Filled for q <= p only, since the density is symmetric. k = 0 leaves it all zero.
  Vec P(i64(N) * (N + 1) / 2, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int i = 0; i < k; ++i) {
        const double ci = C[p + i64(N) * (first + i)];
        if (!D) {
          s += ci * C[q + i64(N) * (first + i)];
          continue;
        }
        for (int j = 0; j < k; ++j) {
          // D is addressed by full orbital numbers, not by positions inside the block. With first
          // = 2, i = 0 and j = 1 the pair is (2, 3), stored under the larger index first at 3 * 4
          // / 2 + 2 = 8.
          const int x = first + i, y = first + j;
          const double d = x >= y ? (*D)[i64(x) * (x + 1) / 2 + y] : (*D)[i64(y) * (y + 1) / 2 + x];
          s += ci * d * C[q + i64(N) * y];
        }
      }
      P[i64(p) * (p + 1) / 2 + q] = s;
    }
  return P;
}

} // namespace

// A restricted reference with unequal occupations is turned into an unrestricted one by copying
// the alpha orbitals and energies over the beta records. The returned 0 then steers the run into
// its open-shell branches. Other cases return restrict_ unchanged and touch no record.
int lri_df_open_shell_form(int restrict_, int oa, int ob, int n) {
  if (restrict_ == 0 || oa == ob) return restrict_;
  if (run_state.master) {
    const i64 n2 = i64(n) * n;
    std::vector<double> C(static_cast<std::size_t>(n2));
    rec_read(rec::Ca, 0, C.data(), 8 * n2);
    rec_write(rec::Cb, 0, C.data(), 8 * n2);
    rec_read(rec::ea, 0, C.data(), 8 * i64(n));
    rec_write(rec::eb, 0, C.data(), 8 * i64(n));
  }
  return 0;
}

namespace {

double mp2_df_run(const lri_mp2_df_args& a, record_name<double> gradient, int grid) {
  const int N = a.nbf, nc = a.ncore;
  // Both conditions are needed: equal occupations with restrict_ = 0 still use separate beta
  // records.
  const bool closed = a.restrict_ != 0 && a.oa == a.ob;
  const bool master = run_state.master != 0;
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  // Occupied columns including the nc lowest ones, so na and nb are also the first virtual
  // columns.
  const int na = nc + a.oa, nb = nc + a.ob;
  // Records, created in this order and freed in reverse.
  if (master) {
    for (const char* name : {rec::Da0.text, rec::Db0.text, rec::Fa0.text, rec::Fb0.text,
                             rec::Da1.text, rec::Db1.text}) {
      // Compares pointers, not characters, which works because the list is built from these same
      // text members.
      const bool beta = name == rec::Db0.text || name == rec::Fb0.text || name == rec::Db1.text;
      if (!closed || !beta) rec_alloc(name, 8 * np);
    }
    rec_alloc(rec::Ya, 8 * n2);
    if (!closed) rec_alloc(rec::Yb, 8 * n2);
    // SCF densities; open shells take the spin average for the potential.
    const Vec Ca = read_all(rec::Ca, n2);
    // The sum starts at column 0, so the nc lowest orbitals contribute to the density that
    // generates the potential. It carries no factor 2 for double occupation.
    Vec Da0 = density_of(Ca, N, 0, na, nullptr);
    if (!closed) {
      const Vec Cb = read_all(rec::Cb, n2);
      Vec Db0 = density_of(Cb, N, 0, nb, nullptr);
      // Both spins receive the same mean: 0.8 and 0.2 become 0.5 in each record.
      for (i64 k = 0; k < np; ++k) Da0[k] = Db0[k] = 0.5 * (Da0[k] + Db0[k]);
      rec_write_as(rec::Db0, Db0.data(), np);
    }
    rec_write_as(rec::Da0, Da0.data(), np);
  }
  scf_xc_expansion_potential_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                     rec::grid_W, rec::Da0, closed ? no_record : rec::Db0,
                                     rec::Fa0, closed ? no_record : rec::Fb0, closed ? 1 : 0,
                                     grid);
  if (master) {
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      Vec F0 = read_all(s == 0 ? rec::Fa0 : rec::Fb0, np);
      const Vec F = read_all(s == 0 ? rec::Fa : rec::Fb, np);
      // Fa0 and Fb0 hold only the expansion potential until here; adding the stored Fa or Fb
      // completes the operator for the occupied orbitals. Fa and Fb themselves stay unchanged for
      // the virtual block.
      vec_axpy(F0.data(), F.data(), np, 1.0);
      rec_write(s == 0 ? rec::Fa0 : rec::Fb0, 0, F0.data(), 8 * np);
    }
  }
  // Occupied and virtual columns are treated as separate ranges with different operators: the
  // corrected one for the occupied, the plain one for the virtuals. With N = 20, nc = 2 and oa = 5
  // these are columns 2 to 6 and 7 to 19; columns 0 and 1 lie in neither range. This must come
  // before the integral transformation, which reads the updated coefficients.
  eig_rec_subspace_diag(rec::Fa0, rec::Ca, nullptr, rec::ea, N, nc, a.oa);
  if (!closed) eig_rec_subspace_diag(rec::Fb0, rec::Cb, nullptr, rec::eb, N, nc, a.ob);
  eig_rec_subspace_diag(rec::Fa, rec::Ca, nullptr, rec::ea, N, na, N - na);
  if (!closed) eig_rec_subspace_diag(rec::Fb, rec::Cb, nullptr, rec::eb, N, nb, N - nb);

  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
  dcc_transform_ao_eri_first_index(rec::Rnnna, a.integrals, rec::Ca, N, nc, a.oa);
  if (!closed) dcc_transform_ao_eri_first_index(rec::Rnnnb, a.integrals, rec::Cb, N, nc, a.ob);
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');
  timer_op("Energy and Density Matrix", '0');
  timer_op("Energy and Density Matrix", '-');
  const mp2_energy_parts e =
      closed ? mcscf_mp2_energy_density(rec::Rnnna, rec::Ca, rec::ea, rec::Da, rec::Ya, nc, a.oa,
                                        N)
             : mcscf_ump2_energy_density(rec::Rnnna, rec::Rnnnb, rec::Ca, rec::Cb, rec::ea,
                                         rec::eb, rec::Da, rec::Db, rec::Ya, rec::Yb, nc, a.oa,
                                         a.ob, N);
  timer_op("Energy and Density Matrix", '+');
  timer_op("Energy and Density Matrix", 'r');
  if (master) {
    // The caller has to place the reference energy in *a.energy beforehand, as the second-order
    // energy is added to it in place. Only the master reads or writes it.
    const double e0 = *a.energy;
    *a.energy = e0 + e.e2;
    std::printf(" E0     = %15.8lf\n E2(aa) = %15.8lf\n E2(bb) = %15.8lf\n E2(ab) = %15.8lf\n"
                " E2     = %15.8lf\n E      = %15.8lf\n",
                e0, e.aa, e.bb, e.ab, e.e2, *a.energy);
    std::fflush(stdout);
    // The correlated occupied block of the MP2 density in the AO basis.
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      const Vec C = read_all(s == 0 ? rec::Ca : rec::Cb, n2);
      const Vec D = read_all(s == 0 ? rec::Da : rec::Db, np);
      // Only the block of oa or ob columns starting at nc is taken from the MO density, so its
      // virtual part does not enter Da1 or Db1.
      const Vec D1 = density_of(C, N, nc, s == 0 ? a.oa : a.ob, &D);
      rec_write(s == 0 ? rec::Da1 : rec::Db1, 0, D1.data(), 8 * np);
    }
  }
  // Passing no_record skips this step, which energy-only runs use. The closed-shell case hands the
  // alpha densities over for both spins.
  if (gradient)
    scf_xc_expansion_terms_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::grid_W,
                                   gradient, rec::Da0, closed ? rec::Da0 : rec::Db0,
                                   rec::Da1, closed ? rec::Da1 : rec::Db1,
                                   closed ? 1 : 0);
  // The transformed integrals are freed on every process because the transformation creates its
  // record on each of them, unlike the master-only records below.
  if (!closed) rec_free(rec::Rnnnb);
  rec_free(rec::Rnnna);
  if (master) {
    if (!closed) rec_free(rec::Yb);
    rec_free(rec::Ya);
    for (const char* name : {rec::Db1.text, rec::Da1.text, rec::Fb0.text, rec::Fa0.text,
                             rec::Db0.text, rec::Da0.text}) {
      const bool beta = name == rec::Db0.text || name == rec::Fb0.text || name == rec::Db1.text;
      if (!closed || !beta) rec_free(name);
    }
  }
  return e.e2;
}

} // namespace

double lri_mp2_df(const lri_mp2_df_args& a, record_name<double> gradient, int grid) {
  // The change of restrict_ stays in the copy, but the copy shares the energy pointer, so the
  // caller still sees the updated energy.
  lri_mp2_df_args b = a;
  b.restrict_ = lri_df_open_shell_form(a.restrict_, a.oa, a.ob, a.nbf);
  return mp2_df_run(b, gradient, grid);
}

void lri_df_param_check(double* energy,
                        const std::function<void(double*, record_name<double>, int)>& run) {
  const bool master = run_state.master != 0;
  functional_rec f{};
  int n = 0;
  double e_in = 0.0;
  if (master) {
    rec_read_as(rec::functional, &f, 1);
    // Zero or negative counts become 0. The value is broadcast so that all processes make the same
    // number of collective runs.
    n = f.poly_count > 0 ? f.poly_count : 0;
    e_in = *energy;
    rec_alloc(rec::g_xc, 8 * i64(n));
  }
  message(&n, 1, MSG_INT, 0, 'b');
  // The grid of the first run serves the displaced coefficients.
  run(energy, rec::g_xc, 1);
  Vec analytic(n > 0 ? n : 1, 0.0);
  double e_total = 0.0;
  if (master) {
    if (n > 0) rec_read_as(rec::g_xc, analytic.data(), n);
    e_total = *energy;
  }
  for (int k = 0; k < n; ++k) {
    double h = 0.0, e_pm[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
      // Starting from zero leaves the reference energy out of the displaced results; being
      // constant, it would cancel in the difference anyway.
      double slot = 0.0;
      if (master) {
        const double p = f.p[k];
        // The step scales with the coefficient and takes its sign: p = -0.5 gives h = -0.0005, and
        // the sign cancels in the quotient. A zero coefficient gets the absolute step 0.001.
        h = p != 0.0 ? 0.001 * p : 0.001;
        functional_rec g = f;
        g.p[k] = side == 0 ? p + h : p - h;
        // The displaced coefficients reach the run only through this record, so it has to be
        // written first. Starting from a fresh copy of f displaces one coefficient at a time.
        rec_write_as(rec::functional, &g, 1);
      }
      run(&slot, no_record, 0);
      e_pm[side] = slot;
    }
    if (master) {
      // Restores the undisplaced functional before the next coefficient and for whatever reads the
      // record afterwards.
      rec_write_as(rec::functional, &f, 1);
      // Central difference over the two runs. The second printed number is the deviation of the
      // analytic derivative from it.
      const double fd = (e_pm[0] - e_pm[1]) / (2.0 * h);
      std::printf(" g(%2d)=%14.10lf,%14.10lf\n", k, fd, analytic[k] - fd);
    }
  }
  if (master) {
    rec_free(rec::g_xc);
    // Subtracting the input energy leaves the correction alone.
    std::printf("PT2>E=%22.15e\n", e_total - e_in);
    for (int k = 0; k < n; ++k) std::printf("PT2>g=%22.15e\n", analytic[k]);
    std::fflush(stdout);
    *energy = e_total;
  }
}

void lri_mp2_df_param(const lri_mp2_df_args& a) {
  // Every run starts from the orbitals the one before re-canonicalised: the
  // open-shell form is taken once.
  const int restrict_ = lri_df_open_shell_form(a.restrict_, a.oa, a.ob, a.nbf);
  // Each run gets its own copy of the arguments with the energy pointer redirected, so displaced
  // runs write to a local slot. It calls mp2_df_run directly, because lri_mp2_df would copy the
  // alpha orbitals over the beta ones again.
  lri_df_param_check(a.energy, [&](double* energy, record_name<double> gradient, int grid) {
    lri_mp2_df_args b = a;
    b.energy = energy;
    b.restrict_ = restrict_;
    mp2_df_run(b, gradient, grid);
  });
}

} // namespace talvero
