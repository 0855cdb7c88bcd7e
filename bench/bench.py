#!/usr/bin/env python3
"""Times WEFT over seeded synthetic captures and proves its products unchanged.

Usage: bench/bench.py [--build DIR] [--baseline DIR] [--runs N] [--only NAME,...]
                      [--record] [--no-doc] [--no-micro]

The converters (weft-mbox) are timed on big95 turn about with `weft big95
quiet`, and their products checked against the same file of hashes.

Every capture is made by the project's generator (make_capture) with fixed
arguments and seed.  Each is threaded with `weft NAME lists quiet` in its own
scratch directory, mapped as drive D:, after `cp --reflink=never` of the same
file in the same directory: the copy sets the yardstick, on the same file
system and the same warm cache.  Per capture the median of the runs is shown
for wall, user and system time, peak resident memory, and the ratio of WEFT's
wall time to the copy's.  The SHA-256 of every product (threaded output, the
two lists, the seven work files and the console transcript) is checked
against bench/products.sha256 after every run; --record writes that file
instead.  The table goes to docs/PERFORMANCE.md unless --no-doc, together with the
micro-benchmarks of the hot paths (build/weft_micro) unless --no-micro.

With --baseline, the weft of another build tree (an earlier commit's, say) is
timed in the same runs, turn about with this one, and every capture's wall
time is compared with it; its products are checked against the same hashes.
"""
import json

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HASH_FILE = os.path.join(ROOT, "bench", "products.sha256")
DOC_FILE = os.path.join(ROOT, "docs", "PERFORMANCE.md")

# name, generator arguments (options, messages, seed).  Names are DOS names.
CAPTURES = [
    ("m30k", [], 30000, 1),
    ("m100k", [], 100000, 1),
    ("m300k", [], 300000, 1),
    ("big95", ["--sections=20", "--recaptures=30", "--body-lines=3-10", "--pass-every=20000"],
     230000, 2),
    ("max", ["--max-bytes=99999999"], 1000000, 3),
]

# Captures timed a second time with the work files of a first run left in
# place, as a user who threads a capture again meets them.
RERUNS = ("big95",)

# The converters, each timed on one capture turn about with `weft NAME quiet`
# (the threaded output alone): its name, the capture, its arguments after
# the program, its product, and the most its wall time may be as a multiple
# of weft's.
CONVERTERS = [
    ("weft-mbox", "big95", ["{name}.mes"], "{name}.mbox", 1.5),
]

PRODUCT_EXTENSIONS = ["001", "tbl", "sum", "msg", "min", "tor", "tst", "tin", "sub", "sin"]

# Fixed clock, zone and country, so that dates in the products never vary.
RUN_ENV_FIXED = {"SOURCE_DATE_EPOCH": "700000000", "TZ": "UTC"}

# Targets, checked and printed; they depend on the machine, so a miss is
# reported but does not fail the bench (a changed product does).
TARGET_BIG95_RATIO = 12.0
TARGET_RSS_MB = {"big95": 64.0, "max": 128.0}
TARGET_SCALE = ("m30k", "m300k", 10.5)
# weft-html is timed on these captures, beside weft: its site in at most this
# many times weft's wall time, and its peak memory no more than weft's.
HTML_CAPTURES = ["big95"]
TARGET_HTML_RATIO = 2.0


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


def timed(argv, cwd, env, stdout, stderr=subprocess.DEVNULL):
    """Runs argv; returns (exit code, wall s, user s, sys s, peak RSS kB)."""
    start = time.perf_counter()
    # Standard error is kept apart from the transcript, whose hash is checked.
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=stdout, stderr=stderr)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def load_hashes():
    table = {}
    if os.path.exists(HASH_FILE):
        with open(HASH_FILE) as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                digest, name = line.split()
                table[name] = digest
    return table


def save_hashes(table):
    with open(HASH_FILE, "w") as f:
        f.write("# SHA-256 of every product of each bench capture (bench/bench.py --record).\n")
        for name in sorted(table):
            f.write(f"{table[name]}  {name}\n")


def make_capture(build, scratch, name, options, messages, seed):
    path = os.path.join(scratch, name + ".mes")
    subprocess.run([os.path.join(build, "make_capture"), *options, str(messages), path,
                    str(seed)], check=True)
    return path


def clear_products(directory, keep):
    for entry in os.listdir(directory):
        if entry != keep:
            os.remove(os.path.join(directory, entry))


def product_hashes(directory, name, transcript):
    found = {}
    for ext in PRODUCT_EXTENSIONS:
        path = os.path.join(directory, f"{name}.{ext}")
        found[f"{name}.{ext}"] = sha256_of(path) if os.path.exists(path) else "missing"
    if transcript:
        found[f"{name}.transcript"] = sha256_of(transcript)
    return found


def records_in(transcript):
    with open(transcript, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            if line.startswith("indexing message table : "):
                return int(line.split(":")[1].split()[0])
    return 0


def check_products(directory, name, transcript, input_digest, expected, record, recorded,
                   failures, label=""):
    got = product_hashes(directory, name, transcript)
    got[f"{name}.mes"] = input_digest
    if record:
        recorded.update(got)
        return
    for key, digest in sorted(got.items()):
        want = expected.get(key)
        if want is None:
            failures.append(f"{label}{key}: no recorded hash")
        elif want != digest:
            failures.append(f"{label}{key}: product changed")


def bench_capture(build, scratch, capture, runs, expected, record, recorded, baseline=None):
    name, options, messages, seed = capture
    directory = os.path.join(scratch, name)
    os.mkdir(directory)
    source = make_capture(build, directory, name, options, messages, seed)
    size = os.path.getsize(source)
    input_digest = sha256_of(source)  # also warms the cache
    env = dict(os.environ)
    env.pop("COUNTRY", None)
    env.update(RUN_ENV_FIXED)
    env["WEFT_DRIVE_D"] = directory
    weft = os.path.join(build, "weft")
    copy = os.path.join(directory, "copy.bin")
    transcript = os.path.join(scratch, name + ".out")
    failures = []
    samples = []
    html_samples = []
    weft_html = os.path.join(build, "weft-html")
    site = os.path.join(scratch, name + "-site")
    for _ in range(runs):
        clear_products(directory, name + ".mes")
        rc, cp_wall, _, _, _ = timed(["cp", "--reflink=never", source, copy], directory, env,
                                     subprocess.DEVNULL)
        if rc != 0:
            sys.exit("cp failed")
        os.remove(copy)
        with open(transcript, "wb") as out, open(transcript + ".err", "wb") as err:
            rc, wall, user, system, rss = timed([weft, name, "lists", "quiet"], directory, env, out,
                                                err)
        if rc != 0:
            with open(transcript + ".err", "rb") as err:
                said = err.read().decode("latin-1").strip()
            failures.append(f"{name}: weft exited {rc}: {said}")
        check_products(directory, name, transcript, input_digest, expected, record, recorded,
                       failures)
        if name in HTML_CAPTURES and os.path.exists(weft_html):
            shutil.rmtree(site, ignore_errors=True)
            rc, html_wall, _, _, html_rss = timed([weft_html, name + ".mes", "-o", site],
                                                  directory, env, subprocess.DEVNULL)
            if rc != 0:
                failures.append(f"{name}: weft-html exited {rc}")
            shutil.rmtree(site, ignore_errors=True)
            html_samples.append((html_wall, html_rss / 1024.0, html_wall / wall, rss / 1024.0))
        base_wall = 0.0
        if baseline:
            clear_products(directory, name + ".mes")
            with open(transcript, "wb") as out:
                rc, base_wall, _, _, _ = timed([os.path.join(baseline, "weft"), name, "lists",
                                                "quiet"], directory, env, out)
            if rc != 0:
                failures.append(f"{name}: baseline weft exited {rc}")
            check_products(directory, name, transcript, input_digest, expected, False, recorded,
                           failures, "baseline ")
        samples.append((wall, user, system, rss / 1024.0, cp_wall, wall / cp_wall, base_wall,
                        wall / base_wall if base_wall else 0.0))
    records = records_in(transcript)
    rows = [summary_row(name, size, records, samples, baseline, failures, html_samples)]
    if name in RERUNS:
        # The work files of the last run stay; only the products go.
        again = []
        for _ in range(runs):
            for ext in ("001", "tbl", "sum"):
                os.remove(os.path.join(directory, f"{name}.{ext}"))
            with open(transcript, "wb") as out:
                rc, wall, user, system, rss = timed([weft, name, "lists", "quiet"], directory, env,
                                                    out)
            if rc != 0:
                failures.append(f"{name} again: weft exited {rc}")
            # Its transcript tells the reused tables from new ones, so only the
            # files are compared.
            check_products(directory, name, None, input_digest, expected, False, recorded,
                           failures, "again ")
            cp_wall = statistics.median(s[4] for s in samples)
            again.append((wall, user, system, rss / 1024.0, cp_wall, wall / cp_wall, 0.0, 0.0))
        rows.append(summary_row(name + " again", size, records, again, None, failures))
    clear_products(directory, "")
    return rows


def summary_row(name, size, records, samples, baseline, failures, html_samples=None):
    med = [statistics.median(s[i] for s in samples) for i in range(8)]
    html = [statistics.median(s[i] for s in html_samples) for i in range(4)] if html_samples \
        else None
    return {"html": html, "name": name, "bytes": size, "records": records, "wall": med[0], "user": med[1],
            "sys": med[2], "rss": med[3], "cp": med[4], "ratio": med[5],
            "baseline": med[6] if baseline else None, "vs_baseline": med[7],
            "failures": sorted(set(failures))}


def bench_converter(build, scratch, converter, runs, expected, record, recorded):
    program, name, args, product, _ = converter
    capture = next(c for c in CAPTURES if c[0] == name)
    directory = os.path.join(scratch, program + "-" + name)
    os.mkdir(directory)
    source = make_capture(build, directory, name, capture[1], capture[2], capture[3])
    sha256_of(source)  # warms the cache
    env = dict(os.environ)
    env.pop("COUNTRY", None)
    env.update(RUN_ENV_FIXED)
    env["WEFT_DRIVE_D"] = directory
    failures = []
    samples = []
    product_path = os.path.join(directory, product.format(name=name))
    for _ in range(runs):
        clear_products(directory, name + ".mes")
        rc, weft_wall, _, _, _ = timed([os.path.join(build, "weft"), name, "quiet"], directory, env,
                                       subprocess.DEVNULL)
        if rc != 0:
            failures.append(f"{program}: weft exited {rc}")
        clear_products(directory, name + ".mes")
        argv = [os.path.join(build, program), *[a.format(name=name) for a in args]]
        rc, wall, user, system, rss = timed(argv, directory, env, subprocess.DEVNULL)
        if rc != 0:
            failures.append(f"{program}: exited {rc}")
        key = os.path.basename(product_path)
        digest = sha256_of(product_path) if os.path.exists(product_path) else "missing"
        if record:
            recorded[key] = digest
        elif expected.get(key) != digest:
            failures.append(f"{key}: " + ("no recorded hash" if key not in expected else "product changed"))
        samples.append((wall, user, system, rss / 1024.0, weft_wall, wall / weft_wall))
    clear_products(directory, "")
    med = [statistics.median(s[i] for s in samples) for i in range(6)]
    return {"program": program, "name": name, "wall": med[0], "user": med[1], "sys": med[2],
            "rss": med[3], "weft": med[4], "ratio": med[5], "target": converter[4],
            "failures": sorted(set(failures))}


def converter_lines(rows):
    lines = ["| converter | capture | wall s | user s | sys s | peak RSS MB | `weft NAME quiet` s "
             "| wall / weft's |", "|---|---|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['program']} | {r['name']} | {r['wall']:.3f} | {r['user']:.3f} "
                     f"| {r['sys']:.3f} | {r['rss']:.1f} | {r['weft']:.3f} | {r['ratio']:.2f} |")
    return lines


def converter_target_lines(rows):
    return [f"- {r['program']} on {r['name']}, wall / weft's: {r['ratio']:.2f} (target at most "
            f"{r['target']:g}): {'met' if r['ratio'] <= r['target'] else 'MISSED'}" for r in rows]


def table_lines(rows):
    with_base = any(r.get("baseline") for r in rows)
    lines = ["| capture | bytes | messages | wall s | user s | sys s | peak RSS MB "
             "| cp s | wall / cp |" + (" baseline wall s | wall / baseline |" if with_base else ""),
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if with_base else "")]
    for r in rows:
        line = (f"| {r['name']} | {r['bytes']:,} | {r['records']:,} | {r['wall']:.3f} "
                f"| {r['user']:.3f} | {r['sys']:.3f} | {r['rss']:.1f} | {r['cp']:.3f} "
                f"| {r['ratio']:.1f} |")
        if with_base and r.get("baseline"):
            line += f" {r['baseline']:.3f} | {r['vs_baseline']:.2f} |"
        elif with_base:
            line += " | |"
        lines.append(line)
    return lines


def html_lines(rows):
    with_html = [r for r in rows if r.get("html")]
    if not with_html:
        return []
    lines = ["| capture | weft-html wall s | weft wall s | weft-html / weft | weft-html peak RSS MB "
             "| weft peak RSS MB |", "|---|---:|---:|---:|---:|---:|"]
    for r in with_html:
        wall, rss, ratio, weft_rss = r["html"]
        lines.append(f"| {r['name']} | {wall:.3f} | {r['wall']:.3f} | {ratio:.2f} | {rss:.1f} "
                     f"| {weft_rss:.1f} |")
    return lines


def target_lines(rows):
    by = {r["name"]: r for r in rows}
    out = []

    def verdict(ok):
        return "met" if ok else "MISSED"

    if "big95" in by:
        r = by["big95"]["ratio"]
        out.append(f"- big95 wall / cp: {r:.1f} (target at most {TARGET_BIG95_RATIO:g}): "
                   f"{verdict(r <= TARGET_BIG95_RATIO)}")
    for name, limit in TARGET_RSS_MB.items():
        if name in by:
            rss = by[name]["rss"]
            out.append(f"- {name} peak RSS: {rss:.1f} MB (target at most {limit:g} MB): "
                       f"{verdict(rss <= limit)}")
    for name, r in by.items():
        if r.get("baseline"):
            out.append(f"- {name} wall / baseline: {r['vs_baseline']:.2f} (target at most 1): "
                       f"{verdict(r['vs_baseline'] <= 1.0)}")
    for r in rows:
        if r.get("html"):
            wall, rss, ratio, weft_rss = r["html"]
            out.append(f"- {r['name']} weft-html / weft wall: {ratio:.2f} (target at most "
                       f"{TARGET_HTML_RATIO:g}): {verdict(ratio <= TARGET_HTML_RATIO)}")
            out.append(f"- {r['name']} weft-html peak RSS: {rss:.1f} MB (target at most weft's, "
                       f"{weft_rss:.1f} MB): {verdict(rss <= weft_rss)}")
    small, large, limit = TARGET_SCALE
    if small in by and large in by:
        scale = by[large]["wall"] / by[small]["wall"]
        out.append(f"- {large} / {small} wall: {scale:.2f} (target at most {limit:g}): "
                   f"{verdict(scale <= limit)}")
    for large in ("big95", "max"):
        if large in by and "m30k" in by:
            a, b = by["m30k"], by[large]
            if b["records"] > a["records"]:
                per = (b["rss"] - a["rss"]) * 1024 * 1024 / (b["records"] - a["records"])
                out.append(f"- memory per message beyond the base (m30k to {large}): "
                           f"{per:.0f} bytes (target about 200)")
    return out


def run_micro(build):
    """Runs the micro-benchmarks; returns their table lines (empty when absent)."""
    binary = os.path.join(build, "weft_micro")
    if not os.path.exists(binary):
        return []
    done = subprocess.run([binary, "--benchmark_min_time=0.5", "--benchmark_format=json"],
                          check=True, capture_output=True, text=True)
    lines = ["| micro-benchmark | time per operation | rate |", "|---|---:|---:|"]
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("error_occurred"):
            lines.append(f"| {b['name']} | failed | {b.get('error_message', '')} |")
            continue
        unit = b["time_unit"]
        if "bytes_per_second" in b:
            rate = f"{b['bytes_per_second'] / 1e6:.0f} MB/s"
        elif "items_per_second" in b:
            rate = f"{b['items_per_second'] / 1e6:.2f} M/s"
        else:
            rate = ""
        lines.append(f"| {b['name']} | {b['real_time']:.1f} {unit} | {rate} |")
    return lines


def write_doc(rows, runs, micro, baseline_name="", converters=()):
    cores = os.cpu_count()
    text = [
        "# Performance",
        "",
        "Written by `make bench` (bench/bench.py); do not edit by hand.",
        "",
        f"Machine: {cores} cores.  Each figure is the median of {runs} runs of "
        "`weft NAME lists quiet` on a warm cache.  Seconds vary from machine to machine "
        "and with the load of other work on it (builds running beside the bench disturb "
        "the figures, which is why medians are taken); the ratio to `cp --reflink=never` of "
        "the same file, timed in the same run on the same file system, is the figure to "
        "compare.",
        "",
        "The captures are generated by tools/make_capture with fixed seeds: m30k, m100k and "
        "m300k hold about 30,000, 100,000 and 300,000 short messages in 8 sections; big95 "
        "about 95 MB in 20 sections with 3% recaptures and a pass header every 20,000 "
        "messages; max the most short messages that fit under 99,999,999 bytes.  "
        "\"big95 again\" threads big95 with the work files of a run before it left in "
        "place, as a second run of a user's meets them.  The products of every run are "
        "checked against bench/products.sha256.",
        "",
        "WEFT runs on one thread, one phase after another, so wall time is about user "
        "plus system time.  The time goes to parsing the capture, the table layer's "
        "record moves and index look-ups of the thread walk and of the two walks in output "
        "order (lists and output), and the host's work of mapping the input and writing "
        "the products; `make bench BASELINE=<build dir>` shows any capture that an earlier "
        "build threads faster.",
        "",
        *([f"The baseline columns are of {baseline_name}, timed turn about with this build.", ""]
          if baseline_name and any(r.get("baseline") for r in rows) else []),
        *table_lines(rows),
        "",
        *([f"weft-html writes the site of {', '.join(HTML_CAPTURES)} in the same runs, "
           "`weft-html NAME.mes -o DIR`, timed beside `weft NAME lists quiet`:", "",
           *html_lines(rows), ""] if html_lines(rows) else []),
        "Targets:",
        "",
        *target_lines(rows),
        "",
    ]
    if converters:
        text += [
            "The converters, each timed turn about with `weft NAME quiet` (threading and the "
            "threaded output, no lists) on the same capture; medians of as many runs:",
            "",
            *converter_lines(converters),
            "",
            *converter_target_lines(converters),
            "",
        ]
    if micro:
        text += [
            "Micro-benchmarks (bench/micro, over an in-process run of a 40,000-message "
            "capture; absolute figures, so only comparable on one machine):",
            "",
            *micro,
            "",
        ]
    os.makedirs(os.path.dirname(DOC_FILE), exist_ok=True)
    with open(DOC_FILE, "w") as f:
        f.write("\n".join(text))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--baseline", default="",
                    help="another build tree whose weft is timed turn about with this one")
    ap.add_argument("--baseline-name", default="",
                    help="what the baseline build is, for the page (a commit, say)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--record", action="store_true")
    ap.add_argument("--no-doc", action="store_true")
    ap.add_argument("--no-micro", action="store_true")
    args = ap.parse_args()
    build = os.path.abspath(os.path.join(ROOT, args.build)) if not os.path.isabs(args.build) \
        else args.build
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    chosen = [c for c in CAPTURES if not args.only or c[0] in args.only.split(",")]
    expected = load_hashes()
    recorded = dict(expected)
    rows = []
    scratch = tempfile.mkdtemp(prefix="weftbench")
    try:
        for capture in chosen:
            for row in bench_capture(build, scratch, capture, args.runs, expected, args.record,
                                     recorded, baseline):
                rows.append(row)
                print(table_lines([row])[-1], flush=True)
        converters = []
        for converter in CONVERTERS:
            if args.only and converter[0] not in args.only.split(",") \
                    and converter[1] not in args.only.split(","):
                continue
            converters.append(bench_converter(build, scratch, converter, args.runs, expected,
                                              args.record, recorded))
            print(converter_lines(converters[-1:])[-1], flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print()
    for line in table_lines(rows):
        print(line)
    for line in html_lines(rows):
        print(line)
    print(f"\ncores: {os.cpu_count()}, median of {args.runs} runs")
    for line in target_lines(rows):
        print(line)
    if converters:
        print()
        for line in converter_lines(converters) + converter_target_lines(converters):
            print(line)
    micro = [] if args.no_micro else run_micro(build)
    if micro:
        print()
        for line in micro:
            print(line)
    if args.record:
        save_hashes(recorded)
        print(f"recorded {len(recorded)} hashes in bench/products.sha256")
    failures = [f for r in rows + converters for f in r["failures"]]
    if not args.no_doc and not args.only and not failures:
        write_doc(rows, args.runs, micro, args.baseline_name, converters)
    if failures:
        print("\nPRODUCTS CHANGED OR RUN FAILED:")
        for f in failures:
            print("  " + f)
        return 1
    print("products: all hashes match" if not args.record else "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
