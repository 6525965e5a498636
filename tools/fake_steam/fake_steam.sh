#!/bin/sh
# A stand-in for a running Steam client with a logged-in user, for tests and demonstrations.
#
#   fake_steam.sh HOME [ACTIVE_USER]
#
# Writes HOME/.steam/registry.vdf naming HOME/.steam/steam as the Steam folder and ACTIVE_USER
# (default 12345678; 0 means nobody is logged in) as the active user, then starts a process named
# "steam" that waits until it is killed, and prints that process's id.
set -eu
home=$1
user=${2:-12345678}
steam="$home/.steam/steam"
mkdir -p "$steam/steamapps"
cat > "$home/.steam/registry.vdf" <<VDF
"Registry"
{
	"HKCU"
	{
		"Software"
		{
			"Valve"
			{
				"Steam"
				{
					"SteamPath"		"$steam"
					"ActiveProcess"
					{
						"ActiveUser"		"$user"
					}
				}
			}
		}
	}
}
VDF
bin=$(mktemp -d)
cp "$(command -v sleep)" "$bin/steam"
"$bin/steam" infinity </dev/null >/dev/null 2>&1 &
echo $!
