#!/usr/bin/env python3
"""Parallel efficiency of caffeine (or benzene) cc-pVDZ RHF, PBE (cc-pVDZ-JKFIT)
and the RHF gradient on NP processes pinned to NP distinct cores, with the
per-process busy split of every timed phase.

Three runs per case: one process on the first core, NP processes on the NP
cores, and NP one-process runs side by side, one on each core (the control).
On a shared machine a core runs slower when its neighbours are busy (shared
caches, memory bandwidth, the host's other guests), so the CPU time of a
one-process run grows when others run beside it; the control measures that
growth, so that what is left of the NP-process run's extra CPU time is the
cost of the parallel code itself. Printed per case: wall and CPU seconds of
the three runs, the wall efficiency t(1) / (NP t(NP)), the CPU efficiency
CPU(1) / CPU(NP) and the same against the control's mean CPU time; then per
phase the CPU seconds of every process (the program's timer table) and the
slowest against the mean, flagged with '*' above 1.10. Waiting processes
yield their core, but one with nothing else to run there goes on polling,
so waits count as CPU time: an even split may still hide waits, an uneven
one is real.

Usage: bench/parallel_split_bench.py [--exe build/talvero] [--cores 11-14]
       [--molecule caffeine] [--cases rhf,pbe,grad] [--no-control]
Geometries: /work/shared/reference/geometries (or TALVERO_GEOMETRIES);
MPIEXEC names the MPICH launcher (default mpiexec.hydra)."""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import GEOMETRIES

HERE = os.path.dirname(os.path.abspath(__file__))
MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def job_input(case, name, np):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    atoms = [l.split() for l in lines[2:2 + int(lines[0])]]
    task, theory, sets, extra = {
        'rhf': ('energy', 'hf', '', ''),
        'grad': ('gradient', 'hf', '', ''),
        'pbe': ('energy', 'dft', ' set = cc-pVDZ&cc-pVDZ-JKFIT\n', '$dft functional=pbe $end\n'),
    }[case]
    # Scratch in memory: 6000 MiB shared among the processes.
    return ('$system memory=2000 disk=-%d $end\n' % (6000 // np) +
            '$control task=%s theory=%s basis=cc-pVDZ $end\n' % (task, theory) +
            '$scf convergence=1e-8 core=0 $end\n' + extra + '$molecule\n cartesian\n' + sets +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def launch(exe, cores, np, folder, text):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, 'job.inp')
    open(path, 'w').write(text)
    cmd = ['taskset', '-c', cores] + ([exe, path] if np == 1 else
                                      [MPIEXEC, '-n', str(np), exe, path])
    env = dict(os.environ)
    env.setdefault('basis', os.path.join(HERE, '..', 'data', 'basis'))
    env.setdefault('MPIR_CVAR_POLLS_BEFORE_YIELD', '1')
    return subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def finish(procs):
    """Wall seconds until all end, CPU seconds of all (user + system) and the
    outputs."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    outs = [p.communicate()[0] for p in procs]
    wall = time.time() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    for out in outs:
        if not re.search(r'eng> E=', out):
            sys.exit('no energy:\n' + out[-3000:])
    return wall, cpu, outs


def phases(out):
    """Per timed phase: the CPU seconds of every process (first table only)."""
    rows = {}
    for m in re.finditer(r' time: (.{32}) :\s+\S+\s+\[([^\]]*)\]', out):
        name = m.group(1).strip()
        if name not in rows:
            rows[name] = [float(x) for x in m.group(2).split()]
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(HERE, '..', 'build', 'talvero'))
    ap.add_argument('--cores', default='11-14')
    ap.add_argument('--molecule', default='caffeine')
    ap.add_argument('--cases', default='rhf,pbe,grad')
    ap.add_argument('--no-control', action='store_true')
    a = ap.parse_args()
    exe = os.path.abspath(a.exe)
    first, _, last = a.cores.partition('-')
    cores = list(range(int(first), int(last) + 1)) if last else [int(c) for c in a.cores.split(',')]
    np = len(cores)
    tmp = tempfile.mkdtemp(prefix='parallel_split_')
    print('%s cc-pVDZ on cores %s (%d processes)' % (a.molecule, a.cores, np))
    for case in a.cases.split(','):
        one = finish([launch(exe, str(cores[0]), 1, os.path.join(tmp, 'one'),
                             job_input(case, a.molecule, 1))])
        many = finish([launch(exe, a.cores, np, os.path.join(tmp, 'many'),
                              job_input(case, a.molecule, np))])
        control = None if a.no_control else finish(
            [launch(exe, str(c), 1, os.path.join(tmp, 'side%d' % c),
                    job_input(case, a.molecule, 1)) for c in cores])
        e1 = re.search(r'eng> E=(\S+)', one[2][0]).group(1)
        en = re.search(r'eng> E=(\S+)', many[2][0]).group(1)
        print('\n%s %s: E(1) %s, E(%d) %s, difference %.1e' %
              (a.molecule, case, e1, np, en, float(en) - float(e1)))
        print('  1 process      wall %7.2f  CPU %7.2f' % one[:2])
        print('  %d processes    wall %7.2f  CPU %7.2f   efficiency wall %.2f  CPU %.2f' %
              (np, many[0], many[1], one[0] / (np * many[0]), one[1] / many[1]))
        if control:
            mean = control[1] / np
            print('  %d side by side wall %7.2f  CPU %7.2f each (%+.0f%% against alone);'
                  ' CPU efficiency against it %.2f' %
                  (np, control[0], mean, 100 * (mean / one[1] - 1), mean / many[1]))
        print('  %-32s %s  max/mean' % ('phase (CPU s per process)', ' '.join(
            '%6s' % ('p%d' % p) for p in range(np))))
        for name, split in phases(many[2][0]).items():
            mean = sum(split) / len(split)
            if mean < 0.05 * max(1.0, many[0]) / np:
                continue
            ratio = max(split) / mean
            print('  %-32s %s  %5.2f%s' % (name, ' '.join('%6.1f' % x for x in split), ratio,
                                          ' *' if ratio > 1.10 else ''))
        sys.stdout.flush()
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    main()
