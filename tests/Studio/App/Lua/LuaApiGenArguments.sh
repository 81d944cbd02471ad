#!/bin/sh
# The annotation tool's arguments: the usage line for --help and -h, and a refusal of
# every other option or argument count, each writing nothing in the folder it runs in.
#   LuaApiGenArguments.sh <yq_luaapi_gen>
tool="$1"
work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT
usage='usage: yq_luaapi_gen <output path>'
failed=0
n=0
# case: arguments | expected exit code | stream that holds the usage line | a line of stderr
check() {
  args="$1" want="$2" stream="$3" named="$4"
  n=$((n + 1))
  dir="$work/case$n"
  mkdir "$dir" || exit 1
  # shellcheck disable=SC2086
  (cd "$dir" && "$tool" $args >"$work/.out" 2>"$work/.err")
  code=$?
  if [ "$code" -ne "$want" ]; then
    echo "[$args] exit code $code, expected $want"; failed=1
  fi
  if ! grep -qxF "$usage" "$work/.$stream"; then
    echo "[$args] no usage line on std$stream"; failed=1
  fi
  if [ -n "$named" ] && ! grep -qxF "$named" "$work/.err"; then
    echo "[$args] stderr lacks: $named"; failed=1
  fi
  left="$(find "$dir" -mindepth 1)"
  if [ -n "$left" ]; then
    echo "[$args] wrote: $left"; failed=1
  fi
}
check "--help" 0 out
check "-h" 0 out
check "--help extra" 2 out
check "--output" 2 err "yq_luaapi_gen: unknown option --output"
check "-o out.lua" 2 err "yq_luaapi_gen: unknown option -o"
check "-" 2 err "yq_luaapi_gen: unknown option -"
check "" 2 err
check "a.lua b.lua" 2 err
exit $failed
