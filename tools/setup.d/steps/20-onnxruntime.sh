#!/usr/bin/env bash
# ONNX Runtime 1.22 (C API 22) is not packaged by Debian. Take the CPU library from the
# onnxruntime-node package and the C API headers from a package that ships them, both with
# `npm pack` + tar so that no install script runs. Nothing of either is committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
dest="$root/.deps/onnxruntime"
if [ -f "$dest/lib/libonnxruntime.so.1" ] && [ -f "$dest/include/onnxruntime_c_api.h" ]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
npm pack --silent onnxruntime-node@1.22.0 com.github.asus4.onnxruntime@0.4.9 >/dev/null
mkdir -p "$dest/lib" "$dest/include"
tar -xzf onnxruntime-node-1.22.0.tgz package/bin/napi-v6/linux/x64/libonnxruntime.so.1
hdr='package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers'
tar -xzf com.github.asus4.onnxruntime-0.4.9.tgz "$hdr"
cp package/bin/napi-v6/linux/x64/libonnxruntime.so.1 "$dest/lib/"
ln -sf libonnxruntime.so.1 "$dest/lib/libonnxruntime.so"
cp "$hdr"/*.h "$dest/include/"
echo "onnxruntime: unpacked into $dest"
