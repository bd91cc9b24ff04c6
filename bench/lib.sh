# shellcheck shell=bash disable=SC2034,SC2154 # sourced; the callers set and read these
# Shared by bench/run and bench/compare: the helper programs, the input
# pictures, one timed run of a whole process, and a Wine of our own.
# Sourced; expects $root, $bench, $out and $work to be set.

need() { command -v "$1" >/dev/null || { echo "${0##*/}: $1 missing (apt-get install $2)" >&2; exit 1; }; }

# build_helpers TOOL...: the C helpers in bench/, rebuilt when their source
# is newer. vips_tile links libvips, make_formats libjpeg too; the rest
# GdkPixbuf.
build_helpers() {
  local tool libs packages
  for tool in "$@"; do
    [[ -x $out/$tool && ! $bench/$tool.c -nt $out/$tool ]] && continue
    libs=gdk-pixbuf-2.0 packages=libgdk-pixbuf-2.0-dev
    [[ $tool == vips_tile ]] && libs=vips packages=libvips-dev
    [[ $tool == make_formats ]] && libs="gdk-pixbuf-2.0 libjpeg" packages="libgdk-pixbuf-2.0-dev libjpeg-dev"
    # shellcheck disable=SC2086 # several names, meant to split
    pkg-config --exists $libs ||
      { echo "${0##*/}: $libs missing (apt-get install $packages)" >&2; exit 1; }
    # shellcheck disable=SC2046,SC2086 # pkg-config's flags are meant to split
    cc -O2 -Wall -Wextra -o "$out/$tool" "$bench/$tool.c" $(pkg-config --cflags --libs $libs) -lm
  done
}

# draw_inputs WIDTH HEIGHT: sets $jpg and $png, drawn once per size.
draw_inputs() {
  local inputs=$out/inputs
  mkdir -p "$inputs"
  jpg=$inputs/photo-$1x$2.jpg png=$inputs/photo-$1x$2.png
  if [[ ! -f $jpg || ! -f $png ]]; then
    echo "drawing the $1 x $2 input pictures ..."
    "$out/make_inputs" "$1" "$2" "$jpg" "$png"
  fi
}

# draw_formats WIDTH HEIGHT: sets $jpg and $png as draw_inputs does, and
# $progressive, $gif and $bmp: the same photo in the other formats.
draw_formats() {
  draw_inputs "$1" "$2"
  local stem=$out/inputs/photo-$1x$2
  progressive=$stem-progressive.jpg gif=$stem.gif bmp=$stem.bmp
  if [[ ! -f $progressive || ! -f $gif || ! -f $bmp ]]; then
    echo "writing the $1 x $2 photo in the other formats ..."
    "$out/make_formats" "$png" "$progressive" "$gif" "$bmp"
  fi
}

micros() { local t=${1//[.,]/}; echo $((10#$t)); }

# time_run LOG IDLE OUTPUT COMMAND...: one run of the whole process. OUTPUT
# (if not "") is removed first and the disk synced, so no run pays for the
# one before it. With IDLE > 0 the machine is then left idle that many
# seconds, as at login: nothing is polled, the run simply starts cold.
# Sets run_us, run_kib and run_status; the run's output is in LOG.out/.err.
time_run() {
  local log=$1 idle=$2 output=$3 start end
  shift 3
  [[ -z $output ]] || rm -f "$output"
  sync
  [[ $idle == 0 ]] || sleep "$idle"
  run_status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$log.rss" "$@" >"$log.out" 2>"$log.err" || run_status=$?
  end=$EPOCHREALTIME
  run_us=$(($(micros "$end") - $(micros "$start")))
  run_kib=$(tail -n 1 "$log.rss")
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The Windows tools need these; wine_missing names the first one absent.
wine_missing() {
  local tool
  for tool in wine wineserver wineboot Xvfb i686-w64-mingw32-gcc; do
    command -v "$tool" >/dev/null || { echo "$tool"; return 0; }
  done
  return 1
}

# One prefix and one Xvfb display for the whole run; the caller ends both
# with stop_wine at exit.
# shellcheck source=script/lib/displays.sh
source "$root/script/lib/displays.sh"
wine_work=$work/wine xvfb_pid=
stop_wine() {
  [[ -d $wine_work/prefix ]] && WINEPREFIX=$wine_work/prefix wineserver -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$wine_work"
}
start_wine() {
  rm -rf "$wine_work" && mkdir -p "$wine_work"
  # On a free display of TAPESTREL_DISPLAYS (script/lib/displays.sh).
  start_x_server "$wine_work/display" "$wine_work/xvfb.log" Xvfb -screen 0 1280x1024x24 -nolisten tcp ||
    { echo "  Xvfb did not start: the Wine rows are left out"; return 1; }
  xvfb_pid=$x_server_pid
  export WINEPREFIX=$wine_work/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "starting Wine in a new prefix ..."
  wineboot -i >"$wine_work/wineboot.log" 2>&1 && wineserver -w && wineserver -p &&
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}
winpath() { echo "Z:${1//\//\\}"; }
wine_tool=(env -u WAYLAND_DISPLAY wine)

# build_win32 SOURCE BUILD LOG: tapestrel.exe as released (with the phase
# clock when PHASE_CLOCK=ON); prints its path, or fails.
build_win32() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DTAPESTREL_TESTS=OFF -DTAPESTREL_WIN32_TESTS=OFF \
    -DTAPESTREL_PHASE_CLOCK="${PHASE_CLOCK:-OFF}" >"$3" 2>&1 &&
    cmake --build "$2" --target tapestrel -j 6 >>"$3" 2>&1 && [[ -f $2/tapestrel.exe ]] &&
    echo "$2/tapestrel.exe"
}

# start_display WxH: a virtual display of that size for the common case,
# kept between clients (-noreset: a server that resets as its last client
# leaves makes every run its first), under a window manager when one is
# installed, as a desktop session is. Sets $bench_display and $wm;
# stop_display ends both.
display_work=$work/display display_pids=() bench_display="" wm=""
start_display() {
  stop_display
  mkdir -p "$display_work"
  # On a free display of TAPESTREL_DISPLAYS; the Wine cases keep theirs.
  local had_display=${DISPLAY-} had=${DISPLAY+set} i
  restore_display() { if [[ -n $had ]]; then DISPLAY=$had_display; else unset DISPLAY; fi; }
  if ! start_x_server "$display_work/display" "$display_work/xvfb.log" \
    Xvfb -noreset -screen 0 "$1x24" -nolisten tcp; then
    restore_display
    echo "  Xvfb did not start: the display rows are left out"
    return 1
  fi
  display_pids+=("$x_server_pid")
  bench_display=$DISPLAY
  restore_display
  wm=$(command -v openbox || true)
  [[ -n $wm ]] || return 0
  DISPLAY=$bench_display "$wm" >"$display_work/wm.log" 2>&1 &
  display_pids+=($!)
  for ((i = 0; i < 300; i++)); do
    DISPLAY=$bench_display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    sleep 0.1
  done
  echo "  $wm did not start: the display rows are measured without a window manager"
  wm=
}
stop_display() {
  local i
  for ((i = ${#display_pids[@]} - 1; i >= 0; i--)); do
    kill "${display_pids[i]}" 2>/dev/null || true
    wait "${display_pids[i]}" 2>/dev/null || true
  done
  display_pids=()
  rm -rf "$display_work"
}
