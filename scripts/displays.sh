# Sourced by the test scripts: start_displays N FILE starts N virtual X displays (Xvfb, full HD),
# each on a number the server picks for itself, and writes FILE, the ctest resource file that
# hands them out as "displays" (one window test on each at a time). DISPLAY is set to the first,
# which lists the window tests. The displays end with the script.
display_pids=()
stop_displays() { [ ${#display_pids[@]} -eq 0 ] || kill "${display_pids[@]}" 2>/dev/null || true; }
trap stop_displays EXIT

start_displays() {
  local count="$1" spec="$2" numbers=() i ready number
  local dir
  dir="$(mktemp -d)"
  for ((i = 0; i < count; i++)); do
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/$i" >/dev/null 2>&1 &
    display_pids+=($!)
  done
  for ((i = 0; i < count; i++)); do
    for ((ready = 0; ready < 200; ready++)); do
      [ -s "$dir/$i" ] && break
      sleep 0.05
    done
    number="$(tr -dc 0-9 <"$dir/$i")"
    [ -n "$number" ] || {
      echo "displays.sh: a virtual display (Xvfb) did not start within 10 s" >&2
      rm -rf "$dir"
      return 1
    }
    numbers+=("$number")
  done
  rm -rf "$dir"
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
    for ((i = 0; i < count; i++)); do
      [ "$i" -gt 0 ] && printf ', '
      printf '{"id": "%s", "slots": 1}' "${numbers[$i]}"
    done
    printf ']}]}\n'
  } >"$spec"
  export DISPLAY=":${numbers[0]}"
}
