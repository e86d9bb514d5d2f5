// A small IM parametrisation problem for the objective's tests and its
// benchmark: molecules of placed W and M instances with potential points,
// three independent parameters with signed ties, reactions and functions.
// The reference holds the model's own values at x0, so the residuals vanish
// there.
#pragma once

#include "im_model_data.hpp"
#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_objective.hpp"
#include "models/model_fit/fit_reference.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/run.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvero::test {

// One molecule with the storage its molecule_rec points into.
struct fit_im_molecule {
  im_molecule atoms;
  std::vector<int> frag_charge, frag_mult;
  molecule_rec mol{};
};

struct fit_im_case {
  std::unique_ptr<imdata_rec> record;
  std::vector<std::unique_ptr<fit_im_molecule>> storage;
  std::vector<const molecule_rec*> molecules;
  std::vector<fit_ref_rec> refs;
  std::vector<fit_weight_rec> weights;
  std::vector<std::string> name_text;
  std::vector<const char*> names;
  std::vector<fit_param_rec> params;
  std::vector<int> index, lists, owners;
  std::vector<double> x0, reference, reaction_coefs, reaction_weights, function_coefs, functions;
  int nf = 3, nreact = 0, nfunc = 0, nres = 0;
  int model_code = 3;      // another model's molecules may be set up the same way
  void* model = nullptr;   // that model's record (null: the IM record)
};

// n molecules (2 or 3 instances each, placements from k); nreact reactions
// and nfunc functions (the first one active at x0).
inline fit_im_case fit_im_make_case(int n, int nreact, int nfunc) {
  fit_im_case c;
  c.record = im_record_wm();
  for (int k = 0; k < n; ++k) {
    auto m = std::make_unique<fit_im_molecule>();
    const double s = 0.37 * k;
    std::vector<im_instance> inst = {
        {0, 1, im_rotation(1, 2 + s, 3, 0.7 + s), {0.3, -0.2, 0.5 * s}},
        {1, 2, im_rotation(-1, 0.5, 2 - s, 2.1 - s), {5.5 + 0.3 * std::sin(3 * s), 1.0, -0.4}}};
    if (k % 3 != 1) inst.push_back({0, 3, im_rotation(0, 1 + s, -1, -1.3 + s), {-1.2, 4.8 + 0.2 * s, 2.0}});
    for (const im_instance& in : inst) m->atoms.add(*c.record, in);
    m->frag_charge = {1, 1};
    m->frag_mult = {1, 1};
    molecule_rec& mol = m->mol;
    mol.natom = m->atoms.N;
    mol.z = m->atoms.z.data();
    mol.coords = m->atoms.xyz.data();
    mol.type_name = m->atoms.labels.data();
    mol.frag_charge = m->frag_charge.data();
    mol.frag_mult = m->frag_mult.data();
    fit_ref_rec ref;
    ref.N = mol.natom;
    ref.M = 2;
    ref.esp_mode = 1;
    ref.points = {9.0, 1.0 + s, -2.0, -3.0, 8.5, 1.5 * s};
    ref.point_weights = {0.8, 1.3};
    ref.gradient_metric.assign(static_cast<std::size_t>(3 * ref.N) * (3 * ref.N + 1) / 2, 0.0);
    c.refs.push_back(ref);
    fit_weight_rec w = fit_weight_defaults();
    for (double& v : w.w) v = 0.0;
    w.w[0] = 1.0 + 0.1 * k;  // e
    w.w[2] = 0.5;            // r
    w.w[5] = 0.3;            // a
    w.w[6] = 0.2;            // c6
    w.w[7] = 0.7;            // v
    c.weights.push_back(w);
    c.name_text.push_back("im" + std::to_string(k));
    c.storage.push_back(std::move(m));
  }
  for (auto& m : c.storage) c.molecules.push_back(&m->mol);
  for (const std::string& s : c.name_text) c.names.push_back(s.c_str());
  const char* names[5] = {"b[W:M]2", "c[W]1", "c[M]1", "a[W]2", "d[M]1"};
  c.params.assign(5, fit_param_rec{});
  for (int i = 0; i < 5; ++i) std::strcpy(c.params[i].name, names[i]);
  qm_im_parse_param_names(c.params.data(), c.record.get(), 5);
  c.index = {1, -2, 2, 3, 3};
  c.lists = {0, 1, 3, 5};
  c.x0 = {*c.params[0].value, -*c.params[1].value, *c.params[3].value};
  c.owners.assign(n, 0);
  c.nreact = nreact;
  for (int r = 0; r < nreact; ++r) {
    for (int k = 0; k < n; ++k) c.reaction_coefs.push_back((k + r) % 3 == 0 ? 1.0 : (k % 2 ? -1.0 : 0.5));
    c.reaction_weights.push_back(2.0 + r);
  }
  c.nfunc = nfunc;
  for (int f = 0; f < nfunc; ++f) {
    const double row[3] = {1.0, 0.5 * (f + 1), -0.3};
    c.function_coefs.insert(c.function_coefs.end(), row, row + 3);
    const double y0 = row[0] * c.x0[0] + row[1] * c.x0[1] + row[2] * c.x0[2];
    // The first function is active at x0 (its interval ends below y0).
    const double rec[4] = {f == 0 ? y0 - 2.0 : y0 - 0.5, f == 0 ? y0 - 0.3 : y0 + 0.5, 0.8, 0.6};
    c.functions.insert(c.functions.end(), rec, rec + 4);
  }
  return c;
}

// One objective evaluation at x; g and H null select the mode.
struct fit_im_result {
  double F = 0.0;
  std::vector<double> g, H, residuals, errors, seconds;
  std::vector<int> status;
};

inline fit_im_result fit_im_objective(fit_im_case& c, std::vector<double> x, int mode, int print = -1) {
  fit_im_result r;
  const int n = static_cast<int>(c.molecules.size());
  if (c.nres == 0) {
    for (const fit_ref_rec& ref : c.refs) c.nres += qm_fit_layout(ref, 0, 0).count;
  }
  if (c.reference.empty()) c.reference.assign(c.nres, 0.0);
  r.g.assign(c.nf, 0.0);
  r.H.assign(static_cast<std::size_t>(c.nf) * (c.nf + 1) / 2, 0.0);
  r.residuals.assign(c.nres, 0.0);
  r.errors.assign(std::max(c.nreact, 1), 0.0);
  r.seconds.assign(n, 0.0);
  r.status.assign(n, 0);
  std::vector<double> scratch(c.nres), react_scratch(std::max(c.nreact, 1));
  fit_objective_args a;
  a.F = &r.F;
  a.g = mode >= 1 ? r.g.data() : nullptr;
  a.H = mode >= 2 ? r.H.data() : nullptr;
  a.x = x.data();
  a.residuals = r.residuals.data();
  a.reaction_errors = r.errors.data();
  a.d1 = 1e-4;
  a.scratch = scratch.data();
  a.reaction_scratch = react_scratch.data();
  a.reference = c.reference.data();
  a.reaction_coefs = c.reaction_coefs.data();
  a.reaction_weights = c.reaction_weights.data();
  a.function_coefs = c.function_coefs.data();
  a.functions = c.functions.data();
  a.seconds = r.seconds.data();
  a.status = r.status.data();
  a.molecules = c.molecules.data();
  a.refs = c.refs.data();
  a.weights = c.weights.data();
  a.names = c.names.data();
  a.model = c.model ? c.model : c.record.get();
  a.params = c.params.data();
  a.index = c.index.data();
  a.lists = c.lists.data();
  a.owners = c.owners.data();
  a.n = n;
  a.nres = c.nres;
  a.nreact = c.nreact;
  a.nf = c.nf;
  a.nnames = static_cast<int>(c.params.size());
  a.nfunc = c.nfunc;
  a.model_code = c.model_code;
  a.print = print;
  qm_fit_objective(a);
  return r;
}

// The reference becomes the model's values at x0 (zero residuals there).
inline void fit_im_reference_at_x0(fit_im_case& c) {
  c.reference.clear();
  const fit_im_result r = fit_im_objective(c, c.x0, 0);
  c.reference = r.residuals;
}

} // namespace talvero::test
