#!/usr/bin/env bash
# Every program a Windows user runs imports at load time only libraries on Windows' KnownDLLs
# list, which the loader always takes from the system folder. Any other library named in the
# import table would be looked for in the program's own folder first: a winmm.dll left in a
# Downloads folder would run with the rights of the program beside it.
# Usage: load_time_imports_test.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
# On the KnownDLLs list of every Windows from 7 to 11.
known=" advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi
  ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32 "
known=$(echo $known)
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | awk '/DLL Name:/ {print tolower($3)}')
  if [ -z "$imports" ]; then
    echo "$program: no import table could be read" >&2
    status=1
    continue
  fi
  echo "$(basename "$program"): $(echo $imports)"
  for library in $imports; do
    case " $known " in
      *" ${library%.dll} "*) ;;
      *)
        echo "$program imports $library at load time: it is not on Windows' KnownDLLs list," \
          "so Windows would look for it in the program's own folder first" >&2
        status=1
        ;;
    esac
  done
done
exit "$status"
