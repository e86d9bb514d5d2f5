// Block tensor builders of the QM model.
#include "models/qm_kernels/qm_block_tensor.hpp"

#include "models/qm_kernels/qm_pair_blocks.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 tri_block_tensor(i64 n) { return n * (n + 1) / 2; }

int entry_of_block_tensor(const qmdata_rec* q, int z, int atom) {
  const int e = (z >= 0 && z <= QM_MAX_Z) ? q->entry_of_z[z] : -1;
  if (e < 0) {
    std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, atom + 1);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

// A parameter table keyed by angular tuples: the records in the order in
// which a kernel consumes them, looked up tuple by tuple in the table's
// index list, so that an atom whose L is below its type's maximum reads the
// records of its own tuples.
class keyed_records {
public:
  explicit keyed_records(const qmdata_rec* q) : q_(q) {}
  // Records of the first-set pair tensor, first centre of type tf with
  // highest l lf, second of type ts with ls.
  const qm_radial_rec* pair(int tf, int ts, int lf, int ls) {
    return table(QS_GB, true, tf, ts, {-1, lf, -1, ls});
  }
  // Records of a pair tensor of table `slot` (symmetric tables at the
  // packed type pair, ordered ones at n_types t_second + t_first), shells
  // l = {index 1 (negative: packed with index 2), index 2, index 3
  // (negative: packed with index 4), index 4}, in the kernel's walk order.
  const qm_radial_rec* table(int slot, bool symmetric, int tf, int ts, std::array<int, 4> l) {
    auto& v = cache_[{slot, tf, ts, l[0] * 64 + l[1], l[2] * 64 + l[3]}];
    if (!v.empty()) return v.data();
    const int ti = std::max(tf, ts), tj = std::min(tf, ts);
    const int* L1 = q_->type_l1;
    const int* L2 = q_->type_l2;
    int list = -1;
    switch (slot) {
    case QS_GB: list = qm_list_number(112, L1[tj], L1[ti]); break;
    case QS_G22B: list = qm_list_number(112, L2[tj], L2[ti]); break;
    case QS_G20B: list = qm_list_number(112, L2[tf], L1[ts]); break;
    case QS_G10B: list = qm_list_number(128, L2[tf], L1[tf], L1[ts]); break;
    case QS_G12B: list = qm_list_number(128, L2[tf], L1[tf], L2[ts]); break;
    case QS_G11B: list = qm_list_number(192, L2[tj], L1[tj], L2[ti], L1[ti]); break;
    default: break;
    }
    const qm_radial_rec* block =
        qm_pair_blocks(q_, slot)[symmetric ? qm_packed(ti, tj) : q_->n_types * ts + tf];
    // A symmetric table lists the tuples with the smaller type first.
    const bool swapped = symmetric && tf == ti;
    const char* name = slot == QS_GB ? "gb" : slot == QS_G22B ? "g22b" : slot == QS_G20B ? "g20b"
                     : slot == QS_G10B ? "g10b" : slot == QS_G12B ? "g12b" : "g11b";
    for (int l4 = 0; l4 <= l[3]; ++l4)
      for (int l3 = 0; l3 <= (l[2] >= 0 ? l[2] : l4); ++l3)
        for (int l2 = 0; l2 <= l[1]; ++l2)
          for (int l1 = 0; l1 <= (l[0] >= 0 ? l[0] : l2); ++l1) {
            const int a0 = std::abs(l1 - l2), b0 = std::abs(l3 - l4);
            for (int k = a0 + b0; k <= l1 + l2 + l3 + l4; k += 2)
              for (int J1 = a0; J1 <= l1 + l2; J1 += 2) {
                const int J2 = k - J1;
                if (J2 < b0 || J2 > l3 + l4 || (J2 - b0) % 2 != 0) continue;
                for (int m = 0; m <= std::min(J1, J2); ++m) {
                  const int key[7] = {l3, l4, l1, l2, J2, J1, m}, alt[7] = {l1, l2, l3, l4, J1, J2, m};
                  v.push_back(block[find(list, swapped ? key : alt, name)]);
                }
              }
          }
    return v.data();
  }
  // Records of the hybrid tensor: single-function centre of type ta (la),
  // three-function centre of type tb (lb).
  const qm_radial_rec* hybrid(int ta, int tb, int la, int lb) {
    auto& v = cache_[{1, ta, tb, la, lb}];
    if (!v.empty()) return v.data();
    const int list = qm_list_number(448, q_->type_l1[ta], q_->type_l1[tb]);
    const qm_radial_rec* block = qm_pair_blocks(q_, QS_YB)[ta + q_->n_types * tb];
    for (int l4 = 0; l4 <= lb; ++l4)
      for (int l3 = 0; l3 <= l4; ++l3)
        for (int l2 = 0; l2 <= lb; ++l2)
          for (int l1 = 0; l1 <= la; ++l1)
            for (int L = std::abs(l3 - l4); L <= l3 + l4; L += 2)
              for (int Lp = std::abs(L - l2); Lp <= L + l2; Lp += 2)
                for (int m = 0; m <= std::min(l1, Lp); ++m) {
                  const int key[7] = {l1, l2, l3, l4, L, Lp, m};
                  v.push_back(block[find(list, key, "yb")]);
                }
    return v.data();
  }

private:
  int find(int list, const int* key, const char* name) const {
    const int count = qm_list_count_of(q_, list);
    const qm_list_byte* p = list >= 0 ? q_->list[list] : nullptr;
    for (int i = 0; i < count; ++i, p += QM_LIST_W_GB) {
      bool same = true;
      for (int b = 0; b < 7 && same; ++b) same = static_cast<signed char>(p[b]) == key[b];
      if (same) return i;
    }
    std::printf("\n QM model: no \"%s\" parameter for the shells %d %d %d %d\n", name, key[0], key[1], key[2],
                key[3]);
    std::fflush(stdout);
    run_abort();
  }
  struct key_t {
    int kind, a, b, la, lb;
    bool operator<(const key_t& o) const {
      return std::tie(kind, a, b, la, lb) < std::tie(o.kind, o.a, o.b, o.la, o.lb);
    }
  };
  const qmdata_rec* q_;
  std::map<key_t, std::vector<qm_radial_rec>> cache_;
};

struct atom_info {
  int e, t, L;
  i64 n;
};

std::vector<atom_info> atoms_of(const int* elem, const qmdata_rec* q, int n_at) {
  std::vector<atom_info> v(static_cast<std::size_t>(n_at));
  for (int a = 0; a < n_at; ++a) {
    const int e = entry_of_block_tensor(q, elem[a], a), L = q->l1[e];
    v[static_cast<std::size_t>(a)] = {e, q->type_of_entry[e], L, static_cast<i64>(L + 1) * (L + 1)};
  }
  return v;
}

// Arguments of the [AA|BB] block of atoms A and B (entries a, b), the
// lighter element first (B for equal ones); out, tail and order are the
// caller's.
qm_pair_block_args pair_block_setup(keyed_records& records, const qmdata_rec* q, const double* pos,
                                    const int* elem, const atom_info& a, const atom_info& b, int A,
                                    int B, double rc) {
  const bool a_first = elem[A] < elem[B];
  const atom_info& f = a_first ? a : b;
  const atom_info& g = a_first ? b : a;
  qm_pair_block_args p;
  p.pos_a = pos + 3 * (a_first ? A : B);
  p.pos_b = pos + 3 * (a_first ? B : A);
  p.records = records.pair(f.t, g.t, f.L, g.L);
  p.scale_a = qm_entry_doubles(q, QS_AGB)[f.e];
  p.scale_b = qm_entry_doubles(q, QS_AGB)[g.e];
  p.amp_a = qm_entry_doubles(q, QS_QA)[f.e];
  p.amp_b = qm_entry_doubles(q, QS_QA)[g.e];
  p.rc = rc;
  p.la = f.L;
  p.lb = g.L;
  p.orient = a_first ? -1 : 1;
  return p;
}

// Arguments of the hybrid block [BB|AB] (which 0) or [AA|AB] (which 1),
// the single-function centre first; out and order are the caller's.
qm_hybrid_block_args hybrid_block_setup(keyed_records& records, const qmdata_rec* q,
                                        const double* pos, const atom_info& a, const atom_info& b,
                                        int A, int B, int which, double rc) {
  const atom_info& s = which == 0 ? b : a;
  const atom_info& t = which == 0 ? a : b;
  qm_hybrid_block_args h;
  h.pos_a = pos + 3 * (which == 0 ? B : A);
  h.pos_b = pos + 3 * (which == 0 ? A : B);
  h.records = records.hybrid(s.t, t.t, s.L, t.L);
  h.scale_a = qm_entry_pairs(q, QS_AYB)[s.e];
  h.scale_b = qm_entry_pairs(q, QS_BYB)[t.e];
  h.rc = rc;
  h.la = s.L;
  h.lb = t.L;
  h.orient = which == 0 ? 1 : -1;
  return h;
}

// The one-centre block of atom a with the field terms of every other atom.
void onecentre_block(double* out, std::vector<double>& scratch, const double* pos, const int* elem,
                     const qmdata_rec* q, const std::vector<atom_info>& at, int a, int onecentre) {
  const atom_info& A = at[static_cast<std::size_t>(a)];
  const i64 size = tri_block_tensor(tri_block_tensor(A.n));
  if (onecentre < 0) std::fill(out, out + size, 0.0);
  else qm_expand_2e_params(out, qm_entry_doubles(q, QS_GA)[A.e], A.L, A.L, A.L, A.L, 0, 0, 0);
  if (!q->options.vb_read) return;
  scratch.assign(static_cast<std::size_t>(size), 0.0);
  const double* r0 = qm_doubles(q, QS_R0);
  for (std::size_t k = 0; k < at.size(); ++k) {
    if (static_cast<int>(k) == a) continue;
    const atom_info& K = at[k];
    qm_pair_tensor_args t;
    t.out = scratch.data();
    t.pos_a = pos + 3 * a;
    t.pos_b = pos + 3 * k;
    t.records = qm_pair_blocks(q, QS_VB)[A.t + q->n_types * K.t];
    t.scale = qm_entry_pairs(q, QS_AVB)[A.e];
    t.values = &qm_pairs(q, QS_BVB)[K.e];
    t.rc = r0[A.e] + r0[K.e];
    t.L = A.L;
    t.kmax = 4 * A.L;
    qm_pair_2e_tensor(t);
    for (i64 i = 0; i < size; ++i) out[i] += scratch[static_cast<std::size_t>(i)];
  }
  (void)elem;
}

} // namespace

void qm_block_tensor_sizes(std::int64_t* size1, std::int64_t* size2, const int* s, int n_at, int level) {
  *size1 = 0;
  *size2 = 0;
  if (n_at < 1) return;
  auto n1 = [&](int a) { return static_cast<i64>(s[a + 1] - s[a]); };
  auto n2 = [&](int a) { return static_cast<i64>(s[n_at + a + 1] - s[n_at + a]); };
  i64 a1 = tri_block_tensor(tri_block_tensor(n1(0))), a2 = 0;
  {
    const i64 y0 = n1(0) * n2(0), r0 = tri_block_tensor(n1(0)), z0 = tri_block_tensor(n2(0));
    a2 = level > 1 ? y0 * z0 + tri_block_tensor(z0) + r0 * (y0 + z0) + tri_block_tensor(y0) : y0 * r0;
  }
  for (int A = 1; A < n_at; ++A) {
    const i64 h = tri_block_tensor(n1(A)), l = n1(A) * n2(A), m = tri_block_tensor(n2(A));
    for (int B = 0; B < A; ++B) {
      const i64 r = tri_block_tensor(n1(B)), t = n1(A) * n1(B), y = n1(B) * n2(B), z = tri_block_tensor(n2(B));
      a1 += h * r + h * t + r * t + tri_block_tensor(t);
      a2 += level > 1 ? (y + z) * h + (l + m) * (r + y + z) : y * h + l * r;
    }
    a1 += tri_block_tensor(h);
    a2 += level > 1 ? tri_block_tensor(m) + h * (l + m) + l * m + tri_block_tensor(l) : l * h;
  }
  *size1 = a1;
  *size2 = a2;
}

std::int64_t qm_build_block_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                   int n_at, int onecentre, int hybrid) {
  if (n_at < 1) return 0;
  const std::vector<atom_info> at = atoms_of(elem, q, n_at);
  keyed_records records(q);
  std::vector<double> scratch;
  const double* r0 = qm_doubles(q, QS_R0);
  i64 off = 0;
  onecentre_block(out, scratch, pos, elem, q, at, 0, onecentre);
  off += tri_block_tensor(tri_block_tensor(at[0].n));
  for (int A = 1; A < n_at; ++A) {
    const atom_info& a = at[static_cast<std::size_t>(A)];
    for (int B = 0; B < A; ++B) {
      const atom_info& b = at[static_cast<std::size_t>(B)];
      const double rc = r0[a.e] + r0[b.e];
      // [AA|BB]: the lighter element is the first centre (B for equal ones).
      {
        qm_pair_block_args p = pair_block_setup(records, q, pos, elem, a, b, A, B, rc);
        p.out = out + off;
        p.tail = 1;
        qm_pair_2e_block(p);
        off += tri_block_tensor(a.n) * tri_block_tensor(b.n);
      }
      // [AA|AB] and [BB|AB]: hybrid tensors, single-function centre first.
      for (int which = 0; which < 2; ++which) {
        const i64 n = tri_block_tensor((which == 0 ? a : b).n) * a.n * b.n;
        if (hybrid) {
          qm_hybrid_block_args h = hybrid_block_setup(records, q, pos, a, b, A, B, which, rc);
          h.out = out + off;
          qm_pair_2e_hybrid_block(h);
        } else {
          std::fill(out + off, out + off + n, 0.0);
        }
        off += n;
      }
      off += tri_block_tensor(a.n * b.n);  // [AB|AB], never read
    }
    onecentre_block(out + off, scratch, pos, elem, q, at, A, onecentre);
    off += tri_block_tensor(tri_block_tensor(a.n));
  }
  return off;
}

void qm_pair_coulomb_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q, int A, int B,
                            int tail, int order) {
  const int eA = entry_of_block_tensor(q, elem[A], A), eB = entry_of_block_tensor(q, elem[B], B);
  const atom_info a{eA, q->type_of_entry[eA], q->l1[eA], static_cast<i64>(q->l1[eA] + 1) * (q->l1[eA] + 1)};
  const atom_info b{eB, q->type_of_entry[eB], q->l1[eB], static_cast<i64>(q->l1[eB] + 1) * (q->l1[eB] + 1)};
  keyed_records records(q);
  // The lighter element first (B for equal ones); the first centre's
  // pair runs slow with B first, fast with A first, so B's pair is the
  // fast index either way.
  const bool a_first = elem[A] < elem[B];
  qm_pair_block_args p = pair_block_setup(records, q, pos, elem, a, b, A, B,
                                          qm_doubles(q, QS_R0)[eA] + qm_doubles(q, QS_R0)[eB]);
  p.out = out;
  p.tail = tail;
  p.order = order >= 1 ? 1 : 0;
  qm_pair_2e_block(p);
  // d/dv with v = first - second: by B as it stands with B first, minus it
  // with A first.
  if (p.order == 1 && a_first) {
    const i64 n = 3 * tri_block_tensor(a.n) * tri_block_tensor(b.n);
    for (i64 i = 0; i < n; ++i) out[i] = -out[i];
  }
}

std::int64_t qm_pair_block_tensor_derivs(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                         int A, int B, int order, int hybrid) {
  const int idx[2] = {B, A};
  std::vector<atom_info> at(2);
  for (int k = 0; k < 2; ++k) {
    const int e = entry_of_block_tensor(q, elem[idx[k]], idx[k]), L = q->l1[e];
    at[static_cast<std::size_t>(k)] = {e, q->type_of_entry[e], L, static_cast<i64>(L + 1) * (L + 1)};
  }
  const atom_info& b = at[0];
  const atom_info& a = at[1];
  const i64 ob = tri_block_tensor(tri_block_tensor(b.n)), oa = tri_block_tensor(tri_block_tensor(a.n));
  const i64 size = ob + tri_block_tensor(a.n) * tri_block_tensor(b.n) + tri_block_tensor(a.n) * a.n * b.n + tri_block_tensor(b.n) * a.n * b.n + tri_block_tensor(a.n * b.n) + oa;
  if (!out) return size;
  const int second = order >= 2 ? 1 : 0, ncomp = second ? 6 : 3;
  std::fill(out, out + ncomp * size, 0.0);
  keyed_records records(q);
  const double rc = qm_doubles(q, QS_R0)[a.e] + qm_doubles(q, QS_R0)[b.e];
  std::vector<double> work;
  // Adds the components of a kernel's d/dv output (each n doubles) at
  // offset off of every component of out, times sign (d/dR_A = sign d/dv;
  // the second derivatives take no sign).
  auto place = [&](i64 off, i64 n, double sign) {
    if (second) sign = 1.0;
    for (int c = 0; c < ncomp; ++c)
      for (i64 i = 0; i < n; ++i) out[c * size + off + i] += sign * work[static_cast<std::size_t>(c * n + i)];
  };
  // The field of the other atom in each one-centre block.
  auto field = [&](int own, int other, i64 off, double sign) {
    if (!q->options.vb_read) return;
    const atom_info& O = at[static_cast<std::size_t>(own)];
    const atom_info& K = at[static_cast<std::size_t>(other)];
    const i64 n = tri_block_tensor(tri_block_tensor(O.n));
    work.assign(static_cast<std::size_t>(ncomp * n), 0.0);
    qm_pair_tensor_args t;
    t.out = work.data();
    t.pos_a = pos + 3 * idx[own];
    t.pos_b = pos + 3 * idx[other];
    t.records = qm_pair_blocks(q, QS_VB)[O.t + q->n_types * K.t];
    t.scale = qm_entry_pairs(q, QS_AVB)[O.e];
    t.values = &qm_pairs(q, QS_BVB)[K.e];
    t.rc = rc;
    t.L = O.L;
    t.kmax = 4 * O.L;
    t.order = 1 + second;
    qm_pair_2e_tensor(t);
    place(off, n, sign);
  };
  field(0, 1, 0, -1.0);
  i64 off = ob;
  {
    // [AA|BB] with the lighter element first (B for equal ones).
    const bool a_first = elem[A] < elem[B];
    const i64 n = tri_block_tensor(a.n) * tri_block_tensor(b.n);
    work.assign(static_cast<std::size_t>(ncomp * n), 0.0);
    qm_pair_block_args p = pair_block_setup(records, q, pos, elem, a, b, A, B, rc);
    p.out = work.data();
    p.tail = 1;
    p.order = 1 + second;
    qm_pair_2e_block(p);
    place(off, n, a_first ? 1.0 : -1.0);
    off += n;
  }
  for (int which = 0; which < 2; ++which) {
    const i64 n = tri_block_tensor((which == 0 ? a : b).n) * a.n * b.n;
    if (!hybrid) {
      off += n;
      continue;
    }
    work.assign(static_cast<std::size_t>(ncomp * n), 0.0);
    qm_hybrid_block_args h = hybrid_block_setup(records, q, pos, a, b, A, B, which, rc);
    h.out = work.data();
    h.order = 1 + second;
    qm_pair_2e_hybrid_block(h);
    place(off, n, which == 0 ? -1.0 : 1.0);
    off += n;
  }
  off += tri_block_tensor(a.n * b.n);
  field(1, 0, off, 1.0);
  return size;
}

namespace {

struct set2_atom_block_tensor {
  int e, t, L1, L2;
  i64 n1, n2;
};

set2_atom_block_tensor set2_atom_block_tensor_of(const qmdata_rec* q, int z, int atom) {
  const int e = entry_of_block_tensor(q, z, atom), L1 = q->l1[e], L2 = q->l2[e];
  return {e, q->type_of_entry[e], L1, L2, static_cast<i64>(L1 + 1) * (L1 + 1),
          L2 < 0 ? 0 : static_cast<i64>(L2 + 1) * (L2 + 1)};
}

std::vector<set2_atom_block_tensor> set2_atoms_block_tensor(const int* elem, const qmdata_rec* q, int n_at) {
  std::vector<set2_atom_block_tensor> at(static_cast<std::size_t>(n_at));
  for (int a = 0; a < n_at; ++a) at[static_cast<std::size_t>(a)] = set2_atom_block_tensor_of(q, elem[a], a);
  return at;
}

// One second-set pair sub-block: the first centre F and the second S, the
// table, the amplitudes of the two pairs (0 first set, 1 mixed, 2 second
// set), the shells (index 1 negative: packed first pair; index 3 negative:
// packed second pair), the orientation, whether the mixed scales enter,
// and the size.
struct set2_pair_spec_block_tensor {
  int F, S, slot;
  bool symmetric;
  int amp_f, amp_s;
  std::array<int, 4> l;
  int orient;
  bool scaled;
  i64 size;
};

// The pair sub-blocks of atoms A > B in their order (level 1: the two
// linear in the second set); returns their number.
int set2_pair_specs_block_tensor(set2_pair_spec_block_tensor* v, const std::vector<set2_atom_block_tensor>& at,
                                 const int* elem, int A, int B, bool all) {
  const set2_atom_block_tensor& a = at[static_cast<std::size_t>(A)];
  const set2_atom_block_tensor& b = at[static_cast<std::size_t>(B)];
  // Symmetric tables: the lighter element is the first centre (B for equal
  // ones); A first stores the first pair slow.
  const bool a_first = elem[A] < elem[B];
  const int F = a_first ? A : B, S = a_first ? B : A, orient = a_first ? -1 : 1;
  const set2_atom_block_tensor& f = a_first ? a : b;
  const set2_atom_block_tensor& g = a_first ? b : a;
  const i64 hA = tri_block_tensor(a.n1), hB = tri_block_tensor(b.n1);
  const i64 mA = tri_block_tensor(a.n2), mB = tri_block_tensor(b.n2);
  const i64 lA = a.n1 * a.n2, lB = b.n1 * b.n2;
  int n = 0;
  if (all) {
    v[n++] = {B, A, QS_G20B, false, 2, 0, {-1, b.L2, -1, a.L1}, 1, false, hA * mB};
    v[n++] = {A, B, QS_G20B, false, 2, 0, {-1, a.L2, -1, b.L1}, 1, false, hB * mA};
    v[n++] = {F, S, QS_G22B, true, 2, 2, {-1, f.L2, -1, g.L2}, orient, false, mA * mB};
  }
  v[n++] = {B, A, QS_G10B, false, 1, 0, {b.L2, b.L1, -1, a.L1}, 1, true, hA * lB};
  v[n++] = {A, B, QS_G10B, false, 1, 0, {a.L2, a.L1, -1, b.L1}, 1, true, hB * lA};
  if (all) {
    v[n++] = {B, A, QS_G12B, false, 1, 2, {b.L2, b.L1, -1, a.L2}, 1, false, mA * lB};
    v[n++] = {A, B, QS_G12B, false, 1, 2, {a.L2, a.L1, -1, b.L2}, 1, false, mB * lA};
    v[n++] = {F, S, QS_G11B, true, 1, 1, {f.L2, f.L1, g.L2, g.L1}, orient, false, lA * lB};
  }
  return n;
}

// Writes the sub-block (order 0) or its three derivatives by v = R_F - R_S
// (order 1) to out.
void set2_pair_block_tensor(double* out, const set2_pair_spec_block_tensor& p,
                            const std::vector<set2_atom_block_tensor>& at, keyed_records& records,
                            const qmdata_rec* q, const double* pos, int order, int tail = 1) {
  if (p.size == 0) return;
  const set2_atom_block_tensor& f = at[static_cast<std::size_t>(p.F)];
  const set2_atom_block_tensor& g = at[static_cast<std::size_t>(p.S)];
  auto amplitudes = [&](int kind, int e) {
    return qm_entry_doubles(q, kind == 0 ? QS_QA : kind == 1 ? QS_Q1A : QS_Q2A)[e];
  };
  qm_pair_block_args b;
  b.out = out;
  b.pos_a = pos + 3 * p.F;
  b.pos_b = pos + 3 * p.S;
  b.records = records.table(p.slot, p.symmetric, f.t, g.t, p.l);
  if (p.scaled) {
    b.scale_a1 = qm_entry_doubles(q, QS_AG1B)[f.e];
    b.scale_a = qm_entry_doubles(q, QS_AG0B)[f.e];
    b.scale_b = qm_entry_doubles(q, QS_AG0B)[g.e];
  }
  b.amp_a = amplitudes(p.amp_f, f.e);
  b.amp_b = amplitudes(p.amp_s, g.e);
  b.rc = qm_doubles(q, QS_R0)[f.e] + qm_doubles(q, QS_R0)[g.e];
  b.rect_a = p.l[0] >= 0 ? 1 : 0;
  b.rect_b = p.l[2] >= 0 ? 1 : 0;
  b.la1 = p.l[0];
  b.la = p.l[1];
  b.lb1 = p.l[2];
  b.lb = p.l[3];
  b.orient = p.orient;
  b.tail = tail;
  b.order = order;
  qm_pair_2e_block(b);
}

// Sizes of an atom's second-set one-centre blocks: level above 1
// [A1A1|A2A2], [A2A2|A2A2], [A1A1|A1A2], [A2A2|A1A2], [A1A2|A1A2]; level 1
// [A1A1|A1A2] alone.
i64 set2_onecentre_size_block_tensor(const set2_atom_block_tensor& a, bool all) {
  const i64 h = tri_block_tensor(a.n1), l = a.n1 * a.n2, m = tri_block_tensor(a.n2);
  return all ? h * m + tri_block_tensor(m) + h * l + m * l + tri_block_tensor(l) : h * l;
}

} // namespace

std::int64_t qm_build_block_tensor_set2(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n_at, int level, int onecentre) {
  if (n_at < 1) return 0;
  const std::vector<set2_atom_block_tensor> at = set2_atoms_block_tensor(elem, q, n_at);
  keyed_records records(q);
  const bool all = level > 1;
  i64 off = 0;
  // The one-centre blocks of atom a, each of `size` doubles.
  auto onecentre_part = [&](int slot, const set2_atom_block_tensor& a, int la, int lb, int lc, int ld, int o1,
                            int o3, int o2, i64 size) {
    if (onecentre < 0) std::fill(out + off, out + off + size, 0.0);
    else if (size > 0) qm_expand_2e_params(out + off, qm_entry_doubles(q, slot)[a.e], la, lb, lc, ld, o1, o3, o2);
    off += size;
  };
  auto onecentre_blocks = [&](int A) {
    const set2_atom_block_tensor& a = at[static_cast<std::size_t>(A)];
    const i64 h = tri_block_tensor(a.n1), l = a.n1 * a.n2, m = tri_block_tensor(a.n2);
    if (all) {
      onecentre_part(QS_G20A, a, a.L2, a.L2, a.L1, a.L1, 0, 0, 1, h * m);
      onecentre_part(QS_G22A, a, a.L2, a.L2, a.L2, a.L2, 0, 0, 0, tri_block_tensor(m));
    }
    onecentre_part(QS_G10A, a, a.L2, a.L1, a.L1, a.L1, 1, 0, 1, h * l);
    if (all) {
      onecentre_part(QS_G12A, a, a.L2, a.L1, a.L2, a.L2, 1, 0, 1, m * l);
      onecentre_part(QS_G11A, a, a.L2, a.L1, a.L2, a.L1, 1, 1, 0, tri_block_tensor(l));
    }
  };
  set2_pair_spec_block_tensor specs[8];
  onecentre_blocks(0);
  for (int A = 1; A < n_at; ++A) {
    for (int B = 0; B < A; ++B) {
      const int n = set2_pair_specs_block_tensor(specs, at, elem, A, B, all);
      for (int k = 0; k < n; ++k) {
        set2_pair_block_tensor(out + off, specs[k], at, records, q, pos, 0);
        off += specs[k].size;
      }
    }
    onecentre_blocks(A);
  }
  return off;
}

void qm_pair_cross_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int i, int g,
                           int tail, int order) {
  // The two atoms as local atoms 1 (i) and 0 (g), so that the sub-blocks
  // come in the block tensor's order for A = i, B = g.
  const std::vector<set2_atom_block_tensor> at = {set2_atom_block_tensor_of(q, elem[g], g),
                                                  set2_atom_block_tensor_of(q, elem[i], i)};
  const int z2[2] = {elem[g], elem[i]};
  const double p2[6] = {pos[3 * g], pos[3 * g + 1], pos[3 * g + 2], pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]};
  set2_pair_spec_block_tensor specs[8];
  const int n = set2_pair_specs_block_tensor(specs, at, z2, 1, 0, false);
  keyed_records records(q);
  const int ncomp = order >= 1 ? 3 : 1;
  i64 off = 0;
  for (int k = 0; k < n; ++k) {
    const set2_pair_spec_block_tensor& p = specs[k];
    double* o = out + ncomp * off;
    set2_pair_block_tensor(o, p, at, records, q, p2, ncomp == 3 ? 1 : 0, tail);
    // d/dv with v = R_F - R_S: by R_g (local atom 0) as it stands with g
    // first, minus it otherwise.
    if (ncomp == 3 && p.F != 0)
      for (i64 x = 0; x < 3 * p.size; ++x) o[x] = -o[x];
    off += p.size;
  }
}

std::int64_t qm_pair_block_tensor_set2_derivs(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                              int A, int B, int level, int order) {
  const int n_at = std::max(A, B) + 1;
  const std::vector<set2_atom_block_tensor> at = set2_atoms_block_tensor(elem, q, n_at);
  const bool all = level > 1;
  set2_pair_spec_block_tensor specs[8];
  const int n = set2_pair_specs_block_tensor(specs, at, elem, A, B, all);
  const i64 head = set2_onecentre_size_block_tensor(at[static_cast<std::size_t>(B)], all);
  i64 size = head + set2_onecentre_size_block_tensor(at[static_cast<std::size_t>(A)], all);
  for (int k = 0; k < n; ++k) size += specs[k].size;
  if (!out) return size;
  const int second = order >= 2 ? 1 : 0, ncomp = second ? 6 : 3;
  std::fill(out, out + ncomp * size, 0.0);
  keyed_records records(q);
  std::vector<double> work;
  i64 off = head;
  for (int k = 0; k < n; ++k) {
    const set2_pair_spec_block_tensor& p = specs[k];
    work.assign(static_cast<std::size_t>(ncomp * p.size), 0.0);
    set2_pair_block_tensor(work.data(), p, at, records, q, pos, 1 + second);
    // d/dR_A = d/dv with A the first centre, -d/dv otherwise; the second
    // derivatives take no sign.
    const double sign = second || p.F == A ? 1.0 : -1.0;
    for (int c = 0; c < ncomp; ++c)
      for (i64 i = 0; i < p.size; ++i) out[c * size + off + i] = sign * work[static_cast<std::size_t>(c * p.size + i)];
    off += p.size;
  }
  return size;
}

std::int64_t qm_build_block_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                    int n_at, int level, int onecentre, int hybrid) {
  const i64 first = qm_build_block_tensor(out, pos, elem, q, n_at, onecentre, hybrid);
  return qm_build_block_tensor_set2(out + first, pos, elem, q, n_at, level, onecentre);
}

} // namespace talvero
