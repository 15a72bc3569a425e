#!/usr/bin/env bash
# Runs a Windows program under wine64, headless and without prompts, and passes its
# exit code through.
#
#   wine-run.sh [--keep] PROGRAM.exe [ARG...]
#       With WINEPREFIX unset: a fresh private prefix, made for this run and removed
#       afterwards (kept, and its path printed, with --keep or WINE_RUN_KEEP=1).
#       With WINEPREFIX set: that prefix, initialised first if it is not yet; it is
#       left in place. Every process run in one prefix shares its wineserver, so named
#       kernel objects (mutexes, events) are shared between them, as on one machine.
#   wine-run.sh --prepare DIR
#       Makes DIR a fresh, initialised prefix (a prefix already there is wiped first),
#       for a test run whose processes all use WINEPREFIX=DIR. Its server is kept
#       running until --shutdown, so that each program starts without waiting for one.
#   wine-run.sh --shutdown DIR
#       Ends every process of the prefix DIR and removes it (kept with WINE_RUN_KEEP=1).
#
# A program finds DLLs beside itself, then in WINEPATH (Unix or Windows paths, ';'
# between them), which wine reads from the environment.
set -euo pipefail

wine=${WINE64:-/usr/lib/wine/wine64}
wineserver=${WINESERVER64:-/usr/lib/wine/wineserver64}

die() {
  echo "wine-run: $*" >&2
  exit 125
}

[[ -x $wine && -x $wineserver ]] ||
  die "wine64 is not installed ($wine, $wineserver); run scripts/install-windows-deps.sh"

export WINEARCH=win64
# Quiet, except for a DLL that cannot be found or loaded: that alone says why a
# program "exits" at once with status 53.
export WINEDEBUG=${WINEDEBUG:--all,err+module}
# No Mono or Gecko install dialogs, and no menu entries written into the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

marker=.wine-run-ready

# Initialises the prefix $1 once, however many processes ask at the same time.
ensure_prefix() {
  local dir=$1 log
  mkdir -p "$dir"
  [[ -f $dir/$marker ]] && return 0
  exec 9>"$dir/.wine-run.lock"
  flock 9
  if [[ ! -f $dir/$marker ]]; then
    log=$dir/wineboot.log
    # fd 9 is closed for wine so that no wine process goes on holding the lock.
    if ! WINEPREFIX=$dir "$wine" wineboot --init >"$log" 2>&1 9>&-; then
      cat "$log" >&2
      die "wineboot --init failed for prefix $dir"
    fi
    # wineboot returns before the prefix is complete; the server ends when it is.
    WINEPREFIX=$dir "$wineserver" -w 9>&-
    [[ -f $dir/system.reg ]] || { cat "$log" >&2; die "prefix $dir was not created"; }
    touch "$dir/$marker"
  fi
  exec 9>&-
}

# Refuses to wipe a directory that does not look like a prefix: the path comes from
# the caller, and a typo must not cost a folder.
wipe_prefix() {
  local dir=$1
  [[ -d $dir ]] || return 0
  if [[ -n $(ls -A "$dir") && ! -f $dir/system.reg && ! -f $dir/.wine-run.lock ]]; then
    die "$dir is not empty and is not a wine prefix; not removing it"
  fi
  WINEPREFIX=$dir "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$dir "$wineserver" -w 2>/dev/null || true
  rm -rf "$dir"
}

absolute() { realpath -m -- "$1"; }

case ${1:-} in
  --prepare)
    [[ $# -eq 2 ]] || die "usage: wine-run.sh --prepare DIR"
    dir=$(absolute "$2")
    wipe_prefix "$dir"
    ensure_prefix "$dir"
    # The server and the prefix's own services (which the first program would start)
    # are started here, detached from the caller: should they inherit a descriptor of the
    # caller, such as the output pipe of a test, the caller would wait for them forever.
    (
      for fd in /proc/self/fd/*; do
        fd=${fd##*/}
        if ((fd > 2)); then eval "exec $fd>&-"; fi
      done
      exec </dev/null >/dev/null 2>&1
      WINEPREFIX=$dir "$wineserver" -p && WINEPREFIX=$dir "$wine" wineboot
    ) || die "cannot start the server and services of prefix $dir"
    exit 0
    ;;
  --shutdown)
    [[ $# -eq 2 ]] || die "usage: wine-run.sh --shutdown DIR"
    dir=$(absolute "$2")
    if [[ ${WINE_RUN_KEEP:-0} == 1 ]]; then
      WINEPREFIX=$dir "$wineserver" -k 2>/dev/null || true
      echo "wine-run: kept prefix $dir" >&2
    else
      wipe_prefix "$dir"
    fi
    exit 0
    ;;
esac

keep=${WINE_RUN_KEEP:-0}
if [[ ${1:-} == --keep ]]; then
  keep=1
  shift
fi
[[ $# -ge 1 ]] || die "usage: wine-run.sh [--keep] PROGRAM.exe [ARG...]"
program=$1
shift
[[ -f $program ]] || die "no such program: $program"

private=""
# shellcheck disable=SC2317  # called through the EXIT trap
cleanup() {
  [[ -n $private ]] || return 0
  # The program has ended; whatever it left running in its own prefix goes with it.
  WINEPREFIX=$private "$wineserver" -k 2>/dev/null || true
  if [[ $keep == 1 ]]; then
    echo "wine-run: kept prefix $private" >&2
  else
    WINEPREFIX=$private "$wineserver" -w 2>/dev/null || true
    rm -rf "$private"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -n ${WINEPREFIX:-} ]]; then
  WINEPREFIX=$(absolute "$WINEPREFIX")
else
  private=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
  WINEPREFIX=$private
fi
export WINEPREFIX
ensure_prefix "$WINEPREFIX"

# A program that wine really started takes 90 ms or more to end, the prefix's server
# already running. Once in a few hundred runs on a loaded machine, wine ends at once,
# silently and with a failure, before the program begins; such a start is tried again
# (twice at most, and said on stderr), so that it does not pass for the program's own
# failure. A program that began has used more time than that, and is never run twice.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
for try in 1 2 3; do
  started=$(now_ms)
  set +e
  "$wine" "$program" "$@"
  status=$?
  set -e
  ((status != 0 && $(now_ms) - started < 40 && try < 3)) || break
  echo "wine-run: wine ended at once with status $status before $program began; starting it again" >&2
done
exit "$status"
