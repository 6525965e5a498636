#!/usr/bin/env bash
# Makes the signed programs of the signature tests from the unsigned helper:
#   make_signed.sh <helper.exe> <out folder>
# signed-ms.exe (a self-signed certificate naming Microsoft Corporation), signed-other.exe
# (another organisation), tampered.exe (signed-ms.exe with one byte of its code changed).
set -euo pipefail
helper="$1"
out="$2"
mkdir -p "$out"
cd "$out"
make_cert() { # name subject
  [[ -f "$1-cert.pem" ]] || openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "$2" \
    -keyout "$1-key.pem" -out "$1-cert.pem" >/dev/null 2>&1
}
make_cert ms "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation"
make_cert other "/C=GB/O=Other Vendor Ltd/CN=Other Vendor"
rm -f signed-ms.exe signed-other.exe tampered.exe
osslsigncode sign -certs ms-cert.pem -key ms-key.pem -n "Vyre test" -in "$helper" -out signed-ms.exe >/dev/null
osslsigncode sign -certs other-cert.pem -key other-key.pem -n "Vyre test" -in "$helper" -out signed-other.exe >/dev/null
cp signed-ms.exe tampered.exe
# One byte of the first section's code, inverted (headers end well before 0x600).
python3 - tampered.exe <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(0x600)
    b = f.read(1)
    f.seek(0x600)
    f.write(bytes([b[0] ^ 0xFF]))
PY
