#!/bin/bash
# Starts the program as tools/run does, under Xvfb, and plays the demo shot as a
# user would: View > Panels > shotManagement, a click on the shot "walk",
# View > Tiled Window, Space. Saves screenshots a second apart into the output
# folder (played1.png, played2.png) and prints how much the camera views changed
# between them; then quits through File > Exit and prints the log's last lines.
#
#   tests/tools/live_view_run_check.sh <release build dir> <demo project> <output folder>
#
# Needs xvfb-run, xdotool and ImageMagick. The clicks assume the window at the
# screen's top left at 1500 x 950 pixels (there is no window manager).
set -euo pipefail
BUILD=$1 PROJECT=$2 OUT=$3
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
cat > "$OUT/inner.sh" <<'INNER'
set -u
  export HOME=$OUT/home XDG_CONFIG_HOME=$OUT/home/.config XDG_DATA_HOME=$OUT/home/.local/share
  export XDG_RUNTIME_DIR=$OUT/home/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # The remote-streaming plug-in stays off: this check opens no port.
  mkdir -p "$XDG_CONFIG_HOME/theOrvanti"
  ini="$XDG_CONFIG_HOME/theOrvanti/OrvantiViewer.ini"
  grep -q '^RemoteOrvanti-load=' "$ini" 2>/dev/null || printf '[plugins]\nRemoteOrvanti-load=false\n' >> "$ini"
  "$BUILD/ui/pulse/OrvantiViewer" --projectDir="$PROJECT" >"$OUT/out.log" 2>"$OUT/err.log" &
  pid=$!
  wid=""
  for _ in $(seq 1 120); do
    wid=$(xdotool search --name "Orvanti Viewer" 2>/dev/null | head -1 || true)
    [[ -n "$wid" ]] && break
    sleep 1
  done
  [[ -n "$wid" ]] || { echo "no window"; kill "$pid"; exit 1; }
  xdotool windowsize "$wid" 1500 950; sleep 3
  xdotool mousemove 55 10 click 1; sleep 1       # View
  xdotool mousemove 90 265 click 1; sleep 1      # Panels
  xdotool mousemove 345 265 click 1; sleep 3     # shotManagement
  xdotool mousemove 132 772 click 1; sleep 5     # the shot "walk"
  xdotool mousemove 55 10 click 1; sleep 1       # View
  xdotool mousemove 107 188 click 1; sleep 4     # Tiled Window
  import -window root "$OUT/opened.png"
  xdotool mousemove 132 772 click 1; sleep 0.5
  xdotool key space; sleep 1.5
  import -window root "$OUT/played1.png"
  sleep 1
  import -window root "$OUT/played2.png"
  xdotool key space; sleep 0.5
  xdotool mousemove 18 10 click 1; sleep 1       # File
  import -window root "$OUT/filemenu.png"
  xdotool key Up Return                          # E&xit is the last entry
  for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  if kill -0 "$pid" 2>/dev/null; then echo "still running after Exit"; kill "$pid"; fi
  wait "$pid" || true
INNER
export BUILD PROJECT OUT
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$OUT/inner.sh"
# The camera views fill the upper 570 rows of the screenshot.
convert "$OUT/played1.png" -crop 1500x600+0+60 +repage "$OUT/a.png"
convert "$OUT/played2.png" -crop 1500x600+0+60 +repage "$OUT/b.png"
echo "changed pixels between the screenshots: $(compare -metric AE -fuzz 10% "$OUT/a.png" "$OUT/b.png" null: 2>&1 || true)"
tail -3 "$OUT/home/.local/share/Orvanti/Orvanti Viewer/OrvantiViewer.log" 2>/dev/null || true
