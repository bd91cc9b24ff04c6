# shellcheck shell=bash
# The X displays the test and bench scripts start their servers on, chosen
# in this one place. TAPESTREL_DISPLAYS lists the display numbers they may
# take: numbers and ranges, such as 60-69 or "60-64,70" (commas or spaces
# between); each server takes the first of them that is free, so people who
# share a machine can each keep to a range of their own. Unset or empty,
# each server takes the lowest free display itself (-displayfd).
#
# Sourced. start_x_server FILE LOG COMMAND [ARGUMENT...] starts the X server
# COMMAND (Xvfb, Xorg) with its arguments in the background and waits for it
# to be ready, for at most 30 seconds a display: FILE then holds its display
# number, DISPLAY is exported and x_server_pid is the server's process. It
# fails, saying why on standard error, when the list is malformed, none of
# its displays is free or the server does not start; LOG keeps the server's
# output.

# The numbers TAPESTREL_DISPLAYS names, one a line, in its order.
tapestrel_displays() {
  local list=${TAPESTREL_DISPLAYS:-} item n
  for item in ${list//,/ }; do
    if [[ $item =~ ^([0-9]+)-([0-9]+)$ ]] && ((10#${BASH_REMATCH[1]} <= 10#${BASH_REMATCH[2]})); then
      for ((n = 10#${BASH_REMATCH[1]}; n <= 10#${BASH_REMATCH[2]}; n++)); do echo "$n"; done
    elif [[ $item =~ ^[0-9]+$ ]]; then
      echo $((10#$item))
    else
      echo "TAPESTREL_DISPLAYS: '$list' is not a list of display numbers, such as 60-69" >&2
      return 1
    fi
  done
}

start_x_server() {
  local file=$1 log=$2 numbers n end tried=0
  shift 2
  x_server_pid=
  numbers=$(tapestrel_displays) || return 1
  if [[ -z ${TAPESTREL_DISPLAYS:-} ]]; then numbers=any; fi
  for n in $numbers; do
    : >"$file"
    if [[ $n == any ]]; then
      "$@" -displayfd 3 3>"$file" >"$log" 2>&1 &
    else
      # Another server's lock: taken, whether or not it still runs.
      [[ ! -e /tmp/.X$n-lock ]] || continue
      "$@" ":$n" -displayfd 3 3>"$file" >"$log" 2>&1 &
    fi
    x_server_pid=$! tried=$((tried + 1))
    end=$((SECONDS + 30))
    # Ready once it has written its number; ended at once when another
    # server took the display first.
    until [[ -s $file ]]; do
      if ! kill -0 "$x_server_pid" 2>/dev/null || ((SECONDS >= end)); then
        kill "$x_server_pid" 2>/dev/null
        wait "$x_server_pid" 2>/dev/null
        x_server_pid=
        break
      fi
      sleep 0.1
    done
    if [[ -n $x_server_pid ]]; then
      DISPLAY=":$(head -n 1 "$file" | tr -d '[:space:]')"
      export DISPLAY
      return 0
    fi
  done
  if ((tried == 0)); then
    echo "no display of TAPESTREL_DISPLAYS=$TAPESTREL_DISPLAYS is free" >&2
  else
    echo "$1 did not start (its last output: $log)" >&2
  fi
  return 1
}
