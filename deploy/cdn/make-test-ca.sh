#!/usr/bin/env bash
# Makes a private test certificate authority and a server certificate it
# signed for 127.0.0.1 and localhost, for trying an HTTPS origin on one
# machine; a launcher is told to trust ca.pem. Never for a real deployment.
#   make-test-ca.sh <folder>     writes ca.pem, ca.key, server.pem, server.key
# Files already there are kept (a second run changes nothing).
set -euo pipefail
if (($# != 1)); then
  echo "usage: make-test-ca.sh <folder>" >&2
  exit 2
fi
DIR=$(mkdir -p "$1" && cd "$1" && pwd)
[[ -s $DIR/ca.pem && -s $DIR/server.pem && -s $DIR/server.key ]] && exit 0
umask 077
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=Korvale test CA" -keyout "$DIR/ca.key" -out "$DIR/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout "$DIR/server.key" -out "$DIR/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  > "$DIR/server.ext"
openssl x509 -req -in "$DIR/server.csr" -CA "$DIR/ca.pem" -CAkey "$DIR/ca.key" -CAcreateserial -days 30 \
  -extfile "$DIR/server.ext" -out "$DIR/server.pem" 2>/dev/null
rm -f "$DIR/server.csr" "$DIR/server.ext" "$DIR/ca.srl"
chmod 644 "$DIR/ca.pem" "$DIR/server.pem"
