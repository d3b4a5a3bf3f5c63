#!/usr/bin/env python3
"""Prints the table of bench/run.sh from the results it left in RESULTS_DIR:
hyperfine's JSON exports, the peak-memory list, Google Benchmark's JSON and
openssl speed's machine-readable output."""

import json
import os
import sys

MIB = 1024 * 1024


def load(path):
    with open(path) as f:
        return json.load(f)


def compress_line(path):
    """The four figures of a compress_ab line (MB/s ours, MB/s the peer's,
    their ratio, the median ratio), or None where the file is missing."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        fields = f.read().split()
    return tuple(float(x) for x in fields[1:5])


def figure(r, target=None, at_most=False):
    """A ratio in two decimals, or three where two would read as the other
    side of its target (1.198 against 1.20 is shown as 1.198, not 1.20)."""
    shown = f"{r:.2f}"
    if target is not None:
        def meets(x):
            return x <= target if at_most else x >= target
        if meets(r) != meets(float(shown)):
            shown = f"{r:.3f}"
    return shown


def main(results):
    meta = {}
    with open(os.path.join(results, "meta.txt")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            meta[k] = v
    size = {k[5:]: int(v) for k, v in meta.items() if k.startswith("size_")}

    def medians(name):
        return [r["median"] for r in load(os.path.join(results, name + ".json"))["results"]]

    kh, ossl, shasum, khp = medians("keyhash")
    lp_canon, xxd_canon = medians("canonical")
    (hexdump_canon,) = medians("canonical-hexdump")
    lp_adv, xxd_adv = medians("advanced")

    rss = {}
    with open(os.path.join(results, "rss.tsv")) as f:
        for line in f:
            ident, which, kib = line.split()
            rss[(ident, which)] = int(kib)

    out = []
    w = out.append
    w("Vornkit benchmark")
    w(f"  machine: {meta['cpu']}, {meta['cpus']} CPUs; compiler {meta['compiler']}, CMake Release")
    w(f"  whole programs: hyperfine, one warm-up, then the median of {meta['runs']} runs")
    w(f"  ({meta['slow_runs']} for hexdump -C); files in the page cache; standard output to")
    w("  /dev/null; MB/s = 10^6 bytes per second of wall time.  Ratios compare throughput:")
    w("  above 1.00x, the Vornkit tool is the faster.")
    w("")

    def mb(n):
        return f"{n / 1e6:.0f} MB"

    def row(label, seconds, nbytes, ident):
        full, small = rss.get((ident, "full")), rss.get((ident, "small"))
        mem = f"{full / 1024:5.1f} / {small / 1024:5.1f}" if full and small else ""
        w(f"  {label:<44} {seconds:8.3f} s {nbytes / seconds / 1e6:8.0f}   {mem}")

    def header(lines, nbytes, small_bytes):
        for line in lines:
            w(line)
        w(f"  {'command':<44} {'median':>10} {'MB/s':>8}   peak RSS in MiB,")
        w(f"  {'':<44} {'':>10} {'':>8}   {mb(nbytes)} / {mb(small_bytes)} input")

    verdicts = []

    def ratios_header():
        w(f"  {'throughput ratio':<52} {'measured':>8}   {'target':<9}")

    def ratio(label, ours, peer, target):
        r = peer / ours
        verdict = "" if target is None else ("met" if r >= target else "MISSED")
        tgt = "-" if target is None else f">= {target:.2f}x"
        w(f"    {label:<50} {figure(r, target):>7}x   {tgt:<9} {verdict}")
        if target is not None:
            verdicts.append((label, r, target))

    n = size["random-1g"]
    header([f"1. keyhash: HMAC-SHA256 of a file of {n} random bytes (1 GiB)"], n,
           size["random-1g-small"])
    row("keyhash KEY FILE", kh, n, "keyhash")
    row("openssl dgst -sha256 -hmac KEY FILE", ossl, n, "openssl")
    row("sha256sum FILE (plain SHA-256)", shasum, n, "sha256sum")
    row("keyhash KEY FILE, portable-only build", khp, n, "keyhash-portable")
    ratios_header()
    # The targets for these two are judged per CPU class, on alternating runs.
    ratio("keyhash vs openssl dgst -sha256 -hmac", kh, ossl, None)
    ratio("keyhash, portable-only build, vs sha256sum", khp, shasum, None)
    ratio("keyhash vs sha256sum", kh, shasum, None)
    w("")

    n = size["canonical-100m"]
    header([f"2. listpeek: hex dump of a canonical S-expression of {n} bytes: one list",
            "   of a few tokens and one verbatim item of random bytes"],
           n, size["canonical-100m-small"])
    row("listpeek FILE", lp_canon, n, "listpeek-canonical")
    row("xxd FILE", xxd_canon, n, "xxd-canonical")
    row("hexdump -C FILE", hexdump_canon, n, "hexdump-canonical")
    ratios_header()
    ratio("listpeek vs xxd", lp_canon, xxd_canon, 5.00)
    ratio("listpeek vs hexdump -C", lp_canon, hexdump_canon, None)
    w("")

    n = size["advanced-20m"]
    header([f"3. listpeek --verbose: an advanced-form S-expression of {n} bytes, dense",
            "   in tokens, quoted strings with escapes, hex and base64 literals and",
            "   display hints"],
           n, size["advanced-20m-small"])
    row("listpeek --verbose FILE", lp_adv, n, "listpeek-advanced")
    row("xxd FILE", xxd_adv, n, "xxd-advanced")
    ratios_header()
    ratio("listpeek --verbose vs xxd", lp_adv, xxd_adv, 1.00)
    w("")

    w("4. Peak resident memory of keyhash and listpeek (target: under 4 MiB, 6 MiB for")
    w("   keyhash, which hashes a long file on two threads: 4 MiB and 1 MiB a thread;")
    w("   and the same for the small input as for the large one)")
    for ident, label, limit in (("keyhash", "keyhash, 1 GiB / 107 MB", 6144),
                                ("keyhash-portable", "keyhash portable-only, 1 GiB / 107 MB", 6144),
                                ("listpeek-canonical", "listpeek, 100 MB / 10 MB", 4096),
                                ("listpeek-advanced", "listpeek --verbose, 20 MB / 2 MB", 4096)):
        full, small = rss[(ident, "full")], rss[(ident, "small")]
        ok = full < limit and small < limit and abs(full - small) <= 256
        w(f"    {label:<44} {full:6d} KiB / {small:6d} KiB   {'met' if ok else 'MISSED'}")
        verdicts.append((f"peak RSS of {label}", 1.0 if ok else 0.0, 1.0))
    w("   (median of 3 runs each; same: within 256 KiB, the noise of page-table and allocator")
    w("   rounding)")
    w("")

    gb = load(os.path.join(results, "transforms.json"))
    w("5. SHA-256 compression alone (Google Benchmark; runs of 1, 16 and 256 blocks of 64")
    w("   bytes from the first-level cache, in one call; median of 5 repetitions)")
    w(f"    {'transform':<12} {'blocks':>6} {'MB/s':>8} {'ns/byte':>8} {'TSC ticks/byte':>15}")
    for b in gb["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].split("/")
        w(f"    {name[1]:<12} {name[2]:>6} {b['bytes_per_second'] / 1e6:8.0f} "
          f"{b['ns/byte']:8.3f} {b.get('tsc/byte', float('nan')):15.2f}")
    with open(os.path.join(results, "openssl-speed.txt")) as f:
        for line in f:
            if line.startswith("+F:"):
                bps = float(line.strip().split(":")[-1])
                w(f"    for comparison, openssl speed -evp sha256 on 16 KiB pieces: "
                  f"{bps / 1e6:.0f} MB/s")
    ctx = gb.get("context", {})
    if "transforms" in ctx:
        w(f"    transforms of this build: {ctx['transforms']}")
    w("   (a TSC tick is a cycle at the CPU's nominal clock; ns/byte is what counts)")
    w("")

    # listpeek --check on three inputs: the canonical file of section 2 (one
    # large atom, which check mode skims), dense canonical lists of small
    # atoms, and the advanced-form file (its \\x escapes written in octal,
    # which sexp-conv reads).
    check_runs = [
        ("check", "", "canonical-100m", "the canonical S-expression of section 2"),
        ("check-dense", "-dense", "dense-100m", "canonical lists dense in atoms of 1-20 bytes"),
        ("check-advanced", "-advanced", "advanced-20m", "the advanced-form S-expression of section 3"),
    ]
    section = 6
    for name, ident, input_name, what in check_runs:
        if not os.path.exists(os.path.join(results, name + ".json")):
            continue
        lp_check, sexp_conv, lp_dump = medians(name)
        n = size[input_name]
        header([f"{section}. listpeek --check: {what}, {n} bytes,",
                "   against the one peer that validates and against the dump (all three",
                "   through the shell, sexp-conv reading standard input)"],
               n, size[input_name + "-small"])
        row("listpeek --check FILE", lp_check, n, "listpeek-check" + ident)
        row("sexp-conv -s canonical <FILE", sexp_conv, n, "sexp-conv" + ident)
        row("listpeek FILE (the dump)", lp_dump, n, "")
        ratios_header()
        ratio("listpeek --check vs sexp-conv -s canonical", lp_check, sexp_conv, 10.00)
        ratio("listpeek --check vs the dump", lp_check, lp_dump, 3.00)
        full, small = rss[("listpeek-check" + ident, "full")], rss[("listpeek-check" + ident, "small")]
        ok = full < 4096 and small < 4096 and abs(full - small) <= 256
        w(f"    {'peak RSS of listpeek --check, large / small':<44} {full:6d} KiB / {small:6d} KiB"
          f"   {'met' if ok else 'MISSED'}")
        verdicts.append((f"peak RSS of listpeek --check{ident}", 1.0 if ok else 0.0, 1.0))
        w("")
        section += 1

    def openssl_speed(path):
        with open(path) as f:
            for line in f:
                if line.startswith("+F:"):
                    return float(line.strip().split(":")[-1])
        return None

    classes_path = os.path.join(results, "classes.tsv")
    if os.path.exists(classes_path):
        with open(classes_path) as f:
            classes = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        n = size["random-1g"]
        w(f"{section}. keyhash per CPU class, against openssl held to the same instructions")
        w(f"   (OPENSSL_ia32cap), 1 GiB file; the two commands alternate, {meta['pairs']} pairs")
        w("   after one warm-up each; ratio: the median of the pairs' ratios")
        w(f"    {'class':<15} {'ours':>8} {'peer':>8} {'ratio':>7}   {'target':<9}")
        for class_, transform, mask, target in classes:
            r = load(os.path.join(results, f"class-{transform}.json"))
            t = float(target)
            ok = r["pair_ratio"] >= t
            w(f"    {class_:<15} {r['median_a']:6.3f} s {r['median_b']:6.3f} s "
              f"{figure(r['pair_ratio'], t):>6}x   >= {t:.2f}x  {'met' if ok else 'MISSED'}")
            verdicts.append((f"{class_} class", r["pair_ratio"], t))
        w("    ours: keyhash KEY FILE with VORNKIT_KEYHASH_TRANSFORM naming the class's")
        w("    transform (none for the SHA extensions: the library's own choice), and the")
        w("    portable-only build; peers: openssl dgst -sha256 -hmac KEY FILE with")
        w("    OPENSSL_ia32cap as below, and sha256sum FILE for the portable class")
        # One stream on AVX2 or SSSE3 stands level with OpenSSL's assembly
        # (bench/run.sh sets their target to parity).
        if any(transform in ("avx2", "ssse3") for _, transform, _, _ in classes):
            w("    AVX2 and SSSE3: the target is parity, >= 0.95x; compiled code stands level")
            w("    with OpenSSL's hand-scheduled assembly there, the limit for one stream;")
            w("    on those CPUs the gain comes from hashing several files at once")
        w("")
        w("   The compression alone: each transform (sha256_bench, 256 blocks, median)")
        w("   beside openssl speed -evp sha256 on 16 KiB pieces under the class's mask")
        w(f"    {'transform':<10} {'MB/s':>6} {'openssl':>8} {'ratio':>7}   OPENSSL_ia32cap")
        ours_speed = {}
        for b in gb["benchmarks"]:
            name = b["run_name"].split("/")
            if b.get("aggregate_name") == "median" and name[2] == "256":
                ours_speed[name[1]] = b["bytes_per_second"]
        for class_, transform, mask, target in classes:
            peer = openssl_speed(os.path.join(results, f"openssl-speed-{transform}.txt"))
            ours = ours_speed.get(transform)
            if peer is None or ours is None:
                continue
            note = " (every SIMD path hidden)" if transform == "portable" else ""
            w(f"    {transform:<10} {ours / 1e6:6.0f} {peer / 1e6:8.0f} {ours / peer:6.2f}x   "
              f"{mask}{note}")
        w("")
        w("   The same two taking turns in one process (compress_ab: 401 turns of")
        w("   128 KiB each, libcrypto under the class's mask): MB/s at each one's best")
        w("   turn, their ratio, and the median of the turns' ratios")
        w(f"    {'transform':<10} {'MB/s':>6} {'libcrypto':>10} {'ratio':>7} {'median':>7}")
        for class_, transform, mask, target in classes:
            got = compress_line(os.path.join(results, f"compress-{transform}.txt"))
            if got is None:
                continue
            ours, peer, best, med = got
            w(f"    {transform:<10} {ours:6.0f} {peer:10.0f} {best:6.2f}x {med:6.2f}x")
        w("")
        pairs_found = [(transform, os.path.join(results, f"compress-pair-{transform}.txt"))
                       for _, transform, _, _ in classes]
        pairs_found = [(t, p) for t, p in pairs_found if os.path.exists(p)]
        if pairs_found:
            w("   Two messages at once on one core (compress_ab --pair: the pair form")
            w("   against the one-message form on the same bytes, taking turns): MB/s")
            w("   of both messages at each one's best turn, their ratio, and the median of")
            w("   the turns' ratios")
            w(f"    {'transform':<10} {'pair':>6} {'one':>10} {'ratio':>7} {'median':>7}")
            for transform, path in pairs_found:
                ours, peer, best, med = compress_line(path)
                w(f"    {transform:<10} {ours:6.0f} {peer:10.0f} {best:6.2f}x {med:6.2f}x")
            w("")

    section += 1

    # --- the lanes' kernel --------------------------------------------------
    lanes = os.path.join(results, "lanes.txt")
    if os.path.exists(lanes):
        with open(lanes) as f:
            lines = f.read().splitlines()
        w(f"{section}. The lanes' kernel (lanes_bench, on CPU 0): {lines[0] if lines else ''}")
        for line in lines[1:]:
            w(f"    {line}")
        for transform in ("avx2", "avx512"):
            got = compress_line(os.path.join(results, f"compress-lanes-{transform}.txt"))
            if got is None:
                continue
            ours, peer, best, med = got
            w(f"    compress_ab --lanes {transform}: {ours:.0f} MB/s against libcrypto's one "
              f"stream {peer:.0f} (SHA extensions hidden), {best:.2f}x, median {med:.2f}x")
        peer = any(line.startswith("multi-buffer library, AVX2 manager x8") for line in lines)
        for line in lines if peer else []:
            if line.startswith("keyhash lanes, avx2 x8"):
                r = float(line.split()[-4].rstrip("x"))
                target = 0.9
                ok = "met" if r >= target else "MISSED"
                w(f"    AVX2 lanes against the job manager's: {figure(r, target)}x"
                  f"   >= {target:.2f}x {ok}")
                verdicts.append(("the AVX2 lanes' kernel against the job manager", r, target))
        w("")
        section += 1

    # --- many files ---------------------------------------------------------
    def many(ident):
        path = os.path.join(results, f"many-{ident}.json")
        return load(path) if os.path.exists(path) else None

    if many("8m") is not None:
        w(f"{section}. keyhash over many files: ours against the pipeline users write, xargs")
        w(f"   running openssl dgst -sha256 -hmac on every CPU ({meta['cpus']}), and on one")
        w(f"   file against openssl alone; the two commands alternate, {meta['many_pairs']} pairs")
        w("   after one warm-up each; ratio: the median of the pairs' ratios of wall time")
        w("   (CPU: of user + system time, ours over the peer's; at most the target)")
        w(f"    {'job':<34} {'ours':>8} {'peer':>8} {'ratio':>7}   {'target':<9}")

        def many_row(label, r, target, cpu_target=None):
            t = "" if target is None else f">= {target:.2f}x"
            ok = "" if target is None else ("met" if r["pair_ratio"] >= target else "MISSED")
            w(f"    {label:<34} {r['median_a']:6.3f} s {r['median_b']:6.3f} s "
              f"{figure(r['pair_ratio'], target):>6}x   {t:<9} {ok}")
            if target is not None:
                verdicts.append((f"many files: {label}", r["pair_ratio"], target))
            if cpu_target is not None:
                ok = "met" if r["cpu_ratio"] <= cpu_target else "MISSED"
                w(f"    {'  CPU, user + system':<34} {r['cpu_a']:6.3f} s {r['cpu_b']:6.3f} s "
                  f"{figure(r['cpu_ratio'], cpu_target, at_most=True):>6}x   <= {cpu_target:.2f}x  {ok}")
                # Stored as a ratio to reach: the target over the measure.
                verdicts.append((f"many files: {label}, CPU", cpu_target / r["cpu_ratio"], 1.0))

        rows = (("8m", "200 x 8 MiB", 2.0), ("4k", "20,000 x 4 KiB", 1.6),
                ("check-4k", "--check of the 20,000", 1.5))
        for ident, label, target in rows:
            many_row(label, many(ident), target)
        many_row("one core, 200 x 8 MiB", many("one-core"), 1.5)
        lane_rows = (("class-avx2-one-core", "AVX2 lanes, one core, 200 x 8 MiB", 3.0),
                     ("class-avx512-one-core", "AVX-512 lanes, one core, 200 x 8 MiB", 5.0),
                     ("class-ssse3-one-core", "SSSE3 lanes, one core, 200 x 8 MiB", None),
                     ("class-avx2-8m", "AVX2 lanes, 200 x 8 MiB", 2.5))
        for ident, label, target in lane_rows:
            if many(ident) is not None:
                many_row(label, many(ident), target)
        many_row("one 1 GiB file", many("one-1g"), 1.2, 1.05)
        many_row("one 1 GiB file, all CPUs busy", many("one-1g-busy"), 1.1)
        if many("8m-2") is not None:
            w("    on two CPUs (taskset -c 0,1 on both sides, xargs -P2):")
            for ident, label, _ in rows:
                many_row(label, many(ident + "-2"), None)
            many_row("one 1 GiB file", many("one-1g-2"), None)
        w("    ours: keyhash KEY FILES, keyhash --check KEY LIST; peers: printf '%s\\0' FILES |")
        w("    xargs -0 -P CPUS -n 14 (-n 1400 for the 4 KiB files) openssl dgst -sha256")
        w("    -hmac KEY, and openssl dgst -sha256 -hmac KEY FILE(S) for the other rows; the")
        w("    lane rows force ours with VORNKIT_KEYHASH_TRANSFORM and hide the SHA extensions")
        w("    from openssl with OPENSSL_ia32cap=:~0x20000000")
        w("")

    # --- a tree -------------------------------------------------------------
    if many("tree") is not None:
        section += 1
        with open(os.path.join(results, "tree.txt")) as f:
            made = f.read().strip()
        w(f"{section}. keyhash over a tree in one run, against find feeding xargs -0 -P CPUS")
        w("   -n 500 openssl dgst -sha256 -hmac; pairs and ratios as above; the tree:")
        w(f"   {made}")
        w(f"    {'job':<34} {'ours':>8} {'peer':>8} {'ratio':>7}   {'target':<9}")
        rows = (("tree", "keyhash --recursive KEY TREE"),
                ("tree-find", "find | keyhash --files0-from=-"))
        for ident, label in rows:
            many_row(label, many(ident), 2.5)
        if many("tree-2") is not None:
            w("    on two CPUs (taskset -c 0,1 on both sides, xargs -P2):")
            for ident, label in rows:
                many_row(label, many(ident + "-2"), 1.8)
        w("")

    missed = [v for v in verdicts if v[1] < v[2]]
    w(f"Targets: {len(verdicts) - len(missed)} of {len(verdicts)} met"
      + ("" if not missed else "; missed: " + ", ".join(v[0] for v in missed)))
    print("\n".join(line.rstrip() for line in out))


if __name__ == "__main__":
    main(sys.argv[1])
