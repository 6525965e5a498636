# Turns a CMakeCache.txt into the configure answers windows-deps.mk gives up front: every probe
# result (internal cache entries), the prefix's path written as @PREFIX@.
# awk -v prefix=<prefix> -f record.awk CMakeCache.txt
BEGIN { print "# Configure answers for the mingw-w64 tool chain, written by windows-deps.sh with RECORD=1." }
/^[A-Za-z][A-Za-z0-9_]*:INTERNAL=/ {
    name = substr($0, 1, index($0, ":") - 1)
    value = substr($0, index($0, ":INTERNAL=") + 10)
    if (name ~ /^CMAKE_/ && name !~ /^CMAKE_HAVE_/) next
    if (name ~ /^(FIND_PACKAGE_MESSAGE_DETAILS_|_)/) next
    if (index(value, "/") && (prefix == "" || index(value, prefix) == 0)) next
    if (prefix != "") gsub(prefix, "@PREFIX@", value)
    gsub(/\\/, "\\\\", value)
    gsub(/"/, "\\\"", value)
    printf "set(%s \"%s\" CACHE INTERNAL \"\")\n", name, value
}
