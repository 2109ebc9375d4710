#!/usr/bin/env bash
# A long fuzzing run on every core: tools/fuzz/campaign.sh [SECONDS] [OUT]
#
# Builds the fuzz preset, then runs the harnesses side by side, as many processes as there are
# cores, shared out by weight (the per-format loaders and the player get the most). The
# processes of one harness share a corpus folder under OUT (seeded from tools/fuzz/corpus), so
# each one picks up what the others found. Faults go to OUT/findings. At the end it prints, per
# harness: processes, executions, executions per second per process, coverage (cov, the edges;
# ft, the features) and corpus size, from libFuzzer's final lines; the exit code is 1 when any
# process found a fault.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3600}
out=${2:-build-fuzz/campaign}
cores=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$cores" >/dev/null

# Harness and weight; the processes are handed out in proportion, at least one each.
harnesses=(load_mod load_s3m load_xm load play pcx)
weights=(4 2 4 2 2 1)
total=0
for w in "${weights[@]}"; do total=$((total + w)); done
declare -A procs
given=0
for i in "${!harnesses[@]}"; do
    n=$(( cores * weights[i] / total ))
    (( n < 1 )) && n=1
    procs[${harnesses[$i]}]=$n
    given=$((given + n))
done
# Cores left over by the rounding go to the loaders, in order.
i=0
while (( given < cores )); do
    h=${harnesses[$((i % 4))]}
    procs[$h]=$((procs[$h] + 1))
    given=$((given + 1))
    i=$((i + 1))
done

rm -rf "$out"
mkdir -p "$out/findings"
pids=()
for h in "${harnesses[@]}"; do
    mkdir -p "$out/corpus/$h"
    cp tools/fuzz/corpus/$h/* "$out/corpus/$h/"
    for ((k = 0; k < procs[$h]; k++)); do
        build-fuzz/tools/fuzz/fuzz_$h -max_total_time="$seconds" -timeout=10 -max_len=12000 \
            -print_final_stats=1 -dict=tools/fuzz/modules.dict \
            -artifact_prefix="$out/findings/$h-" "$out/corpus/$h" >"$out/$h.$k.log" 2>&1 &
        pids+=($!)
    done
done
echo "campaign: ${#pids[@]} processes for ${seconds} s, logs in $out" >&2

failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

printf '%-10s %5s %12s %14s %6s %7s %8s\n' harness procs executions "exec/s/proc" cov ft corpus
for h in "${harnesses[@]}"; do
    execs=0 rate=0 cov=0 ft=0
    for ((k = 0; k < procs[$h]; k++)); do
        log="$out/$h.$k.log"
        e=$(grep -oP 'stat::number_of_executed_units:\s*\K[0-9]+' "$log" || echo 0)
        r=$(grep -oP 'stat::average_exec_per_sec:\s*\K[0-9]+' "$log" || echo 0)
        line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
        c=$(grep -oP 'cov: \K[0-9]+' <<<"$line" || echo 0)
        f=$(grep -oP 'ft: \K[0-9]+' <<<"$line" || echo 0)
        execs=$((execs + e))
        rate=$((rate + r))
        (( c > cov )) && cov=$c
        (( f > ft )) && ft=$f
    done
    files=$(find "$out/corpus/$h" -type f | wc -l)
    printf '%-10s %5d %12d %14d %6d %7d %8d\n' "$h" "${procs[$h]}" "$execs" $((rate / procs[$h])) "$cov" "$ft" "$files"
done
if ls "$out"/findings/*-* >/dev/null 2>&1; then
    echo "campaign: findings in $out/findings" >&2
    failed=1
fi
exit "$failed"
