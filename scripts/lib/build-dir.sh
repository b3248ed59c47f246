# The build directory of a test stage or of serve.sh, sourced by them. None
# of them reconfigures a build made by someone else:
#   CHAT_BUILD_DIR set: that build is used as it is found (a developer's
#     build/, say); its options are checked, never changed.
#   unset: the stages' own Release build, build-test/, configured here with
#     every part built.
# Sets and exports CHAT_BUILD_DIR (tests/e2e and serve.sh read it).

chat_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# chat_use_build_dir [DEFAULT_DIR]: DEFAULT_DIR (a directory that its caller
# owns) is configured when it holds no build yet, else used as found;
# without DEFAULT_DIR, build-test/ is configured with the stages' options.
chat_use_build_dir() {
  if [ -n "${CHAT_BUILD_DIR:-}" ]; then
    if [ ! -f "$CHAT_BUILD_DIR/CMakeCache.txt" ]; then
      echo "CHAT_BUILD_DIR=$CHAT_BUILD_DIR is not a configured build directory" >&2
      return 1
    fi
    CHAT_BUILD_DIR="$(cd "$CHAT_BUILD_DIR" && pwd)"
  elif [ $# -gt 0 ]; then
    CHAT_BUILD_DIR="$1"
    if [ ! -f "$CHAT_BUILD_DIR/CMakeCache.txt" ]; then
      cmake -S "$chat_root" -B "$CHAT_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
  else
    CHAT_BUILD_DIR="$chat_root/build-test"
    cmake -S "$chat_root" -B "$CHAT_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCHAT_POSTGRESQL=ON \
      -DCHAT_BUILD_TESTS=ON -DCHAT_BUILD_BENCH=ON -DCHAT_SANITIZE=OFF -DCHAT_FUZZ=OFF >/dev/null
  fi
  export CHAT_BUILD_DIR
}

# chat_cache_value NAME: the value of NAME in the build's CMake cache.
chat_cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$CHAT_BUILD_DIR/CMakeCache.txt"
}

# chat_require_option NAME VALUE...: fails, saying why, unless the build's
# cache gives NAME one of the VALUEs (ON/OFF compared as CMake reads them).
chat_require_option() {
  local name="$1" value
  shift
  value="$(chat_cache_value "$name")"
  case "$(echo "$value" | tr '[:lower:]' '[:upper:]')" in
    1 | ON | YES | TRUE | Y) value=ON ;;
    0 | OFF | NO | FALSE | N | '') value=OFF ;;
  esac
  for wanted in "$@"; do
    [ "$value" = "$wanted" ] && return 0
  done
  echo "$CHAT_BUILD_DIR was built with $name=$value; this needs $name=$*" >&2
  echo "(leave CHAT_BUILD_DIR unset to use the stages' own build-test/)" >&2
  return 1
}
