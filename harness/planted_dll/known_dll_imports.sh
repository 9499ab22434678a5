#!/usr/bin/env bash
# known_dll_imports.sh OBJDUMP PROGRAM...
# Fails when a program's import table names a DLL outside the Windows
# KnownDLLs. The loader maps such a DLL before main runs, looking in the
# program's own folder first, so a copy planted there would be run.
set -euo pipefail
objdump=$1
shift
known=" kernel32.dll advapi32.dll msvcrt.dll ws2_32.dll user32.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll
 sechost.dll rpcrt4.dll nsi.dll combase.dll gdi32.dll imm32.dll normaliz.dll psapi.dll setupapi.dll wldap32.dll
 imagehlp.dll comdlg32.dll shcore.dll msctf.dll clbcatq.dll coml2.dll difxapi.dll gdiplus.dll ntdll.dll "
known=$(tr '\n' ' ' <<<"$known")
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
  if [ -z "$dlls" ]; then
    echo "$program: no import table found"
    status=1
  fi
  for dll in $dlls; do
    case "$known" in
      *" $dll "*) ;;
      *)
        echo "$(basename "$program") imports $dll, which is not a KnownDLL"
        status=1
        ;;
    esac
  done
done
exit $status
