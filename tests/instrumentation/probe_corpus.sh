#!/usr/bin/env bash
# The instrumentation corpus (corpus.sh) with a probe on every method of
# every class (java/pcorpus/Broad.java: This, Params, ReturnValue,
# ThrownException, OnEnterResult), applied before the tracing and allocation
# pass as the class-load hook applies it; every result checked by ASM and
# the JVM's verifier.
#
#   probe_corpus.sh <classfile-roundtrip> <verify-classes> <callback classes dir> <work dir> <javac>
#                   <annotation sources> [<directory of extracted JDK images to share>]
#
# CI takes a smaller sample than the plain corpus (two modules, java.base
# every 60th class, one jar); CVP_PROBE_CORPUS=full takes everything
# corpus.sh's full mode takes, and prints the totals.
set -euo pipefail
tool=$1
verify=$2
callback=$3
work=$4
javac=$5
annotations=$6
if [ $# -ge 7 ]; then
  export CVP_CORPUS_IMAGES=$7
fi
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work/probe" "$work/callback"
mkdir -p "$work/probe" "$work/callback"
"$javac" -nowarn -d "$work/probe" "$annotations"/*.java "$here/java/pcorpus/Broad.java"
# The rewritten classes call the probe: it goes where the Callback class goes.
cp -r "$callback"/. "$work/callback/"
mkdir -p "$work/callback/pcorpus"
cp "$work/probe/pcorpus/Broad.class" "$work/callback/pcorpus/"

export CVP_CORPUS_TOOL_ARGS="--probe=$work/probe/pcorpus/Broad.class"
if [ "${CVP_PROBE_CORPUS:-}" = full ]; then
  export CVP_INSTRUMENTATION_CORPUS=full
else
  export CVP_CORPUS_SAMPLE_MODULES="java.sql java.logging"
  export CVP_CORPUS_SAMPLE_JARS="commons-lang3"
  export CVP_CORPUS_BASE_EVERY=60
fi
status=0
"$here/corpus.sh" "$tool" "$verify" "$work/callback" "$work/corpus" | tee "$work/log.txt" || status=$?
awk '/^probes [0-9]+:/ { classes += $3; methods += $5 }
     /^classes [0-9]+/ { all += $2 }
     END { printf "probe corpus: %d classes read, %d probed, %d methods rewritten\n", all, classes, methods }' \
  "$work/log.txt"
exit $status
