#include "manifest_signer.h"

#include "atomic_file.h"
#include "manifest_signature.h"
#include "update_layout.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

void ManifestSigner::KeyFree::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

ManifestSigner::ManifestSigner() = default;
ManifestSigner::~ManifestSigner() = default;

bool ManifestSigner::load(const QString &pem_file, QString *error)
{
    key.reset();
    QFile file(pem_file);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read the signing key %1: %2").arg(pem_file, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    key.reset(bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (key && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519)
        return true;
    key.reset();
    if (pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----"))
        *error = QStringLiteral("cannot decrypt the signing key %1 (wrong passphrase, or no "
                                "terminal to ask for it)")
                     .arg(pem_file);
    else
        *error = QStringLiteral("the signing key %1 is no Ed25519 private key in PEM "
                                "(make one with: openssl genpkey -algorithm ed25519)")
                     .arg(pem_file);
    return false;
}

QByteArray ManifestSigner::public_key() const
{
    QByteArray raw(manifest_signature::PUBLIC_KEY_SIZE, '\0');
    size_t size = size_t(raw.size());
    if (!key ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()),
                                    &size) != 1)
        return QByteArray();
    return raw;
}

bool ManifestSigner::sign(const QByteArray &message, QByteArray *signature) const
{
    signature->fill('\0', manifest_signature::SIGNATURE_SIZE);
    size_t size = size_t(signature->size());
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself: no digest is named, and the whole
    // message goes in one call.
    const bool signed_ok = key && context &&
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature->data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size())) == 1 &&
        size == size_t(manifest_signature::SIGNATURE_SIZE);
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return signed_ok;
}

bool ManifestSigner::sign_manifest(const QString &tree, QString *error) const
{
    const QString manifest_path = tree + QLatin1Char('/') + update_layout::manifest_file();
    QFile manifest(manifest_path);
    if (!manifest.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1 to sign it: %2")
                     .arg(manifest_path, manifest.errorString());
        return false;
    }
    QByteArray signature;
    if (!sign(manifest.readAll(), &signature)) {
        *error = QStringLiteral("cannot sign %1").arg(manifest_path);
        return false;
    }
    const QString path = manifest_path + manifest_signature::file_suffix();
    QString reason;
    if (atomic_file::write(path, signature, &reason))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
    return false;
}
