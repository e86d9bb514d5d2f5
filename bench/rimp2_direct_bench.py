#!/usr/bin/env python3
"""Integral-direct against stored RI-MP2 energies and gradients (closed shell,
frozen core, cc-pVDZ with the cc-pVDZ-RI fit set): wall time of the whole
run, the time of the RI-MP2 step (timer "RI-MP2 Calculation", with the
gradient also "RI-MP2 Gradient") and of the fitted tensor the stored route
builds before its RI-HF loop (the longest "Coulomb-type Integrals" report),
the peak resident memory of each process (GNU time) and the memory-stack
high water, with the energies (and the largest gradient difference) of both
routes side by side. The integral-direct route recomputes the three-centre
integrals in the RI-HF loop and in every RI-MP2 step.

Usage: bench/rimp2_direct_bench.py [--exe build/talvero] [--procs 1,2]
       [--tasks energy,gradient]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import argparse
import os
import re
import shutil
import sys
import tempfile

from bench_run import DEFAULT_EXE, basis_env, molecule_group, run_output, timer


def timer_wall(out, name):
    return timer(out, name, which='max')


def gradient_of(out):
    at = out.rfind('eng> G=')
    if at < 0:
        return []
    values = []
    for line in out[at:].split('\n'):
        if line.startswith('eng>$end'):
            break
        values += [float(x) for x in line[4:].replace('G=', ' ').split()]
    return values


def run(exe, name, direct, np, memory, theory='rimp2', task='energy'):
    tmp = tempfile.mkdtemp(prefix='rimp2bench')
    text = ('$system memory=%d disk=-8000 $end\n'
            '$control task=%s theory=%s basis=cc-pVDZ $end\n'
            '$scf convergence=1e-7 $end\n'
            '$integral direct=%d $end\n' % (memory, task, theory, direct) +
            molecule_group(name, sets='cc-pVDZ&cc-pVDZ-RI'))
    out, wall = run_output(exe, text, np, path=os.path.join(tmp, 'job.inp'), cwd=tmp,
                           env=basis_env(MPIR_CVAR_POLLS_BEFORE_YIELD='1'),
                           wrapper=['/usr/bin/time', '-f', '%M', '-a', '-o',
                                    os.path.join(tmp, 'rss')])
    rss = [int(x) / 1024.0 for x in open(os.path.join(tmp, 'rss')).read().split() if x.isdigit()]
    shutil.rmtree(tmp)
    m = re.search(r'\n E2   = *(\S+)\n' if theory == 'rimp2' else r'\neng> E=(\S+)\n', out)
    if not m:
        sys.exit('no E2 for %s direct=%d:\n%s' % (name, direct, out[-3000:]))
    stack = [int(k) / 1024.0 for k in re.findall(r' Memory used = +(\d+) KB', out)]
    return dict(wall=wall, mp2=timer_wall(out, 'RI-MP2 Calculation') +
                timer_wall(out, 'RI-MP2 Gradient'), g=gradient_of(out),
                ints=timer_wall(out, 'Coulomb-type Integrals'), rss=max(rss),
                stack=max(stack or [0]), e2=float(m.group(1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=DEFAULT_EXE)
    ap.add_argument('--procs', default='1')
    ap.add_argument('--molecules', default='caffeine')
    ap.add_argument('--memory', type=int, default=3000)
    ap.add_argument('--tasks', default='energy')
    a = ap.parse_args()
    print('%-9s %2s %7s %9s %9s %9s %9s %9s %17s %s' % ('molecule', 'P', 'route', 'wall s',
                                                        'RI-MP2 s', 'tensor s', 'RSS MiB',
                                                        'stack MiB', 'E2', 'task'))
    for task in a.tasks.split(','):
        for name in a.molecules.split(','):
            for np in [int(p) for p in a.procs.split(',')]:
                bench_one(a, task, name, np)


def bench_one(a, task, name, np):
    r = {}
    for direct in (0, 1):
        r[direct] = run(os.path.abspath(a.exe), name, direct, np, a.memory, task=task)
        x = r[direct]
        print('%-9s %2d %7s %9.2f %9.2f %9.2f %9.0f %9.0f %17.10f %s' % (
            name, np, 'direct' if direct else 'stored', x['wall'], x['mp2'],
            x['ints'] if not direct else 0.0, x['rss'], x['stack'], x['e2'], task))
        sys.stdout.flush()
    if task == 'energy':
        x = run(os.path.abspath(a.exe), name, 1, np, a.memory, 'rihf')
        print('%-9s %2d %7s %9.2f %9s %9s %9.0f %9.0f' % (name, np, 'rihf', x['wall'], '-', '-',
                                                          x['rss'], x['stack']))
    dg = max([abs(p - q) for p, q in zip(r[0]['g'], r[1]['g'])] or [0.0])
    print('%-9s %2d  direct/stored (%s): wall %.2f, RI-MP2 %.2f (with the tensor build %.2f),'
          ' RSS %.2f, |dE2| %.1e, max |dG| %.1e' % (
              name, np, task, r[1]['wall'] / r[0]['wall'], r[1]['mp2'] / max(r[0]['mp2'], 1e-9),
              r[1]['mp2'] / max(r[0]['mp2'] + r[0]['ints'], 1e-9),
              r[1]['rss'] / r[0]['rss'], abs(r[1]['e2'] - r[0]['e2']), dg))

if __name__ == '__main__':
    main()
