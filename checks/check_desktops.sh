#!/usr/bin/env bash
# Runs both programs under the compositors that Linux desktops are built on, each headless
# and private to this run, and reports for every compositor and program whether the window
# maps, whether frames are drawn, whether the grid is square and centred in the size the
# compositor chose (where a screenshot shows it), and whether the compositor's own close
# request ends the program with status 0 (where there is a way to send one):
#   weston   x11 backend on Xvfb (as the tests); screenshots of the X screen, the close
#            button of the title bar clicked with xdotool
#   sway     wlroots, headless backend; grim screenshots, window sizes from swaymsg,
#            close with swaymsg kill
#   mutter   GNOME's compositor, headless with a virtual monitor; no screenshot or close
#            tool of its own, so frames are the client's own commits (WAYLAND_DEBUG), and
#            the program is stopped with SIGTERM
#   kwin     KDE's compositor, virtual backend, where kwin-wayland is installed; frames from
#            the client's own commits, close with closeWindow() from a KWin script
# Weston's headless backend is not used: it offers no seat, and GLFW 3.4 crashes in
# glfwInit without one.
#
# Not part of the tests: sway refuses to run as root, so as root every session runs as
# the user given with --user (or the one sudo was called by); that user must be able to
# read this checkout. Builds the programs in build/ first.
# Packages: weston xvfb xdotool imagemagick x11-apps sway grim mutter dbus.
#
# Usage: checks/check_desktops.sh [--user NAME] [--shots DIR]
#   --shots DIR keeps the screenshots there (default: a temporary folder, removed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
build="$root/build"

# --- image checks -------------------------------------------------------------------------
# analyse MODE PNG [ARGS...], in Python on the PPM that convert writes:
#   bar PNG                     the libdecor title bar: "x y w h", or nothing
#   content PNG X Y W H         the drawn picture inside a window's content rectangle:
#                               "bx by bw bh moving" - the box of pixels that are not black
#                               (the programs clear to black outside what they draw) and
#                               the share of the box that is sand-coloured
#   change PNG1 PNG2 X Y W H    the share of pixels of the rectangle that differ
analyse() {
  python3 - "$@" <<'EOF'
import subprocess, sys

def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height, _ = fields
    return width, height, data[at + 1:]

def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i], px[i + 1], px[i + 2]

mode = sys.argv[1]
if mode == "bar":
    img = load(sys.argv[2])
    w, h, _ = img
    top = None
    for y in range(h):
        best, run, start, best_start = 0, 0, 0, 0
        for x in range(w + 1):
            p = pixel(img, x, y) if x < w else (255, 255, 255)
            if abs(p[0] - 8) <= 3 and abs(p[1] - 7) <= 3 and abs(p[2] - 6) <= 3:
                if run == 0:
                    start = x
                run += 1
            else:
                if run > best:
                    best, best_start = run, start
                run = 0
        if best >= 200:
            if top is None:
                top, left, right = y, best_start, best_start + best
            bottom = y
        elif top is not None:
            break
    if top is not None:
        print(left, top, right - left, bottom - top + 1)
elif mode == "content":
    img = load(sys.argv[2])
    x0, y0, cw, ch = map(int, sys.argv[3:7])
    xs, ys, sand, total = [], [], 0, 0
    for y in range(y0, y0 + ch):
        for x in range(x0, x0 + cw):
            r, g, b = pixel(img, x, y)
            if max(r, g, b) > 8:
                xs.append(x)
                ys.append(y)
                total += 1
                if r > 60 and r > b + 25:
                    sand += 1
    if xs:
        print(min(xs) - x0, min(ys) - y0, max(xs) - min(xs) + 1, max(ys) - min(ys) + 1,
              "%.3f" % (sand / total))
elif mode == "change":
    a, b = load(sys.argv[2]), load(sys.argv[3])
    x0, y0, cw, ch = map(int, sys.argv[4:8])
    differ = sum(pixel(a, x, y) != pixel(b, x, y)
                 for y in range(y0, y0 + ch) for x in range(x0, x0 + cw))
    print("%.4f" % (differ / (cw * ch)))
EOF
}

# judge PROGRAM PNG X Y W H: one line on what the content rectangle shows. falling_sand's
# grid must be square and centred (to a pixel: the sizes are whole pixels); gradient_quad
# draws into the viewport it got at start, from the lower left corner.
judge() {
  local program=$1 png=$2 x=$3 y=$4 w=$5 h=$6 box
  box=$(analyse content "$png" "$x" "$y" "$w" "$h")
  if [ -z "$box" ]; then
    echo "nothing drawn in the ${w}x${h} window (all black)"
    return 1
  fi
  read -r bx by bw bh sand <<<"$box"
  local left=$bx right=$((w - bx - bw)) top=$by bottom=$((h - by - bh))
  if [ "$program" = falling_sand ]; then
    local verdict=ok
    [ $((bw - bh)) -le 1 ] && [ $((bh - bw)) -le 1 ] || verdict=FAIL
    [ $((left - right)) -le 1 ] && [ $((right - left)) -le 1 ] || verdict=FAIL
    [ $((top - bottom)) -le 1 ] && [ $((bottom - top)) -le 1 ] || verdict=FAIL
    echo "window ${w}x${h}: grid ${bw}x${bh}, margins left/right $left/$right, top/bottom $top/$bottom, sand $sand of it: square and centred $verdict"
    [ "$verdict" = ok ]
  else
    echo "window ${w}x${h}: gradient ${bw}x${bh} at the $([ "$bottom" -le 1 ] && echo lower || echo upper) left (margins right $right, top $top)"
  fi
}

# wait_exit PID SECONDS: sets `status` to the program's exit status, or to "running" if it
# is still there. Not in a $(...) subshell: only this shell can wait for its child.
wait_exit() {
  local pid=$1 i
  status=running
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      return
    fi
    sleep 0.1
  done
}

# info_lines FILE: whether the program's standard output is its three information lines.
info_lines() {
  [ "$(wc -l <"$1")" -eq 3 ] && grep -q '^Renderer: ' "$1" && grep -q '^OpenGL:   ' "$1" && grep -q '^GLSL:     ' "$1"
}

# --- weston ---------------------------------------------------------------------------------
# Runs inside scripts/wayland_session.sh (as the session user): start, find the window on
# the X screen, two screenshots a second apart, then a click on the close button.
# weston_client PROGRAM OUT SHOT [COMMAND]: COMMAND (default: the build's PROGRAM, run in
# the build tree) is what starts the program; PROGRAM names the window size to expect.
weston_client() {
  local program=$1 out=$2 shot=$3 command=${4:-}
  if [ -n "$command" ]; then
    cd /
  else
    command=./$program
    cd "$build"
  fi
  stdbuf -oL "$command" >"$out.out" 2>"$out.err" &
  local pid=$! bar="" i
  for ((i = 0; i < 100; i++)); do
    bash "$root/scripts/screenshot.sh" "$shot.1.png"
    bar=$(analyse bar "$shot.1.png")
    [ -n "$bar" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$bar" ]; then
    echo "nowindow"
    kill "$pid" 2>/dev/null
    return
  fi
  sleep 1.5
  bash "$root/scripts/screenshot.sh" "$shot.1.png"
  sleep 1
  bash "$root/scripts/screenshot.sh" "$shot.2.png"
  read -r bx by bw bh <<<"$bar"
  # The content sits under the bar, as wide as it; its height is where the picture ends.
  local height
  height=$([ "$program" = falling_sand ] && echo 800 || echo 600)
  echo "window $bx $((by + bh)) $bw $height"
  # The close button at the bar's right end; the pointer glides in from outside weston's
  # output, where clicks are not lost.
  local status=running attempt
  for ((attempt = 0; attempt < 5; attempt++)); do
    local x=$((bx + bw - 15)) y=$((by + bh / 2)) step
    DISPLAY=$SESSION_DISPLAY xdotool mousemove 1200 "$y"
    for step in 1 2 3 4; do
      DISPLAY=$SESSION_DISPLAY xdotool mousemove $((1200 + (x - 1200) * step / 4)) "$y"
      sleep 0.06
    done
    sleep 0.4
    DISPLAY=$SESSION_DISPLAY xdotool mousedown 1
    sleep 0.08
    DISPLAY=$SESSION_DISPLAY xdotool mouseup 1
    wait_exit "$pid" 3
    [ "$status" != running ] && break
  done
  [ "$status" = running ] && kill "$pid"
  echo "exit $status"
}

if [ "${1:-}" = --inside-weston ]; then
  weston_client "$2" "$3" "$4" "${5:-}"
  exit 0
fi

# --- set-up -------------------------------------------------------------------------------
user="" shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --user) user=${2:?}; shift 2 ;;
    --shots) shots=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--user NAME] [--shots DIR]" >&2; exit 2 ;;
  esac
done
say() { echo "check_desktops: $*" >&2; }

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  user=${user:-${SUDO_USER:-}}
  if [ -z "$user" ] || [ "$user" = root ]; then
    say "sway refuses to run as root: name a user with --user NAME"
    exit 2
  fi
  id "$user" >/dev/null 2>&1 || { say "no user '$user'"; exit 2; }
  run_as=(setpriv --reuid="$user" --regid="$user" --init-groups)
else
  user=$(id -un)
fi
home=$(getent passwd "$user" | cut -d: -f6)

for tool in weston Xvfb xdotool xwd convert sway swaymsg grim mutter dbus-run-session python3; do
  command -v "$tool" >/dev/null || { say "$tool is missing (packages: weston xvfb xdotool x11-apps imagemagick sway grim mutter dbus)"; exit 1; }
done

say "building falling_sand and gradient_quad (Release) in $build"
build_release "$root" "$build" falling_sand gradient_quad shaders || { say "build failed"; exit 1; }
if ! "${run_as[@]}" test -r "$build/shaders/sand_step.comp" -a -x "$build/falling_sand"; then
  say "$user cannot read $build: run from a checkout that user can read"
  exit 1
fi

work=$(mktemp -d /tmp/sand-desktops.XXXXXX)
chmod 755 "$work"
[ -n "$shots" ] && mkdir -p "$shots"
pids=()
# Stops what this script started, newest first, by PID (a group where it made one).
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "${pids[$i]}" 2>/dev/null || true
  done
  sleep 0.5
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -KILL -- "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A runtime folder of the session user's own, mode 0700, as a login would give.
new_runtime() {
  local dir
  dir=$(mktemp -d "$work/runtime.XXXXXX")
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown "$user:" "$dir"
  echo "$dir"
}

# in_session RUNTIME DISPLAY CMD...: a command as the session user, in the build tree,
# with a plain environment that names only this session.
in_session() {
  local runtime=$1 display=$2
  shift 2
  "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" "$@"
}

failures=0
report() { echo "  $1 $2: $3"; }
fail() { report "$1" "$2" "FAILED: $3"; failures=$((failures + 1)); }

keep_shot() { [ -n "$shots" ] && cp "$1" "$shots/$2"; return 0; }

# --- weston: the check ------------------------------------------------------------------
check_weston() {
  local program=$1 runtime result
  runtime=$(new_runtime)
  result=$(in_session "$runtime" "" bash "$root/scripts/wayland_session.sh" \
             bash "$root/checks/check_desktops.sh" --inside-weston "$program" "$runtime/$program" "$runtime/shot-$program" 2>"$runtime/session.err" || true)
  local window exit_line
  window=$(grep '^window ' <<<"$result" || true)
  exit_line=$(grep '^exit ' <<<"$result" || true)
  if [ -z "$window" ]; then
    fail weston "$program" "no window appeared ($(tail -3 "$runtime/$program.err" "$runtime/session.err" 2>/dev/null | tr '\n' ' '))"
    return
  fi
  read -r _ x y w h <<<"$window"
  report weston "$program" "window mapped, content at $x,$y"
  keep_shot "$runtime/shot-$program.2.png" "weston-$program.png"
  local change
  change=$(analyse change "$runtime/shot-$program.1.png" "$runtime/shot-$program.2.png" "$x" "$y" "$w" "$h")
  local drawn
  if drawn=$(judge "$program" "$runtime/shot-$program.2.png" "$x" "$y" "$w" "$h"); then
    report weston "$program" "$drawn; $change of the pixels changed in 1 s"
  else
    fail weston "$program" "$drawn"
  fi
  local status=${exit_line#exit }
  if [ "$status" = 0 ] && info_lines "$runtime/$program.out"; then
    report weston "$program" "close button clicked: exit 0, three information lines"
  else
    fail weston "$program" "close button clicked: exit $status; stdout: $(tr '\n' '|' <"$runtime/$program.out")"
  fi
}

# --- sway ---------------------------------------------------------------------------------
check_sway() {
  local program=$1 runtime
  runtime=$(new_runtime)
  printf 'output HEADLESS-1 resolution 1024x768\n' >"$work/sway.conf"
  chmod 644 "$work/sway.conf"
  setsid "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$work/sway.conf" >"$runtime/sway.log" 2>&1 &
  local sway_pid=$!
  pids+=("$sway_pid")
  local display="" ipc="" i
  for ((i = 0; i < 100; i++)); do
    display=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -1 || true)
    ipc=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    [ -n "$display" ] && [ -n "$ipc" ] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$display" ] || [ -z "$ipc" ]; then
    fail sway "$program" "sway did not start: $(tail -3 "$runtime/sway.log" | tr '\n' ' ')"
    return
  fi
  sway_cmd() { in_session "$runtime" "$display" env SWAYSOCK="$ipc" "$@"; }

  (cd "$build" && exec "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" \
     LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" \
     stdbuf -oL "./$program" >"$runtime/$program.out" 2>"$runtime/$program.err") &
  local pid=$!
  pids+=("$pid")
  local rect=""
  for ((i = 0; i < 100; i++)); do
    # The content's place on the output: the container's rect plus the window's offset in it.
    rect=$(sway_cmd swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("pid") == int(sys.argv[1]):
        r, w = n["rect"], n["window_rect"]
        print(r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
        return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))' "$pid" || true)
    [ -n "$rect" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$rect" ]; then
    fail sway "$program" "no window in sway's tree ($(tail -2 "$runtime/$program.err" | tr '\n' ' '))"
    return
  fi
  read -r x y w h <<<"$rect"
  report sway "$program" "window mapped, tiled at ${w}x${h} (content at $x,$y)"
  sleep 2
  sway_cmd grim "$runtime/shot.1.png"
  sleep 1
  sway_cmd grim "$runtime/shot.2.png"
  keep_shot "$runtime/shot.2.png" "sway-$program.png"
  local change drawn
  change=$(analyse change "$runtime/shot.1.png" "$runtime/shot.2.png" "$x" "$y" "$w" "$h")
  if drawn=$(judge "$program" "$runtime/shot.2.png" "$x" "$y" "$w" "$h"); then
    report sway "$program" "$drawn; $change of the pixels changed in 1 s"
  else
    fail sway "$program" "$drawn"
  fi
  sway_cmd swaymsg "[pid=$pid] kill" >/dev/null
  wait_exit "$pid" 10
  if [ "$status" = 0 ] && info_lines "$runtime/$program.out"; then
    report sway "$program" "swaymsg kill: exit 0, three information lines"
  else
    fail sway "$program" "swaymsg kill: exit $status; stdout: $(tr '\n' '|' <"$runtime/$program.out")"
  fi
  kill -TERM -- "-$sway_pid" 2>/dev/null || true
  wait "$sway_pid" 2>/dev/null || true
}

# --- clients without a screenshot: their own Wayland traffic -------------------------------
# WAYLAND_DEBUG=client logs each request and event on standard error, "[time] -> " for the
# client's requests; libwayland writes an object as wl_surface@N up to 1.22, wl_surface#N
# from 1.23. The toplevel's configure carries the size the compositor chose, and each commit
# of the window's own surface, the one committed most (the title bar's parts commit only
# when they change), is a frame handed to the compositor.
surface_commits() {
  grep -oE 'wl_surface[@#][0-9]+\.commit\(\)' "$1" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $1 } END { if (NR == 0) print 0 }'
}
last_configure() { grep -oE 'xdg_toplevel[@#][0-9]+\.configure\([0-9]+, [0-9]+' "$1" | tail -1 | sed 's/.*(//; s/, /x/'; }

# run_traced_client COMPOSITOR PROGRAM RUNTIME DISPLAY: starts PROGRAM with its traffic
# logged, and after 4 s and 4 more sets the caller's pid, frames (the window's commits in
# the last 4 s) and commits (all of them). False, after a reported failure, if it has ended.
run_traced_client() {
  local name=$1 program=$2 runtime=$3 display=$4 first
  (cd "$build" && exec "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" \
     LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" WAYLAND_DEBUG=client \
     stdbuf -oL "./$program" >"$runtime/$program.out" 2>"$runtime/$program.err") &
  pid=$!
  pids+=("$pid")
  sleep 4
  first=$(surface_commits "$runtime/$program.err")
  sleep 4
  commits=$(surface_commits "$runtime/$program.err")
  frames=$((commits - first))
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$name" "$program" "exited early: $(grep -v '^\[' "$runtime/$program.err" | tail -3 | tr '\n' ' ')"
    return 1
  fi
}

# --- mutter -------------------------------------------------------------------------------
check_mutter() {
  local program=$1 runtime display=wayland-sand-mutter
  runtime=$(new_runtime)
  setsid "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" dbus-run-session -- \
    mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 --wayland-display="$display" \
    >"$runtime/mutter.log" 2>&1 &
  local mutter_pid=$!
  pids+=("$mutter_pid")
  local i
  for ((i = 0; i < 100; i++)); do
    [ -S "$runtime/$display" ] && break
    kill -0 "$mutter_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$runtime/$display" ]; then
    fail mutter "$program" "mutter did not start: $(tail -3 "$runtime/mutter.log" | tr '\n' ' ')"
    return
  fi
  local pid frames commits configure
  run_traced_client mutter "$program" "$runtime" "$display" || return
  configure=$(last_configure "$runtime/$program.err")
  report mutter "$program" "window mapped (last toplevel configure: ${configure:-none}, 0x0 = the client's own size)"
  if [ "$frames" -gt 0 ]; then
    report mutter "$program" "frames drawn: $frames commits of the window's surface in 4 s ($commits in all); no screenshot tool, so grid not checked"
  else
    fail mutter "$program" "no surface commit in 4 s ($commits in all)"
  fi
  kill -TERM "$pid"
  wait_exit "$pid" 10
  if info_lines "$runtime/$program.out"; then
    report mutter "$program" "no close tool in mutter alone: stopped with SIGTERM (status $status), three information lines"
  else
    fail mutter "$program" "stdout: $(tr '\n' '|' <"$runtime/$program.out")"
  fi
  kill -TERM -- "-$mutter_pid" 2>/dev/null || true
  wait "$mutter_pid" 2>/dev/null || true
}

# --- kwin ---------------------------------------------------------------------------------
# KDE's compositor, with its virtual backend. Its binary carries a file capability
# (cap_sys_resource); where the bounding set lacks it (a container) exec fails with
# "Operation not permitted", so a copy without it runs instead. The copy must keep the name
# kwin_wayland: KWin's own Qt platform plugin refuses any other. No screenshot (KWin's
# screenshot interface only answers clients it knows), frames from the client's commits; the
# close request through a KWin script loaded over D-Bus, which calls closeWindow() on it.
check_kwin() {
  local program=$1 runtime display=wayland-sand-kwin kwin
  runtime=$(new_runtime)
  kwin=$(command -v kwin_wayland)
  if [ -x "$work/kwin/kwin_wayland" ]; then
    kwin="$work/kwin/kwin_wayland"
  elif ! "${run_as[@]}" "$kwin" --help >/dev/null 2>&1; then
    mkdir -p "$work/kwin"
    cp "$kwin" "$work/kwin/kwin_wayland"
    chmod 755 "$work/kwin" "$work/kwin/kwin_wayland"
    kwin="$work/kwin/kwin_wayland"
  fi
  setsid "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$runtime" dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$XDG_RUNTIME_DIR/bus"; exec "$@"' sh \
    "$kwin" --virtual --socket "$display" --width 1024 --height 768 >"$runtime/kwin.log" 2>&1 &
  local kwin_pid=$!
  pids+=("$kwin_pid")
  local i
  for ((i = 0; i < 150; i++)); do
    [ -S "$runtime/$display" ] && [ -s "$runtime/bus" ] && break
    kill -0 "$kwin_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$runtime/$display" ]; then
    fail kwin "$program" "kwin did not start: $(tail -3 "$runtime/kwin.log" | tr '\n' ' ')"
    return
  fi
  local pid frames commits configure decoration
  run_traced_client kwin "$program" "$runtime" "$display" || return
  configure=$(last_configure "$runtime/$program.err")
  decoration=$(grep -oE 'zxdg_toplevel_decoration_v1[@#][0-9]+\.configure\([0-9]+' "$runtime/$program.err" | tail -1 | sed 's/.*(//')
  report kwin "$program" "window mapped (last toplevel configure: ${configure:-none}, 0x0 = the client's own size; decorations: $([ "$decoration" = 2 ] && echo server-side || echo "client-side (libdecor)"))"
  if [ "$frames" -gt 0 ]; then
    report kwin "$program" "frames drawn: $frames commits of the window's surface in 4 s ($commits in all); no screenshot, so grid not checked"
  else
    fail kwin "$program" "no surface commit in 4 s ($commits in all)"
  fi
  # KWin 5's scripting API: every window whose caption is the programs' title is asked to close.
  printf '%s\n' 'workspace.clientList().forEach(function (c) { if (c.caption.indexOf("Falling Sand") === 0) c.closeWindow(); });' \
    >"$runtime/close.js"
  chmod 644 "$runtime/close.js"
  local bus id
  bus=$(cat "$runtime/bus")
  # loadScript answers the script's number; start runs the loaded scripts.
  id=$(in_session "$runtime" "$display" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply \
         --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript string:"$runtime/close.js" | awk '$1 == "int32" { print $2 }')
  in_session "$runtime" "$display" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply \
    --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null 2>&1 || true
  wait_exit "$pid" 10
  if [ "$status" = 0 ] && info_lines "$runtime/$program.out"; then
    report kwin "$program" "closeWindow() from a KWin script: exit 0, three information lines"
  else
    fail kwin "$program" "closeWindow() from a KWin script (script id ${id:-none}): exit $status; stdout: $(tr '\n' '|' <"$runtime/$program.out")"
  fi
  kill -TERM -- "-$kwin_pid" 2>/dev/null || true
  wait "$kwin_pid" 2>/dev/null || true
}

compositors=(weston sway mutter)
if command -v kwin_wayland >/dev/null; then
  compositors+=(kwin)
else
  echo "kwin: not installed (package kwin-wayland), skipped"
fi
for compositor in "${compositors[@]}"; do
  if [ "$compositor" = kwin ]; then
    version="kwin $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null || true)"
  else
    version=$("$compositor" --version 2>/dev/null | head -1 || true)
  fi
  echo "$compositor (${version:-version unknown}):"
  for program in falling_sand gradient_quad; do
    "check_$compositor" "$program"
  done
done
if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
