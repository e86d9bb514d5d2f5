#include "correlation/spin_orbital_full/sn_kernels.hpp"

namespace talvero {

void so_t2_add_oo_vv_terms(double* R, const double* T, const double* Xoo, const double* Xvv,
                           so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          double v = 0.0;
          if (a != b && i != j) {
            double s = 0.0;
            for (int c = 0; c < nv; ++c)
              s += T[x.vvoo(a, c, i, j)] * Xvv[x.vv(b, c)] + Xvv[x.vv(a, c)] * T[x.vvoo(c, b, i, j)];
            for (int k = 0; k < no; ++k)
              s -= Xoo[x.oo(i, k)] * T[x.vvoo(a, b, k, j)] + T[x.vvoo(a, b, i, k)] * Xoo[x.oo(j, k)];
            v = R[x.vvoo(a, b, i, j)] + s;
          }
          R[x.vvoo(a, b, i, j)] = v;
          R[x.vvoo(b, a, i, j)] = -v;
          R[x.vvoo(a, b, j, i)] = -v;
          R[x.vvoo(b, a, j, i)] = v;
        }
}

} // namespace talvero
