// Sparse two-electron Fock builds of the QM model on chains of waters with
// the synthetic H/O parameter set of the tests: the per-entry tensor store
// over all atom pairs j <= i (field terms from the atoms within the
// cut-off), one Coulomb and one exchange build from the stored tensors, and
// the same builds with every entry's tensor made on the fly. One process.
// Run: build/bench/qm_sparse_fock_bench
// Figures of 2026-12-30 (shared machine under build load): 102 atoms, 5253
// entries, 83,436 stored doubles: store 11 ms, stored J 0.6 ms and K 0.3
// ms, direct J and K 11 ms each (the tensors dominate the direct builds).
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "bench_support.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace talvero;

namespace {

// Waters 5.6 bohr apart along x, turned a little each.
void water_chain_sparse(int count, std::vector<int>& z, std::vector<double>& xyz) {
  for (int k = 0; k < count; ++k) {
    const double x = 5.6 * k, a = 0.7 * k;
    z.insert(z.end(), {8, 1, 1});
    xyz.insert(xyz.end(), {x, 0.0, 0.0, x + 0.3 * std::cos(a), 1.43, 1.11 * std::sin(a), x - 0.3 * std::cos(a),
                           -1.43, 1.11 * std::sin(a)});
  }
}

struct rows_pattern {
  std::vector<int> cols, rows{0};
};

void sparse_builds() {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  std::printf(" sparse builds over all pairs j <= i: store, stored J and K, direct J and K (s)\n");
  std::printf("%6s %8s %12s %9s %9s %9s %9s %9s\n", "atoms", "entries", "doubles", "R", "J", "K", "J dir", "K dir");
  for (int waters : {7, 17, 34}) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_chain_sparse(waters, z, xyz);
    const int n = static_cast<int>(z.size());
    std::vector<int> s(static_cast<std::size_t>(n) + 1);
    qm_function_layout layout;
    layout.off1 = s.data();
    std::vector<int> s2(s.size());
    layout.off2 = s2.data();
    qm_function_offsets(layout, z.data(), q, n);
    const double* r0 = qm_doubles(q, QS_R0);
    rows_pattern all, env;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double d2 = 0;
        for (int c = 0; c < 3; ++c) d2 += (xyz[3 * i + c] - xyz[3 * j + c]) * (xyz[3 * i + c] - xyz[3 * j + c]);
        const double rc = r0[q->entry_of_z[z[i]]] + r0[q->entry_of_z[z[j]]];
        if (j <= i) all.cols.push_back(j);
        if (d2 < rc * rc) env.cols.push_back(j);
      }
      all.rows.push_back(static_cast<int>(all.cols.size()));
      env.rows.push_back(static_cast<int>(env.cols.size()));
    }
    // Stores: tensors, atom blocks, entry blocks.
    std::vector<std::int64_t> at(1, 0);
    for (int i = 0; i < n; ++i)
      for (int e = all.rows[i]; e < all.rows[i + 1]; ++e)
        at.push_back(at.back() + qm_pair_2e_entry_size(z.data(), q, i, all.cols[e], 0));
    std::vector<double> tdata(static_cast<std::size_t>(at.back()));
    std::vector<double*> tp;
    for (std::size_t e = 0; e + 1 < at.size(); ++e) tp.push_back(tdata.data() + at[e]);
    std::vector<std::vector<double>> Pa, Fa, Pe, Fe;
    for (int i = 0; i < n; ++i) {
      const int ni = s[i + 1] - s[i];
      Pa.emplace_back(static_cast<std::size_t>(ni) * ni, 0.01);
      Fa.emplace_back(static_cast<std::size_t>(ni) * ni, 0.0);
      for (int e = all.rows[i]; e < all.rows[i + 1]; ++e) {
        const int nj = s[all.cols[e] + 1] - s[all.cols[e]];
        Pe.emplace_back(static_cast<std::size_t>(ni) * nj, 0.01);
        Fe.emplace_back(static_cast<std::size_t>(ni) * nj, 0.0);
      }
    }
    auto ptrs = [](std::vector<std::vector<double>>& v) {
      std::vector<double*> p;
      for (auto& b : v) p.push_back(b.data());
      return p;
    };
    std::vector<double*> pa = ptrs(Pa), fa = ptrs(Fa), pe = ptrs(Pe), fe = ptrs(Fe);
    const std::vector<const double*> pac(pa.begin(), pa.end()), pec(pe.begin(), pe.end()), tpc(tp.begin(), tp.end());
    const qm_sparse_pattern view{all.cols.data(), all.rows.data()};
    const double tr = bench::best_seconds([&] {
      qm_build_pair_2e_tensors(tp.data(), xyz.data(), z.data(), q, all.cols.data(), all.rows.data(), env.cols.data(),
                               env.rows.data(), 0, n, 1);
    }, 1);
    const double tj = bench::best_seconds([&] {
      qm_sparse_fock_coulomb(fa.data(), pac.data(), tpc.data(), s.data(), nullptr, all.cols.data(), all.rows.data(), 0, n);
    }, 3);
    const double tk = bench::best_seconds([&] {
      qm_sparse_fock_exchange(fe.data(), pec.data(), tpc.data(), s.data(), nullptr, view, view, view, 0, n);
    }, 3);
    const double tjd = bench::best_seconds([&] {
      qm_sparse_fock_coulomb_direct(fa.data(), pac.data(), xyz.data(), z.data(), q, all.cols.data(), all.rows.data(),
                                    env.cols.data(), env.rows.data(), 0, n);
    }, 1);
    const double tkd = bench::best_seconds([&] {
      qm_sparse_fock_exchange_direct(fe.data(), pec.data(), xyz.data(), z.data(), q, all.cols.data(), all.rows.data(),
                                     env.cols.data(), env.rows.data(), 0, n);
    }, 1);
    std::printf("%6d %8zu %12lld %9.4f %9.4f %9.4f %9.4f %9.4f\n", n, all.cols.size(),
                static_cast<long long>(at.back()), tr, tj, tk, tjd, tkd);
  }
}

} // namespace

int main() {
  test::init_runtime();
  sparse_builds();
  return 0;
}
