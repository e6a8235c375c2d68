#!/usr/bin/env bash
# Generates the test PKI of the event-signature checks (run once; the output is committed):
#   test_root.pem / test_root.key                  event-signing root CA (P-256)
#   test_intermediate.pem / test_intermediate.key  intermediate CA issued by the root (P-256),
#                                                  the default built-in intermediate
# Both are valid from 2025-01-31 to 2030-01-30. The tests issue leaf certificates with the
# intermediate's key at run time.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $work
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
organizationName = optional
countryName = optional
[ root_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ intermediate_ext ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
touch "$work/index.txt"
echo 1000 > "$work/serial"

openssl ecparam -name prime256v1 -genkey -noout | openssl pkcs8 -topk8 -nocrypt -out test_root.key
openssl ecparam -name prime256v1 -genkey -noout | openssl pkcs8 -topk8 -nocrypt -out test_intermediate.key

openssl req -new -key test_root.key -subj "/C=CH/O=Test Partner Network/CN=Test Partner Network Root CA" \
  -out "$work/root.csr"
openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile test_root.key -in "$work/root.csr" \
  -startdate 20250131000000Z -enddate 20300130000000Z -extensions root_ext -notext -out test_root.pem

openssl req -new -key test_intermediate.key \
  -subj "/C=CH/O=Test Partner Network/CN=Test Partner Network ePrescription Intermediate CA" -out "$work/int.csr"
openssl ca -batch -config "$work/ca.cnf" -cert test_root.pem -keyfile test_root.key -in "$work/int.csr" \
  -startdate 20250131000000Z -enddate 20300130000000Z -extensions intermediate_ext -notext \
  -out test_intermediate.pem
