// The functions that run the entries of the method table whose runners
// live in jobs/: the model theories.
#pragma once

#include "methods/derivative_order.hpp"
#include "methods/method_table.hpp"

namespace talvero {

// Runs the model theory of the entry (route model); evaluations is the
// count of evaluations before this one.
void job_run_model(const method_entry& e, derivative_order order, int evaluations);

// Hands the models the services of the layers beside them: the typed
// model-Hessian terms of the MM0 variant -2, which the MM0 theories, the
// DYNAMIC1P quench and the MM0 fit reach. Called once before any task.
void job_install_model_services();

// True when the runner is one of the model theories bound here.
bool job_model_bound(method_runner runner);

} // namespace talvero
