# Sourced by fuzz/run and fuzz/replay: gives the targets' scratch files a
# directory of their own, in memory where the machine has /dev/shm, and
# removes it when the script ends. The export targets sync every file they
# write; on a disk that made them twenty times slower.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch_base=/dev/shm
else
  scratch_base=${TMPDIR:-/tmp}
fi
TMPDIR=$(mktemp -d "$scratch_base/sigil-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
trap 'exit 130' INT TERM
