#!/usr/bin/env bash
# lintian on the package, down to the "info" level: any error, warning or info tag fails. Let
# through are only bogus-mail-host and bogus-mail-host-in-debian-changelog while the build's
# maintainer address is the placeholder ...@localhost (a real build sets
# -DSCANWERK_MAINTAINER_DEFAULT).
set -uo pipefail
source "$(dirname "$0")/lib.sh"

need_command lintian dpkg-deb
deb="$(the_deb)" || exit $?

suppress=()
case "$SCANWERK_MAINTAINER_DEFAULT" in
  *@localhost | *@localhost\>) suppress=(--suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog) ;;
esac

# lintian warns about running as root on stderr; that says nothing about the package.
report="$(lintian --display-info --fail-on error,warning,info "${suppress[@]}" "$deb" 2>/dev/null)" &&
  status=0 || status=$?
[ -z "$report" ] || echo "$report"
[ "$status" -eq 0 ] || fail "lintian (exit status $status) on $(basename "$deb")"
if grep -E '^[EWI]: ' <<<"$report" >/dev/null; then fail "lintian reports tags"; fi

finish
