// Dense serial references for the distributed correlated records: tensors
// in storage order (first index fastest), contractions written as index
// strings ("abck,ckij->abij"), the transfer of a tensor to and from a
// distributed or replicated record, and four-index transformations of a full
// AO integral tensor. Every process holds the whole tensors, so the results
// of the collective kernels can be compared on all of them.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <map>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero::test::cc {

struct Tensor {
  std::vector<int> dims;
  std::vector<double> v;

  Tensor() = default;
  explicit Tensor(std::vector<int> d, double fill = 0.0) : dims(std::move(d)) {
    std::size_t n = 1;
    for (int x : dims) n *= static_cast<std::size_t>(x);
    v.assign(n, fill);
  }
  std::size_t size() const { return v.size(); }
  std::size_t offset(const std::vector<int>& idx) const {
    std::size_t o = 0, stride = 1;
    for (std::size_t k = 0; k < dims.size(); ++k) {
      o += stride * static_cast<std::size_t>(idx[k]);
      stride *= static_cast<std::size_t>(dims[k]);
    }
    return o;
  }
  template <class... I>
  double& operator()(I... i) {
    return v[offset({static_cast<int>(i)...})];
  }
  template <class... I>
  double operator()(I... i) const {
    return v[offset({static_cast<int>(i)...})];
  }
  // The size of one slice of the last index.
  std::size_t slice() const { return dims.empty() ? 1 : v.size() / std::size_t(dims.back()); }
};

inline Tensor random_tensor(std::vector<int> dims, unsigned seed) {
  Tensor t(std::move(dims));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : t.v) x = u(rng);
  return t;
}

// a A + b B (same shapes).
inline Tensor lin(double a, const Tensor& A, double b, const Tensor& B) {
  assert(A.dims == B.dims);
  Tensor r(A.dims);
  for (std::size_t k = 0; k < r.size(); ++k) r.v[k] = a * A.v[k] + b * B.v[k];
  return r;
}
inline Tensor scaled(double a, const Tensor& A) {
  Tensor r = A;
  for (double& x : r.v) x *= a;
  return r;
}

// Sum of products over every index letter: "ab,bc->ac" with the letters of
// each operand in its storage order. Extents come from the operands; an
// output letter that no operand has takes its extent from `extra`.
inline Tensor einsum(const std::string& spec, const std::vector<const Tensor*>& ops,
                     const std::map<char, int>& extra = {}) {
  const auto arrow = spec.find("->");
  const std::string lhs = spec.substr(0, arrow), out = spec.substr(arrow + 2);
  std::vector<std::string> terms;
  for (std::size_t s = 0, e; s <= lhs.size(); s = e + 1) {
    e = lhs.find(',', s);
    if (e == std::string::npos) e = lhs.size();
    terms.push_back(lhs.substr(s, e - s));
  }
  assert(terms.size() == ops.size());
  std::map<char, int> ext = extra;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    assert(terms[t].size() == ops[t]->dims.size());
    for (std::size_t k = 0; k < terms[t].size(); ++k) {
      auto [it, fresh] = ext.emplace(terms[t][k], ops[t]->dims[k]);
      assert(fresh || it->second == ops[t]->dims[k]);
      (void)it;
      (void)fresh;
    }
  }
  std::string letters;
  for (auto& [c, n] : ext) letters += c;
  const std::size_t L = letters.size();
  std::vector<int> odims;
  for (char c : out) odims.push_back(ext.at(c));
  Tensor r(odims);
  // Stride of every letter in every operand and in the result (a letter
  // repeated in one term walks its diagonal).
  auto strides = [&](const std::string& term, const std::vector<int>& dims) {
    std::vector<std::size_t> st(L, 0);
    std::size_t s = 1;
    for (std::size_t k = 0; k < term.size(); ++k) {
      st[letters.find(term[k])] += s;
      s *= static_cast<std::size_t>(dims[k]);
    }
    return st;
  };
  std::vector<std::vector<std::size_t>> ts;
  for (std::size_t t = 0; t < terms.size(); ++t) ts.push_back(strides(terms[t], ops[t]->dims));
  const std::vector<std::size_t> os = strides(out, odims);
  for (char c : letters)
    if (ext.at(c) == 0) return r;
  std::vector<int> val(L, 0), extent;
  for (char c : letters) extent.push_back(ext.at(c));
  for (;;) {
    double p = 1.0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      std::size_t o = 0;
      for (std::size_t q = 0; q < L; ++q) o += ts[t][q] * static_cast<std::size_t>(val[q]);
      p *= ops[t]->v[o];
    }
    std::size_t o = 0;
    for (std::size_t q = 0; q < L; ++q) o += os[q] * static_cast<std::size_t>(val[q]);
    r.v[o] += p;
    std::size_t k = 0;
    for (; k < L; ++k) {
      if (++val[k] < extent[k]) break;
      val[k] = 0;
    }
    if (k == L) break;
  }
  return r;
}
inline Tensor einsum(const std::string& spec, const Tensor& A) { return einsum(spec, {&A}); }
inline Tensor einsum(const std::string& spec, const Tensor& A, const Tensor& B) {
  return einsum(spec, {&A, &B});
}
inline Tensor einsum(const std::string& spec, const Tensor& A, const Tensor& B, const Tensor& C) {
  return einsum(spec, {&A, &B, &C});
}

// The tensor with its first two indices exchanged (each leading sub-block
// transposed), and the closed-shell partner 2A - A^T.
inline Tensor swap01(const Tensor& A) {
  std::string from = "ab", to = "ba";
  for (std::size_t k = 2; k < A.dims.size(); ++k) from += char('c' + k), to += char('c' + k);
  return einsum(from + "->" + to, A);
}
inline Tensor tilde(const Tensor& A) { return lin(2.0, A, -1.0, swap01(A)); }

inline double max_abs_diff(const Tensor& A, const Tensor& B) {
  assert(A.size() == B.size());
  double d = 0.0;
  // A NaN anywhere (an element left unwritten in a garbage-filled record)
  // is the result: std::max would drop it.
  for (std::size_t k = 0; k < A.size(); ++k) {
    const double e = std::fabs(A.v[k] - B.v[k]);
    if (std::isnan(e)) return e;
    d = std::max(d, e);
  }
  return d;
}
inline double max_abs(const Tensor& A) {
  double d = 0.0;
  for (double x : A.v) {
    if (std::isnan(x)) return x;
    d = std::max(d, std::fabs(x));
  }
  return d;
}

// ---- Records.

// Creates the distributed record of the tensor's shape, dealt over its last
// index (drec_create(d0, d1 or 1, the product of the middle extents, last)),
// and writes every process's slices.
inline void put_dist(const char* name, const Tensor& T) {
  const auto& d = T.dims;
  const int dealt = d.back();
  int mid = 1;
  for (std::size_t k = 2; k + 1 < d.size(); ++k) mid *= d[k];
  drec_create(name, d[0], d.size() > 2 ? d[1] : 1, mid, dealt, 1);
  const std::int64_t s = static_cast<std::int64_t>(T.slice());
  for (int i = 0; i < dealt; ++i)
    if (drec_owns(i))
      rec_write(name, 8 * drec_block_offset(i, s, dealt, 0), T.v.data() + s * i, 8 * s);
}

// The whole distributed record on every process.
inline Tensor get_dist(const char* name, const std::vector<int>& dims) {
  Tensor T(dims);
  const int dealt = dims.back();
  const std::int64_t s = static_cast<std::int64_t>(T.slice());
  for (int i = 0; i < dealt; ++i)
    if (drec_owns(i))
      rec_read(name, 8 * drec_block_offset(i, s, dealt, 0), T.v.data() + s * i, 8 * s);
  message_long(T.v.data(), static_cast<std::int64_t>(T.size()), MSG_DOUBLE, 0, '+');
  message_long(T.v.data(), static_cast<std::int64_t>(T.size()), MSG_DOUBLE, 0, 'b');
  return T;
}

// Creates a replicated record of the tensor's size and writes it (master).
inline void put_rep(const char* name, const Tensor& T) {
  drec_create(name, static_cast<int>(T.size()), 1, 0, 0, 1);
  if (run_state.master) rec_write(name, 0, T.v.data(), 8 * static_cast<std::int64_t>(T.size()));
}

// A replicated record read by the master, on every process.
inline Tensor get_rep(const char* name, const std::vector<int>& dims) {
  Tensor T(dims);
  if (run_state.master) rec_read(name, 0, T.v.data(), 8 * static_cast<std::int64_t>(T.size()));
  message_long(T.v.data(), static_cast<std::int64_t>(T.size()), MSG_DOUBLE, 0, 'b');
  return T;
}

// One record of a kernel call: its name, its content before the call and
// whether it is distributed (dealt over its last index) or replicated.
struct rec_arg {
  const char* name;
  Tensor value;
  bool distributed = true;
};

// Creates and fills the records in order, runs the call, reads back the
// record args[result] and frees the records in reverse order.
inline Tensor run_on_records(const std::vector<rec_arg>& args, std::size_t result,
                             const std::function<void()>& call) {
  for (const rec_arg& a : args) {
    if (a.distributed) put_dist(a.name, a.value);
    else put_rep(a.name, a.value);
  }
  call();
  const rec_arg& r = args[result];
  Tensor out = r.distributed ? get_dist(r.name, r.value.dims) : get_rep(r.name, r.value.dims);
  for (std::size_t k = args.size(); k-- > 0;) rec_free(args[k].name);
  return out;
}

// A tensor of the shape filled with NaN: a result that must not be read.
inline Tensor garbage(std::vector<int> dims) { return Tensor(std::move(dims), std::nan("")); }

// ---- Four-index transformations.

// (pq|rs) over the columns of four coefficient blocks: eri holds the AO
// tensor, (mn|ls) at ((m N + n) N + l) N + s; C is N x M column-major and a
// block is (first column, count); a count of -1 means the AO index itself.
// The result has the dims (n_p, n_q, n_r, n_s), element [p,q,r,s] = (pq|rs).
struct cols {
  int first, count;
};
inline Tensor mo_eri(const std::vector<double>& eri, int N, const std::vector<double>& C,
                     cols P, cols Q, cols R, cols S) {
  auto block = [&](cols c) {
    Tensor B({N, c.count < 0 ? N : c.count});
    for (int k = 0; k < B.dims[1]; ++k)
      for (int mu = 0; mu < N; ++mu)
        B(mu, k) = c.count < 0 ? (mu == k ? 1.0 : 0.0) : C[std::size_t(mu) + std::size_t(N) * (c.first + k)];
    return B;
  };
  Tensor A({N, N, N, N});
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n)
      for (int l = 0; l < N; ++l)
        for (int s = 0; s < N; ++s)
          A(m, n, l, s) = eri[((std::size_t(m) * N + n) * N + l) * N + s];
  const Tensor bp = block(P), bq = block(Q), br = block(R), bs = block(S);
  Tensor t1 = einsum("mnls,mp->pnls", A, bp);
  Tensor t2 = einsum("pnls,nq->pqls", t1, bq);
  Tensor t3 = einsum("pqls,lr->pqrs", t2, br);
  return einsum("pqrs,st->pqrt", t3, bs);
}

} // namespace talvero::test::cc
