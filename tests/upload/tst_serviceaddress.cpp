#include "upload/ServiceAddress.h"

#include <QTest>

class TestServiceAddress : public QObject
{
    Q_OBJECT

private slots:
    void baseUrlFromSetting_data();
    void baseUrlFromSetting();
    void endpointUrl_data();
    void endpointUrl();
};

void TestServiceAddress::baseUrlFromSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("builtIn");
    QTest::addColumn<QString>("expected");

    const QString builtIn = QStringLiteral("www.corvane.com");
    const QString fallback = QStringLiteral("https://www.corvane.com");
    QTest::newRow("bare host is HTTPS") << "log.example.org" << builtIn << "https://log.example.org";
    QTest::newRow("bare host with port") << "log.example.org:8443" << builtIn << "https://log.example.org:8443";
    QTest::newRow("bare host with path") << "log.example.org/corvane/" << builtIn
                                         << "https://log.example.org/corvane";
    QTest::newRow("blanks around") << "  log.example.org\t" << builtIn << "https://log.example.org";
    QTest::newRow("plain HTTP as given") << "http://127.0.0.1:8080" << builtIn << "http://127.0.0.1:8080";
    QTest::newRow("path prefix") << "https://example.org/corvane/" << builtIn << "https://example.org/corvane";
    QTest::newRow("scheme and host case") << "HTTP://Example.ORG" << builtIn << "http://example.org";
    QTest::newRow("empty") << "" << builtIn << fallback;
    QTest::newRow("blanks only") << "   " << builtIn << fallback;
    QTest::newRow("other scheme") << "ftp://example.org" << builtIn << fallback;
    QTest::newRow("user info") << "https://me:secret@example.org" << builtIn << fallback;
    QTest::newRow("blank in host") << "log example.org" << builtIn << fallback;
    QTest::newRow("port out of range") << "http://example.org:70000" << builtIn << fallback;
    QTest::newRow("port 0") << "http://example.org:0" << builtIn << fallback;
    QTest::newRow("no host") << "http://" << builtIn << fallback;
    QTest::newRow("query") << "https://example.org/?user=me" << builtIn << fallback;
    QTest::newRow("built-in with scheme") << "" << "http://127.0.0.1:9" << "http://127.0.0.1:9";
    QTest::newRow("nothing usable") << "ftp://example.org" << "" << "";
}

void TestServiceAddress::baseUrlFromSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, builtIn);
    QFETCH(QString, expected);
    QCOMPARE(serviceBaseUrl(setting, builtIn).toString(), expected);
}

void TestServiceAddress::endpointUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("host only") << "https://www.corvane.com" << "/realtime.php"
                               << "https://www.corvane.com/realtime.php";
    QTest::newRow("port and prefix") << "http://127.0.0.1:8080/corvane" << "/realtime.php"
                                     << "http://127.0.0.1:8080/corvane/realtime.php";
    QTest::newRow("no double slash") << "http://example.org/corvane/" << "/putlogs.php"
                                     << "http://example.org/corvane/putlogs.php";
    QTest::newRow("path without slash") << "http://example.org" << "realtime.php"
                                        << "http://example.org/realtime.php";
    QTest::newRow("encoded prefix kept") << "http://example.org/a%20b" << "/realtime.php"
                                         << "http://example.org/a%20b/realtime.php";
    QTest::newRow("no base") << "" << "/realtime.php" << "";
}

void TestServiceAddress::endpointUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(serviceUrl(QUrl(base), path).toString(QUrl::FullyEncoded), expected);
}

QTEST_GUILESS_MAIN(TestServiceAddress)
#include "tst_serviceaddress.moc"
