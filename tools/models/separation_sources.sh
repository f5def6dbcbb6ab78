#!/bin/sh
# Unpacks the data-only Debian packages whose MIDI songs feed the separation training set
# into the folder given as the first argument (nothing is installed).
set -eu
dest=${1:?usage: separation_sources.sh FOLDER}
mkdir -p "$dest/debs"
cd "$dest/debs"
apt-get download openttd-openmsx planetblupi-music-midi
for deb in *.deb; do dpkg-deb -x "$deb" "$dest"; done
find "$dest" -iname '*.mid*' | wc -l | sed 's/$/ MIDI files/'
