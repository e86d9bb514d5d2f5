#!/usr/bin/env python3
"""Wall time of the analytic Hartree-Fock second derivatives against the SCF
energy: benzene HF/cc-pVDZ on 1 and 4 processes. The second-derivative time
is the "ANALYTIC SECOND DERIVATIVES" timer of the Hessian run (the gradient
before it is not included); the energy time is the wall time of a separate
energy run. A finite-difference Hessian would take 2 x 3N gradients.

Usage: bench/hf_hessian_bench.py [build/talvero] [molecule ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import sys

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
MOLECULES = sys.argv[2:] or ['benzene']


def run(task, name, np):
    extra = ' derivative=analytic' if task == 'hessian' else ''
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=%s theory=hf basis=cc-pVDZ%s $end\n'
            '$scf convergence=1e-6 $end\n' % (task, extra)) + molecule_group(name)
    out, wall = run_output(EXE, text, np)
    if task == 'hessian':
        d2 = timer(out, 'ANALYTIC SECOND DERIVATIVES', missing=None)
        if d2 is None or 'eng> H=' not in out:
            sys.exit('no Hessian for %s:\n%s' % (name, out[-2000:]))
        return wall, d2
    if 'eng> E=' not in out:
        sys.exit('no energy for %s:\n%s' % (name, out[-2000:]))
    return wall, 0.0


print('%-9s %3s %10s %10s %7s %10s' % ('molecule', 'np', 'SCF wall', 'd2E wall', 'ratio',
                                       'job wall'))
for name in MOLECULES:
    for np in (1, 4):
        scf, _ = run('energy', name, np)
        job, d2 = run('hessian', name, np)
        print('%-9s %3d %10.2f %10.2f %7.1f %10.2f' % (name, np, scf, d2, d2 / scf, job))
        sys.stdout.flush()
