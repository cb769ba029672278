#include "dns/resolv_conf.h"

namespace kavro {

// f: the resolver file; b: the file as it was before the first switch (a
// copy of f with its mode, owner and times, of the link itself when f is a
// symbolic link, or the line in $n when there was no f), so that moving it
// back gives f back exactly as it was.  New files go through a temporary
// file in f's folder and a rename.  The umask is the script's own: pkexec
// passes on the caller's, and a strict one (077) must not decide the mode
// of a file every program on the machine reads.  The first output line
// tells the caller that the script itself ran (as opposed to pkexec
// refusing to start it).
const std::string_view RESOLV_CONF_SCRIPT = R"(set -e
umask 022
f=/etc/resolv.conf; b=/etc/resolv.conf.kavro
n='# KAVRO found no resolv.conf here'
printf '%s\n' 'resolv.conf script running'
if [ $# -eq 0 ]; then
  if [ -f "$b" ] && [ ! -L "$b" ] && IFS= read -r l < "$b" && [ "$l" = "$n" ]; then
    rm -f "$f" "$b"
    exit 0
  fi
  if [ -e "$b" ] || [ -L "$b" ]; then
    mv -f "$b" "$f"
    exit 0
  fi
  exit 3
fi
if [ "$KAVRO_KEEP" = 1 ] && [ ! -e "$b" ] && [ ! -L "$b" ] && ! grep -q '^# Written by KAVRO' "$f" 2>/dev/null; then
  if [ -e "$f" ] || [ -L "$f" ]; then
    if ! cp -P -p "$f" "$b"; then rm -f "$b"; exit 1; fi
  else
    printf '%s\n' "$n" > "$b"
  fi
fi
keep=$(grep -E '^(search|domain|options)[[:space:]]' "$f" 2>/dev/null) || true
t=$(mktemp "${f%/*}/.${f##*/}.XXXXXX")
{
  printf '%s\n' "$KAVRO_MARK"
  if [ -n "$keep" ]; then printf '%s\n' "$keep"; fi
  for s in "$@"; do printf 'nameserver %s\n' "$s"; done
} > "$t"
chmod 644 "$t"
mv -f "$t" "$f"
if [ "$KAVRO_KEEP" != 1 ]; then rm -f "$b"; fi
)";

namespace {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string resolv_conf_script(const ResolvConfSetup& setup) {
  constexpr std::string_view files = "f=/etc/resolv.conf; b=/etc/resolv.conf.kavro";
  std::string script(RESOLV_CONF_SCRIPT);
  const ResolvConfSetup defaults;
  if (setup.file == defaults.file && setup.backup == defaults.backup) return script;
  auto at = script.find(files);
  script.replace(at, files.size(),
                 "f=" + shell_quote(setup.file.string()) + "; b=" + shell_quote(setup.backup.string()));
  return script;
}

}  // namespace kavro
