#!/usr/bin/env python3
"""Test certificates and release archives for running the install script for real, all made
at test time (openssl for the certificates, zipfile for the archives).

    fixtures.py certificates OUT [--server-name NAME] [--rsa]
                                      writes OUT/fixtures.json (below) and the files it names
    fixtures.py archive OUT NAME VERSION [--no-client] [--pad BYTES]
                                      writes OUT/NAME.zip, prints {"archive", "sha256",
                                      "client_sha256"} as JSON

fixtures.json: {"identity": OID, "accepted_roots": [thumbprint, thumbprint],
"trust_bundle": PEM file of every test root and intermediate plus the TLS authority (point
SSL_CERT_FILE at it), "server_certificate"/"server_key" (for 127.0.0.1, or for the DNS name
given with --server-name: Wine's TLS matches no IP address in a certificate; with --rsa every
key is RSA, as Wine checks Authenticode signatures of those only), "signers":
{case: PEM}, "signer_keys": {case: key file}, "signer_chains": {case: [PEM of each
certificate above the signer, up to its root]}}.
Signer cases: "good" (identity usage, via an intermediate to the first accepted root),
"second_root" (issued straight by the second accepted root), "no_usage" (no Enhanced Key
Usage extension), "other_usage" (usages without the identity), "other_root" (chains to a root
that the system trusts but the script must not), "expired" (good but out of date),
"forged_issuer" (issued in the intermediate's name, with its key identifier and the identity
usage, but by another key: files forged-intermediate.pem/.key and signer-forged-issuer.pem/.key;
the forger is in no trust store).

The archive holds `velmora.exe` (Unix mode 0755), the client script of a test release (see
client.sh.in): each archive's client differs in its build line, so a signature double can
answer per file by the client's SHA-256.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# An arc under the example OID 2.999, twelve arcs as a real identity usage has.
IDENTITY = "2.999.583920174.216598307.774105962.390618245.1.2.3.4.5.6"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"


def openssl(*arguments, stdin=None):
    return subprocess.run(["openssl", *arguments], input=stdin, check=True,
                          capture_output=True).stdout


# The kind of every key made: P-256 is quick to make, but Wine verifies no ECDSA Authenticode
# signature (its answer is UnknownError), so the certificates for Windows signatures are RSA.
KEY_KINDS = {"ec": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
             "rsa": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]}
key_kind = "ec"


def new_key(path):
    openssl("genpkey", *KEY_KINDS[key_kind], "-out", path)


def extension_file(folder, name, lines):
    path = os.path.join(folder, name + ".ext")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


CA_EXTENSIONS = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign",
                 "subjectKeyIdentifier=hash"]


def self_signed_root(folder, name, subject, key_identifier=None):
    """A new key and its self-signed CA certificate; `key_identifier` (hex with colons) puts
    that subject key identifier in place of the key's own hash."""
    key, pem = (os.path.join(folder, name + suffix) for suffix in (".key", ".pem"))
    new_key(key)
    extensions = CA_EXTENSIONS if key_identifier is None else [
        *CA_EXTENSIONS[:-1], "subjectKeyIdentifier=" + key_identifier]
    openssl("req", "-x509", "-new", "-key", key, "-out", pem, "-subj", subject, "-days", "30",
            "-extensions", "v3", "-config",
            extension_file(folder, name + "-req", ["[req]", "distinguished_name=dn", "[dn]",
                                                   "[v3]", *extensions]))
    return key, pem


def issued(folder, name, subject, issuer, extensions, dates=None):
    """A certificate for a new key, signed by issuer (key, pem); dates=(start, end) in
    YYYYMMDDHHMMSSZ form go through `openssl ca`, which alone can set a past validity."""
    key, pem, csr = (os.path.join(folder, name + suffix) for suffix in (".key", ".pem", ".csr"))
    new_key(key)
    openssl("req", "-new", "-key", key, "-out", csr, "-subj", subject, "-config",
            extension_file(folder, name + "-req", ["[req]", "distinguished_name=dn", "[dn]"]))
    ext = extension_file(folder, name, ["authorityKeyIdentifier=keyid", *extensions])
    if dates is None:
        openssl("x509", "-req", "-in", csr, "-CA", issuer[1], "-CAkey", issuer[0],
                "-CAcreateserial", "-out", pem, "-days", "30", "-extfile", ext)
        return key, pem
    database = os.path.join(folder, name + ".db")
    open(database, "w").close()
    config = extension_file(folder, name + "-ca", [
        "[ca]", "default_ca=test", "[test]", f"database={database}", f"new_certs_dir={folder}",
        "default_md=sha256", "policy=any", "serial=" + os.path.join(folder, name + ".serial"),
        "[any]", "commonName=supplied"])
    with open(os.path.join(folder, name + ".serial"), "w") as out:
        out.write("1000\n")
    openssl("ca", "-batch", "-notext", "-config", config, "-cert", issuer[1], "-keyfile",
            issuer[0], "-in", csr, "-out", pem, "-startdate", dates[0], "-enddate", dates[1],
            "-extfile", ext)
    return key, pem


def key_identifier(pem):
    """The subject key identifier of a certificate, as hex with colons."""
    text = openssl("x509", "-in", pem, "-noout", "-ext", "subjectKeyIdentifier").decode()
    return text.strip().splitlines()[-1].strip()


def thumbprint(pem):
    text = openssl("x509", "-in", pem, "-noout", "-fingerprint", "-sha1").decode()
    return text.strip().split("=", 1)[1].replace(":", "").upper()


def certificates(out, server_name="127.0.0.1", keys="ec"):
    global key_kind
    key_kind = keys
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    tls_ca = self_signed_root(out, "tls-ca", "/CN=Velmora Test TLS Authority")
    is_address = all(part.isdigit() for part in server_name.split("."))
    server = issued(out, "server", "/CN=" + server_name, tls_ca, [
        f"subjectAltName={'IP' if is_address else 'DNS'}:{server_name}",
        "extendedKeyUsage=serverAuth", "keyUsage=critical,digitalSignature"])

    root = self_signed_root(out, "root", "/CN=Velmora Test Root")
    second_root = self_signed_root(out, "second-root", "/CN=Velmora Test Second Root")
    other_root = self_signed_root(out, "other-root", "/CN=Unaccepted Test Root")
    intermediate = issued(out, "intermediate", "/CN=Velmora Test Intermediate", root,
                          CA_EXTENSIONS)
    other_intermediate = issued(out, "other-intermediate", "/CN=Unaccepted Intermediate",
                                other_root, CA_EXTENSIONS)

    # The intermediate's name and key identifier on a certificate of another key: whoever
    # links a chain by names (or identifiers) alone takes what it issues for the real
    # intermediate's, and only the signature, which does not verify, tells them apart.
    forger = self_signed_root(out, "forged-intermediate", "/CN=Velmora Test Intermediate",
                              key_identifier(intermediate[1]))

    signing = ["keyUsage=critical,digitalSignature", "basicConstraints=critical,CA:FALSE"]
    with_identity = f"extendedKeyUsage={CODE_SIGNING},{IDENTITY}"
    signers = {
        "good": issued(out, "signer-good", "/CN=Velmora Developer", intermediate,
                       [*signing, with_identity]),
        "second_root": issued(out, "signer-second-root", "/CN=Velmora Developer",
                              second_root, [*signing, with_identity]),
        "no_usage": issued(out, "signer-no-usage", "/CN=Velmora Developer", intermediate,
                           signing),
        "other_usage": issued(out, "signer-other-usage", "/CN=Velmora Developer",
                              intermediate, [*signing, f"extendedKeyUsage={CODE_SIGNING}"]),
        "other_root": issued(out, "signer-other-root", "/CN=Velmora Developer",
                             other_intermediate, [*signing, with_identity]),
        "expired": issued(out, "signer-expired", "/CN=Velmora Developer", intermediate,
                          [*signing, with_identity],
                          dates=("20200101000000Z", "20210101000000Z")),
        "forged_issuer": issued(out, "signer-forged-issuer", "/CN=Velmora Developer", forger,
                                [*signing, with_identity]),
    }
    above_intermediate = [intermediate[1], root[1]]
    chains = {"good": above_intermediate, "second_root": [second_root[1]],
              "no_usage": above_intermediate, "other_usage": above_intermediate,
              "other_root": [other_intermediate[1], other_root[1]],
              "expired": above_intermediate, "forged_issuer": above_intermediate}

    # What the system trusts: every root, the unaccepted one too, and the intermediates (a
    # real signature carries those; the system store is where they are found here).
    bundle = os.path.join(out, "trust.pem")
    with open(bundle, "w") as trust:
        for pem in (tls_ca[1], root[1], second_root[1], other_root[1], intermediate[1],
                    other_intermediate[1]):
            with open(pem) as part:
                trust.write(part.read())
    manifest = {
        "identity": IDENTITY,
        "accepted_roots": [thumbprint(root[1]), thumbprint(second_root[1])],
        "trust_bundle": bundle,
        "server_certificate": server[1],
        "server_key": server[0],
        "signers": {case: pair[1] for case, pair in signers.items()},
        "signer_keys": {case: pair[0] for case, pair in signers.items()},
        "signer_chains": chains,
    }
    with open(os.path.join(out, "fixtures.json"), "w") as manifest_file:
        json.dump(manifest, manifest_file, indent=1)
    return manifest


def client_script(version, build):
    with open(os.path.join(HERE, "client.sh.in")) as template:
        return template.read().replace("@VERSION@", version).replace("@BUILD@", build)


def archive(out, name, version, with_client=True, pad=0):
    """OUT/NAME.zip holding the test client of VERSION as velmora.exe (or, without a client,
    another file only), and with PAD > 0 as many random bytes more, stored, so that the
    archive is about that large."""
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, name + ".zip")
    client = client_script(version, name).encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zip_file:
        entry = zipfile.ZipInfo("velmora.exe" if with_client else "README.txt",
                                date_time=(2026, 1, 1, 0, 0, 0))
        entry.create_system = 3  # Unix, so that the mode below is read back on extraction
        entry.external_attr = (0o100755 << 16)
        entry.compress_type = zipfile.ZIP_DEFLATED
        zip_file.writestr(entry, client if with_client else b"no client here\n")
        if pad > 0:
            zip_file.writestr(zipfile.ZipInfo("padding.bin", date_time=(2026, 1, 1, 0, 0, 0)),
                              os.urandom(pad), compress_type=zipfile.ZIP_STORED)
    with open(path, "rb") as data:
        digest = hashlib.sha256(data.read()).hexdigest()
    return {"archive": path, "sha256": digest,
            "client_sha256": hashlib.sha256(client).hexdigest() if with_client else None}


def signed_client(out, client, manifest, case, tamper=False):
    """OUT: a copy of the Windows program CLIENT with an Authenticode signature (SHA-256) by
    the signer `case` of `manifest` (certificates' result), carrying the signer and its chain
    up to the root, as a real signature carries what a verifier needs; case None leaves it
    unsigned. With `tamper`, a byte of the program's own code is changed after signing, so
    the signature no longer matches."""
    out = os.path.abspath(out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    if case is None:
        with open(client, "rb") as source, open(out, "wb") as target:
            target.write(source.read())
    else:
        chain = out + ".certs.pem"
        with open(chain, "w") as certificates_file:
            for pem in [manifest["signers"][case], *manifest["signer_chains"][case]]:
                with open(pem) as part:
                    certificates_file.write(part.read())
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["osslsigncode", "sign", "-certs", chain,
                        "-key", manifest["signer_keys"][case], "-h", "sha256",
                        "-n", "velmora", "-in", client, "-out", out],
                       check=True, capture_output=True)
    if tamper:
        with open(out, "r+b") as program:
            # Past the headers, inside the first section: the code the signature covers.
            program.seek(0x1000)
            byte = program.read(1)
            program.seek(0x1000)
            program.write(bytes([byte[0] ^ 0xFF]))
    return out


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "certificates":
        options = arguments[2:]
        name = options[options.index("--server-name") + 1] if "--server-name" in options \
            else "127.0.0.1"
        json.dump(certificates(arguments[1], name, "rsa" if "--rsa" in options else "ec"),
                  sys.stdout)
    elif len(arguments) >= 4 and arguments[0] == "archive":
        options = arguments[4:]
        pad = int(options[options.index("--pad") + 1]) if "--pad" in options else 0
        json.dump(archive(arguments[1], arguments[2], arguments[3],
                          "--no-client" not in options, pad), sys.stdout)
    else:
        sys.exit(__doc__)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1:])
