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

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { argon2id } from '@noble/hashes/argon2';
import { sha256, sha512 } from '@noble/hashes/sha2';
import { keccak_256, sha3_256 } from '@noble/hashes/sha3';
import bs58 from 'bs58';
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
  'crypt.json': cryptVectors,
  'archive.json': archiveVectors,
  'reader.json': readerVectors,
  'keccak.json': keccakVectors,
};

const wanted = process.argv.slice(2);
for (const [file, make] of Object.entries(OUTPUTS)) {
  if (wanted.length > 0 && !wanted.includes(file)) continue;
  const body = {
    generator: 'tests/vectors/generate.mjs (@noble/hashes, tweetnacl, bs58, Node Buffer)',
    ...make(),
  };
  writeFileSync(join(here, file), `${JSON.stringify(body, null, 1)}\n`);
  console.log(`wrote ${file}`);
}
