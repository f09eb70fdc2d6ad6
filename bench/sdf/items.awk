# Prints one line per SDFile record: its data-item names, sorted and joined
# by "|". A data-item header is a line beginning '>' with a name in angle
# brackets, after the molfile's four header lines and outside the value
# lines of an item (which end with an empty line); "$$$$" ends a record.
function flush(   n, i, j, t, out) {
  n = 0
  for (k in names) { n++; a[n] = k }
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j > 0 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  out = ""
  for (i = 1; i <= n; i++) out = out (i > 1 ? "|" : "") a[i]
  print out
  delete names; delete a
  line = 0; value = 0
}
{ sub(/\r$/, ""); line++ }
/^\$\$\$\$/ { flush(); next }
value { if ($0 == "") value = 0; next }
line > 4 && /^>/ && index($0, "<") {
  s = substr($0, index($0, "<") + 1); names[substr(s, 1, index(s, ">") - 1)] = 1; value = 1; next
}
