# For test scripts whose programs connect to "@vhub.sock", the one name the
# library's Client uses: runs the script again inside a network namespace of
# its own, where its hub has that name to itself. Source this file, then
# call `enter_private_network "$0" "$@"` before anything else.
#
# The namespace is entered as root, else inside an unprivileged user
# namespace (the user mapped to root there). Where the kernel allows
# neither, the script exits 77 (skipped) and says why, also into
# $VORC_TEST_SKIP_DIR when that is set (tests/skip_summary.sh).
enter_private_network() {
  [ "${VORC_PRIVATE_NETWORK:-}" != yes ] || return 0
  export VORC_PRIVATE_NETWORK=yes
  for enter in "unshare --net" "unshare --user --map-root-user --net"; do
    if $enter true 2>/dev/null; then exec $enter sh "$@"; fi
  done
  reason="needs a network namespace of its own: run as root, or allow\
 unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 and\
 user.max_user_namespaces above 0)"
  echo "neither 'unshare --net' nor 'unshare --user --map-root-user --net'" \
    "works here; skipped: $reason"
  [ -z "${VORC_TEST_SKIP_DIR:-}" ] || echo "$reason" >"$VORC_TEST_SKIP_DIR/$$"
  exit 77
}
