#!/usr/bin/env python3
"""Times QOR beside Octave, R and NumPy on the same workloads.

Each workload is one program per language in bench/workloads (<program>.qor,
.m, .R and .py; the .py programs run under /usr/bin/python3, which carries
Debian's NumPy). A program repeats its work @REPS@ times (the runner fills
in the count, and sizes such as @N@) and prints one line whose last number
is its checksum. Every language builds its inputs from the same integer
formula, v(k) = mod(k*7919, 1000003)/1000003, never from a random generator.

For each language the runner
  1. times the empty program (empty.*) in the same run: the start-up row;
  2. finds for each program a repetition count whose run takes at least
     --min-seconds beyond the empty program;
  3. runs it --runs times as a whole process (through hyperfine when it is
     installed) and takes the median, less the empty program's median,
     per repetition;
  4. reads the process's memory map while it runs, to see which BLAS it
     loaded; every process gets OPENBLAS_NUM_THREADS and OMP_NUM_THREADS
     set to --threads, except in a workload that names its own count (0:
     the variables removed, so that each language chooses its threads).

A loaded workload runs, calibration and timed runs alike, beside as many
CPU-bound processes as the machine has CPUs, which the runner starts for it
and ends, by their process ids, when its rows are timed.

An objective workload (a random search, such as LMS or LTS) prints the
objective it reached instead of a checksum: the table shows each language's
objective beside its time and QOR's objective over the peer's beside the time
ratio; objectives of different searches may differ, so such a row is never
WRONG.

The checksum rule: a program's checksum must not depend on the repetition
count; a workload marked exact must print the same number in every
language, the others may differ by --tolerance relative (summation orders
differ). A row whose checksums disagree is marked WRONG and gets no ratio.
A workload marked counts compares different methods (optimizers): its
checksum is the optimum each reaches, never compared, and the runner
reports beside the times the counts its programs print (nfev=N and iter=N,
or the "Iterations" line of an end report). A workload marked base_zero
subtracts its own program run at 0 repetitions instead of the empty
program, so that what the program loads and reports once is not charged
to the repetitions.
A language that is not installed shows as absent, a workload that a
language has no program for as "-", and a failed run as failed (so is a run
that takes longer than --timeout seconds, which is killed). The runner
measures; it does not judge: it exits 0 whatever the ratios are.

    python3 bench/run.py [--results bench/RESULTS.md] [workload ...]
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = os.path.join(HERE, "workloads")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
LANGS = ("qor", "octave", "R", "numpy")
SUFFIX = {"qor": ".qor", "octave": ".m", "R": ".R", "numpy": ".py"}


class Workload:
    def __init__(self, name, program, what, exact=False, langs=LANGS, tolerance=None, setup=None,
                 objective=False, programs=None, counts=False, base_zero=False, qor_args=(), exit_ok=(0,),
                 threads=None, load=False, **params):
        self.name, self.program, self.what = name, program, what
        self.objective = objective  # prints an objective, not a checksum
        # A language's own program in place of `program` (a second peer way).
        self.programs = programs or {}
        self.counts = counts
        # The baseline is the program itself at 0 repetitions (its loads and
        # its reporting run), not the language's empty program.
        self.base_zero = base_zero
        self.exact, self.langs, self.params = exact, langs, params
        self.tolerance = tolerance  # a peer's own precision, instead of --tolerance
        # A program run once before the workload is timed (its output is not
        # read), so that the timed program measures only its own work.
        self.setup = setup
        # Options of QOR's command line for this workload alone.
        self.qor_args = list(qor_args)
        # Exit statuses of a run that still count as a run (an optimization
        # that ends on a failure code reports it as an error of the step).
        self.exit_ok = tuple(exit_ok)
        # The BLAS threads of every process (None: --threads; 0: each
        # language's default), and whether the machine is loaded meanwhile.
        self.threads, self.load = threads, load


def scale_for(n):
    """2^-round(log2 n), written exactly: keeps det(uniform + n I) in range."""
    return repr(2.0 ** -round(math.log2(n)))


def linalg(op, what, n):
    return Workload("%s_%d" % (op, n), "linalg_" + op, what, N=n, SCALE=scale_for(n))


# Which method each side uses where they differ. The programs build their
# inputs (and QOR and R start the R session) once, outside the repetitions:
# these workloads subtract their own run at 0 repetitions.
_STORE_METHODS = ("; QOR: a catalog entry of framed records of at most 32767 bytes, written to a locked temporary, "
                  "made durable (fsync) and renamed over the old entry, then read back; NumPy: np.save and np.load "
                  "of the raw array, not made durable; R: saveRDS(compress = FALSE), readRDS; Octave: save -binary, "
                  "load")
_R_EXCHANGE_METHOD = ("; QOR: an exchange file of one block of all the columns each way, which R reads and "
                      "writes with one readBin and one writeBin")

WORKLOADS = [
    Workload("scalar_sum", "scalar_sum", "s = s + i*0.5, 1e5 steps", exact=True),
    Workload("loop_if", "loop_if", "a loop with IF/ELSE, 1e5 steps", exact=True),
    Workload("elem_assign", "elem_assign", "x[i] = 2*i, 1e5 steps", exact=True),
    Workload("user_func", "user_func", "a user function called 1e6 times", exact=True),
    Workload("elem_arith", "elem_arith", "a # b + a, 1e6 elements"),
    Workload("elem_compare", "elem_compare", "a < b, 1e6 elements", exact=True),
    Workload("elem_exp", "elem_exp", "exp(a), 1e6 elements"),
    Workload("elem_sum", "elem_sum", "sum(a), 1e6 elements"),
    linalg("mult", "a * a", 500),
    linalg("mult", "a * a", 1000),
    linalg("inv", "INV", 100),
    linalg("inv", "INV", 500),
    linalg("inv", "INV", 1000),
    linalg("solve", "SOLVE, one right-hand side", 100),
    linalg("solve", "SOLVE, one right-hand side", 500),
    linalg("solve", "SOLVE, one right-hand side", 1000),
    linalg("det", "DET", 100),
    linalg("det", "DET", 500),
    linalg("det", "DET", 1000),
    linalg("pow10", "a ** 10", 500),
    Workload("matmul_500", "matmul", "a * b, 500 x 500", N=500),
    Workload("matmul_1000", "matmul", "a * b, 1000 x 1000", N=1000),
    Workload("matmul_2000", "matmul", "a * b, 2000 x 2000", N=2000),
    Workload("matmul_2000_default", "matmul", "a * b, 2000 x 2000, default threads", threads=0, N=2000),
    # Full load: as many CPU-bound processes as CPUs beside it.
    Workload("matmul_2000_loaded", "matmul", "a * b, 2000 x 2000, default threads, full load", langs=("qor",),
             threads=0, load=True, N=2000),
    Workload("matmul_2000_loaded_1thread", "matmul", "a * b, 2000 x 2000, one thread, full load", langs=("qor",),
             threads=1, load=True, N=2000),
    Workload("transmul_1000", "transmul_1000", "a` * b, 1000 x 1000"),
    Workload("crossprod_1000", "crossprod_1000", "a` * a, 1000 x 1000"),
    Workload("vcat_10000", "vcat_10000", "x = x // row to 10000 rows", exact=True),
    Workload("index_extract_1e6", "index_extract_1e6", "x[idx], 1e6 positions"),
    Workload("index_assign_1e6", "index_assign_1e6", "x[idx] = v, 1e6 positions"),
    Workload("sort_1e6", "sort", "SORT of 1e6 x 2 rows by a key column", exact=True, N=1000000),
    Workload("table_sort_1e6", "table_sort", "TABLECREATE of 1e6 x 10, TABLESORT by two keys, TABLEGETVARDATA",
             langs=("qor", "R"), N=1000000),
    *[Workload("table_wide_%dk" % (n // 1000), "table_wide",
               "TABLECREATE of a 10 x %d matrix, a column per name; R: as.data.frame" % n,
               langs=("qor", "R"), base_zero=True, ROWS=10, N=n) for n in (10000, 40000, 80000)],
    Workload("rank_1e6", "rank", "RANK of 1e6 values", exact=True, N=1000000),
    Workload("rank_1e7", "rank", "RANK of 1e7 values", exact=True, N=10000000),
    Workload("cusum_1e7", "cusum", "CUSUM of 1e7 values", N=10000000),
    Workload("ds_write_1e6", "ds_write", "CREATE, APPEND FROM a 1e6 x 10 matrix, CLOSE", langs=("qor", "R", "numpy")),
    Workload("ds_read_1e6", "ds_read",
             "USE, READ ALL INTO of a 1e6 x 10 data set; QOR: the member file (a live/deleted byte before each "
             "observation) read in 1 MiB pieces, the observations copied into the matrix; NumPy: np.load of the raw "
             "array; R: readRDS of the data.frame",
             langs=("qor", "R", "numpy"), setup="ds_read_setup"),
    Workload("ds_replace_1e6", "ds_replace",
             "EDIT, REPLACE ALL of one variable of a 1e6-observation data set, CLOSE; R: readRDS, the column replaced, saveRDS(compress = FALSE)",
             langs=("qor", "R"), setup="ds_replace_setup"),
    Workload("ds_replace_1e6x10", "ds_replace10",
             "EDIT, REPLACE ALL of one of the ten variables of a 1e6 x 10 data set, CLOSE; R: readRDS, the column "
             "replaced, saveRDS(compress = FALSE)",
             langs=("qor", "R"), setup="ds_read_setup"),
    Workload("ds_replace_key_1e6x10", "ds_replace_key",
             "EDIT, INDEX of an indexed variable, REPLACE ALL of another in its key order, CLOSE, of a 1e6 x 10 data "
             "set; R: readRDS, order(), the column assigned in that order, saveRDS(compress = FALSE)",
             langs=("qor", "R"), setup="ds_replace_key_setup"),
    Workload("ds_index_1e6", "ds_index",
             "INDEX of a numeric variable of a 1e6 x 10 data set, keyed READ ALL INTO; R: readRDS, order() and row indexing",
             langs=("qor", "R"), setup="ds_read_setup"),
    Workload("ds_sort_1e6x10", "ds_sort",
             "SORT of a 1e6 x 10 data set by two keys (one descending) with OUT=, then in place; R: readRDS, order(method = \"radix\"), row indexing, saveRDS(compress = FALSE); NumPy: np.lexsort, np.load, np.save",
             langs=("qor", "R", "numpy"), setup="ds_sort_setup"),
    Workload("ds_sort_1e6x10_dt", "ds_sort",
             "the same SORT; R: readRDS, data.table's setorderv in place, saveRDS(compress = FALSE)",
             langs=("qor", "R"), setup="ds_sort_setup", programs={"R": "ds_sort_dt"}),
    Workload("ds_summary_1e6x10", "ds_summary",
             "SUMMARY CLASS {g} (100 groups) of nine variables, STAT {N MEAN STD MIN MAX}, OPT {NOPRINT SAVE}; R: readRDS, rowsum and tapply; NumPy: np.load, np.bincount",
             langs=("qor", "R", "numpy"), setup="ds_summary_setup"),
    Workload("ds_r_exchange_1e6x10", "ds_r_exchange",
             "EXPORTDATASETTOR, IMPORTDATASETFROMR of a 1e6 x 10 data set; QOR: the data set read, an exchange file "
             "of column blocks that R reads into a data.frame, R's exchange file back made a new data set (written "
             "durably); R: saveRDS(compress = FALSE), readRDS of the data.frame; the R session's start and the "
             "inputs not counted",
             langs=("qor", "R"), setup="ds_read_setup", base_zero=True),
    Workload("ds_table_1e6x10", "ds_table",
             "TABLECREATEFROMDATASET, TABLEWRITETODATASET of a 1e6 x 10 data set; R: saveRDS(compress = FALSE), readRDS",
             langs=("qor", "R"), setup="ds_read_setup"),
    Workload("store_load_1000", "store_load", "STORE then LOAD of a 1000 x 1000 matrix" + _STORE_METHODS,
             base_zero=True, N=1000),
    Workload("store_load_3000", "store_load", "STORE then LOAD of a 3000 x 3000 matrix" + _STORE_METHODS,
             base_zero=True, N=3000),
    Workload("list_items", "list_items", "1e5 LISTADDITEM, x$i, 1e4 finds by name", langs=("qor", "R")),
    Workload("list_nest_20000", "list_nest", "L = [L] 20000 deep, then walked down by x = x$1", exact=True,
             langs=("qor", "R"), N=20000),
    Workload("list_nest_set_20000", "list_nest_set",
             "CALL LISTSETITEM(M, 1, L) into a new M, L = M, 20000 deep, then walked down", exact=True,
             langs=("qor", "R"), N=20000),
    Workload("set_unique_1e6", "set_unique", "UNIQUE of 1e6 doubles", exact=True, N=1000000),
    Workload("set_union_1e6", "set_union", "UNION of two 1e6 vectors", exact=True, N=1000000),
    Workload("set_xsect_1e6", "set_xsect", "XSECT of two 1e6 vectors", exact=True, N=1000000),
    Workload("set_setdif_1e6", "set_setdif", "SETDIF of two 1e6 vectors", exact=True, N=1000000),
    Workload("set_element_1e6", "set_element",
             "ELEMENT of 1e6 values in a 1e6 set; QOR sorts both into distinct lists, intersects them and marks each "
             "value through its first occurrence; R: %in% hashes; Octave: ismember sorts the set and looks each value up; "
             "NumPy: isin sorts both together", exact=True, N=1000000),
    Workload("set_bin_1e6", "set_bin",
             "BIN of 1e6 values into 100 intervals; QOR halves the cut points within equal-width buckets of them; "
             "R: findInterval searches from the last interval found; Octave: lookup and NumPy: searchsorted halve "
             "all the cut points", exact=True, N=1000000),
    Workload("set_tabulate_1e6", "set_tabulate", "TABULATE of 1e6 values, 1000 levels", exact=True, N=1000000),
    Workload("set_unique_char_1e6", "set_unique_char", "UNIQUE of 1e6 texts, 50000 distinct", exact=True,
             N=1000000),
    Workload("orpol_1e6_deg10", "orpol", "ORPOL of 1e6 points, degree 10", langs=("qor", "R"), N=1000000,
             DEG=10, QARGS=", 10"),
    Workload("orpol_1e6_deg19", "orpol", "ORPOL of 1e6 points, the default degree 19", langs=("qor", "R"),
             N=1000000, DEG=19, QARGS=""),
]
# A busy machine: SOLVE and DET as in a user's loop, on one thread and on
# each language's default threads, quiet and beside as many CPU-bound
# processes as CPUs (R's default threads under that load take minutes a
# repetition at n = 2000: QOR alone there).
_SOLVE_DET = "SOLVE with one right-hand side and DET of a/(n/2), a = uniform + (n/2) I, %d x %d"
for _n in (1000, 2000):
    _what = _SOLVE_DET % (_n, _n)
    WORKLOADS += [
        Workload("solvedet_%d" % _n, "solve_det", _what, langs=("qor", "R"), base_zero=True, N=_n),
        Workload("solvedet_%d_default" % _n, "solve_det", _what + ", default threads", langs=("qor", "R"),
                 base_zero=True, threads=0, N=_n),
        Workload("solvedet_%d_loaded" % _n, "solve_det", _what + ", default threads, full load",
                 langs=("qor", "R") if _n == 1000 else ("qor",), base_zero=True, threads=0, load=True, N=_n),
        Workload("solvedet_%d_loaded_1thread" % _n, "solve_det", _what + ", one thread, full load",
                 langs=("qor", "R"), base_zero=True, threads=1, load=True, N=_n)]

# MAD, Sn and Qn of one column of 1e6 values and of a 1000 x 100 matrix.
# Both columns counts are even: Sn's finite-sample factor is 1 and Qn's
# n / (n + 3.8). robustbase's Qn selects in single precision, so its
# checksum is held to 1e-7.
ROBUST_R = {"MAD": "mad(v, constant = 1)",
            "SN": "Sn(v, constant = 1, finite.corr = FALSE) * 1.1926",
            "QN": "Qn(v, constant = 1, finite.corr = FALSE) * 2.2219 * %d / (%d + 3.8)"}
for _n, _c in ((1000000, 1), (1000, 100)):
    for _m in ("MAD", "SN", "QN"):
        WORKLOADS.append(Workload(
            "robust_%s_%dx%d" % (_m.lower(), _n, _c), "robust_scale",
            "MAD(x, \"%s\") of a %d x %d matrix" % (_m, _n, _c), langs=("qor", "R"),
            N=_n, C=_c, TOTAL=_n * _c, METHOD=_m, tolerance=1e-7 if _m == "QN" else None,
            R=ROBUST_R[_m] % (_n, _n) if _m == "QN" else ROBUST_R[_m]))
# LMS and LTS (option 9 = 1) with the default random plan beside MASS lqs
# at the same h and number of subsets; rows in general position; the
# objective is the criterion reached (LMS: the h-th smallest squared
# residual; LTS: the sum of the h smallest).
_LTS_METHOD = ("; QOR: each subset's exact intercept, its window of least spread among the n - h + 1 of its sorted "
               "residuals found from sliding window sums within a bound of the sums taken anew (the full fit, about "
               "n^2/4 additions, where the bound leaves a tie open); R: MASS lqs, its own exact LTS fit of each subset")
for _n in (2000, 10000, 100000):
    for _est in ("lms", "lts"):
        WORKLOADS.append(Workload(
            "%s_%d" % (_est, _n), "lts_lqs", "%s of %d x 5 (p = 5 with the intercept), 2500 random subsets (the default plan)%s"
            % ("LMS" if _est == "lms" else "LTS (option 9 = 1)", _n, _LTS_METHOD if _est == "lts" else ""),
            langs=("qor", "R"), objective=True,
            N=_n, EST=_est, OPT9=1 if _est == "lts" else 0, METHOD="lqs" if _est == "lms" else "lts"))
# FAST-LTS with the defaults beside robustbase ltsReg at the same h; 10 %
# outliers; the objective is the sum of the h smallest squared residuals of
# the raw fit.
# At 600 x 200 and 3000 x 170 the default subdatasets cannot cover a fit of
# p coefficients: QOR searches without them, or draws larger ones.
for _n, _p in ((10000, 5), (20000, 5), (100000, 5), (10000, 10), (20000, 10), (100000, 10), (10000, 20),
               (20000, 20), (100000, 20), (600, 200), (3000, 170)):
    WORKLOADS.append(Workload(
        "lts_fast_%dx%d" % (_n, _p), "lts_fast", "FAST-LTS of %d x %d (intercept added), 10 %% outliers"
        % (_n, _p), langs=("qor", "R"), objective=True, N=_n, P=_p))
for _n in (2000, 10000):
    WORKLOADS.append(Workload(
        "mve_%d" % _n, "mve_outliers", "CALL MVE of a %d x 5 matrix, 10 %% outliers, 500 subsets" % _n,
        exact=True, langs=("qor", "R"), N=_n, SUBSETS=500))
WORKLOADS += [
    Workload("parse_10000", "parse", "parse and run 10000 statements", exact=True, langs=("qor",)),
    Workload("hostfn_cdf_1e6", "hostfn", "cdf(\"NORMAL\", x), 1e6 elements", langs=("qor", "R"),
             QOR='cdf("NORMAL", a - 0.5)', R="pnorm(a - 0.5)"),
    Workload("hostfn_quantile_1e6", "hostfn", "quantile(\"CHISQ\", p, 5), 1e6 elements", langs=("qor", "R"),
             QOR='quantile("CHISQ", a, 5)', R="qchisq(a, 5)"),
    Workload("hostfn_round_1e6", "hostfn", "round(x, 0.01), 1e6 elements", langs=("qor", "R"),
             QOR="round(a, 0.01)", R="round(a, 2)"),
    Workload("r_exchange_1e6x10", "r_exchange",
             "EXPORTMATRIXTOR, IMPORTMATRIXFROMR of 1e6 x 10" + _R_EXCHANGE_METHOD + "; R: saveRDS(compress = FALSE), "
             "readRDS; the R session's start and the inputs not counted",
             langs=("qor", "R"), base_zero=True, ROWS=1000000, COLS=10, COMPRESS="FALSE"),
    # The same 32 MB in three shapes: the exchange pays nothing per column.
    *[Workload("r_exchange_%dx%d" % (_r, _c), "r_exchange",
               "EXPORTMATRIXTOR, IMPORTMATRIXFROMR of %d x %d (32 MB)" % (_r, _c) + _R_EXCHANGE_METHOD +
               "; R: saveRDS(compress = FALSE), readRDS; the R session's start and the inputs not counted",
               langs=("qor", "R"), base_zero=True, ROWS=_r, COLS=_c, COMPRESS="FALSE")
      for _r, _c in ((400000, 10), (2000, 2000), (200, 20000))],
    Workload("r_exchange_1e6x10_gz", "r_exchange",
             "EXPORTMATRIXTOR, IMPORTMATRIXFROMR of 1e6 x 10" + _R_EXCHANGE_METHOD + "; R: saveRDS (default "
             "compression), readRDS; the R session's start and the inputs not counted",
             langs=("qor", "R"), base_zero=True, ROWS=1000000, COLS=10, COMPRESS="TRUE"),
    *[Workload("table_from_r_%dk" % (n // 1000), "table_from_r",
               "IMPORTTABLEFROMR of a data.frame of 10 rows and %d columns; R: saveRDS(compress = FALSE), readRDS; "
               "the R session's start and the inputs not counted" % n,
               langs=("qor", "R"), base_zero=True, ROWS=10, N=n) for n in (20000, 40000)],
    # The same number of user-function evaluations on both sides: NLPFDD's
    # forward Hessian at n = 385 and optimHess at n = 137 both make 75076.
    Workload("nlp_callback", "nlp_callback", "75076 evaluations of a user function (NLPFDD; optimHess)",
             exact=True, langs=("qor", "R"), NQ=385, NR=137),
    Workload("nlp_callback_137", "nlp_callback", "NLPFDD at n = 137: 9728 evaluations (normalize by hand)",
             langs=("qor",), NQ=137, NR=137),
    # Newton with a line search (NLPNRA) and the trust-region Newton
    # method (NLPTR) beside nlminb given the Hessian; both lines show their
    # iteration and evaluation counts before the checksum.
    Workload("nlp_newton_erosen_200_dense", "nlp_newton",
             "extended Rosenbrock, n = 200, dense Hessian (NLPNRA; nlminb)", langs=("qor", "R"), N=200, NNZ=0,
             CALL="nlpnra", tolerance=1e-6),
    Workload("nlp_newton_erosen_200_sparse", "nlp_newton",
             "extended Rosenbrock, n = 200, sparse Hessian (NLPNRA; nlminb dense)", langs=("qor", "R"), N=200,
             NNZ=300, CALL="nlpnra", tolerance=1e-6),
    Workload("nlptr_erosen_200", "nlp_newton",
             "extended Rosenbrock, n = 200, dense Hessian (NLPTR; nlminb)", langs=("qor", "R"), N=200, NNZ=0,
             CALL="nlptr", tolerance=1e-6),
    # The ridged Newton-Raphson call beside nlminb given the Hessian (and nlm)
    # from the same starts: seven test problems, and the extended Rosenbrock
    # function, where a ridge trial costs O(n^2) after one reduction per point.
    Workload("nlpnrr_mgh_nlminb", "nlp_nrr_mgh", "NLPNRR on seven MGH problems; nlminb with the Hessian",
             langs=("qor", "R"), counts=True, RMETHOD="nlminb"),
    Workload("nlpnrr_mgh_nlm", "nlp_nrr_mgh", "NLPNRR on seven MGH problems; nlm with the Hessian",
             langs=("R",), counts=True, RMETHOD="nlm"),
    Workload("nlpnrr_erosen_200", "nlp_nrr_erosen", "extended Rosenbrock, n = 200, dense Hessian (NLPNRR; nlminb)",
             langs=("qor", "R"), programs={"R": "nlp_newton"}, N=200, NNZ=0, tolerance=1e-6),
    # The quasi-Newton and conjugate-gradient calls beside R's optim on the
    # extended Rosenbrock function with its gradient.
    Workload("nlpqn_extrosen_1000", "nlp_extrosen", "NLPQN (BFGS) at n = 1000; optim BFGS", exact=True,
             langs=("qor", "R"), N=1000, CALL="nlpqn", UPD=1, RMETHOD="BFGS", RTYPE=""),
    Workload("nlpcg_extrosen_1000", "nlp_extrosen", "NLPCG (Polak-Ribiere) at n = 1000; optim CG type 2",
             exact=True, langs=("qor", "R"), N=1000, CALL="nlpcg", UPD=3, RMETHOD="CG", RTYPE=", type = 2"),
]
# The Newton calls on the More-Garbow-Hillstrom problems from their standard
# starts, with gradient and Hessian modules: NLPTR and NLPNRA beside
# nlminb (a trust-region Newton method given the Hessian) and nlm (given
# the gradient and Hessian attributes), with counts.
_MGH_PROBLEMS = os.path.join(PROGRAMS, "nlp_mgh_problems.R")
# The statement of nlp_mgh.qor that solves the problem from x0 with opt and tc.
_SOLVE = "call %s(rc, xr, 'cf', x0, opt, , tc, , , 'cg', 'ch');"
_NEWTON_MGH = (("ros", "Rosenbrock", "-1.2 1", "1e-10"), ("pw", "Powell singular", "3 -1 0 1", "1e-12"),
               ("wd", "Wood", "-3 -1 -3 -1", "1e-10"), ("be", "Beale", "1 1", "1e-10"),
               ("br", "Brown badly scaled", "1 1", "1e-10"), ("fr", "Freudenstein-Roth", "0.5 -2", "1e-10"))
for _p, _name, _x0, _absg in _NEWTON_MGH:
    for _call in ("nlptr", "nlpnra"):
        WORKLOADS.append(Workload("mgh_%s_%s" % (_call, _p), "nlp_mgh",
                                  "%s; nlminb: %s from its standard start" % (_call.upper(), _name),
                                  langs=("qor", "R"), counts=True, CALL=_call, P=_p, X0="{%s}" % _x0,
                                  RX0="c(%s)" % _x0.replace(" ", ", "), ABSG=_absg, PROBLEMS=_MGH_PROBLEMS,
                                  SOLVE=_SOLVE % _call))
    WORKLOADS.append(Workload("mgh_nlm_%s" % _p, "nlp_mgh_nlm", "nlm: %s from its standard start" % _name,
                              langs=("R",), counts=True, P=_p, RX0="c(%s)" % _x0.replace(" ", ", "),
                              PROBLEMS=_MGH_PROBLEMS))
# The monitor's post-convergence checks: NLPTR on the same problems with
# them and without them (the test module's CALL TNLPTR0), beside optim BFGS
# from the same starts, with counts; the difference of the two NLPTR
# counts is what the checks spend.
_TEST_MODULES = "--test-modules=" + os.path.join(ROOT, "build", "tests", "modules")
for _p, _name, _x0, _absg in _NEWTON_MGH:
    _common = dict(counts=True, P=_p, X0="{%s}" % _x0, RX0="c(%s)" % _x0.replace(" ", ", "), ABSG=_absg,
                   PROBLEMS=_MGH_PROBLEMS)
    WORKLOADS.append(Workload("post_%s_on" % _p, "nlp_mgh", "NLPTR with the checks; optim BFGS: %s" % _name,
                              langs=("qor", "R"), programs={"R": "nlp_mgh_optim"}, CALL="nlptr",
                              SOLVE=_SOLVE % "nlptr", **_common))
    WORKLOADS.append(Workload("post_%s_off" % _p, "nlp_mgh", "NLPTR without the checks: %s" % _name,
                              langs=("qor",), qor_args=[_TEST_MODULES], CALL="tnlptr0",
                              SOLVE="res = tnlptr0('cf', x0, opt, ., tc, ., 'cg', 'ch'); rc = res[1];"
                              " xr = res[2:ncol(res)];", **_common))
    # The same without the Hessian module: the technique and the curvature
    # check take their Hessians by differences of gradients, which the
    # wrappers count too.
    WORKLOADS.append(Workload("post_%s_fdh_on" % _p, "nlp_mgh", "NLPTR, difference Hessian, with the checks: %s"
                              % _name, langs=("qor",), CALL="nlptr",
                              SOLVE="call nlptr(rc, xr, 'cf', x0, opt, , tc, , , 'cg');", **_common))
    WORKLOADS.append(Workload("post_%s_fdh_off" % _p, "nlp_mgh", "NLPTR, difference Hessian, without the checks: %s"
                              % _name, langs=("qor",), qor_args=[_TEST_MODULES], CALL="tnlptr0",
                              SOLVE="res = tnlptr0('cf', x0, opt, ., tc, ., 'cg', ' '); rc = res[1];"
                              " xr = res[2:ncol(res)];", **_common))
# NLPQN and NLPCG on five Moré-Garbow-Hillstrom problems from their
# standard starts with their gradients: NLPQN (BFGS of the factor) through
# each line search, the default one (2) beside optim BFGS, with nlminb
# and ucminf beside; NLPCG updates 2, 3 and 1 beside optim CG types 1, 2
# and 3; NLPQN under a bound beside optim L-BFGS-B. With counts.
_MGH = (("rosen", "-1.2, 1"), ("psing", "3, -1, 0, 1"), ("wood", "-3, -1, -3, -1"), ("beale", "1, 1"),
        ("helix", "-1, 0, 0"))
_FREE = dict(BLC="", BLCWHAT="", LOWER="-Inf", UPPER="Inf", RTYPE="")
for _fun, _x0 in _MGH:
    _x0q = _x0.replace(",", "")
    for _ls in range(1, 9):
        WORKLOADS.append(Workload(
            "qn_%s_ls%d" % (_fun, _ls), "nlp_mgh_qn",
            "NLPQN BFGS, line search %d%s: %s" % (_ls, "; optim BFGS" if _ls == 2 else "", _fun),
            langs=("qor", "R") if _ls == 2 else ("qor",), counts=True, FUN=_fun, X0=_x0, X0Q=_x0q,
            CALL="nlpqn", UPD=1, LS=_ls, RMETHOD="BFGS", **_FREE))
    for _peer in ("nlminb", "ucminf"):
        WORKLOADS.append(Workload("qn_%s_%s" % (_fun, _peer), "nlp_mgh_qn", "%s: %s" % (_peer, _fun), langs=("R",),
                                  counts=True, FUN=_fun, X0=_x0, RMETHOD=_peer, **_FREE))
    for _upd, _type, _name in ((2, 1, "Fletcher-Reeves"), (3, 2, "Polak-Ribiere"), (1, 3, "Beale-Powell/Sorenson")):
        WORKLOADS.append(Workload(
            "cg_%s_upd%d" % (_fun, _upd), "nlp_mgh_qn", "NLPCG update %d; optim CG type %d (%s): %s" % (
                _upd, _type, _name, _fun), langs=("qor", "R"), counts=True, FUN=_fun,
            X0=_x0, X0Q=_x0q, CALL="nlpcg", UPD=_upd, LS=2, RMETHOD="CG",
            **dict(_FREE, RTYPE=", type = %d" % _type)))
WORKLOADS.append(Workload(
    "qn_rosen_bound", "nlp_mgh_qn", "NLPQN BFGS; optim L-BFGS-B: rosen with x1 <= 0.5", langs=("qor", "R"),
    counts=True, FUN="rosen", X0="-1.2, 1", X0Q="-1.2 1", CALL="nlpqn", UPD=1, LS=2, RMETHOD="L-BFGS-B", BLC="{. ., 0.5 .}",
    BLCWHAT=" under x1 <= 0.5", LOWER="-Inf", UPPER="c(0.5, Inf)", RTYPE=""))

# Convex quadratic programs: NLPQUA beside quadprog's solve.QP and Octave's
# qp, dense with bounds and n/2 inequality rows, and a sparse tridiagonal
# one with bounds given as triplets (dense for solve.QP, sparse for qp).
# NLPQUA's first form, and (nlpqua2_*) its second form, OPT_VARIANT 1.
# The second form adds one bound per iteration: its limits are larger.
for _form, _variant, _tc in (("nlpqua", ".", "{1000 5000}"), ("nlpqua2", "1", "{10000 50000}")):
    for _n in (100, 200, 500):
        WORKLOADS.append(Workload("%s_dense_%d" % (_form, _n), "nlp_qua", "NLPQUA%s; solve.QP; qp: G = A'A + I, "
                                  "n = %d, bounds and n/2 rows" % (" variant 1" if _variant == "1" else "", _n),
                                  langs=("qor", "octave", "R"), counts=True, base_zero=True, tolerance=1e-6, N=_n,
                                  SPARSE=0, VARIANT=_variant, TC=_tc))
    WORKLOADS.append(Workload("%s_sparse_2000" % _form, "nlp_qua", "NLPQUA%s triplets; solve.QP dense; qp sparse: "
                              "tridiagonal G, n = 2000, bounds" % (" variant 1" if _variant == "1" else ""),
                              langs=("qor", "octave", "R"), counts=True, base_zero=True, tolerance=1e-6, N=2000,
                              SPARSE=1, VARIANT=_variant, TC=_tc))
# The Nelder-Mead simplex from the standard starts: NLPNMS beside optim,
# fminsearch and (under the bounds -10 and 10) dfoptim::nmkb, with counts.
for _fun, _n in (("rosen", 2), ("rosen", 10), ("rosen", 20), ("wood", 4)):
    _what = "%s at n = %d from its standard start, FCONV/reltol 1e-8" % (
        "Rosenbrock" if _n == 2 else "extended Rosenbrock" if _fun == "rosen" else "Wood", _n)
    WORKLOADS.append(Workload("nms_%s_%d" % (_fun, _n), "nms_run", "NLPNMS; optim Nelder-Mead; fminsearch: " + _what,
                              langs=("qor", "octave", "R"), counts=True, base_zero=True, FUN=_fun, N=_n))
    WORKLOADS.append(Workload("nms_%s_%d_nmkb" % (_fun, _n), "nms_nmkb", "dfoptim::nmkb in [-10, 10]: " + _what,
                              langs=("R",), counts=True, base_zero=True, FUN=_fun, N=_n))
# The constrained simplex from the standard starts, first radius 0.5 and
# last 1e-8: NLPNMS beside nloptr's COBYLA and SciPy's, with counts.
for _fun, _what in (("hs71", "HS71 (n = 4, a nonlinear equality and inequality, bounds)"),
                    ("hs37", "HS37 (n = 3, two linear inequalities, bounds)"),
                    ("ball10", "squared distance at n = 10 under 5 nonlinear inequalities")):
    WORKLOADS.append(Workload("nmsc_%s" % _fun, "nmsc_run", "NLPNMS; nloptr COBYLA; SciPy COBYLA: " + _what,
                              langs=("qor", "R", "numpy"), counts=True, FUN=_fun))

# Sequential QP from the standard starts with differenced derivatives:
# NLPVMC and NLPQN under nonlinear constraints on the same programs, beside
# nloptr's SLSQP and Octave's sqp (their difference gradients), with counts.
for _fun, _n, _what in (("hs71", 4, "HS71 (n = 4, a nonlinear equality and inequality, bounds)"),
                        ("hs100", 7, "HS100 (n = 7, four nonlinear inequalities)"),
                        ("scal", 10, "sum x^2 - sum x under sum x^3 <= n and n/2 rows, n = 10"),
                        ("scal", 50, "sum x^2 - sum x under sum x^3 <= n and n/2 rows, n = 50")):
    for _call, _prefix in (("nlpvmc", "vmc"), ("nlpqn", "qnnlc")):
        WORKLOADS.append(Workload("%s_%s_%d" % (_prefix, _fun, _n), "sqp_run", "%s; Octave sqp; nloptr SLSQP: %s" % (_call.upper(), _what),
                                  langs=("qor", "octave", "R"), counts=True, FUN=_fun, N=_n, CALL=_call))

# The double dogleg (NLPDD, BFGS update) from the standard starts with the
# gradients, beside optim BFGS, nlminb and nloptr's L-BFGS, with counts.
for _fun, _n in (("rosen", 2), ("rosen", 10), ("wood", 4), ("helix", 3)):
    _what = "%s from its standard start, with its gradient" % (
        "Rosenbrock" if _n == 2 and _fun == "rosen" else "extended Rosenbrock at n = 10" if _fun == "rosen"
        else "Wood" if _fun == "wood" else "helical valley")
    WORKLOADS.append(Workload("nlpdd_%s_%d" % (_fun, _n), "nlpdd_run", "NLPDD; optim BFGS: " + _what,
                              langs=("qor", "R"), programs={"R": "nlpdd_optim"}, counts=True, FUN=_fun, N=_n,
                              PROBLEMS=os.path.join(PROGRAMS, "nlpdd_problems.R")))
    for _peer, _name in (("nlminb", "nlminb"), ("lbfgs", "nloptr NLOPT_LD_LBFGS")):
        WORKLOADS.append(Workload("nlpdd_%s_%d_%s" % (_fun, _n, _peer), "nlpdd_" + _peer, _name + ": " + _what,
                                  langs=("R",), counts=True, FUN=_fun, N=_n,
                                  PROBLEMS=os.path.join(PROGRAMS, "nlpdd_problems.R")))
# NLPDD under bounds and linear rows on Hock and Schittkowski's problems
# from their standard starts, with the gradients, beside nloptr's SLSQP
# given the same rows, with counts.
for _fun, _what in (("hs21", "HS21 (n = 2, bounds, one row; infeasible start)"), ("hs24", "HS24 (n = 2, bounds, three rows)"),
                    ("hs28", "HS28 (n = 3, one equality)"), ("hs35", "HS35 (n = 3, bounds, one row)"),
                    ("hs37", "HS37 (n = 3, bounds, two rows)"), ("hs48", "HS48 (n = 5, two equalities)"),
                    ("hs118", "HS118 (n = 15, bounds, 29 rows)")):
    WORKLOADS.append(Workload("nlpdd_" + _fun, "nlpdd_hs", "NLPDD; nloptr NLOPT_LD_SLSQP: " + _what,
                              langs=("qor", "R"), counts=True, base_zero=True, FUN=_fun))
# Least-squares fits from the standard starts with difference-quotient
# Jacobians: NLPLM beside minpack.lm::nls.lm, NLPHQN beside nls and (R
# alone) nlminb; the counts are the residual-module calls, the iterations
# and (QOR) the Jacobian calls of the end report.
_LSQ = (("rosen", "{-1.2 1}", "c(-1.2, 1)", 2), ("bard", "{1 1 1}", "c(1, 1, 1)", 15),
        ("box3d", "{0 10 20}", "c(0, 10, 20)", 10), ("kowalik", "{0.25 0.39 0.415 0.39}", "c(0.25, 0.39, 0.415, 0.39)", 11),
        ("misra1a", "{500 1e-4}", "c(500, 1e-4)", 14),
        ("mgh09", "{25 39 41.5 39}", "c(25, 39, 41.5, 39)", 11),
        ("thurber", "{1300 1500 500 75 1 0.4 0.05}", "c(1300, 1500, 500, 75, 1, 0.4, 0.05)", 37),
        ("mgh10", "{2 400000 25000}", "c(2, 400000, 25000)", 16), ("boxbod", "{100 0.75}", "c(100, 0.75)", 6))
for _prob, _x0, _x0r, _m in _LSQ:
    WORKLOADS.append(Workload("lsq_lm_" + _prob, "lsq_run", "NLPLM; minpack.lm::nls.lm: %s" % _prob,
                              langs=("qor", "R"), counts=True, base_zero=True, CALL="nlplm", METHOD="nls.lm", PROB=_prob, X0=_x0,
                              X0R=_x0r, M=_m, OPTX=""))
    # NLPHQN ends MGH10 with a failure code (and so an ERROR line): a run.
    WORKLOADS.append(Workload("lsq_hqn_" + _prob, "lsq_run", "NLPHQN; nls (Gauss-Newton): %s" % _prob,
                              langs=("qor", "R"), counts=True, base_zero=True, exit_ok=(0, 1), CALL="nlphqn", METHOD="nls",
                              PROB=_prob, X0=_x0, X0R=_x0r, M=_m, OPTX=""))
    # NLPHQN through line search 2 instead of its own least-squares search
    # (12), beside minpack.lm::nlsLM.
    WORKLOADS.append(Workload("lsq_hqn2_" + _prob, "lsq_run", "NLPHQN line search 2; nlsLM: %s" % _prob,
                              langs=("qor", "R"), counts=True, base_zero=True, exit_ok=(0, 1), CALL="nlphqn", METHOD="nlsLM",
                              PROB=_prob, X0=_x0, X0R=_x0r, M=_m, OPTX=" || . || . || 2"))
    WORKLOADS.append(Workload("lsq_nlminb_" + _prob, "lsq_run", "nlminb on 1/2 |r|^2: %s" % _prob,
                              langs=("R",), counts=True, base_zero=True, METHOD="nlminb", PROB=_prob, X0=_x0, X0R=_x0r, M=_m, OPTX=""))
# The Gauss-Newton technique (code 7, through the test module) on NIST
# problems from both starts beside nls, with difference-quotient
# Jacobians and counts.
for _prob, _starts, _m in (("misra1a", (("500 1e-4"), ("250 5e-4")), 14),
                           ("thurber", (("1000 1000 400 40 0.7 0.3 0.03"), ("1300 1500 500 75 1 0.4 0.05")), 37),
                           ("mgh09", (("25 39 41.5 39"), ("0.25 0.39 0.415 0.39")), 11),
                           ("boxbod", (("1 1"), ("100 0.75")), 6)):
    for _k, _x0 in enumerate(_starts, 1):
        WORKLOADS.append(Workload("gn_%s_%d" % (_prob, _k), "gn_run", "GAUNEW (test module); nls: %s, start %d" % (_prob, _k),
                                  langs=("qor", "R"), programs={"R": "lsq_run"}, counts=True, base_zero=True,
                                  qor_args=[_TEST_MODULES], exit_ok=(0, 1), METHOD="nls", PROB=_prob, X0="{%s}" % _x0,
                                  X0R="c(%s)" % _x0.replace(" ", ", "), M=_m))
# Profile-likelihood limits of every parameter at alpha 0.05 (the optimizer's
# outer-caller request, through the test module) beside MASS's confint of
# the same glm; the objective (deviance) evaluations are counted.
for _p in (5, 20):
    WORKLOADS.append(Workload("nlp_profile_%d" % _p, "nlp_profile",
                              "profile limits at alpha 0.05, logistic regression, n = %d, 1000 observations "
                              "(test module over NLPNRA; confint of glm with MASS)" % _p,
                              langs=("qor", "R"), counts=True, tolerance=2e-3, N=_p))
WORKLOADS.append(Workload("lsq_lm_big", "lsq_run", "NLPLM; nls.lm: m = 100000 residuals, n = 10 (linear model)",
                          langs=("qor", "R"), counts=True, base_zero=True, CALL="nlplm", METHOD="nls.lm", PROB="big",
                          X0="j(1, 10, 0)", X0R="rep(0, 10)", M=100000, OPTX=""))


# ---- the 10000-statement program -----------------------------------------

def parse_block():
    """10000 statements of the forms programs are made of; z = the block's sum."""
    out = ["z = 0;"]
    count = 1
    j = 0
    while count < 10000:
        m = j % 50
        v = j % 97 + 1
        forms = [
            ("a%d = %d * 2 + 3 / 4 - 5 ## 2;" % (m, v), 1),
            ("b%d = {1 2 3, 4 5 6} # %d;" % (m, v), 1),
            ("c%d = a%d + b%d[2, 3] * (a%d - 1) / 7;" % (m, m, m, m), 1),
            ("if c%d > %d then d%d = c%d; else d%d = -c%d;" % (m, v, m, m, m, m), 2),
            ("e%d = sum(b%d) + max(b%d) - min(b%d) + nrow(b%d) * ncol(b%d);" % (m, m, m, m, m, m), 1),
            ("t%d = 'label' + 'text %d';" % (m, v), 1),
            ("do q = 1 to 3; z = z + q * %d; end;" % v, 3),
            ("/* a comment */ f%d = t(b%d) * b%d;" % (m, m, m), 1),
            ("g%d = (f%d[1, 1] <= 100) | (a%d = 0) & ^(c%d < 0);" % (m, m, m, m), 1),
            ("h%d = (b%d || {%d, %d}) // (1:4);" % (m, m, v, v + 1), 1),
        ]
        for text, n in forms:
            if count + n > 10000:
                continue
            out.append(text)
            count += n
        j += 1
    return "\n".join(out) + "\n"


def parse_program(reps):
    block = parse_block()
    return ("/* 10000 statements of assignments, IF, DO groups, literals and builtin calls, "
            "%d times; the checksum is z. */\n" % reps + block * reps + "print z[format=20.];\n")


# ---- processes ------------------------------------------------------------

def commands():
    """Language -> command prefix, for those installed."""
    found = {}
    octave = shutil.which("octave-cli") or shutil.which("octave")
    if octave:
        found["octave"] = [octave, "--no-gui", "--norc", "--silent", "--no-history"]
    if shutil.which("Rscript"):
        found["R"] = [shutil.which("Rscript"), "--vanilla"]
    if os.path.exists("/usr/bin/python3"):
        probe = subprocess.run(["/usr/bin/python3", "-c", "import numpy"], capture_output=True)
        if probe.returncode == 0:
            found["numpy"] = ["/usr/bin/python3"]
    return found


class Failure(Exception):
    pass


class Load:
    """As many CPU-bound processes as the machine has CPUs while it is
    entered; ended by their process ids when it is left."""

    def __init__(self, on):
        self.on, self.procs = on, []

    def __enter__(self):
        if self.on:
            self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                          for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


THREAD_VARIABLES = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "GOTO_NUM_THREADS")


def with_threads(env, cmd, lang, threads):
    """(environment, command) of a process on `threads` BLAS threads (0:
    the variables removed, and QOR's host.cpucount left to QOR)."""
    if threads == 0:
        return {k: v for k, v in env.items() if k not in THREAD_VARIABLES}, cmd
    env = dict(env, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    return env, cmd[:1] + ["-o", "host.cpucount=%d" % threads] + cmd[1:] if lang == "qor" else cmd


class MapWatch:
    """Reads a running process's memory map and thread count from procfs."""

    def __init__(self, pid):
        self.pid, self.libs, self.threads = pid, set(), 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stop.is_set():
            try:
                with open("/proc/%d/maps" % self.pid) as f:
                    for line in f:
                        path = line.split(None, 5)[5].strip() if len(line.split(None, 5)) == 6 else ""
                        if re.search(r"blas|lapack", os.path.basename(path) + path, re.I):
                            self.libs.add(path)
                self.threads = max(self.threads, len(os.listdir("/proc/%d/task" % self.pid)))
            except (OSError, IndexError):
                pass
            self.stop.wait(0.005)

    def done(self):
        self.stop.set()
        self.thread.join()


# Seconds a single run of a program may take (--timeout); a run that takes
# longer is killed with its children and the program counts as failed.
RUN_TIMEOUT = 900


def finish(proc, timeout):
    """(stdout, stderr) of proc; Failure, with its process group killed, past timeout."""
    try:
        return proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.communicate()
        raise Failure("timed out after %g s" % timeout)


def run_once(cmd, path, env, watch=None, ok=(0,)):
    """(seconds, stdout) of one whole-process run; Failure when it fails."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, cwd=os.path.dirname(path), env=env,
                            start_new_session=True)
    w = MapWatch(proc.pid) if watch is not None else None
    try:
        out, err = finish(proc, RUN_TIMEOUT)
    finally:
        if w is not None:
            w.done()
    elapsed = time.perf_counter() - start
    if w is not None:
        watch["libs"] |= w.libs
        watch["threads"] = max(watch["threads"], w.threads)
    out = out.decode("utf-8", errors="replace")
    if proc.returncode not in ok:
        lines = err.decode("utf-8", errors="replace").strip().splitlines()
        errors = [l for l in lines if l.lower().startswith("error")]
        raise Failure("exit %d: %s" % (proc.returncode, errors[0] if errors else (lines[-1] if lines else "")))
    return elapsed, out


def timed_runs(cmd, path, env, runs, warmup, ok=(0,)):
    """Median seconds of runs whole-process runs."""
    if shutil.which("hyperfine"):
        with tempfile.NamedTemporaryFile(suffix=".json", dir=os.path.dirname(path)) as js:
            args = ["hyperfine", "-N", "--style", "none", "--runs", str(runs), "--warmup", str(warmup),
                    "--export-json", js.name] + (["-i"] if ok != (0,) else []) + [shlex.join(cmd + [path])]
            proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                    cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                                    start_new_session=True)
            _, err = finish(proc, RUN_TIMEOUT * (runs + warmup) + 60)
            if proc.returncode != 0:
                raise Failure("hyperfine: " + err.decode(errors="replace").strip()[-200:])
            with open(js.name) as f:
                return json.load(f)["results"][0]["median"]
    for _ in range(warmup):
        run_once(cmd, path, env, ok=ok)
    return statistics.median(run_once(cmd, path, env, ok=ok)[0] for _ in range(runs))


COUNT_PATTERNS = (("nfev", re.compile(r"\bnfev=(\d+)")), ("ngev", re.compile(r"\bngev=(\d+)")),
                  ("iter", re.compile(r"\biter=(\d+)")),
                  ("iter", re.compile(r"^Iterations\s+(\d+)", re.M)),
                  ("njev", re.compile(r"^Jacobian Calls\s+(\d+)", re.M)))


def counts_of(out):
    """The counts a program printed: {"nfev": n, "iter": n} as found."""
    found = {}
    for key, pattern in COUNT_PATTERNS:
        m = pattern.search(out)
        if m and key not in found:
            found[key] = int(m.group(1))
    return found


def checksum(out):
    found = NUMBER.findall(out)
    if not found:
        raise Failure("no checksum printed")
    return float(found[-1])


def data_dir(tmp):
    """The directory where programs keep their files (@DATA@; QOR's library BENCH)."""
    return os.path.join(tmp, "data")


def program(w, lang, reps, tmp, name=None):
    """The program text of workload w (or its program `name`) for lang at reps
    repetitions, written to tmp."""
    suffix = SUFFIX[lang]
    if w.program == "parse":
        text = parse_program(reps)
    else:
        src = os.path.join(PROGRAMS, (name or w.programs.get(lang, w.program)) + suffix)
        with open(src, encoding="utf-8") as f:
            text = f.read()
        for key, value in dict(w.params, REPS=reps, DATA=data_dir(tmp)).items():
            text = text.replace("@%s@" % key, str(value))
    path = os.path.join(tmp, "%s_%s_%d%s" % (name or w.name, lang, reps, suffix))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def has_program(w, lang):
    if lang not in w.langs:
        return False
    return w.program == "parse" or os.path.exists(
        os.path.join(PROGRAMS, w.programs.get(lang, w.program) + SUFFIX[lang]))


def measure(w, lang, cmd, empty, args, env, tmp, watch):
    """(seconds per repetition, checksum, repetitions, median of the whole run)."""
    if w.setup is not None:
        path = program(w, lang, 1, tmp, w.setup)
        run_once(cmd, path, env)
        os.remove(path)
    if w.base_zero:
        path = program(w, lang, 0, tmp)
        empty = timed_runs(cmd, path, env, args.runs, 1, w.exit_ok)
        os.remove(path)
    reps, sums = 1, []
    while True:
        path = program(w, lang, reps, tmp)
        t, out = run_once(cmd, path, env, watch, w.exit_ok)
        counts = counts_of(out)
        sums.append(checksum(out))
        work = t - empty
        if work >= args.min_seconds or reps >= args.max_reps:
            break
        # Grow at most tenfold per try, so that a guess from a time lost in
        # the noise of the start-up is checked before it is used.
        per = max(work / reps, 1e-6)
        want = int(math.ceil(1.25 * args.min_seconds / per))
        reps = min(args.max_reps, max(reps * 2, min(reps * 10, want)))
        os.remove(path)
    if not w.objective and any(not agree(s, sums[0], 0.0 if w.exact else w.tolerance or args.tolerance)
                               for s in sums):
        raise Failure("the checksum depends on the repetition count: %s" % sums)
    med = timed_runs(cmd, path, env, args.runs, 1 if t < 5 else 0, w.exit_ok)
    os.remove(path)
    return max(med - empty, 0.0) / reps, sums[-1], reps, med, counts


def agree(a, b, tol):
    return a == b or abs(a - b) <= tol * max(abs(a), abs(b))


# ---- report ---------------------------------------------------------------

def fmt_time(s):
    if s >= 1:
        return "%.3f s" % s
    if s >= 1e-3:
        return "%.3f ms" % (s * 1e3)
    return "%.1f us" % (s * 1e6)


def fmt_ratio(r):
    return "%.3g" % r if r < 100 else "%.0f" % r


def cell(res, lang, objective=False):
    r = res.get(lang)
    if isinstance(r, tuple):
        return fmt_time(r[0]) + (" (obj %.10g)" % r[1] if objective else "")
    return r


def machine():
    """Lines that describe the machine, the system and the languages."""
    info = {}
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for key in ("Model name", "CPU(s)", "Thread(s) per core", "L3 cache"):
            m = re.search(r"^%s:\s*(.+)$" % re.escape(key), lscpu, re.M)
            if m:
                info[key] = m.group(1).strip()
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(re.search(r"MemTotal:\s*(\d+)", f.read()).group(1))
            mem = "%.0f GiB" % (kb / 1048576)
    except (OSError, AttributeError):
        pass
    osname = platform.system()
    try:
        with open("/etc/os-release") as f:
            osname = re.search(r'PRETTY_NAME="([^"]*)"', f.read()).group(1)
    except (OSError, AttributeError):
        pass
    cpu = "%s, %s CPUs (%s thread(s) per core), L3 %s, %s memory" % (
        info.get("Model name", platform.processor() or "?"), info.get("CPU(s)", os.cpu_count()),
        info.get("Thread(s) per core", "?"), info.get("L3 cache", "?"), mem)
    return cpu, "%s, Linux %s" % (osname, platform.release())


def version(cmd, pattern=None):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        text = (out.stdout + out.stderr).strip()
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    if pattern:
        m = re.search(pattern, text)
        return m.group(0) if m else "?"
    return text.splitlines()[0] if text else "?"


def deb_version(package):
    return version(["dpkg-query", "-W", "-f=${Version}", package], r"\S+")


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def main():
    global RUN_TIMEOUT
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qor", default=os.path.join(ROOT, "build", "bin", "qor"))
    ap.add_argument("--runs", type=int, default=5, help="timed runs per program (median); default 5")
    ap.add_argument("--min-seconds", type=float, default=1.0, help="least work time of a run; default 1")
    ap.add_argument("--max-reps", type=int, default=1000000)
    ap.add_argument("--timeout", type=float, default=RUN_TIMEOUT,
                    help="seconds one run of a program may take before it counts as failed; default %g" % RUN_TIMEOUT)
    ap.add_argument("--threads", type=int, default=1,
                    help="OPENBLAS_NUM_THREADS and OMP_NUM_THREADS of every process, and QOR's "
                    "host.cpucount; default 1")
    ap.add_argument("--tolerance", type=float, default=1e-9,
                    help="relative difference of inexact checksums still counted equal; default 1e-9")
    ap.add_argument("--langs", default=",".join(LANGS), help="languages to run, comma-separated")
    ap.add_argument("--results", metavar="FILE", help="also write the results as Markdown to FILE")
    ap.add_argument("--list", action="store_true", help="list the workloads and exit")
    ap.add_argument("workloads", nargs="*", help="workloads to run (default: all; a name or a prefix)")
    args = ap.parse_args()
    RUN_TIMEOUT = args.timeout

    if args.list:
        for w in WORKLOADS:
            print("%-14s %s" % (w.name, w.what))
        return 0
    chosen = [w for w in WORKLOADS if not args.workloads or any(w.name.startswith(p) for p in args.workloads)]
    unknown = [p for p in args.workloads if not any(w.name.startswith(p) for w in WORKLOADS)]
    if unknown:
        ap.error("no workload %s (see --list)" % ", ".join(unknown))
    wanted = [l for l in args.langs.split(",") if l]
    if any(l not in LANGS for l in wanted):
        ap.error("--langs takes some of %s" % ",".join(LANGS))

    env = dict(os.environ, LC_ALL="C")
    found = commands()
    qor = os.path.abspath(args.qor)
    if os.path.exists(qor):
        # QOR's own threaded kernels take their thread count from a host
        # option (with_threads adds it).
        found["qor"] = [qor]
        # The test modules beside the build's program (the outer caller of
        # the profile workloads).
        modules = os.path.join(os.path.dirname(os.path.dirname(qor)), "tests", "modules")
        if os.path.isdir(modules):
            found["qor"].append("--test-modules=" + modules)
    present = [l for l in LANGS if l in wanted and l in found]
    started = datetime.datetime.now(datetime.timezone.utc)
    load_start = loadavg()
    blas = {l: {"libs": set(), "threads": 0} for l in present}
    notes = []

    with tempfile.TemporaryDirectory(prefix="qorbench") as tmp:
        os.mkdir(data_dir(tmp))
        if "qor" in found:
            found["qor"] = found["qor"] + ["-L", "BENCH=" + data_dir(tmp)]
        empty = {}
        empty_w = Workload("empty", "empty", "the empty program")
        for lang in list(present):
            try:
                path = program(empty_w, lang, 1, tmp)
                lang_env, cmd = with_threads(env, found[lang], lang, args.threads)
                run_once(cmd, path, lang_env, blas[lang])
                empty[lang] = timed_runs(cmd, path, lang_env, max(args.runs, 10), 2)
            except Failure as e:
                notes.append("%s: the empty program fails (%s); left out" % (lang, e))
                present.remove(lang)

        rows = [("startup", "the empty program (not subtracted)",
                 {l: (empty[l], None, 1, empty[l]) for l in present}, None, False, False)]
        print("%-14s %s" % ("startup", "  ".join("%s %s" % (l, fmt_time(empty[l])) for l in present)),
              flush=True)
        for w in chosen:
            res, sums = {}, {}
            for lang in LANGS:
                if lang not in wanted:
                    continue
                if lang not in present:
                    res[lang] = "absent" if lang not in found else "failed"
                    continue
                if not has_program(w, lang):
                    res[lang] = "-"
                    continue
                try:
                    lang_env, cmd = with_threads(env, found[lang] + (w.qor_args if lang == "qor" else []), lang,
                                                 args.threads if w.threads is None else w.threads)
                    with Load(w.load):
                        res[lang] = measure(w, lang, cmd, empty[lang], args, lang_env, tmp, blas[lang])
                    sums[lang] = res[lang][1]
                except (Failure, subprocess.TimeoutExpired) as e:
                    res[lang] = "failed"
                    notes.append("%s, %s: %s" % (w.name, lang, e))
            values = list(sums.values())
            tol = 0.0 if w.exact else w.tolerance or args.tolerance
            wrong = not (w.counts or w.objective) and any(not agree(v, values[0], tol) for v in values)
            if w.counts:
                notes.append("%s: %s" % (w.name, "; ".join(
                    "%s f %.6g, %s evaluations%s, %s iterations%s" % (
                        l, r[1], r[4].get("nfev", "?"),
                        " and %d gradients" % r[4]["ngev"] if "ngev" in r[4] else "", r[4].get("iter", "-"),
                        ", %d Jacobians" % r[4]["njev"] if "njev" in r[4] else "")
                    for l, r in res.items() if isinstance(r, tuple))))
            if wrong:
                notes.append("%s: WRONG, the checksums disagree: %s" % (
                    w.name, ", ".join("%s %.17g" % kv for kv in sums.items())))
            rows.append((w.name, w.what, res, values[0] if values else None, wrong, w.objective))
            print("%-14s %s%s" % (w.name, "  ".join("%s %s" % (l, cell(res, l, w.objective)) for l in res),
                                  "  WRONG" if wrong else ""), flush=True)

    peers = [l for l in LANGS if l in wanted and l != "qor"]
    header = ["workload"] + [l for l in LANGS if l in wanted]
    if "qor" in wanted:
        header += ["qor/" + p for p in peers] + ["qor/best"]
    table = []
    for row in rows:
        name, what, res, _, wrong, objective = row
        line = [name] + [cell(res, l, objective) if l in res else "absent" for l in LANGS if l in wanted]
        if "qor" in wanted:
            q = res.get("qor")
            ratios = []
            for p in peers:
                r = res.get(p)
                if wrong:
                    ratios.append("WRONG")
                elif isinstance(q, tuple) and isinstance(r, tuple) and r[0] > 0:
                    ratios.append(fmt_ratio(q[0] / r[0]) + (
                        " (obj %s)" % (fmt_ratio(q[1] / r[1]) if r[1] else "-") if objective else ""))
                else:
                    ratios.append(r if r in ("absent", "-") else "-")
            best = [res[p][0] for p in peers if isinstance(res.get(p), tuple) and res[p][0] > 0]
            line += ratios + ["WRONG" if wrong else
                              fmt_ratio(q[0] / min(best)) if isinstance(q, tuple) and best else "-"]
        table.append(line)

    widths = [max(len(str(r[i])) for r in [header] + table) for i in range(len(header))]
    text = ["  ".join(str(c).rjust(widths[i]) if i else str(c).ljust(widths[i]) for i, c in enumerate(r))
            for r in [header] + table]
    print()
    print("\n".join(text))
    blas_lines = []
    for l in present:
        libs = sorted(blas[l]["libs"])
        kind = "OpenBLAS" if any("openblas" in p.lower() for p in libs) else "NOT OpenBLAS"
        blas_lines.append("%s: %s (%s); at most %d threads seen" % (
            l, kind, ", ".join(libs) if libs else "no BLAS mapped", blas[l]["threads"]))
    print()
    print("BLAS seen in the memory maps (OPENBLAS_NUM_THREADS = OMP_NUM_THREADS = %d):" % args.threads)
    for b in blas_lines:
        print("  " + b)
    for n in notes:
        print("note: " + n)

    if args.results:
        write_results(args, rows, header, table, blas_lines, notes, started, load_start, found, present)
        print("\nwrote %s" % args.results)
    return 0


def write_results(args, rows, header, table, blas_lines, notes, started, load_start, found, present):
    cpu, system = machine()
    langs = []
    if "qor" in present:
        langs.append("QOR: %s (%s)" % (version([found["qor"][0], "--version"]), args.qor))
    if "octave" in present:
        langs.append("Octave: %s" % version([found["octave"][0], "--version"], r"\d+\.\d+\.\d+"))
    if "R" in present:
        langs.append("R: %s" % version(["R", "--version"], r"\d+\.\d+\.\d+"))
    if "numpy" in present:
        langs.append("NumPy: %s on Python %s" % (
            version(["/usr/bin/python3", "-c", "import numpy; print(numpy.__version__)"]),
            version(["/usr/bin/python3", "-c", "import platform; print(platform.python_version())"])))
    langs.append("OpenBLAS: libopenblas0-pthread %s" % deb_version("libopenblas0-pthread"))
    if shutil.which("hyperfine"):
        langs.append("timing: %s" % version(["hyperfine", "--version"]))
    out = ["# Benchmark results", "",
           "Written by `scripts/bench.sh` (`bench/run.py --results bench/RESULTS.md`); do not edit by hand.",
           "",
           "- date: %s (UTC), %.0f minutes" % (started.strftime("%Y-%m-%d %H:%M"),
                                               (datetime.datetime.now(datetime.timezone.utc) - started)
                                               .total_seconds() / 60),
           "- machine: %s" % cpu,
           "- system: %s" % system,
           "- load average (1, 5, 15 min) at the start: %s; at the end: %s" % (load_start, loadavg()),
           "- OPENBLAS_NUM_THREADS = OMP_NUM_THREADS = %d for every process, except the rows of default "
           "threads (the variables unset) and of one thread; full load: as many CPU-bound processes as CPUs"
           % args.threads]
    out += ["- " + l for l in langs]
    out += ["- method: each program repeats its work until a run takes at least %g s beyond the empty "
            "program; %d timed runs of the whole process, median, less the language's empty-program "
            "median, per repetition. Inexact checksums agree within %g relative." % (
                args.min_seconds, args.runs, args.tolerance),
            "", "Time per repetition, and the ratio of QOR's time to each peer's (above 1: QOR is slower). "
            "`-`: no program for that language.", ""]
    out.append("| " + " | ".join(header + ["work"]) + " |")
    out.append("|" + "|".join(["---"] + ["---:"] * (len(header) - 1) + ["---"]) + "|")
    for row, line in zip(rows, table):
        out.append("| " + " | ".join(str(c) for c in line + [row[1]]) + " |")
    out += ["", "BLAS seen in each process's memory map:", ""] + ["- " + b for b in blas_lines]
    out += ["", "Repetitions per run:", ""]
    for row in rows[1:]:
        reps = ", ".join("%s %d" % (l, r[2]) for l, r in row[2].items() if isinstance(r, tuple))
        out.append("- %s: %s" % (row[0], reps or "none"))
    if notes:
        out += ["", "Notes:", ""] + ["- " + n for n in notes]
    with open(args.results, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    sys.exit(main())
