#!/usr/bin/env python3
"""Jobs of many small messages on two processes when other work shares one of
their cores: the radical CCSD(T) and the EOM-CCSD examples of docs/examples
on 2 processes given two cores (taskset -c CORES), first alone, then with a
busy loop pinned on the second core; with --base EXE an earlier build runs
beside this one. Printed: the fastest and the median wall seconds of REPEAT
runs per case (a run that takes longer than --limit seconds is cut off and
shown as such).

Figures of 2027-01-02 (15-core machine, MPICH 4.0.2 ch4:ucx, cores 3 and 4,
load average 8 to 14 from other work; base = the build before the processes
bound themselves to the cores they are given; MPIR_CVAR_POLLS_BEFORE_YIELD
unset, the new build sets it to 1 itself):
  job             load       base min   base med    new min    new med
  radical_ccsd_t  alone        0.109      0.114      0.106      0.109
  radical_ccsd_t  busy loop   55.310          -      0.357          -
  eom_ccsd        alone        0.122      0.124      0.121      0.124
  eom_ccsd        busy loop   45.232          -      0.376          -
(5 runs alone, 1 with the busy loop; a second run at load average 21:
base 47.5 s and 45.3 s with the busy loop, new 0.58 s and 0.46 s, alone
0.22 to 0.34 s for both builds). With MPIR_CVAR_POLLS_BEFORE_YIELD=1
set by hand the base build took 55.35 s and 45.24 s with the busy loop: the
yield alone does not help. A bare MPICH program of 20,000 one-double
allreduces on two unbound processes: 0.013 s alone, about 80 s with the
busy loop (blocking calls), 0.015 s with the processes bound
(`mpiexec -bind-to user:3,4`).

Usage: bench/shared_core_bench.py [--exe build/talvero] [--base EXE]
           [--cores 3,4] [--repeat 5] [--limit 120]"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, '..', 'docs', 'examples')
MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')


def run(exe, job, cores, limit):
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    env.pop('MPIR_CVAR_POLLS_BEFORE_YIELD', None)
    start = time.time()
    try:
        p = subprocess.run(['taskset', '-c', cores, MPIEXEC, '-n', '2', exe,
                            os.path.join(EXAMPLES, job + '.inp')], env=env,
                           capture_output=True, text=True, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    if 'eng>' not in p.stdout:
        sys.exit('%s: no result section\n%s' % (job, p.stdout[-2000:]))
    return time.time() - start


def cell(times):
    ok = sorted(t for t in times if t is not None)
    if not ok:
        return '%10s %10s' % ('>limit', '-')
    return '%10.3f %10s' % (ok[0], '%.3f' % ok[len(ok) // 2] if len(ok) > 1 else '-')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(HERE, '..', 'build', 'talvero'))
    ap.add_argument('--base', default=None)
    ap.add_argument('--cores', default='3,4')
    ap.add_argument('--repeat', type=int, default=5)
    ap.add_argument('--limit', type=float, default=120.0)
    a = ap.parse_args()
    exes = ([('base', os.path.abspath(a.base))] if a.base else []) + [('new', os.path.abspath(a.exe))]
    busy_core = a.cores.split(',')[-1]
    print('two processes on cores %s; load average %s' %
          (a.cores, open('/proc/loadavg').read().split()[0]))
    print('%-15s %-10s ' % ('job', 'load') +
          ' '.join('%10s %10s' % (n + ' min', n + ' med') for n, _ in exes))
    for job in ('radical_ccsd_t', 'eom_ccsd'):
        for busy in (False, True):
            loop = None
            if busy:
                loop = subprocess.Popen(['taskset', '-c', busy_core, 'sh', '-c', 'while :; do :; done'])
                time.sleep(0.3)
            try:
                reps = a.repeat if not busy else 1
                row = [cell([run(exe, job, a.cores, a.limit) for _ in range(reps)]) for _, exe in exes]
            finally:
                if loop:
                    loop.kill()
                    loop.wait()
            print('%-15s %-10s %s' % (job, 'busy loop' if busy else 'alone', ' '.join(row)))
            sys.stdout.flush()


if __name__ == '__main__':
    main()
