#!/bin/bash
set -u

MOUNT_POINT="/mnt/duvuzodovevav"
AUTOMATION_NAME="KestrumAutomation"
MARKER_NAME="DuvuzodOvevavAutomationRoot.marker"
CLIPBOARD_NAME="Clipboard"
HOST_CLIPBOARD_NAME="HostClipboard.json"
GUEST_CLIPBOARD_NAME="GuestClipboard.json"
UUID_SOURCE="/proc/sys/kernel/random/uuid"
LOG_FILE="/tmp/duvuzodovevav-linux-clipboard.log"
# Made by the root agent; a desktop user cannot write into the share, so the agent copies this user's file from here.
CLIPBOARD_SPOOL="/run/duvuzodovevav-clipboard"

LAST_HOST_ID=""
LAST_BASE64=""

timestamp() {
    date -u +%Y-%m-%dT%H:%M:%SZ
}

log() {
    printf '%s %s\n' "$(timestamp)" "$1" 2>/dev/null >>"$LOG_FILE"
}

# A JSON string of any text: quotes, backslashes and control characters are escaped.
json_string() {
    local text=$1
    text=${text//\\/\\\\}
    text=${text//\"/\\\"}
    text=${text//$'\n'/\\n}
    text=${text//$'\r'/\\r}
    text=${text//$'\t'/\\t}
    text=$(printf '%s' "$text" | LC_ALL=C tr -d '\000-\037')
    printf '"%s"' "$text"
}

# One string field of a JSON file, or nothing when no reader is present or the file cannot be read.
read_json_field() {
    if command -v python3 >/dev/null 2>&1; then
        python3 -c '
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as handle:
        value = json.load(handle).get(sys.argv[2], "")
except Exception:
    value = ""
sys.stdout.write(value if isinstance(value, str) else "")
' "$1" "$2" 2>/dev/null
    elif command -v jq >/dev/null 2>&1; then
        jq -r --arg key "$2" '.[$key] // "" | if type == "string" then . else "" end' "$1" 2>/dev/null
    fi
}

# Replaces the file whole, so the host never reads half of it.
write_json_file() {
    local target=$1 temporary
    temporary="$(dirname "$target")/.$(basename "$target").$$.tmp"
    if printf '%s' "$2" 2>/dev/null >"$temporary" && mv -f "$temporary" "$target" 2>/dev/null; then
        return 0
    fi
    rm -f "$temporary" 2>/dev/null
    return 1
}

find_root() {
    local root="$MOUNT_POINT/$AUTOMATION_NAME" marker
    if [ -e "$root/$MARKER_NAME" ]; then
        printf '%s' "$root"
        return
    fi
    marker=$(find /mnt /media /run/mount -maxdepth 5 -path "*/$AUTOMATION_NAME/$MARKER_NAME" 2>/dev/null | head -n 1)
    if [ -n "$marker" ]; then
        dirname "$marker"
    fi
}

read_clipboard() {
    if command -v xclip >/dev/null 2>&1; then
        xclip -selection clipboard -o 2>/dev/null
    elif command -v xsel >/dev/null 2>&1; then
        xsel --clipboard --output 2>/dev/null
    elif command -v wl-paste >/dev/null 2>&1; then
        wl-paste 2>/dev/null
    fi
}

write_clipboard() {
    if command -v xclip >/dev/null 2>&1; then
        printf '%s' "$1" | xclip -selection clipboard 2>/dev/null
    elif command -v xsel >/dev/null 2>&1; then
        printf '%s' "$1" | xsel --clipboard --input 2>/dev/null
    elif command -v wl-copy >/dev/null 2>&1; then
        printf '%s' "$1" | wl-copy 2>/dev/null
    fi
}

# A random UUID in upper case, as the host reads clipboard ids.
new_uuid() {
    local uuid=""
    if [ -r "$UUID_SOURCE" ]; then
        uuid=$(cat "$UUID_SOURCE" 2>/dev/null)
    fi
    if [ -z "$uuid" ]; then
        uuid=$(printf '%04x%04x-%04x-4%03x-%04x-%04x%04x%04x' \
            "$RANDOM" "$RANDOM" "$RANDOM" "$((RANDOM & 0x0fff))" "$(((RANDOM & 0x3fff) | 0x8000))" \
            "$RANDOM" "$RANDOM" "$RANDOM")
    fi
    printf '%s' "$uuid" | tr '[:lower:]' '[:upper:]'
}

apply_host_clipboard() {
    local file="$1/$HOST_CLIPBOARD_NAME" id text_base64 text
    [ -f "$file" ] || return
    id=$(read_json_field "$file" id)
    text_base64=$(read_json_field "$file" textBase64)
    if [ -z "$id" ] || [ -z "$text_base64" ] || [ "$id" = "$LAST_HOST_ID" ]; then
        return
    fi
    text=$(printf '%s' "$text_base64" | base64 -d 2>/dev/null) || return
    [ -n "$text" ] || return
    write_clipboard "$text"
    LAST_HOST_ID=$id
    LAST_BASE64=$text_base64
    log "Applied host clipboard $id"
}

publish_guest_clipboard() {
    local folder=$1 text text_base64 id content
    text=$(read_clipboard)
    [ -n "$text" ] || return
    text_base64=$(printf '%s' "$text" | base64 | tr -d '\r\n')
    [ "$text_base64" != "$LAST_BASE64" ] || return
    id=$(new_uuid)
    printf -v content '{\n  "id" : %s,\n  "source" : "guest",\n  "textBase64" : %s,\n  "updatedAt" : %s\n}' \
        "$(json_string "$id")" "$(json_string "$text_base64")" "$(json_string "$(timestamp)")"
    if [ -d "$CLIPBOARD_SPOOL" ] && [ -w "$CLIPBOARD_SPOOL" ]; then
        write_json_file "$CLIPBOARD_SPOOL/$(id -u).json" "$content" || return
    else
        write_json_file "$folder/$GUEST_CLIPBOARD_NAME" "$content" || return
    fi
    LAST_BASE64=$text_base64
    log "Published guest clipboard $id"
}

log "Starting Kestrum Tools Linux clipboard agent"

while true; do
    root=$(find_root)
    if [ -n "$root" ]; then
        folder="$root/$CLIPBOARD_NAME"
        mkdir -p "$folder" 2>/dev/null
        apply_host_clipboard "$folder"
        publish_guest_clipboard "$folder"
    fi
    sleep 1
done
