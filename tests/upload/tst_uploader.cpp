#include "FakeCorvane.h"
#include "WorkedContact.h"
#include "upload/RealtimeRequest.h"
#include "upload/ReplyVerdict.h"
#include "upload/ServiceAddress.h"

#include <QTest>
#include <QUrl>

// The texts around an upload: the body posted, where it goes, and how the reply is judged.
class TestRequestTexts : public QObject
{
    Q_OBJECT

private slots:
    void bodyIsFormEncodedAndReportedMasked();
    void everyValueArrivesUnchanged_data();
    void everyValueArrivesUnchanged();
    void serviceAddress_data();
    void serviceAddress();
    void replyVerdict_data();
    void replyVerdict();
};

void TestRequestTexts::bodyIsFormEncodedAndReportedMasked()
{
    const RealtimeRequest request =
        RealtimeRequest::make({"op@example.org", "s3cret", "Q9XYZ"}, WorkedContact::Record);
    const QByteArray adif = QUrl::toPercentEncoding(WorkedContact::Record).replace("%20", "+");
    const QByteArray rest = "&callsign=Q9XYZ&api=7d41c9a0be3358f2a6e0d17c4b92f85e306aa1cd&adif=" + adif;
    QCOMPARE(request.record, WorkedContact::Record);
    QCOMPARE(request.body, "email=op%40example.org&password=s3cret" + rest);
    QCOMPARE(request.reportBody, "email=op%40example.org&password=********" + rest);
}

void TestRequestTexts::everyValueArrivesUnchanged_data()
{
    // clang-format off
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("callsign");
    QTest::newRow("form separators") << "a&b=c+d" << "Q9XYZ";
    QTest::newRow("field names inside") << "x&password=y&api=z" << "Q9XYZ";
    QTest::newRow("blanks and umlaut") << QString::fromUtf8(" pass wört ") << "Not Set";
    QTest::newRow("percent sequence") << "%41%2B~*" << "Q9/P";
    QTest::newRow("outside the BMP")
        << QString::fromUtf8("key\xF0\x9F\x93\xBB") << QString::fromUtf8("OZ/DÄ1");
    QTest::newRow("empty") << "" << "";
    // clang-format on
}

void TestRequestTexts::everyValueArrivesUnchanged()
{
    QFETCH(QString, password);
    QFETCH(QString, callsign);
    const QString record = WorkedContact::Record + QStringLiteral("\r\n<NOTES:5>a&b+c <EOR>");
    const RealtimeRequest request =
        RealtimeRequest::make({QString::fromUtf8("ö+op@example.org"), password, callsign}, record);

    const QMap<QString, QString> fields = FakeCorvane::formFields(request.body);
    const QMap<QString, QString> expected{{"email", QString::fromUtf8("ö+op@example.org")},
                                          {"password", password},
                                          {"callsign", callsign},
                                          {"api", ApplicationKey},
                                          {"adif", record}};
    QCOMPARE(fields, expected);
    QMap<QString, QString> reported = FakeCorvane::formFields(request.reportBody);
    QCOMPARE(reported.value("password"), QStringLiteral("********"));
    reported["password"] = password;
    QCOMPARE(reported, expected);
}

void TestRequestTexts::serviceAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("builtIn");
    QTest::addColumn<QString>("endpoint"); // where "/realtime.php" goes

    const QString builtIn = QStringLiteral("www.corvane.com");
    const QString fallback = QStringLiteral("https://www.corvane.com/realtime.php");
    QTest::newRow("bare host is HTTPS")
        << "log.example.org" << builtIn << "https://log.example.org/realtime.php";
    QTest::newRow("bare host with port") << " log.example.org:8443\t" << builtIn
                                         << "https://log.example.org:8443/realtime.php";
    QTest::newRow("bare host with path") << "log.example.org/corvane/" << builtIn
                                         << "https://log.example.org/corvane/realtime.php";
    QTest::newRow("base URL kept") << "http://127.0.0.1:8080/a%20b" << builtIn
                                   << "http://127.0.0.1:8080/a%20b/realtime.php";
    QTest::newRow("empty") << "" << builtIn << fallback;
    QTest::newRow("other scheme") << "ftp://example.org" << builtIn << fallback;
    QTest::newRow("user info") << "https://me:secret@example.org" << builtIn << fallback;
    QTest::newRow("blank in host") << "log example.org" << builtIn << fallback;
    QTest::newRow("port 0") << "http://example.org:0" << builtIn << fallback;
    QTest::newRow("query") << "https://example.org/?user=me" << builtIn << fallback;
    QTest::newRow("built-in with scheme") << "" << "http://127.0.0.1:9" << "http://127.0.0.1:9/realtime.php";
    QTest::newRow("nothing usable") << "ftp://example.org" << "" << "";
    // clang-format on
}

void TestRequestTexts::serviceAddress()
{
    QFETCH(QString, setting);
    QFETCH(QString, builtIn);
    QFETCH(QString, endpoint);
    const QUrl url = serviceUrl(serviceBaseUrl(setting, builtIn), QStringLiteral("/realtime.php"));
    QCOMPARE(url.toString(QUrl::FullyEncoded), endpoint);
}

void TestRequestTexts::replyVerdict_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QByteArray filler(ReplyReadLimit, 'x');
    QTest::newRow("OK") << QByteArray("OK") << true;
    QTest::newRow("Modified") << QByteArray("Record Modified") << true;
    QTest::newRow("Duplicate") << QByteArray("Duplicate") << true;
    QTest::newRow("embedded OK") << QByteArray("BOOKING CONFIRMED") << true;
    QTest::newRow("lower case") << QByteArray("ok modified duplicate") << false;
    QTest::newRow("refusal") << QByteArray("Error: invalid login") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("OK ends at the limit") << filler.left(ReplyReadLimit - 2) + "OK" << true;
    QTest::newRow("OK straddles the limit") << filler.left(ReplyReadLimit - 1) + "OK" << false;
    QTest::newRow("OK beyond the limit") << filler + "OK Modified Duplicate" << false;
    // clang-format on
}

void TestRequestTexts::replyVerdict()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptedReply(reply), accepted);
}

QTEST_GUILESS_MAIN(TestRequestTexts)
#include "tst_requesttexts.moc"
