#!/usr/bin/env python3
# Computes the known answers pinned in vault_known_answers_test.cpp, independently of the C++
# code: Python's `cryptography` package for X25519, HKDF, AES-GCM and scrypt. Run by hand
# (python3 known_answers.py) and paste the output into the test when the format is meant to
# change; it never should.
import base64, hashlib, json, struct
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt
from cryptography.hazmat.primitives import hashes, serialization

def seq(start, n):
    return bytes((start + i) & 0xff for i in range(n))

def hkdf(secret, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt or None, info=info).derive(secret)

def seal(key, nonce, plain, ad=b""):
    return nonce + AESGCM(key).encrypt(nonce, plain, ad or None)

def raw_pub(priv):
    return X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)

def scrypt(pw, salt, n=32768, r=8, p=1):
    return Scrypt(salt=salt, length=32, n=n, r=r, p=p).derive(pw)

master = seq(0x01, 32)
pub = raw_pub(master)
print("public", pub.hex())
print("fingerprint", hashlib.sha256(pub).digest()[:6].hex())

dek = seq(0x40, 32)
eph = seq(0xa0, 32)
eph_pub = raw_pub(eph)
shared = X25519PrivateKey.from_private_bytes(eph).exchange(X25519PublicKey.from_public_bytes(pub))
kek = hkdf(shared, eph_pub + pub, b"zv dek v1")
print("wrapped", (eph_pub + seal(kek, seq(0xc0, 12), dek)).hex())

meta = b'{"title":"Trip","description":"","original_name":"trip.mov"}'
print("meta", seal(hkdf(dek, b"", b"zv meta v1"), seq(0xd0, 12), meta).hex())

recovery = seq(0x60, 32)
b32 = base64.b32encode(recovery).decode().rstrip("=")
print("display", "-".join(b32[i:i + 4] for i in range(0, len(b32), 4)))
print("recovery_box", seal(hkdf(recovery, b"", b"zv recovery v1"), seq(0xe0, 12), master).hex())

salt = seq(0x70, 16)
box = seal(scrypt(b"correct horse", salt), seq(0xf0, 12), master, b"zv password v1")
def raw64(b): return base64.b64encode(b).decode().rstrip("=")
print("password", "s1$" + raw64(salt) + "$" + raw64(box))

def enc_file(dek, name, prefix, plain):
    key = hkdf(dek, b"", b"zv file v1 " + name)
    header = b"ZVENC" + bytes([1, 16]) + prefix + struct.pack(">Q", len(plain))
    n = max(1, -(-len(plain) // 65536))
    out = header
    for i in range(n):
        chunk = plain[i * 65536:(i + 1) * 65536]
        nonce = prefix + struct.pack(">I", i)
        out += AESGCM(key).encrypt(nonce, chunk, header + bytes([1 if i == n - 1 else 0]))
    return out

prefix = seq(0x11, 8)
print("empty_file", enc_file(dek, b"poster.jpg", prefix, b"").hex())
plain = bytes((i * 31 + 7) & 0xff for i in range(65537))
f = enc_file(dek, b"video.mp4", prefix, plain)
print("file_len", len(f))
print("file_sha256", hashlib.sha256(f).hexdigest())
print("file_tail", f[-40:].hex())

fsalt = seq(0x80, 16)
fbox = seal(scrypt(b"pass phrase", fsalt), seq(0x90, 12), recovery, b"zv recovery file v1")
record = json.dumps({"v": 1, "library": hashlib.sha256(pub).digest()[:6].hex(),
                     "created": "2026-01-02", "protected": True,
                     "salt": base64.b64encode(fsalt).decode(), "n": 32768, "r": 8, "p": 1,
                     "box": base64.b64encode(fbox).decode()}, separators=(",", ":"))
line = "ZVKEY1:" + base64.urlsafe_b64encode(record.encode()).decode().rstrip("=")
print("recovery_file_line", line)
