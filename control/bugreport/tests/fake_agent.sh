#!/bin/sh
# Stands in for the agent program in tests: answers `tech diag --json` the way the scenario in
# ORVANE_FAKE_AGENT_SCENARIO says, after a log line that isn't JSON.
scenario="${ORVANE_FAKE_AGENT_SCENARIO:-normal}"
args="$*"
echo "diag: starting"
result='{"schema":"orvane.tech.v1","kind":"result","verb":"diag"'
case "$scenario" in
normal)
  echo '{"schema":"orvane.tech.v1","kind":"progress","verb":"diag","step":"logs"}'
  printf '%s,"ok":true,"diag":{"schema":"orvane.diag.v1","args":"%s","agent":{"version":"1.4.2","nebula_version":"1.9.0"},"os":{"family":"Debian GNU/Linux","build":"12"},"logs":[{"name":"agent","lines":["2026-12-14T10:00:00Z error dial tcp 8.8.8.8:443: i/o timeout","connected to web01.corp.example.com"]}],"config":{"password":"hunter2","hostname":"web01.corp.example.com"},"redaction":{"removed":{"pem":1},"masked":{"host":2}}}}\n' "$result" "$args"
  ;;
lines10000)
  awk -v head="$result" 'BEGIN {
    printf "%s,\"ok\":true,\"diag\":{\"schema\":\"orvane.diag.v1\",\"agent\":{\"version\":\"1.4.2\"},\"logs\":[{\"name\":\"agent\",\"lines\":[", head
    for (i = 0; i < 10000; i++) {
      if (i) printf ","
      printf "\"2026-12-14T10:%02d:%02dZ info handshake %d with peer finished in good time\"", int(i / 60) % 60, i % 60, i
    }
    printf "]}]}}\n"
  }'
  ;;
not_admin)
  echo "$result"',"ok":false,"error":{"code":"not_admin","message":"needs root"}}'
  ;;
bad_code)
  echo "$result"',"ok":false,"error":{"code":"Not Admin","message":"?"}}'
  ;;
refused)
  echo "$result"',"ok":false,"error":{"code":"disk_full","message":"no room"}}'
  ;;
other_schema)
  echo "$result"',"ok":true,"diag":{"schema":"orvane.diag.v9","agent":{"version":"9"}}}'
  ;;
silence)
  echo "nothing to report"
  ;;
long_line)
  awk 'BEGIN { s = "x"; for (i = 0; i < 23; i++) s = s s; print s }'
  ;;
slow)
  exec sleep 30
  ;;
esac
exit 0
