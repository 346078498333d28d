#!/usr/bin/env bash
# "batch_all_action" enabling 10,000 local users (one CGI request of
# adminapi, then its detached child working through them with the stand-ins
# of the cache daemon, the sync server and the client daemon, polled with
# "batch_all_polling" until idle) against a plain loop of the same
# user-database inserts in the sqlite3 shell: one transaction per user
# adding the row and raising the view-id counter, as the sync server does.
# Figures: seconds per user of each, and the ratio (aim: within 3x).
# TW_BENCH_USERS for another count.
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
users=${TW_BENCH_USERS:-10000}
seed="$build/appliance/seed/tarnwell-seed"
. "$src/bench/timing.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench-batch-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
python3 "$src/appliance/web/sample_root.py" "$root" --seed "$seed" >/dev/null
sync_root=$root/volume1/@tarnwell/@sync
# The users b00000... with their homes, in the appliance description.
python3 - "$root" "$users" <<'PY'
import json, os, sys
root, count = sys.argv[1], int(sys.argv[2])
path = os.path.join(root, "etc/tw-appliance/appliance.json")
with open(path) as f:
    description = json.load(f)
for i in range(count):
    name = "b%05d" % i
    home = os.path.join(root, "volume1/homes", name)
    os.makedirs(home, exist_ok=True)
    description["users"].append({"name": name, "uid": 10000 + i, "home": home, "kind": 1})
with open(path, "w") as f:
    json.dump(description, f)
PY
cp "$sync_root/user-db.sqlite" "$work/peer-db.sqlite"

for name in memokeepd mirrord peerlinkd; do
  exec {fd}< <(TARNWELL_ROOT=$root exec python3 "$src/appliance/daemons/$name.py" \
                 --record /dev/null)
  pids+=($!)
  read -r -t 30 ready <&"$fd"
  [ "$ready" = READY ] || { echo "$name did not start"; exit 1; }
done

cgi() {
  env -i PATH="$PATH" TARNWELL_ROOT="$root" REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1 "$@" \
    "$build/adminapi/adminapi"
}
batch() {
  local body='{"action":"batch_all_action","enable":true,"usertype":"local","query":"b"}'
  printf '%s' "$body" | cgi REQUEST_METHOD=POST CONTENT_TYPE=application/json \
    CONTENT_LENGTH=${#body} | grep -q '"enabling"' || { echo "the batch did not start"; exit 1; }
  until cgi REQUEST_METHOD=GET QUERY_STRING=action=batch_all_polling | grep -q '"idle"'; do
    sleep 0.1
  done
}
ours=$(seconds /dev/null/none batch)
done_users=$(sqlite3 "$sync_root/user-db.sqlite" "SELECT count(*) FROM user_table WHERE name LIKE 'b%';")
[ "$done_users" = "$users" ] || { echo "only $done_users of $users users enabled"; exit 1; }

# The shell: the same rows, one transaction each.
python3 - "$root" "$users" >"$work/inserts.sql" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    name = "b%05d" % i
    watch = os.path.join(root, "volume1/homes", name, "Tarnwell")
    print("BEGIN IMMEDIATE; INSERT OR IGNORE INTO user_table (name, attribute, view_id, uid, gid,"
          " user_type, watch_path) VALUES ('%s', 0, (SELECT value FROM config_table WHERE"
          " key = 'view_id'), %d, 100, 0, '%s'); UPDATE config_table SET value = value + 1"
          " WHERE key = 'view_id'; COMMIT;" % (name, 10000 + i, watch))
PY
shell() { sqlite3 "$work/peer-db.sqlite" <"$work/inserts.sql"; }
peer=$(seconds /dev/null/none shell)

awk -v n="$users" -v a="$ours" -v b="$peer" 'BEGIN {
  printf "batch enable of %d users: ours %.2f ms/user, sqlite3 shell inserts %.3f ms/user, ratio %.2f (aim <= 3: %s)\n",
    n, a * 1000 / n, b * 1000 / n, a / b, (a / b <= 3 ? "met" : "NOT MET")
}'
