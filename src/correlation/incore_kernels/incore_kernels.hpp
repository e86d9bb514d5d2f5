// All in-core contraction kernels of the closed-shell correlated methods.
#pragma once

#include "correlation/incore_kernels/amplitude_products.hpp"
#include "correlation/incore_kernels/cis_matrix.hpp"
#include "correlation/incore_kernels/density_pairs.hpp"
#include "correlation/incore_kernels/density_products.hpp"
#include "correlation/incore_kernels/doubles_linear.hpp"
#include "correlation/incore_kernels/doubles_nonlinear.hpp"
#include "correlation/incore_kernels/doubles_quadratic.hpp"
#include "correlation/incore_kernels/first_order_solvers.hpp"
#include "correlation/incore_kernels/linear_coupling.hpp"
#include "correlation/incore_kernels/overlap_terms.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "correlation/incore_kernels/quadratic_general.hpp"
#include "correlation/incore_kernels/singles_nonlinear.hpp"
#include "correlation/incore_kernels/spin_adapted.hpp"
#include "correlation/incore_kernels/triples_energy.hpp"
#include "correlation/incore_kernels/trilinear.hpp"
