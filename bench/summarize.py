#!/usr/bin/env python3
"""Summarises a quillbench extract JSON result (--benchmark_out, with repetitions) as tables of medians.

    summarize.py results.json

Throughput is MB/s of output (10^6 bytes per second of CPU time, the median of the
repetitions). Ratios compare medians of the same run. The goals are printed as met or not;
nothing here fails on a timing.
"""
import json
import re
import sys

CODINGS = ["default", "lz", "audio", "stored"]


def medians(path):
    with open(path) as f:
        doc = json.load(f)
    med, errors = {}, {}
    for b in doc["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("run_type") == "iteration" and name in med:
            continue  # single runs: keep the first when there are no aggregates
        med[name] = b
    return doc, med, errors


def natural(text):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", text)]


def mbps(b):
    return b["bytes_per_second"] / 1e6 if b and "bytes_per_second" in b else None


def fmt(v, width=9, digits=1):
    return f"{v:{width}.{digits}f}" if v is not None else f"{'-':>{width}}"


def ratio(a, b):
    return a / b if a is not None and b else None


def main():
    doc, med, errors = medians(sys.argv[1])
    ctx = doc.get("context", {})
    print(f"host: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz, load average {ctx.get('load_avg', '?')}")
    reps = {b.get("repetitions") for b in doc["benchmarks"] if b.get("repetitions")}
    print(f"repetitions per benchmark: {', '.join(str(r) for r in sorted(reps)) or '1'}; "
          "medians of CPU-time throughput, MB/s = 10^6 output bytes per second")
    for key in ("corpus", "tunes", "tune_archive"):
        if key in ctx:
            print(f"{key}: {ctx[key]}")
    print()

    # Generated corpus first, in the generator's order, then the tunes by path.
    corpus_order = ["module_mix.bin", "patterns.bin", "samples8.raw", "samples8_delta.raw", "samples16.raw",
                    "samples16_delta.raw", "text.txt", "random.bin"]
    subjects = sorted({n[len("BM_ZlibInflate/"):] for n in med if n.startswith("BM_ZlibInflate/")},
                      key=lambda s: (corpus_order.index(s) if s in corpus_order else len(corpus_order), s))
    head = (f"{'subject':38} {'default':>9} {'lz':>9} {'audio':>9} {'stored':>9} {'zlib':>9} "
            f"{'libdefl':>9} | {'lz/zlib':>7} {'lz/ldf':>7} {'aud/zlib':>8} {'def/zlib':>8} | "
            f"{'rar%':>5} {'zlib%':>5} {'ldf%':>5} {'aud%':>5} {'tbl':>4}")
    print("Throughput (MB/s, median) and ratios; rar% zlib% ldf%: packed size in % of the file")
    print("(rar%: the default archive); aud%: share of the default archive's entry coded in audio blocks;")
    print("tbl: table blocks in the default archive's entry")
    print(head)
    print("-" * len(head))
    rows = {}
    for s in subjects:
        r = {c: mbps(med.get(f"BM_Extract/{c}/{s}")) for c in CODINGS}
        r["zlib"] = mbps(med.get(f"BM_ZlibInflate/{s}"))
        r["ldf"] = mbps(med.get(f"BM_Libdeflate/{s}"))
        rows[s] = r
        audio_share = med.get(f"BM_Extract/default/{s}", {}).get("audio_pct")
        tables = med.get(f"BM_Extract/default/{s}", {}).get("table_blocks")
        packed = [med.get(k, {}).get("packed_pct") for k in
                  (f"BM_Extract/default/{s}", f"BM_ZlibInflate/{s}", f"BM_Libdeflate/{s}")]
        print(f"{s:38} {fmt(r['default'])} {fmt(r['lz'])} {fmt(r['audio'])} {fmt(r['stored'])} "
              f"{fmt(r['zlib'])} {fmt(r['ldf'])} | {fmt(ratio(r['lz'], r['zlib']), 7, 2)} "
              f"{fmt(ratio(r['lz'], r['ldf']), 7, 2)} {fmt(ratio(r['audio'], r['zlib']), 8, 2)} "
              f"{fmt(ratio(r['default'], r['zlib']), 8, 2)} | "
              f"{fmt(packed[0], 5, 1)} {fmt(packed[1], 5, 1)} {fmt(packed[2], 5, 1)} {fmt(audio_share, 5, 0)} {fmt(tables, 4, 0)}")
    tune_rows = [r for s, r in rows.items() if s.startswith("tunes/")]
    if tune_rows:
        def geomean(key_a, key_b):
            vals = [ratio(r[key_a], r[key_b]) for r in tune_rows]
            vals = [v for v in vals if v]
            if not vals:
                return None
            product = 1.0
            for v in vals:
                product *= v
            return product ** (1.0 / len(vals))
        print(f"{'tunes: geometric mean of the ratios':38} {'':59} | {fmt(geomean('lz', 'zlib'), 7, 2)} "
              f"{fmt(geomean('lz', 'ldf'), 7, 2)} {fmt(geomean('audio', 'zlib'), 8, 2)} "
              f"{fmt(geomean('default', 'zlib'), 8, 2)} |")
    print()

    goals = [
        ("LZ >= 1.2 x zlib", "lz", "zlib", 1.2, ["module_mix.bin", "text.txt"]),
        ("LZ >= 0.6 x libdeflate", "lz", "ldf", 0.6, ["module_mix.bin", "text.txt"]),
        ("audio >= 0.8 x zlib", "audio", "zlib", 0.8,
         ["samples8.raw", "samples8_delta.raw", "samples16.raw", "samples16_delta.raw"]),
    ]
    print("Goals (ratios of medians from this run)")
    for title, a, b, want, files in goals:
        for f in files:
            r = rows.get(f)
            v = ratio(r[a], r[b]) if r else None
            verdict = "no data" if v is None else ("met" if v >= want else "NOT met")
            print(f"  {title:24} {f:22} {fmt(v, 6, 2)}  {verdict}")
    print()

    lat = sorted((n[len("BM_TuneLatency/"):], b) for n, b in med.items()
                 if n.startswith("BM_TuneLatency/") and not n.endswith("/all_29"))
    if lat:
        def us(b, key):
            unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
            return b[key] * unit
        print("Tune latency: one rar_extract from the program's archive (median, microseconds)")
        print(f"  {'tune':34} {'wall':>9} {'cpu':>9} {'MB/s':>8}")
        for n, b in lat:
            print(f"  {n:34} {fmt(us(b, 'real_time'))} {fmt(us(b, 'cpu_time'))} {fmt(mbps(b), 8)}")
        worst_wall = max(lat, key=lambda x: us(x[1], "real_time"))
        worst_cpu = max(lat, key=lambda x: us(x[1], "cpu_time"))
        print(f"  largest (wall): {worst_wall[0]} {us(worst_wall[1], 'real_time'):.0f} us; "
              f"largest (cpu): {worst_cpu[0]} {us(worst_cpu[1], 'cpu_time'):.0f} us")
        all29 = med.get("BM_TuneLatency/all_29")
        if all29:
            print(f"  all 29 in a row: {us(all29, 'real_time') / 1000:.2f} ms wall, "
                  f"{us(all29, 'cpu_time') / 1000:.2f} ms cpu")
        print()

    micro = sorted(((n, b) for n, b in med.items()
             if n.split("/")[0] in ("BM_CallOverhead", "BM_Crc32", "BM_WindowSetup", "BM_DecodeSymbol",
                                    "BM_MatchCopy")), key=lambda x: natural(x[0]))
    if micro:
        print("Micro benchmarks (median)")
        for n, b in micro:
            extra = ""
            if "bytes_per_second" in b:
                extra = f"{b['bytes_per_second'] / 1e6:10.1f} MB/s"
            elif "items_per_second" in b:
                extra = f"{b['items_per_second'] / 1e6:10.1f} M items/s"
            print(f"  {n:40} {b['cpu_time']:10.3f} {b.get('time_unit', 'ns'):2} cpu {extra}")
        print()

    if errors:
        print("Benchmarks that stopped with an error:")
        for n, m in errors.items():
            print(f"  {n}: {m}")


if __name__ == "__main__":
    main()
