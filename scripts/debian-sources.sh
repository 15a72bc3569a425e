#!/usr/bin/env bash
# Prints, as one deb822 sources file, the package sources of this machine's own Debian
# release (the code name in /etc/os-release, with its -updates and -security suites),
# gathered from every file that apt reads: its sources.list and each .list and .sources
# file of its sources.list.d, wherever apt's configuration puts them. Each entry keeps
# its options (Signed-By above all) and gets the type TYPE: deb for a root made from the
# same archives, deb-src for their source packages. Entries that are turned off, other
# suites and other vendors' archives are left out.
#
#   debian-sources.sh deb|deb-src
set -euo pipefail

die() {
  echo "debian-sources: $*" >&2
  exit 1
}

[[ $# -eq 1 && ($1 == deb || $1 == deb-src) ]] || die "usage: debian-sources.sh deb|deb-src"
type=$1
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $release ]] || die "no release code name in /etc/os-release"

list="" parts=""
eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
files=()
[[ -n $list && -f $list ]] && files+=("$list")
if [[ -n $parts && -d $parts ]]; then
  for file in "$parts"/*; do
    # apt reads these names alone, and passes over the others (.disabled, .save, backups).
    [[ ${file##*/} =~ ^[A-Za-z0-9_.-]+\.(list|sources)$ && -f $file ]] && files+=("$file")
  done
fi
[[ ${#files[@]} -gt 0 ]] || die "apt reads no sources files (${list:-no sources.list}, ${parts:-no sources.list.d})"

found=$(for file in "${files[@]}"; do
  if [[ $file == *.sources ]]; then format=deb822; else format=one-line; fi
  awk -v type="$type" -v release="$release" -v format="$format" -v file="$file" '
    function wanted(suite) {
      return suite == release || suite == release "-updates" || suite == release "-security"
    }
    function kept_suites(list,   n, i, s, out) {
      n = split(list, s)
      out = ""
      for (i = 1; i <= n; i++) if (wanted(s[i])) out = out (out == "" ? "" : " ") s[i]
      return out
    }
    function field(name, value) {
      if (value == "") print name ":"
      else if (substr(value, 1, 1) == "\n") print name ":" value
      else print name ": " value
    }

    # One-line form: deb [ option=value ... ] URI SUITE [COMPONENT...]
    format == "one-line" {
      line = $0
      sub(/#.*/, "", line)
      if (line !~ /^[ \t]*deb[ \t]/) next
      sub(/^[ \t]*deb[ \t]+/, "", line)
      options = ""
      if (substr(line, 1, 1) == "[") {
        end = index(line, "]")
        if (end == 0) next
        options = substr(line, 2, end - 2)
        line = substr(line, end + 1)
      }
      n = split(line, word)
      if (n < 2 || !wanted(word[2])) next
      components = ""
      for (i = 3; i <= n; i++) components = components (components == "" ? "" : " ") word[i]
      field("Types", type)
      field("URIs", word[1])
      field("Suites", word[2])
      if (components != "") field("Components", components)
      k = split(options, option)
      for (i = 1; i <= k; i++) {
        eq = index(option[i], "=")
        if (eq == 0) continue
        oname = substr(option[i], 1, eq - 1)
        ovalue = substr(option[i], eq + 1)
        if (oname ~ /[+-]$/) {
          printf "debian-sources: %s: option %s cannot be carried over\n", file, option[i] > "/dev/stderr"
          exit 1
        }
        if (oname == "arch") oname = "Architectures"
        else if (oname == "lang") oname = "Languages"
        else if (oname == "target") oname = "Targets"
        if (oname == "Architectures" || oname == "Languages" || oname == "Targets") gsub(/,/, " ", ovalue)
        field(oname, ovalue)
      }
      print ""
      next
    }

    # deb822 form: stanzas of fields, apart by empty lines; field names in any case.
    function stanza(   t, i, n, has_deb, suites, key) {
      if (count == 0) return
      n = split(value["types"], t)
      has_deb = 0
      for (i = 1; i <= n; i++) if (t[i] == "deb") has_deb = 1
      suites = kept_suites(value["suites"])
      if (has_deb && tolower(value["enabled"]) != "no" && suites != "" && value["uris"] != "") {
        field("Types", type)
        field("URIs", value["uris"])
        field("Suites", suites)
        if ("components" in value) field("Components", value["components"])
        for (i = 1; i <= count; i++) {
          key = order[i]
          if (key != "types" && key != "uris" && key != "suites" && key != "components" && key != "enabled")
            field(name[key], value[key])
        }
        print ""
      }
      split("", value)
      split("", name)
      count = 0
      current = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { stanza(); next }
    /^[ \t]/ {
      if (current != "") value[current] = value[current] "\n" $0
      next
    }
    {
      colon = index($0, ":")
      if (colon == 0) next
      key = tolower(substr($0, 1, colon - 1))
      text = substr($0, colon + 1)
      sub(/^[ \t]+/, "", text)
      sub(/[ \t]+$/, "", text)
      if (!(key in value)) order[++count] = key
      name[key] = substr($0, 1, colon - 1)
      value[key] = text
      current = key
    }
    END { if (format == "deb822") stanza() }
  ' "$file" || exit 1
done) || exit 1
[[ -n $found ]] ||
  die "no package sources of Debian $release (its $release, -updates or -security suites) in ${files[*]}"
printf '%s\n' "$found"
