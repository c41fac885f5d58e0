// The installation's key file and the pinned peer keys: made once and kept, never replaced when
// damaged, the fingerprint that people compare, and a pins file that is trusted whole or not at
// all.
#include "TestSupport.h"
#include "core/Identity.h"
#include "core/Pins.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace {

int ModeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// The SHA-256 of the certificate's SubjectPublicKeyInfo, taken by OpenSSL on its own.
QByteArray OpenSslKeyHash(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return {};
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    const QByteArray spki(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    X509_free(cert);
    return QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toHex().toUpper();
}

TEST(Identity, MadeAtFirstStartThenKept)
{
    ScratchDir dir;
    const IdentityLoad first = LoadOrMakeIdentity(dir.path());
    ASSERT_EQ(first.status, IdentityLoad::Made) << first.problem.constData();
    ASSERT_TRUE(first.identity.IsValid());
    const QByteArray pem = dir.read(KeyFileName);
    EXPECT_TRUE(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(pem.contains("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(ModeOf(dir.file(KeyFileName)), 0600);
    EXPECT_EQ(first.identity.key.algorithm(), QSsl::Ec);
    EXPECT_EQ(first.identity.certificate.publicKey().length(), 256);
    EXPECT_TRUE(IsFingerprint(first.identity.fingerprint));
    EXPECT_EQ(first.identity.fingerprint, OpenSslKeyHash(pem));

    const IdentityLoad again = LoadOrMakeIdentity(dir.path());
    EXPECT_EQ(again.status, IdentityLoad::Loaded);
    EXPECT_EQ(again.identity.fingerprint, first.identity.fingerprint);
    EXPECT_EQ(dir.read(KeyFileName), pem);

    // Another folder, another key.
    ScratchDir other;
    EXPECT_NE(LoadOrMakeIdentity(other.path()).identity.fingerprint, first.identity.fingerprint);
}

TEST(Identity, DamagedFileIsReportedAndNeverReplaced)
{
    const QByteArray a = MakeIdentityPem();
    const QByteArray b = MakeIdentityPem();
    ASSERT_FALSE(a.isEmpty());
    const qsizetype certAt = a.indexOf("-----BEGIN CERTIFICATE-----");
    const qsizetype certAtB = b.indexOf("-----BEGIN CERTIFICATE-----");
    const struct {
        const char *what;
        QByteArray content;
    } cases[] = {
        {"empty", ""},
        {"garbage", "not a key at all\n"},
        {"key only", a.left(certAt)},
        {"certificate only", a.mid(certAt)},
        {"cut short", a.left(a.size() - 40)},
        {"another key's certificate", a.left(certAt) + b.mid(certAtB)},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        dir.write(KeyFileName, c.content);
        const IdentityLoad load = LoadOrMakeIdentity(dir.path());
        EXPECT_EQ(load.status, IdentityLoad::Damaged) << c.what;
        EXPECT_FALSE(load.identity.IsValid()) << c.what;
        EXPECT_FALSE(load.problem.isEmpty()) << c.what;
        EXPECT_EQ(dir.read(KeyFileName), c.content) << c.what;
    }
}

TEST(Identity, FingerprintIsShownInGroupsOfFour)
{
    const QByteArray hex = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    EXPECT_EQ(GroupedFingerprint(hex), "0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567 "
                                       "89AB CDEF");
    EXPECT_TRUE(KeyFingerprint(QSslCertificate()).isEmpty());
}

// ---- Pins --------------------------------------------------------------------------------

const QByteArray FpA = QByteArray(64, 'A');
const QByteArray FpB = QByteArray("0123456789ABCDEF").repeated(4);

TEST(Pins, FileFormatRoundTrips)
{
    PinMap pins;
    pins.insert("alice", FpA);
    pins.insert("bob\tsmith", FpB);
    pins.insert("odd%\r\nname", FpA);
    const QByteArray text = EncodePins(pins);
    EXPECT_TRUE(text.contains("alice\t" + FpA + "\n"));
    EXPECT_TRUE(text.contains("bob\tsmith\t" + FpB + "\n"));
    EXPECT_TRUE(text.contains("odd%25%0D%0Aname\t" + FpA + "\n"));
    EXPECT_EQ(text.count('\n'), 3);
    const std::optional<PinMap> back = DecodePins(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, pins);
    EXPECT_EQ(DecodePins(""), PinMap());
}

TEST(Pins, AnyDamagedLineMakesTheWholeFileUnreadable)
{
    const QByteArray good = "alice\t" + FpA + "\n";
    for (const QByteArray &bad : {good + "bob\n", good + "bob\t" + FpA.toLower() + "\n", good.left(good.size() - 1),
                                  good + "bob\t" + FpA.left(63) + "\n", QByteArray("\n"), good + "b%zz\t" + FpA + "\n"})
        EXPECT_FALSE(DecodePins(bad).has_value()) << bad.constData();
}

TEST(Pins, StoreKeepsPinsAcrossLoadsAndForgets)
{
    ScratchDir dir;
    PinStore store;
    store.Load(dir.path());
    EXPECT_FALSE(store.Unreadable());
    EXPECT_FALSE(store.PinOf("alice"));
    ASSERT_TRUE(store.Pin("alice", FpA));
    ASSERT_TRUE(store.Pin("bob", FpB));
    EXPECT_FALSE(store.Pin("carol", "not hex"));
    EXPECT_EQ(ModeOf(dir.file(PinsFileName)), 0600);

    PinStore restarted;
    restarted.Load(dir.path());
    EXPECT_EQ(restarted.PinOf("alice"), FpA);
    EXPECT_EQ(restarted.PinOf("bob"), FpB);
    EXPECT_FALSE(restarted.PinOf("Alice")); // names match exactly

    ASSERT_TRUE(restarted.Forget("alice"));
    ASSERT_TRUE(restarted.KeepOnly({"alice", "carol"})); // bob was deleted from the users
    PinStore third;
    third.Load(dir.path());
    EXPECT_TRUE(third.All().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.file(PinsFileName))); // no pins, no file
}

TEST(Pins, UnreadableFileIsKeptAndPinsNothing)
{
    ScratchDir dir;
    const QByteArray damaged = "alice\t" + FpA + "\nbroken line\n";
    dir.write(PinsFileName, damaged);
    PinStore store;
    store.Load(dir.path());
    EXPECT_TRUE(store.Unreadable());
    EXPECT_FALSE(store.Problem().isEmpty());
    EXPECT_FALSE(store.PinOf("alice"));
    EXPECT_FALSE(store.Pin("bob", FpB));
    EXPECT_FALSE(store.Forget("alice"));
    EXPECT_EQ(dir.read(PinsFileName), damaged);
}

} // namespace
