// The lookup client against real servers on loopback: a scripted server for the error paths,
// nginx for the page as a web server serves it, over plain HTTP and over TLS.
#include "LocalServers.h"
#include "TestSupport.h"
#include "core/Clock.h"
#include "core/TransferLog.h"
#include "dynaddr/AddressLookup.h"
#include "dynaddr/HttpLookup.h"

#include <QDir>
#include <QSslSocket>
#include <gtest/gtest.h>

namespace {

const QByteArray Page = "<HTML>\r<P>Parcelwise Page\r<P>IP=127.0.0.1\r<P>DATE=10/12/2026\r<P>TIME=09:30\r"
                        "<P>PORT=4444\r</HTML>\r";

// One client on the fake clock, with what its lookups reported.
struct Client {
    FakeClock clock;
    HttpLookup lookup{2, clock};
    QList<QByteArray> pages;
    Client()
    {
        QObject::connect(&lookup, &HttpLookup::Done, [this](int index, quint64 id, const QByteArray &page) {
            EXPECT_EQ(index, 2);
            EXPECT_EQ(id, 7u);
            pages.append(page);
        });
    }
    bool Fetch(const QByteArray &url)
    {
        lookup.Start(7, url);
        EXPECT_TRUE(pages.isEmpty()); // nothing from inside the start
        return WaitFor([this] { return !pages.isEmpty(); });
    }
    QByteArrayList Words() const { return lookup.Reader().Words(); }
};

QByteArray Url(const LocalServer &server, const QByteArray &path = "/bob.html")
{
    return "http://127.0.0.1:" + QByteArray::number(server.Port()) + path;
}

} // namespace

TEST(HttpLookup, ScriptedServerEndings)
{
    const QByteArray pause = "<<PAUSE>>";
    struct Case {
        const char *label;
        QByteArray response;
        QByteArrayList words; // after START and CONNECT
        QByteArray page;
    };
    const Case cases[] = {
        {"redirect with Location",
         "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/bob.html\r\nContent-Type: text/html\r\n\r\n<p>moved</p>",
         {"DATA", "ERR882", "DONE"}, ""},
        {"lower-case content-type", "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\n\r\n" + Page, {"DATA", "DONE"}, Page},
        {"chunks split across reads",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n1" + pause + "4\r\n" +
             Page.left(13) + pause + Page.mid(13, 7) + "\r\n" + QByteArray::number(Page.size() - 20, 16) + "\r\n" +
             Page.mid(20, 10) + pause + Page.mid(30) + "\r\n0\r" + pause + "\n\r\n",
         {"DATA", "DONE"}, Page},
        {"headers split across reads", "HTTP/1.1 200 OK\r" + pause + "\nContent-Ty" + pause + "pe: text/html\r\n\r" + pause +
                                           "\n" + Page.left(10) + pause + Page.mid(10),
         {"DATA", "DONE"}, Page},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Type: text/html\n\n" + Page, {"DATA", "DONE"}, Page},
        {"status 206", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/html\r\n\r\n" + Page, {"DATA", "DONE"}, Page},
        {"not HTML", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + Page, {"DATA", "ERR880", "DONE"}, ""},
        {"closed without a word", "", {"ERR882", "DONE"}, ""},
        // A reset reads as a close: only the framing can tell a page cut short.
        {"reset inside the port line, with a length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(Page.size()) +
             "\r\n\r\n" + Page.left(Page.indexOf("PORT=") + 8) + pause + "<<RESET>>",
         {"DATA", "ERR880", "DONE"}, ""},
        {"reset before the last chunk",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(Page.size(), 16) + "\r\n" + Page + "\r\n" + pause + "<<RESET>>",
         {"DATA", "ERR880", "DONE"}, ""},
        {"reset after the whole length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(Page.size()) +
             "\r\n\r\n" + Page + pause + "<<RESET>>",
         {"DATA", "DONE"}, Page},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        dir.write("response", c.response);
        LocalServer server;
        ASSERT_TRUE(StartScriptedWebServer(server, dir.file("response"))) << server.Output().constData();
        Client client;
        ASSERT_TRUE(client.Fetch(Url(server)));
        EXPECT_EQ(client.Words(), QByteArrayList({"START", "CONNECT"}) + c.words);
        EXPECT_EQ(client.pages, QList<QByteArray>{c.page});
        EXPECT_FALSE(client.lookup.Busy());
    }
}

// The request reaches the server byte for byte: the path after the port, the host alone.
TEST(HttpLookup, RequestBytesOnTheWire)
{
    ScratchDir dir;
    dir.write("response", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + Page);
    LocalServer server;
    ASSERT_TRUE(StartScriptedWebServer(server, dir.file("response"), dir.file("requests")));
    Client client;
    ASSERT_TRUE(client.Fetch("http://me:secret@127.0.0.1:" + QByteArray::number(server.Port()) + "/dyn/bob.html"));
    EXPECT_EQ(client.pages, QList<QByteArray>{Page});
    // The diagnostics show the URL with its password masked.
    EXPECT_TRUE(client.lookup.Reader().Diagnostics().contains("http://me:********@127.0.0.1:"));
    EXPECT_FALSE(client.lookup.Reader().Diagnostics().contains("secret"));
    EXPECT_EQ(dir.read("requests"), "GET /dyn/bob.html HTTP/1.1\r\n"
                                    "Host: 127.0.0.1\r\n"
                                    "Accept: */*\r\n"
                                    "Cache-Control: max-age=0\r\n"
                                    "Pragma: no-cache\r\n"
                                    "Connection: close\r\n"
                                    "User-Agent: Parcelwise/1.0\r\n"
                                    "Referer: http://127.0.0.1/\r\n"
                                    "\r\n");
}

// A server that drips its answer never falls silent for 30 seconds, but a whole lookup ends
// after 60, on the fake clock.
TEST(HttpLookup, DrippingServerMeetsTheLimitOfAWholeLookup)
{
    ScratchDir dir;
    dir.write("response", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + QByteArray("<<PAUSE>><").repeated(20));
    LocalServer server;
    ASSERT_TRUE(StartScriptedWebServer(server, dir.file("response"), {}, true));
    Client client;
    client.lookup.Start(7, Url(server));
    ASSERT_TRUE(WaitFor([&] { return client.lookup.Reader().HeadersDone(); }));
    for (const int seconds : {20, 20, 19}) {
        client.clock.advanceSeconds(seconds);
        const qsizetype before = client.lookup.Reader().ResponseBody().size();
        ASSERT_TRUE(WaitFor([&] { return client.lookup.Reader().ResponseBody().size() > before; }));
        client.lookup.WatchdogTick();
        ASSERT_TRUE(client.lookup.Busy());
    }
    client.clock.advanceSeconds(1);
    client.lookup.WatchdogTick();
    EXPECT_FALSE(client.lookup.Busy());
    EXPECT_EQ(client.Words(), (QByteArrayList{"START", "CONNECT", "DATA", "ERR880", "DONE"}));
    EXPECT_EQ(client.lookup.Reader().SocketStatus(), "993");
    EXPECT_TRUE(client.lookup.Reader().Diagnostics().contains("* Lookup longer than 60 seconds\r\n"));
    EXPECT_EQ(client.pages, QList<QByteArray>{""});
}

// A server that keeps the connection open after the body loses the page to the watchdog: more
// than 30 whole seconds of silence, on the fake clock.
TEST(HttpLookup, ServerKeepingTheConnectionOpenEndsBySilence)
{
    ScratchDir dir;
    dir.write("response", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + Page);
    LocalServer server;
    ASSERT_TRUE(StartScriptedWebServer(server, dir.file("response"), {}, true));
    Client client;
    client.lookup.Start(7, Url(server));
    ASSERT_TRUE(WaitFor([&] { return client.lookup.Reader().ResponseBody() == Page; }));
    client.clock.advanceSeconds(30);
    client.lookup.WatchdogTick();
    Pump(100);
    EXPECT_TRUE(client.lookup.Busy());
    EXPECT_TRUE(client.pages.isEmpty());
    client.clock.advanceSeconds(1);
    client.lookup.WatchdogTick();
    EXPECT_FALSE(client.lookup.Busy());
    EXPECT_EQ(client.Words(), (QByteArrayList{"START", "CONNECT", "DATA", "ERR881", "ERR880", "DONE"}));
    EXPECT_EQ(client.pages, QList<QByteArray>{""});
    EXPECT_TRUE(client.lookup.Reader().Diagnostics().contains("* Timeout"));
}

TEST(HttpLookup, RefusedPortAndUnusableUrls)
{
    const QByteArray refused = "http://127.0.0.1:" + QByteArray::number(FreeLoopbackPort()) + "/bob.html";
    struct Case {
        const char *label;
        QByteArray url;
        QByteArrayList words;
        QByteArray socketStatus;
    };
    const Case cases[] = {
        {"refused", refused, {"START", "ERR882", "ERR880", "DONE"}, " 10061"},
        {"shorter than 7", "http:/", {"START", "ERR882", "ERR880", "DONE"}, "000"},
        {"port 0", "http://127.0.0.1:0/bob.html", {"START", "ERR882", "ERR880", "DONE"}, "000"},
        {"no host", "http:///bob.html", {"START", "ERR882", "ERR880", "DONE"}, "000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Client client;
        ASSERT_TRUE(client.Fetch(c.url));
        EXPECT_EQ(client.Words(), c.words);
        EXPECT_EQ(client.lookup.Reader().SocketStatus(), c.socketStatus);
        EXPECT_EQ(client.pages, QList<QByteArray>{""});
    }
}

namespace {

// The lookup control with its log, and the results it announced.
struct Control {
    FakeClock clock;
    TransferLog log{clock};
    AddressLookup lookup{clock, log};
    struct Result {
        int channel;
        quint64 ticket;
        std::optional<PageEndpoint> address;
    };
    QList<Result> results;
    Control()
    {
        QObject::connect(&lookup, &AddressLookup::Finished,
                         [this](int channel, const LookupResult &result) {
                             results.append({channel, result.Ticket, result.Endpoint});
                         });
    }
    std::optional<PageEndpoint> Lookup(int channel, const QByteArray &url)
    {
        const qsizetype before = results.size();
        const quint64 ticket = lookup.StartLookup(channel, "bob", url);
        EXPECT_NE(ticket, 0u);
        EXPECT_TRUE(lookup.Busy(channel));
        EXPECT_TRUE(WaitFor([&] { return results.size() > before; }));
        if (results.size() <= before)
            return std::nullopt;
        EXPECT_EQ(results.last().channel, channel);
        EXPECT_EQ(results.last().ticket, ticket);
        EXPECT_FALSE(lookup.Busy(channel));
        return results.last().address;
    }
};

} // namespace

// nginx serves the page as a web server does; only an HTML page that names both an address and
// a port gives an address.
TEST(HttpLookup, PagesServedByNginx)
{
    ScratchDir dir;
    const QString root = MakeFolder(dir.path(), "www");
    const QString prefix = MakeFolder(dir.path(), "nginx");
    dir.write("www/bob.html", Page);
    dir.write("www/lf.html", QByteArray(Page).replace('\r', '\n'));
    dir.write("www/crlf.html", QByteArray(Page).replace("\r", "\r\n"));
    dir.write("www/closed.html", "<HTML>\r<P>Parcelwise Page\r<P>CLOSED\r</HTML>\r");
    dir.write("www/bob.txt", Page);
    dir.write("www/evil.html", "<P>IP=\x1b[31m" + QByteArray(100, 'a') + "\r<P>PORT=4444\r");
    LocalServer nginx;
    ASSERT_TRUE(StartNginx(nginx, prefix, root)) << nginx.Output().constData();

    Control control;
    const PageEndpoint expected{"127.0.0.1", 4444};
    for (const char *name : {"/bob.html", "/lf.html", "/crlf.html"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(control.Lookup(0, Url(nginx, name)), expected);
        EXPECT_EQ(control.lookup.Client(0).Reader().Words(), (QByteArrayList{"START", "CONNECT", "DATA", "DONE"}));
    }
    EXPECT_TRUE(control.log.ScreenText().contains("Starting IP Check For bob"));

    struct Failure {
        const char *path;
        QByteArrayList words;
    };
    for (const Failure &f : {Failure{"/closed.html", {"START", "CONNECT", "DATA", "DONE"}},
                             Failure{"/bob.txt", {"START", "CONNECT", "DATA", "ERR880", "DONE"}},
                             Failure{"/missing.html", {"START", "CONNECT", "DATA", "ERR882", "DONE"}},
                             Failure{"", {"START", "CONNECT", "DATA", "ERR882", "DONE"}}}) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(control.Lookup(1, Url(nginx, f.path)), std::nullopt);
        EXPECT_EQ(control.lookup.Client(1).Reader().Words(), f.words);
    }

    // An address that is no address is refused, and the log shows what the page held: its first
    // 80 bytes, control characters escaped.
    EXPECT_EQ(control.Lookup(2, Url(nginx, "/evil.html")), std::nullopt);
    EXPECT_TRUE(control.log.ScreenText().contains("Unusable address on the page of bob: \\x1B[31m" +
                                                  QByteArray(75, 'a') + "...\r\n"))
        << control.log.ScreenText().constData();
    EXPECT_FALSE(control.log.ScreenText().contains('\x1b'));
}

// Lookups of different channels run side by side: a hanging one does not hold up another, and
// shutdown cuts the one still running off without a result.
TEST(HttpLookup, ChannelsLookUpSideBySideAndShutdownCutsOff)
{
    ScratchDir dir;
    dir.write("response", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + Page);
    LocalServer hanging;
    ASSERT_TRUE(StartScriptedWebServer(hanging, dir.file("response"), {}, true));
    const QString root = MakeFolder(dir.path(), "www");
    dir.write("www/bob.html", Page);
    LocalServer nginx;
    ASSERT_TRUE(StartNginx(nginx, MakeFolder(dir.path(), "nginx"), root)) << nginx.Output().constData();

    Control control;
    const quint64 first = control.lookup.StartLookup(3, "carol", Url(hanging));
    ASSERT_TRUE(WaitFor([&] { return control.lookup.Client(3).Reader().HeadersDone(); }));
    // A new start on a channel cuts its running lookup off: only the new one reports.
    const quint64 replaced = control.lookup.StartLookup(1, "dave", Url(hanging));
    EXPECT_EQ(control.Lookup(1, Url(nginx)), (PageEndpoint{"127.0.0.1", 4444}));
    EXPECT_TRUE(control.lookup.Busy(3));
    EXPECT_TRUE(control.log.ScreenText().contains("Starting IP Check For carol"));
    EXPECT_TRUE(control.log.ScreenText().contains("Starting IP Check For bob"));

    control.lookup.CloseLookups();
    EXPECT_TRUE(control.log.ScreenText().contains("Closing Dynamic IP URL Check  3"));
    EXPECT_FALSE(control.log.ScreenText().contains("Closing Dynamic IP URL Check  1"));
    EXPECT_FALSE(control.lookup.Busy(3));
    EXPECT_FALSE(control.lookup.Client(3).Busy());
    // Even a watchdog tick long after brings no result, and nothing starts any more.
    control.clock.advanceSeconds(60);
    control.lookup.Client(3).WatchdogTick();
    Pump(200);
    EXPECT_EQ(control.results.size(), 1);
    EXPECT_NE(control.results[0].ticket, replaced);
    EXPECT_FALSE(control.lookup.Client(3).Reader().Words().contains("DONE"));
    EXPECT_EQ(control.lookup.StartLookup(0, "bob", Url(nginx)), 0u);
    EXPECT_NE(first, 0u);
}

// An https page URL: the page comes over TLS when the server's certificate is trusted and names
// the host; any certificate error ends the lookup without an address.
TEST(HttpLookup, HttpsWithTrustedCertificateOnly)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    ScratchDir dir;
    const QString root = MakeFolder(dir.path(), "www");
    dir.write("www/bob.html", Page);
    ASSERT_TRUE(MakeLoopbackCertificate(dir.file("cert.pem"), dir.file("key.pem")));
    LocalServer nginx;
    ASSERT_TRUE(StartNginx(nginx, MakeFolder(dir.path(), "nginx"), root, dir.file("cert.pem"), dir.file("key.pem")))
        << nginx.Output().constData();
    const QByteArray port = QByteArray::number(nginx.Port());
    const QByteArray url = "https://127.0.0.1:" + port + "/bob.html";

    Control control;
    EXPECT_EQ(control.Lookup(0, url), std::nullopt);
    EXPECT_EQ(control.lookup.Client(0).Reader().Words(), (QByteArrayList{"START", "ERR882", "ERR880", "DONE"}));
    EXPECT_TRUE(control.lookup.Client(0).Reader().Diagnostics().contains("* Certificate: "));

    const QList<QSslCertificate> ours = QSslCertificate::fromPath(dir.file("cert.pem"));
    ASSERT_EQ(ours.size(), 1);
    control.lookup.AlsoTrust(ours);
    EXPECT_EQ(control.Lookup(0, url), (PageEndpoint{"127.0.0.1", 4444}));
    EXPECT_EQ(control.lookup.Client(0).Reader().Words(), (QByteArrayList{"START", "CONNECT", "DATA", "DONE"}));
    // The certificate names 127.0.0.1, not localhost.
    EXPECT_EQ(control.Lookup(0, "https://localhost:" + port + "/bob.html"), std::nullopt);
    EXPECT_TRUE(control.lookup.Client(0).Reader().Diagnostics().contains("* Certificate: "));
    // Plain HTTP to the TLS port is no page either.
    EXPECT_EQ(control.Lookup(0, "http://127.0.0.1:" + port + "/bob.html"), std::nullopt);
}
