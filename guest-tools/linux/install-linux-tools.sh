#!/bin/bash
set -euo pipefail

echo "=========================================="
echo " Kestrum Tools for Linux — Installer"
echo "=========================================="
echo ""

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
INSTALL_DIR="/usr/local/libexec/duvuzodovevav"
UNIT_DIR="/etc/systemd/system"
TARGET_USER="${SUDO_USER:-${USER:-}}"
TARGET_HOME="$(getent passwd "$TARGET_USER" 2>/dev/null | cut -d: -f6 || true)"
AUTOSTART_DIR="$TARGET_HOME/.config/autostart"

if command -v systemctl >/dev/null 2>&1; then
    INIT_SYSTEM="systemd"
elif [ -e /sbin/openrc ]; then
    INIT_SYSTEM="openrc"
else
    INIT_SYSTEM="unknown"
fi

echo "Detected init system: $INIT_SYSTEM"
echo "Installing to: $INSTALL_DIR"
echo ""

sudo mkdir -p "$INSTALL_DIR"
sudo cp "$SCRIPT_DIR/duvuzodovevav-linux-agent.sh" "$INSTALL_DIR/"
sudo cp "$SCRIPT_DIR/duvuzodovevav-linux-clipboard.sh" "$INSTALL_DIR/"
sudo chmod +x "$INSTALL_DIR/duvuzodovevav-linux-agent.sh" "$INSTALL_DIR/duvuzodovevav-linux-clipboard.sh"

if [ "$INIT_SYSTEM" = "systemd" ]; then
    sudo cp "$SCRIPT_DIR/duvuzodovevav-agent.service" "$UNIT_DIR/"
    sudo systemctl daemon-reload
    sudo systemctl enable --now duvuzodovevav-agent.service
    echo ""
    echo "Background disk agent installed and started via systemd."
    echo "  sudo systemctl status duvuzodovevav-agent"
else
    echo ""
    echo "Auto-start not configured (no systemd detected)."
    echo "Start manually:"
    echo "  sudo $INSTALL_DIR/duvuzodovevav-linux-agent.sh &"
fi

if [ -n "$TARGET_HOME" ] && [ -d "$TARGET_HOME" ]; then
    # Made as the user: a ~/.config created by root would lock the user out of their own settings.
    sudo -u "$TARGET_USER" mkdir -p "$AUTOSTART_DIR"
    sudo cp "$SCRIPT_DIR/duvuzodovevav-clipboard.desktop" "$AUTOSTART_DIR/"
    sudo chown "$TARGET_USER" "$AUTOSTART_DIR/duvuzodovevav-clipboard.desktop"
    echo ""
    echo "Clipboard sync will start automatically for user: $TARGET_USER"
else
    echo ""
    echo "Could not determine a desktop user's home directory for clipboard auto-start."
    echo "Run manually after login:"
    echo "  $INSTALL_DIR/duvuzodovevav-linux-clipboard.sh &"
fi

echo ""
echo "Kestrum Tools for Linux installed successfully."
echo "Disk automation is active now. Clipboard sync starts automatically when the desktop user logs in."
