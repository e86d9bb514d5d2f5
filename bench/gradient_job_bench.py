#!/usr/bin/env python3
"""Wall time of the analytic gradient step against the SCF energy of the same
run: benzene and caffeine, HF and PBE (fitted Coulomb) in cc-pVDZ, on 1 and 2
processes. The step's time is the sum of the gradient stage timers of the
report ("One-Electron", "Two-Electron", "Coulomb-type", "Ex. - Corr."
Gradient); the SCF time is the run's wall time without them.

Usage: bench/gradient_job_bench.py [build/talvero] [molecule ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import re
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer_rows

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
MOLECULES = sys.argv[2:] or ['benzene', 'caffeine']
STAGES = ['One-Electron Gradient', 'Two-Electron Gradient', 'Coulomb-type Gradient',
          'Ex. - Corr.  Gradient']


def run(theory, name, np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=gradient theory=%s basis=cc-pVDZ $end\n'
            '$scf convergence=1e-6 $end\n' % theory) + molecule_group(name)
    out, wall = run_output(EXE, text, np)
    cpu = sum(float(x) for x in re.findall(r' CPU  time =\s*(\S+) sec', out))
    if 'eng> G=' not in out:
        sys.exit('no gradient for %s %s:\n%s' % (theory, name, out[-2000:]))
    grad = grad_cpu = 0.0
    for stage in STAGES:
        rows = timer_rows(out, stage)
        if rows:
            grad_cpu += rows[0][0]
            grad += rows[0][1]
    return wall, grad, cpu, grad_cpu


print('%-9s %-4s %3s %9s %9s %7s %9s %9s %7s' % ('molecule', 'SCF', 'np', 'SCF wall', 'grad wall',
                                                 'ratio', 'SCF cpu', 'grad cpu', 'ratio'))
for name in MOLECULES:
    for theory, label in (('hf', 'HF'), ('dft', 'PBE')):
        for np in (1, 2):
            wall, grad, cpu, grad_cpu = run(theory, name, np)
            scf, scf_cpu = wall - grad, cpu - grad_cpu
            print('%-9s %-4s %3d %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f' %
                  (name, label, np, scf, grad, grad / scf, scf_cpu, grad_cpu, grad_cpu / scf_cpu))
            sys.stdout.flush()
