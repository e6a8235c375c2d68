// Generates the cryptography and encoding vectors that the C++ tests read, with well-known npm
// libraries only (never with the code under test). Run once after changing it and commit the
// JSON it writes:
//
//   cd tests/vectors && npm install && node generate.mjs            # every output file
//   node generate.mjs crypt.json                                    # just one
//
// Each output file is one entry of OUTPUTS below: a function returning a JSON object of
// named sections. To add vectors, add a section to an existing function or a new entry.
// Inputs are fixed byte patterns, so the output is the same on every run.

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { gzipSync } from 'node:zlib';

import { p256, p384 } from '@noble/curves/nist';
import { argon2id } from '@noble/hashes/argon2';
import { sha256, sha384, sha512 } from '@noble/hashes/sha2';
import { keccak_256, sha3_256 } from '@noble/hashes/sha3';
import { secp256k1 } from '@noble/curves/secp256k1';
import bs58 from 'bs58';
import canonicalize from 'canonicalize';
import { encrypt as eciesEncrypt } from 'ecies-geth';
import nacl from 'tweetnacl';

const here = dirname(fileURLToPath(import.meta.url));

// ---- helpers ----

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const utf8 = (text) => new TextEncoder().encode(text);
// n bytes: start, start+step, ... (mod 256).
const pattern = (n, start = 0, step = 1) => Uint8Array.from({ length: n }, (_, i) => (start + i * step) & 0xff);
const concat = (...parts) => Uint8Array.from(parts.flatMap((p) => [...p]));
const xor = (a, b) => Uint8Array.from(a, (x, i) => x ^ (i < b.length ? b[i] : 0));
// Padded URL-safe base64 (RFC 4648 section 5) from Node's own codec.
const b64url = (bytes) => {
  const s = Buffer.from(bytes).toString('base64url');
  return s + '='.repeat((4 - (s.length % 4)) % 4);
};
const b64std = (bytes) => Buffer.from(bytes).toString('base64');

// The encrypted document file: method byte 0, nonce, then the NaCl secret box (tag first).
const encryptFile = (plain, key32, nonce) => concat([0], nonce, nacl.secretbox(plain, nonce, key32));
// A decoded file key fitted to 32 bytes: the first 32 bytes, zero-filled when shorter.
const fitKey = (key) => Uint8Array.from({ length: 32 }, (_, i) => (i < key.length ? key[i] : 0));
// The key wrapping's Argon2id: time cost 1, 6144 KiB, 4 lanes, 32 bytes.
// As long as the pad: key XOR pad over the shorter of the two, zero bytes after that.
const xorBase58Wrap = (key, pad) => Uint8Array.from(pad, (p, i) => (i < key.length ? key[i] ^ p : 0));
const argonKey = (password, salt) => argon2id(utf8(password), salt, { t: 1, m: 6144, p: 4, dkLen: 32 });

// ---- crypt.json: document file cipher, key wrapping, Keccak-256, base58, base64 ----

function cryptVectors() {
  const key = pattern(32, 0x10, 7);
  const nonce = pattern(24, 0xa0, 3);

  const encryptedFiles = [
    { name: 'empty', keyHex: hex(key), plaintext: new Uint8Array(0) },
    { name: 'hello', keyHex: hex(key), plaintext: utf8('%PDF-1.7 hello') },
    { name: 'crosses blocks', keyHex: hex(key), plaintext: pattern(1000, 3, 11) },
    // 62 digits: 31 bytes and one zero byte; 66 digits: the first 32 bytes.
    { name: 'short key', keyHex: hex(key.slice(0, 31)), plaintext: utf8('short key') },
    { name: 'long key', keyHex: hex(concat(key, [0xee])), plaintext: utf8('long key') },
    { name: 'upper-case key', keyHex: hex(key).toUpperCase(), plaintext: utf8('upper') },
  ].map(({ name, keyHex, plaintext }) => ({
    name,
    keyHex,
    nonceHex: hex(nonce),
    plaintextHex: hex(plaintext),
    fileHex: hex(encryptFile(plaintext, fitKey(Buffer.from(keyHex, 'hex')), nonce)),
  }));

  // Files above the size where encryption spreads over threads: only their SHA-256 is kept.
  // The plaintext is pattern(size, start, step).
  const largeFiles = [
    { size: (5 << 20) + 77, start: 9, step: 13 },
    { size: 9 << 20, start: 200, step: 1 },
  ].map(({ size, start, step }) => ({
    size,
    start,
    step,
    keyHex: hex(key),
    nonceHex: hex(nonce),
    fileSha256: hex(sha256(encryptFile(pattern(size, start, step), key, nonce))),
  }));

  // "xor-b58": password = base58 of the pad, wrapped key as long as the pad.
  const xorBase58 = [
    { name: 'random-looking pad', keyHex: hex(key), pad: pattern(32, 0x5a, 29) },
    { name: 'pad with leading zero bytes', keyHex: hex(key), pad: concat([0, 0], pattern(30, 1, 13)) },
    { name: 'pad of 31 bytes', keyHex: hex(key), pad: pattern(31, 0x33, 5) },
    { name: 'short key', keyHex: hex(key.slice(0, 16)), pad: pattern(32, 0x44, 9) },
  ].map(({ name, keyHex, pad }) => ({
    name,
    keyHex,
    password: bs58.encode(pad),
    wrappedHex: hex(xorBase58Wrap(Buffer.from(keyHex, 'hex'), pad)),
  }));

  // A document encrypted under `key` and opened through each password wrapping.
  const docPlain = utf8('document behind a password');
  const docFile = encryptFile(docPlain, key, nonce);
  const b58 = xorBase58[0];

  // "xor-argon": base64url(salt) ":" hex(key XOR Argon2id(password, salt)).
  const xorArgon = [
    { name: 'full key', key, password: 'correct horse battery staple', salt: pattern(16, 0x70, 3) },
    { name: 'half key', key: key.slice(0, 16), password: 'pässwörd', salt: pattern(16, 0x01, 1) },
    { name: 'empty password', key, password: '', salt: pattern(16, 0xf0, 1) },
  ].map(({ name, key: k, password, salt }) => ({
    name,
    keyHex: hex(k),
    password,
    saltHex: hex(salt),
    derivedHex: hex(argonKey(password, salt)),
    wrapped: `${b64url(salt)}:${hex(xor(k, argonKey(password, salt)))}`,
  }));

  const passwordFiles = [
    { name: 'xor-b58', algorithm: 'xor-b58', keyText: b58.wrappedHex, password: b58.password },
    { name: 'xor-argon', algorithm: 'xor-argon', keyText: hex(utf8(xorArgon[0].wrapped)), password: xorArgon[0].password },
    { name: 'no password', algorithm: 'xor-argon', keyText: hex(key), password: '' },
  ].map((c) => ({ ...c, fileHex: hex(docFile), plaintextHex: hex(docPlain) }));

  const base58 = [
    new Uint8Array(0),
    Uint8Array.from([0]),
    Uint8Array.from([0, 0, 0, 1]),
    Uint8Array.from([0, 0, 0xff, 0x10]),
    new Uint8Array(32).fill(0xff),
    new Uint8Array(32).fill(0),
    utf8('hello world'),
    pattern(45, 0x80, 37),
  ].map((bytes) => ({ hex: hex(bytes), text: bs58.encode(bytes) }));
  // Texts bs58 refuses (characters outside the alphabet).
  const base58Invalid = ['0', 'O', 'I', 'l', '3yQ0', 'abc+', ' 3y'].filter((t) => {
    try {
      bs58.decode(t);
      return false;
    } catch {
      return true;
    }
  });

  const keccak = [new Uint8Array(0), utf8('abc'), pattern(135), pattern(136), pattern(137), pattern(1000, 7, 3)].map(
    (bytes) => ({ hex: hex(bytes), keccak256: hex(keccak_256(bytes)), sha3_256: hex(sha3_256(bytes)) }),
  );

  // The archive key hash: "0x" + Keccak-256 of the key written as lowercase hex text.
  const archiveKeyHash = [key, pattern(32, 0xff, 0xff), new Uint8Array(32)].map((k) => ({
    keyHex: hex(k),
    hash: `0x${hex(keccak_256(utf8(hex(k))))}`,
  }));

  const base64 = [new Uint8Array(0), Uint8Array.from([0xfb]), Uint8Array.from([0xfb, 0xff]), Uint8Array.from([0xfb, 0xff, 0xbf]), pattern(32, 0xf8, 1)].map(
    (bytes) => ({ hex: hex(bytes), std: b64std(bytes), url: b64url(bytes) }),
  );

  return {
    encryptedFiles,
    largeFiles,
    passwordFiles,
    xorBase58,
    xorArgon,
    base58,
    base58Invalid,
    keccak,
    archiveKeyHash,
    base64,
  };
}

// ---- archive.json: the "TSL" packet stream, archive key hashes, archived documents ----

// One packet: "TSL", version byte, signed 32-bit big-endian length, data.
const packet = (data, version = 1) => {
  const head = Buffer.alloc(8);
  head.write('TSL', 0, 'latin1');
  head.writeInt8(version, 3);
  head.writeInt32BE(data.length, 4);
  return concat(head, data);
};

function archiveVectors() {
  const packetStreams = [
    { name: 'one packet', packets: [utf8('hello')] },
    { name: 'empty packet', packets: [new Uint8Array(0)] },
    { name: 'three packets', packets: [pattern(300, 1, 3), utf8('second'), pattern(70000, 9, 5)] },
    // Data that itself looks like a header must not confuse the reader.
    { name: 'packet holding a header', packets: [packet(utf8('inner')), utf8('TSL')] },
  ].map(({ name, packets }) => ({
    name,
    packetsHex: packets.map(hex),
    streamHex: hex(concat(...packets.map((p) => packet(p)))),
  }));

  // "0x" + Keccak-256 of the key's lowercase hex text, for keys as links carry them.
  const archiveKeyHash = [pattern(32, 0x21, 13), pattern(32, 0xc0, 1), new Uint8Array(32).fill(0xab)].map((k) => ({
    keyHex: hex(k),
    keyUpperHex: hex(k).toUpperCase(),
    keyBase64URL: b64url(k),
    keyBase64Std: b64std(k),
    hash: `0x${hex(keccak_256(utf8(hex(k))))}`,
  }));

  // An archived document as the store returns it: the first version and two appended parts,
  // each encrypted on its own under the document key.
  const docKey = pattern(32, 0x42, 17);
  const parts = [utf8('%PDF-1.7\n1 0 obj\n<<>>\nendobj\n'), utf8('\n% appended update one\n'), pattern(5000, 0x30, 7)];
  const nonces = parts.map((_, i) => pattern(24, 0x10 * (i + 1), 5));
  const files = parts.map((p, i) => encryptFile(p, docKey, nonces[i]));
  const archivedDocument = {
    keyHex: hex(docKey),
    keyBase64URL: b64url(docKey),
    keyHash: `0x${hex(keccak_256(utf8(hex(docKey))))}`,
    partsHex: parts.map(hex),
    filesHex: files.map(hex),
    streamHex: hex(concat(...files.map((f) => packet(f)))),
    plaintextHex: hex(concat(...parts)),
  };

  // A document key wrapped for a signature request: the encrypted document file (under the
  // request's key_enc_key) of the document key's lowercase hex text, carried as base64.
  const requestKey = pattern(32, 0x99, 3);
  const wrapped = [pattern(32, 0x05, 11), pattern(32, 0xfa, 0xfd)].map((documentKey, i) => {
    const file = encryptFile(utf8(hex(documentKey)), requestKey, pattern(24, 0x60 + i, 7));
    return {
      documentKeyHex: hex(documentKey),
      documentKeyBase64URL: b64url(documentKey),
      encryptedBase64URL: b64url(file),
      encryptedBase64Std: b64std(file),
    };
  });
  const encDocEncKey = { requestKeyHex: hex(requestKey), requestKeyBase64URL: b64url(requestKey), wrapped };

  return { packetStreams, archiveKeyHash, archivedDocument, encDocEncKey };
}


// ---- erx.json: CHMED16A1 texts, signed prescription links, link signatures, event hashes, JWS ----
// The canonical event JSON is written by the small reference writer below (sorted keys, no
// white space, only '"', '\\' and control characters escaped, times with their fraction cut
// after the last non-zero digit); hashes by @noble/hashes; signatures by @noble/curves.

const chmed = (data, { wrap = 0 } = {}) => {
  let b64 = b64std(gzipSync(Buffer.from(typeof data === 'string' ? data : JSON.stringify(data))));
  if (wrap > 0) b64 = b64.match(new RegExp(`.{1,${wrap}}`, 'g')).join('\n');
  return `CHMED16A1${b64}`;
};
const prescriptionHash = (text) => `0x${hex(keccak_256(utf8(text)))}`;
// Form escaping of a query value: unreserved bytes stay, a blank is "+", others %XX.
const queryEscape = (text) =>
  [...utf8(text)]
    .map((b) => {
      const c = String.fromCharCode(b);
      if (/[A-Za-z0-9\-_.~]/.test(c)) return c;
      if (c === ' ') return '+';
      return `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
    })
    .join('');

const canonString = (s) => {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\b') out += '\\b';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\f') out += '\\f';
    else if (ch === '\r') out += '\\r';
    else if (c < 0x20) out += `\\u00${c.toString(16).toUpperCase().padStart(2, '0')}`;
    else out += ch;
  }
  return `${out}"`;
};
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const canon = (v) => {
  if (Array.isArray(v)) return `[${v.map(canon).join(',')}]`;
  if (v !== null && typeof v === 'object')
    return `{${Object.keys(v).sort(byteOrder).map((k) => `${canonString(k)}:${canon(v[k])}`).join(',')}}`;
  if (typeof v === 'string') return canonString(v);
  return String(v);
};
// RFC 3339 with the fraction cut after its last non-zero digit, "Z" for a zero offset.
const canonTime = (t) => {
  const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?([Zz]|[+-]\d\d:\d\d)$/.exec(t);
  const frac = (m[2] ?? '').replace(/0+$/, '');
  const zone = m[3] === 'z' || m[3] === 'Z' || m[3] === '+00:00' || m[3] === '-00:00' ? 'Z' : m[3];
  return `${m[1]}${frac ? `.${frac}` : ''}${zone}`;
};
// The members of an event that take part in its hashes, from its stored JSON.
const eventMembers = (ev, { withHash = true, withSignature = true } = {}) => {
  const out = {
    id: ev.id ?? '',
    type: ev.type ?? '',
    reference: ev.reference ?? '',
    event_data: ev.event_data?.event_id ? { event_id: ev.event_data.event_id } : {},
    timestamp: canonTime(ev.timestamp),
    actor: ev.actor ?? '',
    actor_name: ev.actor_name ?? '',
    cancellable: ev.cancellable ?? false,
  };
  if (ev.dispenses?.length)
    out.dispenses = ev.dispenses.map((d) => {
      const x = { id: d.id ?? '', amount: d.amount ?? 0, substitute: d.substitute ?? '' };
      if (d.substitute_id_type) x.substitute_id_type = d.substitute_id_type;
      return x;
    });
  const optional = ['parent_hash', 'prescription_hash', 'lock_reason', 'unlock_reason'];
  if (withHash) optional.push('hash');
  if (withSignature) optional.push('signature');
  for (const k of optional) if (ev[k]) out[k] = ev[k];
  return out;
};
const shaHex = (text) => hex(sha256(utf8(text)));
const verificationHash = (ev) => shaHex(canon(eventMembers(ev, { withHash: false })));
const payloadHash = (ev) => shaHex(canon(eventMembers(ev, { withHash: false, withSignature: false })));
const chainHash = (events) => {
  const first = events.findIndex((e) => e.hash || e.parent_hash || e.signature);
  if (first < 0) return '';
  let prev = '';
  for (const e of events.slice(first)) {
    const copy = { ...e, parent_hash: prev };
    prev = verificationHash(copy);
  }
  return prev;
};

const spkiPrefix = {
  p256: '3059301306072a8648ce3d020106082a8648ce3d030107034200',
  p384: '3076301006072a8648ce3d020106052b81040022036200',
};
const pem = (curve, pub) => {
  const der = Buffer.concat([Buffer.from(spkiPrefix[curve], 'hex'), Buffer.from(pub)]);
  const body = der.toString('base64').match(/.{1,64}/g).join('\n');
  return `-----BEGIN PUBLIC KEY-----\n${body}\n-----END PUBLIC KEY-----\n`;
};
const b64urlRaw = (bytes) => Buffer.from(bytes).toString('base64url');

function erxVectors() {
  const medication = { Id: 'rx-2024-0001', Patient: { FName: 'Anna', LName: 'Muster' }, Medicaments: [{ Id: '7680123', Pos: [] }] };
  const chmedCases = [
    { name: 'id text', text: chmed(medication), id: 'rx-2024-0001' },
    { name: 'base64 wrapped in lines', text: chmed(medication, { wrap: 60 }), id: 'rx-2024-0001' },
    { name: 'trailing line break', text: `${chmed({ Id: 'rx-nl' })}\n`, id: 'rx-nl' },
    { name: 'text after the first JSON value', text: chmed('{"Id":"rx-tail"} trailing text'), id: 'rx-tail' },
    { name: 'id number', text: chmed({ Id: 42 }), id: null },
    { name: 'no id', text: chmed({ Patient: {} }), id: null },
  ].map((c) => ({ ...c, trimmedHash: prescriptionHash(c.text.trim()) }));

  const linkCases = [
    { baseURL: 'https://erx.example/verify', text: chmed({ Id: 'rx-link-1' }), signer: 'Dr. Anna Muster & Partner', timestamp: 1717171717, signature: 'ab01' },
    { baseURL: 'https://erx.example', text: chmed({ Id: 'rx-link-2' }), signer: 'praxis~müller/zürich+1', timestamp: 0, signature: '' },
  ].map((c) => ({ ...c, link: `${c.baseURL}/#${c.text}&i=${queryEscape(c.signer)}&t=${c.timestamp}&s=${c.signature}` }));

  // Link signatures: DER ECDSA over SHA-256 or Keccak-256 of hash + signer + timestamp.
  const privs = [pattern(32, 1, 3), pattern(32, 0x40, 5), pattern(32, 0x7f, 1)];
  const keys = privs.map((k, i) => {
    const text = pem('p256', p256.getPublicKey(k, false));
    // The platform may send its line breaks as the two characters backslash and "n".
    return i === 1 ? text.replaceAll('\n', '\\n') : text;
  });
  const text = chmed({ Id: 'rx-signed' });
  const message = `${prescriptionHash(text)}Dr. Signer1717000000`;
  const digests = { sha256: sha256, keccak256: keccak_256 };
  const linkSignatures = [
    { digest: 'sha256', key: 0 },
    { digest: 'keccak256', key: 1 },
    { digest: 'keccak256', key: 2 },
    { digest: 'sha256', key: 2 },
  ].map(({ digest, key }) => ({
    digest,
    key,
    signatureHex: p256.sign(digests[digest](utf8(message)), privs[key]).toDERHex(),
  }));

  const baseEvent = {
    id: 'ev-1', type: 'create', reference: 'rx-signed', event_data: {}, timestamp: '2025-03-01T10:00:00Z',
    actor: 'user-1', actor_name: 'Dr. Anna Muster', cancellable: false,
  };
  const events = [
    { name: 'create, no fraction', event: { ...baseEvent, prescription_hash: prescriptionHash(text) } },
    { name: 'fraction .500 and an offset', event: { ...baseEvent, id: 'ev-2', type: 'lock', timestamp: '2025-03-01T12:00:00.500+02:00', lock_reason: 'Rückfrage <Arzt> & "Apotheke"' } },
    { name: 'zero fraction', event: { ...baseEvent, id: 'ev-3', timestamp: '2025-03-01T10:00:00.000000000Z' } },
    { name: 'nanoseconds', event: { ...baseEvent, id: 'ev-4', timestamp: '2025-03-01T10:00:00.123456789-05:30' } },
    { name: 'escapes', event: { ...baseEvent, id: 'ev-5', actor_name: 'tab\tnl\ncr\rbs\\q"ff\fbell\u0007us\u001fdel\u007f€😀', reference: 'a/b' } },
    {
      name: 'dispenses',
      event: { ...baseEvent, id: 'ev-6', type: 'partial_dispense', cancellable: true, dispenses: [
        { id: '7680123', amount: 2, substitute: '' },
        { id: '7680999', amount: 1, substitute: '7680111', substitute_id_type: 3 },
      ] },
    },
    { name: 'dispensation without dispenses', event: { ...baseEvent, id: 'ev-7', type: 'full_dispense', dispenses: [] } },
    { name: 'cancel', event: { ...baseEvent, id: 'ev-8', type: 'cancel', event_data: { event_id: 'ev-6' } } },
    {
      name: 'tamper-proofed, unknown member',
      event: { ...baseEvent, id: 'ev-9', type: 'revoke', hash: 'aa'.repeat(32), parent_hash: 'bb'.repeat(32), signature: 'x.y.z', extra_member: 1 },
    },
    { name: 'differs only in its signature', event: { ...baseEvent, id: 'ev-9', type: 'revoke', hash: 'aa'.repeat(32), parent_hash: 'bb'.repeat(32), signature: 'other.sig.nature' } },
  ].map(({ name, event }) => ({
    name,
    stored: JSON.stringify(event),
    canonical: canon(eventMembers(event)),
    verificationHash: verificationHash(event),
    payloadHash: payloadHash(event),
  }));

  const pre = (id) => ({ ...baseEvent, id });
  const proofed = (id, extra = {}) => ({ ...baseEvent, id, type: 'lock', hash: 'cc'.repeat(32), signature: 'h.p.s', ...extra });
  const chains = [
    { name: 'no tamper-proofed event', events: [pre('a'), pre('b')] },
    { name: 'first event predates tamper proofing', events: [pre('a'), proofed('b'), proofed('c', { parent_hash: 'dd'.repeat(32) })] },
    { name: 'first predating event changed', events: [{ ...pre('a'), actor: 'someone else' }, proofed('b'), proofed('c', { parent_hash: 'dd'.repeat(32) })] },
    { name: 'stored parent hash of the first is ignored', events: [proofed('b', { parent_hash: 'ee'.repeat(32) }), proofed('c')] },
    { name: 'later event without proofs still counts', events: [proofed('b'), pre('c')] },
  ].map(({ name, events: evs }) => ({ name, stored: evs.map((e) => JSON.stringify(e)), chainHash: chainHash(evs) }));

  // Compact JWS over a payload text: ES256 with P-256, ES384 with P-384 (r || s).
  const jwsCase = (curve, alg, priv, hashFn, payload) => {
    const input = `${b64urlRaw(utf8(JSON.stringify({ alg })))}.${b64urlRaw(utf8(payload))}`;
    const sig = curve.sign(hashFn(utf8(input)), priv).toCompactRawBytes();
    return { alg, publicKey: pem(alg === 'ES256' ? 'p256' : 'p384', curve.getPublicKey(priv, false)), payload, jws: `${input}.${b64urlRaw(sig)}` };
  };
  const jws = [
    jwsCase(p256, 'ES256', pattern(32, 9, 7), sha256, payloadHash(events[0] ? JSON.parse(events[0].stored) : baseEvent)),
    jwsCase(p384, 'ES384', pattern(48, 3, 11), sha384, 'ab'.repeat(32)),
  ];

  // Whole signed links for verification: the link's signature is made over hash + signer +
  // timestamp with the first key; the create event records the prescription hash.
  const verifyText = chmed({ Id: 'rx-verify-1', Patient: { FName: 'Anna', LName: 'Muster' }, Medicaments: [{ Id: '7680123' }] });
  const verifySigner = 'Dr. Anna Muster & Partner';
  const verifyTime = 1717171717;
  const verifyMessage = `${prescriptionHash(verifyText)}${verifySigner}${verifyTime}`;
  const verifySig = p256.sign(sha256(utf8(verifyMessage)), privs[0]).toDERHex();
  const verifyLink = (t, sig) => `https://erx.example/verify/#${t}&i=${queryEscape(verifySigner)}&t=${verifyTime}&s=${sig}`;
  const verification = {
    keys: [keys[1], keys[0]],
    prescriptionId: 'rx-verify-1',
    prescriptionHash: prescriptionHash(verifyText),
    signer: verifySigner,
    timestamp: verifyTime,
    link: verifyLink(verifyText, verifySig),
    // Another prescription's text under the same signature: the issuer signature fails.
    otherTextLink: verifyLink(chmed({ Id: 'rx-verify-1', Medicaments: [{ Id: '9999999' }] }), verifySig),
  };

  return { chmed: chmedCases, links: linkCases, linkSignatures: { message, keys, signatures: linkSignatures }, events, chains, jws, verification };
}

// ---- claims.json: canonical claim JSON, claim hashes, claim signatures, Ethereum ECIES ----
// (in a scope of its own: its canonical writer is not the one of erx.json)
const claimVectors = (() => {
  //
  // The claim hashes use their own canonical JSON form, written here by a small reference
  // writer. It agrees with RFC 8785 (the canonicalize package) on structure, on integral numbers
  // below 10^21 and on strings without control characters other than \b \t \n \f \r. It differs
  // in three places, so canonicalize is only asked about the agreeing cases (`rfc8785Agrees`):
  //   - member order: ours compares UTF-8 bytes, RFC 8785 UTF-16 code units (U+E000 against
  //     U+1F600 sorts the other way round);
  //   - numbers: ours writes integral values with all their digits (1e21 as 22 digits) and other
  //     values as d.dddE<exp> ("5.0E-1"); RFC 8785 uses ECMAScript's form ("1e+21", "0.5");
  //   - control characters: ours writes \u00XX with uppercase hex, RFC 8785 lowercase.

  const CLAIM_SCHEMA_BASE = 'https://schemas.tessellarium.example';
  const SCHEMA = {
    v1: `${CLAIM_SCHEMA_BASE}/claim/v1`,
    v2: `${CLAIM_SCHEMA_BASE}/claim/v2`,
    enc: `${CLAIM_SCHEMA_BASE}/encryptedclaim/v1`,
    id: `${CLAIM_SCHEMA_BASE}/idclaim/v1`,
  };

  const canonString = (s) => {
    let out = '"';
    for (const ch of s) {
      const c = ch.codePointAt(0);
      if (ch === '"') out += '\\"';
      else if (ch === '\\') out += '\\\\';
      else if (c === 8) out += '\\b';
      else if (c === 9) out += '\\t';
      else if (c === 10) out += '\\n';
      else if (c === 12) out += '\\f';
      else if (c === 13) out += '\\r';
      else if (c < 0x20) out += `\\u00${c.toString(16).toUpperCase().padStart(2, '0')}`;
      else out += ch;
    }
    return `${out}"`;
  };
  const canonNumber = (n) => {
    if (!Number.isFinite(n)) throw new Error('not finite');
    if (Number.isInteger(n)) return BigInt(n).toString();
    // toExponential() without digits gives the shortest digits that read back as n.
    const [mant, exp] = n.toExponential().split('e');
    const m = mant.includes('.') ? mant : `${mant}.0`;
    return `${m}E${Number(exp)}`;
  };
  const utf8Compare = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
  const canon = (v) => {
    if (v === null) return 'null';
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    if (typeof v === 'number') return canonNumber(v);
    if (typeof v === 'string') return canonString(v);
    if (Array.isArray(v)) return `[${v.map(canon).join(',')}]`;
    const keys = Object.keys(v).sort(utf8Compare);
    return `{${keys.map((k) => `${canonString(k)}:${canon(v[k])}`).join(',')}}`;
  };
  const keccakHex0x = (text) => `0x${hex(keccak_256(utf8(text)))}`;

  // The claim hash and the unsigned hash, by the rules of the claim documents.
  const claimHash = (claim) => {
    const ctx = claim['@context'];
    if (typeof ctx !== 'string') return { error: 'conversion @context to string failed' };
    const c = { ...claim };
    if (ctx === SCHEMA.v1 || ctx === SCHEMA.v2) {
      delete c.metadata;
      if (!('exp' in c)) c.exp = { value: 0 };
    } else if (ctx === SCHEMA.enc) {
      if (!('algorithm' in c)) c.algorithm = 'ECIES';
      if (!('claim' in c)) c.claim = '';
    } else {
      return { error: `unsupported claim schema: ${ctx}` };
    }
    return { hash: keccakHex0x(canon(c)) };
  };
  const unsignedCopy = (claim) => {
    const c = { ...claim };
    delete c.metadata;
    delete c.idclaims;
    const strip = (p) => {
      const q = { ...p };
      delete q.signatureValue;
      return q;
    };
    const isObj = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
    if (isObj(c.proof)) c.proof = strip(c.proof);
    else if (Array.isArray(c.proof)) c.proof = c.proof.filter(isObj).map(strip);
    return c;
  };
  const unsignedHash = (claim) => {
    const ctx = claim['@context'];
    if (typeof ctx !== 'string') return { error: 'conversion @context to string failed' };
    if (![SCHEMA.v1, SCHEMA.v2, SCHEMA.id].includes(ctx)) return { error: `unsupported claim schema: ${ctx}` };
    return { unsigned: hex(keccak_256(utf8(canon(unsignedCopy(claim))))) };
  };

  // EIP-55 checksum address of a 65-byte uncompressed public key.
  const eip55 = (lowerHex40) => {
    const h = hex(keccak_256(utf8(lowerHex40)));
    return `0x${[...lowerHex40].map((c, i) => (parseInt(h[i], 16) >= 8 ? c.toUpperCase() : c)).join('')}`;
  };
  const addressOf = (priv) => eip55(hex(keccak_256(secp256k1.getPublicKey(priv, false).slice(1)).slice(12)));
  // Signature as the proofs carry it: R, S and the recovery id 0 or 1, in hex without "0x".
  const signHex = (digestHex, priv) => {
    const sig = secp256k1.sign(Buffer.from(digestHex, 'hex'), priv, { prehash: false, lowS: true });
    return `${sig.toCompactHex()}${sig.recovery.toString(16).padStart(2, '0')}`;
  };
  // Signs every "ECDSA" proof of the claim over its unsigned hash.
  const signClaim = (claim, priv) => {
    const { unsigned } = unsignedHash(claim);
    const sig = signHex(unsigned, priv);
    const put = (p) => (p.type === 'ECDSA' ? { ...p, signatureValue: sig } : p);
    return { ...claim, proof: Array.isArray(claim.proof) ? claim.proof.map(put) : put(claim.proof) };
  };

  async function claimVectors() {
    const fileHash = `0x${hex(keccak_256(utf8('%PDF-1.7 a registered document')))}`;

    // ---- canonical form ----
    const canonicalCases = [
      { name: 'members sorted, no whitespace', text: '{ "b" : [1, 2, {"z": null, "a": true}],\n  "a": "x" }', rfc8785Agrees: true },
      { name: 'prefix name first', text: '{"ab":1,"a":2,"":3}', rfc8785Agrees: true },
      { name: 'fraction of zero', text: '{"v":1600000000.0}', rfc8785Agrees: true },
      { name: 'integer', text: '{"v":1600000000}', rfc8785Agrees: true },
      { name: 'negative zero and integers', text: '[-0,0,-3,4.0e2,9007199254740993]', rfc8785Agrees: true },
      { name: 'half', text: '[0.5]', rfc8785Agrees: false },
      { name: 'fractions', text: '[1.5,-0.00000025,123.456,1e-7,0.1,5e-324,1.7976931348623157e308]', rfc8785Agrees: false },
      { name: 'large integral values', text: '[1e21,1e22,123456789012345678901234567890,18446744073709551616,-1e300]', rfc8785Agrees: false },
      { name: 'html characters', text: '{"note":"<b>Tom & Jerry</b>"}', rfc8785Agrees: true },
      { name: 'non-ASCII text', text: '{"note":"Zürich – 東京 😀 \\u2028"}', rfc8785Agrees: true },
      { name: 'short escapes', text: '["quote \\" backslash \\\\ slash \\/ \\b\\t\\n\\f\\r"]', rfc8785Agrees: true },
      { name: 'other control characters', text: '["\\u0000\\u0001\\u001f\\u007f"]', rfc8785Agrees: false },
      { name: 'UTF-8 order against UTF-16 order', text: '{"\\ue000":1,"😀":2,"a":3,"é":4}', rfc8785Agrees: false },
    ].map(({ name, text, rfc8785Agrees }) => {
      const canonical = canon(JSON.parse(text));
      if (rfc8785Agrees && canonicalize(JSON.parse(text)) !== canonical) throw new Error(`RFC 8785 disagrees: ${name}`);
      if (!rfc8785Agrees && canonicalize(JSON.parse(text)) === canonical) throw new Error(`RFC 8785 agrees: ${name}`);
      return { name, text, canonical, keccak256: keccakHex0x(canonical) };
    });

    // ---- claim hashes ----
    const idclaim = {
      '@context': SCHEMA.id,
      '@id': 'cert:addr:0x00000000000000000000000000000000000000aa',
      name: 'Jane Example',
      name_verified: true,
      email: 'jane@example.org',
      email_verified: true,
      verifiedBy: 'Identity Partner',
      proof: { type: 'ECDSA', creator: '0x00000000000000000000000000000000000000Bb', signatureValue: 'aa' },
    };
    const base = {
      '@context': SCHEMA.v2,
      '@id': `cert:hash:${fileHash}`,
      hashes: [{ algorithm: 'keccak256', value: fileHash }],
      scope: 'register',
      note: 'a note',
      level: 'QES',
      jurisdiction: 'eIDAS',
      exp: { value: 1600000000 },
      proof: [
        { type: 'ECDSA', creator: '0x00000000000000000000000000000000000000Cc', nonce: 'n1', signatureValue: 'bb' },
        { type: 'QES-eIDAS', creator: 'ca', signatureValue: 'cc' },
      ],
      idclaims: [idclaim],
      metadata: { filename: 'a.pdf', tags: ['x'] },
    };
    const noExp = { ...base };
    delete noExp.exp;
    const noAlgorithm = { '@context': SCHEMA.enc, '@id': `cert:hash:${fileHash}`, claim: 'AAEC' };
    const claimCases = [
      { name: 'claim/v2', text: JSON.stringify(base) },
      { name: 'claim/v2 reordered with whitespace', text: JSON.stringify(Object.fromEntries(Object.entries(base).reverse()), null, 3) },
      { name: 'claim/v1', text: JSON.stringify({ ...base, '@context': SCHEMA.v1 }) },
      { name: 'claim/v2 without exp', text: JSON.stringify(noExp) },
      { name: 'claim/v2 with exp value 0', text: JSON.stringify({ ...noExp, exp: { value: 0 } }) },
      { name: 'exp with a fraction of zero', text: JSON.stringify(base).replace('1600000000', '1600000000.0') },
      { name: 'other metadata', text: JSON.stringify({ ...base, metadata: { filename: 'b.pdf', tags: [] } }) },
      { name: 'other signatures and no idclaims', text: JSON.stringify(signClaim({ ...base, idclaims: undefined }, pattern(32, 1, 1))) },
      { name: 'proof as one object', text: JSON.stringify({ ...base, proof: base.proof[0] }) },
      { name: 'note with html characters and non-ASCII text', text: JSON.stringify({ ...base, note: '<Zürich & 東京> 😀' }) },
      {
        name: 'unknown members, numbers and names out of UTF-16 order',
        text: JSON.stringify({ ...base, extra: { '\ue000': 0.5, '😀': 1e21, z: -2.5e-7, a: 123456789012345678901234567890 } }),
      },
      { name: 'encryptedclaim/v1 without algorithm', text: JSON.stringify(noAlgorithm) },
      { name: 'encryptedclaim/v1 with algorithm', text: JSON.stringify({ ...noAlgorithm, algorithm: 'ECIES' }) },
      { name: 'encryptedclaim/v1 without claim', text: JSON.stringify({ '@context': SCHEMA.enc, '@id': 'cert:hash:0x01' }) },
      { name: 'idclaim/v1', text: JSON.stringify(idclaim) },
      { name: 'unknown schema', text: JSON.stringify({ ...base, '@context': `${CLAIM_SCHEMA_BASE}/claim/v3` }) },
      { name: 'schema with trailing slash', text: JSON.stringify({ ...base, '@context': `${SCHEMA.v2}/` }) },
      { name: 'context not text', text: JSON.stringify({ ...base, '@context': 2 }) },
    ].map(({ name, text }) => {
      const claim = JSON.parse(text);
      const h = claimHash(claim);
      const u = unsignedHash(claim);
      return { name, text, ...(h.hash ? { hash: h.hash } : { hashError: h.error }), ...(u.unsigned ? { unsigned: u.unsigned } : { unsignedError: u.error }) };
    });

    // ---- signatures ----
    const issuerKey = pattern(32, 0x31, 7);
    const rootKey = pattern(32, 0x77, 5);
    const otherKey = pattern(32, 0x0c, 19);
    const issuer = addressOf(issuerKey);
    const root = addressOf(rootKey);
    const other = addressOf(otherKey);
    const makeIdClaim = (subject, signerKey, signerAddress) =>
      signClaim(
        {
          '@context': SCHEMA.id,
          '@id': `cert:addr:${subject.toLowerCase()}`,
          name: 'Jane Example',
          name_verified: true,
          email: 'jane@example.org',
          verifiedBy: 'Identity Partner',
          proof: { type: 'ECDSA', creator: signerAddress },
        },
        signerKey,
      );
    const docClaim = (extra = {}) => ({
      '@context': SCHEMA.v2,
      '@id': `cert:hash:${fileHash}`,
      scope: 'register',
      level: 'AES',
      jurisdiction: 'ZertES',
      exp: { value: 1700000000 },
      proof: [{ type: 'ECDSA', creator: issuer, nonce: 'abc' }, { type: 'AES-ZertES' }],
      ...extra,
    });
    const signed = signClaim(docClaim(), issuerKey);
    const withSig = (c, f) => {
      const p = Array.isArray(c.proof) ? [...c.proof] : [c.proof];
      p[0] = { ...p[0], signatureValue: f(p[0].signatureValue) };
      return { ...c, proof: p };
    };
    const flipBit = (sigHex) => {
      const b = Buffer.from(sigHex, 'hex');
      b[40] ^= 0x01;
      return b.toString('hex');
    };
    const signatureCases = [
      { name: 'signed by its creator', claim: signed },
      { name: 'upper-case file hash in the id', claim: signClaim(docClaim({ '@id': `cert:hash:0x${fileHash.slice(2).toUpperCase()}` }), issuerKey) },
      { name: 'lower-case creator', claim: signClaim(docClaim({ proof: [{ type: 'ECDSA', creator: issuer.toLowerCase() }] }), issuerKey) },
      { name: 'recovery id 27', claim: withSig(signed, (s) => s.slice(0, 128) + (parseInt(s.slice(128), 16) + 27).toString(16)) },
      { name: 'flipped bit', claim: withSig(signed, flipBit) },
      { name: 'signature with 0x prefix', claim: withSig(signed, (s) => `0x${s}`) },
      // A single proof object is taken whatever its type; a list needs an "ECDSA" one.
      { name: 'no ECDSA proof', claim: signClaim(docClaim({ proof: [{ type: 'AES-ZertES', creator: issuer }] }), issuerKey) },
      { name: 'other file', claim: signClaim(docClaim({ '@id': 'cert:hash:0x1234' }), issuerKey) },
      { name: 'identity claim of the root CA', claim: signClaim(docClaim({ idclaims: [makeIdClaim(issuer, rootKey, root)] }), issuerKey) },
      {
        name: 'too many id claims',
        claim: signClaim(docClaim({ idclaims: [makeIdClaim(issuer, rootKey, root), makeIdClaim(issuer, rootKey, root)] }), issuerKey),
      },
      { name: 'identity claim of another root', claim: signClaim(docClaim({ idclaims: [makeIdClaim(issuer, otherKey, other)] }), issuerKey) },
      { name: 'identity claim of another creator', claim: signClaim(docClaim({ idclaims: [makeIdClaim(other, rootKey, root)] }), issuerKey) },
      {
        name: 'identity claim whose proof names another signer',
        claim: signClaim(docClaim({ idclaims: [{ ...makeIdClaim(issuer, rootKey, root), proof: { ...makeIdClaim(issuer, rootKey, root).proof, creator: other } }] }), issuerKey),
      },
    ].map(({ name, claim }) => ({ name, claim: JSON.stringify(claim) }));

    // ---- ECIES in the Ethereum format (ecies-geth, deterministic through its options) ----
    const claimKey = pattern(32, 0x5c, 3);
    const claimKeyHex = hex(claimKey);
    const claimPub = Buffer.from(secp256k1.getPublicKey(claimKey, false));
    const ecies = [];
    for (const [i, plain] of [new Uint8Array(0), utf8('hello'), pattern(1000, 9, 7)].entries()) {
      const ct = await eciesEncrypt(claimPub, Buffer.from(plain), {
        iv: Buffer.from(pattern(16, 0xe0 + i, 1)),
        ephemPrivateKey: Buffer.from(pattern(32, 0x21 + i, 11)),
      });
      ecies.push({ keyHex: claimKeyHex, plaintextHex: hex(plain), messageHex: hex(ct) });
    }
    const inner = signClaim(docClaim({ note: 'encrypted note' }), issuerKey);
    const innerText = JSON.stringify(inner);
    const innerCt = await eciesEncrypt(claimPub, Buffer.from(innerText), {
      iv: Buffer.from(pattern(16, 0x40, 3)),
      ephemPrivateKey: Buffer.from(pattern(32, 0x66, 1)),
    });
    const encryptedClaim = { '@context': SCHEMA.enc, '@id': `cert:hash:${fileHash}`, claim: b64std(innerCt), algorithm: 'ECIES' };
    const encrypted = {
      keyHex: claimKeyHex,
      claim: JSON.stringify(encryptedClaim),
      hash: claimHash(encryptedClaim).hash,
      inner: innerText,
      innerHash: claimHash(inner).hash,
    };

    // ---- a claim chain for one file: signed claims with their claim hashes, for the verifier ----
    // (registration with the root CA's identity claim, a retraction, a signature, a revocation,
    // a later claim, one signed by another key than its creator's, and one encrypted claim)
    const chainClaim = (name, claim) => ({ name, claim: JSON.stringify(claim), hash: claimHash(claim).hash });
    const chain = [
      chainClaim(
        'register',
        signClaim(docClaim({ note: 'registered', idclaims: [makeIdClaim(issuer, rootKey, root)], metadata: { filename: 'a.pdf', tags: [] } }), issuerKey),
      ),
      chainClaim('retract', signClaim(docClaim({ scope: 'retract', note: 'retracted' }), issuerKey)),
      chainClaim('sign', signClaim(docClaim({ scope: 'sign', level: 'QES', jurisdiction: 'eIDAS', proof: [{ type: 'ECDSA', creator: issuer, nonce: 'q' }, { type: 'QES-eIDAS', signatureValue: 'pkcs7-data' }] }), issuerKey)),
      chainClaim('revoke', signClaim(docClaim({ scope: 'revoke', note: 'revoked' }), issuerKey)),
      chainClaim('after revoke', signClaim(docClaim({ scope: 'sign', note: 'after the revocation' }), issuerKey)),
      chainClaim('forged', signClaim(docClaim({ note: 'forged' }), otherKey)),
      { name: 'encrypted', claim: JSON.stringify(encryptedClaim), hash: claimHash(encryptedClaim).hash },
    ];

    // ---- claims of a real PDF (tests/pdfs/samples/sample.pdf), for verification through the binary ----
    // (a registration with the root CA's identity claim, an anchored revocation, and a claim signed
    // by another key than its creator's)
    const samplePdf = readFileSync(join(here, '..', 'pdfs', 'samples', 'sample.pdf'));
    const sampleHash = `0x${hex(keccak_256(samplePdf))}`;
    const sampleClaim = (extra) => docClaim({ '@id': `cert:hash:${sampleHash}`, ...extra });
    const documentChain = [
      chainClaim('register', signClaim(sampleClaim({ note: 'registered', idclaims: [makeIdClaim(issuer, rootKey, root)] }), issuerKey)),
      chainClaim('revoke', signClaim(sampleClaim({ scope: 'revoke', note: 'revoked' }), issuerKey)),
      chainClaim('forged', signClaim(sampleClaim({ note: 'forged' }), otherKey)),
    ];

    return {
      schemaBaseURL: CLAIM_SCHEMA_BASE,
      fileHash,
      chain,
      document: { file: 'tests/pdfs/samples/sample.pdf', fileHash: sampleHash, chain: documentChain },
      canonical: canonicalCases,
      claimHashes: claimCases,
      signatures: { issuer, root, other, cases: signatureCases },
      ecies,
      encrypted,
    };
  }
  return claimVectors;
})();

// ---- outputs ----

// ---- pdf/reader: whole-document hashes ----
// Keccak-256 and SHA-512 of pattern(size, 5, 3) for sizes around the reader's 1 MiB chunks.
function readerVectors() {
  const MiB = 1 << 20;
  const wholeDocument = [0, 1, MiB - 1, MiB, 3 * MiB + 17, 9 * MiB + 5].map((size) => {
    const bytes = pattern(size, 5, 3);
    return { size, start: 5, step: 3, keccak256: hex(keccak_256(bytes)), sha512: hex(sha512(bytes)) };
  });
  return { wholeDocument };
}

// ---- cli/service: request keys in link fragments ----
// Fragment forms of an archive link and the key they carry (Node Buffer), and an item link's
// fragment: the document key's hex text as an encrypted document file under the request key
// (tweetnacl), in padded URL-safe base64.
function requestVectors() {
  const key = pattern(32, 7, 11);
  const requestKey = pattern(32, 3, 5);
  const nonce = pattern(24, 1, 2);
  const b64url = (b) => Buffer.from(b).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  const b64std = (b) => Buffer.from(b).toString('base64');
  const keyHex = hex(key);
  const fragments = [
    { name: 'current form, key only', fragment: b64url(key), keyHex, algorithm: '' },
    { name: 'current form, key and algorithm', fragment: `${b64url(key)}&xor-argon`, keyHex, algorithm: 'xor-argon' },
    { name: 'older form', fragment: `${b64url(key)}#xor-b58`, keyHex, algorithm: 'xor-b58' },
    { name: 'standard alphabet', fragment: b64std(key), keyHex, algorithm: '' },
    { name: 'hex key', fragment: keyHex, keyHex, algorithm: '' },
  ];
  const sealed = encryptFile(new TextEncoder().encode(keyHex), requestKey, nonce);
  return {
    fragments,
    plainRequestKeyFragment: b64url(requestKey),
    itemLink: { requestKeyHex: hex(requestKey), documentKeyHex: keyHex, fragment: b64url(sealed) },
  };
}

// ---- pdf/crypt: Keccak-256 (Ethereum's padding) across block edges and for long inputs ----
// Each message is pattern(size, start, step) or `repeat` times the text `text`.
function keccakVectors() {
  const patterned = [1, 2, 7, 8, 9, 134, 135, 136, 137, 271, 272, 273, 407, 408, 409, 1088, 4096, 65536 + 3].map(
    (size) => ({ size, start: 11, step: 29, keccak256: hex(keccak_256(pattern(size, 11, 29))) }),
  );
  const texts = [
    { text: 'The quick brown fox jumps over the lazy dog', repeat: 1 },
    { text: 'a', repeat: 1000000 },
    { text: 'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu', repeat: 1 },
    { text: 'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu', repeat: 8191 },
  ].map((c) => ({ ...c, keccak256: hex(keccak_256(utf8(c.text.repeat(c.repeat)))) }));
  return { patterned, texts };
}

const OUTPUTS = {
  'requests.json': requestVectors,
  'crypt.json': cryptVectors,
  'archive.json': archiveVectors,
  'reader.json': readerVectors,
  'keccak.json': keccakVectors,
  'erx.json': erxVectors,
  'claims.json': claimVectors,
};

const wanted = process.argv.slice(2);
for (const [file, make] of Object.entries(OUTPUTS)) {
  if (wanted.length > 0 && !wanted.includes(file)) continue;
  const body = {
    generator: 'tests/vectors/generate.mjs (@noble/hashes, @noble/curves, tweetnacl, bs58, canonicalize, ecies-geth, Node Buffer and zlib)',
    ...(await make()),
  };
  writeFileSync(join(here, file), `${JSON.stringify(body, null, 1)}\n`);
  console.log(`wrote ${file}`);
}
