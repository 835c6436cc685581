#include "FakeCorvane.h"
#include "TestMain.h"
#include "upload/HttpClient.h"
#include "upload/RealtimeRequest.h"
#include "upload/RealtimeUploader.h"
#include "upload/ReplyVerdict.h"
#include "upload/ServiceAddress.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Fault = FakeCorvane::Fault;
using Reply = FakeCorvane::Reply;
Q_DECLARE_METATYPE(FakeCorvane::Reply)
Q_DECLARE_METATYPE(Verdict)

// The decisions around an upload: the body posted, where it goes, and how the reply is judged.
class TestRequestTexts : public QObject
{
    Q_OBJECT

private slots:
    void requestBody();
    void serviceAddress_data();
    void serviceAddress();
    void acceptedReply_data();
    void acceptedReply();
    void onlyAWholeReplyAboutTheContactIsAVerdict_data();
    void onlyAWholeReplyAboutTheContactIsAVerdict();
    void retryAfter_data();
    void retryAfter();
};

// Every value arrives unchanged: UTF-8, percent-encoded but for "-._*" and
// letters and digits, a blank as "+"; the report never holds the password.
void TestRequestTexts::requestBody()
{
    const RealtimeRequest request = RealtimeRequest::make(
        {"op-1.x_y*@example.org", QString::fromUtf8(" a+b&=%~/ö\xF0\x9F\x93\xBB"), "Q9XYZ"},
        "<CALL:5>Q9XYZ <EOR>");
    const QByteArray rest =
        "&callsign=Q9XYZ&api=7d41c9a0be3358f2a6e0d17c4b92f85e306aa1cd&adif=%3CCALL%3A5%3EQ9XYZ+%3CEOR%3E";
    QCOMPARE(request.body,
             "email=op-1.x_y*%40example.org&password=+a%2Bb%26%3D%25%7E%2F%C3%B6%F0%9F%93%BB" + rest);
    QCOMPARE(request.reportBody, "email=op-1.x_y*%40example.org&password=********" + rest);
}

void TestRequestTexts::serviceAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("builtIn");
    QTest::addColumn<QString>("endpoint"); // where "/realtime.php" goes; empty: nowhere

    const QString builtIn = QStringLiteral("www.corvane.com");
    QTest::newRow("bare host is HTTPS") << "log.example.org" << builtIn << "https://log.example.org/realtime.php";
    QTest::newRow("bare host with port") << " log.example.org:8443\t" << builtIn << "https://log.example.org:8443/realtime.php";
    QTest::newRow("base URL kept") << "http://127.0.0.1:8080/a%20b//" << builtIn << "http://127.0.0.1:8080/a%20b/realtime.php";
    QTest::newRow("empty") << "" << builtIn << "https://www.corvane.com/realtime.php";
    // An unusable setting is never replaced by a guess.
    QTest::newRow("other scheme") << "ftp://example.org" << builtIn << "";
    QTest::newRow("user info") << "https://me:secret@example.org" << builtIn << "";
    QTest::newRow("user info with @ in it") << "https://me:p@secret@example.org" << builtIn << "";
    QTest::newRow("port 0") << "http://example.org:0" << builtIn << "";
    QTest::newRow("query") << "https://example.org/?user=me" << builtIn << "";
    QTest::newRow("built-in with scheme") << "" << "http://127.0.0.1:9" << "http://127.0.0.1:9/realtime.php";
    QTest::newRow("nothing usable") << "ftp://example.org" << "" << "";
    // clang-format on
}

void TestRequestTexts::serviceAddress()
{
    QFETCH(QString, setting);
    QFETCH(QString, builtIn);
    QFETCH(QString, endpoint);
    const ServiceBase base = resolveServiceBase("CorvaneHost", setting, builtIn);
    QCOMPARE(serviceUrl(base.url, QStringLiteral("/realtime.php")).toString(QUrl::FullyEncoded), endpoint);
    QCOMPARE(base.problem.startsWith(QStringLiteral("The CorvaneHost setting \"")), endpoint.isEmpty());
    QVERIFY(!base.problem.contains(QLatin1String("secret")));
}

void TestRequestTexts::acceptedReply_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QByteArray filler(ReplyReadLimit, ' ');
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("QSO OK.") << QByteArray("QSO OK.") << true;
    QTest::newRow("Modified") << QByteArray("Record Modified") << true;
    QTest::newRow("Duplicate QSO") << QByteArray("Duplicate QSO") << true;
    QTest::newRow("inside a word") << QByteArray("ERROR: invalid API TOKEN") << false;
    QTest::newRow("call sign OK1ABC") << QByteArray("Rejected: QSO with OK1ABC has no date") << false;
    QTest::newRow("letter outside ASCII") << QByteArray("\xC3\x84OK") << false;
    QTest::newRow("word after one inside another") << QByteArray("TOKEN OK") << true;
    QTest::newRow("lower case") << QByteArray("ok modified duplicate") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("OK ends at the limit") << filler.left(ReplyReadLimit - 2) + "OK" << true;
    QTest::newRow("OK straddles the limit") << filler.left(ReplyReadLimit - 1) + "OK" << false;
    QTest::newRow("OK beyond the limit") << filler + "OK Modified Duplicate" << false;
    // clang-format on
}

void TestRequestTexts::acceptedReply()
{
    QFETCH(QByteArray, reply);
    QTEST(isAcceptedReply(reply), "accepted");
}

void TestRequestTexts::onlyAWholeReplyAboutTheContactIsAVerdict_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("accepted") << 200 << true << QByteArray("OK") << Verdict::Accepted;
    QTest::newRow("2xx without the words") << 201 << true << QByteArray("TOKEN") << Verdict::Refused;
    QTest::newRow("cut after OK") << 200 << false << QByteArray("OK, rec") << Verdict::NoVerdict;
    QTest::newRow("not whole, no failure named") << 200 << false << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("bad request") << 400 << true << QByteArray("OK") << Verdict::Refused;
    // Something other than the service answered: a network's login page, a moved service.
    QTest::newRow("redirect") << 302 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("not found") << 404 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("method not allowed") << 405 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("gone") << 410 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("unauthorised") << 401 << true << QByteArray() << Verdict::LoginRefused;
    QTest::newRow("forbidden") << 403 << true << QByteArray() << Verdict::LoginRefused;
    QTest::newRow("request time-out") << 408 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("too many requests") << 429 << true << QByteArray() << Verdict::NoVerdict;
    QTest::newRow("server error") << 500 << true << QByteArray("OK") << Verdict::NoVerdict;
    QTest::newRow("599") << 599 << true << QByteArray() << Verdict::NoVerdict;
}

void TestRequestTexts::onlyAWholeReplyAboutTheContactIsAVerdict()
{
    QFETCH(int, status);
    QFETCH(bool, whole);
    QFETCH(QByteArray, body);
    HttpResult reply;
    reply.status = status;
    reply.reasonPhrase = "Found";
    reply.whole = whole;
    reply.body = body;
    reply.headers = {{"Retry-After", "7"}, {"Location", "https://portal.example/login"}};
    if (!whole && body != "OK") {
        reply.failure = HttpResult::Failure::Cut;
        reply.failureText = QStringLiteral("cut");
    }
    const Judgement judgement = judgeReply(reply);
    QTEST(judgement.verdict, "verdict");
    const bool addressSuspect = whole && (status == 302 || status == 404 || status == 405 || status == 410);
    QCOMPARE(judgement.addressSuspect, addressSuspect);
    QCOMPARE(judgement.serverError, (status >= 500 || addressSuspect) && whole);
    QCOMPARE(judgement.retryAfter.has_value(), whole && (status == 408 || status == 429 || status >= 500));
    if (status == 302)
        QCOMPARE(judgement.reason,
                 QStringLiteral("HTTP status 302 Found from the log service (Location: "
                                "https://portal.example/login); the CorvaneHost setting may be wrong"));
}

void TestRequestTexts::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("seconds"); // -1: none
    QTest::newRow("seconds") << QByteArray(" 120 ") << 120;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("a date") << QByteArray("Wed, 21 Oct 2015 07:28:30 GMT") << 30;
    QTest::newRow("a date gone by") << QByteArray("Wed, 21 Oct 2015 07:27:30 GMT") << 0;
}

void TestRequestTexts::retryAfter()
{
    QFETCH(QByteArray, value);
    const auto found = parseRetryAfter(value, QDateTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC));
    QTEST(found ? int(found->count()) : -1, "seconds");
}

namespace {

const Credentials Login{QStringLiteral("op@example.org"), QStringLiteral("p&ss=w+rd"),
                        QStringLiteral("Q9ABC")};

// An uploader posting to the stand-in service, with short pauses unless told otherwise, every
// verdict recorded.
struct Rig
{
    explicit Rig(bool shortTimings = true)
    {
        if (!fake.listen())
            qFatal("fake service did not start");
        endpoint = serviceUrl(fake.baseUrl(), QStringLiteral("/realtime.php"));
        uploader.setEndpoint(endpoint);
        uploader.setLogin(Login);
        if (shortTimings) {
            uploader.setPauses(20ms, 80ms);
            uploader.setTimeout(2s);
        }
        QObject::connect(&uploader, &RealtimeUploader::finished,
                         [this](const UploadResult& result) { results << result; });
    }
    void send(int from, int to)
    {
        for (int key = from; key <= to; ++key)
            uploader.enqueue({quint64(key), QString::number(key)});
    }
    QList<int> sent() const
    {
        QList<int> keys;
        for (const FakeCorvane::Request& request : fake.requests())
            keys << FakeCorvane::formFields(request.body).value(QStringLiteral("adif")).toInt();
        return keys;
    }

    FakeCorvane fake;
    QUrl endpoint;
    HttpClient http;
    RealtimeUploader uploader{http};
    QList<UploadResult> results;
};

} // namespace

class TestRealtimeUploader : public QObject
{
    Q_OBJECT

private slots:
    void fourAtATimeInArrivalOrder();
    void anOutageHoldsContactsUntilTheServiceAnswers();
    void aBusyServiceRefusesNothing_data();
    void aBusyServiceRefusesNothing();
    void aContactDrawingServerErrorsNeverBlocksTheRest_data();
    void aContactDrawingServerErrorsNeverBlocksTheRest();
    void theQueueIsBoundedAndReadsTheRestFromTheSource();
    void theLoginIsWaitedForAndReadAtEachTry();
    void pausedOrWithoutAnAddressNothingIsSent();
    void theDefaultsWaitForASlowServiceAndPauseTwoSeconds();
};

void TestRealtimeUploader::fourAtATimeInArrivalOrder()
{
    Rig rig;
    rig.fake.setReply(QStringLiteral("/realtime.php"), {200, "OK", 200ms});
    rig.send(1, 9);
    QCOMPARE(rig.uploader.held(), 9);
    QTRY_COMPARE(rig.results.size(), 9);
    QCOMPARE(rig.fake.maxOpenRequests(), 4);
    QList<int> sent = rig.sent();
    // Only within a batch of four may the network change the order.
    std::sort(sent.begin(), sent.begin() + 4);
    std::sort(sent.begin() + 4, sent.begin() + 8);
    QCOMPARE(sent, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(rig.fake.requests().first().head.split('\n').value(2),
             "Content-Type:application/x-www-form-urlencoded\r");
    QCOMPARE(rig.uploader.held(), 0);
    // Closing: what is on its way lands, nothing more starts.
    rig.send(10, 15);
    rig.uploader.stopStarting();
    QTRY_COMPARE(rig.results.size(), 13);
    QCOMPARE(rig.uploader.inFlight(), 0);
    QCOMPARE(rig.uploader.held(), 2);
}

void TestRealtimeUploader::anOutageHoldsContactsUntilTheServiceAnswers()
{
    Rig rig;
    const quint16 port = rig.fake.port();
    rig.fake.stopListening();
    QSignalSpy outages(&rig.uploader, &RealtimeUploader::outageBegan);
    QSignalSpy back(&rig.uploader, &RealtimeUploader::serviceBack);
    // Each pause as it is set: they double, up to the longest.
    QList<qint64> pauses;
    QDateTime lastTry;
    connect(&rig.uploader, &RealtimeUploader::holdChanged, this, [&] {
        if (rig.uploader.nextTry().isValid() && rig.uploader.nextTry() != lastTry) {
            lastTry = rig.uploader.nextTry();
            pauses << QDateTime::currentDateTime().msecsTo(lastTry);
        }
    });
    rig.send(1, 6);
    QTRY_COMPARE(rig.uploader.hold(), UploadHold::Retrying);
    QVERIFY(rig.uploader.holdReason().startsWith(QStringLiteral("Could not reach the log service")));
    QTRY_VERIFY(pauses.size() >= 4);
    QVERIFY2(pauses[0] <= 20 && pauses[1] > 20 && pauses[2] > 40 && pauses[3] > 40 && pauses[3] <= 80,
             qPrintable(QDebug::toString(pauses)));
    QCOMPARE(outages.size(), 1);
    QVERIFY(rig.results.isEmpty());
    QCOMPARE(rig.uploader.held(), 6);

    QList<int> inFlight; // as each request arrives
    connect(&rig.fake, &FakeCorvane::requestReceived, this, [&] { inFlight << rig.uploader.inFlight(); });
    rig.fake.setReplies(QStringLiteral("/realtime.php"), {{503, "Busy"}, {200, "Duplicate"}});
    QVERIFY(rig.fake.listen(port));
    QTRY_COMPARE(rig.results.size(), 6);
    for (const UploadResult& result : std::as_const(rig.results))
        QVERIFY(result.accepted);
    // One probe at a time, and the one that drew a server error goes behind.
    QCOMPARE(inFlight.mid(0, 2), QList<int>({1, 1}));
    QCOMPARE(rig.sent().mid(0, 2), QList<int>({1, 2}));
    QCOMPARE(outages.size(), 1);
    QCOMPARE(back.size(), 1);
    QCOMPARE(rig.uploader.hold(), UploadHold::None);
}

void TestRealtimeUploader::aBusyServiceRefusesNothing_data()
{
    QTest::addColumn<Reply>("busy");
    const QList<std::pair<QByteArray, QByteArray>> now{{"Retry-After", "0"}};
    QTest::newRow("503, come back now") << Reply{503, "Busy", 0ms, Fault::None, 0, now};
    QTest::newRow("500 and nothing taken") << Reply{500, "Internal Server Error"};
}

// However long the service is busy, no contact is refused for it, and no
// try comes sooner than the first pause after the last.
void TestRealtimeUploader::aBusyServiceRefusesNothing()
{
    QFETCH(Reply, busy);
    Rig rig;
    rig.fake.setReplies(QStringLiteral("/realtime.php"), QList<Reply>(12, busy) << Reply{});
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    connect(&rig.fake, &FakeCorvane::requestReceived, this, [&] { arrivals << clock.elapsed(); });
    rig.send(1, 3);
    QTRY_COMPARE(rig.results.size(), 3);
    for (const UploadResult& result : std::as_const(rig.results))
        QVERIFY2(result.accepted, qPrintable(result.failure));
    for (int i = 3; i < 12; ++i) // the first three went together, before anything was known
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 18,
                 qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
}

void TestRealtimeUploader::aContactDrawingServerErrorsNeverBlocksTheRest_data()
{
    QTest::addColumn<QList<Reply>>("poison"); // what contact 2 draws, the last repeating
    QTest::addColumn<QString>("failure");     // empty: accepted in the end
    const Reply error{500, "Internal Server Error"};
    const Reply busy{503, "Busy", 0ms, Fault::None, 0, {{"Retry-After", "0"}}};
    QTest::newRow("five in a row refuse it")
        << QList<Reply>{error} << "HTTP status 500 from the log service, 5 times in a row";
    QTest::newRow("another failure in between starts the count again")
        << (QList<Reply>(4, error) << Reply{200, "OK", 0ms, Fault::CloseHalfway} << QList<Reply>(4, error)
                                   << Reply{})
        << "";
    QTest::newRow("a 503 with Retry-After never counts") << (QList<Reply>(6, busy) << Reply{}) << "";
}

void TestRealtimeUploader::aContactDrawingServerErrorsNeverBlocksTheRest()
{
    QFETCH(QList<Reply>, poison);
    QFETCH(QString, failure);
    Rig rig;
    rig.fake.setResponder([&poison](const FakeCorvane::Request& request) -> std::optional<Reply> {
        if (FakeCorvane::formFields(request.body).value("adif") != "2")
            return Reply{};
        return poison.size() > 1 ? poison.takeFirst() : poison.first();
    });
    rig.send(1, 6);
    QTRY_COMPARE(rig.results.size(), 6);
    for (const UploadResult& result : std::as_const(rig.results)) {
        const bool poisoned = result.contact.key == 2;
        QCOMPARE(result.accepted, !poisoned || failure.isEmpty());
        if (poisoned)
            QCOMPARE(result.failure, failure);
    }
    QVERIFY(rig.results.first().contact.key != 2); // the others did not wait for it
}

void TestRealtimeUploader::theQueueIsBoundedAndReadsTheRestFromTheSource()
{
    Rig rig;
    const int total = 3 * RealtimeUploader::QueueLimit;
    int mostAsked = 0;
    rig.uploader.setSource([&](quint64 key, int max) {
        mostAsked = std::max(mostAsked, max);
        QList<UploadContact> contacts;
        for (quint64 k = key + 1; k <= quint64(total) && contacts.size() < max; ++k)
            contacts.append({k, QString::number(k)});
        return contacts;
    });
    rig.uploader.readSource();
    QVERIFY(rig.uploader.held() <= RealtimeUploader::QueueLimit);
    rig.send(total - 1, total); // stored meanwhile: read back in turn, not twice
    QTRY_COMPARE(rig.results.size(), total);
    QVERIFY(mostAsked <= RealtimeUploader::QueueLimit);
    QList<int> sent = rig.sent();
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent.size(), total);
    QCOMPARE(sent.last(), total);
    QCOMPARE(std::unique(sent.begin(), sent.end()), sent.end());
}

void TestRealtimeUploader::theLoginIsWaitedForAndReadAtEachTry()
{
    Rig rig;
    Credentials login = Login;
    login.password = QStringLiteral("Not Set");
    rig.uploader.setLogin(login);
    rig.send(1, 1);
    QCOMPARE(rig.uploader.hold(), UploadHold::LoginMissing);
    login.password = QString();
    rig.uploader.setLogin(login);
    QCOMPARE(rig.uploader.hold(), UploadHold::LoginMissing);
    QCOMPARE(rig.uploader.inFlight(), 0);

    rig.fake.setReplies(QStringLiteral("/realtime.php"), {{401, "Invalid login"}, {}});
    QSignalSpy refused(&rig.uploader, &RealtimeUploader::loginRefused);
    login.password = QStringLiteral("wrong");
    rig.uploader.setLogin(login);
    QTRY_COMPARE(rig.uploader.hold(), UploadHold::LoginRefused);
    QCOMPARE(refused.size(), 1);
    rig.send(2, 2);
    rig.uploader.setLogin(login); // the same login again is not tried again...
    QCOMPARE(rig.uploader.inFlight(), 0);
    rig.uploader.setLogin(login, true); // ...unless asked to
    QTRY_COMPARE(rig.results.size(), 2);
    QCOMPARE(rig.fake.requests().size(), 3);
    QCOMPARE(FakeCorvane::formFields(rig.fake.requests().last().body).value("password"),
             QStringLiteral("wrong"));
    QCOMPARE(rig.results[0].contact.key, 1u);
}

void TestRealtimeUploader::pausedOrWithoutAnAddressNothingIsSent()
{
    Rig rig;
    rig.uploader.setPaused(true);
    rig.send(1, 1);
    QCOMPARE(rig.uploader.hold(), UploadHold::Paused);
    rig.uploader.setEndpoint({}, QStringLiteral("The CorvaneHost setting is not usable"));
    rig.uploader.setPaused(false);
    QCOMPARE(rig.uploader.hold(), UploadHold::HostUnusable);
    QCOMPARE(rig.uploader.holdReason(), QStringLiteral("The CorvaneHost setting is not usable"));
    QCOMPARE(rig.uploader.inFlight(), 0);
    rig.uploader.setEndpoint(rig.endpoint);
    QTRY_COMPARE(rig.results.size(), 1);
}

void TestRealtimeUploader::theDefaultsWaitForASlowServiceAndPauseTwoSeconds()
{
    Rig rig(false);
    rig.fake.setReply(QStringLiteral("/realtime.php"), {200, "OK", 3300ms}); // slow, not gone
    rig.send(1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.results.size(), 1, 10000);
    rig.fake.stopListening();
    rig.send(2, 2);
    QTRY_VERIFY(rig.uploader.nextTry().isValid());
    const qint64 pause = QDateTime::currentDateTime().msecsTo(rig.uploader.nextTry());
    QVERIFY2(pause > 1000 && pause <= 2000, qPrintable(QString::number(pause)));
}

TARVEX_TEST(TestRequestTexts)
TARVEX_TEST(TestRealtimeUploader)
#include "tst_uploader.moc"
