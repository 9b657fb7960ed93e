#!/usr/bin/env bash
# Checks the built quillbox.exe as a Windows user and a PE reader see it, without running
# it: what it imports, its subsystem, that it is stripped, that its resource section is
# writable (the entry logic unscrambles the archive in place, in the memory LoadResource
# gives), and that every resource is the file in res/ it was built from.
# Its file properties (the version resource) name the program and the project's version.
#   exe_format.sh QUILLBOX_EXE RES_DIR SCRAMBLE_KEY VERSION
set -euo pipefail
exe=$1
res=$2
key=$(($3))
version=$4
objdump=x86_64-w64-mingw32-objdump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Statically linked: only DLLs that every Windows has. A dynamically linked MinGW program
# would also import libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll.
"$objdump" -p "$exe" > "$work/headers"
mapfile -t dlls < <(sed -n 's/^\tDLL Name: //p' "$work/headers")
((${#dlls[@]})) || fail "no imported DLL found"
for dll in "${dlls[@]}"; do
  case ${dll,,} in
    kernel32.dll | user32.dll | gdi32.dll | winmm.dll | msvcrt.dll | advapi32.dll | ole32.dll) ;;
    *) fail "imports $dll, which is not part of Windows" ;;
  esac
done
echo "imports: ${dlls[*]}"
for needed in kernel32.dll user32.dll gdi32.dll winmm.dll; do
  printf '%s\n' "${dlls[@],,}" | grep -qxF "$needed" || fail "does not import $needed"
done

grep -qE '^Subsystem[[:space:]]+00000002' "$work/headers" || fail "not a Windows GUI program"
x86_64-w64-mingw32-nm "$exe" 2>&1 | grep -q 'no symbols' || fail "not stripped"

# objdump marks a section READONLY when it lacks IMAGE_SCN_MEM_WRITE.
rsrc_flags=$("$objdump" -h "$exe" | awk '$2 == ".rsrc" { getline; print }')
[[ -n $rsrc_flags ]] || fail "no .rsrc section"
[[ $rsrc_flags != *READONLY* ]] || fail ".rsrc is read-only ($rsrc_flags)"
echo ".rsrc: $rsrc_flags"

# The resources, each compared with its source.
extract() { wrestool -x "$@" "$exe"; }
cmp <(extract --type=2 --name=101) "$res/skin_base.bmp" || fail "bitmap 101 differs"
cmp <(extract --type=2 --name=102) "$res/skin_highlight.bmp" || fail "bitmap 102 differs"
cmp <(extract --raw --type=BINARY --name=103) "$res/skin_region.bin" || fail "region 103 differs"
extract --raw --type=BINARY --name=105 > "$work/archive.scrambled"
cmp -s "$work/archive.scrambled" "$res/tunes.rar" && fail "archive 105 is not scrambled"
KEY=$key perl -0777 -pe 's/(.)/chr(ord($1) ^ $ENV{KEY})/gse' "$work/archive.scrambled" \
  > "$work/archive.rar"
cmp "$work/archive.rar" "$res/tunes.rar" || fail "archive 105 unscrambled with $3 differs"

# The file's icon: group 106, whose members are the icons of res/quillbox.ico.
# icotool names the pictures after the file, so both files are called quillbox.ico.
mkdir "$work/built" "$work/source"
group=$work/built/quillbox.ico
extract --type=14 --name=106 > "$group" || fail "no icon group 106"
icotool -x -o "$work/built" "$group"
icotool -x -o "$work/source" "$res/quillbox.ico"
diff <(icotool -l "$group") <(icotool -l "$res/quillbox.ico") || fail "icon group 106 lists other icons"
for png in "$work/source"/*.png; do
  cmp "$png" "$work/built/${png##*/}" || fail "icon ${png##*/} differs"
done
echo "icon group 106: $(icotool -l "$group" | grep -c -- --icon) icons"

# The version resource (type 16): the fixed part's file version, then the string table's
# pairs, read as the UTF-16 strings they are.
extract --raw --type=16 > "$work/version.res" || fail "no version resource"
IFS=. read -r major minor patch <<< "$version"
fixed=$(perl -0777 -ne 'if (/\xBD\x04\xEF\xFE(.{12})/s) { my ($sv, $ms, $ls) = unpack("V3", $1);
  printf "%d.%d.%d", $ms >> 16, $ms & 0xFFFF, $ls >> 16 }' "$work/version.res")
[[ $fixed == "$major.$minor.$patch" ]] || fail "file version $fixed, not $version"
perl -0777 -ne 'print map { s/\0//gr . "\n" } /((?:[\x20-\x7e]\0)+)/g' "$work/version.res" \
  > "$work/version.txt"
pair() { grep -A1 -xF "$1" "$work/version.txt" | sed -n 2p; }
[[ $(pair ProductName) == Quillbox ]] || fail "ProductName is '$(pair ProductName)'"
[[ $(pair ProductVersion) == "$version" ]] || fail "ProductVersion is '$(pair ProductVersion)'"
[[ $(pair FileVersion) == "$version" ]] || fail "FileVersion is '$(pair FileVersion)'"
[[ $(pair FileDescription) == "Quillbox music disk" ]] ||
  fail "FileDescription is '$(pair FileDescription)'"
[[ $(pair LegalCopyright) == *Quillbox* ]] || fail "no copyright"
echo "version resource: $(pair ProductName) $(pair ProductVersion), file version $fixed"

((failures == 0)) || exit 1
echo "ok: exe format"
