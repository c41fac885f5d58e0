// The preferences window: what it shows, the values it refuses and the values it stores.
#include "UiFixture.h"
#include "core/Preferences.h"
#include "ui/PrefWin.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>

namespace {

struct Entry {
    QString send = "1", receive = "2", port = "4444";
    bool dynamic = false;
    QString url = "ftp://", login, password;
};

// The default entry with other channel counts and port.
Entry WithNumbers(const QString &send, const QString &receive, const QString &port)
{
    Entry e;
    e.send = send;
    e.receive = receive;
    e.port = port;
    return e;
}

class PrefWinTest : public WindowTest<PrefWin> {
protected:
    void Fill(const Entry &e)
    {
        ClickOn(Radio(e.dynamic ? "RadioButton2" : "RadioButton1"));
        TypeInto(Edit("Editfield1"), e.send);
        TypeInto(Edit("Editfield2"), e.receive);
        TypeInto(Edit("Editfield3"), e.port);
        TypeInto(Edit("Editfield4"), e.url);
        TypeInto(Edit("Editfield5"), e.login);
        TypeInto(Edit("Editfield6"), e.password);
    }
};

TEST_F(PrefWinTest, OpensWithTheCurrentSettings)
{
    inst.engine->Prefs.SendChannels = 3;
    inst.engine->Prefs.ReceiveChannels = 4;
    inst.engine->Prefs.ListenPort = 5001;
    inst.engine->Prefs.AddressType = AddressKind::Dynamic;
    inst.engine->Prefs.FtpUrl = "ftp://host/dir";
    inst.engine->Prefs.FtpLogin = "me";
    inst.engine->Prefs.FtpPassword = "secret";
    Open();
    EXPECT_EQ(win->windowTitle(), "Parcelwise Preferences");
    EXPECT_EQ(Edit("Editfield1")->text(), "3");
    EXPECT_EQ(Edit("Editfield2")->text(), "4");
    EXPECT_EQ(Edit("Editfield3")->text(), "5001");
    EXPECT_EQ(Edit("Editfield4")->text(), "ftp://host/dir");
    EXPECT_EQ(Edit("Editfield5")->text(), "me");
    EXPECT_EQ(Edit("Editfield6")->text(), "secret");
    EXPECT_TRUE(Radio("RadioButton2")->isChecked());
    EXPECT_TRUE(Edit("Editfield4")->isEnabled());
    ClickOn(Radio("RadioButton1"));
    for (const char *name : {"Editfield4", "Editfield5", "Editfield6"})
        EXPECT_FALSE(Edit(name)->isEnabled()) << name;
    SaveScreenshot(win.get(), "pref_win");
}

TEST_F(PrefWinTest, RefusesBadValuesWithAMessageAndTheFocusOnTheField)
{
    struct Case {
        Entry entry;
        QString message;
        const char *focused;
    };
    auto dyn = [](QString url, QString login, QString password) {
        Entry e;
        e.dynamic = true;
        e.url = url;
        e.login = login;
        e.password = password;
        return e;
    };
    const Case cases[] = {
        {WithNumbers("5", "2", "4444"), "Please enter a value between 0 and 4", "Editfield1"},
        {WithNumbers("-1", "2", "4444"), "Please enter a value between 0 and 4", "Editfield1"},
        {WithNumbers("4.4", "2", "4444"), "Please enter a value between 0 and 4", "Editfield1"},
        {WithNumbers("1", "0", "4444"), "Please enter a value between 1 and 4", "Editfield2"},
        {WithNumbers("1", "x", "4444"), "Please enter a value between 1 and 4", "Editfield2"},
        {WithNumbers("1", "5", "4444"), "Please enter a value between 1 and 4", "Editfield2"},
        {WithNumbers("1", "2", "1023"), "Please enter a value between 1024 and 65535", "Editfield3"},
        {WithNumbers("1", "2", ""), "Please enter a value between 1024 and 65535", "Editfield3"},
        {WithNumbers("1", "2", "65536"), "Please enter a value between 1024 and 65535", "Editfield3"},
        {WithNumbers("1", "2", "99999999999999999999"), "Please enter a value between 1024 and 65535", "Editfield3"},
        {dyn("ftp://", "me", "pw"), "Please enter a valid URL", "Editfield4"},
        {dyn("   ", "me", "pw"), "Please enter a valid URL", "Editfield4"},
        {dyn("FTP://host", "me", "pw"), "Please enter a full 'ftp://' URL", "Editfield4"},
        {dyn("http://host", "me", "pw"), "Please enter a full 'ftp://' URL", "Editfield4"},
        // FTP over explicit TLS passes the URL check; implicit TLS is not offered.
        {dyn("ftpes://", "me", "pw"), "Please enter a valid URL", "Editfield4"},
        {dyn("ftps://host", "me", "pw"), "Please enter a full 'ftp://' URL", "Editfield4"},
        {dyn("ftpes://host", "  ", "pw"), "Please enter a valid Login", "Editfield5"},
        {dyn("ftp://host", "  ", "pw"), "Please enter a valid Login", "Editfield5"},
        {dyn("ftp://host", "me", ""), "Please enter a valid Password", "Editfield6"},
    };
    const Preferences before = inst.engine->Prefs;
    Open();
    for (const Case &c : cases) {
        inst.prompt.messages.clear();
        Fill(c.entry);
        ClickOn(Button("PushButton1"));
        EXPECT_EQ(inst.prompt.messages, QStringList({c.message})) << c.message.toStdString();
        EXPECT_EQ(win->focusWidget(), Edit(c.focused)) << c.message.toStdString();
        EXPECT_TRUE(win->isVisible());
    }
    EXPECT_EQ(inst.engine->Prefs.SendChannels, before.SendChannels);
    EXPECT_EQ(inst.engine->Prefs.ListenPort, before.ListenPort);
    EXPECT_FALSE(QFile::exists(inst.file("Parcelwise_Prefs")));
}

TEST_F(PrefWinTest, PortMappingChoiceIsShownAndStored)
{
    inst.engine->Prefs.PortMapping = true;
    Open();
    auto *choice = win->findChild<QComboBox *>(QStringLiteral("PortMapping"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), "Automatic");
    choice->setCurrentIndex(choice->findText(QStringLiteral("Off")));
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty());
    EXPECT_FALSE(inst.engine->Prefs.PortMapping);
    Preferences stored;
    stored.PortMapping = true;
    LoadPrefsFile(inst.dir.path(), stored);
    EXPECT_FALSE(stored.PortMapping);

    Open();
    EXPECT_EQ(win->findChild<QComboBox *>(QStringLiteral("PortMapping"))->currentText(), "Off");
}

TEST_F(PrefWinTest, PickingDynamicTurnsOnTheMappingUnlessThePersonChoseOne)
{
    // A static installation saved its mapping as "Off"; a dynamic one maps by default.
    inst.engine->Prefs.PortMapping = false;
    Open();
    auto *choice = win->findChild<QComboBox *>(QStringLiteral("PortMapping"));
    ASSERT_EQ(choice->currentText(), "Off");
    ClickOn(Radio("RadioButton2"));
    EXPECT_EQ(choice->currentText(), "Automatic");
    ClickOn(Radio("RadioButton1"));
    EXPECT_EQ(choice->currentText(), "Off");

    // A mapping the person picked stays as picked.
    Open();
    choice = win->findChild<QComboBox *>(QStringLiteral("PortMapping"));
    choice->setCurrentIndex(choice->findText(QStringLiteral("Off")));
    emit choice->activated(choice->currentIndex());
    ClickOn(Radio("RadioButton2"));
    EXPECT_EQ(choice->currentText(), "Off");
}

TEST_F(PrefWinTest, EncryptionChoiceIsShownAndStored)
{
    inst.engine->Prefs.Encryption = EncryptionSetting::Prefer;
    Open();
    auto *choice = win->findChild<QComboBox *>(QStringLiteral("Encryption"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->currentText(), "Prefer");
    choice->setCurrentIndex(choice->findText(QStringLiteral("Require")));
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty());
    EXPECT_EQ(inst.engine->Prefs.Encryption, EncryptionSetting::Require);
    Preferences stored;
    LoadPrefsFile(inst.dir.path(), stored);
    EXPECT_EQ(stored.Encryption, EncryptionSetting::Require);

    inst.engine->Prefs.Encryption = EncryptionSetting::Off;
    Open();
    EXPECT_EQ(win->findChild<QComboBox *>(QStringLiteral("Encryption"))->currentText(), "Off");
}

TEST_F(PrefWinTest, StoresRoundedNumbersAndTheFieldsAsTyped)
{
    struct Case {
        Entry entry;
        int send, receive, port;
    };
    const Case cases[] = {
        {WithNumbers("2.5", "2", "4444"), 2, 2, 4444},
        {WithNumbers("3.5", "1.5", "1024"), 4, 2, 1024},
        {WithNumbers(" 0", "4abc", "65535"), 0, 4, 65535},
        {WithNumbers("1", "3", "5000.5"), 1, 3, 5000},
    };
    for (const Case &c : cases) {
        Open();
        Fill(c.entry);
        ClickOn(Button("PushButton1"));
        EXPECT_TRUE(inst.prompt.messages.isEmpty());
        EXPECT_FALSE(win->isVisible());
        EXPECT_EQ(win->result(), QDialog::Accepted);
        EXPECT_EQ(inst.engine->Prefs.SendChannels, c.send);
        EXPECT_EQ(inst.engine->Prefs.ReceiveChannels, c.receive);
        EXPECT_EQ(inst.engine->Prefs.ListenPort, c.port);
        Preferences stored;
        LoadPrefsFile(inst.dir.path(), stored);
        EXPECT_EQ(stored.SendChannels, c.send);
        EXPECT_EQ(stored.ListenPort, c.port);
    }
}

TEST_F(PrefWinTest, StoresTheFtpFieldsUntrimmedAndAcceptsAnEmptyUrlWhenStatic)
{
    Open();
    Entry e;
    e.url = "";
    e.login = " kept ";
    Fill(e);
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty());
    EXPECT_EQ(inst.engine->Prefs.AddressType, AddressKind::Static);
    EXPECT_EQ(inst.engine->Prefs.FtpUrl, "");
    EXPECT_EQ(inst.engine->Prefs.FtpLogin, " kept ");

    Open();
    Entry d;
    d.dynamic = true;
    d.url = "ftp://host/page.html ";
    d.login = "me ";
    d.password = QString::fromUtf8(" p\u00e4ss");
    Fill(d);
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty());
    EXPECT_EQ(inst.engine->Prefs.AddressType, AddressKind::Dynamic);
    EXPECT_EQ(inst.engine->Prefs.FtpUrl, "ftp://host/page.html ");
    EXPECT_EQ(inst.engine->Prefs.FtpLogin, "me ");
    EXPECT_EQ(inst.engine->Prefs.FtpPassword, QString::fromUtf8(" p\u00e4ss").toLocal8Bit());
    Preferences stored;
    LoadPrefsFile(inst.dir.path(), stored);
    EXPECT_EQ(stored.AddressType, AddressKind::Dynamic);
    EXPECT_EQ(stored.FtpPassword, inst.engine->Prefs.FtpPassword);
}

TEST_F(PrefWinTest, SaysWhenChangesApplyMasksThePasswordAndMovesThePortAtOnce)
{
    inst.engine->StartChannels();
    inst.engine->QueueTick();
    ASSERT_EQ(inst.engine->ListeningPort(), inst.port);
    Open();
    auto *note = win->findChild<QLabel *>("TakesEffectNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().contains("next start"));
    QLineEdit *password = Edit("Editfield6");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    ClickOn(Radio("RadioButton2"));
    ClickOn(win->findChild<QCheckBox *>("Editfield6Show"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);

    // Channel counts wait for the next start; the port is listened on as soon as it is saved.
    const int newPort = FreeLoopbackPort();
    Entry e = WithNumbers("3", "3", QString::number(newPort));
    Fill(e);
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty()) << inst.prompt.messages.join('|').toStdString();
    EXPECT_EQ(inst.engine->ListeningPort(), newPort);
    EXPECT_EQ(inst.engine->Receivers()[2].Letter, ReceiveLetter::Disabled);

    // Saving again without a new port leaves the listener alone.
    Open();
    ClickOn(Button("PushButton1"));
    EXPECT_EQ(inst.engine->ListeningPort(), newPort);
}

TEST_F(PrefWinTest, CancelLeavesSettingsAndFileAlone)
{
    Open();
    Entry e = {"4", "4", "6000", true, "ftp://x", "l", "p"};
    Fill(e);
    ClickOn(Button("PushButton2"));
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(win->result(), QDialog::Rejected);
    EXPECT_EQ(inst.engine->Prefs.SendChannels, 1);
    EXPECT_EQ(inst.engine->Prefs.AddressType, AddressKind::Static);
    EXPECT_FALSE(QFile::exists(inst.file("Parcelwise_Prefs")));
}

} // namespace

TEST_F(PrefWinTest, FtpFieldsKeepTheirBytesAndNeverSplitTheFile)
{
    inst.engine->Prefs.AddressType = AddressKind::Dynamic;
    inst.engine->Prefs.FtpUrl = "ftp://h\xE9/x";
    inst.engine->Prefs.FtpLogin = "l\xE9";
    inst.engine->Prefs.FtpPassword = "p\xE9";
    Open();
    // A pasted line break would otherwise start a new line (and key) of the preferences file.
    Edit("Editfield5")->setText(QStringLiteral("me\rSE9\nx"));
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty()) << inst.prompt.messages.join('|').toStdString();
    EXPECT_EQ(inst.engine->Prefs.FtpUrl, QByteArray("ftp://h\xE9/x"));
    EXPECT_EQ(inst.engine->Prefs.FtpPassword, QByteArray("p\xE9"));
    EXPECT_EQ(inst.engine->Prefs.FtpLogin, QByteArray("meSE9x"));
    Preferences reread;
    LoadPrefsFile(inst.engine->Paths().ProgramFolder, reread);
    EXPECT_EQ(reread.FtpLogin, QByteArray("meSE9x"));
    EXPECT_EQ(reread.SendChannels, inst.engine->Prefs.SendChannels);
}

TEST_F(PrefWinTest, PasswordInTheFtpUrlShowsMaskedAndIsKeptUnlessRetyped)
{
    inst.engine->Prefs.AddressType = AddressKind::Dynamic;
    inst.engine->Prefs.FtpUrl = "ftp://me:s3cret@ftp.example/me.html";
    inst.engine->Prefs.FtpLogin = "me";
    inst.engine->Prefs.FtpPassword = "pw";
    Open();
    EXPECT_EQ(Edit("Editfield4")->text(), "ftp://me:********@ftp.example/me.html");
    // Saved with another file name, the stored password stays.
    TypeInto(Edit("Editfield4"), QStringLiteral("ftp://me:********@ftp.example/other.html"));
    ClickOn(Button("PushButton1"));
    ASSERT_TRUE(inst.prompt.messages.isEmpty()) << inst.prompt.messages.join('|').toStdString();
    EXPECT_EQ(inst.engine->Prefs.FtpUrl, "ftp://me:s3cret@ftp.example/other.html");
    // A password typed over the mask replaces it.
    Open();
    TypeInto(Edit("Editfield4"), QStringLiteral("ftp://me:n3w@ftp.example/other.html"));
    ClickOn(Button("PushButton1"));
    EXPECT_EQ(inst.engine->Prefs.FtpUrl, "ftp://me:n3w@ftp.example/other.html");
}
