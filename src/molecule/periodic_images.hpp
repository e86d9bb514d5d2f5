// Periodic images of a cell and the folding of derivatives over all images
// onto the variables of one cell: the 3c home coordinates of its c atoms and
// the six cell variables a_x, b_x, b_y, c_x, c_y, c_z (cell positions 0, 3,
// 4, 6, 7, 8 of the vectors a, b, c stored one after another).
// Image k (of m) is translated by t0 a + t1 b + t2 c, (t0, t1, t2) being
// triple k; triple 0 is (0, 0, 0), the home cell.
#pragma once

namespace talvero {

// Block k of images (3c doubles) = home + t0 a + t1 b + t2 c. images may be
// home itself (block 0 is then written last). Nothing when c < 1 or m < 1.
void mol_cell_images(double* images, const double* home, const double* cell, const int* triples,
                     int c, int m);

// grad holds the gradient over the m image blocks and has room for at least
// 3c + 6 values; on return: the 3c home-atom gradient, then the six
// cell-variable gradients.
void mol_cell_fold_gradient(double* grad, const int* triples, int c, int m);

// hess holds the packed Hessian of order 3cm over the images and has room for
// the packed triangle of order 3c + 6; on return it holds J^T H J, packed of
// order 3c + 6 (home atoms first, then the six cell variables). Work space
// comes from the memory stack.
void mol_cell_fold_hessian(double* hess, const int* triples, int c, int m);

} // namespace talvero
