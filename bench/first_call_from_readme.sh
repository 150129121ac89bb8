#!/usr/bin/env bash
# A new user's first call, following README.md alone, timed from starting the program (as `make run`
# starts it, the build already done) to the first 200 of the OpenAI SDK (Node's openai package in
# the build folder when it is there, else curl). The program runs on a terminal (tmux) with no
# display; the sign-in link is read off its screen, traded for the Console's session cookie as the
# page does, and the Console's own calls (through /api/runtime/) create the App, the provider (the
# mock upstream, standing in for LM Studio), the profile and the key.
#   bench/first_call_from_readme.sh [build folder]     (default build/g++)
# Prints the seconds from the start to the link on screen and to the first 200. With
# FIRST_CALL_PIPED=1 the program's output goes through a pipe (`wexo | cat`), which makes it run
# headless and print "Wexo Console: <link>": the only way to the link before the terminal UI showed it.
set -euo pipefail
build=$(realpath "${1:-build/g++}")
wexo=$build/cli/wexo
upstream=$build/tests/mock_upstream
for tool in tmux curl jq; do command -v $tool >/dev/null || { echo "$tool is missing" >&2; exit 1; }; done
[ -x "$wexo" ] && [ -x "$upstream" ] || { echo "build wexo and mock_upstream first" >&2; exit 1; }

home=$(mktemp -d)
sock=$home/tmux.sock
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  [ -n "${upstream_pid:-}" ] && kill "$upstream_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

# The stand-in for LM Studio; the model it lists.
coproc UPSTREAM { exec "$upstream" mock-model; }
upstream_pid=$UPSTREAM_PID
read -r line <&"${UPSTREAM[0]}"
upstream_url=${line#mock upstream: }

# A fixed free port, as README advises.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
origin=http://127.0.0.1:$port
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }

tmux -S "$sock" -f /dev/null new-session -d -s w -x 200 -y 45 "env -i HOME=$home PATH=/usr/bin:/bin TERM=xterm-256color /bin/sh"
start=$(now)
pipe=""
[ "${FIRST_CALL_PIPED:-0}" = 1 ] && pipe=" | cat"
tmux -S "$sock" send-keys -t w "$wexo -c server.address=$origin$pipe; echo wexo-exit-\$?" Enter

# Step 1 of README: the sign-in link on the screen.
token=""
for _ in $(seq 1 300); do
  token=$(tmux -S "$sock" capture-pane -p -t w | grep -o 'console_token=[0-9a-f]\{64\}' | head -1 | cut -d= -f2 || true)
  [ -n "$token" ] && break
  sleep 0.05
done
[ -n "$token" ] || { echo "no sign-in link on screen" >&2; tmux -S "$sock" capture-pane -p -t w >&2; exit 1; }
link_at=$(since "$start")

# Step 2: the link signs the browser in; an App is created.
jar=$home/cookies
curl -sf -c "$jar" -o /dev/null -H 'content-type: application/json' -H "origin: $origin" \
  -d "{\"token\":\"$token\"}" "$origin/api/console/session"
console() {  # method path [body]
  curl -sf -b "$jar" -H "origin: $origin" -H 'accept: application/json' -H 'content-type: application/json' \
    -X "$1" ${3:+-d "$3"} "$origin/api/runtime/$2"
}
app=$(console POST apps '{"name":"Shop Assistant"}')
slug=$(echo "$app" | jq -r '.app.slug // .slug')
app_id=$(echo "$app" | jq -r '.app.id // .id')

# Step 3: a provider (an OpenAI-compatible server at its /v1 URL), a profile on a model it lists,
# an API key.
provider=$(console POST "apps/$slug/providers" \
  "{\"source\":{\"kind\":\"registry\",\"key\":\"openai-compatible\"},\"name\":\"Local Models\",\"baseUrl\":\"$upstream_url/v1\",\"config\":{},\"secrets\":{}}")
provider_key=$(echo "$provider" | jq -r '.provider.providerKey')
console POST "apps/$slug/profiles" \
  "{\"name\":\"Assistant\",\"capabilities\":[{\"kind\":\"chat\",\"providerType\":\"openai-compatible\",\"providerKey\":\"$provider_key\",\"config\":{},\"inputSchema\":{},\"outputSchema\":{},\"resourceId\":\"mock-model\"}]}" >"$home/profile.json"
profile=$(jq -r '.profile.slug // .slug' "$home/profile.json")
key=$(console POST "apps/$slug/api-keys" "{\"name\":\"first\",\"projectId\":\"$app_id\"}" | jq -r '.apiKey.key // .key')

# Step 5: any OpenAI SDK, unchanged.
if [ -f "$build/console-browser/node_modules/openai/package.json" ]; then
  client="openai SDK"
  NODE_PATH=$build/console-browser/node_modules node -e '
    const OpenAI = require("openai").default;
    const [base, key, model] = process.argv.slice(1);
    new OpenAI({ baseURL: base, apiKey: key }).chat.completions
      .create({ model, messages: [{ role: "user", content: "Hello" }] })
      .then((r) => console.log(r.choices[0].message.content), (e) => { console.error(String(e)); process.exit(1); });
  ' "$origin/$slug/v1" "$key" "$profile" >/dev/null
else
  client="curl"
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "authorization: Bearer $key" -H 'content-type: application/json' \
    -d "{\"model\":\"$profile\",\"messages\":[{\"role\":\"user\",\"content\":\"Hello\"}]}" "$origin/$slug/v1/chat/completions")
  [ "$status" = 200 ] || { echo "first call answered $status" >&2; exit 1; }
fi
done_at=$(since "$start")
printf 'sign-in link on screen after %.2f s; first 200 (%s) after %.2f s\n' "$link_at" "$client" "$done_at"
tmux -S "$sock" send-keys -t w q C-c
