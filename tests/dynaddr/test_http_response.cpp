// The lookup's HTTP exchange as plain code: the URL split, the request bytes, the response read
// whole, one byte at a time and cut off by the server at every point, and the chunk joining.
#include "dynaddr/HttpResponse.h"

#include <gtest/gtest.h>

namespace {

enum class Ending { ServerClose, Silence, Reset };

struct Outcome {
    QByteArrayList words; // after "START" and "CONNECT"
    QByteArray page;
    QByteArray socketStatus;
    QByteArray httpStatus;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << "words " << o.words.join(',').constData() << ", page \"" << o.page.constData() << "\", status "
        << o.socketStatus.constData() << "/" << o.httpStatus.constData();
}

// Feeds the pieces as separate arrivals, then ends the connection as told (unless the reader
// asked to end it first) and runs the ending.
Outcome Feed(const QList<QByteArray> &pieces, Ending ending)
{
    HttpResponseReader reader;
    reader.Begin("http://127.0.0.1/page.html");
    reader.Connected();
    bool open = true;
    for (const QByteArray &piece : pieces) {
        if (!reader.Data(piece)) {
            open = false;
            break;
        }
    }
    if (open) {
        switch (ending) {
        case Ending::ServerClose: reader.ServerClosed(); break;
        case Ending::Silence: reader.Silence(); break;
        case Ending::Reset: reader.SocketError(10054); break;
        }
    }
    const QByteArray page = reader.End();
    EXPECT_EQ(page, reader.Page());
    EXPECT_FALSE(reader.Running());
    QByteArrayList words = reader.Words();
    EXPECT_EQ(words.mid(0, 2), (QByteArrayList{"START", "CONNECT"}));
    return {words.mid(2), page, reader.SocketStatus(), reader.HttpStatus()};
}

QList<QByteArray> Bytes(const QByteArray &text)
{
    QList<QByteArray> bytes;
    for (char c : text)
        bytes.append(QByteArray(1, c));
    return bytes;
}

const QByteArray Page = "<HTML>\r<P>Parcelwise Page\r<P>IP=10.1.2.3\r<P>PORT=4444\r</HTML>\r";

struct ResponseCase {
    const char *label;
    QByteArray response;
    Ending ending;
    QByteArrayList words;
    QByteArray page;
    QByteArray socketStatus;
};

const QList<ResponseCase> &ResponseCases()
{
    static const QByteArray ok = "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: text/html\r\n\r\n";
    // The headers of an HTML answer with this Content-Length, up to the empty line that ends them.
    const auto withLength = [](const QByteArray &length) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + length + "\r\n";
    };
    const QByteArray size = QByteArray::number(Page.size());
    static const QList<ResponseCase> cases = {
        {"HTML, status 200, closed by the server", ok + Page, Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
        {"HTML with a character set", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1\r\n\r\n" + Page,
         Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
        {"LF line ends", "HTTP/1.1 200 OK\nContent-Type: text/html\n\n" + Page, Ending::ServerClose, {"DATA", "DONE"},
         Page, "102"},
        {"CR line ends", "HTTP/1.1 200 OK\rContent-Type: text/html\r\r" + Page, Ending::ServerClose, {"DATA", "DONE"},
         Page, "102"},
        {"lower-case header name", "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "DONE"}, Page, "102"},
        {"lower-case t in the name", "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "DONE"}, Page, "102"},
        {"status 206", "HTTP/1.1 206 Partial Content\r\nContent-Type: text/html\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "DONE"}, Page, "102"},
        {"empty body", ok, Ending::ServerClose, {"DATA", "DONE"}, "", "102"},
        {"chunked body",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
         "10\r\n<HTML>\r<P>Parcel\r\n" + QByteArray::number(Page.size() - 16, 16) + "\r\n" + Page.mid(16) + "\r\n0\r\n\r\n",
         Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
        {"chunk size with an extension",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\n\r\n",
         Ending::ServerClose, {"DATA", "DONE"}, "", "102"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/page.html\r\nContent-Type: text/html\r\n\r\n<p>moved",
         Ending::ServerClose, {"DATA", "ERR882", "DONE"}, "", "102"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>no", Ending::ServerClose,
         {"DATA", "ERR882", "DONE"}, "", "102"},
        {"no status line", "Content-Type: text/html\r\n\r\n" + Page, Ending::ServerClose, {"DATA", "ERR882", "DONE"}, "",
         "102"},
        {"status line without a code", "HTTP/1.1\r\nContent-Type: text/html\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "ERR882", "DONE"}, "", "102"},
        {"not HTML", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "ERR880", "DONE"}, "", "990"},
        {"no content type", "HTTP/1.1 200 OK\r\n\r\n" + Page, Ending::ServerClose, {"DATA", "ERR880", "DONE"}, "", "990"},
        {"HTML in upper case", "HTTP/1.1 200 OK\r\nContent-Type: text/HTML\r\n\r\n" + Page, Ending::ServerClose,
         {"DATA", "ERR880", "DONE"}, "", "990"},
        {"kept open after the body", ok + Page, Ending::Silence, {"DATA", "ERR881", "ERR880", "DONE"}, "", "881"},
        {"silent before the status line", "", Ending::Silence, {"ERR881", "ERR882", "ERR880", "DONE"}, "", "881"},
        {"silent inside the headers", "HTTP/1.1 200 OK\r\nContent-Ty", Ending::Silence,
         {"ERR881", "ERR882", "ERR880", "DONE"}, "", "881"},
        {"reset before the status line", "", Ending::Reset, {"ERR882", "ERR880", "DONE"}, "", " 10054"},
        {"reset after the body", ok + Page, Ending::Reset, {"DATA", "ERR880", "DONE"}, "", " 10054"},
        {"closed before any data", "", Ending::ServerClose, {"ERR882", "DONE"}, "", "102"},
        {"garbage without line breaks", QByteArray(3000, 'x'), Ending::ServerClose, {"ERR882", "DONE"}, "", "102"},
        {"bytes that are not text", QByteArray("\x00\xff\x01\x80", 4) + "\r\n\r\n\xfe", Ending::ServerClose,
         {"DATA", "ERR882", "ERR880", "DONE"}, "", "990"},
        {"HTML headers, then bytes that are not text", ok + QByteArray("\x00\xff\x01\x80<P>", 7), Ending::ServerClose,
         {"DATA", "DONE"}, QByteArray("\x00\xff\x01\x80<P>", 7), "102"},
        // The framing says whether the close came after the whole body.
        {"length met", withLength(size) + "\r\n" + Page, Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
        {"length in lower case, blanks around", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\ncontent-length:  " +
             QByteArray::number(Page.size()) + " \r\n\r\n" + Page, Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
        {"closed before the length", withLength(QByteArray::number(Page.size() + 1)) + "\r\n" + Page, Ending::ServerClose,
         {"DATA", "ERR880", "DONE"}, "", "992"},
        {"bytes past the length", withLength(size) + "\r\n" + Page + "<P>PORT=1\r", Ending::ServerClose,
         {"DATA", "DONE"}, Page, "102"},
        {"length not a number", withLength("12x") + "\r\n" + Page, Ending::ServerClose, {"DATA", "ERR880", "DONE"}, "", "992"},
        {"two lengths that differ", withLength(size) + "Content-Length: 5\r\n\r\n" + Page,
         Ending::ServerClose, {"DATA", "ERR880", "DONE"}, "", "992"},
        {"chunks without the last one",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(Page.size(), 16) + "\r\n" + Page + "\r\n",
         Ending::ServerClose, {"DATA", "ERR880", "DONE"}, "", "992"},
        {"chunks and a length: the chunks count",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(Page.size(), 16) + "\r\n" + Page + "\r\n0\r\n\r\n",
         Ending::ServerClose, {"DATA", "DONE"}, Page, "102"},
    };
    return cases;
}

} // namespace

TEST(HttpResponse, WholeAndByteByByteGiveTheSameEnding)
{
    for (const ResponseCase &c : ResponseCases()) {
        SCOPED_TRACE(c.label);
        const Outcome whole = Feed({c.response}, c.ending);
        EXPECT_EQ(whole.words, c.words);
        EXPECT_EQ(whole.page, c.page);
        EXPECT_EQ(whole.socketStatus, c.socketStatus);
        EXPECT_EQ(Feed(Bytes(c.response), c.ending), whole);
    }
}

// The server may close after any byte: the lookup always ends with "DONE" after the ERR words in
// their order; no page comes before the headers are complete, and an HTML answer with status
// 200 gives whatever body had arrived. Split anywhere, the arrivals give what the whole gives.
TEST(HttpResponse, ServerCloseAtEveryPoint)
{
    for (const ResponseCase &c : ResponseCases()) {
        SCOPED_TRACE(c.label);
        HttpResponseReader full;
        full.Begin("http://127.0.0.1/page.html");
        full.Connected();
        full.Data(c.response);
        const qsizetype headerEnd = full.HeadersDone() ? full.HeaderBlock().size() : c.response.size() + 1;
        for (qsizetype cut = 0; cut <= c.response.size(); ++cut) {
            SCOPED_TRACE(cut);
            const QByteArray sent = c.response.left(cut);
            const Outcome whole = Feed({sent}, Ending::ServerClose);
            ASSERT_FALSE(whole.words.isEmpty());
            EXPECT_EQ(whole.words.last(), "DONE");
            EXPECT_EQ(whole.words.count("DONE"), 1);
            static const QByteArrayList order = {"DATA", "ERR881", "ERR882", "ERR880", "DONE"};
            for (qsizetype i = 1; i < whole.words.size(); ++i)
                EXPECT_LT(order.indexOf(whole.words[i - 1]), order.indexOf(whole.words[i]));
            if (cut < headerEnd) {
                EXPECT_TRUE(whole.page.isEmpty());
            } else if (c.words == QByteArrayList{"DATA", "DONE"} && !c.response.contains("chunked") &&
                       !c.response.toLower().contains("content-length")) {
                EXPECT_EQ(whole.page, sent.mid(headerEnd));
            } else if (c.words == QByteArrayList{"DATA", "DONE"} && cut < c.response.size()) {
                // A body with framing comes whole or not at all.
                EXPECT_TRUE(whole.page.isEmpty() || whole.page == c.page);
            }
            EXPECT_EQ(Feed({sent.left(cut / 2), sent.mid(cut / 2)}, Ending::ServerClose), whole);
        }
    }
}

TEST(HttpResponse, ResponseBeyondOneMebibyteFails)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const QByteArray within(HttpResponseReader::ResponseLimit - head.size(), 'a');
    EXPECT_EQ(Feed({head, within}, Ending::ServerClose).page, within);

    HttpResponseReader reader;
    reader.Begin("http://127.0.0.1/");
    reader.Connected();
    EXPECT_TRUE(reader.Data(head));
    EXPECT_TRUE(reader.Data(within));
    EXPECT_FALSE(reader.Data("b"));
    EXPECT_TRUE(reader.ResponseBody().isEmpty());
    EXPECT_EQ(reader.End(), "");
    EXPECT_EQ(reader.Words(), (QByteArrayList{"START", "CONNECT", "DATA", "ERR880", "DONE"}));

    // Headers that never end are bounded too.
    HttpResponseReader endless;
    endless.Begin("http://127.0.0.1/");
    endless.Connected();
    bool going = true;
    for (int i = 0; going && i < 200; ++i)
        going = endless.Data("X-Filler: " + QByteArray(10000, 'f') + "\r\n");
    EXPECT_FALSE(going);
    EXPECT_EQ(endless.End(), "");
    EXPECT_EQ(endless.Words(), (QByteArrayList{"START", "CONNECT", "ERR882", "ERR880", "DONE"}));
}

TEST(HttpResponse, EndingCountsOnceAndANewLookupStartsAfresh)
{
    HttpResponseReader reader;
    reader.Begin("http://127.0.0.1/");
    reader.Connected();
    reader.Data("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + Page);
    reader.ServerClosed();
    EXPECT_EQ(reader.End(), Page);
    reader.SocketError(10054);
    EXPECT_EQ(reader.End(), Page);
    EXPECT_FALSE(reader.Data("more"));
    EXPECT_EQ(reader.Words(), (QByteArrayList{"START", "CONNECT", "DATA", "DONE"}));
    EXPECT_TRUE(reader.Diagnostics().contains("* Got Page Headers\r\n"));
    EXPECT_TRUE(reader.Diagnostics().contains("* HTTP Status = 200\r\n"));

    reader.Begin("http://127.0.0.1/again");
    EXPECT_EQ(reader.Diagnostics(), "* Trying to connect\r\nhttp://127.0.0.1/again\r\n");
    // A password in the URL never reaches the diagnostics.
    reader.Begin("http://me:s3cret@127.0.0.1:8080/p");
    EXPECT_EQ(reader.Diagnostics(), "* Trying to connect\r\nhttp://me:********@127.0.0.1:8080/p\r\n");
    EXPECT_EQ(reader.Words(), QByteArrayList{"START"});
    EXPECT_TRUE(reader.Page().isEmpty());
    EXPECT_EQ(reader.HttpStatus(), "000");
}

TEST(HttpResponse, UrlSplit)
{
    struct Case {
        const char *url;
        std::optional<HttpUrl> expected;
        int port;
    };
    const Case cases[] = {
        {"http://example.org", HttpUrl{false, "example.org", "80", "/"}, 80},
        {"http://example.org/", HttpUrl{false, "example.org", "80", "/"}, 80},
        {"http://example.org:8080/dir/page.html", HttpUrl{false, "example.org", "8080", "/dir/page.html"}, 8080},
        {"http://user:pw@example.org:81/p?q=1", HttpUrl{false, "example.org", "81", "/p?q=1"}, 81},
        {"http://a@b@example.org/p", HttpUrl{false, "b@example.org", "80", "/p"}, 80},
        {"http://example.org:/p", HttpUrl{false, "example.org", "80", "/p"}, 80},
        {"http://example.org:0/p", HttpUrl{false, "example.org", "0", "/p"}, 0},
        {"http://example.org:65535/p", HttpUrl{false, "example.org", "65535", "/p"}, 65535},
        {"http://example.org:65536/p", HttpUrl{false, "example.org", "65536", "/p"}, 0},
        {"http://example.org:x/p", HttpUrl{false, "example.org", "x", "/p"}, 0},
        {"HTTP://example.org/p", HttpUrl{false, "example.org", "80", "/p"}, 80},
        {"xxxx://example.org/p", HttpUrl{false, "example.org", "80", "/p"}, 80},
        {"https://example.org/p.html", HttpUrl{true, "example.org", "443", "/p.html"}, 443},
        {"HTTPS://example.org:8443", HttpUrl{true, "example.org", "8443", "/"}, 8443},
        {"http://", HttpUrl{false, "", "80", "/"}, 80},
        {"http:/", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<HttpUrl> url = ParseHttpUrl(c.url);
        EXPECT_EQ(url, c.expected);
        if (url) {
            EXPECT_EQ(url->Port(), c.port);
        }
    }
}

TEST(HttpResponse, RequestBytes)
{
    const std::optional<HttpUrl> url = ParseHttpUrl("https://me:pw@pages.example:8443/dyn/bob.html");
    ASSERT_TRUE(url);
    EXPECT_EQ(HttpRequestLines(*url).join(), "GET /dyn/bob.html HTTP/1.1\r\n"
                                             "Host: pages.example\r\n"
                                             "Accept: */*\r\n"
                                             "Cache-Control: max-age=0\r\n"
                                             "Pragma: no-cache\r\n"
                                             "Connection: close\r\n"
                                             "User-Agent: Parcelwise/1.0\r\n"
                                             "Referer: http://pages.example/\r\n"
                                             "\r\n");
    EXPECT_EQ(HttpRequestLines(*url).size(), 9);
}

TEST(HttpResponse, ChunkJoining)
{
    struct Case {
        const char *label;
        QByteArray text;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"shorter than 5", "0\r\n\r", QByteArray()},
        {"no final empty line", "5\r\nhello\r\n0\r\n", QByteArray("5\r\nhello\r\n0\r\n")},
        {"no line break in the first 15", "0000000000000005\r\nhello\r\n0\r\n\r\n",
         QByteArray("0000000000000005\r\nhello\r\n0\r\n\r\n")},
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", QByteArray("hello world")},
        {"hexadecimal sizes either case", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n",
         QByteArray("0123456789abcdefghijk")},
        {"data holding CR LF", "7\r\na\r\nb\r\nc\r\n0\r\n\r\n", QByteArray("a\r\nb\r\nc")},
        {"trailer after the last chunk", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", QByteArray("abc")},
        {"only the last chunk", "0\r\n\r\n", QByteArray()},
        {"size beyond the text", "FFFFFFFFFFFFF\r\nhi\r\n\r\n", QByteArray("hi\r\n\r\n")},
        {"extension", "5;x=y\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"blank after the size", "5 \r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"size not a number", "zz\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", std::nullopt},
        {"empty size line", "3\r\nabc\r\n\r\n\r\n\r\n", std::nullopt},
    };
    // Only these reach the last chunk; every other text was cut short or is no chunked body.
    const QList<QByteArray> complete = {"two chunks", "hexadecimal sizes either case", "data holding CR LF",
                                        "trailer after the last chunk", "only the last chunk"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        bool reached = true;
        EXPECT_EQ(DecodeChunked(c.text, &reached), c.expected);
        EXPECT_EQ(reached, complete.contains(c.label));
    }
    bool reached = true;
    EXPECT_EQ(DecodeChunked("5\r\nhello\r\n3\r\nwor", &reached), QByteArray("5\r\nhello\r\n3\r\nwor"));
    EXPECT_FALSE(reached);
}
