#!/usr/bin/env python3
"""PBE/cc-pVDZ (cc-pVDZ-JKFIT fit set) of benzene and caffeine on 1 and 4
processes pinned to a set of cores: wall, user and system CPU time of the
whole job, peak resident memory per process (largest and summed over the
processes), the memory-stack high water per process and the parallel
efficiency against the 1-process run. Each measurement is repeated and the
fastest run kept (the machine is shared); the peer's single-thread wall time
of timings.tsv is printed beside benzene and caffeine.

Usage: bench/dft_perf_bench.py [--exe build/talvero] [--cores 11-14]
       [--memory 2000] [--repeat 3] [--procs 1,4] [--molecules benzene,caffeine]
(geometries and timings.tsv: /work/shared/reference, or TALVERO_REFERENCE;
MPIEXEC names the MPICH launcher, default mpiexec.hydra)."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from bench_run import DEFAULT_EXE, basis_env, run_input

REFERENCE = os.environ.get('TALVERO_REFERENCE', '/work/shared/reference')
MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def job_input(name, memory):
    lines = open(os.path.join(REFERENCE, 'geometries', name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return ('$system memory=%d disk=-4000 $end\n'
            '$control task=energy theory=dft basis=cc-pVDZ $end\n'
            '$dft functional=PBE $end\n'
            '$scf convergence=1e-6 $end\n'
            '$molecule\n cartesian\n set = cc-pVDZ&cc-pVDZ-JKFIT\n' % memory +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def peer_wall(name):
    best = None
    for line in open(os.path.join(REFERENCE, 'timings.tsv')):
        f = line.rstrip('\n').split('\t')
        if len(f) > 9 and f[0] == name + '_ccpvdz_pbe_df' and f[8] == '1':
            t = float(f[9])
            best = t if best is None else min(best, t)
    return best


def run_once(exe, cores, text, np):
    """Wall, user, system seconds, per-process peak RSS (MiB), stack high
    water per process (MiB), energy and the numerical-integration wall."""
    tmp = tempfile.mkdtemp(prefix='dftperf')
    # Every process reports its own peak RSS (GNU time, one file per rank).
    wrapper = ['/usr/bin/time', '-f', '%M', '-a', '-o', os.path.join(tmp, 'rss')]
    r0 = os.times()
    res, wall = run_input(exe, text, np, launcher=MPIEXEC,
                          env=basis_env(MPIR_CVAR_POLLS_BEFORE_YIELD='1'), cwd=tmp,
                          path=os.path.join(tmp, 'job.inp'), wrapper=wrapper,
                          outer=['taskset', '-c', cores])
    out = res.stdout
    r1 = os.times()
    rss = [int(x) / 1024.0 for x in open(os.path.join(tmp, 'rss')).read().split()
           if x.isdigit()]
    subprocess.run(['rm', '-rf', tmp])
    m = re.search(r'\neng> E=(\S+)\n', out)
    if not m:
        sys.exit('no energy:\n' + out[-3000:])
    stack = [int(k) / 1024.0 for k in re.findall(r' Memory used = +(\d+) KB', out)]
    xc = re.search(r' time: Numerical Integration\s*:\s*(\S+).*?(\S+)\n', out)
    return dict(wall=wall, user=r1.children_user - r0.children_user,
                sys=r1.children_system - r0.children_system, rss=rss, stack=stack,
                energy=float(m.group(1)), xc=float(xc.group(2)) if xc else 0.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=DEFAULT_EXE)
    ap.add_argument('--cores', default='11-14')
    ap.add_argument('--memory', type=int, default=2000)
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--procs', default='1,4')
    ap.add_argument('--molecules', default='benzene,caffeine')
    a = ap.parse_args()
    a.exe = os.path.abspath(a.exe)
    print('PBE/cc-pVDZ, memory=%d, cores %s, best of %d' % (a.memory, a.cores, a.repeat))
    print('%-9s %2s %8s %8s %7s %6s %8s %8s %8s %6s %5s %17s' %
          ('molecule', 'P', 'wall s', 'user s', 'sys s', 'sys/u', 'RSSmax', 'RSSsum',
           'stack', 'eff', 'peer', 'energy'))
    for name in a.molecules.split(','):
        text = job_input(name, a.memory)
        wall1 = None
        for np in [int(p) for p in a.procs.split(',')]:
            runs = [run_once(a.exe, a.cores, text, np) for _ in range(a.repeat)]
            best = min(runs, key=lambda r: r['wall'])
            if np == 1:
                wall1 = best['wall']
            eff = wall1 / (np * best['wall']) if wall1 else 0.0
            peer = peer_wall(name)
            print('%-9s %2d %8.2f %8.2f %7.2f %6.3f %8.0f %8.0f %8.0f %6.2f %5.2f %17.10f' %
                  (name, np, best['wall'], best['user'], best['sys'],
                   best['sys'] / max(best['user'], 1e-9), max(best['rss']), sum(best['rss']),
                   max(best['stack'] or [0]), eff, best['wall'] / peer if peer else 0.0,
                   best['energy']))
            print('%-9s    all walls %s  XC wall %.2f s' %
                  ('', ' '.join('%.2f' % r['wall'] for r in runs), best['xc']))
            sys.stdout.flush()


main()
