#!/usr/bin/env python3
"""Gradient evaluations per path point of IRC (step schemes 1, 0, 2 and 3)
and IRC4 for the HCN/HNC isomerisation at HF/STO-3G, both directions from
the transition state (its Hessian from a HESSIAN run first). Prints, per
run, the points, the evaluations, evaluations per point, the lowest energy
reached and the wall time.

Usage: bench/irc_bench.py [build/talvero] [processes, default 1]"""
import re
import sys

from bench_run import DEFAULT_EXE, basis_env, run_output

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
NP = int(sys.argv[2]) if len(sys.argv) > 2 else 1
HEAD = '$system memory=64 disk=-128 $end\n$scf convergence=1e-9 $end\n'
TS = ('$molecule\n cartesian\n 1 -0.68676935 0.36301494 0.0\n 6 0.03209628 -0.60031081 0.0\n'
      ' 7 0.75067307 0.38729587 0.0\n$end\n')


def run(text):
    return run_output(EXE, text, NP, env=basis_env(keep=True))


def energy_group(out):
    lines = [l[4:] for l in out.splitlines() if l.startswith('eng>')]
    start = max(i for i, l in enumerate(lines) if l.startswith('$Energy'))
    keys, cur = {}, None
    for l in lines[start + 1:]:
        if l.startswith('$end'):
            break
        m = re.match(r'\s*([A-Za-z]+)=(.*)', l)
        if m:
            cur = m.group(1)
            keys[cur] = m.group(2).split()
        else:
            keys[cur] += l.split()
    return '$energy e=%s g=%s h=%s $end\n' % (keys['E'][0], ','.join(keys['G']), ','.join(keys['H']))


hess, _ = run(HEAD + '$control task=hessian theory=hf basis=STO-3G $end\n' + TS)
energy = energy_group(hess)
for task, opts in (('irc', 'circle=1'), ('irc', 'circle=0'), ('irc', 'circle=2 bend=0.05'),
                   ('irc', 'circle=3 bend=0.05'), ('irc4', '')):
    for back in (0, 1):
        out, wall = run(HEAD + '$control task=%s theory=hf basis=STO-3G $end\n' % task +
                        '$optimize points=100 back=%d %s $end\n' % (back, opts) + energy + TS)
        if task == 'irc':
            pts = re.findall(r'IRC> point +(\d+): distance = +(\S+) E = +(\S+)',
                             out[out.find('REACTION PATH:'):])
            n = re.search(r'gradient evaluations: (\d+)', out)
            npts = len(pts) - 1
            evals = int(n.group(1)) if n else 0
            low = min(float(p[2]) for p in pts) if pts else float('nan')
        else:
            n = re.search(r'gradient evaluations: (\d+)', out)
            evals = int(n.group(1)) if n else 0
            npts = (evals - 1) // 4
            es = re.findall(r'eng> E=(\S+)', out)
            low = min(float(e) for e in es) if es else float('nan')
        print('%-4s %-18s back=%d points %3d evaluations %4d (%.2f per point) lowest E %.8f wall %.2f s'
              % (task, opts, back, npts, evals, (evals - 1) / max(npts, 1), low, wall))
