// Packed symmetric matrices (element (i, j) at max (max + 1)/2 + min) moved
// between the whole function space and a subset made of index ranges, and
// two small vector helpers of the NDDO code.
#pragma once

namespace talvero {

// The subset list r of ranges (start[k], len[k]), k < count, concatenated in
// order; m ints from the memory stack, released with the object.
class nddo_subset_list {
public:
  nddo_subset_list(const int* start, const int* len, int count);
  ~nddo_subset_list();
  nddo_subset_list(const nddo_subset_list&) = delete;
  nddo_subset_list& operator=(const nddo_subset_list&) = delete;
  int size() const { return m_; }
  int operator[](int j) const { return r_[j]; }

private:
  int m_ = 0;
  int* r_ = nullptr;
};

// The subset: ranges k = 0..count-1 of len[k] indices from start[k],
// concatenated in order into the list r of m = sum len[k] positions; small
// is packed over the positions 0..m-1. Repeated positions receive every
// contribution.
// big(r[j], r[k]) += x small(j, k) for all k <= j < m.
void nddo_packed_scatter_add(double* big, const double* small, const int* start, const int* len,
                             int count, double x);
// small(j, k) = big(r[j], r[k]) for all k <= j < m.
void nddo_packed_gather(const double* big, double* small, const int* start, const int* len,
                        int count);

// y_i += a x_i^2 for i < n.
void nddo_vec_add_scaled_squares(double* y, const double* x, int n, double a);

// The distinct values, within tol, of the entries v_j with |v_j| > tol:
// distinct receives each new value in order of first appearance, pairs the
// pair (j, k) of every kept entry and the position k of its value in
// distinct (two ints each); n_pairs and n_distinct the counts. distinct
// needs room for n values and pairs for 2n ints.
void nddo_distinct_values(const double* v, double* distinct, int* pairs, int* n_pairs,
                          int* n_distinct, int n, double tol);

} // namespace talvero
