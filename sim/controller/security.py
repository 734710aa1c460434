"""Channel security: the controller's identity, key agreement and AES-256-GCM packet protection."""

import datetime
import hashlib
import hmac
import os
import struct

from cryptography import x509
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding as asym_padding, rsa, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

from constants import KDF_CONTEXT, KDF_LABEL


class Identity:
    """The controller's certificate and private key."""

    def __init__(self, certificate, key):
        self.certificate = certificate
        self.key = key
        self.der = certificate.public_bytes(serialization.Encoding.DER)
        self.pem = certificate.public_bytes(serialization.Encoding.PEM)
        self.is_rsa = isinstance(key, rsa.RSAPrivateKey)

    @classmethod
    def from_scenario(cls, value):
        if isinstance(value, dict):
            with open(value["cert_file"], "rb") as f:
                certificate = x509.load_pem_x509_certificate(f.read())
            with open(value["key_file"], "rb") as f:
                key = serialization.load_pem_private_key(f.read(), None)
            # The certificate response has 3,072 bytes for the certificate and 256 for the signature.
            if not (isinstance(key, rsa.RSAPrivateKey) and key.key_size <= 2048
                    or isinstance(key, ec.EllipticCurvePrivateKey) and key.curve.name == "secp384r1"):
                raise ValueError("the controller key must be RSA of at most 2048 bits or EC P-384")
            if key.public_key().public_numbers() != certificate.public_key().public_numbers():
                raise ValueError("the controller key does not match its certificate")
            identity = cls(certificate, key)
            if len(identity.der) > 3072:
                raise ValueError("the controller certificate is larger than 3,072 bytes")
            return identity
        if value == "rsa":
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        else:
            key = ec.generate_private_key(ec.SECP384R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Simulated Ostrel controller")])
        now = datetime.datetime.now(datetime.timezone.utc)
        certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                       .public_key(key.public_key()).serial_number(x509.random_serial_number())
                       .not_valid_before(now - datetime.timedelta(days=1))
                       .not_valid_after(now + datetime.timedelta(days=3650))
                       .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                       .sign(key, hashes.SHA256()))
        return cls(certificate, key)

    def sign_ecdh_key(self, public_point):
        """Signature over SHA-512 of the controller's ECDH public key."""
        digest = hashlib.sha512(public_point).digest()
        prehashed = utils.Prehashed(hashes.SHA512())
        if self.is_rsa:
            return self.key.sign(digest, asym_padding.PKCS1v15(), prehashed)
        return self.key.sign(digest, ec.ECDSA(prehashed))

    def unwrap_rsa(self, encrypted):
        return self.key.decrypt(encrypted, asym_padding.PKCS1v15())


def new_ecdh_key():
    key = ec.generate_private_key(ec.SECP384R1())
    return key, key.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)


def ecdhe_session_key(private_key, host_point):
    """Shared secret -> K = SHA-384(Z) || 16 zero bytes -> first 32 bytes of HMAC-SHA-512(K, M)."""
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), host_point)
    secret = private_key.exchange(ec.ECDH(), peer)
    k = hashlib.sha384(secret).digest() + bytes(16)
    m = struct.pack("<I", 1) + KDF_LABEL + b"\0" + KDF_CONTEXT + struct.pack("<I", 512)
    return hmac.new(k, m, hashlib.sha512).digest()[:32]


def unwrap_session_key(wrapping_key, iv, wrapped):
    """AES-256-CBC with PKCS#7 padding; the session key inside is exactly 32 bytes."""
    decryptor = Cipher(algorithms.AES(wrapping_key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(wrapped) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    key = unpadder.update(padded) + unpadder.finalize()
    if len(key) != 32:
        raise ValueError("session key is not 32 bytes")
    return key


def verify_client_signature(certificate, ka_hash, signature):
    """The certificate login signs the 48-byte key-agreement hash as a SHA-384 digest."""
    prehashed = utils.Prehashed(hashes.SHA384())
    key = certificate.public_key()
    if isinstance(key, rsa.RSAPublicKey):
        key.verify(signature, ka_hash, asym_padding.PKCS1v15(), prehashed)
    elif isinstance(key, ec.EllipticCurvePublicKey):
        key.verify(signature, ka_hash, ec.ECDSA(prehashed))
    else:
        raise ValueError("unsupported client key")


class _Counter:
    """A 12-byte GCM IV whose bytes 8..11 are a little-endian packet counter."""

    def __init__(self, iv):
        self._prefix = iv[:8]
        self._count = struct.unpack_from("<I", iv, 8)[0]

    def next(self):
        iv = self._prefix + struct.pack("<I", self._count)
        self._count = (self._count + 1) & 0xFFFFFFFF
        return iv


class Session:
    """Session key with one counter per direction: requests from the host, responses to it."""

    def __init__(self, mode, key, host_iv, controller_iv, ka_hash):
        self.mode = mode
        self.ka_hash = ka_hash
        self._gcm = AESGCM(key)
        self._receive = _Counter(host_iv)
        self._send = _Counter(controller_iv)

    def open(self, wire):
        """Body plaintext (real body followed by the token) of a protected request; None on a bad tag.
        The counter moves on either way, as it does on the host."""
        iv = self._receive.next()
        try:
            return self._gcm.decrypt(iv, wire[8:], None)
        except InvalidTag:
            return None

    def seal(self, body):
        return self._gcm.encrypt(self._send.next(), body, None)


def new_iv_block():
    """Controller->host IV block: 12 IV bytes (counter in 8..11) and 4 bytes the host ignores."""
    return os.urandom(16)

