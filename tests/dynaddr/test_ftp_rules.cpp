// The FTP upload client's plain decisions and the posted page, from tables: no sockets.
#include "dynaddr/AddressPage.h"
#include "dynaddr/FtpRules.h"

#include <gtest/gtest.h>

TEST(AddressPageBuild, OpenAndClosedFormsAreExactCrOnlyLines)
{
    EXPECT_EQ(BuildAddressPage("GO", "192.168.1.20", "10/12/2026", "09:30", 4444),
              QByteArray("<HTML>\r<P>Parcelwise Page\r<P>IP=192.168.1.20\r<P>DATE=10/12/2026\r"
                         "<P>TIME=09:30\r<P>PORT=4444\r</HTML>\r"));
    EXPECT_EQ(BuildAddressPage("GO", "10.0.0.1", "d", "t", 65535),
              QByteArray("<HTML>\r<P>Parcelwise Page\r<P>IP=10.0.0.1\r<P>DATE=d\r<P>TIME=t\r<P>PORT=65535\r</HTML>\r"));
    EXPECT_EQ(BuildAddressPage("CLOSE", "10.0.0.1", "d", "t", 4444),
              QByteArray("<HTML>\r<P>Parcelwise Page\r<P>CLOSED\r</HTML>\r"));
    for (const char *mode : {"", "go", "Close", "ABORT"})
        EXPECT_TRUE(BuildAddressPage(mode, "10.0.0.1", "d", "t", 4444).isEmpty()) << mode;
    // The page is taken back by this installation's own reader.
    const LookupResult read = ParseAddressPage(BuildAddressPage("GO", "10.0.0.1", "d", "t", 40000));
    EXPECT_EQ(read.Endpoint, (PageEndpoint{"10.0.0.1", 40000}));
    EXPECT_EQ(ParseAddressPage(BuildAddressPage("CLOSE", "10.0.0.1", "d", "t", 4444)).Failure,
              LookupFailure::PageClosed);
}

TEST(FtpUrl, SplitsSiteFileUserInformationAndPort)
{
    using P = FtpUrlParts;
    const std::optional<QByteArray> none;
    const struct {
        const char *url;
        P parts;
    } rows[] = {
        {"ftp://host/page.html", P{"host", "/page.html", none, none, none}},
        {"ftp://host/dir/sub/page.html", P{"host", "/dir/sub/page.html", none, none, none}},
        {"ftp://ann:secret@host:2121/p.html", P{"host", "/p.html", "ann", "secret", "2121"}},
        // User information without a colon leaves login and password as they were.
        {"ftp://ann@host/p.html", P{"host", "/p.html", none, none, none}},
        // An empty password or port after the colon is not taken; an empty login is.
        {"ftp://ann:@host:/p.html", P{"host", "/p.html", "ann", none, none}},
        {"ftp://:pw@host/p.html", P{"host", "/p.html", "", "pw", none}},
        // A password may hold an at sign or a colon.
        {"ftp://ann:p@ss:w@host/p", P{"host", "/p", "ann", "p@ss:w", none}},
        {"ftp://host/", P{"host", "/", none, none, none}},
        {"ftp:///p", P{"", "/p", none, none, none}},
        // Explicit TLS: the same parts, told apart by the scheme.
        {"ftpes://host/page.html", P{"host", "/page.html", none, none, none, true}},
        {"ftpes://ann:p@ss@host:2121/p", P{"host", "/p", "ann", "p@ss", "2121", true}},
        {"ftpes://host", P{}},
        // Implicit TLS is not spoken; schemes are exact.
        {"ftps://host/p", P{}},
        {"FTPES://host/p", P{}},
        {"ftpes:/host/p", P{}},
        // Not an ftp URL, or no "/" after the host: nothing at all.
        {"ftp://host", P{}},
        {"ftp://ann:pw@host:21", P{}},
        {"ftp:/", P{}},
        {"FTP://host/p", P{}},
        {"http://host/p", P{}},
        {"", P{}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ParseFtpUrl(row.url), row.parts) << row.url;
}

TEST(FtpUrl, StartChecksRefuseBadParametersAndOverlayTheUrl)
{
    const auto ok = CheckFtpStart("ftp://ann:pw@host:2121/dir/p.html", "login", "pass", "21");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (FtpTarget{"host", "dir/p.html", "ann", "pw", "2121", 2121}));
    const auto plain = CheckFtpStart("ftp://host/p.html", "login", "pass", "21");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, (FtpTarget{"host", "p.html", "login", "pass", "21", 21}));
    const auto tls = CheckFtpStart("ftpes://host/p.html", "login", "pass", "21");
    ASSERT_TRUE(tls.has_value());
    EXPECT_EQ(*tls, (FtpTarget{"host", "p.html", "login", "pass", "21", 21, true}));
    EXPECT_FALSE(CheckFtpStart("ftps://host/p.html", "login", "pass", "990").has_value());

    const struct {
        const char *url, *login, *password, *port;
    } refused[] = {
        {"", "l", "p", "21"},
        {"ftp://host/p", "", "p", "21"},
        {"ftp://host/p", "l", "", "21"},
        {"ftp://:pw@host/p", "l", "p", "21"},   // the URL's empty login replaces the given one
        {"http://host/p", "l", "p", "21"},
        {"ftp://host", "l", "p", "21"},         // no "/" after the host
        {"ftp:///p", "l", "p", "21"},           // no host
        {"ftp://host/", "l", "p", "21"},        // no file name
        {"ftp://host/p", "l", "p", "0"},
        {"ftp://host/p", "l", "p", "x"},
        {"ftp://host/p", "l", "p", "-21"},
        {"ftp://host/p", "l", "p", "65536"},
        {"ftp://host:99999/p", "l", "p", "21"},
        {"ftp://host/p\nDELE x", "l", "p", "21"}, // nothing may add a command line
        {"ftp://host/p", "l\r\nDELE x", "p", "21"},
        {"ftp://host/p", "l", "p\n", "21"},
    };
    for (const auto &row : refused)
        EXPECT_FALSE(CheckFtpStart(row.url, row.login, row.password, row.port).has_value())
            << row.url << " " << row.login << " " << row.password << " " << row.port;
}

TEST(FtpDataPort, CounterRulesAndPortArgument)
{
    const struct {
        int counter, listenPort, next;
    } rows[] = {
        {1555, 4444, 1556}, {1556, 4444, 1557}, {1998, 4444, 1999}, {1999, 4444, 1002},
        {2500, 4444, 1002}, {1079, 4444, 1082}, {1080, 4444, 1081}, {1416, 4444, 1445},
        {1557, 1558, 1560}, {1999, 1002, 1004}, {1079, 1082, 1084}, {1081, 1082, 1084},
    };
    for (const auto &row : rows)
        EXPECT_EQ(AdvanceDataPort(row.counter, row.listenPort), row.next) << row.counter << " " << row.listenPort;

    // The counter's run from start-up: 1080 and 1417 never come, 2000 wraps to 1002.
    int counter = FirstDataPortCounter;
    QList<int> seen;
    for (int i = 0; i < 1000; ++i)
        seen << (counter = AdvanceDataPort(counter, 4444));
    EXPECT_EQ(seen.first(), 1556);
    EXPECT_EQ(seen[443], 1999);
    EXPECT_EQ(seen[444], 1002);
    EXPECT_TRUE(seen.contains(1082) && seen.contains(1445));
    EXPECT_FALSE(seen.contains(1080) || seen.contains(1417) || seen.contains(2000));
    EXPECT_FALSE(UsableDataPort(1002));
    EXPECT_FALSE(UsableDataPort(1023));
    EXPECT_TRUE(UsableDataPort(1024));

    // Unusable or taken ports are passed over, at most 64 times after the first candidate.
    int c = 1998;
    QList<int> tried;
    const auto record = [&](int port) { tried << port; return port == 1024; };
    EXPECT_EQ(PickDataPort(c, 4444, record), 1024); // 1999 taken, 1002..1023 below 1024
    EXPECT_EQ(tried, (QList<int>{1999, 1024}));
    EXPECT_EQ(c, 1024);
    c = 1555;
    tried.clear();
    EXPECT_EQ(PickDataPort(c, 1556, [&](int port) { tried << port; return tried.size() == 65; }), 1622);
    EXPECT_EQ(tried.first(), 1558); // 1556 is the receive port
    c = 1555;
    tried.clear();
    EXPECT_EQ(PickDataPort(c, 4444, [&](int port) { tried << port; return false; }), std::nullopt);
    EXPECT_EQ(tried.size(), 65);
    EXPECT_EQ(c, 1620);

    EXPECT_EQ(PortArgument(0x7F000001, 1700), "127,0,0,1,6,164");
    EXPECT_EQ(PortArgument(0xC0A80114, 1556), "192,168,1,20,6,20");
    EXPECT_EQ(PortArgument(0xFFFFFFFF, 65535), "255,255,255,255,255,255");
}

TEST(FtpReplyReader, LinesContinuationsAndPartialText)
{
    using R = FtpReplyReader::Result;
    const struct {
        QList<QByteArray> reads;   // fed one after another; the last read's result is checked
        QList<QByteArray> lines;
        bool final;
        const char *code;
    } rows[] = {
        {{"220 ready\r\n"}, {"220 ready"}, true, "220"},
        {{"220-first\r\n220-second\r\n"}, {"220-first", "220-second"}, false, "220"},
        {{"220-first\r\n", "220 last\r\n"}, {"220 last"}, true, "220"},
        // Two replies in one read: both lines, the last one decides.
        {{"331 user ok\r\n230 logged in\r\n"}, {"331 user ok", "230 logged in"}, true, "230"},
        // Split anywhere, also between CR and LF: nothing before the CR LF.
        {{"22", "0 re", "ady\r"}, {}, false, ""},
        {{"22", "0 re", "ady\r", "\n"}, {"220 ready"}, true, "220"},
        // Text after the last CR LF waits for the rest of its line.
        {{"150 go\r\n22", "6 done\r\n"}, {"226 done"}, true, "226"},
        // Short lines, bare LF and CR inside a line.
        {{"22\r\n"}, {"22"}, true, "22"},
        {{"\r\n"}, {""}, true, ""},
        {{"200\r\n"}, {"200"}, true, "200"},
        {{"500 a\nb\rc\r\n"}, {"500 a\nb\rc"}, true, "500"},
        {{"226-\r\n"}, {"226-"}, false, "226"},
    };
    for (const auto &row : rows) {
        FtpReplyReader reader;
        R r;
        for (const QByteArray &read : row.reads)
            r = reader.Feed(read);
        EXPECT_EQ(r.Lines, row.lines) << row.reads.join("|").toStdString();
        EXPECT_EQ(r.Final, row.final) << row.reads.join("|").toStdString();
        EXPECT_EQ(r.Code, QByteArray(row.code)) << row.reads.join("|").toStdString();
        EXPECT_FALSE(r.Overflow);
    }
}

TEST(FtpReplyReader, LineWithoutEndIsBoundedAtSixtyFourKiB)
{
    FtpReplyReader reader;
    const QByteArray chunk(4096, 'x');
    FtpReplyReader::Result r;
    for (int i = 0; i < 16; ++i) {
        r = reader.Feed(chunk);
        ASSERT_FALSE(r.Overflow) << i;
    }
    EXPECT_EQ(reader.Pending(), FtpReplyReader::LineLimit);
    r = reader.Feed("y");
    EXPECT_TRUE(r.Overflow);
    EXPECT_EQ(reader.Pending(), 0);
    // Complete lines of any length are handed on, only an unfinished one is bounded.
    const QByteArray longLine = "250 " + QByteArray(100000, 'z') + "\r\n";
    r = reader.Feed(longLine);
    EXPECT_FALSE(r.Overflow);
    EXPECT_EQ(r.Lines, QList<QByteArray>{longLine.chopped(2)});
}

TEST(FtpReplyTable, RowsMatchFromTheTop)
{
    using A = FtpReplyAction;
    using S = FtpReplyStep;
    const struct {
        const char *code, *expected;
        S step;
        A action;
        bool pageWritten = false;
    } rows[] = {
        // "226" confirms the page only once all of it went out after STOR; before that it is
        // read like any other reply of its step.
        {"226", "150", S::None, A::Success, true},
        {"226", "150", S::None, A::Ignore},
        {"226", "220", S::None, A::Ignore},
        {"226", "331", S::None, A::FailWithCode},
        {"226", "230", S::None, A::Ignore},
        {"226", "200", S::Port, A::Fail882},
        {"226", "331", S::None, A::FailWithCode, true},
        {"220", "220", S::None, A::SendUser},
        {"120", "220", S::None, A::Ignore},
        {"421", "220", S::None, A::FailWithCode},
        {"331", "331", S::None, A::SendPass},
        {"230", "331", S::None, A::FailWithCode}, // anything but 331 after USER ends the attempt
        {"150", "331", S::None, A::FailWithCode},
        {"abc", "331", S::None, A::FailWithCode},
        {"230", "230", S::None, A::SendPwd},
        {"530", "230", S::None, A::FailWithCode},
        {"332", "230", S::None, A::Ignore},
        {"257", "257", S::None, A::SendType},
        {"550", "257", S::None, A::SendType},   // any reply to PWD goes on
        {"200", "200", S::Type, A::SendPort},
        {"504", "200", S::Type, A::Fail882},
        {"250", "200", S::Type, A::Fail882},
        {"200", "200", S::Port, A::SendStor},
        {"500", "200", S::Port, A::Fail882},
        {"200", "200", S::None, A::Ignore},     // a "200" out of turn
        {"150", "150", S::None, A::Ignore},
        {"125", "150", S::None, A::Ignore},
        {"553", "150", S::None, A::FailWithCode},
        {"425", "150", S::None, A::FailWithCode},
        {"4", "150", S::None, A::Ignore},
        {"xyz", "150", S::None, A::Ignore},
        {"", "150", S::None, A::Ignore},
        {" 45", "150", S::None, A::Ignore},
        {"999", "150", S::None, A::FailWithCode},
        {"522", "150", S::None, A::FailWithCode},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DecideFtpReply(row.code, row.expected, row.step, row.pageWritten, false), row.action)
            << row.code << " / " << row.expected << " / " << static_cast<int>(row.step) << " / " << row.pageWritten;

    // The page waits for the server's preliminary reply to STOR.
    EXPECT_TRUE(DataMayFlow("150", "150"));
    EXPECT_TRUE(DataMayFlow("125", "150"));
    EXPECT_FALSE(DataMayFlow("150", "200"));
    EXPECT_FALSE(DataMayFlow("200", "150"));
    EXPECT_FALSE(DataMayFlow("1x0", "150"));
    EXPECT_FALSE(DataMayFlow("15", "150"));
}

// Over TLS: AUTH TLS before USER, PBSZ and PROT after the login, passive mode after TYPE A.
// Any answer but "234" to AUTH TLS ends the attempt (never a login in the clear).
TEST(FtpReplyTable, TlsRowsAskForTlsProtectionAndPassiveMode)
{
    using A = FtpReplyAction;
    using S = FtpReplyStep;
    const struct {
        const char *line, *expected;
        S step;
        A action;
        bool pageWritten = false;
    } rows[] = {
        {"220 ready", "220", S::None, A::SendAuth},
        {"234 AUTH TLS successful", "234", S::None, A::StartTls},
        {"500 AUTH not understood", "234", S::None, A::Fail855},
        {"502 not implemented", "234", S::None, A::Fail855},
        {"334 ADAT needed", "234", S::None, A::Fail855},
        {"200 ok", "234", S::None, A::Fail855},
        {"226 done", "234", S::None, A::Fail855},
        {"331 password", "331", S::None, A::SendPass},
        {"230 logged in", "230", S::None, A::SendPbsz},
        {"530 no", "230", S::None, A::FailWithCode},
        {"200 PBSZ=0", "200", S::Pbsz, A::SendProt},
        {"500 PBSZ?", "200", S::Pbsz, A::Fail857},
        {"200 PROT now Private", "200", S::Prot, A::SendPwd},
        {"536 level not supported", "200", S::Prot, A::Fail857},
        {"257 \"/\"", "257", S::None, A::SendType},
        {"200 Type set", "200", S::Type, A::SendEpsv},
        {"504 no", "200", S::Type, A::Fail882},
        {"229 Entering Extended Passive Mode (|||50000|)", "229", S::Epsv, A::ConnectData},
        {"500 EPSV not understood", "229", S::Epsv, A::SendPasv},
        {"229 no port here", "229", S::Epsv, A::SendPasv},
        {"227 Entering Passive Mode (127,0,0,1,195,80)", "229", S::Epsv, A::SendPasv},
        {"227 Entering Passive Mode (127,0,0,1,195,80).", "227", S::Pasv, A::ConnectData},
        {"227 nothing", "227", S::Pasv, A::Fail882},
        {"425 no", "227", S::Pasv, A::Fail882},
        {"150 ok", "150", S::None, A::Ignore},
        {"226 done", "150", S::None, A::Success, true},
        {"226 done", "150", S::None, A::Ignore},
        {"522 SSL connection failed: session reuse required", "150", S::None, A::Fail856},
        {"522 x", "200", S::Type, A::Fail882},
        // After the passive reply nothing is awaited until STOR: a stray reply moves nothing.
        {"229 (|||50001|)", "", S::None, A::Ignore},
        {"421 bye", "", S::None, A::FailWithCode},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DecideFtpReply(row.line, row.expected, row.step, row.pageWritten, true), row.action)
            << row.line << " / " << row.expected << " / " << static_cast<int>(row.step);
}

TEST(FtpReplyTable, PassivePortFromEpsvAndPasvReplies)
{
    const struct {
        const char *line;
        std::optional<int> port;
    } rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 (!!!1!)", 1},
        {"229 (|||65535|)", 65535},
        {"229 (|||65536|)", std::nullopt},
        {"229 (|||0|)", std::nullopt},
        {"229 (|||123456|)", std::nullopt},
        {"229 (||6446|)", std::nullopt},
        {"229 (|||6446|", std::nullopt},
        {"229 (|||6446!)", std::nullopt},
        {"229 (1116446|)", std::nullopt},  // a digit is no delimiter
        {"229 (|||-5|)", std::nullopt},
        {"229 (|||", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 50000},
        {"227 =10,0,0,1,0,21", 21},
        {"227 (127,0,0,1,256,0)", std::nullopt},
        {"227 (127,0,0,1,0,0)", std::nullopt},
        {"227 (127,0,0,1,4)", std::nullopt},
        {"227 (127,0,0,1,4,", std::nullopt},
        {"227 (127;0,0,1,4,1)", std::nullopt},
        {"227 no numbers", std::nullopt},
        {"200 (|||6446|)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(PassivePort(row.line), row.port) << row.line;
}

TEST(FtpFinish, OutcomesRetriesAndDiagnostics)
{
    using E = FtpEnding;
    const struct {
        const char *status;
        int attempt, limit;
        E ending;
        const char *code;
        QList<QByteArray> diagnostics;
    } rows[] = {
        {"884", 1, 1, E::Aborted, "884", {"* !!! Aborted by user"}},
        {"852", 1, 1, E::Done, "802", {"* Internal Status = 852", "* !!! File Sent "}},
        {"852", 3, 1, E::Done, "802", {"* Internal Status = 852", "* !!! File Sent "}},
        {"530", 1, 1, E::Failed, "530",
         {"* Internal Status = 530", "* !!! Login Incorrect", "* !!! Retry Limit Reached "}},
        {"530", 1, 3, E::Retry, "530", {"* Internal Status = 530", "* !!! Login Incorrect"}},
        {"553", 1, 3, E::Failed, "550", {"* Internal Status = 553", "* !!! Remote File Not Found"}},
        {"550", 1, 1, E::Failed, "550", {"* Internal Status = 550", "* !!! Retry Limit Reached "}},
        {"221", 1, 3, E::Failed, "221", {"* Internal Status = 221", "* !!! Aborted by user"}},
        {"803", 1, 3, E::Failed, "803", {"* Internal Status = 803", "* !!! Domain not found"}},
        {"809", 1, 3, E::Failed, "809", {"* Internal Status = 809"}},
        {"853", 1, 3, E::Retry, "853", {"* Internal Status = 853", "* !!! Domain not found"}},
        {"851", 2, 3, E::Retry, "851", {"* Internal Status = 851", "* OT doesn't like the port! - restarting"}},
        {"851", 3, 3, E::Failed, "851", {"* Internal Status = 851", "* !!! Retry Limit Reached "}},
        {"801", 1, 2, E::Retry, "801", {"* Internal Status = 801", "* Control connect rejected - restarting"}},
        {"801", 1, 1, E::Failed, "801", {"* Internal Status = 801", "* !!! Retry Limit Reached "}},
        {"813", 1, 2, E::Retry, "813", {"* Internal Status = 813", "* Control Timeout - restarting"}},
        {"812", 1, 2, E::Retry, "812", {"* Internal Status = 812", "* Data Timeout - restarting"}},
        {"802", 1, 2, E::Retry, "802", {"* Internal Status = 802"}},
        {"882", 1, 2, E::Retry, "882", {"* Internal Status = 882"}},
        {"421", 1, 2, E::Retry, "421", {"* Internal Status = 421"}},
        {"421", 1, 1, E::Failed, "421", {"* Internal Status = 421", "* !!! Retry Limit Reached "}},
        // The TLS failures are final whatever the retry limit.
        {"855", 1, 3, E::Failed, "855", {"* Internal Status = 855", "* !!! Server refused AUTH TLS"}},
        {"856", 1, 3, E::Failed, "856", {"* Internal Status = 856", "* !!! TLS handshake or certificate failed"}},
        {"857", 1, 3, E::Failed, "857", {"* Internal Status = 857", "* !!! Server refused PBSZ or PROT"}},
        {"855", 1, 1, E::Failed, "855",
         {"* Internal Status = 855", "* !!! Server refused AUTH TLS", "* !!! Retry Limit Reached "}},
    };
    for (const auto &row : rows) {
        const FtpFinish f = DecideFtpFinish(row.status, row.attempt, row.limit);
        EXPECT_EQ(f.Ending, row.ending) << row.status << " " << row.attempt << "/" << row.limit;
        EXPECT_EQ(f.Code, QByteArray(row.code)) << row.status;
        EXPECT_EQ(f.Diagnostics, row.diagnostics) << row.status << " " << row.attempt << "/" << row.limit;
    }
}

TEST(FtpRecords, FormatAndDiagnosticTexts)
{
    EXPECT_EQ(FormatFtpRecord({FtpWord::Go, "000"}), "FTPFTP\\GO\\000\\\r");
    EXPECT_EQ(FormatFtpRecord({FtpWord::Disk, "000"}), "FTPFTP\\DISK\\000\\\r");
    EXPECT_EQ(FormatFtpRecord({FtpWord::Retry, "2"}), "FTPFTP\\RETRY\\2\\\r");
    EXPECT_EQ(FormatFtpRecord({FtpWord::Done, "802"}), "FTPFTP\\DONE\\802\\\r");
    EXPECT_EQ(FormatFtpRecord({FtpWord::Error, "530"}), "FTPFTP\\ERROR\\530\\\r");
    EXPECT_EQ(FormatFtpRecord({FtpWord::Abort, "884"}), "FTPFTP\\ABORT\\884\\\r");

    const struct {
        const char *code, *text;
    } rows[] = {{"899", "User Abort"}, {"884", "Abort"}, {"803", "Domain not found"},
                {"801", "Connection refused"}, {"530", "Incorrect Login"}, {"855", "AUTH TLS refused"},
                {"856", "TLS handshake or certificate failure"}, {"857", "PBSZ/PROT refused"},
                {"812", ""}, {"550", ""}};
    for (const auto &row : rows)
        EXPECT_EQ(FtpDiagnosticText(row.code), QByteArray(row.text)) << row.code;
}

TEST(UrlMask, PasswordIsMaskedForDisplayAndRestoredAfterEditing)
{
    const struct {
        const char *url, *masked;
    } rows[] = {
        {"ftp://me:s3cret@ftp.example/pages/me.html", "ftp://me:********@ftp.example/pages/me.html"},
        {"ftp://me:p@ss@ftp.example:2121/me.html", "ftp://me:********@ftp.example:2121/me.html"}, // at sign in it
        {"ftpes://me:s3cret@ftp.example/me.html", "ftpes://me:********@ftp.example/me.html"},
        {"http://me:a:b@host/p", "http://me:********@host/p"},
        {"https://me:x@host", "https://me:********@host"},
        {"ftp://me@ftp.example/me.html", "ftp://me@ftp.example/me.html"},   // a login alone stays
        {"ftp://me:@ftp.example/me.html", "ftp://me:@ftp.example/me.html"}, // no password
        {"ftp://ftp.example:21/me.html", "ftp://ftp.example:21/me.html"},
        {"ftp://ftp.example/a:b@c", "ftp://ftp.example/a:b@c"},             // in the path, not the host part
        {"ftp://", "ftp://"},
        {"me:s3cret@host", "me:s3cret@host"},                               // no scheme, no URL
        {"", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(MaskUrlPassword(row.url), row.masked);
        // Taken back unedited, the masked form is the stored URL again.
        EXPECT_EQ(RestoreUrlPassword(MaskUrlPassword(row.url), row.url), row.url);
    }
    const QByteArray stored = "ftp://me:s3cret@ftp.example/me.html";
    // Edited elsewhere, the password stays; typed anew, the new one counts.
    EXPECT_EQ(RestoreUrlPassword("ftp://me:********@ftp.example:2121/other.html", stored),
              "ftp://me:s3cret@ftp.example:2121/other.html");
    EXPECT_EQ(RestoreUrlPassword("ftp://me:n3w@ftp.example/me.html", stored), "ftp://me:n3w@ftp.example/me.html");
    EXPECT_EQ(RestoreUrlPassword("ftp://ftp.example/me.html", stored), "ftp://ftp.example/me.html");
    // Nothing to restore from: the text stands as typed.
    EXPECT_EQ(RestoreUrlPassword("ftp://me:********@h/p", "ftp://h/p"), "ftp://me:********@h/p");
}
